// Clock drift of each track against the session clock, measured while recording: the PCM sample
// frames really stored in each sealed audio segment against the segment's place on the timeline
// (video tracks are the reference), and the timeline against the files' modification times. A
// line fitted to each track's points is written to the session folder's "sync.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/capture_records.hpp"
#include "contracts/json/dialect.hpp"

namespace capture::drift {

inline constexpr std::string_view kSyncFileName = "sync.json";

struct TrackSync {
  std::string track_id;
  contracts::capture::TrackKind kind = contracts::capture::TrackKind::Microphone;
  std::string method;
  bool reliable = false;
  std::uint32_t points = 0;
  double span_s = 0;
  double drift_ppm = 0;
  double initial_offset_ms = 0;
  double residual_rms_ms = 0;
  double drift_end_ms = 0;
  std::optional<double> timeline_vs_wallclock_ppm;
  friend bool operator==(const TrackSync&, const TrackSync&) = default;
};
LUMI_JSON_RECORD(TrackSync, track_id, kind, method, reliable, points, span_s, drift_ppm, initial_offset_ms,
                 residual_rms_ms, drift_end_ms, (timeline_vs_wallclock_ppm, omit_absent))

struct SessionSync {
  std::uint32_t schema_version = 1;
  std::string session_id;
  std::string updated_at;
  std::string reference = "session-clock";
  std::vector<TrackSync> tracks;
  friend bool operator==(const SessionSync&, const SessionSync&) = default;
};
LUMI_JSON_RECORD(SessionSync, schema_version, session_id, updated_at, reference, tracks)

using Point = std::pair<double, double>;

struct Fit {
  double ppm = 0;
  double intercept_ms = 0;
  double rms_ms = 0;
};

// Least squares with one outlier pass; none with 4 points or fewer, an x span below 8 s or no
// spread in x.
std::optional<Fit> fit(const std::vector<Point>& points);

// Sample frames and sample rate of the first audio stream: counted from the Matroska file itself,
// else from ffprobe's packet sizes; none for anything that is not PCM or does not probe. Blocking.
std::optional<std::pair<std::uint64_t, std::uint32_t>> probe_pcm_samples(const std::filesystem::path& path);
// The same over ffprobe's JSON answer.
std::optional<std::pair<std::uint64_t, std::uint32_t>> pcm_samples_from_json(std::string_view json_text);

// "r02_000014.mka" → 2; none without an "r{n}" before the first "_".
std::optional<std::uint32_t> segment_run(std::string_view file);
// The modification time in seconds since the epoch; none when unreadable or before the epoch.
std::optional<double> mtime_s(const std::filesystem::path& path);

class DriftTracker {
 public:
  // Adds what one sealed segment tells. Never fails. Blocking (ffprobe for audio).
  void observe(const std::string& track_id, contracts::capture::TrackKind kind, const std::filesystem::path& path,
               const contracts::capture::Segment& segment);
  // The same with the probe's answer and the file time given (the pure part of observe).
  void add(const std::string& track_id, contracts::capture::TrackKind kind, const contracts::capture::Segment& segment,
           std::optional<std::pair<std::uint64_t, std::uint32_t>> probe, std::optional<double> mtime);
  SessionSync snapshot(std::string_view session_id) const;
  bool empty() const { return order_.empty(); }
  // True once some track holds a point (only then is "sync.json" written).
  bool has_points() const;

 private:
  struct TrackAcc {
    contracts::capture::TrackKind kind = contracts::capture::TrackKind::Microphone;
    bool audio = false;
    std::optional<std::uint32_t> run;
    std::int64_t run_start_ns = 0;
    std::int64_t run_elapsed_ns = 0;
    std::int64_t prior_runs_ns = 0;
    std::uint32_t sample_rate = 0;
    std::uint64_t samples = 0;
    std::vector<Point> points;
    std::optional<double> first_mtime_s;
    std::int64_t first_end_ns = 0;
    std::vector<Point> wall_points;
  };
  std::vector<std::string> order_;
  std::map<std::string, TrackAcc, std::less<>> tracks_;
};

// A tracker that has observed every segment of every track of the manifest. Blocking.
DriftTracker measure_session(const std::filesystem::path& folder, const contracts::capture::RecordingSession& session);

// "sync.json" as written: pretty, no final line feed.
std::string sync_text(const SessionSync& sync);
// Writes "sync.json" atomically into the session folder.
contracts::Status write_sync(const std::filesystem::path& folder, const SessionSync& sync);

}  // namespace capture::drift
