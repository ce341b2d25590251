/*
 * Gathers what is wrong with a piece as a whole and keeps the human decisions on it. Each finding
 * has a key made of its rule and, where needed, the id of its cause; decisions are stored in a
 * table under piece id and key, so they find their finding again after a rebuild. Personal data is
 * read from the store, which is why the text is scanned first and the findings are listed
 * afterwards. Conflicts are matched as folded terms in the piece text, and blocking findings
 * ignore stored decisions.
 */
#include "evidence/review/findings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "contracts/ids.hpp"
#include "contracts/privacy_records.hpp"
#include "core/store/db.hpp"
#include "core/store/stored_evidence.hpp"
#include "evidence/claims/sentences.hpp"
#include "evidence/review/inputs.hpp"
#include "evidence/text.hpp"
#include "privacy/finding_store.hpp"
#include "privacy/pattern.hpp"

namespace evidence::review {

using contracts::AppError;
using contracts::fail;
namespace ce = contracts::evidence;

namespace {

constexpr std::string_view kSourceSuggestionGone = "Quita la cita o vuelve a importar la fuente.";

// Terms and texts both go through this before they are compared, so differences of case do not
// prevent a match. Changing it for one side only would make matches fail.
std::string folded(std::string_view text) { return privacy::detector::lower(evidence::text::fold(text)); }

// The subject a piece's reviewed text is scanned under: the one the publication editor scans a
// publication under, else the piece itself (both listed on the review page).
std::string_view review_subject_type(const contracts::ContentPiece& piece) {
  return contracts::is_publication_kind(piece.kind) ? "publication" : "piece";
}

// Finding id -> fingerprint of the stored findings of a subject id, whatever their subject type.
Result<std::map<std::string, std::string>> finding_fingerprints(const AppContext& ctx, const std::string& subject_id) {
  // A failed read is returned as an error and not as an empty map, since the caller would
  // otherwise count the same datum once per subject.
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease).error());
  auto stmt = core::store::Statement::prepare(
      **lease, "SELECT finding_id, fingerprint FROM privacy_finding_meta WHERE subject_id = ?");
  if (!stmt) return fail(std::move(stmt).error());
  if (auto st = stmt->bind_all(subject_id); !st) return fail(std::move(st).error());
  std::map<std::string, std::string> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(std::move(row).error());
    if (!*row) break;
    out.insert_or_assign(stmt->column_text(0).value_or(""), stmt->column_text(1).value_or(""));
  }
  return out;
}

}  // namespace

std::pair<std::string, ReviewFinding> piece_finding(std::string rule, FindingSeverity severity, std::string key,
                                                    std::string message, std::optional<std::string> suggestion,
                                                    std::optional<std::string> source_id) {
  ReviewFinding f;
  // Copied, not moved: the key is still needed as the first half of the returned pair. The id has
  // to equal the key because piece_findings looks up stored decisions by f.id.
  f.id = key;
  f.rule = std::move(rule);
  f.severity = severity;
  f.message = std::move(message);
  f.source_id = std::move(source_id);
  f.suggestion = std::move(suggestion);
  f.detector = "rules";
  return {std::move(key), std::move(f)};
}

std::string prepare_text(std::string_view text) { return " " + folded(text) + " "; }

// One match among the entity, the products and the topics is enough. The text must come from
// prepare_text, as the terms are folded here but the text is taken as it is.
bool applies(const contracts::ConflictDisclosure& disclosure, std::string_view prepared) {
  auto matches = [&](std::string_view term) {
    const std::string t = folded(term);
    // Terms are searched as substrings, so those under three characters after folding are ignored:
    // a two-letter topic would turn up inside unrelated words, and an empty one would be found in
    // every text.
    return claims::char_count(t) >= 3 && prepared.find(t) != std::string_view::npos;
  };
  if (matches(disclosure.entity)) return true;
  for (const auto& p : disclosure.products) {
    if (matches(p)) return true;
  }
  for (const auto& t : disclosure.topics) {
    if (matches(t)) return true;
  }
  return false;
}

std::vector<std::string> applicable_conflicts(const std::vector<contracts::ConflictDisclosure>& disclosures,
                                              std::string_view text) {
  // Prepared once for the whole list, as folding the full text again for each disclosure would
  // give the same result.
  const std::string prepared = prepare_text(text);
  std::vector<std::string> out;
  for (const auto& d : disclosures) {
    if (!applies(d, prepared)) continue;
    out.push_back(d.sponsored_content ? "Contenido patrocinado. " + d.statement : d.statement);
  }
  return out;
}

