/*
 * Stores privacy findings and keeps them in step with the texts they come from, together with the
 * user's decisions on them. A persisted scan analyzes the text, pairs the new findings with stored
 * ones by fingerprint in reconcile, notes the text's digest and audits critical pending findings;
 * the ensure methods skip that work while the digest is unchanged. A decision goes to the memory
 * table and the scanner's sets first, then to the finding, and a dismissal spreads to pending
 * findings with the same fingerprint. Scans and decisions on one subject are serialized by a
 * per-subject lock; decisions are also serialized among themselves, and that mutex is taken before
 * a subject lock.
 */
#include "privacy/service.hpp"

#include <fmt/format.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "contracts/ai.hpp"
#include "contracts/ids.hpp"
#include "contracts/json/dialect.hpp"
#include "core/audit/audit.hpp"
#include "core/context/context.hpp"
#include "core/store/db.hpp"
#include "core/store/store.hpp"
#include "privacy/finding_store.hpp"

namespace privacy::service {

using contracts::AppError;
using contracts::fail;
using contracts::privacy::TextLocation;
using core::store::Statement;

namespace {

// Runs one statement with its values bound in order; answers the number of rows changed.
template <class... A>
Result<std::int64_t> execute(core::store::Pool& pool, std::string_view sql, const A&... values) {
  // Values reach the statement as bound parameters, so quotes or SQL inside a note or an
  // identifier stay plain data.
  return core::store::detail::execute(pool, std::string(sql),
                                      [&](Statement& stmt) { return stmt.bind_all(values...); });
}

// Runs a query whose rows are texts in its first `columns` columns (NULL read as "").
template <class... A>
Result<std::vector<std::vector<std::string>>> query(core::store::Pool& pool, std::string_view sql, int columns,
                                                    const A&... values) {
  // The lease is declared before the statement and so is destroyed after it: the statement is
  // finished before the connection is given up.
  auto lease = pool.acquire();
  if (!lease) return fail(std::move(lease).error());
  auto stmt = Statement::prepare(**lease, sql);
  if (!stmt) return fail(std::move(stmt).error());
  if (auto st = stmt->bind_all(values...); !st) return fail(std::move(st).error());
  std::vector<std::vector<std::string>> rows;
  for (;;) {
    // A step has three outcomes: an error ends the query and drops the rows read so far, false
    // marks the end, true means there is a row to read.
    auto row = stmt->step();
    if (!row) return fail(std::move(row).error());
    if (!*row) break;
    std::vector<std::string> r;
    r.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) r.push_back(stmt->column_text(c).value_or(""));
    rows.push_back(std::move(r));
  }
  return rows;
}

// The two resolutions that reconcile copies from a stored finding to its rescanned successor. With
// another stored resolution, the successor keeps what the scan gave it.
bool carries_decision(FindingResolution r) {
  return r == FindingResolution::DismissedFalsePositive || r == FindingResolution::AcceptedRisk;
}

}  // namespace

// ---- subject locks ------------------------------------------------------------------------------

struct SubjectGuard::Locks {
  // Guards the map below, not the subjects. It is held just for a lookup, an insertion, an erasure
  // or a count, never while waiting for a subject.
  std::mutex mutex;
  // Weak pointers: the guards own the mutexes, so a subject's mutex dies with its last holder or
  // waiter and the map does not grow with every subject ever locked.
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> by_scope;
};

// May block, since lock_ acquires the mutex here. It does so through mutex_, which therefore has
// to be initialized before lock_; that order follows the member declarations, not this list.
SubjectGuard::SubjectGuard(std::shared_ptr<Locks> locks, std::string scope, std::shared_ptr<std::mutex> mutex)
    : locks_(std::move(locks)), scope_(std::move(scope)), mutex_(std::move(mutex)), lock_(*mutex_) {}

