// A talk recorded elsewhere made into a recording session: probed, copied into the project's
// "originales" folder, the copy checked against the source by SHA-256, one track and one segment.
#pragma once

#include <optional>
#include <string>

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

// The duration is the container's as ffprobe reports it, or the longest audio or video stream's
// when the container's is absurd or goes far beyond every stream's; INVALID_INPUT when none is
// plausible. The session folder is made with a plain mkdir (an existing name takes the next counter), and on
// any failure after that the folder this call made is removed with what it holds.
contracts::Result<contracts::capture::RecordingSession> import_talk(core::context::AppContext& ctx,
                                                                   const ImportTalkArgs& args);

}  // namespace analysis::import
