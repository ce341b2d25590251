/*
 * Binds each publication command name to one service or AI function. A handler receives the
 * context and its decoded argument record, passes them on and returns the function's answer
 * unchanged, so the rules, locks and error texts live in those functions and not here. No state is
 * kept between calls.
 */
#include "editorial/posts/register.hpp"

#include "editorial/posts/ai.hpp"
#include "editorial/posts/operations.hpp"
#include "editorial/posts/service.hpp"

namespace editorial::posts {

using core::router::Context;
using core::router::NoArgs;
namespace sv = service;

// The order of the `add` calls is the command order that the header promises, so a command put in
// the middle shifts those after it. The type given to `add` and the type of the lambda's second
// parameter have to agree.
void register_commands(core::router::CommandRouter& router) {
  router.add<NoArgs>("editorial.publication_kinds", [](Context c, NoArgs) { return sv::kinds(*c); });
  router.add<NoArgs>("editorial.publications", [](Context c, NoArgs) { return sv::list(*c); });
  router.add<PublicationCreateArgs>("editorial.publication_create",
                                    [](Context c, PublicationCreateArgs a) { return sv::create(*c, a); });
  // `get` takes a string view into `a`, which the lambda owns by value, so the id stays alive
  // until the call has returned. The other handlers that pass `a.piece_id` rely on the same thing.
  router.add<PublicationIdArg>("editorial.publication_get",
                               [](Context c, PublicationIdArg a) { return sv::get(*c, a.piece_id); });
  router.add<PublicationSaveArgs>("editorial.publication_save",
                                  [](Context c, PublicationSaveArgs a) { return sv::save(*c, a); });
  router.add<PublicationIdArg>("editorial.publication_check",
                               [](Context c, PublicationIdArg a) { return sv::check(*c, a.piece_id); });
  router.add<PublicationIdArg>("editorial.publication_gate",
                               [](Context c, PublicationIdArg a) { return sv::gate(*c, a.piece_id); });
  router.add<PublicationStatusArgs>("editorial.publication_set_status",
                                    [](Context c, PublicationStatusArgs a) { return sv::set_status(*c, a); });
  router.add<PublicationKindArgs>("editorial.publication_set_kind",
                                  [](Context c, PublicationKindArgs a) { return sv::set_kind(*c, a); });
  router.add<PublicationDeckArgs>("editorial.publication_set_deck",
                                  [](Context c, PublicationDeckArgs a) { return sv::set_deck(*c, a); });
  // The function is called `remove` because `delete` is a C++ keyword; the command name has no
  // such limit.
  router.add<PublicationIdArg>("editorial.publication_delete",
                               [](Context c, PublicationIdArg a) { return sv::remove(*c, a.piece_id); });
  router.add<PublicationVariantArgs>("editorial.publication_variant_create",
                                     [](Context c, PublicationVariantArgs a) { return sv::variant_create(*c, a); });
  router.add<PublicationIdArg>("editorial.publication_family",
                               [](Context c, PublicationIdArg a) { return sv::family(*c, a.piece_id); });
  router.add<PublicationSnapshotArgs>("editorial.publication_snapshot",
                                      [](Context c, PublicationSnapshotArgs a) { return sv::snapshot(*c, a); });
  router.add<PublicationRestoreArgs>("editorial.publication_restore",
                                     [](Context c, PublicationRestoreArgs a) { return sv::restore(*c, a); });
  router.add<PublicationExportArgs>("editorial.publication_export",
                                    [](Context c, PublicationExportArgs a) { return sv::export_text(*c, a); });
  router.add<PublicationExportSaveArgs>("editorial.publication_export_save",
                                        [](Context c, PublicationExportSaveArgs a) { return sv::export_save(*c, a); });
  router.add<ai::PublicationAiPrepareArgs>("editorial.publication_ai_prepare",
                                           [](Context c, ai::PublicationAiPrepareArgs a) { return ai::prepare(*c, a); });
  // Only the token is handed on, so whatever else a run needs has to be reachable from it or from
  // the context.
  router.add<ai::PublicationAiRunArgs>("editorial.publication_ai_run",
                                       [](Context c, ai::PublicationAiRunArgs a) { return ai::run(*c, a.token); });
  // The return type is written out so that what `ai::status` gives back is converted to a Result;
  // without it the lambda would simply take that function's own type.
  router.add<NoArgs>("editorial.publication_ai_status",
                     [](Context c, NoArgs) -> contracts::Result<ai::PublicationAiStatus> { return ai::status(*c); });
}

}  // namespace editorial::posts
