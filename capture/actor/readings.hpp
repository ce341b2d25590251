// What the recording reads back from FFmpeg's side files while it runs: the progress report
// ("key=value" blocks) and the audio level log (astats metadata printed by ametadata).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace capture::actor {

// The figures of a progress report; a key that does not read keeps the value it had.
struct ProgressFigures {
  std::optional<float> fps;
  std::int64_t frames = 0;
  std::int64_t dropped = 0;
};

// Applies the "fps", "frame" and "drop_frames" lines of `text` in order.
void read_progress_text(std::string_view text, ProgressFigures& figures);

inline constexpr float kLevelFloorDb = -120.0f;
inline constexpr float kClipDb = -0.1f;

// The levels found in a piece of level log: the largest block peak and the last RMS value, each
// held at -120 dBFS or above (minus infinity, silence, reads as -120). None where the text held
// no readable line of that kind.
struct LevelReading {
  std::optional<float> peak_db;
  std::optional<float> rms_db;
};

LevelReading read_level_text(std::string_view text);

}  // namespace capture::actor
