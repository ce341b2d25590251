/*
 * Stores decks and templates in the database and carries out the commands on them. A deck is kept
 * whole as JSON in the data column, with some fields repeated in columns for queries, so both must
 * be written together. A changed deck goes through the row first, then the search entry, then the
 * event, so listeners are told only of what is already stored. Saving and linking a piece read,
 * compare and update inside one write transaction, and the revision number tells a save whether
 * its deck is out of date. Templates hold a full deck too, from which creation takes only format,
 * theme and slides.
 */
#include "slides/storage/decks.hpp"

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "core/audit/audit.hpp"
#include "core/proc/text.hpp"
#include "core/projects/default_project.hpp"
#include "core/projects/projects.hpp"
#include "core/projects/search_entries.hpp"
#include "core/store/pieces.hpp"
#include "slides/model/derived.hpp"
#include "slides/model/validate.hpp"

namespace slides {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using core::store::Connection;
using core::store::Statement;

namespace {

constexpr std::string_view kIntegrity = "Un mazo guardado no tiene el formato esperado.";

// These words are stored in the kind columns, and templates() reads them back by comparing with
// "SLIDES". Changing one would make rows already written read differently.
std::string_view kind_text(DeckKind kind) { return kind == DeckKind::Slides ? "SLIDES" : "CAROUSEL"; }

AppError deck_missing() { return AppError::not_found(kDeckWord); }

// Both revisions go into the detail, the stored one first: a save sent with 7 against a row at 8
// gives "revisión guardada 8, recibida 7".
AppError stale(std::uint32_t stored, std::uint32_t received) {
  return AppError::conflict("El mazo ha cambiado desde que lo abriste; no se ha sobrescrito.")
      .with_detail(fmt::format("revisión guardada {}, recibida {}", stored, received))
      .with_recovery("Vuelve a abrir el mazo para cargar la última versión.");
}

// Runs a statement to its end on the connection; the number of rows it changed.
template <class Bind>
Result<std::int64_t> run_on(Connection& conn, std::string_view sql, Bind&& bind) {
  // Preparing, binding and running can each fail, and the first error is returned. It works on the
  // connection it is given, so a call inside a transaction belongs to that transaction.
  auto st = Statement::prepare(conn, sql);
  if (!st) return fail(std::move(st.error()));
  if (auto b = bind(*st); !b) return fail(std::move(b.error()));
  return st->run();
}

// The text of the first column of every row.
template <class Bind>
Result<std::vector<std::string>> texts_on(Connection& conn, std::string_view sql, Bind&& bind) {
  auto st = Statement::prepare(conn, sql);
  if (!st) return fail(std::move(st.error()));
  if (auto b = bind(*st); !b) return fail(std::move(b.error()));
  std::vector<std::string> out;
  for (;;) {
    // A step has three outcomes: an error, a row, or false at the end. A NULL column becomes an
    // empty string, so the result has one entry per row.
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    out.push_back(st->column_text(0).value_or(""));
  }
  return out;
}

// Borrows a connection for the length of one call and gives it back on every way out. The return
// type is that of the callback, which must therefore be a result type that can also carry the
// error of a failed acquire. The callback must not let the connection escape.
template <class F>
auto with_lease(AppContext& ctx, F&& f) -> decltype(f(std::declval<Connection&>())) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  return f(**lease);
}

// Takes a connection rather than the context so that deck_save can read the images inside its own
// write transaction. known_image_paths is the same query under a lease.
Result<ImagePaths> image_paths_on(Connection& conn, std::string_view project_id) {
  auto rows = texts_on(conn, "SELECT path FROM deck_images WHERE project_id = ?",
                       [&](Statement& st) { return st.bind(1, project_id); });
  if (!rows) return fail(std::move(rows.error()));
  return ImagePaths(std::make_move_iterator(rows->begin()), std::make_move_iterator(rows->end()));
}

Status check_images(const Deck& deck, const ImagePaths& known) {
  // Stops at the first reference that is not among the imported paths. A save is refused here,
  // whereas deck_create adapts the slides to the project's images beforehand.
  for (std::string_view ref : model::deck_image_refs(deck)) {
    if (known.find(ref) == known.end()) {
      return fail(AppError::invalid("El mazo referencia una imagen que no se ha importado en este proyecto.")
                      .with_recovery("Importa la imagen, con su licencia, desde el panel de la figura."));
    }
  }
  return {};
}

// Leaves project_id, piece_id, created_at and archived alone. The JSON does contain the first
// three, so the caller must have put the row's own values into the deck before making the text, or
// column and JSON would disagree.
Status update_row(Connection& conn, const Deck& deck, const std::string& text) {
  auto n = run_on(conn,
                  "UPDATE decks SET title = ?, kind = ?, revision = ?, slide_count = ?, data = ?, updated_at = ? "
                  "WHERE id = ?",
                  [&](Statement& st) {
                    return st.bind_all(deck.title, kind_text(deck.kind), static_cast<std::int64_t>(deck.revision),
                                       static_cast<std::int64_t>(deck.slides.size()), text, deck.updated_at, deck.id);
                  });
  if (!n) return fail(std::move(n.error()));
  // SQLite counts every row the WHERE clause matches, even if the values stay the same, so zero
  // means there is no deck with this id.
  if (*n == 0) return fail(deck_missing());
  return {};
}

// The archived flag is fixed at 0, so a new row is active. It is not a field of the deck and lives
// only in the column.
Status insert_row(Connection& conn, const Deck& deck, const std::string& text) {
  auto n = run_on(conn,
                  "INSERT INTO decks(id, project_id, title, kind, revision, slide_count, data, archived, piece_id, "
                  "created_at, updated_at) VALUES (?,?,?,?,?,?,?,0,?,?,?)",
                  [&](Statement& st) {
                    return st.bind_all(deck.id, deck.project_id, deck.title, kind_text(deck.kind),
                                       static_cast<std::int64_t>(deck.revision),
                                       static_cast<std::int64_t>(deck.slides.size()), text, deck.piece_id,
                                       deck.created_at, deck.updated_at);
                  });
  if (!n) return fail(std::move(n.error()));
  return {};
}

// The search entry, then the event; the row is written already.
Status after_write(AppContext& ctx, const Deck& deck) {
  // Indexing gets the database, not a connection, so this runs after the lease or transaction of
  // the write has ended. If it fails, the row stays written and no event is sent.
  if (auto st = core::projects::reindex(*ctx.db, kDeckEntity, deck.id, deck.project_id, deck.title,
                                        model::deck_plain_text(deck));
      !st) {
    return st;
  }
  ctx.events.entity_changed(kDeckEntity, deck.id);
  return {};
}

// Blank (Unicode white space only) counts as no piece; anything else is kept as sent.
std::optional<std::string> given_piece(const std::optional<std::string>& piece_id) {
  if (!piece_id || core::proc::trim_ws(*piece_id).empty()) return std::nullopt;
  return piece_id;
}

std::string trimmed(std::string_view text) { return std::string(core::proc::trim_ws(text)); }

}  // namespace

