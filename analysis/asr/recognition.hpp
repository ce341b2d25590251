// The parts of recognition that need no speech library: segments and words rebuilt from the
// library's tokens (through a small token interface, so that a fake can stand in for the library),
// the times of voice regions, the encoder context of short windows and the failure texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/asr_protocol/asr_protocol.hpp"

namespace analysis::asr {

// The recogniser's result as the word builder reads it. Times are in the library's units of 10 ms.
class TokenSource {
 public:
  struct TokenData {
    float p = 0;
    std::int64_t t0 = 0;
    std::int64_t t1 = 0;
  };
  virtual ~TokenSource() = default;
  virtual std::int32_t eot() const = 0;  // ids from here on are special, language or timestamp tokens
  virtual int segment_count() const = 0;
  virtual int token_count(int segment) const = 0;
  virtual std::int32_t token_id(int segment, int token) const = 0;
  virtual const char* token_text(int segment, int token) const = 0;  // may be null
  virtual TokenData token_data(int segment, int token) const = 0;
  virtual const char* segment_text(int segment) const = 0;  // may be null
  virtual std::int64_t segment_t0(int segment) const = 0;
  virtual std::int64_t segment_t1(int segment) const = 0;
  virtual float segment_no_speech_prob(int segment) const = 0;
};

// A word while its tokens are gathered.
struct WordInProgress {
  std::string bytes;  // the raw bytes of the token texts, joined before decoding
  std::int64_t t0 = 0;
  std::int64_t t1 = 0;
  float p_sum = 0;
  std::uint32_t count = 0;
};

// Finishes the word under construction (if any) into `words`: its joined bytes decoded as UTF-8
// (invalid sequences as U+FFFD) and trimmed; an empty word is dropped.
void flush(std::optional<WordInProgress>& word, std::vector<asr_protocol::AsrWord>& words);

// The segments of a result: special tokens skipped, words split at tokens that begin with a space,
// empty segments without words dropped. Non-finite probabilities are written as 0.
std::vector<asr_protocol::AsrSegment> build_segments(const TokenSource& source);

// Text without white space (Unicode White_Space) at either end.
std::string_view trim(std::string_view text);

// A library time in hundredths of a second as whole milliseconds: halves away from zero, NaN as
// 0, saturated at the ends of the signed 64-bit range.
std::int64_t centiseconds_to_ms(float centiseconds);

// The encoder context for a short window of `samples` 16 kHz samples: the 20-ms frames the audio
// fills, within 128..1372, plus a margin of 128 (256..1500).
int short_window_audio_ctx(std::size_t samples);

// The text after "fallo de inferencia: " for a non-zero result of the recogniser.
std::string inference_error_text(int code);

// A progress percentage as the protocol carries it: 0..100 (the library can pass more).
std::int32_t clamp_percent(int percent);

// Whole milliseconds of `samples` at 16 kHz.
std::int64_t duration_ms(std::size_t samples);

}  // namespace analysis::asr
