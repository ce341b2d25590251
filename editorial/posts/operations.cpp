/*
 * Carries out the requests on an existing publication: changing its status, network or linked
 * deck, deriving a variant, keeping and restoring versions, exporting and deleting. A publication
 * is spread over a content piece, the script that holds its text and a meta record; functions load
 * the three together, edit copies, store what changed and mostly answer with a freshly assembled
 * view. Functions that alter an existing piece take its lock before loading, so what they check is
 * what they then write. Review and export rules are applied before the first write, and the first
 * failure ends the call.
 */
#include "editorial/posts/operations.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "core/audit/audit.hpp"
#include "core/store/pieces.hpp"
#include "core/store/search_index.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/commands/b64.hpp"
#include "editorial/posts/texts.hpp"
#include "editorial/scripts/export.hpp"
#include "editorial/scripts/scripts.hpp"

namespace editorial::posts::service {

using contracts::AppError;
using contracts::ContentPiece;
using contracts::ErrorCode;
using contracts::fail;
using contracts::PieceKind;
using contracts::Result;
using contracts::Script;
using contracts::ScriptStatus;
using contracts::WorkflowStatus;
using model::PublicationUnit;

namespace {

// The refusal shared by the edits that an archived piece does not accept. Status changes do not
// use it, which is how a piece leaves the archive.
AppError archived_error() {
  return AppError::conflict(std::string(kArchived)).with_recovery(std::string(kArchivedRecovery));
}

// The kinds that may be swapped for one another in place. All four hold a single text, so a swap
// leaves the units as they are; other formats need their text redistributed and go through a
// variant.
bool is_post(PieceKind k) {
  return k == PieceKind::PostLinkedin || k == PieceKind::PostInstagram || k == PieceKind::PostX ||
         k == PieceKind::PostFacebook;
}

// A unit with a heading and no text counts as filled, so a carousel with only slide titles is not
// taken for empty.
bool any_filled(const std::vector<PublicationUnit>& units) {
  return std::any_of(units.begin(), units.end(), [](const PublicationUnit& u) {
    return !model::blank(u.text) || (u.heading && !model::blank(*u.heading));
  });
}

}  // namespace

// Moves piece and script to matching states once the checks for the target state pass. Returning
// to Script or archiving needs no check; Review needs text and a faithful variant; Approved and
// Exported also need the review gate. Asking for the state already held runs the same checks but
// writes nothing.
Result<Publication> set_status(AppContext& ctx, const PublicationStatusArgs& args) {
  auto held = piece_lock(args.piece_id);
  auto loaded = load(ctx, args.piece_id);
  if (!loaded) return fail(std::move(loaded.error()));
  ScriptStatus script_status = ScriptStatus::Draft;
  // The script knows fewer states than the piece: Script and Review both become Draft, Approved
  // and Exported both become Approved. A status outside these five is refused here, before
  // anything is written.
  switch (args.status) {
    case WorkflowStatus::Script:
    case WorkflowStatus::Review: script_status = ScriptStatus::Draft; break;
    case WorkflowStatus::Approved:
    case WorkflowStatus::Exported: script_status = ScriptStatus::Approved; break;
    case WorkflowStatus::Archived: script_status = ScriptStatus::Archived; break;
    default: return fail(AppError::invalid("Ese estado no aplica a una publicación de texto."));
  }
  const bool reviewed = args.status == WorkflowStatus::Review || args.status == WorkflowStatus::Approved ||
                        args.status == WorkflowStatus::Exported;
  if (reviewed) {
    if (!any_filled(model::units_from_script(loaded->piece.kind, loaded->script))) {
      return fail(AppError::invalid("La publicación está vacía.").with_recovery("Escribe el texto antes de enviarla a revisión."));
    }
    // The check has three outcomes: an error, no result, or a result. No result lets the
    // publication through, as does a result marked preserved; only a result that is not preserved
    // stops the change.
    auto variant = variant_check_loaded(ctx, *loaded);
    if (!variant) return fail(std::move(variant.error()));
    if (*variant && !(*variant)->preserved) {
      std::vector<std::string> messages;
      for (const auto& w : (*variant)->warnings) {
        // Warnings that do not block are left out, so the count in the detail and the text of the
        // recovery speak of the same rules. With three warnings of which two block, the detail
        // says 2.
        if (w.blocking) messages.push_back(w.message);
      }
      return fail(AppError::make(ErrorCode::ReviewRequired,
                                 "La variante cambia cifras, cautelas o condiciones respecto a la original.")
                      .with_detail(fmt::format("{} regla(s) bloqueante(s)", messages.size()))
                      .with_recovery(fmt::format("Corrige la variante antes de enviarla a revisión. {}", joined(messages, " "))));
    }
  }
  if (args.status == WorkflowStatus::Approved || args.status == WorkflowStatus::Exported) {
    auto g = gate_loaded(ctx, *loaded);
    if (!g) return fail(std::move(g.error()));
    if (!g->can_approve) {
      // The first cause that applies is the one told: no review engine, then blocking findings,
      // then the reasons that hold the text at draft. The later ones are used only when the
      // earlier do not explain the refusal.
      const std::string reason = !g->available        ? std::string("El motor de revisión no está disponible.")
                                 : !g->blocking.empty() ? joined(g->blocking, " ")
                                                        : joined(g->draft_only_reasons, " ");
      return fail(AppError::make(ErrorCode::ReviewRequired, "No se puede marcar como aprobada sin la firma de revisión.")
                      .with_detail(fmt::format("bloqueos: {}, firma vigente: {}", g->blocking.size(),
                                               g->human_approved ? "true" : "false"))
                      .with_recovery(fmt::format("{} Revisa las afirmaciones y firma la revisión en la pestaña Revisión.",
                                                 reason)));
    }
  }
  Script script = loaded->script;
  // Script and piece are compared separately because a change of one need not change the other.
  // Going from Script to Review leaves the script at Draft, so only the piece is written.
  if (script.status != script_status) {
    script.status = script_status;
    script.updated_at = contracts::ids::now_ts();
    if (auto st = ctx.store->put(script); !st) return fail(std::move(st.error()));
  }
  ContentPiece piece = loaded->piece;
  if (piece.status != args.status) {
    piece.status = args.status;
    piece.updated_at = contracts::ids::now_ts();
    if (auto st = core::store::put_piece(*ctx.store, piece); !st) return fail(std::move(st.error()));
    // The version entry and the audit record sit inside the comparison, so repeating a request
    // adds neither. Going from Exported back to Approved is a real change and is recorded as an
    // approval again.
    if (auto v = ctx.store->snapshot("piece", piece.id, fmt::format("Estado: {}", enum_text(args.status)), piece); !v) {
      return fail(std::move(v.error()));
    }
    if (args.status == WorkflowStatus::Approved) {
      nlohmann::json detail = {{"kind", enum_text(piece.kind)}, {"module", "publicaciones"}};
      auto a = core::audit::record(*ctx.db, contracts::events::AuditKind::UserApproved, piece.project_id,
                                   "piece:" + piece.id, std::move(detail));
      if (!a) return fail(std::move(a.error()));
    }
  }
  return assemble(ctx, piece, loaded->meta, script);
}

// Turns one kind of post into another while keeping its text, ids and sources. Script, piece and
// meta each carry a part of the change (kind, kind and status, platform) and are written in that
// order.
Result<Publication> set_kind(AppContext& ctx, const PublicationKindArgs& args) {
  auto held = piece_lock(args.piece_id);
  auto loaded = load(ctx, args.piece_id);
  if (!loaded) return fail(std::move(loaded.error()));
  if (loaded->piece.status == WorkflowStatus::Archived) return fail(archived_error());
  if (!is_post(loaded->piece.kind) || !is_post(args.kind)) {
    return fail(AppError::invalid("Solo se puede cambiar de red un post. Para otro formato, crea una variante.")
                    .with_recovery("Usa «Variante» para adaptar el texto a un hilo, una newsletter o un carrusel."));
  }
  // Choosing the kind it already has writes nothing, so an approved post is not sent back to
  // review by a choice that changes nothing.
  if (args.kind == loaded->piece.kind) return assemble(ctx, loaded->piece, loaded->meta, loaded->script);
  Script script = loaded->script;
  script.kind = args.kind;
  script.updated_at = contracts::ids::now_ts();
  if (auto st = ctx.store->put(script); !st) return fail(std::move(st.error()));
  ContentPiece piece = loaded->piece;
  piece.kind = args.kind;
  // An approval was given for the text under the former network's rules, such as its length limit,
  // so it does not carry over. Script and Review stay as they were.
  if (piece.status == WorkflowStatus::Approved || piece.status == WorkflowStatus::Exported) {
    piece.status = WorkflowStatus::Review;
  }
  piece.updated_at = contracts::ids::now_ts();
  if (auto st = core::store::put_piece(*ctx.store, piece); !st) return fail(std::move(st.error()));
  Meta meta = loaded->meta;
  // A platform belongs to the kind it was chosen for, so the new kind starts from its own default
  // and the former choice is dropped.
  meta.platform = std::string(model::default_platform(args.kind));
  if (auto st = meta_put(ctx, meta); !st) return fail(std::move(st.error()));
  return assemble(ctx, piece, meta, script);
}

// Links a carousel to a deck or removes the link; only the meta record is written, so text and
// status stay as they are.
Result<Publication> set_deck(AppContext& ctx, const PublicationDeckArgs& args) {
  auto held = piece_lock(args.piece_id);
  auto loaded = load(ctx, args.piece_id);
  if (!loaded) return fail(std::move(loaded.error()));
  if (loaded->piece.kind != PieceKind::Carousel) {
    return fail(AppError::invalid("Solo el copy de carrusel se convierte en mazo de Vazirud."));
  }
  Meta meta = loaded->meta;
  // A missing id and a blank one both clear the link, so no blank id is stored. An id with content
  // is kept exactly as given, without trimming.
  meta.deck_id = args.deck_id && !model::blank(*args.deck_id) ? args.deck_id : std::nullopt;
  if (auto st = meta_put(ctx, meta); !st) return fail(std::move(st.error()));
  return assemble(ctx, loaded->piece, meta, loaded->script);
}

// Deletes an archived publication for good, along with its script unless another piece uses it.
// Returns whether a piece row was in fact deleted.
Result<bool> remove(AppContext& ctx, std::string_view piece_id) {
  auto held = piece_lock(piece_id);
  auto loaded = load(ctx, piece_id);
  if (!loaded) return fail(std::move(loaded.error()));
  if (loaded->piece.status != WorkflowStatus::Archived) {
    return fail(AppError::conflict("Archiva la publicación antes de eliminarla.").with_recovery("Archivar es reversible; eliminar no."));
  }
  // Only an original is asked for its family, since variants hang from the root and never from
  // another variant. The family counts the piece itself: a size of 3 means two variants, and a
  // size of 1 lets the deletion go on.
  if (!loaded->meta.variant_axis) {
    auto members = family(ctx, piece_id);
    if (!members) return fail(std::move(members.error()));
    if (members->size() > 1) {
      return fail(AppError::conflict(fmt::format("Esta publicación tiene {} variante(s) enlazada(s).", members->size() - 1))
                      .with_recovery("Elimina antes las variantes: sin la original no se puede comprobar su certeza."));
    }
  }
  auto sharing = core::store::list_pieces<ContentPiece>(*ctx.store, core::store::PieceFilter{"script_id", loaded->script.id});
  if (!sharing) return fail(std::move(sharing.error()));
  // Another piece may point to the same script. In that case only this piece, its meta row and its
  // search entry go, and the script stays untouched.
  const bool shared = std::any_of(sharing->begin(), sharing->end(),
                                  [&](const ContentPiece& p) { return p.id != loaded->piece.id; });
  Script archived = loaded->script;
  archived.status = ScriptStatus::Archived;
  // The archived form is serialised before the transaction opens, so a failure here leaves the
  // database untouched. The string also has to outlive the statement below, which is given only a
  // view of it.
  auto archived_text = core::store::detail::checked_text(archived);
  if (!archived_text) return fail(std::move(archived_text.error()));
  // One transaction: a failure midway leaves the publication whole, never a piece without its row.
  bool script_removed = false;
  std::int64_t pieces_removed = 0;
  auto st = core::store::with_write_transaction(*ctx.db, [&](core::store::Connection& conn) -> contracts::Status {
    // Runs one statement with its values bound in the order given; SQL parameters are numbered
    // from 1. The number it returns is what tells below whether the piece row was there.
    auto run = [&](const char* sql, std::initializer_list<std::string_view> values) -> Result<std::int64_t> {
      auto s = core::store::Statement::prepare(conn, sql);
      if (!s) return fail(std::move(s.error()));
      int i = 1;
      for (auto v : values) {
        if (auto b = s->bind(i++, v); !b) return fail(std::move(b.error()));
      }
      return s->run();
    };
    if (auto r = run("DELETE FROM publication_meta WHERE piece_id = ?", {loaded->piece.id}); !r) {
      return fail(std::move(r.error()));
    }
    if (!shared) {
      // The script can still be in another state although the piece is archived. It is brought to
      // archived within this transaction, just before its removal, so a failure undoes both steps.
      if (loaded->script.status != ScriptStatus::Archived) {
        if (auto r = run("UPDATE scripts SET status = 'ARCHIVED', data = ? WHERE id = ?", {*archived_text, archived.id});
            !r) {
          return fail(std::move(r.error()));
        }
      }
      auto r = editorial::scripts::remove_in(conn, archived.id);
      if (!r) return fail(std::move(r.error()));
      script_removed = *r;
    }
    auto r = run("DELETE FROM content_pieces WHERE id = ?", {loaded->piece.id});
    if (!r) return fail(std::move(r.error()));
    pieces_removed = *r;
    // The search entry goes in the same transaction as the piece, so a search cannot offer a
    // publication that no longer exists.
    return core::store::remove_entry(conn, "piece", loaded->piece.id);
  });
  if (!st) return fail(std::move(st.error()));
  // Changes are announced only after the transaction has succeeded, and only for rows that were
  // removed. Announcing from inside could tell listeners of a deletion that is then rolled back.
  if (script_removed) ctx.store->announce(contracts::kScriptEntity, archived.id);
  if (pieces_removed != 0) ctx.store->announce("piece", loaded->piece.id);
  return pieces_removed != 0;
}

// Creates a new publication from an existing one for another audience, another format or both. The
// text comes from the piece named in the request, while title, origin and links come from the
// root, so a variant of a variant hangs from the same original. The source is only read.
Result<Publication> variant_create(AppContext& ctx, const PublicationVariantArgs& args) {
  auto loaded = load(ctx, args.piece_id);
  if (!loaded) return fail(std::move(loaded.error()));
  const auto& source = *loaded;
  const PieceKind kind = args.kind.value_or(source.piece.kind);
  if (!model::is_publication_kind(kind)) return fail(AppError::invalid("Ese tipo de pieza no se crea en Publicaciones."));
  const auto source_audience = source.piece.audience.value_or(source.script.audience);
  const auto audience = args.audience.value_or(source_audience);
  // Audiences are compared after filling in defaults: the piece's own comes first, then its
  // script's. Asking by name for the audience already inherited, with the same kind, is therefore
  // refused as no change.
  if (kind == source.piece.kind && audience == source_audience) {
    return fail(AppError::invalid("Elige otra audiencia u otro formato para crear la variante."));
  }
  const bool kind_changed = kind != source.piece.kind;
  auto root = root_of(ctx, source.piece, source.meta);
  if (!root) return fail(std::move(root.error()));
  const auto source_units = model::units_from_script(source.piece.kind, source.script);
  const std::string platform(model::default_platform(kind));
  auto rules = rules_of(ctx, kind, platform);
  if (!rules) return fail(std::move(rules.error()));
  std::string brief = source.meta.brief;
  std::vector<PublicationUnit> units;
  // A single-text body is read block by block, so each paragraph brings only what it cites.
  const bool single_source = !model::is_multi_unit(source.piece.kind);
  std::vector<model::SeedParagraph> body_from;  // the paragraphs a single-text body is made from
  // Units sent with the request are taken as they come, and the paragraph list stays empty because
  // nothing tells which of their paragraphs cites what.
  if (args.units) {
    units = *args.units;
  } else if (!kind_changed) {
    units = source_units;
    // A unit's id is also the id of its script block, so the copies need new ids to keep the two
    // scripts' blocks apart.
    for (auto& u : units) u.id = contracts::ids::new_id();
    // The blocks are taken with their text as stored, not trimmed, since holding a body per
    // paragraph requires the paragraphs to give back that body exactly.
    if (single_source) body_from = model::body_blocks(source.script);
  } else {
    std::vector<model::SeedParagraph> parts;
    if (single_source) {
      parts = model::body_blocks(source.script);
    } else {
      for (const auto& u : source_units) {
        // Subject and preheader announce a newsletter and are not part of its content; kept, they
        // would turn up as paragraphs of the new text.
        if (u.role == model::UnitRole::Subject || u.role == model::UnitRole::Preheader) continue;
        if (model::blank(u.text) && (!u.heading || model::blank(*u.heading))) continue;
        // Heading and text become separate parts with the same sources. A missing heading adds an
        // empty part, which the cutting below discards.
        parts.push_back({u.heading.value_or(std::string{}), u.source_ids});
        parts.push_back({u.text, u.source_ids});
      }
    }
    std::vector<model::SeedParagraph> paragraphs;
    for (const auto& part : parts) {
      const std::string& whole = part.text;
      std::size_t pos = 0;
      // Cuts each part at blank lines and gives every paragraph the sources of its part. For
      // "a\n\n\n\nb" the cuts fall at 1 and 3: "a" is kept, the empty piece between is dropped and
      // "b" follows. The last piece has no cut after it, which ends the loop.
      for (;;) {
        const auto next = whole.find("\n\n", pos);
        std::string piece = model::trim(std::string_view(whole).substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (!piece.empty()) paragraphs.push_back({std::move(piece), part.source_ids});
        if (next == std::string::npos) break;
        pos = next + 2;
      }
    }
    // A research summary is written section by section, so the source text is not poured into it.
    // It starts from the empty template, the text goes to the brief as material to work from, and
    // the sources of the whole source publication are linked to the new units.
    if (kind == PieceKind::ResearchSummary) {
      std::vector<std::string> texts;
      for (const auto& p : paragraphs) texts.push_back(p.text);
      std::vector<std::string> parts;
      for (std::string t : {model::trim(brief), model::trim(joined(texts, "\n\n"))}) {
        // Empty parts are left out so the join adds no stray blank lines: an empty brief with
        // paragraphs "p1" and "p2" gives "p1\n\np2".
        if (!t.empty()) parts.push_back(std::move(t));
      }
      brief = joined(parts, "\n\n");
      units = model::template_units(kind);
      link_sources(units, model::linked_source_ids(source_units));
    } else {
      units = model::distribute(kind, *rules, root->title, paragraphs);
      // The paragraphs are moved only after `distribute` has read them. Only a single-text body
      // needs them later, to keep which paragraph cites what; multi-unit kinds carry the sources
      // on each unit.
      if (!model::is_multi_unit(kind)) body_from = std::move(paragraphs);
    }
  }
  // When format and audience both change, the title names the format, just as the axis stored
  // below says Platform. The audience then shows only in the piece's own field.
  const std::string label =
      kind_changed ? rules->kind_label : std::string(editorial::scripts::audience_label(audience));
  NewPublication fresh;
  fresh.units = std::move(units);
  fresh.paragraphs = std::move(body_from);
  fresh.kind = kind;
  fresh.title = clip(fmt::format("{} \u2014 {}", root->title, label), 200);
  fresh.audience = audience;
  fresh.project_id = source.piece.project_id;
  fresh.line_id = source.script.line_id;
  // The script link points to the root's script; a root without one of its own recorded falls back
  // to the script of the source.
  fresh.variant_of = root->script_id ? *root->script_id : source.script.id;
  fresh.derived_from_piece_id = root->id;
  fresh.summary = "Creación (variante)";
  auto stored = persist_new(ctx, std::move(fresh));
  if (!stored) return fail(std::move(stored.error()));
  Meta meta;
  meta.piece_id = stored->first.id;
  meta.script_id = stored->second.id;
  meta.platform = platform;
  meta.length_goal = source.meta.length_goal;
  meta.include_references = source.meta.include_references;
  meta.include_coi = source.meta.include_coi;
  meta.number_units = source.meta.number_units;
  meta.origin_kind = PublicationOriginKind::Variant;
  meta.origin_id = root->id;
  meta.origin_label = clip(root->title, 110);
  meta.brief = std::move(brief);
  meta.variant_axis = kind_changed ? VariantAxis::Platform : VariantAxis::Audience;
  if (auto st = meta_put(ctx, meta); !st) return fail(std::move(st.error()));
  return assemble(ctx, stored->first, meta, stored->second);
}

// Keeps a named version of the script. The answer is assembled from the script that call returns,
// not from the one loaded before it.
Result<Publication> snapshot(AppContext& ctx, const PublicationSnapshotArgs& args) {
  auto held = piece_lock(args.piece_id);
  auto loaded = load(ctx, args.piece_id);
  if (!loaded) return fail(std::move(loaded.error()));
  auto script = editorial::scripts::snapshot(ctx, loaded->script.id, args.summary);
  if (!script) return fail(std::move(script.error()));
  return assemble(ctx, loaded->piece, loaded->meta, *script);
}

// Brings back an earlier version of the script and makes the piece follow it: the title comes from
// the restored script, and an approval falls back to Review because it was given for other text.
Result<Publication> restore(AppContext& ctx, const PublicationRestoreArgs& args) {
  auto held = piece_lock(args.piece_id);
  auto loaded = load(ctx, args.piece_id);
  if (!loaded) return fail(std::move(loaded.error()));
  if (loaded->piece.status == WorkflowStatus::Archived) return fail(archived_error());
  auto script = editorial::scripts::restore(ctx, loaded->script.id, args.version);
  if (!script) return fail(std::move(script.error()));
  ContentPiece piece = loaded->piece;
  if (piece.status == WorkflowStatus::Approved || piece.status == WorkflowStatus::Exported) {
    piece.status = WorkflowStatus::Review;
  }
  piece.title = script->title;
  // The comparison comes before the new timestamp; set earlier, the timestamp alone would make the
  // two differ and force a write each time.
  if (piece != loaded->piece) {
    piece.updated_at = contracts::ids::now_ts();
    if (auto st = core::store::put_piece(*ctx.store, piece); !st) return fail(std::move(st.error()));
  }
  return assemble(ctx, piece, loaded->meta, *script);
}

// Builds the export for display or copying and stores nothing. Blocking findings refuse it even as
// a draft; a missing human signature does not, but marks the result as a draft and gives the
// reasons.
Result<PublicationExport> export_text(AppContext& ctx, const PublicationExportArgs& args) {
  auto loaded = load(ctx, args.piece_id);
  if (!loaded) return fail(std::move(loaded.error()));
  auto checked = check_loaded(ctx, *loaded);
  if (!checked) return fail(std::move(checked.error()));
  const bool any = std::any_of(checked->items.begin(), checked->items.end(), [](const model::ComposedItem& it) {
    return !model::blank(it.text) || it.heading;
  });
  if (!any) return fail(AppError::invalid("La publicación está vacía.").with_recovery("Escribe el texto antes de exportarla."));
  auto g = gate_loaded(ctx, *loaded);
  if (!g) return fail(std::move(g.error()));
  if (!g->blocking.empty()) return fail(export_blocked(g->blocking));
  PublicationExport out;
  out.draft = !g->human_approved;
  const auto audience = loaded->piece.audience.value_or(loaded->script.audience);
  out.audience_label = std::string(editorial::scripts::audience_label(audience));
  const std::string meta_line =
      fmt::format("{} \u00B7 {} \u00B7 {}", checked->rules.kind_label, checked->rules.platform_label, out.audience_label);
  out.publishable = model::plain_text(checked->items);
  out.title = loaded->piece.title;
  out.kind_label = checked->rules.kind_label;
  out.platform_label = checked->rules.platform_label;
  const bool md = args.format == PublicationExportFormat::Markdown;
  out.file_name = fmt::format("{}.{}", stem(loaded->piece.title, out.draft), md ? "md" : "txt");
  out.content = md ? markdown(loaded->piece.title, meta_line, loaded->piece.kind, checked->items, out.draft)
                   : out.publishable + "\n";
  // The items are moved out last because the plain text and the Markdown above are both built from
  // them.
  out.items = std::move(checked->items);
  out.references = std::move(checked->references);
  out.coi_statements = std::move(checked->coi_statements);
  if (out.draft) out.draft_reasons = g->draft_only_reasons;
  return out;
}

// Writes an exported file whose content arrives ready-made in base64. Content and extension are
// checked before the lock is taken, and the gate is asked again here because the publication may
// have changed since the export was prepared.
Result<PublicationExportSaved> export_save(AppContext& ctx, const PublicationExportSaveArgs& args) {
  auto bytes = editorial::commands::b64(args.content_b64);
  if (!bytes) return fail(std::move(bytes.error()));
  // Accepts the extension however it is typed: " .MD " becomes "md" and "..Docx" becomes "docx".
  std::string ext = model::trim(args.extension);
  while (!ext.empty() && ext.front() == '.') ext.erase(ext.begin());
  // The character is taken as unsigned because `std::tolower` is undefined for negative values,
  // which bytes outside ASCII can have as plain `char`.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext != "md" && ext != "txt" && ext != "docx") {
    return fail(AppError::invalid("Las publicaciones se exportan como .txt, .md o .docx."));
  }
  auto held = piece_lock(args.piece_id);
  auto loaded = load(ctx, args.piece_id);
  if (!loaded) return fail(std::move(loaded.error()));
  auto g = gate_loaded(ctx, *loaded);
  if (!g) return fail(std::move(g.error()));
  if (!g->blocking.empty()) return fail(export_blocked(g->blocking));
  const bool draft = !g->human_approved;
  const std::string name = fmt::format("{}.{}", stem(loaded->piece.title, draft), ext);
  auto path = editorial::scripts::export_save(ctx, loaded->script.id, name, *bytes);
  if (!path) return fail(std::move(path.error()));
  nlohmann::json detail = {{"module", "publicaciones"}, {"format", ext}, {"draft", draft}, {"bytes", bytes->size()}};
  auto a = core::audit::record(*ctx.db, contracts::events::AuditKind::ExportCompleted, loaded->piece.project_id,
                               "piece:" + loaded->piece.id, std::move(detail));
  if (!a) return fail(std::move(a.error()));
  // Only a signed export of an approved piece moves it to Exported, and only once the file and its
  // audit record are in place. A draft export, or one from another state, leaves the status alone.
  if (!draft && loaded->piece.status == WorkflowStatus::Approved) {
    ContentPiece piece = loaded->piece;
    piece.status = WorkflowStatus::Exported;
    piece.updated_at = contracts::ids::now_ts();
    if (auto st = core::store::put_piece(*ctx.store, piece); !st) return fail(std::move(st.error()));
  }
  return PublicationExportSaved{*path, draft};
}

}  // namespace editorial::posts::service