std::string deck_text(const Deck& deck) { return contracts::json::to_text(deck); }

// Text from the database that does not parse is reported as an integrity error, with the parser's
// message as detail, to keep it apart from bad input by a caller.
Result<Deck> decode_deck(std::string_view text) {
  auto deck = contracts::json::from_text<Deck>(text);
  if (!deck) return fail(AppError::make(ErrorCode::Integrity, std::string(kIntegrity)).with_detail(deck.error().text()));
  return std::move(*deck);
}

// Reads the JSON alone, not the repeated columns. A link written only to the piece_id column would
// be invisible here, which is why deck_link_piece updates both.
Result<Deck> load_deck(AppContext& ctx, std::string_view id) {
  return with_lease(ctx, [&](Connection& conn) -> Result<Deck> {
    auto rows = texts_on(conn, "SELECT data FROM decks WHERE id = ?", [&](Statement& st) { return st.bind(1, id); });
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return fail(deck_missing());
    return decode_deck(rows->front());
  });
}

// The values are given by position, so their order must follow the fields of DeckSummary; width
// and height, for one, could be swapped without a compile error. archived is passed in because the
// deck does not hold it.
DeckSummary summarize(const Deck& deck, bool archived) {
  return DeckSummary{deck.id,
                     deck.project_id,
                     deck.title,
                     deck.kind,
                     deck.format.label,
                     deck.format.width,
                     deck.format.height,
                     static_cast<std::uint32_t>(deck.slides.size()),
                     deck.revision,
                     archived,
                     deck.created_at,
                     deck.updated_at,
                     deck.piece_id};
}

