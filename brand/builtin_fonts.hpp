// The brand fonts built into the program, and the folder of the data directory where the video
// renderer finds them as ordinary files.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "contracts/error.hpp"
#include "core/paths/paths.hpp"

namespace brand {

struct BuiltinFont {
  std::string_view file_name;  // "IBMPlexSans-Regular.ttf", ...
  std::string_view data;       // the whole TrueType file
};

// The six built-in fonts, in the order they are written: "IBMPlexSans-Regular.ttf",
// "IBMPlexSans-SemiBold.ttf", "IBMPlexSans-Italic.ttf", "IBMPlexSerif-Regular.ttf",
// "IBMPlexSerif-SemiBold.ttf", "IBMPlexMono-Regular.ttf". The data lives as long as the program.
std::span<const BuiltinFont> builtin_fonts();

// Warning logged when the fonts cannot be prepared at start-up.
inline constexpr std::string_view kFontsWarning = "no se han podido preparar las tipografías de marca para vídeo";

// "<data_dir>/marca/fuentes".
std::filesystem::path builtin_fonts_dir(const std::filesystem::path& data_dir);

// Makes "marca/fuentes" below `data_dir` hold the built-in fonts: creates the folder with its
// missing parents (0700), then, font by font in the order above, leaves a file whose size equals
// the built-in data and writes the built-in data (core::proc::write_atomic, 0600) over anything
// else: a missing file, one whose metadata cannot be read, one of another size. The folders and
// fonts an earlier run left readable by others lose those permissions. The first failure
// (creating the folder or a write) ends the step and is returned; the later fonts are not
// written. Blocking.
contracts::Status materialize_builtin_fonts(const std::filesystem::path& data_dir);
contracts::Status materialize_builtin_fonts(const core::paths::AppPaths& paths);

// The start-up step: materialize_builtin_fonts on the data directory; a failure is logged as a
// warning (kFontsWarning, field `error`) and start-up goes on. Returns whether the fonts are
// in place.
bool prepare_builtin_fonts(const core::paths::AppPaths& paths);

}  // namespace brand
