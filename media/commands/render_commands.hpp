// The render side of the media area's registration: the export renderer in the registry slot, the
// job kind "media.preview" (HEAVY) and the commands "media.preview_palette" and
// "media.preview_render". `register_area` calls each at its place.
#pragma once

#include <memory>
#include <string_view>

#include "contracts/edl_records.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/router/router.hpp"

namespace core::context {
struct AppContext;
}
namespace core::jobs {
class JobHandle;
}

namespace media::commands {

inline constexpr std::string_view kPreviewKind = "media.preview";
inline constexpr std::string_view kPreviewRange = "El render exacto admite tramos de entre 0,2 y 30 segundos.";
inline constexpr std::int64_t kShortestPreviewNs = 200'000'000;
inline constexpr std::int64_t kLongestPreviewNs = 30'000'000'000;

// "media.preview_render" arguments and the "media.preview" payload.
struct PreviewArgs {
  contracts::media::EditDecisionList edl;
  contracts::media::TimeRange range;
};
LUMI_JSON_RECORD(PreviewArgs, edl, range)

// The range limited to [0, duration]; INVALID_INPUT kPreviewRange unless 0.2 to 30 s remain.
contracts::Result<contracts::media::TimeRange> preview_range(const contracts::media::EditDecisionList& list,
                                                             const contracts::media::TimeRange& range);

// The size of a preview: half the list's size, even, at least 16.
std::uint32_t preview_side(std::uint32_t side);

// The body of "media.preview": slices the list, renders it at half size with "ultrafast" into a
// hidden file of the session's proxies folder and renames it to "previa-exacta-{list id}.mp4".
contracts::Result<nlohmann::json> run_preview(core::context::AppContext& ctx, core::jobs::JobHandle& handle,
                                              const nlohmann::json& payload);

void install_renderer(const std::shared_ptr<core::context::AppContext>& ctx);
void register_preview_kind(const std::shared_ptr<core::context::AppContext>& ctx);
void add_palette_command(core::router::CommandRouter& router);
void add_preview_command(core::router::CommandRouter& router);

}  // namespace media::commands
