/*
 * Runs the user's model actions as guarded sequences: look the id up, refuse what the present
 * state does not allow, act, then record and announce. A download request only submits a job; the
 * transfer happens later in the body built by download_job. Deletion and the choice of a default
 * write their audit record before the change notice, so listeners hear of a change only once it is
 * on record. Verification changes neither files nor settings and just answers.
 */
#include "analysis/models/commands.hpp"

#include <system_error>

#include "analysis/models/integrity.hpp"
#include "core/audit/audit.hpp"
#include "core/context/context.hpp"
#include "core/settings/settings.hpp"

namespace analysis::models {

using contracts::AppError;
using contracts::ErrorCode;

namespace {

// The stored record itself is dropped, since callers need only success or the error. The subject
// has the same "model:<id>" form that the download job uses, so a model's records share one
// subject.
contracts::Status audit(core::context::AppContext& ctx, std::string_view id, std::string_view action) {
  auto rec = core::audit::record(*ctx.db, contracts::events::AuditKind::ModelChanged, std::nullopt,
                                 "model:" + std::string(id), nlohmann::json{{"action", std::string(action)}});
  if (!rec) return contracts::fail(std::move(rec).error());
  return {};
}

}  // namespace

contracts::Result<contracts::jobs::JobStatus> request_download(const core::jobs::Context& ctx,
                                                               const ModelDownloadArgs& args) {
  auto found = spec(args.id);
  if (!found) return contracts::fail(std::move(found).error());
  const ModelSpec& entry = **found;
  if (!args.consent) {
    return contracts::fail(
        AppError::make(ErrorCode::ConsentRequired, "La descarga de modelos necesita tu confirmación expresa.")
            .with_recovery("Revisa el origen, el tamaño, la licencia y el hash del modelo y confirma la descarga.")
            .with_retryable(false));
  }
  // A copy in the shared folder counts as installed too and is refused in the same way.
  if (installed_path(*ctx->paths, entry)) {
    return contracts::fail(AppError::make(ErrorCode::Conflict, "Ese modelo ya está instalado.").with_retryable(false));
  }
  // An unknown amount of free space does not block the request. For a file of 500,000,000 bytes
  // the limit is 709,715,200: exactly that much free passes, one byte less is DISK_FULL.
  if (auto free = fs_free(models_folder(*ctx->paths)); free && *free < entry.size_bytes + kDownloadHeadroom) {
    return contracts::fail(AppError::make(ErrorCode::DiskFull, "No hay espacio suficiente para descargar el modelo.")
                               .with_recovery("Libera espacio en el disco de datos de Lumivale y vuelve a intentarlo.")
                               .with_retryable(false));
  }
  // Only the id travels in the payload; the job body looks the entry up again when it runs.
  return ctx->jobs->submit(ctx, kDownloadKind, "Descargar " + std::string(entry.label), std::nullopt,
                           "model:" + std::string(entry.id), nlohmann::json{{"id", std::string(entry.id)}});
}

contracts::Result<bool> delete_model(core::context::AppContext& ctx, const ModelIdArg& args) {
  auto found = spec(args.id);
  if (!found) return contracts::fail(std::move(found).error());
  const ModelSpec& entry = **found;
  // Built from the own folder and the catalogue's file name, not taken from installed_path, which
  // could point into the shared folder.
  const auto path = models_folder(*ctx.paths) / entry.file_name;
  std::error_code ec;
  // Links are not followed here, so a link whose target is gone is still found, and remove takes
  // away the link and not its target.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (!ec && status.type() != std::filesystem::file_type::not_found) {
    // remove answers false without an error when the file vanished after the check above; that
    // counts as deleted. Only a real error stops here.
    if (!std::filesystem::remove(path, ec) && ec) return contracts::fail(AppError::from_io(ec, "modelo"));
    if (auto st = audit(ctx, entry.id, "deleted"); !st) return contracts::fail(std::move(st).error());
    ctx.events.entity_changed("model", entry.id);
    return true;
  }
  if (installed_path(*ctx.paths, entry)) {
    return contracts::fail(AppError::make(ErrorCode::Conflict,
                                          "Este modelo está en una carpeta compartida de solo lectura y no se "
                                          "elimina desde Lumivale.")
                               .with_retryable(false));
  }
  // Nothing to delete is an ordinary answer, with no audit record and no notice.
  return false;
}

contracts::Result<bool> verify_model(core::context::AppContext& ctx, const ModelIdArg& args, const Lookup& lookup) {
  // An empty std::function tests false, so a caller that passes no lookup gets the built-in
  // catalogue.
  auto found = lookup ? lookup(args.id) : spec(args.id);
  if (!found) return contracts::fail(std::move(found).error());
  const ModelSpec& entry = **found;
  auto where = installed_path(*ctx.paths, entry);
  if (!where) return contracts::fail(AppError::not_found("modelo instalado"));
  // Read again whatever is remembered: damage on the medium leaves the file's stamp as it was.
  auto digest = file_digest(where->first, true);
  if (!digest) return contracts::fail(std::move(digest).error());
  // A mismatch is the answer false; errors are kept for an unknown id, a model that is not
  // installed and a file that cannot be read.
  return same_digest(digest->sha256, entry.sha256);
}

contracts::Status set_default_model(core::context::AppContext& ctx, const ModelIdArg& args) {
  auto found = spec(args.id);
  if (!found) return contracts::fail(std::move(found).error());
  const ModelSpec& entry = **found;
  // choose_default passes over a voice-activity model named in the setting, so storing one would
  // have no effect.
  if (entry.is_vad) {
    return contracts::fail(
        AppError::make(ErrorCode::InvalidInput, "Solo un modelo de transcripción puede ser el predeterminado.")
            .with_retryable(false));
  }
  if (!installed_path(*ctx.paths, entry)) {
    return contracts::fail(
        AppError::make(ErrorCode::Conflict, "Instala el modelo antes de elegirlo como predeterminado.")
            .with_retryable(false));
  }
  if (auto st = core::settings::set(*ctx.db, kDefaultModelSetting, std::string(entry.id)); !st) {
    return contracts::fail(std::move(st).error());
  }
  if (auto st = audit(ctx, entry.id, "default"); !st) return contracts::fail(std::move(st).error());
  ctx.events.entity_changed("model", entry.id);
  return {};
}

}  // namespace analysis::models