// The order matters. The mutex is unlocked before the reference is dropped, because dropping the
// last reference destroys it and a locked mutex must not be destroyed. The reference is dropped
// before the expiry check, or this guard itself would keep the entry alive.
SubjectGuard::~SubjectGuard() {
  if (!locks_) return;  // moved from
  if (lock_.owns_lock()) lock_.unlock();
  mutex_.reset();
  std::lock_guard g(locks_->mutex);
  auto it = locks_->by_scope.find(scope_);
  // A waiter that took the mutex meanwhile keeps the entry alive; a later one made a new entry.
  if (it != locks_->by_scope.end() && it->second.expired()) locks_->by_scope.erase(it);
}

PrivacyService::PrivacyService(std::shared_ptr<scanner::LocalScanner> scanner)
    : scanner_(std::move(scanner)), locks_(std::make_shared<SubjectGuard::Locks>()) {}

// Returns once the caller owns the subject exclusively. The mutex is not recursive: a thread that
// asks again for a subject it already holds waits on itself.
SubjectGuard PrivacyService::lock_subject(std::string_view subject_type, std::string_view subject_id) const {
  std::string scope = scanner::scope_of(subject_type, subject_id);
  std::shared_ptr<std::mutex> m;
  {
    std::lock_guard g(locks_->mutex);
    // A first request creates an empty entry here. An empty entry and one whose mutex has died
    // look the same to lock() and both get a new mutex; otherwise the caller shares the living
    // one.
    auto& slot = locks_->by_scope[scope];
    m = slot.lock();
    if (!m) {
      m = std::make_shared<std::mutex>();
      slot = m;
    }
  }
  // The wait for the subject happens here, after the map's mutex was released, so a busy subject
  // does not hold up callers that want another one. The shared pointer keeps the mutex alive
  // during the wait.
  return SubjectGuard(locks_, std::move(scope), std::move(m));
}

// Counts subjects, not guards: one holder and two waiters on the same subject make 1. An entry
// that has expired but is not yet erased is left out.
std::size_t PrivacyService::subject_locks_in_use() const {
  std::lock_guard g(locks_->mutex);
  return static_cast<std::size_t>(std::count_if(locks_->by_scope.begin(), locks_->by_scope.end(),
                                                [](const auto& e) { return !e.second.expired(); }));
}

// ---- texts --------------------------------------------------------------------------------------

bool is_text_finding(const PrivacyFinding& f) { return std::holds_alternative<TextLocation>(f.location); }

// These three overloads fall back to an empty text when the store's conversion yields none, so
// callers can bind the result or put it into JSON directly.
std::string enum_text(PiiCategory v) { return core::store::enum_text(v).value_or(""); }
std::string enum_text(PrivacySeverity v) { return core::store::enum_text(v).value_or(""); }
std::string enum_text(FindingResolution v) { return core::store::enum_text(v).value_or(""); }

// Trims Unicode white space from both ends and keeps at most kMaxNoteChars code points. A missing
// note and one made of white space both give nullopt, which is how resolve recognizes an
// acceptance without a reason.
std::optional<std::string> normalize_note(const std::optional<std::string>& note) {
  if (!note) return std::nullopt;
  const std::string& s = *note;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  // ICU's macro indexes with 32-bit signed integers, so the walk is capped at what they can hold.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
  // Boundaries of every character, and which of them are white space.
  std::vector<std::pair<std::int32_t, bool>> chars;
  for (std::int32_t i = 0; i < length;) {
    std::int32_t start = i;
    UChar32 c;
    // Moves i past one character. A malformed sequence gives a negative c; it counts as a
    // character that is not white space, so it is kept and the walk goes on.
    U8_NEXT(bytes, i, length, c);
    chars.emplace_back(start, c >= 0 && u_isUWhiteSpace(c));
  }
  std::size_t first = 0;
  while (first < chars.size() && chars[first].second) ++first;
  std::size_t last = chars.size();
  while (last > first && chars[last - 1].second) --last;
  if (first == last) return std::nullopt;
  // The cap is applied after trimming, so leading white space does not use up the allowance.
  last = std::min(last, first + kMaxNoteChars);
  const std::size_t begin = static_cast<std::size_t>(chars[first].first);
  // Cuts on character starts, so no UTF-8 sequence is split. For two spaces, "sí" and two spaces,
  // the starts are 0, 1, 2, 3, 5, 6; first is 2 and last is 4, so bytes 2 to 5 are kept, which is
  // "sí".
  const std::size_t end = last < chars.size() ? static_cast<std::size_t>(chars[last].first) : s.size();
  return s.substr(begin, end - begin);
}

