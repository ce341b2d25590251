/*
 * Checks one guardian watch and turns what it finds into stored alerts. A query watch searches
 * PubMed and compares the ids with those already seen; a DOI or PMID watch refreshes its source
 * and looks at the notices on it. Provider calls go through the functions in CheckCalls, so they
 * can be replaced, and a RunCache lets the watches of one run share claims and pieces. The watch
 * is changed only in memory, and saving it is left to the caller. No answer from the providers
 * counts as an outcome, not as an error.
 */
#include "evidence/guardian/check.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "contracts/piece_records.hpp"
#include "core/log/log.hpp"
#include "core/store/db.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_evidence.hpp"
#include "evidence/guardian/alerts.hpp"
#include "evidence/providers/pubmed.hpp"
#include "evidence/sources/store.hpp"

namespace evidence::guardian {

namespace {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::evidence::GuardianAlert;
using contracts::evidence::GuardianAlertKind;
using contracts::evidence::SourceNotice;
using contracts::evidence::WatchKind;
using core::store::Statement;
using Kind = sources::SourceIdentifier::Kind;

// What a notice becomes in an alert: the kind, and the words that follow the quoted title. The
// phrase is a view of a string literal, so it stays valid when the struct is copied.
struct NoticeAlert {
  GuardianAlertKind kind;
  std::string_view phrase;
};

// PREPRINT raises nothing.
std::optional<NoticeAlert> alert_for(SourceNotice notice) {
  switch (notice) {
    case SourceNotice::Retracted:
    case SourceNotice::Withdrawn:
      return NoticeAlert{GuardianAlertKind::Retraction, "está retractado o retirado"};
    case SourceNotice::ExpressionOfConcern:
      return NoticeAlert{GuardianAlertKind::ExpressionOfConcern, "tiene una expresión de preocupación editorial"};
    case SourceNotice::Corrected:
      return NoticeAlert{GuardianAlertKind::Correction, "tiene una corrección publicada"};
    case SourceNotice::HasPublishedVersion:
      return NoticeAlert{GuardianAlertKind::PublishedVersionOfPreprint,
                         "es un preprint que ya tiene versión publicada"};
    case SourceNotice::Preprint:
      return std::nullopt;
  }
  return std::nullopt;
}

// The first `n` code points of a UTF-8 text (all of it when shorter).
std::string first_chars(std::string_view text, std::size_t n) {
  // Each round takes a lead byte and then its continuation bytes, which have the form 10xxxxxx, so
  // the cut falls between characters. "año" with n = 2 gives the three bytes of "añ".
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

std::string providers_text(const SourceRecord& record) {
  std::string out(contracts::evidence::display_name(record.provider));
  for (auto p : record.confirmed_by) {
    out += ", ";
    out += contracts::evidence::display_name(p);
  }
  return out;
}

void log_offline(const GuardianWatch& watch, std::string_view what) {
  core::log::get("evidence")->warn("vigilancia {}: sin respuesta de los proveedores ({})", watch.id, what);
}

// OFFLINE: the outcome changes, the check time and the source stay.
std::uint32_t offline(GuardianWatch& watch, std::string_view why) {
  // The reason reaches only the log. The caller gets an ordinary count of 0, so a run over several
  // watches can go on.
  log_offline(watch, why);
  watch.last_outcome = std::string(kOutcomeOffline);
  return 0;
}

// The library's resolution of a target it does not hold: a record, or the failure (NOT_FOUND when
// no provider knows the identifier).
Result<SourceRecord> resolve_target(const AppContext& ctx, const std::string& target, const CheckCalls& calls) {
  const auto id = evidence::text::detect_identifier(target);
  if (!id) {
    auto e = AppError::invalid("Eso no es un DOI ni un PMID.");
    e.recovery = "Escribe un DOI (10.xxxx/…) o un PMID (solo dígitos), o usa la búsqueda por texto.";
    return contracts::fail(std::move(e));
  }
  auto answer = calls.lookup(ctx, *id);
  // A found record is stored at once, and the stored version is what the caller gets. The
  // NOT_FOUND case below keeps its own error code, by which check_source tells an unknown
  // identifier from an outage.
  if (auto* found = std::get_if<sources::Found>(&answer)) return sources::upsert(ctx, std::move(found->record));
  if (std::holds_alternative<sources::NotFound>(answer)) return contracts::fail(sources::not_found(*id));
  // After a failed lookup the library gets another chance: a record held under the detected DOI or
  // PMID is used in place of the error. Other kinds of identifier cannot be searched this way and
  // return the lookup error.
  AppError lookup_error = std::get<sources::Failed>(std::move(answer)).error;
  std::optional<std::string> doi, pmid;
  if (id->kind == Kind::Doi) doi = id->value;
  if (id->kind == Kind::Pmid) pmid = id->value;
  if (!doi && !pmid) return contracts::fail(std::move(lookup_error));
  auto held = sources::find_existing(ctx, doi, pmid);
  if (!held) return contracts::fail(std::move(held).error());
  if (*held) return std::move(**held);
  return contracts::fail(std::move(lookup_error));
}

Result<std::vector<Claim>> list_claims(const AppContext& ctx) { return ctx.store->list_all<Claim>(kClaimWindow); }

Result<std::uint32_t> check_source(const AppContext& ctx, GuardianWatch& watch, const CheckCalls& calls,
                                   RunCache* cache) {
  // The library record is sought by the remembered id first and by the target second, so a watch
  // whose link is missing or leads nowhere can still find its source.
  std::optional<SourceRecord> held;
  if (watch.source_id) {
    auto found = ctx.store->find<SourceRecord>(*watch.source_id);
    if (!found) return contracts::fail(std::move(found).error());
    held = std::move(*found);
  }
  if (!held) {
    // Only one of the two is filled, the one the watch was made with. Each kind other than Doi is
    // taken as a PMID here, which holds because check_watch sends query watches to check_query.
    std::optional<std::string> doi, pmid;
    (watch.kind == WatchKind::Doi ? doi : pmid) = watch.target;
    auto found = sources::find_existing(ctx, doi, pmid);
    if (!found) return contracts::fail(std::move(found).error());
    held = std::move(*found);
  }

  // A held record is revalidated and an unheld one is resolved from its target; both ways end with
  // the current version in record. An offline result returns before the link and the check time
  // are touched.
  SourceRecord record;
  if (held) {
    auto checked = calls.revalidate(ctx, held->id);
    if (!checked) return offline(watch, checked.error().log_text());
    if (checked->outcome == kOutcomeOffline) return offline(watch, "revalidación OFFLINE");
    record = std::move(checked->source);
  } else {
    auto resolved = resolve_target(ctx, watch.target, calls);
    if (!resolved) {
      // Not found is an answer from the providers, so the check time moves on, unlike in the
      // offline case. The watch's source_id stays as it was.
      if (resolved.error().code == ErrorCode::NotFound) {
        watch.last_checked_at = contracts::ids::now_ts();
        watch.last_outcome = std::string(kOutcomeNotFound);
        return 0u;
      }
      return offline(watch, resolved.error().log_text());
    }
    record = std::move(*resolved);
  }
  // With the link set, the next check finds the record by id. These fields change before the
  // alerts are saved, so after a later error the caller still holds an updated watch.
  watch.source_id = record.id;
  watch.last_checked_at = contracts::ids::now_ts();
  watch.last_outcome = std::string(kOutcomeOk);

  // Without a shared cache a local one serves this call. Claims are loaded by the first watch that
  // needs them and reused by the later ones, which therefore all work from the same list.
  RunCache own;
  RunCache& run = cache ? *cache : own;
  if (!run.claims) {
    auto claims = list_claims(ctx);
    if (!claims) return contracts::fail(std::move(claims).error());
    run.claims = std::move(*claims);
  }
  auto rest = affected(ctx, record.id, *run.claims, &run);
  if (!rest) return contracts::fail(std::move(rest).error());

  const std::string providers = providers_text(record);
  const std::string date = first_chars(record.last_checked_at, 10);
  std::uint32_t count = 0;
  // The affected lists were worked out once and go into the alert of each notice. The notice's
  // display name is the dedupe key, so a notice still present at the next check adds no second
  // alert.
  for (auto notice : record.notices) {
    const auto mapped = alert_for(notice);
    if (!mapped) continue;
    const std::string_view display = contracts::evidence::display_name(notice);
    GuardianAlert alert;
    alert.id = contracts::ids::new_id();
    alert.watch_id = watch.id;
    alert.kind = mapped->kind;
    alert.title = fmt::format("«{}» {}", record.title, mapped->phrase);
    alert.explanation = fmt::format(
        "Dato comprobable: el registro de la fuente ({}), consultado el {}, incluye el aviso «{}». Afecta a {} "
        "afirmación(es) y {} pieza(s). Lumivale no ha cambiado ninguna pieza: decide tú qué hacer.",
        providers, date, display, rest->claim_ids.size(), rest->piece_ids.size());
    alert.source_id = record.id;
    alert.affected_piece_ids = rest->piece_ids;
    alert.affected_claim_ids = rest->claim_ids;
    alert.detected_at = contracts::ids::now_ts();
    auto stored = save_alert(ctx, alert, display);
    if (!stored) return contracts::fail(std::move(stored).error());
    // Counts new rows, not notices: with two notices of which one was stored earlier, the result
    // is 1.
    if (*stored) ++count;
  }
  return count;
}

Result<std::vector<std::string>> seen_ids(const AppContext& ctx, const std::string& watch_id) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = Statement::prepare(**lease, "SELECT external_id FROM guardian_seen WHERE watch_id = ?");
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind(1, watch_id); !st) return contracts::fail(std::move(st).error());
  std::vector<std::string> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return contracts::fail(std::move(row).error());
    if (!*row) return out;
    out.push_back(stmt->column_text(0).value_or(""));
  }
}

