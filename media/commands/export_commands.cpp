/*
 * Connects the export module to the job scheduler and the command router. The heavy job kind
 * parses its JSON payload and runs one export; of the commands, one answers with a piece's
 * clearance and the others pass their request straight on. register_export_kind belongs at
 * start-up, since it also clears away what interrupted exports left.
 */
#include "media/commands/export_commands.hpp"

#include "core/context/context.hpp"
#include "core/jobs/scheduler.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_media.hpp"
#include "media/export/export.hpp"

namespace media::commands {

using contracts::AppError;
using contracts::fail;
using core::router::Context;

namespace {

// The clearance of the piece's most recently updated edit list.
contracts::Result<contracts::traits::ExportClearance> clearance_of(core::context::AppContext& ctx,
                                                                   std::string_view piece_id) {
  auto piece = core::store::get_piece<contracts::ContentPiece>(*ctx.store, piece_id);
  if (!piece) return fail(std::move(piece.error()));
  auto lists = ctx.store->list_by<contracts::media::EditDecisionList>("piece_id", piece_id);
  if (!lists) return fail(std::move(lists.error()));
  // A piece without an edit list has nothing to clear, so the answer is not-found; the check also
  // keeps front() off an empty vector.
  if (lists->empty()) return fail(AppError::not_found("EDL de la pieza"));
  // The choice of list rests wholly on the order in which list_by returns the rows.
  return export_::clearance(ctx, *piece, lists->front());
}

}  // namespace

void register_export_kind(const std::shared_ptr<core::context::AppContext>& ctx) {
  // No export runs yet: whatever an interrupted one left in its folder goes first.
  export_::clean_interrupted(*ctx);
  ctx->jobs->register_kind(std::string(export_::kExportKind), contracts::jobs::JobClass::Heavy,
                           [](const core::jobs::Context& c, core::jobs::JobHandle& h,
                              const nlohmann::json& payload) -> contracts::Result<nlohmann::json> {
                             // A payload that does not fit the record ends the job with an error
                             // before run_export is reached.
                             auto request = contracts::json::from_value<export_::ExportRequest>(payload);
                             if (!request) return fail(AppError::from_json(request.error().text()));
                             return export_::run_export(c, h, *request);
                           });
}

void add_export_commands(core::router::CommandRouter& router) {
  router.add<PieceArg>("media.export_clearance", [](Context c, PieceArg a) { return clearance_of(*c, a.piece_id); });
  router.add<export_::ExportRequest>("media.export",
                                     [](Context c, export_::ExportRequest r) { return export_::submit_export(c, r); });
  router.add<export_::BatchRequest>("media.export_batch",
                                    [](Context c, export_::BatchRequest r) { return export_::start_batch(c, r); });
}

}  // namespace media::commands
