/*
 * Connects the evidence area to the running application by filling the context's services and job
 * registry and the command router. Services and the invalidation listener come first, then the job
 * kind, the commands and finally the guardian, whose task is handed back. Most commands are thin
 * lambdas that unpack their arguments and forward to a function of the area, while claims, review,
 * AI links and guardian add their own to the same router.
 */
#include "evidence/register.hpp"

#include "evidence/ai/links.hpp"
#include "evidence/claims/commands.hpp"
#include "evidence/commands.hpp"
#include "evidence/export/commands.hpp"
#include "evidence/guardian/register.hpp"
#include "evidence/providers/crossref.hpp"
#include "evidence/providers/openalex.hpp"
#include "evidence/providers/pubmed.hpp"
#include "evidence/review/commands.hpp"
#include "evidence/review/gate.hpp"
#include "evidence/review/listener.hpp"
#include "evidence/review/piece_decks.hpp"
#include "evidence/sources/declared.hpp"
#include "evidence/sources/meta.hpp"
#include "evidence/sources/orcid.hpp"
#include "evidence/sources/resolve.hpp"
#include "evidence/sources/revalidate.hpp"
#include "evidence/sources/search.hpp"

namespace evidence {

using core::router::Context;

// The context must already have its job registry, which is used during registration. The env
// function is taken by value because the development handlers keep copies that run long after this
// call has returned.
std::shared_ptr<core::rt::PeriodicTask> register_area(const std::shared_ptr<core::context::AppContext>& ctx, core::router::CommandRouter& router,
                   core::proc::EnvPresence env) {
  ctx->services.add_evidence_provider(providers::PubmedProvider::create(ctx));
  ctx->services.add_evidence_provider(providers::CrossrefProvider::create(ctx));
  ctx->services.add_evidence_provider(providers::OpenAlexProvider::create(ctx));
  // A callable is handed over instead of finished rows, so the registry can ask for them again
  // when they may have changed.
  ctx->services.add_capability_source([] { return capabilities(); });
  ctx->services.set_review_gate(std::make_shared<review::Gate>(ctx));
  review::spawn_invalidation_listener(ctx);
  // The pattern of the commands below: the template argument names the type the arguments arrive
  // in, and the lambda lends the context to the function as a reference.
  router.add<ProviderKeyArgs>("evidence.provider_key_set",
                              [](Context c, ProviderKeyArgs a) { return provider_key_set(*c, a); });
  // The same constant is used by the command that submits this job, so kind and command must keep
  // sharing it.
  ctx->jobs->register_kind(std::string(sources::kRevalidateAllKind), contracts::jobs::JobClass::Network,
                           sources::revalidate_all_job());
  router.add<sources::IdentifierArg>("evidence.source_resolve", [](Context c, sources::IdentifierArg a) {
    return sources::resolve(*c, a.identifier);
  });
  router.add<sources::EvidenceIdArg>("evidence.source_delete", [](Context c, sources::EvidenceIdArg a) {
    return sources::delete_source(*c, a.id);
  });
  router.add<sources::EvidenceIdArg>("evidence.source_revalidate",
                                     [](Context c, sources::EvidenceIdArg a) { return sources::revalidate(*c, a.id); });
  router.add<core::router::NoArgs>("evidence.revalidate_all", [](Context c, core::router::NoArgs) {
    // Unlike its neighbours this command does no work itself: it answers with what submit returns,
    // and the revalidation runs as the job kind registered above. The job gets the context handle,
    // not a reference to it.
    return c->jobs->submit(c, sources::kRevalidateAllKind, "Revalidar todas las fuentes", std::nullopt, "sources",
                           nlohmann::json::object());
  });
  router.add<sources::EvidenceIdArg>("evidence.source_meta",
                                     [](Context c, sources::EvidenceIdArg a) { return sources::meta(*c, a.id); });
  router.add<sources::FulltextSetArgs>("evidence.source_fulltext_set", [](Context c, sources::FulltextSetArgs a) {
    return sources::set_fulltext(*c, a.source_id, a.text, a.origin, a.license);
  });
  router.add<sources::EvidenceIdArg>("evidence.source_fulltext_clear", [](Context c, sources::EvidenceIdArg a) {
    return sources::clear_fulltext(*c, a.id);
  });
  router.add<sources::SourceSearchArgs>("evidence.source_search", [](Context c, sources::SourceSearchArgs a) {
    return sources::search(*c, a);
  });
  router.add<sources::ManualSourceArgs>("evidence.source_add_declared", [](Context c, sources::ManualSourceArgs a) {
    return sources::add_declared(*c, a);
  });
  router.add<sources::OrcidArg>("evidence.orcid_fetch",
                                [](Context c, sources::OrcidArg a) { return sources::orcid_import(*c, a.orcid_id); });
  router.add<ReferencesExportArgs>("evidence.references_export",
                                   [](Context c, ReferencesExportArgs a) { return references_export(*c, a); });
  // Command names missing from this function are to be looked for in these registering functions.
  claims::register_commands(router);
  review::register_commands(router);
  router.add<review::PieceArg>("evidence.piece_decks",
                               [](Context c, review::PieceArg a) { return review::piece_decks(*c, a.piece_id); });
  review::register_dossier_export(router);
  ai::register_commands(router);
  // Both development commands are registered in every run. The refusal therefore depends on the
  // called functions, which is why they are given env.
  router.add<DevEndpointsArgs>("evidence.dev_endpoints",
                               [env](Context c, DevEndpointsArgs a) { return dev_endpoints(*c, a, env); });
  router.add<core::router::NoArgs>("evidence.dev_seed_demo",
                                   [env](Context c, core::router::NoArgs) { return dev_seed_demo(*c, env); });
  return guardian::register_guardian(ctx, router);
}

}  // namespace evidence
