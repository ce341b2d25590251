// A session folder's manifest: "session.json" holds the whole `RecordingSession`, pretty-printed
// with the record's keys in declaration order, and is only ever replaced whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "contracts/capture_records.hpp"
#include "contracts/error.hpp"

namespace capture::session {

inline constexpr std::string_view kManifestName = "session.json";
inline constexpr std::string_view kDamagedManifest = "El manifiesto de la sesión está dañado.";

// A handle on one session folder. It holds only the path; every call opens and closes what it
// needs, so copies are cheap and independent.
class SessionFiles {
 public:
  explicit SessionFiles(std::filesystem::path dir) : dir_(std::move(dir)) {}

  const std::filesystem::path& dir() const noexcept { return dir_; }
  std::filesystem::path manifest_path() const { return dir_ / kManifestName; }

  // Reads "session.json". A file that cannot be read gives the converted I/O error (a missing
  // file NOT_FOUND); anything but a regular file, or one too large to be a manifest, is IO; a
  // text that is not a `RecordingSession` is INTEGRITY "El manifiesto de la sesión está dañado."
  // with the reader's description (line and column) as detail. Blocking.
  contracts::Result<contracts::capture::RecordingSession> read_manifest() const;

  // Replaces "session.json" with the session's pretty form through an atomic write (a reader
  // sees the old or the new manifest, never a part). A missing folder is created. Blocking.
  contracts::Status write_manifest(const contracts::capture::RecordingSession& session) const;

 private:
  std::filesystem::path dir_;
};

// The manifest text of a session: its compact form laid out by contracts::json::pretty_text.
std::string manifest_text(const contracts::capture::RecordingSession& session);

}  // namespace capture::session
