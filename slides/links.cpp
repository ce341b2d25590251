/*
 * Gathers what the piece review sees of each linked deck, finds the piece of a deck, and reports
 * the capability rows. decks_for_piece first copies the stored deck texts out of the database,
 * then decodes each one and derives its blocks, sources, hash and critical count from that one
 * decoded copy. A failure at any database, decoding or hash step ends the call with that error, so
 * the caller gets the full list or none. Links locks its weak pointer for the length of each call
 * and fails when the context has gone.
 */
#include "slides/links.hpp"

#include "core/store/db.hpp"
#include "privacy/finding_store.hpp"
#include "slides/model/derived.hpp"
#include "slides/storage/decks.hpp"

namespace slides {

using contracts::AppError;
using contracts::fail;
using contracts::traits::LinkedDeck;
using contracts::traits::LinkedDeckBlock;
namespace privacy = contracts::privacy;

namespace {

AppError context_gone() { return AppError::internal("el contexto de aplicación ya no existe"); }

}  // namespace

// The match is on the subject id alone, so rows of another subject type with the same id would
// come back too; pending_critical checks the type itself.
contracts::Result<std::vector<privacy::PrivacyFinding>> stored_findings(core::context::AppContext& ctx,
                                                                        std::string_view deck_id) {
  return ctx.store->list_by<privacy::PrivacyFinding>("subject_id", deck_id);
}

std::optional<std::uint32_t> pending_critical(core::context::AppContext& ctx, const model::Deck& deck,
                                              const std::vector<privacy::PrivacyFinding>& stored) {
  auto scanner = ctx.services.privacy();
  // None means "not scanned" and must stay distinct from 0, which means the scan found nothing
  // critical left to settle.
  if (!scanner) return std::nullopt;
  auto result = scanner->scan_text(kDeckEntity, deck.id, model::deck_plain_text(deck));
  std::uint32_t count = 0;
  for (const auto& f : result.findings) {
    if (f.severity != privacy::PrivacySeverity::Critical) continue;
    bool settled = false;
    // A fresh finding is compared by category and masked excerpt, not by id. One resolved stored
    // finding therefore settles every fresh one with the same pair, even if another stored row for
    // that pair is still pending.
    for (const auto& s : stored) {
      if (s.subject_type == kDeckEntity && s.category == f.category && s.excerpt_masked == f.excerpt_masked &&
          s.resolution != privacy::FindingResolution::Pending) {
        settled = true;
        break;
      }
    }
    if (!settled) ++count;
  }
  return count;
}

contracts::Result<std::vector<LinkedDeck>> Links::decks_for_piece(std::string_view piece_id) {
  auto ctx = ctx_.lock();
  if (!ctx) return fail(context_gone());
  // The texts are collected first so that the statement and the lease end with the inner block,
  // before stored_findings goes back to the store for each deck.
  std::vector<std::string> rows;
  {
    auto lease = ctx->db->acquire();
    if (!lease) return fail(std::move(lease.error()));
    // Archived decks are left out, and the id breaks ties between equal creation times, which
    // keeps the order stable.
    auto st = core::store::Statement::prepare(
        **lease, "SELECT data FROM decks WHERE piece_id = ? AND archived = 0 ORDER BY created_at, id");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind(1, piece_id); !b) return fail(std::move(b.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return fail(std::move(row.error()));
      if (!*row) break;
      rows.push_back(st->column_text(0).value_or(""));
    }
  }
  std::vector<LinkedDeck> out;
  out.reserve(rows.size());
  for (const auto& text : rows) {
    auto deck = decode_deck(text);
    if (!deck) return fail(std::move(deck.error()));
    auto findings = stored_findings(*ctx, deck->id);
    if (!findings) return fail(std::move(findings.error()));
    auto hash = model::deck_content_hash(*deck);
    if (!hash) return fail(std::move(hash.error()));
    LinkedDeck linked;
    linked.deck_id = deck->id;
    linked.piece_id = std::string(piece_id);
    linked.title = deck->title;
    linked.content_hash = std::move(*hash);
    for (auto& b : model::deck_review_blocks(*deck)) {
      linked.blocks.push_back(LinkedDeckBlock{std::move(b.slide_id), std::move(b.element_id), std::move(b.text),
                                              std::move(b.source_ids), b.slide_number});
    }
    linked.source_ids = model::deck_source_ids(*deck);
    // The scan text includes hidden slides while the blocks above skip them, so a deck can have a
    // pending critical finding that no block shows.
    linked.privacy_critical_pending = pending_critical(*ctx, *deck, *findings);
    linked.revision = deck->revision;
    out.push_back(std::move(linked));
  }
  return out;
}

contracts::Result<std::optional<std::string>> Links::piece_for_deck(std::string_view deck_id) {
  auto ctx = ctx_.lock();
  if (!ctx) return fail(context_gone());
  auto lease = ctx->db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(**lease, "SELECT piece_id FROM decks WHERE id = ?");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, deck_id); !b) return fail(std::move(b.error()));
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  // An unknown deck gives the same empty result as a deck without a piece. Unlike decks_for_piece,
  // this query also finds archived decks.
  if (!*row) return std::optional<std::string>();
  return st->column_text(0);
}

std::vector<contracts::capability::Capability> capabilities(const std::weak_ptr<core::context::AppContext>& ctx) {
  using contracts::capability::Availability;
  using contracts::capability::Capability;
  std::vector<Capability> rows;
  rows.push_back(Capability{"slides.export", "Exportación de láminas", Availability::Available,
                            "PNG, PDF vectorial con fuentes IBM Plex incrustadas y PPTX con texto, tablas, gráficos y "
                            "formas editables, generados en este equipo.",
                            "Canvas 2D de la vista web + pdf-lib + PptxGenJS"});
  auto live = ctx.lock();
  // An expired context counts as having no scanner, so the row is still produced, as a missing
  // requirement.
  const bool scanner = live && live->services.privacy() != nullptr;
  rows.push_back(Capability{
      "slides.privacy_preflight", "Datos sensibles en láminas",
      scanner ? Availability::Available : Availability::MissingRequirement,
      scanner ? "El texto de las láminas se analiza en local antes de exportar; los hallazgos críticos bloquean. No "
                "garantiza anonimato."
              : "El detector local de privacidad no está registrado: las láminas se exportan sin análisis y el "
                "manifiesto lo indica.",
      std::nullopt});
  return rows;
}

}  // namespace slides
