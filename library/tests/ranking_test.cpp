/*
 * Checks how an idea's score is put together from fixed rules and learned weights. The first tests
 * call explain with models made by hand, the next ones load a model from feedback rows with chosen
 * dates, and the last ones go through the ranking commands. explain takes the idea, its sources,
 * an optional editorial line, a model and an instant, and gives labelled contributions and a
 * score. Resets and the on/off switch live in the settings table and feedback in its own table, so
 * the steps of a test depend on what earlier steps left in both.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/settings/settings.hpp"
#include "library/ranking/ranking.hpp"
#include "library/tests/library_fixture.hpp"

namespace library_test {
namespace ranking_test {

namespace rk = library::ranking;
using contracts::Idea;
using contracts::IdeaOrigin;
using contracts::ids::Instant;

// An instant `days` days before now, as a timestamp text.
std::string days_ago(double days, Instant now = rk::now_instant()) {
  // Rounded to whole seconds, so 90.01 days is 864 seconds more than 90. A negative number of days
  // gives an instant in the future.
  const auto back = static_cast<std::int64_t>(std::llround(days * 86400.0));
  return contracts::ids::format_ts(now.seconds - back, now.nanos);
}

// An idea that is neutral apart from its origin and date: priority 3 adds no entry, and a date of
// now earns the full recency points.
Idea fresh(IdeaOrigin origin = IdeaOrigin::PubmedQuery) {
  Idea i;
  i.id = contracts::ids::new_id();
  i.title = "t";
  i.origin = origin;
  i.priority = 3;
  i.origin_date = contracts::ids::now_ts();
  return i;
}

// Gives the entry number nth, from 0, among those with this key, or null. nth is lowered only on a
// match, because the key is compared first. The pointer leads into ex, so it must not be kept
// longer than ex lives; on a temporary it is good until the end of the full expression.
const rk::RankContribution* find(const rk::RankExplanation& ex, std::string_view key, int nth = 0) {
  for (const auto& c : ex.contributions) {
    if (c.feature == key && nth-- == 0) return &c;
  }
  return nullptr;
}

class Ranking : public LibraryTest {
 protected:
  // Writes the row directly instead of through record_feedback, because the tests need to choose
  // created_at and to store words and features that a normal call might not. An ASSERT that fails
  // here leaves this helper but does not stop the test.
  void signal(const std::string& word, const json& features, const std::string& created_at,
              const std::optional<std::string>& line_id = std::nullopt, const std::string& subject = "idea") {
    auto lease = ctx_->db->acquire();
    ASSERT_TRUE(lease);
    auto st = core::store::Statement::prepare(
        **lease, "INSERT INTO feedback_events(id, subject_type, subject_id, signal, line_id, reason, features, "
                 "created_at) VALUES (?,?,?,?,?,NULL,?,?)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_all(contracts::ids::new_id(), subject, std::string("x"), word, line_id,
                             features.dump(), created_at));
    ASSERT_TRUE(st->run());
  }
  // A load that fails is recorded as a test failure, and an empty model is returned so that the
  // caller can go on without reading an error as a value.
  rk::Model model(const std::optional<std::string>& line_id = std::nullopt) {
    auto m = rk::load_model(*ctx_, line_id);
    EXPECT_TRUE(m) << (m ? "" : m.error().display());
    return m ? *m : rk::Model{};
  }
};

TEST_F(Ranking, FixedRules) {
  const Instant now = rk::now_instant();
  // No weights and false in the last field: explain then reports learned as false, so what is seen
  // below comes from the fixed rules.
  const rk::Model off{std::nullopt, std::nullopt, {}, 0, false};
  Idea i = fresh(IdeaOrigin::Manual);
  auto ex = rk::explain(i, {}, nullptr, off, now);
  ASSERT_EQ(ex.contributions.size(), 2u);
  EXPECT_EQ(ex.contributions[1].label, "Reciente: detectada hace 0 días");
  // Recency gives 12 at zero days, so the other 50 points are there before any age, priority or
  // keyword counts.
  EXPECT_FLOAT_EQ(ex.score, 62.0f);
  EXPECT_FALSE(ex.learned);

  struct Age {
    std::string origin_date;
    float points;  // 0: no recency contribution
    std::string label;
  };
  // The limits of 7, 30 and 90 days belong to the better step: exactly 90 days still earns 3
  // points and 90.01 earns none. The label rounds, so 7.5 days falls in the second step and reads
  // as 8. A future date shows 0 days, never a negative number, and a text that is no date still
  // earns 12 here.
  const std::vector<Age> ages = {
      {days_ago(7, now), 12, "Reciente: detectada hace 7 días"},
      {days_ago(7.5, now), 8, "Reciente: detectada hace 8 días"},
      {days_ago(30, now), 8, ""},
      {days_ago(90, now), 3, ""},
      {days_ago(90.01, now), 0, ""},
      {days_ago(-3, now), 12, "Reciente: detectada hace 0 días"},
      {"ayer", 12, ""},
      {"2026-01-01T10:00:00+02:00", 0, ""},
  };
  for (const auto& a : ages) {
    i.origin_date = a.origin_date;
    ex = rk::explain(i, {}, nullptr, off, now);
    const auto* c = find(ex, "recency");
    // An idea that is too old has no recency entry at all, rather than one with 0 points.
    if (a.points == 0) {
      EXPECT_EQ(c, nullptr) << a.origin_date;
      continue;
    }
    ASSERT_NE(c, nullptr) << a.origin_date;
    EXPECT_FLOAT_EQ(c->points, a.points) << a.origin_date;
    if (!a.label.empty()) {
      EXPECT_EQ(c->label, a.label);
    }
  }

  // Dated now, yet without recency: a health day gets 3 fixed points for its origin instead.
  Idea day = fresh(IdeaOrigin::HealthDay);
  ex = rk::explain(day, {}, nullptr, off, now);
  EXPECT_EQ(find(ex, "recency"), nullptr);
  ASSERT_NE(find(ex, "origin=HEALTH_DAY"), nullptr);
  EXPECT_FLOAT_EQ(find(ex, "origin=HEALTH_DAY")->points, 3.0f);

  // Each step away from 3 is worth 4 points, so priority 5 gives (5 - 3) * 4 = 8. Values outside 1
  // to 5 are pulled to the nearest end: 0 counts as 1, and 255 as 5.
  for (auto [p, points] : {std::pair{0, -8}, {1, -8}, {2, -4}, {4, 4}, {5, 8}, {255, 8}}) {
    i.priority = static_cast<std::uint8_t>(p);
    ASSERT_NE(find(rk::explain(i, {}, nullptr, off, now), "priority"), nullptr);
    EXPECT_FLOAT_EQ(find(rk::explain(i, {}, nullptr, off, now), "priority")->points, static_cast<float>(points));
  }
  i.priority = 3;
  EXPECT_EQ(find(rk::explain(i, {}, nullptr, off, now), "priority"), nullptr);

  contracts::EditorialLine line;
  line.name = "Corazón";
  // All four words occur in the title or the summary, but three at most earn points, taken in the
  // order of this list. That leaves "ictus" out even though it is in the title. The keys are lower
  // case without accents, while the label shows the word as it was written.
  line.keywords = {"Infarto", "presión arterial", "colesterol", "ictus"};
  i.title = "Infarto, colesterol e ictus";
  i.summary = "y la presión arterial";
  ex = rk::explain(i, {}, &line, off, now);
  ASSERT_NE(find(ex, "keyword=infarto"), nullptr);
  EXPECT_EQ(find(ex, "keyword=infarto")->label, "Coincide con «Infarto» de la línea «Corazón»");
  EXPECT_NE(find(ex, "keyword=presion arterial"), nullptr);
  EXPECT_NE(find(ex, "keyword=colesterol"), nullptr);
  EXPECT_EQ(find(ex, "keyword=ictus"), nullptr);

  using contracts::evidence::SourceNotice;
  // Four notices over two sources make two entries. The withdrawn one adds none next to RETRACTED,
  // and the corrected one adds none either.
  contracts::evidence::SourceRecord retracted, withdrawn_preprint;
  retracted.notices = {SourceNotice::Retracted};
  withdrawn_preprint.notices = {SourceNotice::Withdrawn, SourceNotice::Preprint, SourceNotice::Corrected};
  ex = rk::explain(fresh(), {retracted, withdrawn_preprint}, nullptr, off, now);
  int notices = 0;
  // rfind with position 0 tests for a prefix; the result of the comparison adds 1 or 0.
  for (const auto& c : ex.contributions) notices += c.feature.rfind("notice=", 0) == 0;
  EXPECT_EQ(notices, 2);
  EXPECT_FLOAT_EQ(find(ex, "notice=RETRACTED")->points, -40.0f);
  EXPECT_FLOAT_EQ(find(ex, "notice=PREPRINT")->points, -5.0f);
}

TEST_F(Ranking, LearnedPointsStayWithinTwenty) {
  const Instant now = rk::now_instant();
  Idea i = fresh(IdeaOrigin::OwnPublication);
  i.suggested_kind = contracts::PieceKind::PostX;
  i.audience = contracts::Audience::Press;
  // A learned weight is ln((for + 1) / (against + 1)), held to 2 either way, times 6 points. This
  // value gives ln(15.8), about 2.76, so it is safely past the cap.
  const double strong = std::exp(2.0) * 2;  // w capped at 2: 12 points
  auto with = [&](double a, double b, double c) {
    rk::Model m;
    m.weights = {{"origin=OWN_PUBLICATION", {a, 0}}, {"kind=POST_X", {b, 0}}, {"audience=PRESS", {c, 0}}};
    // Each weight is a pair of amounts, for and against. A negative argument is turned into an
    // amount against, so -strong becomes {0, strong}.
    for (auto& [k, pn] : m.weights) {
      if (pn.first < 0) pn = {0, -pn.first};
    }
    return rk::explain(i, {}, nullptr, m, now);
  };
  // The first feature takes 12 of the 20 points, the second is cut to the remaining 8, and the
  // third gets no entry because no room is left.
  auto ex = with(strong, strong, strong);
  EXPECT_TRUE(ex.learned);
  ASSERT_NE(find(ex, "origin=OWN_PUBLICATION", 1), nullptr) << "fixed and learned share the key";
  // Entry 0 with this key is the fixed one for the origin, and entry 1 the learned one.
  EXPECT_FLOAT_EQ(find(ex, "origin=OWN_PUBLICATION", 1)->points, 12.0f);
  EXPECT_FLOAT_EQ(find(ex, "kind=POST_X")->points, 8.0f);
  EXPECT_EQ(find(ex, "audience=PRESS"), nullptr);
  EXPECT_EQ(find(ex, "kind=POST_X")->label, "Sueles aceptar ideas con formato: post x");

  ex = with(strong, -strong, strong);
  EXPECT_FLOAT_EQ(find(ex, "origin=OWN_PUBLICATION", 1)->points, 12.0f);
  // The room is 20 - |12|: the negative feature shows -8, and the total falls back to 4.
  EXPECT_FLOAT_EQ(find(ex, "kind=POST_X")->points, -8.0f);
  EXPECT_EQ(find(ex, "kind=POST_X")->label, "Sueles descartar o posponer ideas con formato: post x");
  // With the total at 4 there is room for 16 more, so the third feature, shut out above, now gets
  // its full 12. The order of the features therefore decides what is shown.
  ASSERT_NE(find(ex, "audience=PRESS"), nullptr);
  EXPECT_FLOAT_EQ(find(ex, "audience=PRESS")->points, 12.0f);

  // Sums far outside 0..100 are clamped.
  Idea bad = fresh();
  // At 100 days there is no recency to help. Priority 1 takes 8 points and the two notices 45,
  // before the learned weights take more.
  bad.origin_date = days_ago(100);
  bad.priority = 1;
  contracts::evidence::SourceRecord s;
  s.notices = {contracts::evidence::SourceNotice::Retracted, contracts::evidence::SourceNotice::Preprint};
  rk::Model neg;
  neg.weights = {{"origin=PUBMED_QUERY", {0, strong}}, {"evidence=UNKNOWN", {0, strong}}};
  EXPECT_FLOAT_EQ(rk::explain(bad, {s}, nullptr, neg, now).score, 0.0f);
}

TEST_F(Ranking, SignalsDecayAndFillTheModel) {
  signal("ACCEPTED", {"origin=PUBMED_QUERY"}, contracts::ids::now_ts());
  auto m = model();
  EXPECT_EQ(m.events_used, 1u);
  auto ex = rk::explain(fresh(), {}, nullptr, m, rk::now_instant());
  ASSERT_NE(find(ex, "origin=PUBMED_QUERY"), nullptr);
  // One signal in favour gives ln(2 / 1), about 0.69, or 4.16 points. The tolerance covers the
  // tiny decay between writing the row and loading it.
  EXPECT_NEAR(find(ex, "origin=PUBMED_QUERY")->points, 6 * std::log(2.0), 1e-4);
  EXPECT_EQ(find(ex, "origin=PUBMED_QUERY")->label, "Sueles aceptar ideas con origen: búsqueda PubMed");

  sql("DELETE FROM feedback_events");
  signal("POSTPONED", {"origin=PUBMED_QUERY"}, contracts::ids::now_ts());
  ex = rk::explain(fresh(), {}, nullptr, model(), rk::now_instant());
  // Postponing counts as 0.3 of a rejection: ln(1 / 1.3) times 6 is about -1.57 points.
  EXPECT_NEAR(find(ex, "origin=PUBMED_QUERY")->points, 6 * std::log(1 / 1.3), 1e-4);

  sql("DELETE FROM feedback_events");
  // The half-life is 120 days, so this acceptance counts 0.5 and the rejection after two
  // half-lives 0.25.
  signal("ACCEPTED", {"a"}, days_ago(120));
  signal("REJECTED", {"b"}, days_ago(240));
  signal("REJECTED", {"c", 7}, days_ago(0));  // not an array of texts: counted without features
  signal("LIKED", {"a"}, days_ago(0));         // not a signal word: skipped
  // A row about another subject must not count. If it did, the weight of "a" would be near 1.5
  // instead of 0.5.
  signal("ACCEPTED", {"a"}, days_ago(0), std::nullopt, "memory");
  m = model();
  EXPECT_EQ(m.events_used, 3u);
  EXPECT_NEAR(m.weights.at("a").first, 0.5, 1e-3);
  EXPECT_NEAR(m.weights.at("b").second, 0.25, 1e-3);
  EXPECT_EQ(m.weights.count("c"), 0u);
}

TEST_F(Ranking, LineModelNeedsThreeSignalsAndHonoursResets) {
  // Two signals for L are too few for a model of its own. The general model is used instead, which
  // is why line_id is empty and the signal for M is counted as well.
  signal("ACCEPTED", {"x"}, days_ago(1), "L");
  signal("ACCEPTED", {"x"}, days_ago(1), "L");
  signal("ACCEPTED", {"y"}, days_ago(1), "M");
  auto m = model("L");
  EXPECT_FALSE(m.line_id);
  EXPECT_EQ(m.events_used, 3u);
  // The third signal for L switches to its own model. The count is 3 again, but now it is the
  // three rows of L without the one of M.
  signal("ACCEPTED", {"x"}, days_ago(0.5), "L");
  m = model("L");
  EXPECT_EQ(m.line_id, "L");
  EXPECT_EQ(m.events_used, 3u);

  // A reset at an equal timestamp hides that signal.
  const std::string t = "2030-01-01T00:00:00Z";
  sql("DELETE FROM feedback_events");
  signal("ACCEPTED", {"x"}, t);
  signal("ACCEPTED", {"x"}, "2030-01-01T00:00:01Z");
  // The key "*" holds the reset of the general model, and the other keys are line ids. The signal
  // one second later is the one that still counts.
  ASSERT_TRUE(core::settings::set(*ctx_->db, rk::kResetKey, std::map<std::string, std::string>{{"*", t}}));
  m = model();
  EXPECT_EQ(m.events_used, 1u);
  EXPECT_EQ(m.reset_at, t);
  // A line's reset limits its own model, not the all-lines fall-back.
  ASSERT_TRUE(core::settings::set(*ctx_->db, rk::kResetKey,
                                  std::map<std::string, std::string>{{"L", "2031-01-01T00:00:00Z"}}));
  // Saving the setting replaced the whole map, so the "*" reset is gone. L has no signals of its
  // own, so the general model answers with both rows.
  EXPECT_EQ(model("L").events_used, 2u);
  EXPECT_FALSE(model("L").reset_at);
}

TEST_F(Ranking, FinishedPiecesCountAsSignals) {
  const std::string id =
      ok("library.idea_create", {{"title", "t"}, {"origin", "MANUAL"}, {"audience", "PRESS"}})["idea"]["id"];
  auto conv = ok("library.idea_convert", {{"id", id}});
  // Clears what the calls above may have logged, so that from here on the piece is the one thing
  // that can count. While it is unfinished it gives no signal.
  sql("DELETE FROM feedback_events");
  EXPECT_EQ(model().events_used, 0u);
  ContentPiece p = stored_piece(conv["piece_id"]);
  p.status = WorkflowStatus::Exported;
  // Saved with a date one half-life back. An exported piece counts 1.5 in favour, so 0.75 is left
  // after the decay.
  ASSERT_TRUE(core::store::put_piece_at(*ctx_->store, p, days_ago(120)));
  auto m = model();
  EXPECT_EQ(m.events_used, 1u);
  EXPECT_NEAR(m.weights.at("origin=MANUAL").first, 0.75, 1e-3);
  EXPECT_NEAR(m.weights.at("audience=PRESS").first, 0.75, 1e-3);
  EXPECT_EQ(m.weights.size(), 2u);
  // A reset hides finished pieces older than it too, not just feedback rows.
  ASSERT_TRUE(core::settings::set(*ctx_->db, rk::kResetKey, std::map<std::string, std::string>{{"*", days_ago(1)}}));
  EXPECT_EQ(model().events_used, 0u);
}

TEST_F(Ranking, StateResetRestoreAndSwitch) {
  auto s = ok("library.ranking_state");
  EXPECT_TRUE(s["line_id"].is_null());
  EXPECT_EQ(s["half_life_days"], 120);
  EXPECT_EQ(s["note"],
            "Aprendizaje general de todas las líneas. Cada señal pierde la mitad de su peso a los 120 días. Puedes "
            "inspeccionar el historial, reiniciarlo o desactivarlo.");
  signal("ACCEPTED", {"origin=MANUAL", "kind=POST_X"}, days_ago(1), "L");
  // This rejection cancels the acceptance above for origin=MANUAL, which ends at a weight of 0 and
  // is listed last.
  signal("REJECTED", {"origin=MANUAL", "audience=PRESS", "audience=PRESS"}, days_ago(1), "L");
  signal("ACCEPTED", {"audience=PRESS"}, days_ago(1), std::nullopt, "memory");
  // Two signals for L are too few, so the note says that the general model is used, and the
  // weights come from there.
  s = ok("library.ranking_state", {{"line_id", "L"}});
  EXPECT_EQ(s["note"].get<std::string>().rfind("Esta línea aún tiene pocas señales: se usa el aprendizaje general.", 0),
            0u);
  EXPECT_EQ(s["events_used"], 2);
  ASSERT_EQ(s["weights"].size(), 3u);
  EXPECT_EQ(s["weights"][0]["feature"], "audience=PRESS");
  EXPECT_EQ(s["weights"][0]["label"], "audiencia: prensa");
  EXPECT_EQ(s["weights"][1]["feature"], "kind=POST_X");
  EXPECT_EQ(s["weights"][2]["feature"], "origin=MANUAL") << "a weight of 0 is listed too";

  // Must be subscribed before the reset, or its event would be missed. changes empties the
  // receiver, so each later check sees just the events since the one before.
  core::events::EventReceiver rx = ctx_->events.subscribe();
  s = ok("library.ranking_reset");
  EXPECT_EQ(s["events_used"], 0);
  EXPECT_TRUE(s["weights"].empty());
  EXPECT_FALSE(s["reset_at"].is_null());
  EXPECT_EQ(changes(rx), (std::vector<std::pair<std::string, std::string>>{{"idea", "ranking"}}));
  // An empty line id is kept as a key of its own and not taken as "*", so the map now has two
  // entries.
  ok("library.ranking_reset", {{"line_id", ""}});
  auto map = core::settings::get<std::map<std::string, std::string>>(*ctx_->db, rk::kResetKey);
  ASSERT_TRUE(map && *map);
  EXPECT_EQ((*map)->size(), 2u);
  EXPECT_EQ((*map)->count(""), 1u);
  // Restoring removes the reset time. The rows were never deleted, so both signals count again.
  s = ok("library.ranking_restore");
  EXPECT_EQ(s["events_used"], 2);
  ok("library.ranking_restore", {{"line_id", "nunca"}});
  // The reset for the empty id and the two restores. Restoring a line that never had a reset
  // publishes a change as well.
  EXPECT_EQ(changes(rx).size(), 3u);

  s = ok("library.ranking_set_enabled", {{"enabled", false}});
  EXPECT_EQ(s["enabled"], false);
  // While switched off, the state shows no signals, though the rows stay in the table.
  EXPECT_EQ(s["events_used"], 0);
  EXPECT_TRUE(s["weights"].empty());
  EXPECT_TRUE(s["reset_at"].is_null());
  // With learning off there is no fall-back to the general model: the same call that gave the
  // general note before now answers for L itself.
  s = ok("library.ranking_state", {{"line_id", "L"}});
  EXPECT_EQ(s["line_id"], "L");
  EXPECT_EQ(s["note"].get<std::string>().rfind("Se usan las señales de esta línea editorial.", 0), 0u);
  // The arguments may also come as an array by position. Turning learning on brings both signals
  // back.
  s = ok("library.ranking_set_enabled", json::array({true}));
  EXPECT_EQ(s["events_used"], 2);
  // A missing value, a text in place of a boolean, and one argument too many are each refused.
  for (const json& bad : {json::object(), json{{"enabled", "true"}}, json::array({true, false})}) {
    expect_invalid_args("library.ranking_set_enabled", bad);
  }
  expect_invalid_args("library.ranking_state", json::array({"a", "b"}));

  ok("library.idea_create", {{"title", "t"}, {"origin", "MANUAL"}});
  // The value is valid JSON but a text and not a boolean. The conflict clause is needed because
  // the calls above have already stored this key.
  sql("INSERT INTO settings(key, value, updated_at) VALUES ('library.ranking.enabled', '\"sí\"', 'x') "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  EXPECT_EQ(err("library.ranking_state").code, contracts::ErrorCode::InvalidInput);
  // The list of ideas needs the switch too, so a value it cannot read fails the listing instead of
  // being taken as on or off.
  EXPECT_EQ(err("library.ideas").code, contracts::ErrorCode::InvalidInput);
}

TEST_F(Ranking, ForgetTouchesOnlyIdeaRows) {
  Idea i = fresh();
  ASSERT_TRUE(rk::record_feedback(*ctx_, i, "ACCEPTED", std::nullopt, {"origin=PUBMED_QUERY"}));
  {
    auto lease = ctx_->db->acquire();
    ASSERT_TRUE(lease);
    // Same subject_id as the idea but another subject type. It must survive each step below.
    ASSERT_TRUE((**lease).exec_script("INSERT INTO feedback_events(id, subject_type, subject_id, signal, created_at) "
                                      "VALUES ('m1', 'script', '" + i.id + "', 'ACCEPTED', '2025-01-01T00:00:00Z')"));
  }
  auto gone = rk::forget_feedback(*ctx_, i.id);
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, 1);
  ASSERT_TRUE(rk::replace_feedback(*ctx_, i, std::string_view("REJECTED"), std::string("r"), {}));
  // Replaces the rejection written just before, so the idea ends with one row. A reset afterwards
  // deletes nothing; it just moves the time from which signals count.
  ASSERT_TRUE(rk::replace_feedback(*ctx_, i, std::string_view("POSTPONED"), std::nullopt, {}));
  ok("library.ranking_reset");
  EXPECT_EQ(texts("SELECT subject_type || ':' || signal FROM feedback_events ORDER BY subject_type"),
            (std::vector<std::string>{"idea:POSTPONED", "script:ACCEPTED"}));
}

}  // namespace ranking_test
}  // namespace library_test
