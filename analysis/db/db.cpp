/*
 * Keeps the cut suggestions and the recognition vocabulary in SQLite tables. A cut row holds the
 * whole record as JSON in `data`, from which reads rebuild it, with some fields copied into
 * columns for filtering and ordering. The `user_modified` column divides rows the user made or
 * changed from those a detector may replace, and a new detection is merged around the former.
 * Changes are announced through ctx.events once the write has succeeded; upsert_cut is the
 * exception and leaves that to its caller.
 */
#include "analysis/db/db.hpp"

#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <set>

#include "analysis/cuts/cuts.hpp"
#include "analysis/text/unicode.hpp"
#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/store/db.hpp"

namespace analysis::db {

using contracts::AppError;
using contracts::fail;
using contracts::Result;
using contracts::Status;
using core::store::Connection;
using core::store::Statement;

namespace {

// On conflict the larger `user_modified` wins, so once a row is the user's, a later write with 0
// cannot hand it back to the detectors. `session_id` and `created_at` are left out of the update
// and keep their first values.
constexpr std::string_view kUpsertCut =
    "INSERT INTO analysis_cuts(id, session_id, reason, detector, start_ns, end_ns, accepted, user_modified, data, "
    "created_at, updated_at) VALUES (?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET reason = excluded.reason, "
    "detector = excluded.detector, start_ns = excluded.start_ns, end_ns = excluded.end_ns, accepted = "
    "excluded.accepted, user_modified = MAX(analysis_cuts.user_modified, excluded.user_modified), data = "
    "excluded.data, updated_at = excluded.updated_at";
// A detector's write never changes a row the user made or touched.
constexpr std::string_view kDetectorGuard = " WHERE analysis_cuts.user_modified = 0";
// The id settles the order of cuts with the same start, so repeated reads list them alike.
constexpr std::string_view kListFlagged =
    "SELECT data, user_modified FROM analysis_cuts WHERE session_id = ? ORDER BY start_ns, id";
constexpr std::size_t kMaxEntries = 500;
// Counted in code points after white space is folded, not in bytes.
constexpr std::size_t kMaxChars = 80;

// Takes a connection rather than the context so that replace_detected can read inside its own
// transaction. A row that cannot be decoded fails the whole read instead of being left out.
Result<std::vector<std::pair<CutSuggestion, bool>>> flagged_on(Connection& conn, std::string_view session_id) {
  auto stmt = Statement::prepare(conn, kListFlagged);
  if (!stmt) return fail(std::move(stmt).error());
  if (auto st = stmt->bind_all(session_id); !st) return fail(std::move(st).error());
  std::vector<std::pair<CutSuggestion, bool>> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(std::move(row).error());
    // A false step means the rows have run out; a failed step was returned above.
    if (!*row) break;
    auto cut = contracts::json::from_text<CutSuggestion>(stmt->column_text(0).value_or(""));
    if (!cut) return fail(AppError::from_json(cut.error().text()));
    out.emplace_back(std::move(*cut), stmt->column_int64(1) != 0);
  }
  return out;
}

// The shared write behind user edits and detection. Columns and JSON come from the same `cut` in
// one statement, so they cannot drift apart; the user flag lives in its column and is passed
// separately.
Status upsert_on(Connection& conn, std::string_view session_id, const CutSuggestion& cut, bool user_modified,
                 bool detector_guard) {
  // The guard follows DO UPDATE SET, so on a row owned by the user the conflicting write is
  // skipped without an error.
  const std::string sql = std::string(kUpsertCut) + (detector_guard ? std::string(kDetectorGuard) : std::string());
  auto stmt = Statement::prepare(conn, sql);
  if (!stmt) return fail(std::move(stmt).error());
  const std::string now = contracts::ids::now_ts();
  const std::int64_t accepted = cut.accepted ? 1 : 0;
  const std::int64_t modified = user_modified ? 1 : 0;
  // The values must keep the column order of kUpsertCut. `now` is bound twice, as created_at and
  // updated_at; on a conflict only the second is used.
  if (auto st = stmt->bind_all(cut.id, session_id, enum_text(cut.reason), cut.detector, cut.range.start_ns,
                               cut.range.end_ns, accepted, modified, contracts::json::to_text(cut), now, now);
      !st) {
    return st;
  }
  if (auto done = stmt->run(); !done) return fail(std::move(done).error());
  return {};
}

// Ranges that merely touch do not overlap: 0-5 and 5-9 are apart.
bool overlaps(const TimeRange& a, const TimeRange& b) { return b.start_ns < a.end_ns && a.start_ns < b.end_ns; }

AppError bad_range() { return AppError::invalid("El intervalo del corte no es válido."); }
bool valid_range(const TimeRange& r) { return r.start_ns >= 0 && r.end_ns > r.start_ns; }

// Runs of white space become one space; leading and trailing white space go.
std::string fold_ws(std::string_view s) {
  std::string out;
  bool pending = false;
  // No increment here: next_cp moves `i` past the character it reads.
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t c = text::next_cp(s, i);
    if (text::is_ws(c)) {
      // White space is only remembered, and written once another character follows. That drops it
      // at both ends: "  a   b " becomes "a b".
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    // Copies the original bytes of the character instead of encoding it again.
    out.append(s.substr(at, i - at));
  }
  return out;
}

// Full lower case of the root locale (one letter may become two, as "İ" becomes "i" and a
// combining dot), so that duplicates are found as the user reads them. Text ICU cannot convert
// falls back to the per-letter mapping.
std::string lower_text(std::string_view s) {
  // ICU calls do nothing when the status they are given already holds an error, so it has to start
  // clean.
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // Lower-casing can lengthen the text, so the buffer has room for three units for each one plus a
  // few spare. Too small a buffer would count as a failure and lead to the per-letter fallback.
  std::u16string buffer(static_cast<std::size_t>(source.length()) * 3 + 4, u'\0');
  const int32_t n = u_strToLower(reinterpret_cast<UChar*>(buffer.data()), static_cast<int32_t>(buffer.size()),
                                 source.getBuffer(), source.length(), "", &status);
  if (U_SUCCESS(status)) {
    std::string out;
    icu::UnicodeString(reinterpret_cast<const UChar*>(buffer.data()), n).toUTF8String(out);
    return out;
  }
  std::string out;
  for (std::size_t i = 0; i < s.size();) text::append_utf8(out, text::lower(text::next_cp(s, i)));
  return out;
}

// `replacement` is empty for plain terms. `now` comes from the caller, so the rows of one save
// share a creation time. Duplicates are not handled here; set_vocabulary filters them first.
Status insert_vocabulary_row(Connection& conn, std::string_view kind, const std::string& term,
                             const std::optional<std::string>& replacement, const std::string& now) {
  auto stmt = Statement::prepare(
      conn, "INSERT INTO analysis_vocabulary(id, kind, term, replacement, created_at) VALUES (?, ?, ?, ?, ?)");
  if (!stmt) return fail(std::move(stmt).error());
  if (auto st = stmt->bind_all(contracts::ids::new_id(), kind, term, replacement, now); !st) return st;
  if (auto done = stmt->run(); !done) return fail(std::move(done).error());
  return {};
}

}  // namespace