// ---- scanning -----------------------------------------------------------------------------------

Result<PrivacyScanResult> PrivacyService::scan_text(core::context::AppContext& ctx, std::string_view subject_type,
                                                    std::string_view subject_id, std::string_view text,
                                                    bool persist) const {
  PrivacyScanResult result;
  result.disclaimer = std::string(contracts::privacy::kScanDisclaimer);
  // A trial scan: no lock, no stored findings and no audit entry. A decision still shows if the
  // scanner itself applied it, but one recorded just on a stored finding does not.
  if (!persist) {
    auto items = scanner_->analyze(subject_type, subject_id, text);
    result.redacted_text = scanner_->redact(text, items);
    result.findings.reserve(items.size());
    for (auto& item : items) result.findings.push_back(std::move(item.finding));
    result.critical_pending = contracts::privacy::count_critical_pending(result.findings);
    return result;
  }
  {
    // The analysis runs under the subject's lock too: a decision taken on this subject meanwhile
    // is either seen by the analysis or written after this reconciliation, never overwritten.
    auto held = lock_subject(subject_type, subject_id);
    auto items = scanner_->analyze(subject_type, subject_id, text);
    // Redaction reads the items, so it has to come before they are moved into reconcile.
    result.redacted_text = scanner_->redact(text, items);
    // is_text_finding limits the reconciliation to findings located in plain text. Those of the
    // same subject with another kind of location are neither paired nor deleted.
    auto stored = reconcile(held, ctx, subject_type, subject_id, std::move(items), is_text_finding);
    if (!stored) return fail(std::move(stored).error());
    result.findings = std::move(*stored);
    // The digest is noted after reconcile has succeeded. If reconcile fails on a new text, the old
    // digest stays and the next ensure_scanned tries again.
    auto noted = execute(*ctx.db,
                         "INSERT INTO privacy_scanned_texts(subject_type, subject_id, text_sha256, scanned_at) "
                         "VALUES (?,?,?,?) ON CONFLICT(subject_type, subject_id) DO UPDATE SET "
                         "text_sha256 = excluded.text_sha256, scanned_at = excluded.scanned_at",
                         subject_type, subject_id, contracts::ai::sha256_hex(text), contracts::ids::now_ts());
    if (!noted) return fail(std::move(noted).error());
  }
  result.critical_pending = contracts::privacy::count_critical_pending(result.findings);
  // The audit entry is written after the subject's lock is released. Its detail holds two counts,
  // with no excerpt from the text.
  if (result.critical_pending > 0) {
    nlohmann::json detail = {{"critical_pending", result.critical_pending}, {"findings", result.findings.size()}};
    auto audit = core::audit::record(*ctx.db, contracts::events::AuditKind::PrivacyBlocked, std::nullopt,
                                     scanner::scope_of(subject_type, subject_id), std::move(detail));
    if (!audit) return fail(std::move(audit).error());
  }
  return result;
}

