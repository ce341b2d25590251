// What derivative building made for a session: the preview, the track proxies, the waveform and
// the thumbnail strips, with the session's fingerprint at build time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/capture_records.hpp"
#include "contracts/json/dialect.hpp"

namespace media::derive {

using contracts::capture::TrackKind;

struct TrackProxy {
  std::string track_id;
  TrackKind kind = TrackKind::Camera;
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const TrackProxy&, const TrackProxy&) = default;
};
LUMI_JSON_RECORD(TrackProxy, track_id, kind, path, width, height)
LUMI_JSON_EXTERN(TrackProxy)

struct WaveformRef {
  std::string track_id;
  std::string path;
  std::uint32_t bucket_ms = 0;
  friend bool operator==(const WaveformRef&, const WaveformRef&) = default;
};
LUMI_JSON_RECORD(WaveformRef, track_id, path, bucket_ms)
LUMI_JSON_EXTERN(WaveformRef)

struct ThumbsRef {
  std::string track_id;
  std::string dir;
  std::uint32_t interval_ms = 0;
  std::uint32_t count = 0;
  friend bool operator==(const ThumbsRef&, const ThumbsRef&) = default;
};
LUMI_JSON_RECORD(ThumbsRef, track_id, dir, interval_ms, count)
LUMI_JSON_EXTERN(ThumbsRef)

// "preview" and "preview_track_id" may be missing or null; every other key is required.
struct Derivatives {
  std::string session_id;
  std::string built_at;
  std::int64_t duration_ns = 0;
  std::optional<std::string> preview;
  bool preview_has_video = false;
  std::optional<std::string> preview_track_id;
  std::vector<TrackProxy> tracks;
  std::vector<WaveformRef> waveforms;
  std::vector<ThumbsRef> thumbs;
  std::string fingerprint;
  friend bool operator==(const Derivatives&, const Derivatives&) = default;
};
LUMI_JSON_RECORD(Derivatives, session_id, built_at, duration_ns, preview, preview_has_video, preview_track_id, tracks,
                 waveforms, thumbs, fingerprint)
LUMI_JSON_EXTERN(Derivatives)

}  // namespace media::derive