// Goes through the JSON mapping so that the `reason` column is spelled as in the stored record. A
// value that does not map to a string gives an empty text.
std::string enum_text(CutReason reason) {
  const nlohmann::json v = contracts::json::to_value(reason);
  return v.is_string() ? v.get<std::string>() : std::string();
}

Result<std::vector<std::pair<CutSuggestion, bool>>> list_cuts_flagged(core::context::AppContext& ctx,
                                                                      std::string_view session_id) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease).error());
  return flagged_on(**lease, session_id);
}

Result<std::vector<CutSuggestion>> list_cuts(core::context::AppContext& ctx, std::string_view session_id) {
  auto flagged = list_cuts_flagged(ctx, session_id);
  if (!flagged) return fail(std::move(flagged).error());
  std::vector<CutSuggestion> out;
  out.reserve(flagged->size());
  for (auto& [cut, modified] : *flagged) out.push_back(std::move(cut));
  return out;
}

// Writes without the detector guard, so it also overwrites rows the user has touched. It sends no
// event; add_manual_cut and update_cut do that after it returns.
Status upsert_cut(core::context::AppContext& ctx, std::string_view session_id, const CutSuggestion& cut,
                  bool user_modified) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease).error());
  return upsert_on(**lease, session_id, cut, user_modified, false);
}

