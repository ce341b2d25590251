// Spanish text reduced to comparable words: folding and normalising, stop words, sentence ends
// and "the same word, give or take a transcription slip". Pure functions on UTF-8 text that never
// fail; lengths and distances count characters, not bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace analysis::text {

// Accents, the diaeresis and the tilde of ñ removed from Latin-1 letters, and the character
// lower-cased; other Latin-1 characters only lower-cased (Ã gives ã), anything else by its
// Unicode lower-case mapping.
char32_t fold(char32_t c);

// One word reduced to its letters and digits, folded: "¿Según," gives "segun", "30%" gives "30".
std::string norm(std::string_view text);
// The text split at white space, the pieces as they stand.
std::vector<std::string> split_ws(std::string_view text);
// The text split at white space, each piece normalised, empty results dropped.
std::vector<std::string> norm_words(std::string_view text);
// norm_words without the stop words.
std::vector<std::string> content_words(std::string_view text);
// norm_words joined by single spaces.
std::string fold_text(std::string_view text);

// For a normalised word: fewer than three characters, or one of the Spanish function words.
bool is_stopword(std::string_view word);

// Whether a word or text closes a sentence: after trailing spaces, quotes, closing parentheses
// and guillemets, a "?" or "!", or a "." that is not the last of an ellipsis of three dots.
bool ends_sentence(std::string_view text);

// Whether the Levenshtein distance between two words (by characters) is at most `max`.
bool edit_distance_within(std::string_view a, std::string_view b, std::size_t max);

// For two normalised words: identical, or both of at least five characters and within one edit
// (two edits when the shorter has nine or more).
bool similar(std::string_view a, std::string_view b);

}  // namespace analysis::text
