// Pure text functions of the evidence area: identifier normalisation and recognition, accent and
// case folding, title tokens and similarity, how far a claim is echoed by a source text, and the
// sentences and figures of prose. No input or output, no clock, no settings; safe on any thread.
//
// Text is UTF-8. Lengths are bytes unless "characters" (Unicode scalar values) are named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "privacy/pattern.hpp"

namespace evidence::text {

// Host names inside the address prefixes that the normalisers recognise.
inline constexpr std::string_view kDoiResolverHost = "doi.org";
inline constexpr std::string_view kPubmedWebHost = "pubmed.ncbi.nlm.nih.gov";
inline constexpr std::string_view kOrcidHost = "orcid.org";
inline constexpr std::string_view kOpenAlexWebHost = "openalex.org";

struct Identifier {
  enum class Kind { Doi, Pmid, Pmcid, OpenAlex };
  Kind kind = Kind::Doi;
  std::string value;
  friend bool operator==(const Identifier&, const Identifier&) = default;
};

struct Sentence {
  std::string text;       // trimmed
  std::size_t start = 0;  // byte offset of `text` in the input
  std::size_t end = 0;    // byte offset just behind it
  friend bool operator==(const Sentence&, const Sentence&) = default;
};

struct Num {
  std::string text;  // as written, separators and inner spaces included
  double value = 0;
  std::size_t start = 0, end = 0;  // byte offsets of the match
  bool percent = false;            // followed by "%", "por ciento" or "percent"
  std::uint8_t decimals = 0;       // fractional digits written, at most 9
};

struct ParsedNumber {
  double value = 0;
  std::uint8_t decimals = 0;
};

// A pattern compiled on first use, then shared read-only by every thread.
struct PatternCell {
  std::once_flag once;
  std::unique_ptr<privacy::detector::Pattern> pattern;
};
const privacy::detector::Pattern& re(PatternCell& cell, std::string_view source);

// NFD, general category Mark removed, full lower case (root locale): "Ñandú" → "nandu".
std::string fold(std::string_view text);
// White-space runs (Unicode White_Space) collapsed to one blank, ends trimmed.
std::string squash_ws(std::string_view text);
// Unicode White_Space trimmed from both ends.
std::string_view trim(std::string_view text);
// Every occurrence of `from` (not empty) replaced by `to`, left to right, without rescanning.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
// Folded pieces between non-alphanumeric characters, at least 3 bytes each, byte order, no repeats.
std::set<std::string> title_tokens(std::string_view text);
// Folded pieces between non-alphabetic characters, at least 5 characters each, stop words dropped;
// text order, repeats kept.
std::vector<std::string> content_terms(std::string_view text);
// Jaccard index of the two title token sets; 0 when either is empty.
float title_similarity(std::string_view a, std::string_view b);
// A key of at most 5 characters under which Spanish and English cognates meet ("hipertension" and
// "hypertension" give "ipert"). Takes one folded word.
std::string cognate_key(std::string_view folded_word);
// (matched, total): how many distinct content terms of the claim the source text echoes.
std::pair<std::size_t, std::size_t> concordance(std::string_view claim, std::string_view source);

// Lower-case DOI without resolver address or trailing punctuation, or nothing.
std::optional<std::string> normalize_doi(std::string_view text);
// Digits without leading zeros (at most 9 digits typed), or nothing.
std::optional<std::string> normalize_pmid(std::string_view text);
// "XXXX-XXXX-XXXX-XXXX" with a valid ISO 7064 MOD 11-2 check character, or nothing.
std::optional<std::string> normalize_orcid(std::string_view text);
// What a user typed: a DOI, PMCID, OpenAlex work id or PMID; nothing for free text.
std::optional<Identifier> detect_identifier(std::string_view text);

// The figures of a text; `dot_decimal` true reads '.' as the decimal sign (',' groups thousands),
// false the other way round.
std::vector<Num> numbers(std::string_view text, bool dot_decimal);
// One matched figure under that convention; nothing when it cannot be read.
std::optional<ParsedNumber> parse_number(std::string_view figure, bool dot_decimal);
// Sentences with their byte offsets; abbreviations, initials and decimal points never end one.
std::vector<Sentence> sentences(std::string_view text);

}  // namespace evidence::text
