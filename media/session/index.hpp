// Where one recording session's files lie and how a track, or a span of it, is handed to FFmpeg
// on the session clock. Built per operation from the stored record, the session's project and
// its "sync.json"; never cached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/capture_records.hpp"
#include "contracts/error.hpp"
#include "media/sync/sync.hpp"

namespace core::context {
struct AppContext;
}

namespace media::session {

namespace fs = std::filesystem;
using contracts::capture::RecordingSession;
using contracts::capture::TimeRange;
using contracts::capture::Track;
using contracts::capture::TrackKind;

inline constexpr std::string_view kInvalidPath = "El manifiesto de la sesión contiene una ruta no válida.";
inline constexpr std::string_view kNoMaterial = "No hay material grabado en ese tramo de la pista.";
inline constexpr std::string_view kTrackWord = "pista de la sesión";

// INTEGRITY kInvalidPath with the offending id or path as detail.
contracts::AppError invalid_path(std::string detail);
// NOT_FOUND kNoMaterial, no detail.
contracts::AppError no_material();

// An id that may become one path component: not empty, not "." or "..", no "/", NUL or other
// control character (bytes below 0x20 and 0x7F).
bool plain_component(std::string_view id) noexcept;

// A track, or part of one, as an ffconcat list.
struct ConcatSpec {
  std::string text;
  std::int64_t start_ns = 0;  // start of the first listed segment
  std::int64_t end_ns = 0;    // end of the last listed segment
  std::size_t segments = 0;   // at least 1
};

struct SessionIndex {
  RecordingSession session;
  fs::path session_dir;  // the record's root_dir, unchanged
  fs::path proxies_dir;
  fs::path derived_dir;
  fs::path exports_dir;
  std::optional<sync::SessionSync> sync;  // absent when "sync.json" is missing or does not read

  // Reads the stored session (the store's errors unchanged) and builds its index. A session or
  // track id that is not one plain path component, or a relative root_dir, is refused with
  // INTEGRITY kInvalidPath. Touches no file but "sync.json".
  static contracts::Result<SessionIndex> load(core::context::AppContext& ctx, std::string_view session_id);
  // The second half of load, for a record already read.
  static contracts::Result<SessionIndex> from_session(core::context::AppContext& ctx, RecordingSession session);

  // Creates proxies_dir, then derived_dir, with every missing parent (not exports_dir).
  contracts::Status ensure_dirs() const;

  // The track whose id equals the text byte for byte; NOT_FOUND "No se ha encontrado: pista de la sesión".
  contracts::Result<const Track*> track(std::string_view track_id) const;
  // The first MICROPHONE track with segments, else the first SYSTEM_AUDIO one; else nullptr.
  const Track* primary_audio() const;
  // Over the tracks that are not CLICKS and have segments, the greatest end_ns of their last
  // listed segment; 0 when none qualifies.
  std::int64_t end_ns() const;

  // session_dir / track dir / file. Refuses (INTEGRITY) a path that is absolute, climbs with
  // "..", or holds a control byte (they would reach deletions and list lines).
  contracts::Result<fs::path> segment_path(const Track& track, std::string_view file) const;
  // The ffconcat list of every segment, or of those overlapping [range.start_ns, range.end_ns)
  // (strictly on both sides). No segment: NOT_FOUND kNoMaterial.
  contracts::Result<ConcatSpec> concat_spec(const Track& track, const std::optional<TimeRange>& range = {}) const;
  // The aresample filter for the track, drift-compensated when its first sync entry is a
  // reliable fit of at most 20000 ppm that accumulates at least 20 ms.
  std::string audio_resample_filter(const Track& track, std::uint32_t rate) const;
};

// The accumulated drift of a fit, in milliseconds, as the compensation threshold reads it:
// |ppm| x |span_s| / 1000 (the same quantity as |ppm x 1e-6 x span_s x 1000|, without the
// rounding that puts 20 ppm over 1000 s just below 20).
double accumulated_drift_ms(double drift_ppm, double span_s) noexcept;

}  // namespace media::session
