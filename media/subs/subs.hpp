// Subtitles from a timed transcript: the transcript's words placed on a list's timeline, grouped
// into cues with balanced line breaks, and the cues as SUBTITLE items; the line wrapper is shared
// by titles, citations and cards. The rules are written for Spanish speech: a line should not end
// on a weak word and preferably ends at punctuation. Lengths count Unicode scalar values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/brand_records.hpp"
#include "contracts/edl_records.hpp"
#include "contracts/media_records.hpp"
#include "media/edl/edl.hpp"

namespace media::subs {

struct TimedWord {
  std::string text;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  friend bool operator==(const TimedWord&, const TimedWord&) = default;
};

struct Cue {
  std::vector<std::string> lines;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  friend bool operator==(const Cue&, const Cue&) = default;
};

// An article, preposition or conjunction (and a few more), after keeping only letters and digits
// and lower-casing.
bool is_weak(std::string_view word);

// The words laid out in lines of at most `max_chars`, at most `max_lines` of them (two lines are
// balanced, more are filled greedily); none when they do not fit.
std::optional<std::vector<std::string>> wrap_lines(std::span<const std::string> words, std::size_t max_chars,
                                                   std::size_t max_lines);

// Each paragraph of the text wrapped to `max_chars` (up to six lines, else kept as it was), the
// lines joined by line feeds; paragraphs without words vanish.
std::string wrap_text(std::string_view text, std::size_t max_chars);

// The transcript's words mapped through the reference items onto the timeline, sorted by start;
// words whose midpoint lies in no reference are dropped.
std::vector<TimedWord> words_on_timeline(const contracts::media::TimecodedTranscript& transcript,
                                         std::span<const media::edl::ReferenceItem> references);

// Words sorted by start grouped into cues of at most `max_chars` × `max_lines` and 6 s.
std::vector<Cue> segment_cues(std::span<const TimedWord> words, std::uint16_t max_chars, std::uint8_t max_lines);

// One SUBTITLE item (fresh id) per cue that starts before `duration_ns`, cut at it.
std::vector<contracts::media::EdlItem> cues_to_items(std::span<const Cue> cues, std::int64_t duration_ns);

// The style of subtitles without a brand identity.
contracts::SubtitleStyle default_subtitle_style();

}  // namespace media::subs
