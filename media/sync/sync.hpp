// The reader of a session folder's "sync.json": the clock fit of each recorded track, as the
// capture engine writes it, reduced to the fields the media side uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"

namespace media::sync {

// One measured track. Only `track_id` is required; every other key may be missing.
struct TrackSync {
  std::string track_id;
  bool reliable = false;
  std::uint32_t points = 0;
  double span_s = 0;
  double drift_ppm = 0;
  double initial_offset_ms = 0;
  double residual_rms_ms = 0;
  friend bool operator==(const TrackSync&, const TrackSync&) = default;
};
LUMI_JSON_RECORD_X(TrackSync, positional_tail(6), track_id, (reliable, defaulted), (points, defaulted),
                   (span_s, defaulted), (drift_ppm, defaulted), (initial_offset_ms, defaulted),
                   (residual_rms_ms, defaulted))

// The whole file; the entries keep file order (a repeated track id is neither merged nor refused:
// users take the first match).
struct SessionSync {
  std::uint32_t schema_version = 0;
  std::vector<TrackSync> tracks;
  friend bool operator==(const SessionSync&, const SessionSync&) = default;
};
LUMI_JSON_RECORD_X(SessionSync, positional_tail(2), (schema_version, defaulted), (tracks, defaulted))

// Reads the file's bytes: one JSON value and only blanks around it; a byte-order mark, a key
// given twice, a missing `track_id` or a value of the wrong type fails the whole file with the
// JSON reader's error.
contracts::Result<SessionSync> read(std::string_view bytes);

}  // namespace media::sync