// Makes the stored findings in scope match the new items and returns the new list in the items'
// order. Paired findings keep their id and creation time, unpaired items are added, and unpaired
// stored findings are deleted. Writes are made one by one and the first failure ends the work,
// leaving the earlier ones in place.
Result<std::vector<PrivacyFinding>> PrivacyService::reconcile(const SubjectGuard& held, core::context::AppContext& ctx,
                                                              std::string_view subject_type,
                                                              std::string_view subject_id,
                                                              std::vector<scanner::Analyzed> items,
                                                              const ScopePredicate& in_scope) const {
  (void)held;  // proof that the caller holds the subject's lock
  auto stored = stored_for_subject(ctx, subject_type, subject_id);
  if (!stored) return fail(std::move(stored).error());
  auto meta = meta_for_subject(ctx, subject_type, subject_id);
  if (!meta) return fail(std::move(meta).error());

  // Stored findings in scope grouped by fingerprint, most recently updated first in each group.
  std::unordered_map<std::string, std::vector<PrivacyFinding>> groups;
  // A stored finding without a fingerprint row goes into the group of the empty fingerprint. Items
  // carry a 64-digit one, so it is not paired and is removed at the end.
  for (auto& f : *stored) {
    if (!in_scope(f)) continue;
    auto m = meta->find(f.id);
    std::string fp = m == meta->end() ? std::string() : m->second;
    groups[fp].push_back(std::move(f));
  }
  std::unordered_map<std::string, std::size_t> taken;  // how many of each group are paired

  std::vector<PrivacyFinding> out;
  out.reserve(items.size());
  for (auto& item : items) {
    PrivacyFinding fresh = std::move(item.finding);
    std::optional<PrivacyFinding> old;
    if (auto g = groups.find(item.fingerprint); g != groups.end()) {
      // Equal fingerprints pair by position. With two stored findings and three items, the first
      // two items take over the stored ids and the third becomes a new finding; with two stored
      // and one item, the second stored finding is removed below.
      std::size_t& next = taken[item.fingerprint];
      if (next < g->second.size()) old = std::move(g->second[next++]);
    }
    if (old) {
      fresh.id = old->id;
      fresh.created_at = old->created_at;
      // A decision the scanner already applied to the fresh finding wins. The stored one is
      // copied, with its time and note, just when the fresh finding is still pending.
      if (fresh.resolution == FindingResolution::Pending && carries_decision(old->resolution)) {
        fresh.resolution = old->resolution;
        fresh.resolved_at = old->resolved_at;
        fresh.resolution_note = old->resolution_note;
      }
    }
    // Compared after identity and decision were carried over, so rescanning unchanged content
    // writes nothing for the finding.
    if (!old || !(fresh == *old)) {
      if (auto st = ctx.store->put(fresh); !st) return fail(std::move(st).error());
    }
    // A paired finding was found through its fingerprint row, which already holds this very
    // fingerprint (read under the same lock): upserting it again would change nothing.
    if (!old) {
      if (auto st = save_meta(ctx, fresh, item.fingerprint); !st) return fail(std::move(st).error());
    }
    out.push_back(std::move(fresh));
  }
  // Whatever was not paired has vanished from the content.
  for (auto& [fp, group] : groups) {
    auto t = taken.find(fp);
    // Entries before this index were moved from during pairing and no longer hold usable values. A
    // group no item matched has no counter and is removed from 0 on.
    std::size_t from = t == taken.end() ? 0 : t->second;
    for (std::size_t i = from; i < group.size(); ++i) {
      if (auto st = remove(ctx, group[i].id); !st) return fail(std::move(st).error());
    }
  }
  return out;
}

// ---- reading ------------------------------------------------------------------------------------

Result<std::vector<PrivacyFinding>> PrivacyService::list(core::context::AppContext& ctx,
                                                         const std::optional<std::string>& subject_type,
                                                         const std::optional<std::string>& subject_id,
                                                         bool only_pending) const {
  // The store query is narrowed by subject_id alone. The type and pending filters below run on
  // what it returned, so without a subject_id they can leave fewer findings than
  // kListWithoutSubject.
  auto found = subject_id ? ctx.store->list_by<PrivacyFinding>("subject_id", *subject_id)
                          : ctx.store->list_all<PrivacyFinding>(kListWithoutSubject);
  if (!found) return fail(std::move(found).error());
  std::vector<PrivacyFinding> out;
  out.reserve(found->size());
  for (auto& f : *found) {
    if (subject_type && f.subject_type != *subject_type) continue;
    if (only_pending && f.resolution != FindingResolution::Pending) continue;
    out.push_back(std::move(f));
  }
  contracts::privacy::sort_by_severity(out);
  return out;
}

