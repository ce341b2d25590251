// The novelties view over 30 focus areas with 120 strategies, 3,000 hits and 5,000 ideas, against
// its bare reads in the same run (one hits query, `list_all<Idea>(5000)`, one `find` per distinct
// source): "library.novelties" also builds the area and strategy views and groups the hits, each
// title's words made once; target: within 3x.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/context.hpp"
#include "bench/temp_dir.hpp"
#include "bench/timing.hpp"
#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/store/db.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_library.hpp"
#include "library/areas/novelties.hpp"

namespace {

namespace fs = std::filesystem;
using contracts::evidence::SourceRecord;

// 30 areas with 4 strategies each make the 120 strategies that the hits are dealt over.
constexpr int kAreas = 30;
constexpr int kPerArea = 4;
constexpr int kHits = 3000;
constexpr int kIdeas = 5000;

int run(const fs::path& dir) {
  auto ctx = bench::open_context(dir);
  if (!ctx) return 1;
  auto& c = **ctx;
  // The stored profile is extended in memory with every area and saved once after the loop, while
  // strategies are written one by one.
  auto p = library::areas::profile(c);
  if (!p) return 1;
  std::vector<contracts::SearchStrategy> strategies;
  for (int a = 0; a < kAreas; ++a) {
    contracts::FocusArea area;
    area.id = fmt::format("area-{}", a);
    area.label = fmt::format("Área {}", a);
    area.keywords = {fmt::format("tema{}", a)};
    area.created_at = area.updated_at = contracts::ids::now_ts();
    p->focus_areas.push_back(area);
    for (int k = 0; k < kPerArea; ++k) {
      contracts::SearchStrategy s;
      s.id = fmt::format("s-{}-{}", a, k);
      s.focus_area_id = area.id;
      // Provider follows the parity of k and purpose its half, so each area gets all four pairs: k
      // = 0 is PubMed articles, 1 OpenAlex articles, 2 PubMed guidelines and 3 OpenAlex
      // guidelines.
      s.provider = k % 2 ? "openalex" : "pubmed";
      s.purpose = k < 2 ? contracts::StrategyPurpose::Articles : contracts::StrategyPurpose::Guidelines;
      // The doubled braces are fmt's escape: for area 3 the OpenAlex query ends in a literal
      // `{desde}`, not in a formatted value.
      s.query = s.provider == "pubmed" ? fmt::format("tema{}[tiab] AND \"last 90 days\"[edat]", a)
                                       : fmt::format("filter=title.search:tema{},from_publication_date:{{desde}}", a);
      s.enabled = true;
      s.recency_days = 90;
      s.created_at = s.updated_at = contracts::ids::now_ts();
      if (!c.store->put(s)) return 1;
      strategies.push_back(s);
    }
  }
  if (!library::areas::save_profile(c, *p)) return 1;
  std::vector<std::string> source_ids;
  for (int i = 0; i < kHits; ++i) {
    SourceRecord s;
    s.id = contracts::ids::new_id();
    s.provider = i % 2 ? contracts::evidence::SourceProvider::Openalex : contracts::evidence::SourceProvider::Pubmed;
    // The running number keeps every title different, so no two share all their words; i = 31
    // gives "tema1" and 217.
    s.title = fmt::format("Ensayo {} sobre asma grave tema{} y resultados {}", i, i % kAreas, i * 7);
    s.year = 2020 + i % 5;
    s.canonical_url = "https://example.org/" + s.id;
    s.retrieved_at = s.last_checked_at = contracts::ids::now_ts();
    if (!c.store->put(s)) return 1;
    source_ids.push_back(s.id);
  }
  {
    // All 3,000 inserts share one write transaction, which avoids a commit for each row.
    auto st = core::store::with_write_transaction(*c.db, [&](core::store::Connection& conn) -> contracts::Status {
      for (int i = 0; i < kHits; ++i) {
        // No column list is given, so the order of these eight values must follow the table's own
        // column order; a change to the table's columns has to be mirrored here.
        auto ins = core::store::Statement::prepare(
            conn, "INSERT INTO novelty_hits VALUES (?, ?, ?, 'pubmed', 'ARTICLES', ?, ?, ?)");
        if (!ins) return contracts::fail(std::move(ins.error()));
        // Hits go round the strategies in turn, 25 to each: hit 125 lands on index 5, which is
        // `s-1-1` of `area-1`.
        const auto& s = strategies[static_cast<std::size_t>(i) % strategies.size()];
        const std::string now = contracts::ids::now_ts();
        // Positions run from 0 to 19. As 120 is a multiple of 20, all the hits of one strategy
        // share a position: hits 5, 125 and 245 all get 5.
        if (auto b = ins->bind_all(s.id, source_ids[static_cast<std::size_t>(i)], s.focus_area_id,
                                   static_cast<std::int64_t>(i % 20), now, now);
            !b) {
          return b;
        }
        if (auto r = ins->run(); !r) return contracts::fail(std::move(r.error()));
      }
      return {};
    });
    if (!st) return 1;
  }
  for (int i = 0; i < kIdeas; ++i) {
    contracts::Idea idea;
    idea.id = contracts::ids::new_id();
    idea.identity_id = "local";
    idea.title = fmt::format("Idea {}", i);
    // Only the first 500 ideas cite a source, one each; the other 4,500 are there as volume to be
    // read.
    if (i < 500) idea.source_ids = {source_ids[static_cast<std::size_t>(i)]};
    idea.created_at = idea.updated_at = contracts::ids::now_ts();
    idea.relevance = 50.0f;
    if (!c.store->put(idea)) return 1;
  }
  namespace nov = library::areas::novelties;
  (void)nov::list(c, std::nullopt);  // warm the page cache for both
  // Set inside the timed lambdas and printed afterwards, so they hold the counts of the last turn.
  // A failed listing shows up as 0 items.
  std::size_t items = 0, reads = 0;
  const auto turns = bench::in_turns(
      5,
      [&] {
        auto v = nov::list(c, std::nullopt);
        items = v ? v->articles.size() + v->guidelines.size() : 0;
      },
      [&] {
        reads = 0;
        std::vector<std::string> ids;
        {
          // The lease lives in its own block, so the connection is given back before the store
          // reads below.
          auto lease = c.db->acquire();
          if (!lease) return;
          // Same rows as the view's hits, in a fixed order. Columns count from zero, so the loop's
          // column 1 is `source_id`; a failed step ends the loop just as the last row does.
          auto st = core::store::Statement::prepare(
              **lease, "SELECT strategy_id, source_id, position, first_seen_at, last_seen_at FROM novelty_hits ORDER "
                       "BY position, source_id, first_seen_at, strategy_id");
          while (st && st->step().value_or(false)) ids.push_back(st->column_text(1).value_or(""));
        }
        // The limit equals the number of ideas stored, so none are left out.
        auto ideas = c.store->list_all<contracts::Idea>(5000);
        // Each source was given exactly one hit, so the ids are already distinct and need no
        // deduplication. A failed or empty lookup counts 0, which makes 3,000 the full count.
        for (const auto& id : ids) reads += c.store->find<SourceRecord>(id).value_or(std::nullopt) ? 1 : 0;
        // Uses the idea list's result: a failed read adds one, so 3,001 would mean the sources
        // were found but the ideas were not.
        reads += ideas ? 0 : 1;
      });
  const double listed = bench::median(turns.a);
  const double bare = bench::median(turns.b);
  std::printf("%s", fmt::format("library.novelties over {} areas, {} strategies, {} hits and {} ideas ({} items): "
                                "{:.1f} ms; bare reads ({} sources): {:.1f} ms; ratio {:.2f}\n",
                                kAreas, strategies.size(), kHits, kIdeas, items, listed * 1e3, reads, bare * 1e3,
                                listed / bare)
                        .c_str());
  // The ratio decides the exit status: 30 ms against 12 ms is 2.5, within the limit of 3.
  return bench::report("library.novelties against its bare reads", listed / bare, 3.0) ? 0 : 1;
}

}  // namespace

int main() { return bench::in_temp_dir("novelties", run); }