// The JSON is made before a connection is borrowed. This path compares no revisions and validates
// nothing; callers have to do that first.
Status write_deck(AppContext& ctx, const Deck& deck, bool is_new) {
  const std::string text = deck_text(deck);
  auto st = with_lease(ctx, [&](Connection& conn) -> Status {
    return is_new ? insert_row(conn, deck, text) : update_row(conn, deck, text);
  });
  if (!st) return st;
  return after_write(ctx, deck);
}

Result<ImagePaths> known_image_paths(AppContext& ctx, std::string_view project_id) {
  return with_lease(ctx, [&](Connection& conn) { return image_paths_on(conn, project_id); });
}

// Used whenever slides are copied into another deck, so that the copy shares no slide or element
// id with its source.
void fresh_ids(Deck& deck) {
  for (auto& slide : deck.slides) {
    slide.id = contracts::ids::new_id();
    for (auto& element : slide.elements) element.id = contracts::ids::new_id();
  }
}

// Tells a failed lookup from one that found nothing: the first error is passed on, the second
// becomes a not-found error with advice for the user.
Result<contracts::ContentPiece> require_piece(AppContext& ctx, std::string_view piece_id) {
  auto found = core::store::find_piece<contracts::ContentPiece>(*ctx.store, piece_id);
  if (!found) return fail(std::move(found.error()));
  if (!*found) {
    return fail(AppError::not_found("pieza a la que vincular el mazo")
                    .with_recovery("Elige una pieza que exista o deja el mazo sin vincular."));
  }
  return std::move(**found);
}

// ---- list, save, history ---------------------------------------------------------------------------

Result<std::vector<DeckSummary>> list_decks(AppContext& ctx, const DeckListArgs& args) {
  return with_lease(ctx, [&](Connection& conn) -> Result<std::vector<DeckSummary>> {
    // ?1 appears twice but is bound once; without a project it is NULL and every project matches.
    // Decks changed at the same time are ordered by id, so the order does not vary between calls.
    auto st = Statement::prepare(conn,
                                 "SELECT data, archived FROM decks WHERE (?1 IS NULL OR project_id = ?1) AND "
                                 "(?2 = 1 OR archived = 0) ORDER BY updated_at DESC, id DESC");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind(1, args.project_id); !b) return fail(std::move(b.error()));
    if (auto b = st->bind(2, args.include_archived ? 1 : 0); !b) return fail(std::move(b.error()));
    std::vector<DeckSummary> out;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(std::move(row.error()));
      if (!*row) break;
      // The whole deck is decoded because its format label and measures are only in the JSON. One
      // row that cannot be decoded makes the whole list fail.
      auto deck = decode_deck(st->column_text(0).value_or(""));
      if (!deck) return fail(std::move(deck.error()));
      out.push_back(summarize(*deck, st->column_int64(1) != 0));
    }
    return out;
  });
}