contracts::Status record_seen(const AppContext& ctx, const std::string& watch_id, const std::vector<std::string>& ids) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = Statement::prepare(
      **lease, "INSERT OR IGNORE INTO guardian_seen(watch_id, external_id, first_seen_at) VALUES (?,?,?)");
  if (!stmt) return contracts::fail(std::move(stmt).error());
  // One prepared statement serves all the ids, so it is reset before each new binding. Ids that
  // are already stored are ignored and keep their first_seen_at.
  for (const auto& id : ids) {
    if (auto st = stmt->reset(); !st) return st;
    if (auto st = stmt->bind_all(watch_id, id, contracts::ids::now_ts()); !st) return st;
    if (auto done = stmt->run(); !done) return contracts::fail(std::move(done).error());
  }
  return {};
}

Result<std::uint32_t> check_query(const AppContext& ctx, GuardianWatch& watch, const CheckCalls& calls) {
  auto found = calls.search_ids(ctx, watch.target, kQuerySearchMax, "pub_date");
  if (!found) return offline(watch, found.error().log_text());
  auto seen = seen_ids(ctx, watch.id);
  if (!seen) return contracts::fail(std::move(seen).error());
  // With no id recorded for this watch yet, the results only become its baseline. Otherwise the
  // first check would raise alerts for articles that were there all along.
  const bool baseline = seen->empty();
  const std::set<std::string> known(seen->begin(), seen->end());
  std::vector<std::string> fresh;
  for (const auto& id : *found) {
    // Keeps the order of the search and drops ids repeated within one answer, so fresh holds each
    // new id once.
    if (!known.contains(id) && std::find(fresh.begin(), fresh.end(), id) == fresh.end()) fresh.push_back(id);
  }

  std::uint32_t count = 0;
  if (!baseline && !fresh.empty()) {
    auto records = calls.fetch_pmids(ctx, fresh);
    // Leaving here skips record_seen, so the same ids are still new at the next check.
    if (!records) return offline(watch, records.error().log_text());
    // At most kQueryAlertMax articles are stored and announced. All of fresh is recorded as seen
    // below, so the ones beyond that limit raise no alert later.
    const std::size_t n = std::min(records->size(), kQueryAlertMax);
    for (std::size_t i = 0; i < n; ++i) {
      // Copied before the record is moved into upsert, since its fields cannot be relied on
      // afterwards.
      const std::string pmid = (*records)[i].pmid.value_or("");
      auto stored = sources::upsert(ctx, std::move((*records)[i]));
      if (!stored) return contracts::fail(std::move(stored).error());
      GuardianAlert alert;
      alert.id = contracts::ids::new_id();
      alert.watch_id = watch.id;
      alert.kind = GuardianAlertKind::NewPotentiallyRelevantArticle;
      alert.title = fmt::format("Nuevo artículo potencialmente relevante: «{}»", stored->title);
      alert.explanation = fmt::format(
          "Aparece por primera vez en tu consulta vigilada de PubMed «{}» (PMID {}). Es un resultado de búsqueda: no "
          "implica un cambio de consenso ni que contradiga tus piezas. Léelo antes de sacar conclusiones.",
          watch.target, pmid);
      alert.new_source_id = stored->id;
      alert.detected_at = contracts::ids::now_ts();
      // The key for PMID 123 is "pmid:123", which gives an article one alert per watch even when
      // an earlier check stopped before recording it as seen.
      auto saved = save_alert(ctx, alert, "pmid:" + pmid);
      if (!saved) return contracts::fail(std::move(saved).error());
      if (*saved) ++count;
    }
  }
  // Recording comes after the alerts on purpose of order: had it come first, a failed save would
  // leave ids marked as seen without an alert. As it is, they stay new and the next check tries
  // again, while the dedupe key holds back alerts already saved.
  if (auto st = record_seen(ctx, watch.id, fresh); !st) return contracts::fail(std::move(st).error());
  watch.last_checked_at = contracts::ids::now_ts();
  // The baseline text gives the size of the whole answer, not the number of new ids.
  watch.last_outcome = baseline ? fmt::format("OK (línea base de {} resultados)", found->size()) : std::string(kOutcomeOk);
  return count;
}

}  // namespace

