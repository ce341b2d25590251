// The analysis area's thin commands over the pipeline and its tables: the status report and the
// capability rows of the platform report, the session's transcript, the recognition vocabulary,
// the transcription mode, the session's cut suggestions and its clip candidates. Each `add_*`
// registers its commands on the router; the area's registration calls them in its fixed order.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/cloud/mode.hpp"
#include "contracts/capability.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/media_records.hpp"
#include "contracts/traits.hpp"

namespace core::context {
struct AppContext;
}
namespace core::router {
class CommandRouter;
}

namespace analysis::commands {

// What "analysis.status" reports.
struct AnalysisStatus {
  contracts::capability::Capability asr;
  contracts::capability::Capability asr_cloud;
  cloud::TranscriptionMode transcription_mode = cloud::TranscriptionMode::Local;
  contracts::capability::Capability prompter;
  contracts::capability::Capability vad;
  contracts::capability::Capability diarization;
  std::optional<std::string> default_model_id;
  bool worker_present = false;
  bool remote_ai_for_clips = false;
  friend bool operator==(const AnalysisStatus&, const AnalysisStatus&) = default;
};
LUMI_JSON_RECORD(AnalysisStatus, asr, asr_cloud, transcription_mode, prompter, vad, diarization, default_model_id,
                 worker_present, remote_ai_for_clips)

// The five rows the analysis area adds to the platform report: cloud, local transcription,
// prompter, voice detector, speaker separation. Empty once the context is gone; never fails.
std::vector<contracts::capability::Capability> capability_rows(const std::weak_ptr<core::context::AppContext>& ctx,
                                                               const cloud::ToolFinder& find_tool = {});

// The status record; `engine` is the local engine held by the command.
contracts::Result<AnalysisStatus> status(core::context::AppContext& ctx, contracts::traits::TranscriptionEngine& engine,
                                         const cloud::ToolFinder& find_tool = {});

// The session's transcript saved with the user's edit folded in (see the command). Saves of one
// transcript run one at a time, from the read of the stored copy to the re-evaluation.
contracts::Result<contracts::media::TimecodedTranscript> save_transcript(core::context::AppContext& ctx,
                                                                         const contracts::media::TimecodedTranscript& edit);

void add_status(core::router::CommandRouter& router, std::shared_ptr<contracts::traits::TranscriptionEngine> engine);
void add_vocabulary(core::router::CommandRouter& router);
void add_mode(core::router::CommandRouter& router, std::shared_ptr<contracts::traits::TranscriptionEngine> engine);
void add_transcript(core::router::CommandRouter& router);
void add_cuts(core::router::CommandRouter& router);
void add_candidates(core::router::CommandRouter& router);

}  // namespace analysis::commands
