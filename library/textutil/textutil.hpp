// Pure text and date utilities shared by the whole library area and called by name from other
// areas: dates, RFC 3339 timestamps, the matching form of a text, word sets and their similarity,
// whole-word term matching, sentence splitting and fitting, uncertainty sentences and the wire
// word of an enumeration value. Nothing here touches the database, settings or the network, keeps
// state or fails.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/json/dialect.hpp"

namespace library::textutil {

using Date = std::chrono::year_month_day;

// A time of day on a date with nanoseconds and an offset from UTC in seconds.
struct Timestamp {
  Date date{};
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanos = 0;
  std::int32_t offset_seconds = 0;
};

// The years a date may have: four digits, so that canonical date texts are always ten bytes and
// compare correctly as texts.
inline constexpr int kMinYear = 0;
inline constexpr int kMaxYear = 9999;

// year-month-day split at every hyphen into exactly three parts, each an optional '+' and ASCII
// digits (leading zeros allowed); the day must exist and the year lie within kMinYear..kMaxYear.
// Nothing is trimmed.
std::optional<Date> parse_date(std::string_view text);
// The year zero-padded to four digits, the month and the day to two, joined by hyphens.
std::string format_date(const Date& date);
// The date `days` days later, or none when it leaves the supported years.
std::optional<Date> add_days(const Date& date, int days);
// RFC 3339: "YYYY-MM-DDTHH:MM:SS", ".nnn" (trailing zeros dropped) when the nanoseconds are not
// zero, then "Z" or "±hh:mm". The empty text for a year outside 0..9999 or an offset with seconds.
std::string format_ts(const Timestamp& ts);

// Lower case, accented vowels folded (ñ kept), every other character that is not a letter or a
// digit made a blank, words joined by single blanks.
std::string normalize(std::string_view text);
// The words of the matching form of at least two bytes that are not stop words.
std::set<std::string> tokens(std::string_view text);
// |A ∩ B| / |A ∪ B| of the two word sets; 0 when either is empty. Compare it with float
// constants (0.9f), not doubles.
float jaccard(std::string_view a, std::string_view b);
// Word sets as numbers, for a caller that compares many texts with one another: one WordIds gives
// every distinct word it meets its own number, and `set_of` is the sorted numbers of a text's
// `tokens`. jaccard over two such sets of one WordIds equals jaccard over the two texts.
class WordIds {
 public:
  std::vector<std::uint32_t> set_of(std::string_view text);

 private:
  std::unordered_map<std::string, std::uint32_t> ids_;
};
float jaccard(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);
// Whether the term's words occur consecutively and as whole words in the text.
bool contains_term(std::string_view text, std::string_view term);
// The text's matching form prepared once for many `contains_term` tests against it.
std::string term_haystack(std::string_view text);
// contains_term(text, term) for the haystack of `text`.
bool haystack_contains(const std::string& haystack, std::string_view term);
// The sentences of a text, as written, in order.
std::vector<std::string> sentences(std::string_view text);

struct Fitted {
  std::string text;
  std::vector<std::string> remaining;
  friend bool operator==(const Fitted&, const Fitted&) = default;
};
// The leading run of sentences that fits `budget` characters joined by single blanks, and the rest.
Fitted fit_sentences(std::string_view text, std::size_t budget);
// Whether a sentence expresses uncertainty or a limitation (an expression starting at a word start).
bool is_uncertainty_sentence(std::string_view sentence);

// The JSON spelling of a unit enumeration value ("NO_EVALUADO"), or the empty text when its JSON
// form is not a string.
template <class E>
std::string enum_text(const E& value) {
  const nlohmann::json j = contracts::json::to_value(value);
  return j.is_string() ? j.get<std::string>() : std::string();
}

// ---- character helpers of the library ---------------------------------------------------------

// The text without White_Space characters at both ends.
std::string_view trim_ws(std::string_view text);
// Whether the text holds nothing but White_Space.
bool is_blank(std::string_view text);
// Number of words: runs of characters that are not White_Space (punctuation belongs to its word).
std::size_t ws_word_count(std::string_view text);
// Number of characters (Unicode scalar values).
std::size_t char_count(std::string_view text);
// The first `n` characters, never cutting one in two.
std::string_view take_chars(std::string_view text, std::size_t n);
// The full lower-case mapping of the root locale (context-sensitive: a final sigma, "İ" as two
// characters). Compared as std::string, the results order by code point.
std::string lower_full(std::string_view text);
// Equal after mapping only the ASCII letters A-Z to a-z.
bool ascii_ieq(std::string_view a, std::string_view b);

}  // namespace library::textutil
