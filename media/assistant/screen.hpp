// The screen map of an edit: the text the local OCR reads on a handful of frames of the recorded
// screen, grouped into elements with a box and the session times they were seen at, and the
// recorded clicks inside the stretches the edit shows. Positions are fractions 0..1 of the
// recorded screen, times session nanoseconds. Built on demand, kept in memory only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/capture_records.hpp"
#include "contracts/edl_records.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/traits.hpp"

namespace core::context {
struct AppContext;
}
namespace media::session {
struct SessionIndex;
class WorkDir;
}  // namespace media::session

namespace media::assistant {

using contracts::media::EditDecisionList;
using contracts::media::NormRect;
using contracts::media::TimeRange;

struct ScreenElement {
  std::string id;    // "e1", "e2", ... in list order
  std::string text;  // as read, white space collapsed
  NormRect rect;
  std::int64_t first_seen_ns = 0;
  std::int64_t last_seen_ns = 0;
  bool sensitive = false;  // some reading was marked as possible patient data
  friend bool operator==(const ScreenElement&, const ScreenElement&) = default;
};
LUMI_JSON_RECORD(ScreenElement, id, text, rect, first_seen_ns, last_seen_ns, sensitive)

struct ScreenClick {
  std::string id;  // "c1", "c2", ... in time order
  std::int64_t at_ns = 0;
  double x = 0;
  double y = 0;
  friend bool operator==(const ScreenClick&, const ScreenClick&) = default;
};
LUMI_JSON_RECORD(ScreenClick, id, at_ns, x, y)

struct ScreenMap {
  bool available = false;  // some frame was read
  std::vector<ScreenElement> elements;  // at most 120
  std::vector<ScreenClick> clicks;      // at most 60
  std::uint32_t frames_read = 0;        // 0 whenever not available
  std::optional<std::string> note;      // what failed to be read, for the user

  // The element the click falls on: the first visible one whose box, widened a little, holds the
  // point, else the nearest visible one within 0.08; none otherwise.
  const ScreenElement* element_at(const ScreenClick& click) const;

  friend bool operator==(const ScreenMap&, const ScreenMap&) = default;
};
LUMI_JSON_RECORD(ScreenMap, available, elements, clicks, frames_read, note)
LUMI_JSON_EXTERN(ScreenMap)

namespace screen {

inline constexpr std::size_t kMaxElements = 120;
inline constexpr std::size_t kMaxClicks = 60;
inline constexpr std::size_t kMaxFrames = 24;
inline constexpr std::size_t kMaxScenePasses = 8;
inline constexpr std::int64_t kFrameSpacingNs = 250'000'000;
inline constexpr std::string_view kWorkLabel = "mapa-pantalla";
// A work folder of this label older than this is a leftover of a build that never finished.
inline constexpr std::chrono::hours kLeftoverAge{1};

inline constexpr std::string_view kNoReaderNote =
    "El lector de texto en pantalla (OCR local) no está disponible: en la pantalla el asistente solo conoce los "
    "clics.";
inline constexpr std::string_view kUnreadNote =
    "No se ha podido leer el texto de la pantalla (¿falta Tesseract?): en la pantalla el asistente solo conoce los "
    "clics.";
inline constexpr std::string_view kFrameFailed = "no se pudo leer un fotograma de la pantalla";
inline constexpr std::string_view kLogModule = "media::assistant::screen";

// "{n} fotograma(s) de la pantalla no se han podido leer."
std::string failed_frames_note(std::uint32_t n);

// The session ranges the edit's SCREEN tracks show (enabled MEDIA items), sorted and merged.
std::vector<TimeRange> screen_ranges(const EditDecisionList& edl);
// "{session_id}:{s}-{e},{s}-{e}..." over the screen ranges; no edit id, so edits showing the same
// stretches of one session share a map.
std::string cache_key(const EditDecisionList& edl);

// The clicks inside a range (half-open) whose position over the screen size lies in 0..1 on both
// axes, in the given order, at most 60, numbered "c1"...
std::vector<ScreenClick> keep_clicks(std::span<const contracts::capture::ClickEvent> clicks,
                                     std::span<const TimeRange> ranges, double width, double height);

// The frame times: click frames, range starts and scene changes of the first eight ranges, then
// every 10 s of every range; each inside a range and at least 250 ms from those accepted before;
// the first 24 accepted, in ascending order. `scenes(k, range)` gives range k's scene times.
using SceneFn = std::function<std::vector<std::int64_t>(std::size_t, const TimeRange&)>;
std::vector<std::int64_t> choose_frames(std::span<const ScreenClick> clicks, std::span<const TimeRange> ranges,
                                        const SceneFn& scenes);

// The scene times in the scene pass's standard output: range start + each line's pts_time.
std::vector<std::int64_t> parse_scene_times(std::string_view output, std::int64_t range_start);

// The FFmpeg arguments of a scene pass and of a frame grab, list and output names relative to the
// work folder.
std::vector<std::string> scene_args(std::int64_t seek_ns, std::int64_t length_ns, const std::string& list);
std::vector<std::string> frame_args(std::int64_t seek_ns, const std::string& list, const std::string& png);

// One frame of the recorded screen read by the OCR.
struct Reading {
  std::int64_t at_ns = 0;
  std::vector<contracts::traits::ScreenTextLine> lines;
};
// The readings merged into elements: lines filtered, the same text at the same place joined,
// sorted by first sight, then top to bottom, then left to right; at most 120, numbered "e1"...
std::vector<ScreenElement> merge_readings(const std::vector<Reading>& readings);

// What the two FFmpeg steps of a build work on.
struct Grab {
  const media::session::SessionIndex& index;
  const contracts::capture::Track& track;
  const media::session::WorkDir& work;
};
// The scene-change times of range k; any failure gives an empty list.
std::vector<std::int64_t> scene_changes(const Grab& grab, std::size_t k, const TimeRange& range);
// The PNG of the frame at t, "f{i}.png" in the work folder.
contracts::Result<std::filesystem::path> extract_frame(const Grab& grab, std::size_t i, std::int64_t t);

// Removes the leftover work folders of this label in `dir` older than kLeftoverAge.
void sweep_leftovers(const std::filesystem::path& dir);

// The screen map of the edit, read from the session's recorded screen through the registry's
// screen text reader. Fails only when the session's folders or the work folder cannot be made.
contracts::Result<ScreenMap> build(core::context::AppContext& app, const media::session::SessionIndex& index,
                                   const EditDecisionList& edl);

}  // namespace screen
}  // namespace media::assistant
