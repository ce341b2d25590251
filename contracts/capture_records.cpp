/*
 * Holds the overflow-aware time arithmetic of recordings, the writing and reading of click log
 * lines, and the folder name of each track kind. A click leaves through click_log_line and comes
 * back through read_click_log, both built on the ClickEvent codec instantiated at the end. The
 * functions share no state.
 */
#include "contracts/capture_records.hpp"
#include "contracts/json/instantiate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace contracts::capture {

std::optional<std::int64_t> span_len(const TimeRange& range) noexcept {
  std::int64_t len = 0;
  // The builtin reports a wrapped result: a start of -1 with the largest end gives none. An end
  // before its start still fits, so 5 to 3 gives -2.
  if (__builtin_sub_overflow(range.end_ns, range.start_ns, &len)) return std::nullopt;
  return len;
}

std::int64_t saturating_seconds_to_ns(double seconds) noexcept {
  const double ns = seconds * 1e9;
  // NaN fails both comparisons below and would reach the cast, where converting it is undefined.
  if (std::isnan(ns)) return 0;
  // 2^63 is exactly representable, and INT64_MAX converts to it: compare at or beyond.
  if (ns >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (ns <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ns);
}

std::string click_log_line(const ClickEvent& click) {
  std::string line = json::to_text(click);
  line.push_back('\n');
  return line;
}

std::vector<ClickEvent> read_click_log(std::string_view text) {
  std::vector<ClickEvent> clicks;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Only a CR LF ending loses its carriage return; an unterminated last line keeps one.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Each line stands alone: a damaged line, invalid UTF-8 included, costs only itself.
    if (!json::is_valid_utf8(line)) continue;
    if (auto click = json::from_text<ClickEvent>(line)) clicks.push_back(std::move(*click));
  }
  std::stable_sort(clicks.begin(), clicks.end(),
                   [](const ClickEvent& a, const ClickEvent& b) { return a.at_ns < b.at_ns; });
  return clicks;
}

std::string_view track_dir_name(TrackKind kind) noexcept {
  switch (kind) {
    case TrackKind::Camera:
      return "camara";
    case TrackKind::Screen:
      return "pantalla";
    case TrackKind::Microphone:
      return "microfono";
    case TrackKind::SystemAudio:
      return "audio-sistema";
    case TrackKind::Clicks:
      return "clics";
  }
  // Reached only by a value outside the enumerators.
  return "camara";
}

}  // namespace contracts::capture

LUMI_JSON_INSTANTIATE(contracts::capture::Segment)
LUMI_JSON_INSTANTIATE(contracts::capture::SessionMarker)
LUMI_JSON_INSTANTIATE(contracts::capture::Track)
LUMI_JSON_INSTANTIATE(contracts::capture::RecordingSession)
LUMI_JSON_INSTANTIATE(contracts::capture::ClickEvent)
