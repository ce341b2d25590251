/*
 * Tests what the user sees of the novelties and how one becomes an idea. Sources, hits and ideas
 * are written straight to the database, and library.novelties then groups hits on the same work
 * into items with reasons, alerts and a linked idea. library.novelty_to_idea returns the idea a
 * work already has, or creates one from its reasons. Hits need their strategy and source stored as
 * well, or they do not show up.
 */
#include <gtest/gtest.h>

#include "contracts/idea_records.hpp"
#include "library/tests/novelty_fixture.hpp"

namespace novelty_test {
namespace novelties_view_test {

using contracts::Idea;
using contracts::evidence::SourceProvider;

// Ten words; the first nine alone have a similarity of exactly 9/10 with all ten.
constexpr const char* kTen = "alfa bravo charlie delta echo foxtrot golf hotel india juliet";
constexpr const char* kNine = "alfa bravo charlie delta echo foxtrot golf hotel india";

class NoveltyView : public NoveltyTest {
 protected:
  // The address is built from the ID, so two sources can't be taken for the same work by address;
  // in these tests a match has to come from the titles.
  void source(const std::string& id, SourceProvider provider, const std::string& title, std::optional<int> year = 2024) {
    SourceRecord s;
    s.id = id;
    s.provider = provider;
    s.title = title;
    s.year = year;
    s.canonical_url = "https://example.org/" + id;
    s.retrieved_at = s.last_checked_at = "2026-01-01T00:00:00Z";
    ASSERT_TRUE(ctx_->store->put(s));
  }
  void hit(const std::string& strategy_id, const std::string& source_id, int position,
           const std::string& first = "2026-02-01T00:00:00Z") {
    // Area, provider and purpose are fixed filler. The view still shows the right labels and
    // separates guidelines, so it takes those values from the strategy and not from the hit.
    exec("INSERT INTO novelty_hits VALUES ('" + strategy_id + "', '" + source_id + "', 'A', 'x', 'ARTICLES', " +
         std::to_string(position) + ", '" + first + "', '2026-03-01T00:00:00Z')");
  }
  // Stores an idea citing the given sources; updated serves for both dates, and decides which idea
  // is shown when several cite one source.
  std::string idea(const std::string& id, std::vector<std::string> sources, const std::string& updated,
                   const std::string& title = "Otra idea") {
    Idea i;
    i.id = id;
    i.identity_id = "local";
    i.title = title;
    i.source_ids = std::move(sources);
    i.created_at = i.updated_at = updated;
    EXPECT_TRUE(ctx_->store->put(i));
    return id;
  }
  json view(const json& args = json::object()) { return call("library.novelties", args); }
  static std::vector<std::string> ids(const json& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i["source"]["id"]);
    return out;
  }
};

// An item is a work, with a reason for each active strategy that found it. Items with a PubMed
// reason come first by their PubMed position: o1 at 3 through p1, then p2 at 4. OpenAlex-only
// items follow by theirs: o3 at 1, o2 at 2.
TEST_F(NoveltyView, GroupsAcrossProvidersOnlyAndSortsPubmedFirst) {
  area("A", "Asma");
  strategy("pm", "A", "pubmed");
  strategy("pm-g", "A", "pubmed", StrategyPurpose::Guidelines);
  strategy("oa", "A", "openalex");
  strategy("off", "A", "openalex", StrategyPurpose::Articles, false);
  source("p1", SourceProvider::Pubmed, kTen);
  source("o1", SourceProvider::Openalex, kNine);            // the same work as p1, 9/10
  source("o2", SourceProvider::Openalex, kTen, 2023);       // another year: its own item
  source("p2", SourceProvider::Openalex, kNine);            // o1's provider and title: never merged
  source("o3", SourceProvider::Openalex, "Solo en OpenAlex");
  source("g1", SourceProvider::Pubmed, "Guía de práctica clínica");
  hit("oa", "o1", 0, "2026-01-15T00:00:00Z");
  hit("pm", "p1", 3);
  hit("oa", "o3", 1);
  hit("oa", "o2", 2);
  hit("pm", "p2", 4);
  hit("pm-g", "g1", 5);
  hit("pm", "g1", 6);
  // A hit of a disabled strategy adds no reason; position 0 would otherwise compete for the top of
  // the list.
  hit("off", "p2", 0);
  // This source is not stored, so the hit has nothing to show and is dropped.
  hit("pm", "gone", 0);
  const json v = view();
  // o1 is read first (position 0) and carries p1's PubMed hit at position 3.
  EXPECT_EQ(ids(v["articles"]), (std::vector<std::string>{"o1", "p2", "o3", "o2"}));
  const json& first = v["articles"][0];
  // o1 and p1 merged into one item with a reason from each provider, so p1 does not appear
  // separately.
  ASSERT_EQ(first["reasons"].size(), 2u);
  EXPECT_EQ(first["reasons"][0]["strategy_id"], "oa");
  EXPECT_EQ(first["reasons"][1]["strategy_id"], "pm");
  EXPECT_EQ(first["reasons"][1]["area_label"], "Asma");
  EXPECT_EQ(first["reasons"][1]["provider_label"], "PubMed");
  // The merged item keeps the earlier of its two dates, 15 January against 1 February.
  EXPECT_EQ(first["first_seen_at"], "2026-01-15T00:00:00Z");
  EXPECT_EQ(ids(v["guidelines"]), std::vector<std::string>{"g1"}) << "one GUIDELINES reason is enough";
  EXPECT_EQ(v["guidelines"][0]["reasons"].size(), 2u);
  EXPECT_EQ(v["strategies"].size(), 4u) << "the disabled strategy is listed";
  EXPECT_EQ(v["auto_refresh"], true);
  // No strategy has a state row here, so there is no success to report.
  EXPECT_EQ(v["last_success_at"], nullptr);

  // Another area's filter lists every area but nothing else.
  const json other = view({{"focus_area_id", "nada"}});
  EXPECT_EQ(other["areas"].size(), 1u);
  EXPECT_TRUE(other["strategies"].empty());
  EXPECT_TRUE(other["articles"].empty());
}

TEST_F(NoveltyView, AlertsIdeasAndTheLatestSuccess) {
  area("A", "Asma");
  for (const char* id : {"e1", "e2", "e3", "e4", "e5"}) strategy(id, "A", "pubmed");
  strategy("q", "A", "openalex");
  const auto outcome = [&](const std::string& id, const std::string& o) {
    auto s = stored(id);
    s.last_outcome = o;
    ASSERT_TRUE(ctx_->store->put(s));
  };
  for (const char* id : {"e1", "e2", "e3"}) {
    outcome(id, "ERROR");
    // The digit of the ID becomes the day, so e1 to e3 last succeeded on 1, 2 and 3 May.
    exec(std::string("INSERT INTO novelty_strategy_state(strategy_id, failures, last_error, last_success_at) VALUES ('") +
         id + "', 1, 'Falló', '2026-05-0" + (id[1]) + "T10:00:00Z')");
  }
  // Has no state row, so its alert has to use a general message and can't join the group of three.
  outcome("e4", "ERROR");
  outcome("e5", "OK");
  // Half a second after e3's success, yet earlier as text, because '.' sorts before 'Z'. A plain
  // string comparison would pick e3.
  exec("INSERT INTO novelty_strategy_state(strategy_id, failures, last_success_at) VALUES ('e5', 0, "
       "'2026-05-03T10:00:00.5Z')");
  outcome("q", "RATE_LIMITED");
  exec("INSERT INTO novelty_strategy_state(strategy_id, failures, next_attempt_at, last_error) VALUES ('q', 1, "
       "'2026-06-02T00:05:00Z', 'Cuota')");
  const json v = view();
  // Failures with the same provider, outcome and message share one alert with a count: e1 to e3
  // make the first, e4 the second and q the third. e5 ended OK and makes none.
  ASSERT_EQ(v["alerts"].size(), 3u);
  EXPECT_EQ(v["alerts"][0], json::parse(R"({"provider":"pubmed","provider_label":"PubMed","outcome":"ERROR",)"
                                        R"("message":"Falló","next_attempt_at":null,"strategies":3})"));
  EXPECT_EQ(v["alerts"][1]["message"], "La última consulta no se completó.");
  EXPECT_EQ(v["alerts"][2]["next_attempt_at"], "2026-06-02T00:05:00Z");
  EXPECT_EQ(v["last_success_at"], "2026-05-03T10:00:00.5Z") << "the later instant, not the later text";

  source("s", SourceProvider::Pubmed, "Asma");
  hit("e5", "s", 0);
  idea("old", {"s"}, "2026-01-01T00:00:00Z");
  idea("new", {"x", "s"}, "2026-02-01T00:00:00Z");
  // Two ideas cite the source; the one updated last is linked, even though the source is second in
  // its list.
  EXPECT_EQ(view()["articles"][0]["idea_id"], "new");
}

// Creates an idea from each kind of novelty, then checks that asking again creates nothing. The
// origin follows the strongest reason: a guideline strategy wins over PubMed, and PubMed over
// OpenAlex.
TEST_F(NoveltyView, ToIdea) {
  area("A", "Asma", "linea-1");
  area("B", "Bronquios");
  strategy("pm", "A", "pubmed");
  strategy("pm-g", "A", "pubmed", StrategyPurpose::Guidelines);
  strategy("oa", "B", "openalex");
  source("only-oa", SourceProvider::Openalex, "Solo OpenAlex");
  source("both", SourceProvider::Pubmed, "Ambos proveedores");
  source("guide", SourceProvider::Pubmed, "Una guía");
  // Adds the authors, journal and notices that the summary and tags are built from, fields the
  // source helper leaves empty.
  exec("UPDATE sources SET data = json_set(data, '$.authors', json('[{\"family\":\"Ortega\"},{\"family\":\"Ruiz\"}]'), "
       "'$.journal', 'Med Clin', '$.text_availability', 'ABSTRACT', '$.notices', json('[\"CORRECTED\",\"PREPRINT\"]')) "
       "WHERE id = 'both'");
  hit("oa", "only-oa", 0);
  hit("pm", "both", 1);
  hit("oa", "both", 2);
  hit("pm", "guide", 3);
  hit("pm-g", "guide", 4);
  const struct {
    const char* source;
    const char* origin;
  } cases[] = {{"only-oa", "OPENALEX"}, {"both", "PUBMED_QUERY"}, {"guide", "GUIDELINE"}};
  for (const auto& c : cases) {
    const json made = call("library.novelty_to_idea", {{"source_id", c.source}});
    EXPECT_EQ(made["created"], true) << c.source;
    auto idea = ctx_->store->get<Idea>(made["idea_id"].get<std::string>());
    ASSERT_TRUE(idea);
    EXPECT_EQ(contracts::json::to_value(idea->origin), c.origin) << c.source;
    EXPECT_EQ(idea->status, contracts::IdeaStatus::New);
    EXPECT_EQ(idea->priority, 3);
    EXPECT_EQ(idea->relevance, 50.0f);
    EXPECT_EQ(idea->created_at, idea->updated_at);
    EXPECT_EQ(idea->source_ids, std::vector<std::string>{c.source});
    EXPECT_FALSE(idea->audience);
    EXPECT_FALSE(idea->suggested_kind);
  }
  // The first reason of "both" is PubMed's in area A, which has a line.
  const json v = view();
  std::string both_idea;
  for (const auto& it : v["articles"]) {
    // The view now links the new idea to its novelty, which is how the test learns the ID.
    if (it["source"]["id"] == "both") both_idea = it["idea_id"];
  }
  auto idea = ctx_->store->get<Idea>(both_idea);
  ASSERT_TRUE(idea);
  // The idea takes its line from the area of its first reason, so area B's hit on the same work
  // does not matter.
  EXPECT_EQ(idea->line_id, "linea-1");
  // Two authors are already shortened to the first one and "et al.", and the ABSTRACT availability
  // selects the sentence about title and abstract.
  EXPECT_EQ(idea->summary,
            "Ortega et al. · Med Clin · 2024. Solo se han consultado título y resumen; la lectura completa no se ha "
            "realizado.");
  // Notices become Spanish tags in their stored order.
  EXPECT_EQ(idea->tags, (std::vector<std::string>{"corregido", "preprint"}));
  EXPECT_EQ(idea->rationale.rfind("La trajo tu estrategia de PubMed para el área «Asma». Consulta enviada: asma", 0), 0u)
      << idea->rationale;
  auto only = ctx_->store->list_all<Idea>(10);
  ASSERT_TRUE(only);
  for (const auto& i : *only) {
    if (i.source_ids == std::vector<std::string>{"only-oa"}) {
      EXPECT_FALSE(i.line_id) << "area B has no line";
    }
  }

  // Again, and once the novelty left the view: the same idea, nothing written.
  const json again = call("library.novelty_to_idea", {{"source_id", "both"}});
  EXPECT_EQ(again, json({{"idea_id", both_idea}, {"created", false}}));
  // With no hits the view is empty, so the answer below shows that an existing idea is found
  // without needing the novelty.
  exec("DELETE FROM novelty_hits");
  EXPECT_EQ(call("library.novelty_to_idea", {{"source_id", "both"}}), again);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ideas"), 3);

  source("left", SourceProvider::Pubmed, "Fuera de la vista");
  // The source exists but has neither an idea nor a hit, so the novelty is what is missing. An
  // unknown ID fails earlier, on the source itself, with a different message.
  auto gone = call_error("library.novelty_to_idea", {{"source_id", "left"}});
  EXPECT_EQ(gone.message, "No se ha encontrado: novedad");
  EXPECT_EQ(gone.recovery, "Actualiza las novedades: puede que la estrategia que la trajo ya no esté activa.");
  EXPECT_EQ(call_error("library.novelty_to_idea", {{"source_id", "nadie"}}).message, "No se ha encontrado: source");
}

TEST_F(NoveltyView, APublishedVersionFindsThePreprintsIdea) {
  area("A", "Asma");
  strategy("pm", "A", "pubmed");
  source("pre", SourceProvider::Openalex, kTen);
  exec("UPDATE sources SET data = json_set(data, '$.notices', json('[\"PREPRINT\"]')) WHERE id = 'pre'");
  // The idea cites only the preprint, which has no hit of its own, so it can't be reached through
  // the view.
  idea("i-pre", {"pre"}, "2026-01-01T00:00:00Z", kTen);
  source("pub", SourceProvider::Pubmed, kNine);
  hit("pm", "pub", 0);
  // The two titles share nine of ten words, which is enough to treat them as one work and return
  // the existing idea instead of a second one.
  EXPECT_EQ(call("library.novelty_to_idea", {{"source_id", "pub"}}), json({{"idea_id", "i-pre"}, {"created", false}}));
}

TEST(NoveltySummary, WithoutAuthorsJournalOrYear) {
  SourceRecord s;
  // Missing parts are left out together with their separators, so an empty record leaves only the
  // full stop and the sentence saying that just the metadata was consulted.
  EXPECT_EQ(nov::summary(s), ". Solo se han consultado los metadatos.");
  EXPECT_TRUE(nov::notice_tags(s).empty());
}

}  // namespace novelties_view_test
}  // namespace novelty_test