Result<Deck> deck_save(AppContext& ctx, DeckSaveArgs args) {
  Deck& deck = args.deck;
  // The title is listed, logged and becomes folder names: no controls or direction overrides.
  deck.title = core::proc::clean_name(deck.title);
  // Validation needs no database, so it runs before the write lock is taken, and after the title
  // is cleaned, so that the title tested is the one stored.
  if (auto st = model::validate_deck(deck); !st) return fail(std::move(st.error()));
  std::string text;
  // Read, compare, image check and update are one step against the stored row, so a save never
  // passes a concurrent save of the same revision nor undoes a piece link made in between.
  auto written = core::store::with_write_transaction(*ctx.db, [&](Connection& conn) -> Status {
    // These columns are the authority over what the client sent. Project, piece link and creation
    // time are taken from the row, so a save cannot move a deck or change its link.
    auto st = Statement::prepare(conn, "SELECT revision, project_id, created_at, piece_id FROM decks WHERE id = ?");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind(1, deck.id); !b) return b;
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(deck_missing());
    const auto stored = static_cast<std::uint32_t>(st->column_int64(0));
    // The client sends the revision it loaded. With 7 on both sides the row is written as 8; a
    // second save still carrying 7 then finds 8 and is refused.
    if (stored != deck.revision) return fail(stale(stored, deck.revision));
    deck.project_id = st->column_text(1).value_or("");
    deck.piece_id = st->column_text(3);
    std::string created_at = st->column_text(2).value_or("");
    // Must come after project_id has been taken from the row, since the images are those of the
    // stored project.
    auto known = image_paths_on(conn, deck.project_id);
    if (!known) return fail(std::move(known.error()));
    if (auto c = check_images(deck, *known); !c) return c;
    deck.created_at = std::move(created_at);
    // The format decides the kind, so a deck whose sent kind disagrees with its format is put
    // right here.
    deck.kind = deck.format.kind;
    deck.revision = stored + 1;
    deck.updated_at = contracts::ids::now_ts();
    // Made last, when revision, times and link have their final values, so that the JSON agrees
    // with the columns.
    text = deck_text(deck);
    return update_row(conn, deck, text);
  });
  if (!written) return fail(std::move(written.error()));
  if (auto st = after_write(ctx, deck); !st) return fail(std::move(st.error()));
  // The history entry is optional and comes after the commit. Its default name uses the raised
  // revision, such as "Revisión 8" for a save that was sent with 7.
  if (args.snapshot) {
    std::string summary = args.summary ? trimmed(*args.summary) : fmt::format("Revisión {}", deck.revision);
    auto v = ctx.store->snapshot(kDeckEntity, deck.id, summary, deck);
    if (!v) return fail(std::move(v.error()));
  }
  return std::move(deck);
}

Result<std::vector<HistoryItem>> deck_history(AppContext& ctx, std::string_view id) {
  // Looks only at the history store and not at the decks table. The entries carry version, summary
  // and date; the content is fetched by deck_restore.
  auto entries = ctx.store->history(kDeckEntity, id);
  if (!entries) return fail(std::move(entries.error()));
  std::vector<HistoryItem> out;
  out.reserve(entries->size());
  for (auto& e : *entries) out.push_back(HistoryItem{e.version, std::move(e.summary), std::move(e.created_at)});
  return out;
}

// ---- archive, restore, delete ----------------------------------------------------------------------

Result<bool> deck_archive(AppContext& ctx, const DeckArchiveArgs& args) {
  auto n = with_lease(ctx, [&](Connection& conn) {
    return run_on(conn, "UPDATE decks SET archived = ? WHERE id = ?",
                  [&](Statement& st) { return st.bind_all(args.archived ? 1 : 0, args.id); });
  });
  if (!n) return fail(std::move(n.error()));
  if (*n == 0) return fail(deck_missing());
  ctx.events.entity_changed(kDeckEntity, args.id);
  // Returns the new state, not success: false means the deck was taken out of the archive.
  return args.archived;
}

Result<Deck> deck_restore(AppContext& ctx, const DeckRestoreArgs& args) {
  // The current deck is needed twice: as the history entry that lets the restore be undone, and
  // for its revision.
  auto current = load_deck(ctx, args.id);
  if (!current) return fail(std::move(current.error()));
  auto text = ctx.store->history_snapshot<contracts::json::RawJson>(kDeckEntity, args.id, args.version);
  if (!text) return fail(std::move(text.error()));
  // Parsed before the current deck is put into the history, so a version that cannot be read
  // leaves no needless entry behind.
  auto restored = contracts::json::from_text<Deck>(text->text);
  if (!restored) return fail(AppError::from_json(restored.error().text()));
  auto kept = ctx.store->snapshot(kDeckEntity, args.id, fmt::format("Antes de restaurar la versión {}", args.version),
                                  *current);
  if (!kept) return fail(std::move(kept.error()));
  // The old document carries its old revision and would be refused as stale. With the current one,
  // say 9, the save passes and writes 10; if someone saves in between, it still ends in a
  // conflict.
  restored->revision = current->revision;
  // Going through deck_save repeats validation and the image check and keeps the present piece
  // link, so a version that names an image no longer known is refused. No second history entry is
  // asked for.
  return deck_save(ctx, DeckSaveArgs{std::move(*restored), false, std::nullopt});
}

