// Naming and placing the files the slides area writes: stems from user file names, names cut to
// fit, free names in a folder, and placement that never replaces a file already there.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "contracts/error.hpp"

namespace slides::files {

// Final names stay within this many bytes, leaving room for the hidden copy's suffix.
inline constexpr std::size_t kMaxNameBytes = 200;

// Whether a regular file is at `path` now (links followed; unreadable counts as none).
bool is_regular_file(const std::string& path);
// Deletes the entry, ignoring a failure.
void remove_quietly(const std::filesystem::path& path);

// The name without folder and last extension: the text after the last "/" (trailing ones dropped),
// without its last "." and what follows unless that dot leads. Empty for "", "." and "..".
std::string file_stem(std::string_view name);

// `stem` (already file-safe) cut at a code-point boundary so that stem + suffix + "." + ext takes
// at most kMaxNameBytes bytes; returns the name without the extension.
std::string fitted_name(std::string_view stem, std::string_view suffix, std::string_view ext);

// folder/name.ext when nothing is there (a path whose metadata cannot be read counts as free),
// else the first free folder/name-N.ext for N = 2, 3, ...
std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view name, std::string_view ext);

// Checks a path before it is written and answers the canonical path to use (ensure_allowed).
using PathCheck = std::function<contracts::Result<std::filesystem::path>(const std::filesystem::path&)>;

// Copies `staged` into `folder` (created with its parents) under the first free name from
// unique_path, through a hidden copy that is flushed and then linked to its name, so that an entry
// that appears meanwhile is never replaced (the next free name is taken). The staged file is
// deleted on success and on a failure of the copy; the answer is the placed file's path.
contracts::Result<std::filesystem::path> materialize(const std::filesystem::path& staged,
                                                     const std::filesystem::path& folder, std::string_view name,
                                                     std::string_view ext, const PathCheck& check);

// The same placement for bytes held in memory (the manifest).
contracts::Result<std::filesystem::path> place_bytes(std::string_view bytes, const std::filesystem::path& folder,
                                                     std::string_view name, std::string_view ext,
                                                     const PathCheck& check);

}  // namespace slides::files