Result<std::vector<PrivacyFinding>> PrivacyService::stored_for_subject(core::context::AppContext& ctx,
                                                                       std::string_view subject_type,
                                                                       std::string_view subject_id) const {
  auto found = ctx.store->list_by<PrivacyFinding>("subject_id", subject_id);
  if (!found) return fail(std::move(found).error());
  // The store was queried by id alone, and subjects of different types may share an id; without
  // this, reconcile would delete the findings of the other type.
  std::erase_if(*found, [&](const PrivacyFinding& f) { return f.subject_type != subject_type; });
  return std::move(*found);
}

// Maps finding ids to fingerprints. The fingerprint lives in its own table and not in the finding,
// so reconcile needs this second read to group what is stored.
Result<std::map<std::string, std::string>> PrivacyService::meta_for_subject(core::context::AppContext& ctx,
                                                                            std::string_view subject_type,
                                                                            std::string_view subject_id) const {
  auto rows = query(*ctx.db,
                    "SELECT finding_id, fingerprint FROM privacy_finding_meta WHERE subject_type = ? AND subject_id = ?",
                    2, subject_type, subject_id);
  if (!rows) return fail(std::move(rows).error());
  std::map<std::string, std::string> out;
  for (auto& r : *rows) out.insert_or_assign(std::move(r[0]), std::move(r[1]));
  return out;
}

Result<std::optional<std::string>> PrivacyService::scanned_digest(core::context::AppContext& ctx,
                                                                 std::string_view subject_type,
                                                                 std::string_view subject_id) const {
  auto rows = query(*ctx.db,
                    "SELECT text_sha256 FROM privacy_scanned_texts WHERE subject_type = ? AND subject_id = ?", 1,
                    subject_type, subject_id);
  if (!rows) return fail(std::move(rows).error());
  // An empty optional means that no scan of the subject was noted, which is different from a
  // failed read.
  if (rows->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(rows->front().front()));
}

// Answers true when a scan was run and false when the noted digest shows this very text was
// scanned already.
Result<bool> PrivacyService::ensure_scanned(core::context::AppContext& ctx, std::string_view subject_type,
                                            std::string_view subject_id, std::string_view text) const {
  auto digest = scanned_digest(ctx, subject_type, subject_id);
  if (!digest) return fail(std::move(digest).error());
  // An empty optional is unequal to every string, so a subject that was never scanned, even one
  // with an empty text, goes on to the scan.
  if (*digest == contracts::ai::sha256_hex(text)) return false;
  auto scanned = scan_text(ctx, subject_type, subject_id, text, true);
  if (!scanned) return fail(std::move(scanned).error());
  return true;
}

