// Deck storage: the decks table with its search entries and change events, the deck list, saving
// under the revision check, the history, archive, restore and delete, templates, and creation,
// duplication and the piece link.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/piece_records.hpp"
#include "core/context/context.hpp"
#include "slides/storage/records.hpp"

namespace slides {

using contracts::Result;
using contracts::Status;
using core::context::AppContext;

using ImagePaths = std::set<std::string, std::less<>>;

inline constexpr std::string_view kDeckEntity = "deck";
inline constexpr std::string_view kDeckLinkEntity = "deck_link";
inline constexpr std::string_view kTemplateEntity = "deck_template";
inline constexpr std::string_view kDeckWord = "mazo de láminas";

// The compact text of a deck, as stored.
std::string deck_text(const Deck& deck);
// A stored deck text (decks, templates); INTEGRITY "Un mazo guardado no tiene el formato esperado."
// with the reader's description when it does not read.
Result<Deck> decode_deck(std::string_view text);
// The stored deck of that id, archived or not; NOT_FOUND "mazo de láminas".
Result<Deck> load_deck(AppContext& ctx, std::string_view id);
// The summary of one deck: the document's fields and the archived column.
DeckSummary summarize(const Deck& deck, bool archived);
// Inserts (new) or updates the row, replaces the search entry, then announces "deck". A failed
// search refresh leaves the row written and announces nothing.
Status write_deck(AppContext& ctx, const Deck& deck, bool is_new);
// Every image path imported into the project.
Result<ImagePaths> known_image_paths(AppContext& ctx, std::string_view project_id);
// Gives every slide and element a new id.
void fresh_ids(Deck& deck);
// The content piece of that id; NOT_FOUND "pieza a la que vincular el mazo" with its recovery.
Result<contracts::ContentPiece> require_piece(AppContext& ctx, std::string_view piece_id);

// The commands of the deck table.
Result<std::vector<DeckSummary>> list_decks(AppContext& ctx, const DeckListArgs& args);
// Validation, then the row read, revision check, image check and update in one write
// transaction; after it the search entry, the event and the optional history version.
Result<Deck> deck_save(AppContext& ctx, DeckSaveArgs args);
Result<std::vector<HistoryItem>> deck_history(AppContext& ctx, std::string_view id);
Result<bool> deck_archive(AppContext& ctx, const DeckArchiveArgs& args);
Result<Deck> deck_restore(AppContext& ctx, const DeckRestoreArgs& args);
Result<bool> deck_delete(AppContext& ctx, std::string_view id);
Result<Deck> deck_create(AppContext& ctx, const DeckCreateArgs& args);
Result<Deck> deck_duplicate(AppContext& ctx, std::string_view id);
// The re-read, comparison and update in one write transaction; then the audit record and events.
Result<Deck> deck_link_piece(AppContext& ctx, const DeckLinkArgs& args);

// Templates.
Result<TemplateSummary> template_save(AppContext& ctx, const TemplateSaveArgs& args);
Result<std::vector<TemplateSummary>> templates(AppContext& ctx);
Result<bool> template_delete(AppContext& ctx, std::string_view id);

SlidesPresets presets();

}  // namespace slides
