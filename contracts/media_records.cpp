#include "contracts/media_records.hpp"

namespace contracts::media {

std::string transcript_search_body(const TimecodedTranscript& transcript) {
  std::string out;
  for (std::size_t i = 0; i < transcript.segments.size(); ++i) {
    if (i > 0) out += ' ';
    out += transcript.segments[i].text;
  }
  return out;
}

}  // namespace contracts::media
