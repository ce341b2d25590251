/*
 * Reads and writes the idea_feeds table, which keeps one row per feed key with its last check,
 * last success, failure count and next attempt. Reads go through feed_rows, which turns each
 * result row into a FeedStatus by column name and gives up on the first bad one. Writes are
 * upserts: feed_ok clears the failure state, while feed_failed first reads the stored count and
 * derives the next wait from it with backoff_minutes.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>

#include "contracts/ids.hpp"
#include "core/store/db.hpp"
#include "library/feeds/feeds.hpp"

namespace library::feeds {

namespace {

using contracts::AppError;
using contracts::fail;

// On a conflict only the outcome columns change; line_id, kind and target keep the values of the
// first insert. The order of the placeholders must match the bind_all call in feed_ok, where the
// same time is bound twice.
constexpr std::string_view kOkSql =
    "INSERT INTO idea_feeds(key, line_id, kind, target, last_checked_at, last_success_at, failures, next_attempt_at, "
    "last_error, last_count) VALUES (?,?,?,?,?,?,0,NULL,NULL,?) ON CONFLICT(key) DO UPDATE SET last_checked_at = "
    "excluded.last_checked_at, last_success_at = excluded.last_success_at, failures = 0, next_attempt_at = NULL, "
    "last_error = NULL, last_count = excluded.last_count";
// last_success_at is left out and last_count is set only on insert, so a failure keeps the time
// and the item count of the last good check. A feed that fails on its first check starts with no
// success time and a count of 0.
constexpr std::string_view kFailedSql =
    "INSERT INTO idea_feeds(key, line_id, kind, target, last_checked_at, failures, next_attempt_at, last_error, "
    "last_count) VALUES (?,?,?,?,?,?,?,?,0) ON CONFLICT(key) DO UPDATE SET last_checked_at = "
    "excluded.last_checked_at, failures = excluded.failures, next_attempt_at = excluded.next_attempt_at, last_error = "
    "excluded.last_error";

AppError column_error(std::string_view column, std::string_view what) {
  return AppError::from_sql(1, "idea_feeds." + std::string(column) + ": " + std::string(what));
}

// Columns are looked up by name because the queries use SELECT *, so their position in the table
// does not matter. A column missing from the result is an error even for fields that may be NULL.
Result<int> feed_column(const core::store::Statement& st, std::string_view name) {
  const int i = st.column_index(name);
  if (i < 0) return fail(column_error(name, "no such column"));
  return i;
}

Result<std::optional<std::string>> feed_text(const core::store::Statement& st, std::string_view name,
                                             bool nullable) {
  auto i = feed_column(st, name);
  if (!i) return fail(std::move(i.error()));
  auto v = st.column_text(*i);
  if (!v && !nullable) return fail(column_error(name, "unexpected NULL"));
  return v;
}

// An INTEGER column read back as an unsigned 32-bit value; text, a fraction or a value out of range
// is refused as SQLite's conversion would be.
Result<std::uint32_t> feed_u32(const core::store::Statement& st, std::string_view name) {
  auto text = feed_text(st, name, false);
  if (!text) return fail(std::move(text.error()));
  const std::string& s = **text;
  std::uint32_t v = 0;
  // from_chars stops at the first character it cannot use, so the end must be checked as well:
  // "3.5" parses as 3 with ".5" left over and is refused. A minus sign is refused too, and
  // "4294967296" is out of range.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
    return fail(column_error(name, "invalid column type, expected an unsigned 32-bit integer"));
  }
  return v;
}

std::string ts_of(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  auto seconds = ns / 1'000'000'000;
  auto nanos = ns % 1'000'000'000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. One
  // nanosecond before the epoch gives 0 seconds and -1 nanos, which becomes -1 seconds and
  // 999,999,999 nanos; without this the cast to unsigned would wrap.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  return contracts::ids::format_ts(seconds, static_cast<std::uint32_t>(nanos));
}

}  // namespace

Result<FeedStatus> row_to_feed(const core::store::Statement& st) {
  FeedStatus f;
  auto text = [&](std::string_view name, std::string& out) -> Status {
    auto v = feed_text(st, name, false);
    if (!v) return fail(std::move(v.error()));
    out = std::move(**v);
    return {};
  };
  auto optional = [&](std::string_view name, std::optional<std::string>& out) -> Status {
    auto v = feed_text(st, name, true);
    if (!v) return fail(std::move(v.error()));
    out = std::move(*v);
    return {};
  };
  auto number = [&](std::string_view name, std::uint32_t& out) -> Status {
    auto v = feed_u32(st, name);
    if (!v) return fail(std::move(v.error()));
    out = *v;
    return {};
  };
  // The whole list is evaluated, left to right, before the loop starts, so every column is read
  // even after a failure. The loop then returns the first error in this order and the half-filled
  // record is dropped.
  for (auto st2 : {text("key", f.key), optional("line_id", f.line_id), text("kind", f.kind), text("target", f.target),
                   optional("last_checked_at", f.last_checked_at), optional("last_success_at", f.last_success_at),
                   number("failures", f.failures), optional("next_attempt_at", f.next_attempt_at),
                   optional("last_error", f.last_error), number("last_count", f.last_count)}) {
    if (!st2) return fail(std::move(st2.error()));
  }
  return f;
}

Result<std::vector<FeedStatus>> feed_rows(const AppContext& ctx, std::string_view sql,
                                          const std::optional<std::string>& key) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  // Declared after the lease, so the statement is destroyed first, while the connection is still
  // held.
  auto st = core::store::Statement::prepare(**lease, sql);
  if (!st) return fail(std::move(st.error()));
  if (key) {
    if (auto b = st->bind(1, *key); !b) return fail(std::move(b.error()));
  }
  std::vector<FeedStatus> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    auto row = row_to_feed(*st);
    if (!row) return fail(std::move(row.error()));
    out.push_back(std::move(*row));
  }
  return out;
}

Result<std::optional<FeedStatus>> feed_get(const AppContext& ctx, std::string_view key) {
  auto rows = feed_rows(ctx, "SELECT * FROM idea_feeds WHERE key = ?", std::string(key));
  if (!rows) return fail(std::move(rows.error()));
  if (rows->empty()) return std::optional<FeedStatus>();
  return std::optional<FeedStatus>(std::move(rows->front()));
}

Status feed_ok(const AppContext& ctx, std::string_view key, const std::optional<std::string>& line_id,
               std::string_view kind, std::string_view target, std::uint32_t count) {
  const std::string now = contracts::ids::now_ts();
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(**lease, kOkSql);
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind_all(key, line_id, kind, target, now, now, static_cast<std::int64_t>(count)); !b) return b;
  if (auto r = st->run(); !r) return fail(std::move(r.error()));
  return {};
}

// Doubles from 5 minutes up to one day: 1 failure gives 5, 2 give 10, 9 give 1280, and 10 would
// give 2560 but are capped at 1440. Limiting the exponent to 12 keeps the shift within 64 bits
// however large the count is.
std::int64_t backoff_minutes(std::uint32_t failures) noexcept {
  const std::uint32_t exponent = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 12);
  return std::min<std::int64_t>(std::int64_t{5} << exponent, 1440);
}

Status feed_failed(const AppContext& ctx, std::string_view key, const std::optional<std::string>& line_id,
                   std::string_view kind, std::string_view target, std::string_view error, bool counts) {
  auto row = feed_get(ctx, key);
  if (!row) return fail(std::move(row.error()));
  const std::uint32_t previous = *row ? (*row)->failures : 0;
  const auto t = std::chrono::system_clock::now();
  // The count stops at UINT32_MAX instead of wrapping to 0, which would bring the wait back to 5
  // minutes.
  const std::uint32_t failures = counts && previous < UINT32_MAX ? previous + 1 : previous;
  std::optional<std::string> next;
  // When the failure does not count, the stored count stays and next is left empty, and the upsert
  // puts that in place of any earlier wait. A counted failure after 2 others gives 3 and a wait of
  // 20 minutes from t.
  if (counts) next = ts_of(t + std::chrono::minutes(backoff_minutes(failures)));
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(**lease, kFailedSql);
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind_all(key, line_id, kind, target, ts_of(t), static_cast<std::int64_t>(failures), next, error);
      !b) {
    return b;
  }
  if (auto r = st->run(); !r) return fail(std::move(r.error()));
  return {};
}

}  // namespace library::feeds
