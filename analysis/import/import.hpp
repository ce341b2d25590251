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

// The session folder is made with a plain mkdir (an existing name takes the next counter), and on
// any failure after that the folder this call made is removed with what it holds.
contracts::Result<contracts::capture::RecordingSession> import_talk(core::context::AppContext& ctx,
                                                                   const ImportTalkArgs& args);

}  // namespace analysis::import