// Like ensure_scanned, but findings that fall inside a timed span are stored with a transcript
// location instead of a text one.
Result<bool> PrivacyService::ensure_scanned_timed(core::context::AppContext& ctx, std::string_view subject_type,
                                                  std::string_view subject_id, std::string_view text,
                                                  const std::vector<contracts::traits::TimedSpan>& spans) const {
  if (spans.empty()) return ensure_scanned(ctx, subject_type, subject_id, text);
  // The digest covers the spans as well, so new timings cause a rescan even when the words are the
  // same. A span over characters 0 to 12, from 1000 to 2000 ns in item "a", appends
  // "0:12:1000:2000:a;". The zero byte separates the text from the span list.
  std::string keyed(text);
  keyed.push_back('\0');
  for (const auto& s : spans) {
    keyed += fmt::format("{}:{}:{}:{}:{};", s.char_start, s.char_end, s.start_ns, s.end_ns, s.item_id);
  }
  const std::string digest = contracts::ai::sha256_hex(keyed);
  auto stored = scanned_digest(ctx, subject_type, subject_id);
  if (!stored) return fail(std::move(stored).error());
  if (*stored == digest) return false;
  std::vector<PrivacyFinding> findings;
  {
    auto held = lock_subject(subject_type, subject_id);
    auto items = scanner_->analyze(subject_type, subject_id, text);
    for (auto& item : items) {
      const auto* at = std::get_if<TextLocation>(&item.finding.location);
      if (!at) continue;
      for (const auto& s : spans) {
        // The first span that holds the whole finding gives it its time. With a span over 0 to 12,
        // a finding at 4 to 12 is placed in it; one at 10 to 15 crosses the end and, unless
        // another span contains it, keeps its text location.
        if (at->char_start >= s.char_start && at->char_end <= s.char_end) {
          item.finding.location =
              contracts::privacy::TranscriptLocation{{s.start_ns, s.end_ns}, std::optional<std::string>(s.item_id)};
          break;
        }
      }
    }
    // Both kinds of location are in scope because a finding can change from one to the other when
    // the spans change. It is then still paired by fingerprint and keeps its id and decision.
    auto in_scope = [](const PrivacyFinding& f) {
      return std::holds_alternative<TextLocation>(f.location) ||
             std::holds_alternative<contracts::privacy::TranscriptLocation>(f.location);
    };
    auto reconciled = reconcile(held, ctx, subject_type, subject_id, std::move(items), in_scope);
    if (!reconciled) return fail(std::move(reconciled).error());
    findings = std::move(*reconciled);
    // Shares the row that scan_text writes for the subject. The digest with spans differs from
    // that of the bare text, so changing between the timed and untimed methods leads to a new
    // scan.
    auto noted = execute(*ctx.db,
                         "INSERT INTO privacy_scanned_texts(subject_type, subject_id, text_sha256, scanned_at) "
                         "VALUES (?,?,?,?) ON CONFLICT(subject_type, subject_id) DO UPDATE SET "
                         "text_sha256 = excluded.text_sha256, scanned_at = excluded.scanned_at",
                         subject_type, subject_id, digest, contracts::ids::now_ts());
    if (!noted) return fail(std::move(noted).error());
  }
  const auto critical = contracts::privacy::count_critical_pending(findings);
  if (critical > 0) {
    nlohmann::json detail = {{"critical_pending", critical}, {"findings", findings.size()}};
    auto audit = core::audit::record(*ctx.db, contracts::events::AuditKind::PrivacyBlocked, std::nullopt,
                                     scanner::scope_of(subject_type, subject_id), std::move(detail));
    if (!audit) return fail(std::move(audit).error());
  }
  return true;
}

Result<bool> RegistryTextFindings::ensure_scanned_timed(std::string_view subject_type, std::string_view subject_id,
                                                        std::string_view text,
                                                        const std::vector<contracts::traits::TimedSpan>& spans) {
  // The registry holds the context weakly. Locking it keeps the context alive for the whole call,
  // and one that is already gone becomes an internal error.
  auto ctx = ctx_.lock();
  if (!ctx) return fail(AppError::internal(std::string(contracts::traits::kContextGoneDetail)));
  return service_->ensure_scanned_timed(*ctx, subject_type, subject_id, text, spans);
}

Result<bool> RegistryTextFindings::ensure_scanned(std::string_view subject_type, std::string_view subject_id,
                                                  std::string_view text) {
  auto ctx = ctx_.lock();
  if (!ctx) return fail(AppError::internal(std::string(contracts::traits::kContextGoneDetail)));
  return service_->ensure_scanned(*ctx, subject_type, subject_id, text);
}

// Ties a finding to its fingerprint and subject. On an id that is already present, the fingerprint
// alone is renewed and the subject columns stay as they were.
Status PrivacyService::save_meta(core::context::AppContext& ctx, const PrivacyFinding& finding,
                                 std::string_view fingerprint) const {
  auto n = execute(*ctx.db,
                   "INSERT INTO privacy_finding_meta(finding_id, fingerprint, subject_type, subject_id) "
                   "VALUES (?,?,?,?) ON CONFLICT(finding_id) DO UPDATE SET fingerprint = excluded.fingerprint",
                   finding.id, fingerprint, finding.subject_type, finding.subject_id);
  if (!n) return fail(std::move(n).error());
  return {};
}