// Replaces the detector's cuts of a session while keeping the user's. It reads the stored rows,
// lets fresh cuts inherit from earlier detector cuts, drops those the user already covers, and
// then clears and rewrites the detector rows.
Result<std::vector<CutSuggestion>> replace_detected(core::context::AppContext& ctx, std::string_view session_id,
                                                    std::vector<CutSuggestion> fresh,
                                                    const std::function<void()>& after_read) {
  // Reading, deleting and inserting share one write transaction, so an edit by the user cannot
  // slip in between and be judged by its old flag.
  auto st = core::store::with_write_transaction(*ctx.db, [&](Connection& conn) -> Status {
    auto rows = flagged_on(conn, session_id);
    if (!rows) return fail(std::move(rows).error());
    // Runs while the transaction is still open, after the read and before the first write.
    if (after_read) after_read();
    std::vector<CutSuggestion> user;
    std::vector<CutSuggestion> earlier;
    // Only untouched rows may pass on their id; the user's rows serve to suppress fresh cuts
    // below.
    for (auto& [cut, modified] : *rows) (modified ? user : earlier).push_back(std::move(cut));

    std::set<std::string> earlier_ids;
    for (const auto& c : earlier) earlier_ids.insert(c.id);
    auto carried = cuts::carry_over(earlier, std::move(fresh));
    std::set<std::string> taken;
    std::vector<CutSuggestion> keep;
    for (auto& cut : carried) {
      // One overlapping user cut with the same reason is enough to drop the fresh one, however
      // small the overlap. Otherwise a silence the user had shortened would return at its detected
      // length. Cuts with another reason may overlap.
      const bool hits_user = std::any_of(user.begin(), user.end(), [&](const CutSuggestion& u) {
        return u.reason == cut.reason && overlaps(u.range, cut.range);
      });
      if (hits_user) continue;
      // carry_over can give one earlier id to two fresh cuts. The first keeps it; the second
      // becomes a new, undecided cut. With the id shared, the second insert would update the first
      // row and one cut would be lost.
      if (earlier_ids.count(cut.id) && !taken.insert(cut.id).second) {
        cut.id = contracts::ids::new_id();
        cut.accepted = false;
      }
      keep.push_back(std::move(cut));
    }

    // Also removes detector cuts that were not found again. Carried cuts are deleted too and
    // inserted anew, so they keep their id but get a new created_at.
    auto del = Statement::prepare(conn, "DELETE FROM analysis_cuts WHERE session_id = ? AND user_modified = 0");
    if (!del) return fail(std::move(del).error());
    if (auto b = del->bind_all(session_id); !b) return b;
    if (auto done = del->run(); !done) return fail(std::move(done).error());
    for (const auto& cut : keep) {
      if (auto w = upsert_on(conn, session_id, cut, false, true); !w) return w;
    }
    return {};
  });
  if (!st) return fail(std::move(st).error());
  // Sent after the transaction has succeeded, so a listener that reads back finds the new rows.
  ctx.events.entity_changed(kCutEntity, session_id);
  // Read again because the result must include the user's cuts as well, in stored order.
  return list_cuts(ctx, session_id);
}

// The cut is accepted from the start and stored as the user's, so later detections leave it in
// place.
Result<CutSuggestion> add_manual_cut(core::context::AppContext& ctx, const CutAddArgs& args) {
  if (!valid_range(args.range)) return fail(bad_range());
  CutSuggestion cut;
  cut.id = contracts::ids::new_id();
  cut.range = args.range;
  cut.reason = CutReason::Manual;
  cut.text = args.text;
  cut.detector = std::string(kManualDetector);
  cut.confidence = 1.0f;
  cut.accepted = true;
  if (auto st = upsert_cut(ctx, args.session_id, cut, true); !st) return fail(std::move(st).error());
  ctx.events.entity_changed(kCutEntity, args.session_id);
  return cut;
}

Result<CutSuggestion> update_cut(core::context::AppContext& ctx, const CutUpdateArgs& args) {
  std::string session_id;
  CutSuggestion cut;
  {
    // The lease lasts until the end of this block, so it is given back before upsert_cut acquires
    // one of its own.
    auto lease = ctx.db->acquire();
    if (!lease) return fail(std::move(lease).error());
    auto stmt = Statement::prepare(**lease, "SELECT session_id, data FROM analysis_cuts WHERE id = ?");
    if (!stmt) return fail(std::move(stmt).error());
    if (auto st = stmt->bind_all(args.id); !st) return fail(std::move(st).error());
    auto row = stmt->step();
    if (!row) return fail(std::move(row).error());
    if (!*row) return fail(AppError::not_found("corte"));
    session_id = stmt->column_text(0).value_or("");
    auto decoded = contracts::json::from_text<CutSuggestion>(stmt->column_text(1).value_or(""));
    if (!decoded) return fail(AppError::from_json(decoded.error().text()));
    cut = std::move(*decoded);
  }
  bool moved = false;
  if (args.range) {
    if (!valid_range(*args.range)) return fail(bad_range());
    // Sending the range the cut already has does not count as a move and does not by itself make
    // the row the user's.
    moved = args.range->start_ns != cut.range.start_ns || args.range->end_ns != cut.range.end_ns;
    cut.range = *args.range;
  }
  if (args.accepted) cut.accepted = *args.accepted;
  // Any explicit decision marks the row, even one that repeats the stored value. If nothing is
  // marked here, a flag set earlier still survives through the MAX in kUpsertCut.
  if (auto st = upsert_cut(ctx, session_id, cut, moved || args.accepted.has_value()); !st) {
    return fail(std::move(st).error());
  }
  ctx.events.entity_changed(kCutEntity, session_id);
  return cut;
}

