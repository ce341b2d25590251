// The one place where Spanish text is cut into sentences, words and syllables, folded for matching
// and searched for phrases. Pure functions; positions count code points, never bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace editorial::text::tokenize {

// The text in lower case (full Unicode mapping, root locale), then á, é, í, ó, ú become a, e, i,
// o, u and ü becomes u. Nothing else changes: ñ, à, ç stay, and decomposed accents (NFD) are left
// as they are. Invalid UTF-8 sequences become U+FFFD. Never fails.
std::string fold(std::string_view text);

// Where `phrase` occurs as whole words in fold(text): (start, end) positions in code points of
// the folded text, end exclusive. The phrase is trimmed of white space and folded; an empty one,
// or one longer than the text, never occurs. An occurrence counts when the characters around it
// (if any) are neither letters nor numbers; the scan goes on after a counted occurrence, else at
// the next position.
std::vector<std::pair<std::size_t, std::size_t>> find_phrase(std::string_view text, std::string_view phrase);

// One sentence: its text trimmed of white space (terminator and closing marks included, the line
// feed that ended it not), and its [start, end) range in code points of the whole input.
struct Sentence {
  std::string text;
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Sentence&, const Sentence&) = default;
};

// Words in order, case unchanged: runs of letters and numbers, with a straight apostrophe inside a
// word and a comma or stop after a digit ("3,5", "1.000.000") kept; trailing commas, stops and
// apostrophes dropped.
std::vector<std::string> words(std::string_view text);

// Sentences in order. A line feed always ends one; "?" and "!" always end one after their closing
// marks; a stop or "…" ends one unless a lower-case letter follows, and a stop never ends one as a
// decimal point, after one of the known abbreviations or after a single capital (an initial).
// Ranges holding no letter or number are not sentences.
std::vector<Sentence> sentences(std::string_view text);

// Spanish syllables of one word: digits count one each (at most 6); otherwise vowel groups, with
// the hiatus of two strong vowels or of an accented weak one, "qu"/"gue"/"gui" silent and "y" a
// vowel unless a vowel follows it. At least 1 for a word with letters, 0 for one without.
std::size_t syllables(std::string_view word);

// Code-point forms of the same operations, for callers that decode a text once.
std::u32string fold_cps(std::u32string_view cps);
std::vector<std::u32string> words_cps(std::u32string_view cps);
std::vector<Sentence> sentences_cps(std::u32string_view cps);
std::size_t syllables_cps(std::u32string_view word);
// Whole-word occurrences of an already folded, non-empty needle in an already folded haystack.
std::vector<std::pair<std::size_t, std::size_t>> find_folded(std::u32string_view hay, std::u32string_view needle);

}  // namespace editorial::text::tokenize
