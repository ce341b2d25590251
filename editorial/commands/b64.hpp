// The strict Base64 reader for file contents sent by the front end.
#pragma once

#include <string>
#include <string_view>

#include "contracts/error.hpp"

namespace editorial::commands {

inline constexpr std::string_view kUnreadableContent = "El contenido del archivo no se ha podido leer.";

// Trims White_Space at both ends and decodes the rest as standard Base64 (RFC 4648 alphabet,
// "=" padding required, no blanks inside, trailing bits must be zero). A failure is
// INVALID_INPUT "El contenido del archivo no se ha podido leer." with the decoder's description
// as detail. An empty or blank text gives no bytes.
contracts::Result<std::string> b64(std::string_view text);

}  // namespace editorial::commands
