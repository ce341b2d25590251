/*
 * Carries out one strategy's run and keeps the records that decide when it may run again. run_one
 * resolves the query, asks PubMed or OpenAlex, ingests the records and passes them to record_hits,
 * then writes the outcome in two places: the novelty_strategy_state row, with failures and next
 * attempt, and the strategy itself, with its last run and outcome. due reads both, so they have to
 * be written together. The read-then-write steps here take no lock of their own and rely on
 * refresh running one at a time.
 */
#include <fmt/format.h>

#include <algorithm>

#include "contracts/ids.hpp"
#include "contracts/json/dialect.hpp"
#include "core/store/stored_library.hpp"
#include "evidence/providers/strategy_runs.hpp"
#include "library/areas/novelties.hpp"
#include "library/areas/sql.hpp"
#include "library/feeds/feeds.hpp"
#include "library/ranking/ranking.hpp"

namespace library::areas::novelties {

using contracts::fail;
namespace evs = evidence::providers::strategies;

namespace {

std::string ts_of(Clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  auto secs = ns / 1'000'000'000;
  auto rem = ns % 1'000'000'000;
  // Division truncates toward zero, so an instant before the epoch leaves a negative remainder
  // that the unsigned cast would ruin. Half a second before it gives 0 and -500000000, corrected
  // to -1 and 500000000.
  if (rem < 0) {
    rem += 1'000'000'000;
    secs -= 1;
  }
  return contracts::ids::format_ts(secs, static_cast<std::uint32_t>(rem));
}

// Missing and unreadable text both give no instant, which due takes as no wait or no known last
// run, so a damaged timestamp can't block a strategy for good.
std::optional<Clock::time_point> instant_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto at = ranking::parse_rfc3339(*text);
  if (!at) return std::nullopt;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(at->seconds) +
                                                                      std::chrono::nanoseconds(at->nanos)));
}

// These texts are stored in last_outcome; due compares against "OK", and refresh writes
// "RATE_LIMITED" itself, so the spellings must stay in step.
std::string_view outcome_text(NetOutcome o) {
  switch (o) {
    case NetOutcome::Ok:
      return "OK";
    case NetOutcome::Offline:
      return "OFFLINE";
    case NetOutcome::RateLimited:
      return "RATE_LIMITED";
    case NetOutcome::Error:
      break;
  }
  return "ERROR";
}

// Strategies of one provider often fail with the same sentence; the user gets it once.
void add_once(std::vector<std::string>& messages, std::string text) {
  if (std::find(messages.begin(), messages.end(), text) == messages.end()) messages.push_back(std::move(text));
}

// The run fields of a failed run on the strategy, stored.
Status store_failed_run(AppContext& ctx, SearchStrategy& s, std::string_view run_ts, NetOutcome outcome) {
  s.last_run_at = std::string(run_ts);
  s.last_outcome = std::string(outcome_text(outcome));
  return ctx.store->put(s);
}

}  // namespace

Result<RunState> state_of(AppContext& ctx, std::string_view strategy_id) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(
      **lease, "SELECT failures, next_attempt_at FROM novelty_strategy_state WHERE strategy_id = ?");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, strategy_id); !b) return fail(std::move(b.error()));
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  RunState out;
  // A strategy without a row has not had a run recorded yet: no failures and no wait.
  if (!*row) return out;
  const std::int64_t f = st->column_int64(0);
  // Clamps the stored number into range, so a negative count reads as 0 instead of wrapping to a
  // huge one.
  out.failures = f <= 0 ? 0u : static_cast<std::uint32_t>(std::min<std::int64_t>(f, UINT32_MAX));
  out.next_attempt_at = st->column_text(1);
  return out;
}

std::pair<std::uint32_t, std::optional<Clock::time_point>> after_failure(std::uint32_t failures,
                                                                          std::string_view provider,
                                                                          NetOutcome outcome, Clock::time_point now) {
  if (outcome == NetOutcome::Offline) return {failures, std::nullopt};
  // Stops at the maximum, since wrapping to 0 would make a long-failing strategy look new.
  const std::uint32_t n = failures == UINT32_MAX ? failures : failures + 1;
  if (outcome == NetOutcome::RateLimited && provider == strategies::kOpenAlex) {
    // The floor gives midnight UTC, whatever the local time zone. A limit hit at 14:30 UTC waits
    // until 00:05 the next day, and so does one hit at 00:01, nearly a full day later.
    const auto day = std::chrono::floor<std::chrono::days>(now);
    return {n, day + std::chrono::days(1) + std::chrono::seconds(300)};
  }
  return {n, now + std::chrono::minutes(feeds::backoff_minutes(n))};
}

