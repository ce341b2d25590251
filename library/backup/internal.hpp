// What the backup files share among themselves and with their tests.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <string>

#include "library/backup/backup.hpp"

namespace library::backup::detail {

// copy_hashed; when `source_missing` is given it is set when the source did not exist (ENOENT),
// which the backup treats as a file gone since it was listed.
contracts::Result<Copied> copy_hashed(const fs::path& src, const fs::path& dst, bool* source_missing);

// The whole content of a regular file (a link as the last component refused); none when it cannot
// be read.
std::optional<std::string> read_regular_file(const fs::path& path);

// Opens the entry `rel` (a safe rel) below the open folder `base` without following any link:
// every folder on the way is opened with O_NOFOLLOW|O_DIRECTORY, the last component with
// O_NOFOLLOW and `flags`. The descriptor, or -1 with errno set (ELOOP or ENOTDIR when a component
// is a link).
int open_below(int base, std::string_view rel, int flags);

// Reads the open descriptor to its end, hashing what it reads and writing it to `out` when `out`
// is not -1 (then flushed to the device). `what` names the file in errors.
contracts::Result<Copied> pump(int in, int out, const fs::path& what);

// An open descriptor, closed with the object.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept;
  ~Fd();
  explicit operator bool() const { return fd >= 0; }
};

// The points of a restore a test can stop at ("staged", "placed", "tables", "committed"); a
// failure it answers ends the restore there as any other failure would. Empty in the program.
using RestoreHook = std::function<contracts::Status(std::string_view point)>;
void set_restore_hook(RestoreHook hook);

// One verification and the manifest it verified, so that a restore acts on what it checked.
struct Verified {
  fs::path folder;
  BackupManifest manifest;
  BackupVerification verification;
};
contracts::Result<Verified> verify_with_manifest(core::context::AppContext& ctx, std::string_view dir,
                                                 contracts::traits::ProgressSink& sink);

}  // namespace library::backup::detail
