/*
 * Renders a short stretch of an edit list at half size as a background job, and plugs the export
 * renderer into the context's services. submit_preview checks the range and the list before it
 * queues a job; run_preview later works from the JSON payload alone, loads the session again,
 * slices the list, renders to a temporary file and renames that over the last preview. The palette
 * command is separate and reads just the brand profile.
 */
#include "media/commands/render_commands.hpp"

#include <cmath>
#include <system_error>

#include "contracts/brand_records.hpp"
#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/jobs/scheduler.hpp"
#include "core/projects/identity.hpp"
#include "core/store/stored_brand.hpp"
#include "media/edl/edl.hpp"
#include "media/overlays/overlays.hpp"
#include "media/render/render.hpp"
#include "media/render/renderer.hpp"
#include "media/session/index.hpp"
#include "media/validate/validate.hpp"

namespace media::commands {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::fail;
using core::router::Context;
using core::router::NoArgs;

namespace {

contracts::Result<overlays::PreviewPalette> palette(core::context::AppContext& ctx) {
  auto identity = core::projects::ensure_identity(*ctx.db);
  if (!identity) return fail(std::move(identity.error()));
  auto profile = ctx.store->find<contracts::BrandProfile>(identity->id);
  if (!profile) return fail(std::move(profile.error()));
  // Having no brand profile is not an error: preview_palette then gets a null pointer.
  return overlays::preview_palette(*profile ? &(*profile)->visual : nullptr);
}

contracts::Result<contracts::jobs::JobStatus> submit_preview(const Context& ctx, const PreviewArgs& args) {
  // The limited range, not the requested one, travels on in the payload: -1 s to 25 s of a 10 s
  // list is queued as 0 to 10 s.
  auto range = preview_range(args.edl, args.range);
  if (!range) return fail(std::move(range.error()));
  auto index = session::SessionIndex::load(*ctx, args.edl.session_id);
  if (!index) return fail(std::move(index.error()));
  if (auto st = edl::validate(args.edl, *index); !st) return fail(std::move(st.error()));
  // The payload carries the whole list rather than its id, so unsaved edits can be previewed and a
  // later save does not change a job already queued.
  const PreviewArgs payload{args.edl, *range};
  return ctx->jobs->submit(ctx, kPreviewKind, "Render exacto de un tramo · " + args.edl.title,
                           index->session.project_id, "preview:" + args.edl.id, contracts::json::to_value(payload));
}

}  // namespace

contracts::Result<contracts::media::TimeRange> preview_range(const contracts::media::EditDecisionList& list,
                                                             const contracts::media::TimeRange& range) {
  const std::int64_t start = range.start_ns > 0 ? range.start_ns : 0;
  const std::int64_t end = std::min(range.end_ns, list.duration_ns);
  // A reversed range, or one that starts past the end of the list, fails here like one that is too
  // short. Both limits are inclusive: exactly 0.2 s and exactly 30 s pass, while 9.9 s to 12 s of
  // a 10 s list leaves 0.1 s and is refused.
  const std::int64_t span = edl::sat_sub(end, start);
  if (span < kShortestPreviewNs || span > kLongestPreviewNs) {
    return fail(AppError::invalid(std::string(kPreviewRange)));
  }
  return contracts::media::TimeRange{start, end};
}

// Halves, lifts to 16, then clears the lowest bit to make the result even: 1080 gives 540, 1350
// gives 675 and then 674, and 20 gives 10 and then 16.
std::uint32_t preview_side(std::uint32_t side) { return std::max<std::uint32_t>(side / 2, 16) & ~1u; }

contracts::Result<nlohmann::json> run_preview(core::context::AppContext& ctx, core::jobs::JobHandle& handle,
                                              const nlohmann::json& payload) {
  auto args = contracts::json::from_value<PreviewArgs>(payload);
  if (!args) return fail(AppError::from_json(args.error().text()));
  auto index = session::SessionIndex::load(ctx, args->edl.session_id);
  if (!index) return fail(std::move(index.error()));
  if (auto st = index->ensure_dirs(); !st) return fail(std::move(st.error()));
  // The range is not limited again here; submit_preview has already done it.
  const auto sliced = edl::slice(args->edl, args->range.start_ns, args->range.end_ns);

  contracts::media::ExportSettings settings;
  settings.aspect = args->edl.aspect;
  settings.width = preview_side(args->edl.width);
  settings.height = preview_side(args->edl.height);
  settings.fps = args->edl.fps;
  settings.crf = 28;
  settings.audio_kbps = 128;
  settings.audio_sample_rate = 48000;
  settings.burn_subtitles = true;
  settings.write_srt = settings.write_vtt = settings.write_cover = settings.write_companion_text = false;

  const fs::path final_path = index->proxies_dir / ("previa-exacta-" + args->edl.id + ".mp4");
  // The fresh id keeps two runs for one list from writing into the same file, and the shared
  // folder keeps the rename within one file system.
  const fs::path temp_path = index->proxies_dir / (".previa-exacta-" + args->edl.id + "-" + contracts::ids::new_id() + ".mp4");
  if (auto st = render::render_edl(ctx, *index, sliced, settings, render::RenderOptions{"ultrafast", true}, temp_path,
                                   handle);
      !st) {
    // The removal's own error is dropped so that the caller learns why the render failed.
    std::error_code ignored;
    fs::remove(temp_path, ignored);
    return fail(std::move(st.error()));
  }
  std::error_code ec;
  fs::rename(temp_path, final_path, ec);
  if (ec) return fail(AppError::from_io(ec, final_path.string()));
  const double duration_ms = static_cast<double>(sliced.duration_ns) / 1e9 * 1000.0;
  nlohmann::json result = nlohmann::json::object();
  result["path"] = contracts::json::make_valid_utf8(final_path.string());
  result["duration_ms"] = std::isfinite(duration_ms) ? nlohmann::json(duration_ms) : nlohmann::json(nullptr);
  result["width"] = settings.width;
  result["height"] = settings.height;
  return result;
}

void install_renderer(const std::shared_ptr<core::context::AppContext>& ctx) {
  // The context's services hold the renderer, so it gets a weak pointer; a shared one would form a
  // cycle and keep the context alive for good.
  ctx->services.set_renderer(std::make_shared<render::EdlRenderer>(
      std::weak_ptr<core::context::AppContext>(ctx),
      [](const fs::path& file, const contracts::media::ExportSettings& settings,
         const std::vector<contracts::media::TimeRange>& ignored, double expected_ms) {
        return validate::validate_export_ignoring(file, settings, ignored, expected_ms);
      },
      [](const contracts::media::EditDecisionList& list) { return validate::full_card_ranges(list); }));
}

void register_preview_kind(const std::shared_ptr<core::context::AppContext>& ctx) {
  ctx->jobs->register_kind(std::string(kPreviewKind), contracts::jobs::JobClass::Heavy,
                           [](const core::jobs::Context& c, core::jobs::JobHandle& h, const nlohmann::json& payload) {
                             return run_preview(*c, h, payload);
                           });
}

void add_palette_command(core::router::CommandRouter& router) {
  router.add<NoArgs>("media.preview_palette", [](Context c, NoArgs) { return palette(*c); });
}

void add_preview_command(core::router::CommandRouter& router) {
  router.add<PreviewArgs>("media.preview_render", [](Context c, PreviewArgs a) { return submit_preview(c, a); });
}

}  // namespace media::commands
