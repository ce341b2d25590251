// The publication operations that change a stored publication after its creation: status, kind
// and deck, deletion, variants, named versions and restores, and the exports.
//
// Every writing operation holds the piece's lock (`piece_lock`) from its load to its last write, so
// a status written from an older read never undoes a concurrent save.
#pragma once

#include "editorial/posts/service.hpp"

namespace editorial::posts::service {

contracts::Result<Publication> set_status(AppContext& ctx, const PublicationStatusArgs& args);
contracts::Result<Publication> set_kind(AppContext& ctx, const PublicationKindArgs& args);
contracts::Result<Publication> set_deck(AppContext& ctx, const PublicationDeckArgs& args);
// Only from ARCHIVED; an original with variants is refused. The writes run in one transaction.
contracts::Result<bool> remove(AppContext& ctx, std::string_view piece_id);
contracts::Result<Publication> variant_create(AppContext& ctx, const PublicationVariantArgs& args);
contracts::Result<Publication> snapshot(AppContext& ctx, const PublicationSnapshotArgs& args);
contracts::Result<Publication> restore(AppContext& ctx, const PublicationRestoreArgs& args);
contracts::Result<PublicationExport> export_text(AppContext& ctx, const PublicationExportArgs& args);
contracts::Result<PublicationExportSaved> export_save(AppContext& ctx, const PublicationExportSaveArgs& args);

}  // namespace editorial::posts::service
