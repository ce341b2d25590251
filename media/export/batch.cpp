/*
 * Turns one batch request into a dated folder, a database row and one export submission per item
 * and aspect. The row is stored before the first submission, because every export carries the
 * batch id and the closing manifest is written from that row. Failures up to that point end the
 * call, while a refused export only adds a rejection and the loop goes on.
 */
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/paths/paths.hpp"
#include "core/proc/text.hpp"
#include "core/store/stored_media.hpp"
#include "media/export/export.hpp"
#include "media/session/index.hpp"

namespace media::export_ {

using contracts::AppError;
using contracts::fail;
using contracts::media::AspectPreset;
using contracts::media::EditDecisionList;

std::pair<std::uint32_t, std::uint32_t> batch_frame(AspectPreset aspect) noexcept {
  switch (aspect) {
    case AspectPreset::Vertical9x16: return {1080, 1920};
    case AspectPreset::Square1x1: return {1080, 1080};
    case AspectPreset::Portrait4x5: return {1080, 1350};
    case AspectPreset::Horizontal16x9: return {1920, 1080};
  }
  // Reached only by a value outside the four enumerators, which gets the vertical frame.
  return {1080, 1920};
}

contracts::Result<BatchStarted> start_batch(const core::jobs::Context& ctx, const BatchRequest& request) {
  const bool any = std::any_of(request.items.begin(), request.items.end(),
                               [](const BatchItem& i) { return !i.aspects.empty(); });
  if (!any) return fail(AppError::invalid("El lote no contiene ninguna pieza con formato elegido."));
  // The first item alone decides the session, and so the exports folder of the whole batch, even
  // when its own aspect list is empty.
  auto first = ctx->store->get<EditDecisionList>(request.items.front().edl_id);
  if (!first) return fail(std::move(first.error()));
  auto index = session::SessionIndex::load(*ctx, first->session_id);
  if (!index) return fail(std::move(index.error()));

  const std::string batch_id = contracts::ids::new_id();
  std::string name(core::proc::trim_ws(request.name));
  if (name.empty()) name = "Lote";
  const std::string today = contracts::ids::now_ts().substr(0, 10);
  // The last six characters of the id tell apart batches of the same day and name; an id ending in
  // "abcdefgh" gives "cdefgh".
  const std::string suffix = batch_id.size() > 6 ? batch_id.substr(batch_id.size() - 6) : batch_id;
  const fs::path folder =
      index->exports_dir / fmt::format("{} {} [{}]", today, core::paths::safe_file_name(name), suffix);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(AppError::from_io(ec, core::proc::utf8_lossy(folder.string())));
  const std::string folder_text = core::proc::utf8_lossy(folder.string());
  {
    // The inner block ends the lease before the submissions start, so this call holds no
    // connection while they run.
    auto lease = ctx->db->acquire();
    if (!lease) return fail(std::move(lease.error()));
    auto st = core::store::Statement::prepare(
        **lease, "INSERT INTO media_export_batches(id, name, output_dir, final_export, created_at) VALUES (?,?,?,?,?)");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind_all(batch_id, name, folder_text, request.final_export ? 1 : 0, contracts::ids::now_ts()); !b) {
      return fail(std::move(b.error()));
    }
    if (auto r = st->run(); !r) return fail(std::move(r.error()));
  }

  BatchStarted out;
  out.batch_id = batch_id;
  out.output_dir = folder_text;
  std::uint32_t ordinal = 0;
  for (const auto& item : request.items) {
    // Counts items, not exports: two aspects of the first item both get 1, and the next item gets
    // 2. An item without aspects still uses up its number.
    ++ordinal;
    for (const auto aspect : item.aspects) {
      ExportRequest r;
      r.edl_id = item.edl_id;
      r.settings = request.options;
      // The aspect and frame size replace whatever the shared options held; the other settings
      // pass through unchanged.
      r.settings.aspect = aspect;
      std::tie(r.settings.width, r.settings.height) = batch_frame(aspect);
      r.final_export = request.final_export;
      r.batch_id = batch_id;
      r.ordinal = ordinal;
      auto job = submit_export(ctx, r);
      if (job) {
        out.jobs.push_back(std::move(*job));
        continue;
      }
      BatchRejection rej;
      rej.edl_id = item.edl_id;
      // The title stays empty when the list can't be read or doesn't exist, so the refusal is
      // still reported by its id.
      if (auto found = ctx->store->find<EditDecisionList>(item.edl_id); found && *found) rej.title = (*found)->title;
      rej.reason = job.error().message;
      if (job.error().detail) rej.reason += " " + *job.error().detail;
      out.rejected.push_back(std::move(rej));
    }
  }
  if (auto st = write_batch_manifest(*ctx, batch_id); !st) return fail(std::move(st.error()));
  return out;
}

}  // namespace media::export_
