// Derivative building: the preview proxy of a whole session, one proxy per further video track,
// the waveform of the main sound and thumbnail strips, described by one stored record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/traits.hpp"
#include "media/session/index.hpp"
#include "media/session/workdir.hpp"
#include "media/state/records.hpp"

namespace core::context {
struct AppContext;
}

namespace media::derive {

inline constexpr std::string_view kStepPreview = "Creando proxy de previsualización";
inline constexpr std::string_view kStepTrackProxy = "Creando proxy de pista";
inline constexpr std::string_view kStepOverview = "Calculando forma de onda y miniaturas";
// Picture filter of every proxy: 30 fps from time 0, at most 540 lines and always an even
// height (x264 refuses odd ones), 4:2:0.
inline constexpr std::string_view kProxyVideoFilter = "fps=30:start_time=0,scale=-2:'min(540,trunc(ih/2)*2)',format=yuv420p";

// Maps a step's progress into [offset, offset + span) of the parent's fraction.
class SubProgress final : public contracts::traits::ProgressSink {
 public:
  SubProgress(contracts::traits::ProgressSink& parent, float offset, float span)
      : parent_(parent), offset_(offset), span_(span) {}
  bool report(std::optional<float> progress, std::string_view step) override;
  bool is_cancelled() const override { return parent_.is_cancelled(); }
  std::stop_token stop_token() const override { return parent_.stop_token(); }

 private:
  contracts::traits::ProgressSink& parent_;
  float offset_;
  float span_;
};

// "-itsoffset" and the track's first listed start, then the concat input of its list (written
// into the work folder as "{label}.ffconcat"): ten arguments that put the track on the session
// clock.
contracts::Result<std::vector<std::string>> session_time_input(const session::SessionIndex& index,
                                                               const session::WorkDir& work,
                                                               const session::Track& track, std::string_view label);

struct Preview {
  std::filesystem::path path;
  bool has_video = false;
  std::optional<std::string> track_id;
};
contracts::Result<std::optional<Preview>> build_preview(const session::SessionIndex& index, const session::WorkDir& work,
                                                        contracts::traits::ProgressSink& progress);
contracts::Result<TrackProxy> build_track_proxy(const session::SessionIndex& index, const session::WorkDir& work,
                                                const session::Track& track, contracts::traits::ProgressSink& progress);

// Peak bytes of 16-bit little-endian mono PCM, one per `bucket` bytes (bucket > 0).
std::vector<std::uint8_t> peaks_from_pcm(std::string_view pcm, std::size_t bucket);
// "onda-{track}.json" in the proxies folder from the sound of `source`.
contracts::Result<WaveformRef> build_waveform(const session::SessionIndex& index, const std::filesystem::path& source,
                                              std::string_view track_id);
// "miniaturas-{track}/m_%05d.jpg": a frame every 5 s, 72 lines high.
contracts::Result<ThumbsRef> build_thumbs(const session::SessionIndex& index, const std::filesystem::path& source,
                                          std::string_view track_id);

// The stored record while current; otherwise every output again, then the record stored and
// ENTITY_CHANGED "session" published.
contracts::Result<Derivatives> build(core::context::AppContext& ctx, const session::SessionIndex& index,
                                     contracts::traits::ProgressSink& progress);

}  // namespace media::derive