// Deletes the finding and then its rows in the two side tables, as separate writes. The first
// failure stops the sequence, so a side row can remain after its finding is gone; resolve skips
// such rows when it spreads a dismissal.
Status PrivacyService::remove(core::context::AppContext& ctx, std::string_view finding_id) const {
  if (auto gone = ctx.store->remove<PrivacyFinding>(finding_id); !gone) return fail(std::move(gone).error());
  if (auto n = execute(*ctx.db, "DELETE FROM privacy_finding_meta WHERE finding_id = ?", finding_id); !n) {
    return fail(std::move(n).error());
  }
  if (auto n = execute(*ctx.db, "DELETE FROM privacy_frame_tracks WHERE finding_id = ?", finding_id); !n) {
    return fail(std::move(n).error());
  }
  return {};
}

// ---- decisions ----------------------------------------------------------------------------------

Result<PrivacyFinding> PrivacyService::resolve(core::context::AppContext& ctx, std::string_view finding_id,
                                               FindingResolution resolution,
                                               const std::optional<std::string>& note) const {
  // This first read takes no lock. It supplies the subject, which is needed to know what to lock;
  // the finding is read again under the lock before it is changed.
  auto found = ctx.store->find<PrivacyFinding>(finding_id);
  if (!found) return fail(std::move(found).error());
  if (!*found) return fail(AppError::not_found(contracts::privacy::kPrivacyFindingEntity));
  const PrivacyFinding first_read = std::move(**found);

  auto fp_rows = query(*ctx.db, "SELECT fingerprint FROM privacy_finding_meta WHERE finding_id = ?", 1, finding_id);
  if (!fp_rows) return fail(std::move(fp_rows).error());
  // Empty when the finding has no fingerprint row. The decision is then written to the finding
  // itself, but it is neither remembered nor spread.
  const std::string fingerprint = fp_rows->empty() ? std::string() : fp_rows->front()[0];
  const std::string scope = scanner::scope_of(first_read.subject_type, first_read.subject_id);

  // Both refusals come before the first write, so a rejected request leaves the memory, the
  // scanner and the finding as they were.
  if (resolution == FindingResolution::AcceptedRisk && first_read.subject_type == kAiRequestSubject) {
    return fail(AppError::invalid(std::string(kNoRiskForAiRequest)));
  }
  const std::optional<std::string> kept_note = normalize_note(note);
  if (resolution == FindingResolution::AcceptedRisk && !kept_note) {
    return fail(AppError::invalid(std::string(kRiskNeedsReason)));
  }

  // One decision at a time: the memory table, the scanner's sets and the spreading of a
  // dismissal must not interleave with another decision on the same fingerprint.
  std::lock_guard decisions(resolve_mutex_);

  // Clears the earlier decision in both scopes before a new one is stored, so a change from
  // dismissed to accepted leaves no global dismissal behind. For a return to pending, this removal
  // is all that happens to the memory.
  if (auto n = execute(*ctx.db, "DELETE FROM privacy_memory WHERE fingerprint = ? AND scope IN ('GLOBAL', ?)",
                       fingerprint, scope);
      !n) {
    return fail(std::move(n).error());
  }
  // The scanner follows the table: its sets are changed after the database write succeeded, here
  // and when a decision is remembered below.
  scanner_->forget(scope, fingerprint);

  if (!fingerprint.empty() &&
      (resolution == FindingResolution::DismissedFalsePositive || resolution == FindingResolution::AcceptedRisk)) {
    const bool dismissed = resolution == FindingResolution::DismissedFalsePositive;
    // A dismissal holds for the same fingerprint in every subject, an acceptance just in its own.
    // For subject type "note" and id "7", a dismissal is stored under GLOBAL and an acceptance
    // under "note:7".
    const std::string memory_scope = dismissed ? std::string(scanner::kGlobalScope) : scope;
    auto n = execute(*ctx.db,
                     "INSERT INTO privacy_memory(fingerprint, scope, resolution, note, created_at) VALUES (?,?,?,?,?) "
                     "ON CONFLICT(fingerprint, scope) DO UPDATE SET resolution = excluded.resolution, "
                     "note = excluded.note, created_at = excluded.created_at",
                     fingerprint, memory_scope, enum_text(resolution), kept_note, contracts::ids::now_ts());
    if (!n) return fail(std::move(n).error());
    if (dismissed) {
      scanner_->remember_dismissed(fingerprint);
    } else {
      scanner_->remember_accepted(scope, fingerprint);
    }
  }

  // Declared outside the block because the audit entry and the return value use it after the lock
  // is released.
  PrivacyFinding finding;
  {
    // Written under the subject's lock, from the finding as it stands now: a rescan of the
    // subject cannot interleave, and one that ran since the first read is not undone.
    auto held = lock_subject(first_read.subject_type, first_read.subject_id);
    auto current = ctx.store->find<PrivacyFinding>(finding_id);
    if (!current) return fail(std::move(current).error());
    // A rescan between the two reads may have removed the finding. The decision is in the memory
    // by then, but the call still answers not found.
    if (!*current) return fail(AppError::not_found(contracts::privacy::kPrivacyFindingEntity));
    finding = std::move(**current);
    finding.resolution = resolution;
    // A pending finding carries no decision time, so reopening one clears it.
    if (resolution == FindingResolution::Pending) {
      finding.resolved_at.reset();
    } else {
      finding.resolved_at = contracts::ids::now_ts();
    }
    // Replaces the previous note even when there is no new one, so an old reason does not stay
    // beside a new decision.
    finding.resolution_note = kept_note;
    if (auto st = ctx.store->put(finding); !st) return fail(std::move(st).error());
  }

  // A dismissal alone spreads to other findings; accepting or reopening changes just this one. The
  // block above has ended by now, which matters because another finding may belong to the same
  // subject and its lock could not be taken twice.
  if (resolution == FindingResolution::DismissedFalsePositive && !fingerprint.empty()) {
    auto others = query(*ctx.db, "SELECT finding_id FROM privacy_finding_meta WHERE fingerprint = ? AND finding_id <> ?",
                        1, fingerprint, finding_id);
    if (!others) return fail(std::move(others).error());
    for (const auto& row : *others) {
      const std::string& other_id = row[0];
      // Read without a lock to learn which subject to lock, and to pass over findings that are
      // gone or already decided without waiting for one.
      auto peek = ctx.store->find<PrivacyFinding>(other_id);
      if (!peek) return fail(std::move(peek).error());
      if (!*peek || (*peek)->resolution != FindingResolution::Pending) continue;
      auto held = lock_subject((*peek)->subject_type, (*peek)->subject_id);
      auto other = ctx.store->find<PrivacyFinding>(other_id);
      if (!other) return fail(std::move(other).error());
      // Checked again under the lock, since a rescan may have removed or changed the finding while
      // this thread waited. The guard ends with each round, so one subject lock is held at a time.
      if (!*other || (*other)->resolution != FindingResolution::Pending) continue;
      PrivacyFinding o = std::move(**other);
      // The user's note stays with the finding it was written for; the others receive the
      // resolution and the time.
      o.resolution = FindingResolution::DismissedFalsePositive;
      o.resolved_at = contracts::ids::now_ts();
      if (auto st = ctx.store->put(o); !st) return fail(std::move(st).error());
    }
  }

  // Written last, so a decision that failed midway has no audit entry. The detail leaves out the
  // note and the fingerprint.
  nlohmann::json detail = {{"action", "privacy_finding_resolved"},
                           {"finding_id", finding.id},
                           {"resolution", enum_text(finding.resolution)},
                           {"category", enum_text(finding.category)},
                           {"severity", enum_text(finding.severity)}};
  auto audit =
      core::audit::record(*ctx.db, contracts::events::AuditKind::UserApproved, std::nullopt, scope, std::move(detail));
  if (!audit) return fail(std::move(audit).error());
  return finding;
}

}  // namespace privacy::service
