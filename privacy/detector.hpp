// The patient-data detector: local rules (compiled patterns, cue words, a control-letter check and a
// card checksum) that find personal and health identifiers in free text. No model, no network, no
// stored state; every function here may be called from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/privacy_records.hpp"

namespace privacy::detector {

using contracts::privacy::PiiCategory;
using contracts::privacy::PrivacySeverity;

using ByteRange = std::pair<std::size_t, std::size_t>;

// One span of a text judged to be patient data. Offsets are bytes of the UTF-8 text, on character
// boundaries, `start` < `end`. `rule` and `detector` point to constant texts.
struct Detection {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view rule;
  std::string_view detector;  // "regex" or "heuristic"
  PiiCategory category = PiiCategory::Other;
  PrivacySeverity severity = PrivacySeverity::Low;
  float confidence = 0;
  // The separate pieces of a combination; empty for every other rule.
  std::vector<ByteRange> parts;

  friend bool operator==(const Detection&, const Detection&) = default;
};

// What one detection run saw besides its detections.
struct DetectReport {
  std::vector<Detection> detections;
  // Searches that reached the engine's match limit. Each one skipped a single starting position
  // and went on, so some data near that position may have been missed.
  std::uint32_t limit_hits = 0;
  // The text was not valid UTF-8; its invalid bytes were read as "?" (offsets are unchanged).
  bool invalid_utf8 = false;
};

// All detections of `text` in their final order (start, then end). Never fails.
std::vector<Detection> detect(std::string_view text);
DetectReport detect_report(std::string_view text);

// Accent folding with a fixed table: ASCII capitals and the Latin-1 letters with grave, acute,
// circumflex or diaeresis accents, Ç and Ñ become plain lower-case letters; everything else stays.
std::string fold(std::string_view text);
// The folded characters of `text` up to the first white space or "-".
std::string first_token(std::string_view text);
// How many white-space separated tokens begin with an upper-case character.
std::size_t token_count(std::string_view text);
// Whether the bytes after `pos` read like a bibliographic citation mark ("et al", "y col", "& ",
// "(2019").
bool looks_like_citation(std::string_view text, std::size_t pos);
// Whether the character before `start` or the one at `end` is an ASCII digit.
bool digit_neighbours(std::string_view text, std::size_t start, std::size_t end);
// The Luhn check over the ASCII digits of `candidate`.
bool luhn(std::string_view candidate);

// Context windows of `n` bytes before `start` / after `end`, widened to character boundaries and
// lower-cased with the full Unicode mapping (no accent folding).
std::string window_before(std::string_view text, std::size_t start, std::size_t n);
std::string window_after(std::string_view text, std::size_t end, std::size_t n);

// Confidence in thousandths, computed in 32-bit float and clamped to the 32-bit range.
std::uint32_t thousandths(float confidence) noexcept;

// The two last steps of `detect`, exposed for the tests of their ordering rules.
std::vector<Detection> resolve_overlaps(std::vector<Detection> raw);
std::vector<Detection> detect_combinations(std::string_view text, const std::vector<Detection>& resolved);

// The number of built-in patterns; `compile_all` builds every one of them (a start-up self check).
std::size_t pattern_count() noexcept;
void compile_all();

}  // namespace privacy::detector
