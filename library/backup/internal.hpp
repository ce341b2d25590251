// What the backup files share among themselves and with their tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "library/backup/backup.hpp"

namespace library::backup::detail {

// copy_hashed; when `source_missing` is given it is set when the source did not exist (ENOENT),
// which the backup treats as a file gone since it was listed.
contracts::Result<Copied> copy_hashed(const fs::path& src, const fs::path& dst, bool* source_missing);

// The whole content of a regular file (links followed); none when it cannot be read.
std::optional<std::string> read_regular_file(const fs::path& path);

// One verification and the manifest it verified, so that a restore acts on what it checked.
struct Verified {
  fs::path folder;
  BackupManifest manifest;
  BackupVerification verification;
};
contracts::Result<Verified> verify_with_manifest(core::context::AppContext& ctx, std::string_view dir,
                                                 contracts::traits::ProgressSink& sink);

}  // namespace library::backup::detail
