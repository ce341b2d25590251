// Cuts and vocabulary on a real database file: listing order, the user-modified rule, manual
// cuts, updates, deletion, re-detection (carry-over, user cuts kept, one row per carried id, a
// user's edit interleaved with a detection) and the cleaning of the vocabulary.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/db/db.hpp"
#include "analysis/tests/analysis_fixture.hpp"
#include "core/store/db.hpp"

namespace analysis_db_test {

namespace {

namespace db = analysis::db;
using contracts::ErrorCode;
using contracts::media::CutReason;
using contracts::media::CutSuggestion;
using contracts::media::TimeRange;

constexpr std::int64_t kS = 1'000'000'000;

CutSuggestion cut(std::string id, std::int64_t start_s, std::int64_t end_s, CutReason reason = CutReason::Silence,
                  bool accepted = false) {
  CutSuggestion c;
  c.id = std::move(id);
  c.range = {start_s * kS, end_s * kS};
  c.reason = reason;
  c.detector = reason == CutReason::Silence ? "vad-energy" : "rules";
  c.confidence = 0.5f;
  c.accepted = accepted;
  return c;
}

class AnalysisDb : public analysis_test::ContextTest {
 protected:
  std::vector<std::string> ids(const std::string& session) {
    std::vector<std::string> out;
    const auto cuts = db::list_cuts(ctx(), session);
    EXPECT_TRUE(cuts);
    for (const auto& c : *cuts) out.push_back(c.id);
    return out;
  }
  bool modified(const std::string& id) {
    const auto rows = db::list_cuts_flagged(ctx(), "s1");
    EXPECT_TRUE(rows);
    for (const auto& [c, m] : *rows) {
      if (c.id == id) return m;
    }
    ADD_FAILURE() << "no cut " << id;
    return false;
  }
};

TEST_F(AnalysisDb, ListingOrderAndTheUserModifiedRule) {
  EXPECT_TRUE(db::list_cuts(ctx(), "s1")->empty());
  ASSERT_TRUE(db::upsert_cut(ctx(), "s1", cut("b", 5, 6), false));
  ASSERT_TRUE(db::upsert_cut(ctx(), "s1", cut("a", 5, 7), false));
  ASSERT_TRUE(db::upsert_cut(ctx(), "s1", cut("c", 1, 2), true));
  ASSERT_TRUE(db::upsert_cut(ctx(), "s2", cut("d", 0, 1), false));
  EXPECT_EQ(ids("s1"), (std::vector<std::string>{"c", "a", "b"}));
  // Once 1, the column stays 1.
  ASSERT_TRUE(db::upsert_cut(ctx(), "s1", cut("c", 1, 3), false));
  EXPECT_TRUE(modified("c"));
  EXPECT_EQ(db::list_cuts(ctx(), "s1")->front().range.end_ns, 3 * kS);
  EXPECT_EQ(db::enum_text(CutReason::BadTake), "BAD_TAKE");
}

TEST_F(AnalysisDb, ManualCutsUpdatesAndDeletion) {
  auto rx = ctx().events.subscribe();
  auto added = db::add_manual_cut(ctx(), {"s1", {0, 1}, std::string(" texto ")});
  ASSERT_TRUE(added) << added.error().log_text();
  EXPECT_EQ(added->reason, CutReason::Manual);
  EXPECT_EQ(added->detector, "manual");
  EXPECT_EQ(added->confidence, 1.0f);
  EXPECT_TRUE(added->accepted);
  EXPECT_EQ(added->text, " texto ");
  EXPECT_TRUE(modified(added->id));

  for (TimeRange bad : {TimeRange{5, 5}, TimeRange{-1, 5}, TimeRange{6, 5}}) {
    auto refused = db::add_manual_cut(ctx(), {"s1", bad, std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(refused.error().message, "El intervalo del corte no es válido.");
    auto update = db::update_cut(ctx(), {added->id, std::nullopt, bad});
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().message, "El intervalo del corte no es válido.");
  }

  ASSERT_TRUE(db::upsert_cut(ctx(), "s1", cut("det", 2, 3), false));
  // Its own unchanged range and no decision: still a detector row.
  ASSERT_TRUE(db::update_cut(ctx(), {"det", std::nullopt, TimeRange{2 * kS, 3 * kS}}));
  EXPECT_FALSE(modified("det"));
  // A decision, even the one it had, makes it the user's.
  auto decided = db::update_cut(ctx(), {"det", false, std::nullopt});
  ASSERT_TRUE(decided);
  EXPECT_TRUE(modified("det"));

  auto unknown = db::update_cut(ctx(), {"nadie", true, std::nullopt});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, ErrorCode::NotFound);
  EXPECT_EQ(unknown.error().message, "No se ha encontrado: corte");

  EXPECT_EQ(db::delete_cut(ctx(), "det"), true);
  EXPECT_EQ(db::delete_cut(ctx(), "det"), false);
  EXPECT_EQ(ids("s1"), (std::vector<std::string>{added->id}));
  // add, update twice, delete, each with the session's id; the unknown id and refusals announce nothing.
  int events = 0;
  for (auto e = rx.try_recv(); std::holds_alternative<contracts::events::AppEvent>(e); e = rx.try_recv()) {
    ++events;
    EXPECT_NE(contracts::json::to_text(std::get<contracts::events::AppEvent>(e)).find("\"s1\""), std::string::npos);
  }
  EXPECT_EQ(events, 4);
}

TEST_F(AnalysisDb, ReplaceDetectedCarriesOverAndKeepsTheUsersCuts) {
  ASSERT_TRUE(db::upsert_cut(ctx(), "s1", cut("old-sil", 10, 20, CutReason::Silence, true), false));
  ASSERT_TRUE(db::upsert_cut(ctx(), "s1", cut("gone", 40, 41), false));
  ASSERT_TRUE(db::upsert_cut(ctx(), "s1", cut("user-sil", 30, 35), true));

  auto out = db::replace_detected(ctx(), "s1",
                                  {cut("n1", 11, 20), cut("n2", 12, 19), cut("n3", 34, 38),
                                   cut("n4", 34, 38, CutReason::Filler), cut("n5", 35, 36)});
  ASSERT_TRUE(out) << out.error().log_text();
  std::vector<std::string> got;
  for (const auto& c : *out) got.push_back(c.id);
  ASSERT_EQ(out->size(), 5u);
  // n1 takes the earlier id and its acceptance; n2 would take it too but gets a fresh id.
  EXPECT_EQ((*out)[0].id, "old-sil");
  EXPECT_TRUE((*out)[0].accepted);
  EXPECT_NE((*out)[1].id, "old-sil");
  EXPECT_NE((*out)[1].id, "n2");  // a fresh id, not the input's
  EXPECT_FALSE((*out)[1].accepted);
  // The user's silence stays; the new silence overlapping it is left out, the filler is not; a
  // cut that only touches it stays.
  EXPECT_EQ((*out)[2].id, "user-sil");
  EXPECT_EQ((*out)[3].id, "n4");
  EXPECT_EQ((*out)[4].id, "n5");
  EXPECT_TRUE(modified("user-sil"));
  EXPECT_FALSE(modified("old-sil"));

  // A detection that finds nothing removes every detector row and keeps the user's.
  out = db::replace_detected(ctx(), "s1", {});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ(out->front().id, "user-sil");
}

TEST_F(AnalysisDb, AUserEditDuringADetectionIsNeverOverwritten) {
  ASSERT_TRUE(db::upsert_cut(ctx(), "s1", cut("c1", 10, 20), false));
  std::future<contracts::Result<CutSuggestion>> edit;
  auto out = db::replace_detected(ctx(), "s1", {cut("new", 10, 20)}, [&] {
    edit = std::async(std::launch::async, [&] { return db::update_cut(ctx(), {"c1", true, std::nullopt}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  ASSERT_TRUE(out) << out.error().log_text();
  auto edited = edit.get();
  ASSERT_TRUE(edited) << edited.error().log_text();
  auto rows = db::list_cuts_flagged(ctx(), "s1");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().first.id, "c1");
  EXPECT_TRUE(rows->front().first.accepted);
  EXPECT_TRUE(rows->front().second);

  // The next detection leaves the user's cut alone and stores no overlapping silence.
  out = db::replace_detected(ctx(), "s1", {cut("again", 11, 19)});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  EXPECT_TRUE(out->front().accepted);
}

TEST_F(AnalysisDb, AFailedDetectionKeepsTheEarlierRows) {
  ASSERT_TRUE(db::upsert_cut(ctx(), "s1", cut("c1", 10, 20), false));
  // A trigger refuses the second write: the whole replacement rolls back.
  ASSERT_TRUE((*ctx().db->acquire())->exec_script(
      "CREATE TRIGGER refuse BEFORE INSERT ON analysis_cuts WHEN NEW.id = 'bad' BEGIN SELECT RAISE(ABORT, 'no'); END"));
  auto out = db::replace_detected(ctx(), "s1", {cut("ok", 1, 2), cut("bad", 30, 40)});
  ASSERT_FALSE(out);
  EXPECT_EQ(ids("s1"), (std::vector<std::string>{"c1"}));
}

TEST_F(AnalysisDb, VocabularyIsCleanedAndReplacedWhole) {
  db::Vocabulary v;
  v.terms = {"  Ácido   fólico ", "ácido fólico", "ÁCIDO FÓLICO", "", "   ", std::string(81, 'a'), std::string(80, 'b'),
             "TSH"};
  v.replacements = {{"dos palabras", "x"}, {"vacío", ""}, {"Tsh", "TSH"}, {"tsh", "otro"}, {"tsh", "TSH"}};
  auto stored = db::set_vocabulary(ctx(), v);
  ASSERT_TRUE(stored) << stored.error().log_text();
  EXPECT_EQ(stored->terms, (std::vector<std::string>{"Ácido fólico", std::string(80, 'b'), "TSH"}));
  ASSERT_EQ(stored->replacements.size(), 1u);
  EXPECT_EQ(stored->replacements[0].from, "Tsh");
  EXPECT_EQ(stored->replacements[0].to, "TSH");
  EXPECT_EQ(*db::vocabulary(ctx()), *stored);

  db::Vocabulary big;
  big.terms.assign(501, "");
  auto refused = db::set_vocabulary(ctx(), big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "El vocabulario admite como máximo 500 términos y 500 correcciones.");
  EXPECT_EQ(*db::vocabulary(ctx()), *stored);

  // A replacement row with a null replacement reads back with an empty "to".
  ASSERT_TRUE((*ctx().db->acquire())
                  ->exec_script("INSERT INTO analysis_vocabulary(id, kind, term, replacement, created_at) VALUES "
                                "('z', 'REPLACEMENT', 'nulo', NULL, '2026-01-01T00:00:00Z')"));
  auto read = db::vocabulary(ctx());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->replacements.back().to, "");

  auto json = contracts::json::from_text<db::Vocabulary>(R"({"terms":[]})");
  ASSERT_FALSE(json);
  EXPECT_NE(json.error().text().find("replacements"), std::string::npos);
}

}  // namespace

}  // namespace analysis_db_test
