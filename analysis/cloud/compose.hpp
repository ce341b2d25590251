// The cloud relay's answer for one chunk and the timed words made from it: relay times (seconds
// of the uploaded audio) mapped back to session time, the relay's own words used when they agree
// with its text, otherwise words spread over the speech by their letters, and the chunks joined
// into one list. Pure and synchronous; composition never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "analysis/cloud/chunk.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/media_records.hpp"

namespace analysis::cloud::compose {

using contracts::media::Word;

struct RelaySegment {
  double start = 0;  // seconds from the start of the uploaded audio
  double end = 0;
  std::string text;
  friend bool operator==(const RelaySegment&, const RelaySegment&) = default;
};
LUMI_JSON_RECORD_X(RelaySegment, positional_tail(3), (start, defaulted), (end, defaulted), (text, defaulted))

struct RelayWord {
  std::string word;
  double start = 0;
  double end = 0;
  friend bool operator==(const RelayWord&, const RelayWord&) = default;
};
LUMI_JSON_RECORD_X(RelayWord, positional_tail(3), (word, defaulted), (start, defaulted), (end, defaulted))

// One chunk's transcription as the relay answers it and as the result cache keeps it.
struct RelayTranscription {
  std::optional<std::string> text;
  std::optional<std::string> language;  // not used for composition
  std::optional<std::vector<RelaySegment>> segments;
  std::optional<std::vector<RelayWord>> words;
  friend bool operator==(const RelayTranscription&, const RelayTranscription&) = default;
};
LUMI_JSON_RECORD_X(RelayTranscription, positional_tail(4), text, language, segments, words)

// Why an answer could not be read: malformed JSON, a text that ends before its value does, or
// well-formed JSON of the wrong shape (repeated keys included).
enum class AnswerFault { Syntax, Incomplete, Data };

// Reads one answer strictly: one JSON value and nothing but white space after it.
tl::expected<RelayTranscription, AnswerFault> read_answer(std::string_view body);
// Compact, keys text, language, segments, words; an absent value as null.
std::string write_answer(const RelayTranscription& answer);

// Relay seconds as whole milliseconds, halves away from zero; NaN gives 0, the i64 limits saturate.
std::int64_t seconds_to_ms(double seconds);
// Milliseconds as nanoseconds, saturating at the i64 limits.
std::int64_t ms_to_ns(std::int64_t ms);

struct ChunkWords {
  std::vector<Word> words;
  bool estimated = false;  // spread over the speech rather than taken from the relay's own words
};

// One chunk's answer as words in session time.
ChunkWords words_for_sent(const RelayTranscription& answer, const Chunk& chunk, const SentAudio& sent,
                          const std::vector<MsRange>& speech);

// The relay's words laid on the tokens of the segment texts; none when fewer than 70 % of the
// tokens found their word.
std::optional<std::vector<Word>> align_provider_words(const std::vector<RelaySegment>& segments,
                                                      const std::vector<RelayWord>& words, const SentAudio& sent);

// The words of `text` spread over the speech inside [start_ms, end_ms) by weight; with less than
// 60 ms of speech per word, over the whole span.
std::vector<Word> derive_words(std::string_view text, std::int64_t start_ms, std::int64_t end_ms,
                               const std::vector<MsRange>& speech);

// Letters and digits of a word, at least 1.
double weight(std::string_view word);

// The chunks' words joined, in `cut_start_ms` order: a forced seam resolved by matching the
// overlapping words, elsewhere a word repeated across the seam kept once.
std::vector<Word> merge_chunks(const std::vector<std::pair<Chunk, std::vector<Word>>>& chunks, std::int64_t tol_ms);

}  // namespace analysis::cloud::compose
