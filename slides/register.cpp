/*
 * Connects the slides commands to the router and gives them the state they share. Each handler is
 * a thin adapter: it unpacks the context and arguments and hands them to a function of the area,
 * whose result goes back unchanged in nearly all cases. Handlers for uploads and export batches
 * also capture the shared SlidesState, while the deck and template handlers need only the context.
 * The upload store must be opened before anything is registered, since handlers use it without
 * testing for null.
 */
#include "slides/register.hpp"

#include "slides/export.hpp"
#include "slides/gates.hpp"
#include "slides/images.hpp"
#include "slides/links.hpp"
#include "slides/state.hpp"
#include "slides/storage/decks.hpp"

namespace slides {

using core::router::Context;
using core::router::NoArgs;

contracts::Status register_area(const std::shared_ptr<core::context::AppContext>& ctx,
                                core::router::CommandRouter& router) {
  // The only step here that can fail, so it stands before the first change to the services or the
  // router.
  auto uploads = files::Uploads::open(ctx->paths->cache_dir);
  if (!uploads) return contracts::fail(std::move(uploads.error()));
  // Each handler that captures this pointer owns a share of the state, so it outlives this
  // function for as long as one of those handlers exists.
  auto state = std::make_shared<SlidesState>();
  state->uploads = std::move(*uploads);
  // The links object and the capability source are handed to services that belong to the context
  // itself. A shared pointer in them would make the context own itself and never be freed, so they
  // get a weak one.
  std::weak_ptr<core::context::AppContext> weak = ctx;
  ctx->services.set_deck_links(std::make_shared<Links>(weak));
  ctx->services.add_capability_source([weak] { return capabilities(weak); });

  router.add<NoArgs>("slides.presets", [](Context, NoArgs) -> contracts::Result<SlidesPresets> { return presets(); });
  router.add<DeckCreateArgs>("slides.deck_create", [](Context c, DeckCreateArgs a) { return deck_create(*c, a); });
  router.add<DeckIdArg>("slides.deck_get", [](Context c, DeckIdArg a) { return load_deck(*c, a.id); });
  router.add<DeckListArgs>("slides.decks", [](Context c, DeckListArgs a) { return list_decks(*c, a); });
  // The arguments are moved because deck_save takes them by value and edits the deck inside them
  // before writing it.
  router.add<DeckSaveArgs>("slides.deck_save", [](Context c, DeckSaveArgs a) { return deck_save(*c, std::move(a)); });
  router.add<DeckIdArg>("slides.deck_duplicate", [](Context c, DeckIdArg a) { return deck_duplicate(*c, a.id); });
  router.add<DeckArchiveArgs>("slides.deck_archive", [](Context c, DeckArchiveArgs a) { return deck_archive(*c, a); });
  router.add<DeckIdArg>("slides.deck_delete", [](Context c, DeckIdArg a) { return deck_delete(*c, a.id); });
  router.add<DeckLinkArgs>("slides.deck_link_piece", [](Context c, DeckLinkArgs a) { return deck_link_piece(*c, a); });
  // The clearance is worked out on the deck as stored at this moment, so edits not yet saved have
  // no part in it. A load failure is returned as it is.
  router.add<DeckIdArg>("slides.export_clearance", [](Context c, DeckIdArg a) -> contracts::Result<DeckExportClearance> {
    auto deck = load_deck(*c, a.id);
    if (!deck) return contracts::fail(std::move(deck.error()));
    return deck_clearance(*c, *deck);
  });
  router.add<DeckIdArg>("slides.deck_history", [](Context c, DeckIdArg a) { return deck_history(*c, a.id); });
  router.add<DeckRestoreArgs>("slides.deck_restore", [](Context c, DeckRestoreArgs a) { return deck_restore(*c, a); });
  router.add<TemplateSaveArgs>("slides.template_save",
                               [](Context c, TemplateSaveArgs a) { return template_save(*c, a); });
  router.add<NoArgs>("slides.templates", [](Context c, NoArgs) { return templates(*c); });
  router.add<DeckIdArg>("slides.template_delete", [](Context c, DeckIdArg a) { return template_delete(*c, a.id); });
  router.add<ProjectIdArg>("slides.images", [](Context c, ProjectIdArg a) { return images(*c, a.project_id); });
  // An image upload runs begin, chunks, commit. Begin and commit have image commands of their own;
  // the chunks go through the general command below.
  router.add<ImageUploadBeginArgs>("slides.image_begin", [state](Context c, ImageUploadBeginArgs a) {
    return image_begin(*c, *state->uploads, a);
  });
  router.add<UploadCommitArgs>("slides.image_commit", [state](Context c, UploadCommitArgs a) {
    return image_commit(*c, *state->uploads, a);
  });
  // Chunks are addressed by upload id and index alone, so this handler needs neither the context
  // nor the purpose of the upload.
  router.add<UploadChunkArgs>("slides.upload_chunk", [state](Context, UploadChunkArgs a) {
    return state->uploads->chunk(a.upload_id, a.index, a.data_b64);
  });
  // Answers true whatever the id was, so a client may abort without knowing whether the transfer
  // is still open.
  router.add<UploadIdArg>("slides.upload_abort", [state](Context, UploadIdArg a) -> contracts::Result<bool> {
    state->uploads->abort(a.upload_id);
    return true;
  });
  // An export runs begin, then begin and commit for its files, then finish. These commands receive
  // the whole state, not just the uploads, because the open batches live there between calls.
  router.add<ExportBeginArgs>("slides.export_begin",
                              [state](Context c, ExportBeginArgs a) { return export_begin(*c, *state, a); });
  router.add<ExportFileBeginArgs>("slides.export_file_begin",
                                  [state](Context, ExportFileBeginArgs a) { return export_file_begin(*state, a); });
  router.add<UploadCommitArgs>("slides.export_file_commit", [state](Context c, UploadCommitArgs a) {
    return export_file_commit(*c, *state, a);
  });
  router.add<ExportFinishArgs>("slides.export_finish", [state](Context c, ExportFinishArgs a) {
    return export_finish(*c, *state, a.batch_id, a.preflight);
  });
  router.add<DeckIdArg>("slides.exports", [](Context c, DeckIdArg a) { return exports(*c, a.id); });
  return {};
}

}  // namespace slides
