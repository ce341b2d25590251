// The local transcription engine: the speech program lumivale-asr run once per transcription, in
// its one-shot mode, under nice, its JSON lines turned into a transcript. Nothing leaves the
// computer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/asr_protocol/asr_protocol.hpp"
#include "contracts/error.hpp"
#include "contracts/traits.hpp"

namespace core::context {
struct AppContext;
}
namespace analysis::models {
struct ModelSpec;
}

namespace analysis::engine {

inline constexpr std::string_view kEngineName = "whisper.cpp";
inline constexpr std::string_view kWorkerName = "lumivale-asr";
inline constexpr std::string_view kLocalStep = "Transcribiendo en este equipo";

// MODEL_MISSING for a copy of the program without the speech program.
contracts::AppError worker_missing();

// MODEL_MISSING: no transcription model installed.
contracts::AppError no_model();

struct WorkerResult {
  std::string language;
  std::vector<asr_protocol::AsrSegment> segments;
};

// One run of the speech program on one WAV. The prompt (when not empty) goes to a file
// "prompt-<id>.txt" in `work_dir`, deleted when the run ends. Cancellation: a progress report
// answered with false, the sink's token, or the sink's is_cancelled() seen by a check every
// 200 ms; each kills the program and gives CANCELLED. With `address_space_limit` the program runs
// under that limit (bytes).
contracts::Result<WorkerResult> run_worker(const std::filesystem::path& model, const std::filesystem::path& wav,
                                           std::string_view language, std::string_view prompt,
                                           const std::filesystem::path& work_dir,
                                           contracts::traits::ProgressSink& progress,
                                           std::optional<std::uint64_t> address_space_limit = std::nullopt);

// How the engine finds the catalogue entry of a model named in the options: the built-in
// catalogue unless given (tests give entries of their own files).
using ModelLookup = std::function<contracts::Result<const models::ModelSpec*>(std::string_view id)>;

// Transcription with the installed file of the chosen model. The transcript's `model` names the
// catalogue's digest only when the file holds exactly the catalogue's file (its SHA-256, computed
// once per state of the file, see models/integrity.hpp) and is still in that state when the run
// is over; otherwise it is the model's id alone. A file that is not the catalogue's is still used:
// the catalogue never refuses one of the right size (a model of the user's own may sit under that
// name), it only is not vouched for.
class WhisperCppEngine final : public contracts::traits::TranscriptionEngine {
 public:
  explicit WhisperCppEngine(std::weak_ptr<core::context::AppContext> ctx, ModelLookup lookup = {})
      : ctx_(std::move(ctx)), lookup_(std::move(lookup)) {}

  std::string name() const override { return std::string(kEngineName); }
  contracts::capability::Capability capability() override;
  contracts::Result<contracts::media::TimecodedTranscript> transcribe(std::string_view session_id,
                                                                     const std::filesystem::path& audio,
                                                                     std::int64_t offset_ns,
                                                                     const contracts::traits::TranscriptionOptions& options,
                                                                     contracts::traits::ProgressSink& progress) override;

 private:
  std::weak_ptr<core::context::AppContext> ctx_;
  ModelLookup lookup_;
};

}  // namespace analysis::engine
