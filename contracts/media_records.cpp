/*
 * Joins a transcript's segment texts into one searchable string and instantiates the JSON code of
 * the media records.
 */
#include "contracts/media_records.hpp"
#include "contracts/json/instantiate.hpp"

namespace contracts::media {

std::string transcript_search_body(const TimecodedTranscript& transcript) {
  std::string out;
  for (std::size_t i = 0; i < transcript.segments.size(); ++i) {
    // The separator depends on position alone, so the texts "a", "" and "b" give a, two spaces, b;
    // an empty list gives an empty string.
    if (i > 0) out += ' ';
    out += transcript.segments[i].text;
  }
  return out;
}

}  // namespace contracts::media

// Each record marked LUMI_JSON_EXTERN in the header has its matching line here; a new record needs
// both.
LUMI_JSON_INSTANTIATE(contracts::media::Word)
LUMI_JSON_INSTANTIATE(contracts::media::TranscriptSegment)
LUMI_JSON_INSTANTIATE(contracts::media::TimecodedTranscript)
LUMI_JSON_INSTANTIATE(contracts::media::CutSuggestion)
LUMI_JSON_INSTANTIATE(contracts::media::ClipScores)
LUMI_JSON_INSTANTIATE(contracts::media::SafetyIssue)
LUMI_JSON_INSTANTIATE(contracts::media::EditorialSafety)
LUMI_JSON_INSTANTIATE(contracts::media::ClipCandidate)
LUMI_JSON_INSTANTIATE(contracts::media::ExportSettings)
LUMI_JSON_INSTANTIATE(contracts::media::ExportValidation)
LUMI_JSON_INSTANTIATE(contracts::media::ExportPrivacyCheck)
LUMI_JSON_INSTANTIATE(contracts::media::ExportJob)
LUMI_JSON_INSTANTIATE(contracts::media::IngestReport)
