// The evidence area's part of the application's start-up, registered after analysis and before
// editorial. Its writes go through evidence::db (db.hpp), which repeats a write whole while the
// database is locked. The development commands "evidence.dev_endpoints" and
// "evidence.dev_seed_demo" answer only in a development run with LUMIVALE_EGRESS_ALLOW_LOOPBACK
// present.
#pragma once

#include <memory>

#include "core/context/context.hpp"
#include "core/proc/env.hpp"
#include "core/rt/periodic.hpp"
#include "core/router/router.hpp"

namespace evidence {

// Adds the PubMed, Crossref and OpenAlex providers to the registry (in that order), the area's
// capability rows, the review gate in its slot, starts the approval invalidation listener, then the
// job kind "evidence.revalidate_all", the commands "evidence.provider_key_set",
// the source library's commands (resolve, delete, revalidate one or all, side row, full text set
// and clear, text search, declared source, ORCID import), "evidence.references_export", the nine
// claim commands, the five review commands, "evidence.piece_decks", "evidence.dossier_export", the
// AI link proposal commands ("evidence.ai_status",
// "evidence.ai_links_prepare", "evidence.ai_links_run"), "evidence.dev_endpoints" and
// "evidence.dev_seed_demo", then the guardian's job kind, commands and
// scheduler task (evidence/guardian/register.hpp). `env` tells whether
// LUMIVALE_EGRESS_ALLOW_LOOPBACK is present (read only in a development run, after the development
// flag). Returns the guardian's scheduler task, for the application to keep. Cannot fail.
std::shared_ptr<core::rt::PeriodicTask> register_area(const std::shared_ptr<core::context::AppContext>& ctx, core::router::CommandRouter& router,
                   core::proc::EnvPresence env = core::proc::env_present);

}  // namespace evidence
