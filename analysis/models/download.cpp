/*
 * Builds and registers the job body that fetches one model file. A run reads the id from the
 * payload, resolves the entry and its address through the two injected functions, hands the
 * transfer and the expected digest to the egress layer, confirms the size, and then writes the
 * audit record and announces the change. Each failure ends the run at once, so the notice goes out
 * only after all the earlier steps have succeeded.
 */
#include "analysis/models/download.hpp"

#include <system_error>
#include <utility>

#include "core/audit/audit.hpp"
#include "core/context/context.hpp"
#include "core/egress/request.hpp"

namespace analysis::models {

using contracts::AppError;
using contracts::ErrorCode;

// "a.b.bin" becomes "a.b.descargando" in the same folder. Destinations that differ only in their
// last extension would therefore share one partial file.
std::filesystem::path partial_path(const std::filesystem::path& destination) {
  auto temp = destination;
  temp.replace_extension("descargando");
  return temp;
}

// The returned body owns both functions, so it can outlive this call and serve many jobs.
core::jobs::JobBody download_job(Lookup lookup, AddressBuilder address) {
  return [lookup = std::move(lookup), address = std::move(address)](
             const core::jobs::Context& ctx, core::jobs::JobHandle& handle,
             const nlohmann::json& payload) -> contracts::Result<nlohmann::json> {
    // A payload that is no object, lacks "id" or holds an id that is not text is refused as not
    // retryable: another run would meet the same payload.
    const auto id_it = payload.is_object() ? payload.find("id") : payload.end();
    if (!payload.is_object() || id_it == payload.end() || !id_it->is_string()) {
      return contracts::fail(
          AppError::make(ErrorCode::InvalidInput, "Falta el modelo.").with_retryable(false));
    }
    const std::string id = id_it->get<std::string>();
    auto found = lookup(id);
    if (!found) return contracts::fail(std::move(found).error());
    const ModelSpec& entry = **found;

    const auto destination = models_folder(*ctx->paths) / entry.file_name;
    auto request = core::egress::EgressRequest::get(core::egress::EgressCategory::ModelDownload, "analysis.models",
                                                    address(entry));
    // The file is written as it arrives; nothing past the model's own size is taken in.
    request.max_answer_bytes = entry.size_bytes;
    auto digest = ctx->egress->download(std::move(request), destination, entry.sha256, handle);
    if (!digest) return contracts::fail(std::move(digest).error());

    // The cap above limits the size only upwards; a shorter file is caught here. An error of the
    // removal is ignored so that the size error is the one reported.
    if (!size_matches(destination, entry.size_bytes)) {
      std::error_code ec;
      std::filesystem::remove(destination, ec);
      return contracts::fail(AppError::make(ErrorCode::Integrity,
                                            "El tamaño del modelo descargado no coincide con el esperado y se ha "
                                            "descartado.")
                                 .with_retryable(false));
    }

    const std::string subject = "model:" + id;
    nlohmann::json detail = {{"action", "installed"},
                             {"rev", std::string(entry.revision)},
                             {"sha256", *digest},
                             {"size_bytes", entry.size_bytes}};
    if (auto rec = core::audit::record(*ctx->db, contracts::events::AuditKind::ModelChanged, std::nullopt, subject,
                                       std::move(detail));
        !rec) {
      return contracts::fail(std::move(rec).error());
    }
    ctx->events.entity_changed("model", id);
    return nlohmann::json{{"id", id}, {"sha256", *digest}};
  };
}

// Jobs submitted by request_download reach this body through kDownloadKind, so both sides must use
// the same name.
void register_jobs(core::jobs::JobScheduler& jobs, Lookup lookup, AddressBuilder address) {
  jobs.register_kind(std::string(kDownloadKind), contracts::jobs::JobClass::Network,
                     download_job(std::move(lookup), std::move(address)));
}

}  // namespace analysis::models
