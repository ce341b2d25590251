// The record of one recording session and its parts: the tracks, their sealed segment files, the
// markers placed while recording and the pauses. One `RecordingSession` is kept as a row of the
// record store (compact text) and as the manifest "session.json" in the session folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/capture.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/privacy_records.hpp"

namespace contracts::capture {

// Spans of time are one type across the program.
using TimeRange = contracts::privacy::TimeRange;

// A span's record checks nothing: a negative start, an end before the start and the extremes of
// the range all read and write unchanged. Holders that need a length ask here instead of
// subtracting: `end_ns - start_ns` can overflow.
// end_ns - start_ns, or none when the difference does not fit in 64 bits.
std::optional<std::int64_t> span_len(const TimeRange& range) noexcept;

// seconds * 10^9, truncated toward zero and held within the 64-bit range: a NaN gives 0, anything
// at or beyond either end gives that end.
std::int64_t saturating_seconds_to_ns(double seconds) noexcept;

inline constexpr std::string_view kRecordingSessionTable = "recording_sessions";
inline constexpr std::string_view kRecordingSessionEntity = "session";

// One sealed media file of a track: it lies at the session folder, the track's `dir`, then `file`.
struct Segment {
  std::uint32_t index = 0;
  std::string file;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::int64_t size_bytes = 0;
  std::string sha256;
  bool recovered = false;

  friend bool operator==(const Segment&, const Segment&) = default;
};

// The array form may leave off `recovered`.
LUMI_JSON_RECORD_X(Segment, positional_tail(1), index, file, start_ns, end_ns, size_bytes, sha256,
                   (recovered, defaulted))
LUMI_JSON_EXTERN(Segment)

enum class MarkerKind : std::uint8_t {
  ScriptChange,
  SceneStart,
  GoodTake,
  BadTake,
  Improvisation,
  Pause,
  Resume,
  Incident,
  User,
};

LUMI_JSON_ENUM(MarkerKind, (ScriptChange, "SCRIPT_CHANGE"), (SceneStart, "SCENE_START"), (GoodTake, "GOOD_TAKE"),
               (BadTake, "BAD_TAKE"), (Improvisation, "IMPROVISATION"), (Pause, "PAUSE"), (Resume, "RESUME"),
               (Incident, "INCIDENT"), (User, "USER"))

// A labelled instant on the session's timeline.
struct SessionMarker {
  std::string id;
  std::int64_t at_ns = 0;
  MarkerKind kind = MarkerKind::User;
  std::string label;
  std::optional<std::string> script_id;
  std::optional<std::string> scene_id;

  friend bool operator==(const SessionMarker&, const SessionMarker&) = default;
};

LUMI_JSON_RECORD(SessionMarker, id, at_ns, kind, label, script_id, scene_id)
LUMI_JSON_EXTERN(SessionMarker)

// One captured track: one device or source recorded into its own folder (`dir`, relative to the
// session folder) as a series of segment files.
struct Track {
  std::string id;
  std::string session_id;
  TrackKind kind = TrackKind::Camera;
  CaptureBackend backend = CaptureBackend::Synthetic;
  std::string device_id;
  std::string device_label;
  std::string dir;
  std::string codec;
  std::string container;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<float> fps;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint8_t> channels;
  std::int64_t offset_ns = 0;
  std::string clock_source;
  TrackHealth health = TrackHealth::Ok;
  std::vector<Segment> segments;
  std::int64_t frames_captured = 0;
  std::int64_t frames_dropped = 0;
  bool synthetic = false;

  friend bool operator==(const Track&, const Track&) = default;
};

LUMI_JSON_RECORD(Track, id, session_id, kind, backend, device_id, device_label, dir, codec, container, width, height,
                 fps, sample_rate, channels, offset_ns, clock_source, health, segments, frames_captured,
                 frames_dropped, (synthetic, defaulted))
LUMI_JSON_EXTERN(Track)

// The manifest of one recording session, from preparation (or import) to the end of its life.
struct RecordingSession {
  std::uint32_t schema_version = 1;
  std::string id;
  std::optional<std::string> project_id;
  std::string title;
  RecordingState state = RecordingState::Idle;
  std::string root_dir;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::int64_t duration_ns = 0;
  std::uint32_t segment_ms = 0;
  std::vector<Track> tracks;
  std::vector<SessionMarker> markers;
  std::vector<CaptureIncident> incidents;
  std::vector<TimeRange> pauses;
  bool recovered = false;
  std::string app_version;
  std::string platform;

  friend bool operator==(const RecordingSession&, const RecordingSession&) = default;
};

LUMI_JSON_RECORD(RecordingSession, schema_version, id, project_id, title, state, root_dir, started_at, ended_at,
                 duration_ns, segment_ms, tracks, markers, incidents, pauses, (recovered, defaulted), app_version,
                 platform)
LUMI_JSON_EXTERN(RecordingSession)

// One mouse click logged for a CLICKS track. Every key is required; a coordinate that is not a
// finite number is written as null, and such a line no longer reads.
struct ClickEvent {
  std::uint32_t schema_version = 1;
  std::string session_id;
  std::string track_id;
  std::int64_t at_ns = 0;  // on the session timeline
  std::string wallclock;
  std::uint8_t button = 0;
  double x_physical = 0;  // pixels of the captured screen
  double y_physical = 0;
  double x_logical = 0;  // physical / scale_factor
  double y_logical = 0;
  double scale_factor = 1;
  std::uint32_t monitor = 0;
  std::string source;

  friend bool operator==(const ClickEvent&, const ClickEvent&) = default;
};

LUMI_JSON_RECORD(ClickEvent, schema_version, session_id, track_id, at_ns, wallclock, button, x_physical, y_physical,
                 x_logical, y_logical, scale_factor, monitor, source)
LUMI_JSON_EXTERN(ClickEvent)

// The click log of a CLICKS track: UTF-8 text, one compact click event and a line feed per click,
// no header and no blank lines. The engine keeps it as "clics.jsonl" and seals it as the track's
// segment; readers find it through the segment list, never by its name.
std::string click_log_line(const ClickEvent& click);  // compact text and "\n"

// The clicks of one log text, ordered by `at_ns` (lines with equal times keep their order). Lines
// end at a line feed, a carriage return before it included; a last line without one counts. A line
// that is not valid UTF-8 or does not read as one whole click event is skipped: a damaged log
// yields the clicks of its good lines.
std::vector<ClickEvent> read_click_log(std::string_view text);

// The folder name of each track kind inside a session folder ("camara", "pantalla", "microfono",
// "audio-sistema", "clics").
std::string_view track_dir_name(TrackKind kind) noexcept;

}  // namespace contracts::capture
