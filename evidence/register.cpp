#include "evidence/register.hpp"

#include "evidence/commands.hpp"
#include "evidence/export/commands.hpp"
#include "evidence/providers/crossref.hpp"
#include "evidence/providers/openalex.hpp"
#include "evidence/providers/pubmed.hpp"

namespace evidence {

using core::router::Context;

void register_area(const std::shared_ptr<core::context::AppContext>& ctx, core::router::CommandRouter& router,
                   core::proc::EnvPresence env) {
  ctx->services.add_evidence_provider(providers::PubmedProvider::create(ctx));
  ctx->services.add_evidence_provider(providers::CrossrefProvider::create(ctx));
  ctx->services.add_evidence_provider(providers::OpenAlexProvider::create(ctx));
  ctx->services.add_capability_source([] { return capabilities(); });
  router.add<ProviderKeyArgs>("evidence.provider_key_set",
                              [](Context c, ProviderKeyArgs a) { return provider_key_set(*c, a); });
  router.add<ReferencesExportArgs>("evidence.references_export",
                                   [](Context c, ReferencesExportArgs a) { return references_export(*c, a); });
  router.add<DevEndpointsArgs>("evidence.dev_endpoints",
                               [env](Context c, DevEndpointsArgs a) { return dev_endpoints(*c, a, env); });
  router.add<core::router::NoArgs>("evidence.dev_seed_demo",
                                   [env](Context c, core::router::NoArgs) { return dev_seed_demo(*c, env); });
}

}  // namespace evidence
