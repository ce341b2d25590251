// Whole-file replacement that readers never see half done, file digests, and the start-up steps
// that go with them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "contracts/error.hpp"

namespace core::proc {

// What the program keeps for itself (the data directory and its folders, the database and its
// journal files, keys, caches, manifests, fonts, the lock file) is the user's alone: files 0600,
// folders 0700. Files the user asks for (exports) take the permissions of any new file instead
// (0666 less the umask).
inline constexpr unsigned kOwnFileMode = 0600;
inline constexpr unsigned kOwnFolderMode = 0700;

enum class FileAccess {
  Own,     // 0600; missing folders 0700
  Export,  // 0666 less the umask; missing folders 0777 less the umask
};

// Replaces the content of `target` with `bytes`: a reader sees the old or the new content, never
// a part, and the new content is on the device when the call returns. Missing folders are
// created. The bytes go to a temporary file beside the target, unique to this call
// (".<name>.tmp-<pid>-<n>"), which is flushed, renamed over the target, and then the folder is
// flushed. The new file gets the permissions of `access`, whatever the old one had.
// Blocking: run it on a worker. A target without a folder fails with INVALID_INPUT
// "Ruta sin carpeta."; I/O errors are converted with AppError::from_io.
contracts::Status write_atomic(const std::filesystem::path& target, std::string_view bytes,
                               FileAccess access = FileAccess::Own);

// Creates `dir` and every missing folder above it with kOwnFolderMode (less the umask); folders
// that exist keep their mode. True when `dir` itself was made by this call. A part of the path
// that is not a folder, and other I/O errors, are converted with AppError::from_errno (the
// folder in the detail).
contracts::Result<bool> create_own_folders(const std::filesystem::path& dir);

// Takes the group's and others' permissions away from an existing file or folder (0644 becomes
// 0600, 0755 becomes 0700); the owner's stay as they are. A missing path and a symbolic link are
// left alone. For the program's own files that an earlier run, or an older version, left open.
contracts::Status restrict_to_owner(const std::filesystem::path& path);

// SHA-256 of a file as 64 lower-case hexadecimal characters, read through one 1 MiB buffer.
// Blocking: run it on a worker.
contracts::Result<std::string> sha256_file(const std::filesystem::path& path);

// Whether `file_name` is the name of a temporary file of write_atomic.
bool is_atomic_temporary(std::string_view file_name);

// Start-up: removes, below `root`, the temporary files that writes of an earlier run left
// behind (a crash between creating and renaming them). Files of this process are kept. Links
// are not followed. Returns how many files were removed; errors are skipped.
std::size_t remove_stale_temporaries(const std::filesystem::path& root);

// Start-up: makes `data_dir` the working folder of the process, so that nothing relative (an
// empty PATH entry above all) ever resolves against the folder the program was started from.
contracts::Status enter_data_dir(const std::filesystem::path& data_dir);

}  // namespace core::proc