Result<bool> delete_cut(core::context::AppContext& ctx, std::string_view id) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease).error());
  auto sel = Statement::prepare(**lease, "SELECT session_id FROM analysis_cuts WHERE id = ?");
  if (!sel) return fail(std::move(sel).error());
  if (auto st = sel->bind_all(id); !st) return fail(std::move(st).error());
  auto row = sel->step();
  if (!row) return fail(std::move(row).error());
  // A missing cut is a plain false with no event, unlike update_cut, which reports not found.
  if (!*row) return false;
  const std::string session_id = sel->column_text(0).value_or("");
  // Lets go of the lookup, which has been stepped only once, before the delete runs on the same
  // connection. The session id was copied out first because the event needs it after the row is
  // gone.
  sel = Statement();
  auto del = Statement::prepare(**lease, "DELETE FROM analysis_cuts WHERE id = ?");
  if (!del) return fail(std::move(del).error());
  if (auto st = del->bind_all(id); !st) return fail(std::move(st).error());
  if (auto done = del->run(); !done) return fail(std::move(done).error());
  ctx.events.entity_changed(kCutEntity, session_id);
  return true;
}

// An empty optional means that no cut has this id; an error means that the lookup itself failed.
Result<std::optional<std::string>> cut_session(core::context::AppContext& ctx, std::string_view id) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease).error());
  auto sel = Statement::prepare(**lease, "SELECT session_id FROM analysis_cuts WHERE id = ?");
  if (!sel) return fail(std::move(sel).error());
  if (auto st = sel->bind_all(id); !st) return fail(std::move(st).error());
  auto row = sel->step();
  if (!row) return fail(std::move(row).error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(sel->column_text(0).value_or(""));
}

Result<Vocabulary> vocabulary(core::context::AppContext& ctx) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease).error());
  // set_vocabulary rewrites the table in list order, so rowid order gives the entries back as the
  // user arranged them.
  auto stmt = Statement::prepare(**lease, "SELECT kind, term, replacement FROM analysis_vocabulary ORDER BY rowid");
  if (!stmt) return fail(std::move(stmt).error());
  Vocabulary out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(std::move(row).error());
    if (!*row) break;
    const std::string kind = stmt->column_text(0).value_or("");
    std::string term = stmt->column_text(1).value_or("");
    // A kind other than TERM is read as a replacement.
    if (kind == "TERM") {
      out.terms.push_back(std::move(term));
    } else {
      out.replacements.push_back({std::move(term), stmt->column_text(2).value_or("")});
    }
  }
  return out;
}

Result<Vocabulary> set_vocabulary(core::context::AppContext& ctx, const Vocabulary& value) {
  // Checks the lists as given, before blanks and duplicates are dropped, so 501 entries are
  // refused even if half are repeats. Nothing has been deleted at this point.
  if (value.terms.size() > kMaxEntries || value.replacements.size() > kMaxEntries) {
    return fail(AppError::invalid("El vocabulario admite como máximo 500 términos y 500 correcciones."));
  }
  auto st = core::store::with_write_transaction(*ctx.db, [&](Connection& conn) -> Status {
    if (auto d = conn.exec_script("DELETE FROM analysis_vocabulary"); !d) return d;
    const std::string now = contracts::ids::now_ts();
    // The kind is part of the key, so the same word may be both a term and the source of a
    // replacement.
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& raw : value.terms) {
      const std::string term = fold_ws(raw);
      // Unusable entries are skipped without failing the save.
      if (term.empty() || text::cp_len(term) > kMaxChars) continue;
      // The first spelling wins: after "Madrid", "MADRID" is dropped.
      if (!seen.insert({"TERM", lower_text(term)}).second) continue;
      if (auto w = insert_vocabulary_row(conn, "TERM", term, std::nullopt, now); !w) return w;
    }
    for (const auto& r : value.replacements) {
      const std::string from = fold_ws(r.from);
      const std::string to = fold_ws(r.to);
      // The text to be replaced must be a single word; its replacement may have several.
      if (from.empty() || to.empty() || from.find(' ') != std::string::npos) continue;
      if (text::cp_len(from) > kMaxChars || text::cp_len(to) > kMaxChars) continue;
      // Only the source is compared, so a second replacement for the same word is dropped even
      // when its target differs.
      if (!seen.insert({"REPLACEMENT", lower_text(from)}).second) continue;
      if (auto w = insert_vocabulary_row(conn, "REPLACEMENT", from, to, now); !w) return w;
    }
    return {};
  });
  if (!st) return fail(std::move(st).error());
  ctx.events.entity_changed(kVocabularyEntity, "analysis");
  // Returns what was stored, so the caller sees the folded text and which entries were left out.
  return vocabulary(ctx);
}

}  // namespace analysis::db