// Reads the current count, lets after_failure work out the new one and upserts the row. The
// conflict branch leaves the last success, total, translation and warnings alone, so the last good
// run stays on record through later failures.
Status state_failed(AppContext& ctx, const SearchStrategy& s, NetOutcome outcome, std::string_view last_error,
                    std::string_view last_sent, Clock::time_point now) {
  auto current = state_of(ctx, s.id);
  if (!current) return fail(std::move(current.error()));
  const auto [failures, next] = after_failure(current->failures, s.provider, outcome, now);
  const std::optional<std::string> next_text = next ? std::optional<std::string>(ts_of(*next)) : std::nullopt;
  auto st = sql::exec(ctx,
                      "INSERT INTO novelty_strategy_state(strategy_id, failures, next_attempt_at, last_error, last_sent) "
                      "VALUES (?,?,?,?,?) ON CONFLICT(strategy_id) DO UPDATE SET failures = excluded.failures, "
                      "next_attempt_at = excluded.next_attempt_at, last_error = excluded.last_error, "
                      "last_sent = excluded.last_sent",
                      s.id, static_cast<std::int64_t>(failures), next_text, last_error, last_sent);
  if (!st) return fail(std::move(st.error()));
  return {};
}

// Resets the failure count, the wait and the last error together, so the next failure starts the
// backoff from its first step. The warnings are stored as the text of a JSON array.
Status state_succeeded(AppContext& ctx, std::string_view strategy_id, std::string_view run_ts, std::uint32_t total,
                       std::string_view sent, const std::optional<std::string>& translation,
                       const std::vector<std::string>& warnings) {
  auto st = sql::exec(ctx,
                      "INSERT INTO novelty_strategy_state(strategy_id, failures, next_attempt_at, last_error, "
                      "last_success_at, last_total, last_sent, last_translation, warnings) "
                      "VALUES (?,0,NULL,NULL,?,?,?,?,?) ON CONFLICT(strategy_id) DO UPDATE SET failures = 0, "
                      "next_attempt_at = NULL, last_error = NULL, last_success_at = excluded.last_success_at, "
                      "last_total = excluded.last_total, last_sent = excluded.last_sent, "
                      "last_translation = excluded.last_translation, warnings = excluded.warnings",
                      strategy_id, run_ts, static_cast<std::int64_t>(total), sent, translation,
                      nlohmann::json(warnings).dump());
  if (!st) return fail(std::move(st.error()));
  return {};
}

Result<bool> due(AppContext& ctx, const SearchStrategy& s, Clock::time_point now) {
  auto state = state_of(ctx, s.id);
  if (!state) return fail(std::move(state.error()));
  // The wait ends exactly at the stored instant: a now equal to it passes.
  if (const auto next = instant_of(state->next_attempt_at); next && now < *next) return false;
  // Only a good run starts the six-hour pause; after a failure the backoff alone decides, and
  // after an offline one nothing holds the strategy back. Whole seconds count: 21599.9 s floors to
  // 21599 and is not due, 21600 is.
  if (s.last_outcome && *s.last_outcome == "OK") {
    if (const auto last = instant_of(s.last_run_at)) {
      return std::chrono::floor<std::chrono::seconds>(now - *last).count() >= kRecheckSeconds;
    }
  }
  return true;
}

// An id that matches no area of the profile gives an empty list, not an error, and refresh then
// answers with the no-strategies message.
Result<std::vector<SearchStrategy>> enabled_strategies(AppContext& ctx,
                                                       const std::optional<std::string>& focus_area_id) {
  auto p = profile(ctx);
  if (!p) return fail(std::move(p.error()));
  std::vector<SearchStrategy> out;
  for (const auto& area : p->focus_areas) {
    if (focus_area_id && area.id != *focus_area_id) continue;
    auto list = strategies::of_area(ctx, area.id);
    if (!list) return fail(std::move(list.error()));
    for (auto& s : *list) {
      if (s.enabled) out.push_back(std::move(s));
    }
  }
  return out;
}

