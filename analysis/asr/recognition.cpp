/*
 * Rebuilds timed segments and words from a token source and converts the library's times, codes
 * and sample counts. build_segments walks the segments and their tokens, gathers token texts in
 * one optional WordInProgress, and lets flush turn it into a finished word. Both words and segment
 * texts are made valid UTF-8 before trim sees them, because trim decodes without checking. Nothing
 * here keeps state between calls.
 */
#include "analysis/asr/recognition.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "contracts/json/dialect.hpp"

namespace analysis::asr {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence that starts with `lead` (text is valid UTF-8 here).
std::size_t sequence_length(unsigned char lead) {
  // A stray continuation byte also falls through to 4, so the answer holds only for the lead byte
  // of a valid sequence.
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  return 4;
}

// There is no bounds check: the caller makes sure that `i + len` stays within the text. For
// example E2 80 89 gives (2 << 12) | (0 << 6) | 9 = 0x2009, which is_white_space accepts.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    case 3:
      return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    default:
      return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
  }
}

bool is_marked_special(std::string_view text) {
  if (text.size() < 2) return false;
  return (text.starts_with("[_") && text.ends_with("]")) || (text.starts_with("<|") && text.ends_with("|>"));
}

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

std::string_view trim(std::string_view text) {
  // Leading: walk forward by sequences; trailing: step back over continuation bytes.
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = sequence_length(static_cast<unsigned char>(text[begin]));
    // A sequence cut short by the end of the text stops the walk before decode_at could read past
    // it.
    if (begin + len > text.size() || !is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u) --start;
    std::size_t len = end - start;
    // The lead byte must announce exactly the bytes stepped back over; otherwise they are kept as
    // text.
    if (sequence_length(static_cast<unsigned char>(text[start])) != len || !is_white_space(decode_at(text, start, len)))
      break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

void flush(std::optional<WordInProgress>& word, std::vector<asr_protocol::AsrWord>& words) {
  if (!word) return;
  WordInProgress w = std::move(*word);
  // Moving from the value leaves the optional engaged, so this reset is what lets the next token
  // start a new word, even when the current one is dropped below.
  word.reset();
  // A character can be split between tokens, so only the joined bytes are decoded: C3 followed by
  // A1 gives one letter, while each byte alone would be invalid.
  const std::string decoded = contracts::json::make_valid_utf8(w.bytes);
  const std::string_view text = trim(decoded);
  if (text.empty()) return;
  asr_protocol::AsrWord out;
  out.text = std::string(text);
  out.t0_ms = w.t0 * 10;
  // An end before the start is raised to the start: t0 = 120 and t1 = 118 give 1200 and 1200 ms.
  out.t1_ms = std::max(w.t1, w.t0) * 10;
  // The word's probability is the mean over its tokens: 0.9 and 0.7 give 0.8. The lower bound of 1
  // avoids a division by zero.
  out.p = finite_or_zero(w.p_sum / static_cast<float>(std::max<std::uint32_t>(w.count, 1)));
  words.push_back(std::move(out));
}

std::vector<asr_protocol::AsrSegment> build_segments(const TokenSource& source) {
  std::vector<asr_protocol::AsrSegment> segments;
  const std::int32_t eot = source.eot();
  const int n_segments = source.segment_count();
  for (int s = 0; s < n_segments; ++s) {
    std::vector<asr_protocol::AsrWord> words;
    std::optional<WordInProgress> word;
    const int n_tokens = source.token_count(s);
    for (int i = 0; i < n_tokens; ++i) {
      if (source.token_id(s, i) >= eot) continue;
      const char* raw = source.token_text(s, i);
      if (raw == nullptr || *raw == '\0') continue;
      const std::string_view text(raw);
      if (is_marked_special(text)) continue;
      const TokenSource::TokenData data = source.token_data(s, i);
      // A leading space closes the previous word before this token is looked at, so " ho", "la", "
      // mundo" become "hola" and "mundo". The space itself stays in the bytes until flush trims
      // it.
      if (text.front() == ' ') flush(word, words);
      if (word) {
        word->bytes.append(text);
        // The start stays that of the first token, and the end only moves forward even if a later
        // token reports an earlier time.
        word->t1 = std::max(word->t1, data.t1);
        word->p_sum += data.p;
        word->count += 1;
      } else {
        word = WordInProgress{std::string(text), data.t0, data.t1, data.p, 1};
      }
    }
    // No token with a space follows the last word, so it is closed here; this also keeps words
    // from running into the next segment.
    flush(word, words);
    const char* raw_text = source.segment_text(s);
    const std::string decoded = raw_text ? contracts::json::make_valid_utf8(raw_text) : std::string();
    const std::string_view text = trim(decoded);
    if (text.empty() && words.empty()) continue;
    asr_protocol::AsrSegment segment;
    segment.t0_ms = source.segment_t0(s) * 10;
    segment.t1_ms = source.segment_t1(s) * 10;
    segment.text = std::string(text);
    segment.no_speech_prob = finite_or_zero(source.segment_no_speech_prob(s));
    segment.words = std::move(words);
    segments.push_back(std::move(segment));
  }
  return segments;
}

std::int64_t centiseconds_to_ms(float centiseconds) {
  const float ms = centiseconds * 10.0f;
  if (std::isnan(ms)) return 0;
  const float rounded = std::round(ms);
  // 2^63 is exactly representable as a float; anything at or beyond it saturates.
  constexpr float kLimit = 9223372036854775808.0f;
  // Converting an out-of-range float to an integer is undefined, so both ends are cut first. The
  // tests differ because -2^63 fits in the type and 2^63 does not.
  if (rounded >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (rounded < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

int short_window_audio_ctx(std::size_t samples) {
  // At 16 kHz, 320 samples last 20 ms. One second gives 50 frames, raised to 128, so 256 in all;
  // five seconds give 250 and 378; thirty seconds give 1500, cut to 1372, and 1500 in all.
  const std::size_t frames = samples / 320;
  return static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(frames, 128), 1372)) + 128;
}

std::string inference_error_text(int code) {
  switch (code) {
    case -1:
      return "Failed to calculate the spectrogram for some reason.";
    case 7:
      return "Failed to run the encoder.";
    case 8:
      return "Failed to run the decoder.";
    default:
      return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}", code);
  }
}

std::int32_t clamp_percent(int percent) { return std::clamp(percent, 0, 100); }

std::int64_t duration_ms(std::size_t samples) {
  // Multiplying before dividing keeps the part of a second: 24000 samples give 1500, not 1000. The
  // remainder below a millisecond is dropped.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(samples) * 1000u / 16000u);
}

}  // namespace analysis::asr
