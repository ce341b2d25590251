// The analysis area's part of the application's start-up, registered after capture. In this
// order (register.cpp):
//   1. the local engine in the transcription slot (jobs.hpp set_engine), the prompter's hub of
//      voice followers and the hub of prepared AI clip refinements;
//   2. the analysis rows of the platform report ("asr.cloud", "asr.local", "prompter.voice",
//      "vad.local", "asr.diarization"; commands/commands.hpp capability_rows);
//   3. the job kinds "analysis.model_download" (models/download.hpp, NETWORK),
//      "analysis.transcribe" and "analysis.detect_cuts" (jobs.hpp, HEAVY), "analysis.propose_clips"
//      (commands/clip_commands.hpp, LIGHT);
//   4. the commands: "analysis.status"; the model commands "analysis.models",
//      "analysis.model_download", "analysis.model_delete", "analysis.model_verify",
//      "analysis.model_set_default" (models/); "analysis.vocabulary", "analysis.vocabulary_set",
//      "analysis.transcription_mode", "analysis.transcription_mode_set";
//      "analysis.transcribe_start"; "analysis.transcript", "analysis.transcript_save";
//      "analysis.detect_cuts_start"; "analysis.cuts", "analysis.cut_update", "analysis.cut_add",
//      "analysis.cut_delete"; "analysis.propose_clips_start"; "analysis.candidates",
//      "analysis.candidate_update", "analysis.candidate_add", "analysis.candidates_merge";
//      "analysis.safety_check", "analysis.clips_ai_prepare", "analysis.clips_ai_run"
//      (commands/clip_commands.hpp); "analysis.prompter_start", "analysis.prompter_stop"
//      (prompter/prompter.hpp); "analysis.import_talk" (jobs.hpp).
// The thin commands live in commands/commands.cpp, the job-starting ones in jobs.cpp.
#pragma once

#include <memory>

#include "core/context/context.hpp"
#include "core/proc/env.hpp"
#include "core/router/router.hpp"

namespace analysis {

// Registers, in this order: the transcription engine, the job kinds (the model download first)
// and the commands of the analysis area that exist. `env` tells whether
// LUMIVALE_EGRESS_ALLOW_LOOPBACK is present; only a development run reads it, and only then may
// LUMIVALE_MODEL_HUB_BASE point the model addresses and downloads at a local fake hub. Cannot fail.
void register_area(const std::shared_ptr<core::context::AppContext>& ctx, core::router::CommandRouter& router,
                   const core::proc::EnvPresence& env = core::proc::env_present);

}  // namespace analysis
