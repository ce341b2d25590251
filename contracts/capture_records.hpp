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

// The folder name of each track kind inside a session folder ("camara", "pantalla", "microfono",
// "audio-sistema", "clics").
std::string_view track_dir_name(TrackKind kind) noexcept;

}  // namespace contracts::capture
