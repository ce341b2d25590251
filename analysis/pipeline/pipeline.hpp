// The analysis work of one recording session: starting its jobs, the session transcription,
// cut detection, the shared small helpers of the pipeline, and the clip candidates kept in step
// with the transcript and the accepted cuts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/cloud/mode.hpp"
#include "analysis/vad/vad.hpp"
#include "contracts/capture_records.hpp"
#include "contracts/error.hpp"
#include "contracts/jobs.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/media_records.hpp"
#include "contracts/traits.hpp"

namespace core::context {
struct AppContext;
}

namespace analysis {

using contracts::media::TimeRange;

// Argument of "analysis.transcribe_start" and the transcription job's request.
struct TranscribeArgs {
  std::string session_id;
  std::optional<std::string> language;
  std::optional<std::string> model_id;
  std::optional<cloud::TranscriptionMode> mode;
  std::optional<bool> only_good_takes;
  friend bool operator==(const TranscribeArgs&, const TranscribeArgs&) = default;
};
LUMI_JSON_RECORD(TranscribeArgs, session_id, language, model_id, mode, only_good_takes)

struct SessionArg {
  std::string session_id;
  friend bool operator==(const SessionArg&, const SessionArg&) = default;
};
LUMI_JSON_RECORD(SessionArg, session_id)

struct AnalysisIdArg {
  std::string id;
  friend bool operator==(const AnalysisIdArg&, const AnalysisIdArg&) = default;
};
LUMI_JSON_RECORD(AnalysisIdArg, id)

inline constexpr std::string_view kTranscribeKind = "analysis.transcribe";
inline constexpr std::string_view kDetectCutsKind = "analysis.detect_cuts";

// The session's id from a job payload: an object whose "session_id" is a text; else
// INVALID_INPUT "Falta la sesión.".
contracts::Result<std::string> payload_session(const nlohmann::json& payload);

// The transcription job's request from its payload: "session_id" as payload_session reads it;
// the other keys count as absent when missing, null, of another type or (for "mode") not
// "cloud" or "local".
contracts::Result<TranscribeArgs> payload_transcribe(const nlohmann::json& payload);

// Queues a job of `kind` for the session: title "<label>: <session title>", subject
// "session:<id>", the session's project. An active job of the same kind and subject is answered
// instead. A missing session is NOT_FOUND "session" and queues nothing.
contracts::Result<contracts::jobs::JobStatus> submit(const std::shared_ptr<core::context::AppContext>& ctx,
                                                     std::string_view kind,
                                                     std::string_view label, std::string_view session_id,
                                                     const nlohmann::json& payload);

// Rows with the voice-detection and speaker-separation abilities of this computer.
contracts::capability::Capability vad_capability(core::context::AppContext& ctx);
contracts::capability::Capability diarization_capability();

namespace media_io {
// Every comma-separated name (trimmed, empty pieces dropped) is a container the import takes.
bool is_media_container(std::string_view format_name);
contracts::AppError not_media_error(std::string detail);
}  // namespace media_io

namespace import {
// The first entry of "streams" of that "codec_type" that is not an attached picture.
const nlohmann::json* stream(const nlohmann::json& probe, std::string_view kind);
}  // namespace import

namespace cloud {
// The engine for a run: the requested mode, else the stored one. Local: the registry's engine
// (worker_missing when the slot is empty). Cloud: a fresh CloudTranscriptionEngine for this run,
// holding the context by reference (the caller keeps it alive for the run).
contracts::Result<std::shared_ptr<contracts::traits::TranscriptionEngine>> engine_for(
    core::context::AppContext& ctx, std::optional<TranscriptionMode> requested);

// A failed cloud transcription's error, for the codes where transcribing on this computer helps
// (PERMISSION_DENIED, TIMEOUT, NETWORK, OFFLINE, RATE_LIMITED, PROVIDER_ERROR, EGRESS_BLOCKED):
// "; local_ready=…" added to the detail and a hint added to the recovery, worded by whether the
// speech program and a default model are installed. Other errors come back unchanged.
contracts::AppError actionable(core::context::AppContext& ctx, contracts::AppError error,
                               const ToolFinder& find_tool = {});
}  // namespace cloud

namespace pipeline {

inline constexpr std::string_view kPrepareStep = "Preparando el audio";
inline constexpr std::string_view kSnapStep = "Ajustando los tiempos de las palabras";
inline constexpr std::string_view kHistorySummary = "Antes de volver a transcribir";

// The session's current transcript: the most recently updated one (the larger id on a tie).
contracts::Result<std::optional<contracts::media::TimecodedTranscript>> transcript_for(core::context::AppContext& ctx,
                                                                                        std::string_view session_id);

// Up to 40 long or hinted words of the scripts named by the session's markers.
std::vector<std::string> session_script_terms(core::context::AppContext& ctx,
                                              const contracts::capture::RecordingSession& session);

// Transcribes the session, moves the word times to session time and stores the transcript under
// the identity of the previous one (which goes to the history first).
contracts::Result<contracts::media::TimecodedTranscript> transcribe_session(core::context::AppContext& ctx,
                                                                           contracts::traits::ProgressSink& progress,
                                                                           const TranscribeArgs& args);

// The Silero time limit for a WAV of `size` bytes (none: unknown size), with its base.
std::chrono::milliseconds silero_limit(std::optional<std::uintmax_t> size,
                                       std::chrono::milliseconds base = std::chrono::seconds(20));

// Speech found by the Silero model through the speech program's "vad" mode. The limit's base is
// a parameter so that tests need not wait 20 s.
contracts::Result<std::vector<vad::MsRange>> detect_speech_silero(const std::filesystem::path& model,
                                                                  const std::filesystem::path& wav,
                                                                  std::chrono::milliseconds limit_base =
                                                                      std::chrono::seconds(20));

// Proposes the session's silences, fillers and repetitions as its detector cuts; returns the
// session's whole list afterwards.
contracts::Result<std::vector<contracts::media::CutSuggestion>> detect_cuts(core::context::AppContext& ctx,
                                                                           std::string_view session_id,
                                                                           contracts::traits::ProgressSink& progress,
                                                                           std::chrono::milliseconds silero_base =
                                                                               std::chrono::seconds(20));

// ---- shared helpers ----------------------------------------------------------------------------------

// Words over [start, end) in proportion to their lengths, tiling the span.
std::vector<contracts::media::Word> spread_words(std::string_view text, std::int64_t start_ns, std::int64_t end_ns);

// The stored transcript with the user's edit folded in, word times kept where the text allows.
contracts::Result<contracts::media::TimecodedTranscript> merge_transcript_edit(
    const contracts::media::TimecodedTranscript& stored, const contracts::media::TimecodedTranscript& edited);

// Refreshes the candidate's safety, scores, source text, segment ids, topic and confidence from
// the evaluation of its range.
void apply_evaluation(contracts::media::ClipCandidate& candidate, const contracts::media::TimecodedTranscript& transcript,
                      const std::vector<TimeRange>& removed);

// REVIEW_REQUIRED for accepting a candidate whose editorial safety review did not pass.
contracts::AppError blocked_error(const contracts::media::ClipCandidate& candidate);

// The ranges of the session's accepted cuts, by start then id.
contracts::Result<std::vector<TimeRange>> accepted_cut_ranges(core::context::AppContext& ctx,
                                                              std::string_view session_id);

// Re-evaluates the session's candidates (those overlapping `limit` when given; never REJECTED or
// MERGED ones) and stores those that changed; a candidate changed by someone else since it was
// listed is skipped. Returns how many were stored. `before_check` runs just before each changed
// candidate is read again (tests use it to interleave an edit).
contracts::Result<std::size_t> reevaluate_candidates(core::context::AppContext& ctx, std::string_view session_id,
                                                     std::optional<TimeRange> limit,
                                                     const std::function<void(const std::string& id)>& before_check = {});
// The same against a transcript the caller already holds as the session's current one (the
// session is the transcript's).
contracts::Result<std::size_t> reevaluate_candidates(core::context::AppContext& ctx,
                                                     const contracts::media::TimecodedTranscript& transcript,
                                                     std::optional<TimeRange> limit,
                                                     const std::function<void(const std::string& id)>& before_check = {});

}  // namespace pipeline
}  // namespace analysis
