// Suggested cuts for a recording session: long pauses, Spanish hesitations and filler phrases,
// false starts and repeated takes, and the carrying of a cut's identity and the user's decision
// across re-detection. Pure functions: they read their inputs and return new records with fresh
// identifiers; nothing is stored and nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "analysis/vad/vad.hpp"
#include "contracts/media_records.hpp"

namespace analysis::cuts {

using contracts::media::CutReason;
using contracts::media::CutSuggestion;
using contracts::media::TimecodedTranscript;
using contracts::media::TimeRange;
using contracts::media::Word;

// The detector name of the word-based cuts.
inline constexpr std::string_view kRulesDetector = "rules";

// SILENCE cuts, in input order, for the ranges (session ns) of at least `min_silence_ms`, each
// shrunk by `padding_ms` at both ends and kept only when 200 ms or more remain.
std::vector<CutSuggestion> silence_cuts(const std::vector<TimeRange>& silences, std::int64_t min_silence_ms,
                                        std::int64_t padding_ms, std::string_view detector);

// The gaps between consecutive words that do not touch or overlap, in order.
std::vector<TimeRange> silence_ranges_from_words(const std::vector<Word>& words);

// Silences of the analysis audio (ms) in session time: both bounds in ns through
// `to_session_ns`; a range that collapses (start not before end) is dropped.
std::vector<TimeRange> silences_to_session(const std::vector<vad::MsRange>& silences,
                                           const std::function<std::int64_t(std::int64_t)>& to_session_ns);

// Every word of every segment, in stored order.
std::vector<Word> flat_words(const TimecodedTranscript& transcript);

// FILLER cuts for hesitations and filler phrases, in transcript order.
std::vector<CutSuggestion> filler_cuts(const TimecodedTranscript& transcript);

// The longest pause a repeated word or word group may hold, between any two of its words and the
// repeat: the shortest silence that cut detection cuts (900 ms). A longer pause, or a sentence end
// before the repeat's last word, means the speaker said it again on purpose, not a stumble.
inline constexpr std::int64_t kRepetitionMaxPauseNs = 900'000'000;

// REPETITION cuts for repeated words and word groups (within one sentence and with no pause of
// kRepetitionMaxPauseNs or more), and BAD_TAKE cuts for a segment said again in the next one,
// sorted by start.
std::vector<CutSuggestion> repetition_cuts(const TimecodedTranscript& transcript);

// Whether the `n` words from index `i` stand apart from their neighbours: a pause of more than
// 250 ms or punctuation on both sides (or the edge of the list).
bool is_isolated(const std::vector<Word>& words, std::size_t i, std::size_t n);

// The new cuts, each taking the id and accepted flag of the first earlier cut of the same reason
// that covers at least half of the longer of the two.
std::vector<CutSuggestion> carry_over(const std::vector<CutSuggestion>& earlier, std::vector<CutSuggestion> fresh);

}  // namespace analysis::cuts
