// From what a speech recogniser returns to the words and segments of a transcript: word times in
// nanoseconds, the user's replacements, segments cut at long pauses and sentence ends, and the
// initial prompt that biases recognition towards the user's terms. Pure; nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/asr_protocol/asr_protocol.hpp"
#include "contracts/media_records.hpp"
#include "contracts/traits.hpp"

namespace analysis::engine {

using contracts::media::TranscriptSegment;
using contracts::media::Word;
using contracts::traits::Replacement;

// (normalised from, to) in list order, for the replacements whose from is not blank.
using ReplacementTable = std::vector<std::pair<std::string, std::string>>;
ReplacementTable replacement_table(const std::vector<Replacement>& replacements);

// Words with times clamped into their segment, never before the previous word's end, and the
// offset added; a segment without word times has its text spread evenly over its span.
std::vector<Word> words_from_segments(const std::vector<asr_protocol::AsrSegment>& segments, std::int64_t offset_ns,
                                      const std::vector<Replacement>& replacements);

// Segments of at most 45 words, closed after a pause of more than 1.2 s and at sentence ends
// (not after "Dr.", "etc." and the like).
std::vector<TranscriptSegment> resegment(std::vector<Word> words);

// "Vocabulario: a, b." over the trimmed terms, stopping before the list would pass 598 bytes;
// empty when no term is used.
std::string build_prompt(const std::vector<std::string>& terms);

// The word with its letters replaced by the first entry whose key equals the word's normalised
// form, punctuation around it kept; none when nothing applies.
std::optional<std::string> replace_word(std::string_view word, const ReplacementTable& table);

void apply_replacements(std::vector<Word>& words, const std::vector<Replacement>& replacements);

}  // namespace analysis::engine