// Tells three cases apart: no row (nobody has decided, an empty optional), a row with resolved = 0
// (reopened, no note) and a row with resolved = 1 and its note.
Result<std::optional<StoredResolution>> piece_finding_state(const AppContext& ctx, const std::string& piece_id,
                                                            const std::string& finding_key) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease).error());
  auto stmt = core::store::Statement::prepare(
      **lease, "SELECT resolved, resolution_note FROM evidence_piece_findings WHERE piece_id = ? AND finding_key = ?");
  if (!stmt) return fail(std::move(stmt).error());
  if (auto st = stmt->bind_all(piece_id, finding_key); !st) return fail(std::move(st).error());
  auto row = stmt->step();
  if (!row) return fail(std::move(row).error());
  if (!*row) return std::optional<StoredResolution>();
  return std::optional<StoredResolution>(StoredResolution{stmt->column_int64(0) != 0, stmt->column_text(1)});
}

// Each block below appends to one list, and the stored decisions are laid over it at the end. Any
// failed read gives up the whole list, because a partial one would look like a piece with fewer
// problems.
Result<std::vector<ReviewFinding>> piece_findings(const AppContext& ctx, const contracts::ContentPiece& piece,
                                                  const std::vector<Claim>& claims,
                                                  const std::vector<contracts::ConflictDisclosure>& disclosures,
                                                  const std::vector<LinkedDeck>& decks) {
  std::vector<ReviewFinding> out;
  // The key half of the pair can be dropped here, since the finding carries the same text as its
  // id.
  auto add = [&](std::pair<std::string, ReviewFinding> f) { out.push_back(std::move(f.second)); };

  for (const auto& deck : decks) {
    // Only a deck with a known count other than zero gets a finding. The deck id is part of the
    // key, so two decks with pending data give two separate findings.
    if (!deck.privacy_critical_pending || *deck.privacy_critical_pending == 0) continue;
    add(piece_finding(
        "PERSONAL_DATA", FindingSeverity::Blocking, "PERSONAL_DATA:DECK:" + deck.deck_id,
        fmt::format("El mazo de láminas «{}» tiene {} posible(s) dato(s) personal(es) crítico(s) sin revisar.",
                    deck.title, *deck.privacy_critical_pending),
        "Ábrelo en Vazirud y revísalos en el preflight: corrige el texto o márcalos como falso positivo.",
        std::nullopt));
  }

  // The text under review is scanned here whenever its stored findings are not of this very text,
  // so no page has to have scanned it first.
  // A video piece's is what it exports: its list's texts, each found at its item and time.
  auto scanned_text = privacy_text(ctx, piece, decks);
  if (!scanned_text) return fail(std::move(scanned_text).error());
  // This has to come before the subjects are read below: the counts are taken from stored
  // findings, and a scan run later would leave them describing an earlier text.
  if (auto scans = ctx.services.text_findings()) {
    auto scanned = scans->ensure_scanned_timed(review_subject_type(piece), piece.id, scanned_text->text,
                                               scanned_text->spans);
    if (!scanned) return fail(std::move(scanned).error());
  }
  // A second text, apart from the one scanned for personal data: this one is used further down to
  // match the declared conflicts.
  auto text = piece_text(ctx, piece, decks);
  if (!text) return fail(std::move(text).error());

  // Findings may be stored under the piece itself or under the script, session or edit list it
  // refers to, so all of those that are set are searched.
  std::vector<std::string> subjects{piece.id};
  for (const auto* s : {&piece.script_id, &piece.session_id, &piece.edl_id}) {
    if (*s) subjects.push_back(**s);
  }
  // One datum found in two subjects (the script and the whole piece) counts once: by fingerprint.
  std::set<std::string> critical;
  std::set<std::string> review;
  for (const auto& subject : subjects) {
    auto found = ctx.store->list_by<contracts::privacy::PrivacyFinding>("subject_id", subject);
    if (!found) return fail(std::move(found).error());
    auto prints = finding_fingerprints(ctx, subject);
    if (!prints) return fail(std::move(prints).error());
    // Of the session, a video piece answers for what its screen showed (the frame scans); the
    // transcript's findings belong to the session's own panel, as the piece exports its list.
    const bool session_of_video = piece.edl_id && piece.session_id && subject == *piece.session_id;
    for (const auto& f : *found) {
      // Findings of the exported video's rescan are left to export_clearance, which counts them on
      // its own; counting them here too would report them twice. Those already decided no longer
      // count.
      if (f.subject_type == "export" || f.resolution != contracts::privacy::FindingResolution::Pending) continue;
      if (session_of_video && !std::holds_alternative<contracts::privacy::FrameLocation>(f.location)) continue;
      auto print = prints->find(f.id);
      // The fingerprint is what joins the same datum across subjects; without one, the finding's
      // own id keeps it as a separate entry. The two prefixes stop an id from ever being taken for
      // a fingerprint.
      std::string key = print != prints->end() ? "fp:" + print->second : "id:" + f.id;
      if (f.severity == contracts::privacy::PrivacySeverity::Critical) {
        critical.insert(std::move(key));
      } else {
        review.insert(std::move(key));
      }
    }
  }
  // A datum rated critical in one subject and lower in another counts only as critical. With fp:a
  // critical in the piece, and fp:a and fp:b lower in the script, the result is one critical and
  // one to review, not one and two.
  for (const auto& key : critical) review.erase(key);
  // However many data are pending, each of the two groups makes a single finding with a fixed key,
  // and the number appears only in the message.
  if (!critical.empty()) {
    add(piece_finding("PERSONAL_DATA", FindingSeverity::Blocking, "PERSONAL_DATA",
                      fmt::format("Hay {} posible(s) dato(s) personal(es) crítico(s) sin revisar en esta pieza.",
                                  critical.size()),
                      "Revísalos en el panel de privacidad: redáctalos, enmascáralos o descártalos como falsos positivos.",
                      std::nullopt));
  }
  if (!review.empty()) {
    add(piece_finding("PERSONAL_DATA_REVIEW", FindingSeverity::Review, "PERSONAL_DATA_REVIEW",
                      fmt::format("Hay {} posible(s) dato(s) personal(es) pendiente(s) de revisar.", review.size()),
                      "Revísalos en el panel de privacidad.", std::nullopt));
  }

  const std::string prepared = prepare_text(*text);
  for (const auto& d : disclosures) {
    if (!applies(d, prepared)) continue;
    std::string suggestion = fmt::format("Confirma que la declaración se muestra en la pieza: «{}».", d.statement);
    // A disclosure gives one finding, never both: the sponsored form replaces the conflict form.
    // The disclosure id in the key lets each one be settled separately.
    if (d.sponsored_content) {
      add(piece_finding("SPONSORED_CONTENT", FindingSeverity::Review, "SPONSORED_CONTENT:" + d.id,
                        fmt::format("Esta pieza trata un tema con relación patrocinada declarada ({}). Debe "
                                    "identificarse como contenido patrocinado.",
                                    d.entity),
                        std::move(suggestion), std::nullopt));
    } else {
      // The message ends in its own full stop, so the entity's trailing ones are removed first:
      // "Ejemplo S.A." becomes "Ejemplo S.A" and the sentence ends in "S.A." and not "S.A..". Only
      // this copy is changed.
      std::string entity = d.entity;
      while (!entity.empty() && entity.back() == '.') entity.pop_back();
      add(piece_finding(
          "COI_DISCLOSURE_REQUIRED", FindingSeverity::Review, "COI_DISCLOSURE_REQUIRED:" + d.id,
          fmt::format("Esta pieza trata un tema sobre el que tienes un conflicto de intereses declarado con {}.", entity),
          std::move(suggestion), std::nullopt));
    }
  }

  // One link from any claim is enough to take a source out of the checks below, which cover just
  // the sources cited elsewhere in the piece.
  std::set<std::string> linked;
  for (const auto& c : claims) {
    for (const auto& l : c.links) linked.insert(l.source_id);
  }
  auto cited = piece_source_ids(ctx, piece, claims, decks);
  if (!cited) return fail(std::move(cited).error());
  for (const auto& id : *cited) {
    if (linked.contains(id)) continue;
    auto source = ctx.store->find<ce::SourceRecord>(id);
    if (!source) return fail(std::move(source).error());
    if (!*source) {
      add(piece_finding("SOURCE_NOT_FOUND", FindingSeverity::Blocking, "SOURCE_NOT_FOUND:" + id,
                        "La pieza cita una fuente que ya no existe en la biblioteca.", std::string(kSourceSuggestionGone),
                        id));
      // Without a record there is no status or notice to look at. Skipping on also means the same
      // SOURCE_NOT_FOUND key cannot be added a second time for this source by the next check.
      continue;
    }
    const auto& s = **source;
    // There is no skip after this one, so a source that failed validation and is also retracted
    // gives two findings, under different keys.
    if (s.validation_status == ce::SourceValidationStatus::NotFound ||
        s.validation_status == ce::SourceValidationStatus::Mismatch) {
      add(piece_finding("SOURCE_NOT_FOUND", FindingSeverity::Blocking, "SOURCE_NOT_FOUND:" + id,
                        fmt::format("La referencia citada «{}» no se corresponde con ningún registro real.", s.title),
                        "Corrige o elimina la referencia.", id));
    }
    // Only retraction and withdrawal block; a source with other notices alone gets no finding
    // here.
    const bool retracted = std::any_of(s.notices.begin(), s.notices.end(), [](ce::SourceNotice n) {
      return n == ce::SourceNotice::Retracted || n == ce::SourceNotice::Withdrawn;
    });
    if (retracted) {
      add(piece_finding("RETRACTED_SOURCE", FindingSeverity::Blocking, "RETRACTED_SOURCE:" + id,
                        fmt::format("La pieza cita «{}», que está retractado o retirado.", s.title),
                        "Elimina la cita o explica expresamente la retractación.", id));
    }
  }

  // Blocking findings are passed over before the lookup, so even a stored row marked as resolved
  // cannot lift one. They go away only when their cause does. For the others, a missing row leaves
  // the finding as it was built.
  for (auto& f : out) {
    if (f.severity == FindingSeverity::Blocking) continue;
    auto state = piece_finding_state(ctx, piece.id, f.id);
    if (!state) return fail(std::move(state).error());
    if (*state) {
      f.resolved = (*state)->resolved;
      f.resolution_note = (*state)->note;
    }
  }
  return out;
}

