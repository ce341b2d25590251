/*
 * Each command loads or builds a whole record, changes it in memory and writes it back, returning
 * at the first failure. Watches go through the store functions, while an acknowledged alert is
 * read and updated here with its own SQL. Both free texts, a new watch's query and an alert's
 * note, pass through trim_unicode first, so their length limits count code points, not bytes.
 * Deleting a watch and acknowledging an alert announce the change only once the database call has
 * succeeded.
 */
#include "evidence/guardian/commands.hpp"

#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "contracts/ids.hpp"
#include "core/settings/settings.hpp"
#include "core/store/db.hpp"
#include "evidence/guardian/alerts.hpp"
#include "evidence/guardian/store.hpp"
#include "evidence/text.hpp"

namespace evidence::guardian {

namespace {

using contracts::AppError;
using core::store::Statement;

// The text without White_Space at either end, and its length in code points. Bytes that are not
// UTF-8 count one each and are never trimmed.
struct Trimmed {
  std::string text;
  // Can be smaller than text.size(): "año" has 3 code points in 4 bytes.
  std::size_t chars = 0;
};

// Lists where each code point starts, narrows that list from both ends, then cuts the bytes in
// between. For " año " the starts are 0, 1, 2, 4 and 5; first becomes 1 and last 4, so bytes 1 to
// 4 are kept and chars is 3.
Trimmed trim_unicode(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  std::vector<std::pair<int32_t, bool>> starts;  // offset of each code point, and whether it is white space
  for (int32_t i = 0; i < n;) {
    const int32_t at = i;
    UChar32 c = 0;
    // Moves i past what it read, which is why the loop has no increment, and sets c negative for
    // ill-formed input; the next line tests for that before asking about white space.
    U8_NEXT(p, i, n, c);
    starts.emplace_back(at, c >= 0 && u_isUWhiteSpace(c));
  }
  std::size_t first = 0, last = starts.size();
  while (first < last && starts[first].second) ++first;
  while (last > first && starts[last - 1].second) --last;
  Trimmed out;
  // Empty or all-blank input ends here with an empty text and 0 chars; going on would index
  // starts[first], which does not exist for an empty input.
  if (first == last) return out;
  const auto begin = static_cast<std::size_t>(starts[first].first);
  // last is one past the final kept code point. When nothing was trimmed at the end there is no
  // such entry, and the cut runs to the end of the input.
  const auto end = last < starts.size() ? static_cast<std::size_t>(starts[last].first) : s.size();
  out.text = std::string(s.substr(begin, end - begin));
  out.chars = last - first;
  return out;
}

}  // namespace

// The parts are read one after another, not as one snapshot: a run that ends in between can show
// in the alerts while last_run still holds the summary before it.
Result<GuardianOverview> overview(const AppContext& ctx) {
  GuardianOverview out;
  auto last = core::settings::get_raw(*ctx.db, kLastRunSetting);
  if (!last) return contracts::fail(std::move(last).error());
  if (*last) {
    // A summary that does not decode is dropped without an error, so it cannot keep the rest of
    // the overview from loading.
    auto summary = contracts::json::from_value<GuardianCheckSummary>(**last);
    if (summary) out.last_run = std::move(*summary);
  }
  auto s = settings(ctx);
  if (!s) return contracts::fail(std::move(s).error());
  out.settings = *s;
  auto w = watches(ctx);
  if (!w) return contracts::fail(std::move(w).error());
  out.watches = std::move(*w);
  auto a = alerts(ctx, false);
  if (!a) return contracts::fail(std::move(a).error());
  out.alerts = std::move(*a);
  out.offline_notice = std::string(kOfflineNotice);
  return out;
}

// The target is normalised before the lookup, so spellings that normalise alike meet on one watch
// instead of making a second.
Result<GuardianWatch> add_watch(const AppContext& ctx, const WatchAddArgs& args) {
  std::string target;
  switch (args.kind) {
    case WatchKind::Doi: {
      auto doi = evidence::text::normalize_doi(args.target);
      if (!doi) return contracts::fail(AppError::invalid("El DOI no es válido."));
      target = std::move(*doi);
      break;
    }
    case WatchKind::Pmid: {
      auto pmid = evidence::text::normalize_pmid(args.target);
      if (!pmid) return contracts::fail(AppError::invalid("El PMID no es válido."));
      target = std::move(*pmid);
      break;
    }
    case WatchKind::PubmedQuery: {
      auto trimmed = trim_unicode(args.target);
      // Both ends are allowed: 3 and 500 pass, 2 and 501 fail, and a query of blanks counts as 0.
      if (trimmed.chars < 3 || trimmed.chars > 500) {
        return contracts::fail(AppError::invalid("La consulta debe tener entre 3 y 500 caracteres."));
      }
      target = std::move(trimmed.text);
      break;
    }
  }
  auto existing = watch_by_target(ctx, args.kind, target);
  if (!existing) return contracts::fail(std::move(existing).error());
  // For an existing watch the source_id and line_id of the arguments are ignored; the stored ones
  // stay. One already enabled is returned without a write.
  if (*existing) {
    GuardianWatch watch = std::move(**existing);
    if (watch.enabled) return watch;
    watch.enabled = true;
    if (auto st = save_watch(ctx, watch); !st) return contracts::fail(std::move(st).error());
    return watch;
  }
  GuardianWatch watch;
  watch.id = contracts::ids::new_id();
  watch.kind = args.kind;
  watch.target = std::move(target);
  watch.source_id = args.source_id;
  watch.line_id = args.line_id;
  watch.enabled = true;
  watch.created_at = contracts::ids::now_ts();
  if (auto st = save_watch(ctx, watch); !st) return contracts::fail(std::move(st).error());
  return watch;
}

Result<GuardianWatch> set_enabled(const AppContext& ctx, const std::string& id, bool enabled) {
  auto found = watch_by_id(ctx, id);
  if (!found) return contracts::fail(std::move(found).error());
  if (!*found) return contracts::fail(AppError::not_found("vigilancia"));
  GuardianWatch watch = std::move(**found);
  watch.enabled = enabled;
  if (auto st = save_watch(ctx, watch); !st) return contracts::fail(std::move(st).error());
  return watch;
}

// The result says whether a row was removed. A false result is still announced; a database failure
// returns before the announcement.
Result<bool> delete_watch(const AppContext& ctx, const std::string& id) {
  auto removed = delete_watch_row(ctx, id);
  if (!removed) return contracts::fail(std::move(removed).error());
  ctx.events.entity_changed(kWatchEntity, id);
  return *removed;
}

// Acknowledging again is allowed and replaces the note. Without the mark the kind is left as
// stored, so an alert marked earlier keeps its consensus change.
Result<GuardianAlert> ack_alert(const AppContext& ctx, const std::string& id, const std::string& note,
                                bool mark_consensus_change) {
  GuardianAlert alert;
  {
    // The block gives the statement and the lease back before the note is checked and before the
    // second lease is taken, so this command does not hold two at once.
    auto lease = ctx.db->acquire();
    if (!lease) return contracts::fail(std::move(lease).error());
    auto stmt = Statement::prepare(**lease, "SELECT data FROM guardian_alerts WHERE id = ?");
    if (!stmt) return contracts::fail(std::move(stmt).error());
    if (auto st = stmt->bind(1, id); !st) return contracts::fail(std::move(st).error());
    auto row = stmt->step();
    if (!row) return contracts::fail(std::move(row).error());
    if (!*row) return contracts::fail(AppError::not_found("alerta"));
    auto decoded = contracts::json::from_text<GuardianAlert>(stmt->column_text(0).value_or(""));
    if (!decoded) return contracts::fail(AppError::from_json(decoded.error().text()));
    alert = std::move(*decoded);
  }
  auto trimmed = trim_unicode(note);
  if (mark_consensus_change) {
    // Measured after trimming, so blanks cannot fill up the minimum: 19 letters and 5 trailing
    // spaces are refused. Nothing has been written yet at this point.
    if (trimmed.chars < 20) {
      auto e = AppError::invalid(
          "Para marcar un cambio demostrado de consenso, explica en qué te basas (mínimo 20 caracteres).");
      e.recovery = "Cita la guía o la revisión que lo demuestra. Queda registrado como decisión tuya.";
      return contracts::fail(std::move(e));
    }
    alert.kind = contracts::evidence::GuardianAlertKind::DemonstratedConsensusChange;
  }
  alert.acknowledged = true;
  alert.human_note = trimmed.text.empty() ? std::nullopt : std::optional<std::string>(trimmed.text);
  {
    auto lease = ctx.db->acquire();
    if (!lease) return contracts::fail(std::move(lease).error());
    // The acknowledged flag and the kind live both in columns and inside the JSON of data; one
    // UPDATE sets them together so the two forms agree.
    auto stmt = Statement::prepare(**lease, "UPDATE guardian_alerts SET acknowledged = 1, kind = ?, data = ? WHERE id = ?");
    if (!stmt) return contracts::fail(std::move(stmt).error());
    if (auto st = stmt->bind_all(enum_text(alert.kind), contracts::json::to_text(alert), alert.id); !st) {
      return contracts::fail(std::move(st).error());
    }
    if (auto done = stmt->run(); !done) return contracts::fail(std::move(done).error());
  }
  ctx.events.entity_changed(kAlertEntity, alert.id);
  return alert;
}

}  // namespace evidence::guardian