Result<std::uint32_t> record_hits(AppContext& ctx, const SearchStrategy& s, const std::vector<SourceRecord>& stored,
                                  std::string_view run_ts) {
  std::uint32_t fresh = 0;
  const std::string_view purpose = s.purpose == StrategyPurpose::Guidelines ? "GUIDELINES" : "ARTICLES";
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Must be asked before the insert below, which would make every source look known. It looks at
    // hits of all strategies, and a source repeated in the list counts once: for [A, B, A] with B
    // already known, fresh ends at 1.
    auto before = sql::first_text(ctx, "SELECT COUNT(*) FROM novelty_hits WHERE source_id = ?", stored[i].id);
    if (!before) return fail(std::move(before.error()));
    if (!*before || **before == "0") ++fresh;
    // On conflict first_seen_at is left out of the update, so a hit found again keeps the time it
    // was first seen while its position and last_seen_at move on.
    auto st = sql::exec(ctx,
                        "INSERT INTO novelty_hits(strategy_id, source_id, focus_area_id, provider, purpose, position, "
                        "first_seen_at, last_seen_at) VALUES (?,?,?,?,?,?,?,?) ON CONFLICT(strategy_id, source_id) DO "
                        "UPDATE SET position = excluded.position, last_seen_at = excluded.last_seen_at, "
                        "focus_area_id = excluded.focus_area_id, purpose = excluded.purpose",
                        s.id, stored[i].id, s.focus_area_id, s.provider, purpose, static_cast<std::int64_t>(i), run_ts,
                        run_ts);
    if (!st) return fail(std::move(st.error()));
  }
  const auto days = std::max<std::uint32_t>(s.recency_days, 1);
  // The comparison is between texts, so run_ts and the cutoff need a format that sorts in time
  // order. Hits renewed by this run carry run_ts and stay. A source whose last hit is dropped
  // counts as new if it returns.
  const std::string cutoff = ts_of(Clock::now() - std::chrono::days(days));
  auto st = sql::exec(ctx, "DELETE FROM novelty_hits WHERE strategy_id = ? AND last_seen_at < ?", s.id, cutoff);
  if (!st) return fail(std::move(st.error()));
  return fresh;
}

Result<NetOutcome> run_one(AppContext& ctx, SearchStrategy& s, NoveltiesRefreshResult& result) {
  // One timestamp for the hits, the success state and the strategy's last run, so they can be
  // matched to the same run.
  const std::string run_ts = contracts::ids::now_ts();
  const auto now = Clock::now();
  const std::string label(strategies::provider_label(s.provider));
  auto query = strategies::resolve(s, now);
  if (!query) {
    const std::string last_error = "La consulta no es válida: " + query.error();
    // No query could be resolved, so the strategy's own text is recorded. The failure counts
    // toward the backoff like one from the provider.
    if (auto st = state_failed(ctx, s, NetOutcome::Error, last_error, s.query); !st) return fail(std::move(st.error()));
    if (auto st = store_failed_run(ctx, s, run_ts, NetOutcome::Error); !st) return fail(std::move(st.error()));
    ++result.failed;
    result.messages.push_back(label + ": " + last_error);
    return NetOutcome::Error;
  }
  auto run = s.provider == strategies::kPubmed ? evs::pubmed_run(ctx, *query, kPubmedSize)
                                               : evs::openalex_run(ctx, *query, kOpenAlexSize);
  if (!run) {
    const NetOutcome outcome = strategies::outcome_of(run.error().code);
    const std::string last_error = strategies::outcome_message(s.provider, outcome, run.error());
    if (auto st = state_failed(ctx, s, outcome, last_error, *query); !st) return fail(std::move(st.error()));
    if (auto st = store_failed_run(ctx, s, run_ts, outcome); !st) return fail(std::move(st.error()));
    // Offline counts as skipped, not failed, in line with after_failure, which adds no failure for
    // it. The offline flag makes refresh append its reminder.
    if (outcome == NetOutcome::Offline) {
      result.offline = true;
      ++result.skipped;
    } else if (outcome == NetOutcome::RateLimited) {
      ++result.rate_limited;
    } else {
      ++result.failed;
    }
    add_once(result.messages, last_error);
    return outcome;
  }
  std::vector<SourceRecord> stored;
  stored.reserve(run->records.size());
  // Ingesting comes first because record_hits stores the ids of the records that ingest returns. A
  // storage error leaves before success is recorded, so the strategy is not marked as run.
  for (const auto& r : run->records) {
    auto kept = evs::ingest(ctx, r);
    if (!kept) return fail(std::move(kept.error()));
    stored.push_back(std::move(*kept));
  }
  auto fresh = record_hits(ctx, s, stored, run_ts);
  if (!fresh) return fail(std::move(fresh.error()));
  result.new_items += *fresh;
  if (auto st = state_succeeded(ctx, s.id, run_ts, run->total, run->sent, run->translation, run->warnings); !st) {
    return fail(std::move(st.error()));
  }
  s.last_run_at = run_ts;
  s.last_outcome = "OK";
  // The number of records kept from this run, at most the page size asked for, whereas the total
  // saved by state_succeeded is the one the provider reports.
  s.last_result_count = static_cast<std::uint32_t>(stored.size());
  if (auto st = ctx.store->put(s); !st) return fail(std::move(st.error()));
  ++result.ok;
  for (const auto& w : run->warnings) result.messages.push_back(label + ": " + w);
  return NetOutcome::Ok;
}

}  // namespace library::areas::novelties