// Resolving is checked for the kind of finding and for the note, while reopening skips both checks
// and ignores the note passed in. Nothing is written until the checks have passed.
Status resolve_piece_finding(const AppContext& ctx, const std::string& piece_id, const std::string& finding_key,
                             bool resolved, std::string_view note) {
  std::optional<std::string> stored_note;
  if (resolved) {
    auto starts = [&](std::string_view prefix) { return finding_key.starts_with(prefix); };
    // Blocking is judged here by the start of the key, because no finding is at hand.
    // PERSONAL_DATA_REVIEW also starts with PERSONAL_DATA and so needs its own exception:
    // "PERSONAL_DATA:DECK:7" is refused, "PERSONAL_DATA_REVIEW" is accepted. A new blocking rule
    // must be added to this list, or its resolution would be stored and then ignored by
    // piece_findings.
    if ((starts("PERSONAL_DATA") || starts("SOURCE_NOT_FOUND") || starts("RETRACTED_SOURCE")) &&
        !starts("PERSONAL_DATA_REVIEW")) {
      auto e = AppError::make(contracts::ErrorCode::ReviewRequired, std::string(kNotDismissable));
      e.recovery = std::string(kNotDismissableRecovery);
      return fail(std::move(e));
    }
    std::string trimmed(evidence::text::trim(note));
    // Counted after trimming, so spaces cannot fill up a short note: "  ok  " counts as 2 and is
    // refused, while "revisado" has exactly 8 and passes.
    if (claims::char_count(trimmed) < kMinNoteChars) {
      return fail(AppError::make(contracts::ErrorCode::InvalidInput, std::string(kResolveNoteTooShort)));
    }
    stored_note = std::move(trimmed);
  }
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease).error());
  // There is one row per piece and key: a later decision overwrites the earlier one with its note
  // and time, so no trail of former decisions is kept in this table.
  auto stmt = core::store::Statement::prepare(
      **lease,
      "INSERT INTO evidence_piece_findings(piece_id, finding_key, resolved, resolution_note, updated_at) VALUES "
      "(?,?,?,?,?) ON CONFLICT(piece_id, finding_key) DO UPDATE SET resolved = excluded.resolved, resolution_note = "
      "excluded.resolution_note, updated_at = excluded.updated_at");
  if (!stmt) return fail(std::move(stmt).error());
  // The values follow the column order of the statement. When reopening, stored_note is still
  // empty, which clears the note of the earlier resolution.
  if (auto st = stmt->bind_all(piece_id, finding_key, std::int64_t{resolved ? 1 : 0}, stored_note,
                               contracts::ids::now_ts());
      !st) {
    return st;
  }
  if (auto done = stmt->run(); !done) return fail(std::move(done).error());
  return {};
}

}  // namespace evidence::review