// The piece is read before the row goes, because afterwards there would be no way to tell which
// link has to be announced.
Result<bool> deck_delete(AppContext& ctx, std::string_view id) {
  std::optional<std::string> piece;
  auto n = with_lease(ctx, [&](Connection& conn) -> Result<std::int64_t> {
    auto st = Statement::prepare(conn, "SELECT piece_id FROM decks WHERE id = ?");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind(1, id); !b) return fail(std::move(b.error()));
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (*row) piece = st->column_text(0);
    return run_on(conn, "DELETE FROM decks WHERE id = ?", [&](Statement& d) { return d.bind(1, id); });
  });
  if (!n) return fail(std::move(n.error()));
  // Runs even when no row was deleted, so a leftover search entry for this id is removed too. A
  // missing deck then gives false and no event, not an error.
  if (auto st = core::projects::unindex(*ctx.db, kDeckEntity, id); !st) return fail(std::move(st.error()));
  if (*n == 0) return false;
  ctx.events.entity_changed(kDeckEntity, id);
  if (piece) ctx.events.entity_changed(kDeckLinkEntity, *piece);
  return true;
}

// ---- creation, duplication, link -------------------------------------------------------------------

Result<Deck> deck_create(AppContext& ctx, const DeckCreateArgs& args) {
  std::string title = core::proc::clean_name(args.title);
  if (title.empty()) return fail(AppError::invalid("El mazo necesita un título."));
  // A named project must be found; without a name the default project is used.
  auto project = args.project_id ? core::projects::get(*ctx.db, *args.project_id)
                                 : core::projects::ensure_default(*ctx.db, *ctx.paths);
  if (!project) return fail(std::move(project.error()));
  // Holds the decoded template, if one was asked for. Only its format, theme and slides are used;
  // its id, project, title, revision and piece link are ignored.
  std::optional<Deck> mould;
  if (args.template_id) {
    auto rows = with_lease(ctx, [&](Connection& conn) {
      return texts_on(conn, "SELECT data FROM deck_templates WHERE id = ?",
                      [&](Statement& st) { return st.bind(1, *args.template_id); });
    });
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return fail(AppError::not_found("plantilla"));
    auto d = decode_deck(rows->front());
    if (!d) return fail(std::move(d.error()));
    mould = std::move(*d);
  }
  std::optional<SlideFormat> format;
  // A template's slides are laid out for its own format: it comes with them.
  if (mould) {
    // With a template, format_id and custom_format from the arguments are not looked at.
    format = mould->format;
  } else if (args.format_id != "CUSTOM") {
    for (auto& f : model::builtin_formats()) {
      if (f.id == args.format_id) {
        format = std::move(f);
        break;
      }
    }
    if (!format) return fail(AppError::invalid("Formato de lámina desconocido."));
  } else {
    if (!args.custom_format) return fail(AppError::invalid("Indica las medidas del formato personalizado."));
    format = *args.custom_format;
    // Whatever id the client sent is replaced, so custom measures cannot pass under the id of a
    // built-in format.
    format->id = "CUSTOM";
  }
  std::optional<DeckTheme> theme;
  // A theme named in the arguments wins over the template's, and the first built-in theme is used
  // when there is neither. An unknown name is an error, not a reason to fall back.
  if (args.theme_id) {
    for (auto& t : model::builtin_themes()) {
      if (t.id == *args.theme_id) {
        theme = std::move(t);
        break;
      }
    }
    if (!theme) return fail(AppError::invalid("Tema desconocido."));
  } else if (mould) {
    theme = mould->theme;
  } else {
    theme = model::builtin_themes().front();
  }
  const auto piece_id = given_piece(args.piece_id);
  // Tested before the deck is built, so an unknown piece leaves nothing written.
  if (piece_id) {
    if (auto p = require_piece(ctx, *piece_id); !p) return fail(std::move(p.error()));
  }
  Deck deck;
  deck.schema_version = model::kDeckSchemaVersion;
  deck.id = contracts::ids::new_id();
  deck.project_id = project->id;
  deck.title = std::move(title);
  // The kind must be read before the next line moves the format away.
  deck.kind = format->kind;
  deck.format = std::move(*format);
  deck.theme = std::move(*theme);
  if (mould) deck.slides = std::move(mould->slides);
  deck.revision = 1;
  deck.piece_id = piece_id;
  deck.created_at = contracts::ids::now_ts();
  deck.updated_at = deck.created_at;
  // The template keeps the ids of the deck it was saved from, so without this two decks from one
  // template would share them.
  fresh_ids(deck);
  // A template can come from a deck of another project, so its image references are matched with
  // those of the new deck's project. This comes before validation, so the deck that is tested is
  // the one that is written.
  auto known = known_image_paths(ctx, deck.project_id);
  if (!known) return fail(std::move(known.error()));
  model::strip_unknown_images(deck, *known);
  if (auto st = model::validate_deck(deck); !st) return fail(std::move(st.error()));
  if (auto st = write_deck(ctx, deck, true); !st) return fail(std::move(st.error()));
  if (deck.piece_id) ctx.events.entity_changed(kDeckLinkEntity, *deck.piece_id);
  return deck;
}

