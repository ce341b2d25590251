/*
 * Wires the analysis area into the application at start-up by filling the transcription slot,
 * adding a capability source, registering job kinds and then adding commands to the router. The
 * objects made here live on in the callbacks that capture them or the functions they are passed
 * to. The capability source holds the context weakly, since a strong reference stored inside the
 * context's own services would keep it alive for ever.
 */
#include "analysis/register.hpp"

#include "analysis/ai_refine/ai_refine.hpp"
#include "analysis/commands/clip_commands.hpp"
#include "analysis/commands/commands.hpp"
#include "analysis/jobs.hpp"
#include "analysis/models/commands.hpp"
#include "analysis/prompter/prompter.hpp"

namespace analysis {

using core::router::Context;
using core::router::NoArgs;

void register_area(const std::shared_ptr<core::context::AppContext>& ctx, core::router::CommandRouter& router,
                   const core::proc::EnvPresence& env) {
  // Worked out once from the overrides and the environment; the download job and the model list
  // both use this result, so later changes to either do not reach them.
  const models::Hub hub = models::hub_for(ctx->env_overrides, env);

  // ---- 1. the local engine in the transcription slot ----------------------------------------------
  jobs::set_engine(ctx);
  // Read only after the slot has been filled above; the status and mode commands are given this
  // same engine.
  const auto engine = ctx->services.transcription();
  // The voice followers of the running recordings, shared by the two prompter commands.
  auto prompter_hub = std::make_shared<prompter::PrompterHub>();
  const auto refine_hub = std::make_shared<ai_refine::AiRefineHub>();

  // ---- 2. the analysis rows of the platform report ------------------------------------------------
  ctx->services.add_capability_source([weak = std::weak_ptr(ctx)] { return commands::capability_rows(weak); });

  // ---- 3. job kinds: the model download, then the transcription and the cut detection -------------
  models::register_jobs(
      *ctx->jobs, [](std::string_view id) { return models::spec(id); },
      [base = hub.base](const models::ModelSpec& entry) { return models::download_url(entry, base); });
  jobs::register_kinds(*ctx);
  commands::register_propose_kind(*ctx);

  // ---- 4. commands, in the area's fixed order -----------------------------------------------------
  commands::add_status(router, engine);
  // The hub is captured by value because this handler runs long after the local variable is gone.
  router.add<NoArgs>("analysis.models", [hub](Context c, NoArgs) { return models::list(*c, hub); });
  // Takes no hub: the address base was already bound into the download job kind registered above.
  router.add<models::ModelDownloadArgs>("analysis.model_download", [](Context c, models::ModelDownloadArgs a) {
    return models::request_download(c, a);
  });
  router.add<models::ModelIdArg>("analysis.model_delete",
                                 [](Context c, models::ModelIdArg a) { return models::delete_model(*c, a); });
  router.add<models::ModelIdArg>("analysis.model_verify",
                                 [](Context c, models::ModelIdArg a) { return models::verify_model(*c, a); });
  router.add<models::ModelIdArg>("analysis.model_set_default",
                                 [](Context c, models::ModelIdArg a) { return models::set_default_model(*c, a); });
  commands::add_vocabulary(router);
  commands::add_mode(router, engine);
  jobs::add_transcribe_start(router);
  commands::add_transcript(router);
  jobs::add_detect_cuts_start(router);
  commands::add_cuts(router);
  commands::add_propose_clips_start(router);
  commands::add_candidates(router);
  commands::add_safety_check(router);
  commands::add_clips_ai(router, refine_hub);
  // The local reference is given up here, so the hub's lifetime, and with it the followers', is
  // left to whatever the prompter commands keep.
  prompter::add_prompter(router, std::move(prompter_hub));
  jobs::add_import_talk(router);
}

}  // namespace analysis
