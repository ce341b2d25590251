// The guardian's watch store on a real database: one watch per source (DOI before PMID, none
// without either), an existing watch never touched, and the columns an update keeps.
#include <gtest/gtest.h>

#include "evidence/guardian/store.hpp"
#include "evidence/tests/claims_fixture.hpp"

namespace guardian_store_test {

namespace {

using claims_test::ClaimsTest;
namespace guardian = evidence::guardian;
using contracts::evidence::GuardianWatch;
using contracts::evidence::WatchKind;

// The tests save watches through the store functions and then check the result from three sides:
// the table's columns, its JSON data and the change events. Each subscription is opened just
// before the call under test, so earlier writes do not show up among the events.
class GuardianStore : public ClaimsTest {};

TEST_F(GuardianStore, EachSourceGetsOneWatchByDoiElsePmid) {
  const struct {
    const char* id;
    std::optional<std::string> doi;
    std::optional<std::string> pmid;
    std::optional<std::string> watched;  // "KIND target"
  } cases[] = {
      {"both", "10.1/Both", "111", "DOI 10.1/Both"},
      {"pmid", std::nullopt, "222", "PMID 222"},
      {"none", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto source = put_source(c.id, 1, "Título", std::nullopt, contracts::EvidenceType::Unknown, c.doi, c.pmid);
    auto rx = ctx_->events.subscribe();
    // The second call must succeed without writing. A source with neither identifier also gets a
    // success, just with no row and no event.
    ASSERT_TRUE(guardian::ensure_watch_for_source(*ctx_, source)) << c.id;
    ASSERT_TRUE(guardian::ensure_watch_for_source(*ctx_, source)) << c.id;
    const auto events = changes(rx);
    // The link to the source is read from the JSON data, while kind and target come from their own
    // columns.
    const auto rows = texts("SELECT kind || ' ' || target FROM guardian_watches WHERE json_extract(data, '$.source_id') = '" +
                            std::string(c.id) + "'");
    if (!c.watched) {
      EXPECT_TRUE(rows.empty()) << c.id;
      EXPECT_TRUE(events.empty()) << c.id;
      continue;
    }
    ASSERT_EQ(rows, std::vector<std::string>{*c.watched}) << c.id;
    ASSERT_EQ(events.size(), 1u) << c.id;  // the second call found the watch
    EXPECT_EQ(events[0].first, "guardian_watch");
    const auto kind = c.doi ? WatchKind::Doi : WatchKind::Pmid;
    // The result has two layers: the outer one fails on an error, the inner one is empty when no
    // watch matches. Both are tested before the watch is read.
    auto found = guardian::watch_by_target(*ctx_, kind, c.doi ? *c.doi : *c.pmid);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->id, events[0].second);
    EXPECT_EQ((*found)->source_id, std::optional<std::string>(c.id));
    EXPECT_TRUE((*found)->enabled);
    EXPECT_FALSE((*found)->line_id || (*found)->last_checked_at || (*found)->last_outcome);
  }
  // The target is compared exactly: another spelling of the DOI is another watch.
  auto found = guardian::watch_by_target(*ctx_, WatchKind::Doi, "10.1/both");
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
}

TEST_F(GuardianStore, AnExistingWatchIsLeftAsItIs) {
  // The values differ from those of a fresh watch (disabled, with an outcome, an old date and no
  // source), so any overwrite would show in the final comparison.
  GuardianWatch off;
  off.id = "w-off";
  off.kind = WatchKind::Doi;
  off.target = "10.1/x";
  off.enabled = false;
  off.last_outcome = "NOT_FOUND";
  off.created_at = "2025-01-01T00:00:00Z";
  ASSERT_TRUE(guardian::save_watch(*ctx_, off));
  auto source = put_source("s", 1, "Título", std::nullopt, contracts::EvidenceType::Unknown, "10.1/x");
  auto rx = ctx_->events.subscribe();
  ASSERT_TRUE(guardian::ensure_watch_for_source(*ctx_, source));
  EXPECT_TRUE(changes(rx).empty());
  auto found = guardian::watch_by_target(*ctx_, WatchKind::Doi, "10.1/x");
  ASSERT_TRUE(found && *found);
  // Comparing the whole struct also shows that the existing watch is not linked to the new source.
  EXPECT_EQ(**found, off);
}

TEST_F(GuardianStore, SavingAgainReplacesFlagAndDataOnly) {
  GuardianWatch w;
  w.id = "w1";
  w.kind = WatchKind::Pmid;
  w.target = "123";
  w.created_at = "2025-01-01T00:00:00Z";
  ASSERT_TRUE(guardian::save_watch(*ctx_, w));
  // Everything but the id changes, so the row read below tells which columns the second save
  // replaced.
  w.target = "999";
  w.kind = WatchKind::Doi;
  w.enabled = false;
  w.created_at = "2026-06-01T00:00:00Z";
  auto rx = ctx_->events.subscribe();
  ASSERT_TRUE(guardian::save_watch(*ctx_, w));
  EXPECT_EQ(changes(rx), (std::vector<std::pair<std::string, std::string>>{{"guardian_watch", "w1"}}));
  // Kind, target and created_at keep their first values, while enabled drops to 0 and the JSON
  // data takes the new target. Column and data now differ: 123 against 999.
  EXPECT_EQ(texts("SELECT kind || ' ' || target || ' ' || enabled || ' ' || created_at || ' ' || "
                  "json_extract(data, '$.target') FROM guardian_watches"),
            std::vector<std::string>{"PMID 123 0 2025-01-01T00:00:00Z 999"});
  // A second watch of a kind and target already watched is refused by the table.
  GuardianWatch twin = w;
  // The id is new, so the clash comes from kind and target. The columns still hold PMID 123 from
  // the first save, although w itself now says DOI 999.
  twin.id = "w2";
  twin.kind = WatchKind::Pmid;
  twin.target = "123";
  auto refused = guardian::save_watch(*ctx_, twin);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, contracts::ErrorCode::Database);
  // A row whose data does not decode fails the lookup.
  exec("UPDATE guardian_watches SET data = '{\"id\":1}'");
  // The row is still found through its columns; then decoding fails, since the id is a number. The
  // caller gets an error and not an empty result, which would look like "no watch yet".
  auto broken = guardian::watch_by_target(*ctx_, WatchKind::Pmid, "123");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, contracts::ErrorCode::InvalidInput);
  EXPECT_EQ(guardian::enum_text(WatchKind::PubmedQuery), "PUBMED_QUERY");
}

}  // namespace

}  // namespace guardian_store_test
