// The ideas inbox list over 5,000 ideas on 20 editorial lines with 2,000 stored ranking signals,
// against reading the ideas alone, the two timed in turns: "library.ideas" reads them, the lines, one
// ranking model per line (not per idea) and explains every idea; target: within 4x of one
// `list_all<Idea>(5000)`. Then the feed's duplicate search: `find_duplicate` of 30 candidates
// against the 5,000 known ideas, whose title words are made once, against one `tokens` pass over
// the same 5,000 titles; target: within 3x.
#include <unistd.h>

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
#include "core/store/stored_library.hpp"
#include "library/feeds/feeds.hpp"
#include "library/ideas/ideas.hpp"
#include "library/textutil/textutil.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kIdeas = 5000;
constexpr int kLines = 20;
constexpr int kSignals = 2000;

int run(const fs::path& dir) {
  auto ctx = bench::open_context(dir);
  if (!ctx) return 1;
  auto& c = **ctx;
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) {
    contracts::EditorialLine l;
    l.id = contracts::ids::new_id();
    l.identity_id = "local";
    l.name = fmt::format("Línea {}", i);
    l.keywords = {"vacunas", fmt::format("tema{}", i), "dieta"};
    l.created_at = l.updated_at = contracts::ids::now_ts();
    if (!c.store->put(l)) return 1;
    // Ids are kept in creation order, so that ideas and signals can be dealt out to the lines by
    // index.
    lines.push_back(l.id);
  }
  for (int i = 0; i < kIdeas; ++i) {
    contracts::Idea idea;
    idea.id = contracts::ids::new_id();
    idea.identity_id = "local";
    idea.line_id = lines[static_cast<std::size_t>(i % kLines)];
    idea.title = fmt::format("Idea {} sobre vacunas y tema{}", i, i % kLines);
    idea.summary = "Un resumen corto de la idea con dieta";
    // The cast checks nothing, so the modulus has to stay within the values the enum defines.
    idea.origin = static_cast<contracts::IdeaOrigin>(i % 10);
    idea.origin_ref = "ref";
    idea.origin_date = idea.created_at = idea.updated_at = contracts::ids::now_ts();
    // Cycles through priorities 1 to 5, never 0.
    idea.priority = static_cast<std::uint8_t>(1 + i % 5);
    idea.relevance = 50.0f;
    if (!c.store->put(idea)) return 1;
  }
  {
    // All 2,000 inserts share one write transaction instead of paying for one each. Any failed
    // prepare, bind or run returns its error from the lambda, and the benchmark then ends with 1.
    auto st = core::store::with_write_transaction(*c.db, [&](core::store::Connection& conn) -> contracts::Status {
      for (int i = 0; i < kSignals; ++i) {
        auto ins = core::store::Statement::prepare(
            conn, "INSERT INTO feedback_events(id, subject_type, subject_id, signal, line_id, features, created_at) "
                  "VALUES (?, 'idea', ?, ?, ?, ?, ?)");
        if (!ins) return contracts::fail(std::move(ins.error()));
        const std::string features = fmt::format("[\"origin={}\",\"keyword=vacunas\",\"keyword=tema{}\"]",
                                                 i % 2 ? "MANUAL" : "PUBMED_QUERY", i % kLines);
        // The values follow the order of the six placeholders; the subject type is fixed in the
        // SQL. Every third signal is a rejection, 667 of 2,000, and each line's 100 signals mix
        // both kinds because 20 is not a multiple of 3.
        if (auto b = ins->bind_all(contracts::ids::new_id(), std::string("x"),
                                   std::string(i % 3 ? "ACCEPTED" : "REJECTED"),
                                   lines[static_cast<std::size_t>(i % kLines)], features, contracts::ids::now_ts());
            !b) {
          return b;
        }
        if (auto r = ins->run(); !r) return contracts::fail(std::move(r.error()));
      }
      return {};
    });
    if (!st) return 1;
  }
  const library::ideas::IdeasArgs args{};
  (void)library::ideas::list(c, args);  // warm the page cache for both
  const int runs = 5;
  std::size_t views = 0;
  std::size_t read = 0;
  const auto listing = bench::in_turns(
      runs,
      [&] {
        auto v = library::ideas::list(c, args);
        // Overwritten in each run, so the printed figure is that of the last one; a failed listing
        // would show as 0.
        views = v ? v->size() : 0;
      },
      [&] {
        auto all = c.store->list_all<contracts::Idea>(library::ideas::kListLimit);
        read = all ? all->size() : 0;
      });
  const double listed = bench::median(listing.a);
  const double alone = bench::median(listing.b);
  std::printf("%s", fmt::format("library.ideas over {} ideas on {} lines with {} signals ({} views): {:.1f} ms; "
                                "list_all alone ({} ideas): {:.1f} ms; ratio {:.2f}\n",
                                kIdeas, kLines, kSignals, views, listed * 1e3, read, alone * 1e3, listed / alone)
                        .c_str());
  // The verdict is kept instead of returned, so the duplicate search is still measured and
  // reported when this target is missed.
  const bool list_met = bench::report("library.ideas against list_all", listed / alone, 4.0);

  auto ideas = c.store->list_all<contracts::Idea>(library::ideas::kListLimit);
  if (!ideas) return 1;
  library::feeds::KnownIdeas known;
  // Filling the index happens before the timing starts, so the searches are charged for comparing
  // against the known titles and not for preparing them.
  for (auto& idea : *ideas) known.add(idea, {});
  std::vector<contracts::evidence::SourceRecord> candidates;
  for (int i = 0; i < 30; ++i) {
    contracts::evidence::SourceRecord s;
    s.id = contracts::ids::new_id();
    // As long as the known titles and unlike each of them, so that each search compares the words
    // of all 5,000 ideas.
    s.title = fmt::format("Nota {} sobre gripe y asma{}", 1000 + i, i % kLines);
    candidates.push_back(std::move(s));
  }
  std::size_t found = 0, words = 0;
  const auto turns = bench::in_turns(
      runs,
      [&] {
        // Reset at the start of each run; otherwise the count would add up over the five runs.
        found = 0;
        for (const auto& s : candidates) found += library::feeds::find_duplicate(known, s) ? 1 : 0;
      },
      [&] {
        words = 0;
        // Summing the sizes uses every token list, and the total is printed as a measure of the
        // work in the reference pass.
        for (const auto& idea : *ideas) words += library::textutil::tokens(idea.title).size();
      });
  const double searched = bench::median(turns.a);
  const double tokenised = bench::median(turns.b);
  std::printf("%s", fmt::format("find_duplicate of {} candidates against {} known ideas ({} found): {:.1f} ms; one "
                                "tokens pass over their titles ({} words): {:.1f} ms; ratio {:.2f}\n",
                                candidates.size(), known.size(), found, searched * 1e3, words, tokenised * 1e3,
                                searched / tokenised)
                        .c_str());
  const bool duplicates_met = bench::report("find_duplicate against one tokens pass", searched / tokenised, 3.0);
  // Both targets must be met for exit code 0.
  return list_met && duplicates_met ? 0 : 1;
}

}  // namespace

int main() { return bench::in_temp_dir("ideas", run); }
