// Folded comparison of names, list entries, memory keys and conflict terms, and whole-word phrase
// search on the folded text.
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

}  // namespace editorial::text::tokenize
