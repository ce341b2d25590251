// A talk recorded elsewhere made into a recording session: probed, copied into the project's
// "originales" folder, the copy checked against the source by SHA-256, one track and one segment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "contracts/capture_records.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"

namespace core::context {
struct AppContext;
}

namespace analysis::import {

struct ImportTalkArgs {
  std::string path;
  std::optional<std::string> project_id;
  std::optional<std::string> title;
  friend bool operator==(const ImportTalkArgs&, const ImportTalkArgs&) = default;
};
LUMI_JSON_RECORD(ImportTalkArgs, path, project_id, title)

// The longest talk an import takes: a duration beyond it comes from a broken or crafted header.
inline constexpr double kMaxTalkSeconds = 24.0 * 3600.0;

// The file to import, opened once and owned (closed on destruction).
struct SourceFile {
  int fd = -1;
  explicit SourceFile(int f) : fd(f) {}
  SourceFile(SourceFile&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  SourceFile& operator=(SourceFile&&) = delete;
  ~SourceFile();
  // The descriptor's file under /proc, for this process and for a child it starts: opening it
  // opens the same file again, never a name.
  std::filesystem::path own_path() const;
  std::filesystem::path child_path() const;
};

// Opens a checked (canonical) path for reading without following any link on the way and
// without blocking on a FIFO; only a regular file is kept. A missing entry, a folder or any other
// kind of file is NOT_FOUND "el archivo a importar"; a link met on the way is PERMISSION_DENIED.
contracts::Result<SourceFile> open_source(const std::filesystem::path& canonical);

// The duration is the container's as ffprobe reports it, or the longest audio or video stream's
// when the container's is absurd or goes far beyond every stream's; INVALID_INPUT when none is
// plausible. The file is opened once (open_source) after the path check, and the probe, the copy and its
// digest all read that descriptor's file, so a name swapped meanwhile changes nothing.
// The session folder is made with a plain mkdir (an existing name takes the next counter), and on
// any failure after that the folder this call made is removed with what it holds.
contracts::Result<contracts::capture::RecordingSession> import_talk(core::context::AppContext& ctx,
                                                                   const ImportTalkArgs& args);

}  // namespace analysis::import
