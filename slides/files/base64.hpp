// Strict standard base64 (RFC 4648 alphabet with "+" and "/"): length a multiple of four, "="
// only as the last one or two characters, zero trailing bits, no white space.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace slides::files {

// The bytes, or a description of the first fault (in Spanish, with its position).
tl::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace slides::files