CheckCalls CheckCalls::over(sources::ProviderCalls providers) {
  // The four functions share one constant set of providers. Each holds a reference count on it, so
  // it outlives this call and copying a CheckCalls does not copy the providers.
  auto p = std::make_shared<const sources::ProviderCalls>(std::move(providers));
  CheckCalls c;
  c.revalidate = [p](const AppContext& ctx, const std::string& id) { return sources::revalidate(ctx, id, *p); };
  c.lookup = [p](const AppContext& ctx, const sources::SourceIdentifier& id) { return sources::lookup(ctx, id, *p); };
  c.search_ids = [p](const AppContext& ctx, std::string_view query, std::uint32_t max, std::string_view sort) {
    return p->pubmed_search_ids(ctx, query, max, sort);
  };
  c.fetch_pmids = [p](const AppContext& ctx, const std::vector<std::string>& pmids) {
    return p->pubmed_fetch_pmids(ctx, pmids);
  };
  return c;
}

CheckCalls CheckCalls::real() { return over(sources::ProviderCalls::real()); }

Result<Affected> affected(const AppContext& ctx, const std::string& source_id, const std::vector<Claim>& claims,
                          RunCache* cache) {
  RunCache own;
  // Refers either to the caller's cache or to own, which is declared in the function's scope so
  // that the reference stays valid to the end.
  auto& known = (cache ? *cache : own).script_pieces;
  Affected out;
  auto add_piece = [&](const std::string& id) {
    // One piece can be reached through several claims or scripts. The linear search keeps it
    // single and preserves the order in which pieces are first met.
    if (std::find(out.piece_ids.begin(), out.piece_ids.end(), id) == out.piece_ids.end()) out.piece_ids.push_back(id);
  };
  for (const auto& claim : claims) {
    // A claim counts once, however many of its links name the source.
    const bool links = std::any_of(claim.links.begin(), claim.links.end(),
                                   [&](const auto& link) { return link.source_id == source_id; });
    if (!links) continue;
    out.claim_ids.push_back(claim.id);
    if (claim.piece_id) add_piece(*claim.piece_id);
    // A claim can lead to pieces directly and through its script, and both ways are followed.
    if (claim.script_id) {
      auto held = known.find(*claim.script_id);
      // The pieces of a script are queried once and then kept under its id. An empty list is kept
      // as well, so a script without pieces is not queried again.
      if (held == known.end()) {
        auto pieces = core::store::list_pieces<contracts::ContentPiece>(
            *ctx.store, core::store::PieceFilter{"script_id", *claim.script_id});
        if (!pieces) return contracts::fail(std::move(pieces).error());
        std::vector<std::string> ids;
        ids.reserve(pieces->size());
        for (const auto& piece : *pieces) ids.push_back(piece.id);
        held = known.emplace(*claim.script_id, std::move(ids)).first;
      }
      for (const auto& id : held->second) add_piece(id);
    }
  }
  return out;
}

// Only the source path takes the cache, as new search results are not matched against claims.
Result<std::uint32_t> check_watch(const AppContext& ctx, GuardianWatch& watch, const CheckCalls& calls, RunCache* cache) {
  if (watch.kind == WatchKind::PubmedQuery) return check_query(ctx, watch, calls);
  return check_source(ctx, watch, calls, cache);
}

}  // namespace evidence::guardian