// The copy stays in the same project, so its images remain known there. It starts at revision 1,
// without a piece link, and active even if the source is archived. History is kept by deck id, so
// the copy begins without any.
Result<Deck> deck_duplicate(AppContext& ctx, std::string_view id) {
  auto deck = load_deck(ctx, id);
  if (!deck) return fail(std::move(deck.error()));
  deck->id = contracts::ids::new_id();
  deck->title = fmt::format("{} (copia)", deck->title);
  deck->revision = 1;
  deck->piece_id.reset();
  deck->created_at = contracts::ids::now_ts();
  deck->updated_at = deck->created_at;
  fresh_ids(*deck);
  if (auto st = write_deck(ctx, *deck, true); !st) return fail(std::move(st.error()));
  return deck;
}

Result<Deck> deck_link_piece(AppContext& ctx, const DeckLinkArgs& args) {
  // Loaded only to report a missing deck before the piece is looked up; the values used for the
  // update come from the read inside the transaction.
  auto first = load_deck(ctx, args.id);
  if (!first) return fail(std::move(first.error()));
  const auto wanted = given_piece(args.piece_id);
  if (wanted) {
    if (auto p = require_piece(ctx, *wanted); !p) return fail(std::move(p.error()));
  }
  Deck deck;
  std::optional<std::string> old;
  bool changed = false;
  // The re-read, the comparison and the update are one step, so a save landing in between is
  // neither lost nor able to undo the link.
  auto st = core::store::with_write_transaction(*ctx.db, [&](Connection& conn) -> Status {
    auto rows = texts_on(conn, "SELECT data FROM decks WHERE id = ?", [&](Statement& s) { return s.bind(1, args.id); });
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return fail(deck_missing());
    auto d = decode_deck(rows->front());
    if (!d) return fail(std::move(d.error()));
    deck = std::move(*d);
    old = deck.piece_id;
    // Linking the same piece again, or unlinking a deck that has none, writes nothing and leaves
    // no audit line or event.
    if (old == wanted) return {};
    changed = true;
    // The revision is left as it is, so an editor that has the deck open can still save; deck_save
    // then takes the new link from the row.
    deck.piece_id = wanted;
    auto n = run_on(conn, "UPDATE decks SET piece_id = ?, data = ? WHERE id = ?",
                    [&](Statement& s) { return s.bind_all(wanted, deck_text(deck), deck.id); });
    if (!n) return fail(std::move(n.error()));
    return {};
  });
  if (!st) return fail(std::move(st.error()));
  if (!changed) return deck;
  // A missing side is written as JSON null, so a first link has a null from_piece and an unlink a
  // null to_piece.
  nlohmann::json detail = {{"action", "deck_piece_link"},
                           {"from_piece", old ? nlohmann::json(*old) : nlohmann::json()},
                           {"to_piece", wanted ? nlohmann::json(*wanted) : nlohmann::json()}};
  const std::string subject = "deck:" + deck.id;
  // Recorded once the transaction has ended and before the events. If it fails, the caller gets
  // the error and no events are sent, though the link is already stored.
  auto audit = core::audit::record(*ctx.db, contracts::events::AuditKind::UserApproved, deck.project_id, subject,
                                   std::move(detail));
  if (!audit) return fail(std::move(audit.error()));
  ctx.events.entity_changed(kDeckEntity, deck.id);
  // Both ends are announced: going from piece A to piece B sends one event for each, so a view of
  // A learns that it has lost the deck.
  if (old) ctx.events.entity_changed(kDeckLinkEntity, *old);
  if (wanted) ctx.events.entity_changed(kDeckLinkEntity, *wanted);
  return deck;
}

