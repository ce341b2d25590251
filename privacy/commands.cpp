/*
 * Binds command names to the privacy service, the frame tracks, the export and frame scans and the
 * diagnostics. Each handler defined here is a thin adapter: it unpacks its typed arguments,
 * dereferences the context and returns the result of the function it calls. Handlers that need the
 * service capture a copy of the shared pointer, so the service lives as long as the router or
 * scheduler holds them.
 */
#include "privacy/commands.hpp"

#include "core/context/context.hpp"
#include "privacy/diagnostics.hpp"
#include "privacy/export_scan.hpp"
#include "privacy/frame_scan.hpp"
#include "privacy/ocr/tracks.hpp"

namespace privacy::commands {

using contracts::AppError;
using contracts::fail;
using core::router::Context;
using core::router::NoArgs;

void register_commands(core::router::CommandRouter& router, core::jobs::JobScheduler& jobs,
                       std::shared_ptr<const service::PrivacyService> service) {
  router.add<ScanTextArgs>("privacy.scan_text", [service](Context ctx, ScanTextArgs a)
                                                    -> contracts::Result<contracts::privacy::PrivacyScanResult> {
    // The limit counts bytes, not characters, and a text of exactly kMaxScanBytes still passes.
    // Checking here refuses an oversized text before any pattern runs on it.
    if (a.text.size() > service::kMaxScanBytes) return fail(AppError::invalid(std::string(service::kTextTooLong)));
    return service->scan_text(*ctx, a.subject_type, a.subject_id, a.text, a.persist);
  });
  router.add<FindingsArgs>("privacy.findings", [service](Context ctx, FindingsArgs a) {
    return service->list(*ctx, a.subject_type, a.subject_id, a.only_pending);
  });
  router.add<FindingResolveArgs>("privacy.finding_resolve", [service](Context ctx, FindingResolveArgs a) {
    return service->resolve(*ctx, a.id, a.resolution, a.note);
  });
  export_scan::register_review_command(router, service);
  router.add<ocr::FindingIdArg>("privacy.frame_track", [](Context ctx, ocr::FindingIdArg a) {
    return ocr::frame_track(*ctx, a.id);
  });
  router.add<ocr::SubjectArgs>("privacy.mask_proposals", [service](Context ctx, ocr::SubjectArgs a) {
    return ocr::mask_proposals(*ctx, *service, a);
  });
  // Both job kinds are registered ahead of the commands for starting them, so each kind is known
  // by the time its command exists.
  jobs.register_kind(std::string(kExportScanKind), contracts::jobs::JobClass::Heavy,
                     export_scan::export_scan_job(service));
  jobs.register_kind(std::string(kFrameScanKind), contracts::jobs::JobClass::Heavy, frame_scan_job(service));
  export_scan::register_start_command(router);
  register_frame_scan_command(router);
  router.add<NoArgs>("privacy.storage_report", [](Context ctx, NoArgs) -> contracts::Result<diagnostics::StorageReport> {
    return diagnostics::storage_report(*ctx);
  });
  router.add<NoArgs>("privacy.cache_clear", [](Context ctx, NoArgs) { return diagnostics::clear_cache(*ctx); });
  // read_home_env() runs inside the handler, so every request reads the environment afresh instead
  // of keeping what it held at registration.
  router.add<NoArgs>("privacy.diagnostics", [service](Context ctx, NoArgs) {
    return diagnostics::diagnostics(*ctx, *service, diagnostics::read_home_env());
  });
  router.add<NoArgs>("privacy.diagnostics_save", [service](Context ctx, NoArgs) {
    return diagnostics::save_diagnostics(*ctx, *service, diagnostics::read_home_env());
  });
}

}  // namespace privacy::commands
