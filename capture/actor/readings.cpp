/*
 * Turns text written by FFmpeg into figures, one line at a time, skipping lines that have another
 * key or do not parse. The progress reader updates the caller's struct, so figures carry over
 * between calls; the level reader starts empty on each call.
 */
#include "capture/actor/readings.hpp"

#include <algorithm>
#include <cmath>

#include "capture/text/numbers.hpp"

namespace capture::actor {

namespace {

template <class F>
void for_each_line(std::string_view text, F&& f) {
  // A last piece without a newline is passed on too, while a final newline adds no empty line.
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

std::optional<float> bounded_level(std::string_view value) {
  const auto v = text::parse_f32(text::trim_ascii(value));
  if (!v) return std::nullopt;
  // Not-a-number, either infinity and anything under the floor become the floor: -130 reads as
  // -120, -18.5 stays.
  if (!std::isfinite(*v) || *v < kLevelFloorDb) return kLevelFloorDb;
  return *v;
}

}  // namespace

void read_progress_text(std::string_view text, ProgressFigures& figures) {
  for_each_line(text, [&](std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = text::trim_ascii(line.substr(eq + 1));
    if (key == "fps") {
      if (auto v = text::parse_f32(value)) figures.fps = *v;
    } else if (key == "frame") {
      if (auto v = text::parse_i64(value)) figures.frames = *v;
    } else if (key == "drop_frames") {
      if (auto v = text::parse_i64(value)) figures.dropped = *v;
    }
  });
}

LevelReading read_level_text(std::string_view text) {
  constexpr std::string_view kPeak = "lavfi.astats.Overall.Peak_level=";
  constexpr std::string_view kRms = "lavfi.astats.Overall.RMS_level=";
  LevelReading out;
  for_each_line(text, [&](std::string_view line) {
    if (line.substr(0, kPeak.size()) == kPeak) {
      // Peaks of -20, -6 and -12 give -6; for RMS the last one wins.
      if (auto v = bounded_level(line.substr(kPeak.size()))) out.peak_db = out.peak_db ? std::max(*out.peak_db, *v) : *v;
    } else if (line.substr(0, kRms.size()) == kRms) {
      if (auto v = bounded_level(line.substr(kRms.size()))) out.rms_db = *v;
    }
  });
  return out;
}

}  // namespace capture::actor