// ---- templates -------------------------------------------------------------------------------------

Result<TemplateSummary> template_save(AppContext& ctx, const TemplateSaveArgs& args) {
  std::string name = trimmed(args.name);
  if (name.empty()) return fail(AppError::invalid("La plantilla necesita un nombre."));
  // Takes the deck as stored, so edits not yet saved do not reach the template.
  auto deck = load_deck(ctx, args.deck_id);
  if (!deck) return fail(std::move(deck.error()));
  const std::string now = contracts::ids::now_ts();
  TemplateSummary t{contracts::ids::new_id(),
                    std::move(name),
                    trimmed(args.description),
                    deck->kind,
                    deck->format.id,
                    static_cast<std::uint32_t>(deck->slides.size()),
                    now};
  // The complete deck is stored, its own ids and project included; deck_create drops or replaces
  // what must not be carried over.
  const std::string text = deck_text(*deck);
  auto n = with_lease(ctx, [&](Connection& conn) {
    return run_on(conn,
                  "INSERT INTO deck_templates(id, name, description, kind, format_id, slide_count, data, created_at, "
                  "updated_at) VALUES (?,?,?,?,?,?,?,?,?)",
                  [&](Statement& st) {
                    return st.bind_all(t.id, t.name, t.description, kind_text(t.kind), t.format_id,
                                       static_cast<std::int64_t>(t.slide_count), text, now, now);
                  });
  });
  if (!n) return fail(std::move(n.error()));
  ctx.events.entity_changed(kTemplateEntity, t.id);
  return t;
}

Result<std::vector<TemplateSummary>> templates(AppContext& ctx) {
  return with_lease(ctx, [&](Connection& conn) -> Result<std::vector<TemplateSummary>> {
    // The list is made from columns alone and decodes no deck. NOCASE in SQLite treats only ASCII
    // letters as equal in both cases.
    auto st = Statement::prepare(conn,
                                 "SELECT id, name, description, kind, format_id, slide_count, created_at FROM "
                                 "deck_templates ORDER BY name COLLATE NOCASE");
    if (!st) return fail(std::move(st.error()));
    std::vector<TemplateSummary> out;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(std::move(row.error()));
      if (!*row) break;
      TemplateSummary t;
      t.id = st->column_text(0).value_or("");
      t.name = st->column_text(1).value_or("");
      t.description = st->column_text(2).value_or("");
      // Any text other than "SLIDES" is read as a carousel, the counterpart of kind_text.
      t.kind = st->column_text(3).value_or("") == "SLIDES" ? DeckKind::Slides : DeckKind::Carousel;
      t.format_id = st->column_text(4).value_or("");
      t.slide_count = static_cast<std::uint32_t>(static_cast<std::uint64_t>(st->column_int64(5)));
      t.created_at = st->column_text(6).value_or("");
      out.push_back(std::move(t));
    }
    return out;
  });
}

// Decks made from the template hold their own copy of its slides, so they are not touched. An
// unknown id gives false and no event.
Result<bool> template_delete(AppContext& ctx, std::string_view id) {
  auto n = with_lease(ctx, [&](Connection& conn) {
    return run_on(conn, "DELETE FROM deck_templates WHERE id = ?", [&](Statement& st) { return st.bind(1, id); });
  });
  if (!n) return fail(std::move(n.error()));
  if (*n == 0) return false;
  ctx.events.entity_changed(kTemplateEntity, id);
  return true;
}

// The limits come from the same constants that validate_deck uses, so what a client is told is
// what a save will enforce.
SlidesPresets presets() {
  return SlidesPresets{model::builtin_formats(), model::builtin_themes(),
                       static_cast<std::uint32_t>(model::kMaxSlides),
                       static_cast<std::uint32_t>(model::kMaxElementsPerSlide), kMaxChunkBytes};
}

}  // namespace slides
