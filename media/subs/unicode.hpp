// Unicode helpers of the text layers: lengths and cuts in scalar values, words at Unicode white
// space, full upper-casing. UTF-8 in and out; an invalid sequence counts as one U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace media::subs {

// The number of Unicode scalar values of the text.
std::size_t scalar_count(std::string_view text);
// The first `n` scalar values of the text (the whole text when it is shorter).
std::string first_scalars(std::string_view text, std::size_t n);
// The pieces of the text between runs of Unicode white space, empty pieces left out.
std::vector<std::string> split_white(std::string_view text);
// Full Unicode upper-casing with the root locale ("ß" gives "SS").
std::string upper_full(std::string_view text);

}  // namespace media::subs
