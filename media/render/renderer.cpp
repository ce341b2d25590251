/*
 * Renders a list and then measures the written file. Each stage of render (locking the context,
 * indexing the session, running FFmpeg) must succeed before the next starts, and the injected
 * check runs last; validate goes straight to that check and needs no context.
 */
#include "media/render/renderer.hpp"

#include "core/context/context.hpp"
#include "media/render/render.hpp"
#include "media/session/index.hpp"

namespace media::render {

using contracts::AppError;
using contracts::fail;

EdlRenderer::EdlRenderer(std::weak_ptr<core::context::AppContext> ctx, ExportCheck check, IntendedBlack intended)
    : ctx_(std::move(ctx)), check_(std::move(check)), intended_(std::move(intended)) {}

contracts::Result<contracts::media::ExportValidation> EdlRenderer::render(
    const contracts::media::EditDecisionList& list, const contracts::media::ExportSettings& settings,
    const std::filesystem::path& output, contracts::traits::ProgressSink& progress) {
  // Held until return, so the context cannot be destroyed in the middle of a render.
  const auto ctx = ctx_.lock();
  if (!ctx) return fail(AppError::internal(std::string(kNoContext)));
  auto index = session::SessionIndex::load(*ctx, list.session_id);
  if (!index) return fail(std::move(index.error()));
  if (auto st = render_edl(*ctx, *index, list, settings, RenderOptions{default_preset(), true}, output, progress); !st) {
    return fail(std::move(st.error()));
  }
  // The check takes milliseconds: 2500000000 ns / 1e9 * 1000 gives 2500.
  return check_(output, settings, intended_(list), static_cast<double>(list.duration_ns) / 1e9 * 1000.0);
}

contracts::Result<contracts::media::ExportValidation> EdlRenderer::validate(
    const std::filesystem::path& file, const contracts::media::ExportSettings& settings, double expected_duration_ms) {
  return check_(file, settings, {}, expected_duration_ms);
}

}  // namespace media::render
