// The code-point helpers of the analysis code: one definition of "letter or digit", of white
// space, of lower-casing and of character counting, shared by every module that looks at words.
// Text is UTF-8; an invalid sequence reads as U+FFFD, which is neither a letter nor white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace analysis::text {

// Decodes the code point at byte offset `i` of `text` and moves `i` past it. `i` must be below
// the size of `text`.
char32_t next_cp(std::string_view text, std::size_t& i);

void append_utf8(std::string& out, char32_t c);
std::u32string to_cps(std::string_view text);

// An ASCII letter or digit, or from U+00AA on a character with the Alphabetic property or of
// general category Nd, Nl or No.
bool is_alnum_cp(char32_t c);
// The White_Space property (U+0085 and U+00A0 included, U+FEFF not).
bool is_ws(char32_t c);
// The simple lower-case mapping (the character itself when it has none).
char32_t lower(char32_t c);

// Number of characters (code points) of a text.
std::size_t cp_len(std::string_view text);
// The first `n` characters of a text, never cutting a character in two.
std::string_view cp_prefix(std::string_view text, std::size_t n);

}  // namespace analysis::text
