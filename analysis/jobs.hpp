// The transcription pipeline's part of the analysis registration: the local engine in the
// transcription slot, the job kinds "analysis.transcribe" and "analysis.detect_cuts" with their
// bodies, and the commands that start them and import a talk. The area's registration calls
// these in its fixed order.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"
#include "contracts/media_records.hpp"

namespace core::context {
struct AppContext;
}
namespace core::router {
class CommandRouter;
}
namespace core::jobs {
class JobHandle;
}

namespace analysis::jobs {

// Puts a WhisperCppEngine holding a weak reference to the context into the transcription slot.
void set_engine(const std::shared_ptr<core::context::AppContext>& ctx);

// "analysis.transcribe" and "analysis.detect_cuts", both HEAVY.
void register_kinds(core::context::AppContext& ctx);

// The job bodies (public for tests).
contracts::Result<nlohmann::json> transcribe_body(const std::shared_ptr<core::context::AppContext>& ctx,
                                                  core::jobs::JobHandle& handle, const nlohmann::json& payload);
contracts::Result<nlohmann::json> detect_cuts_body(const std::shared_ptr<core::context::AppContext>& ctx,
                                                   core::jobs::JobHandle& handle, const nlohmann::json& payload);
// The result object of a finished transcription job.
contracts::Result<nlohmann::json> transcribe_result(core::context::AppContext& ctx,
                                                    const contracts::media::TimecodedTranscript& transcript);

void add_transcribe_start(core::router::CommandRouter& router);
void add_detect_cuts_start(core::router::CommandRouter& router);
void add_import_talk(core::router::CommandRouter& router);

}  // namespace analysis::jobs
