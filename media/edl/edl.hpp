// Edit decision lists as plain values: the first list of a piece built from a stretch of a
// recording session, the track helpers every later edit goes through, validation against the
// session, clipping and slicing, ripple edits, the reference items and cut points, and the zooms
// made from recorded clicks.
//
// Everything here works on values the caller holds: no file, database, event or lock. Times are
// signed 64-bit nanoseconds; `timeline` and keyframe times are on the piece's clock, a MEDIA
// item's `source` on the session's. Shifts of stored times saturate to the i64 range (keyframe
// times are never validated, so they may lie anywhere).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "contracts/capture_records.hpp"
#include "contracts/edl_records.hpp"
#include "contracts/error.hpp"

namespace media::session {
struct SessionIndex;
}

namespace media::edl {

using contracts::media::EditDecisionList;
using contracts::media::EdlItem;
using contracts::media::EdlTrack;
using contracts::media::EdlTrackKind;
using contracts::media::Keyframe;
using contracts::media::TimeRange;

// The shortest media part or kept range: 100 ms.
inline constexpr std::int64_t kMinPartNs = 100'000'000;
// Tolerances of the insertion point and of joins between reference items: 2 ms.
inline constexpr std::int64_t kEdgeToleranceNs = 2'000'000;

// ---- building ------------------------------------------------------------------------------------

struct BuildInput {
  const contracts::capture::RecordingSession* session = nullptr;  // read only, required
  std::string piece_id;
  std::string title;  // taken as given (the caller trims it)
  std::vector<TimeRange> cuts;
  std::optional<std::string> clip_candidate_id;
  TimeRange range;
  contracts::media::AspectPreset aspect = contracts::media::AspectPreset::Vertical9x16;
};

// The first list of a piece: the stretch clamped to the recording, cuts and pauses removed, the
// picture laid out for the frame shape, one sound track per recorded sound, six empty tracks.
// INVALID_INPUT when the stretch is too short, nothing is kept or no track is usable.
contracts::Result<EditDecisionList> build(BuildInput input);

// The first track of the kind, or a new empty one appended with the kind's name.
EdlTrack& ensure_track(EditDecisionList& list, EdlTrackKind kind);
// Appends the item to the track of the kind and stable-sorts that track by start.
void push_item(EditDecisionList& list, EdlTrackKind kind, EdlItem item);
// The latest end of an enabled MEDIA item on any track; 0 when there is none.
std::int64_t compute_duration(const EditDecisionList& list);

// The largest end of the last segment of each non-CLICKS track with segments; 0 when none.
std::int64_t recording_end(const contracts::capture::RecordingSession& session) noexcept;

// ---- validation ----------------------------------------------------------------------------------

// Whether the list plays from the session: the first failing rule as INVALID_INPUT.
contracts::Status validate(const EditDecisionList& list, const media::session::SessionIndex& index);

// ---- clipping and slicing ------------------------------------------------------------------------

// A copy of the item restricted to [a, b] (a MEDIA source narrowed alike), or none under 100 ms.
std::optional<EdlItem> clip_media(const EdlItem& item, std::int64_t a, std::int64_t b);
// The list's items over [a, b], moved so that a is 0; keyframes shifted, none dropped.
EditDecisionList slice(const EditDecisionList& list, std::int64_t a, std::int64_t b);
// The parts of [s, e] that no cut covers, each at least 100 ms, in time order.
std::vector<TimeRange> keep_ranges(std::int64_t s, std::int64_t e, std::span<const TimeRange> cuts);
// Sorted, disjoint ranges; empty and inverted ones dropped, touching ones joined.
std::vector<TimeRange> merge_ranges(std::vector<TimeRange> ranges);

// ---- ripple edits and boundaries -----------------------------------------------------------------

// Takes [a, b] (clamped to [0, duration]) out of every unlocked track and closes the gap.
void ripple_delete(EditDecisionList& list, std::int64_t a, std::int64_t b);
// Opens a gap of `length` at `t` on every track (locked ones too; their media is not split).
void ripple_insert(EditDecisionList& list, std::int64_t t, std::int64_t length);
// Cuts the MEDIA items of unlocked media tracks at `t` where both parts reach 100 ms.
void split_media_at(EditDecisionList& list, std::int64_t t);

struct ReferenceItem {
  TimeRange source;
  TimeRange timeline;
  friend bool operator==(const ReferenceItem&, const ReferenceItem&) = default;
};
// The enabled MEDIA items of the first AUDIO, else VIDEO, SCREEN, WEBCAM track that has any.
std::vector<ReferenceItem> reference_items(const EditDecisionList& list);
// The starts of reference items that follow the previous one within 2 ms, in stored order.
std::vector<std::int64_t> media_boundaries(const EditDecisionList& list);

// ---- keyframes and automatic zoom ----------------------------------------------------------------

inline double interpolate(std::span<const Keyframe> keyframes, std::int64_t t) {
  return contracts::media::keyframe_value(keyframes, t);
}

inline constexpr float kCursorRadiusRel = 0.035f;
inline constexpr std::string_view kCursorColor = "#F4C542";

// ZOOM items (auto) for the clicks that land on visible screen material of the list's first
// SCREEN track, grouped in bursts; `width` and `height` are the recorded screen's pixels.
std::vector<EdlItem> auto_zoom_items(const EditDecisionList& list, std::span<const contracts::capture::ClickEvent> clicks,
                                     std::uint32_t width, std::uint32_t height);

// Time arithmetic saturated to the i64 range.
std::int64_t sat_add(std::int64_t a, std::int64_t b) noexcept;
std::int64_t sat_sub(std::int64_t a, std::int64_t b) noexcept;

}  // namespace media::edl
