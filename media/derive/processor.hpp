// The media area's video processor: the analysis audio of a track and single frames, for other
// areas through the registry's video slot. The files in the session's derived folder are the
// cache; one output file is produced by one call at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "contracts/traits.hpp"
#include "core/rt/keyed_mutex.hpp"

namespace core::context {
struct AppContext;
}

namespace media::derive {

inline constexpr std::string_view kStepAnalysisAudio = "Preparando audio para análisis local";
inline constexpr std::string_view kNoAudio = "La pista indicada no contiene audio.";
inline constexpr std::string_view kNoPicture = "La pista indicada no contiene imagen.";

// Whether a WAV file's "data" chunk holds at least one 16-bit sample that the file really
// contains (other chunks, such as FFmpeg's LIST, are walked over).
bool wav_has_samples(const std::filesystem::path& wav);

class MediaProcessor final : public contracts::traits::VideoProcessor {
 public:
  explicit MediaProcessor(std::weak_ptr<core::context::AppContext> ctx) : ctx_(std::move(ctx)) {}

  // derived/"analisis-{track}.wav": 16 kHz mono 16-bit, sample 0 at session time 0, drift
  // compensated. Reused while it holds samples and is not older than the session's manifest.
  contracts::Result<std::filesystem::path> extract_analysis_audio(std::string_view session_id,
                                                                  std::string_view track_id,
                                                                  contracts::traits::ProgressSink& progress) override;
  // derived/"fotogramas"/"{track}-{t}.png": the frame shown at session time t.
  contracts::Result<std::filesystem::path> extract_frame(std::string_view session_id, std::string_view track_id,
                                                         std::int64_t time_ns) override;

 private:
  std::weak_ptr<core::context::AppContext> ctx_;
  core::rt::KeyedMutex outputs_;  // one producer per output file
};

}  // namespace media::derive
