// Search entries and the full-text query: the safe query builder, ranking, accents, prefixes,
// filters, limits and hostile text.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/json/dialect.hpp"
#include "core/commands/search.hpp"
#include "core/projects/search_entries.hpp"
#include "projects_fixture.hpp"

namespace {

using core::commands::fts_query;
using core::commands::SearchArgs;
using core::commands::SearchHit;

TEST(FtsQuery, Terms) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"  ,.;-- \"\" *** ", std::nullopt},
      {"dolor-torácico", R"("dolor"* "torácico"*)"},
      {R"(a "b" OR c)", R"("a"* "b"* "OR"* "c"*)"},
      {"niño's", R"("niño"* "s"*)"},
      {"café_2024", R"("café"* "2024"*)"},
      {"NEAR(x y) AND NOT z", R"("NEAR"* "x"* "y"* "AND"* "NOT"* "z"*)"},
      {"title:corazón^2 -x +y", R"("title"* "corazón"* "2"* "x"* "y"*)"},
      {"Ⅻ ½ ٣", R"("Ⅻ"* "½"* "٣"*)"},  // Nl, No, Nd
      // A letter typed as base plus combining accent is one word after normalisation.
      {"corazo\xCC\x81n", "\"coraz\xC3\xB3n\"*"},
      // Ill-formed bytes separate words.
      {"abc\xFF" "def", R"("abc"* "def"*)"},
  };
  for (const auto& c : cases) EXPECT_EQ(fts_query(c.text), c.expected) << c.text;
}

TEST(FtsQuery, AtMostTwelveTerms) {
  std::string text;
  for (int i = 1; i <= 15; ++i) text += "w" + std::to_string(i) + " ,, ";
  auto q = fts_query(text);
  ASSERT_TRUE(q.has_value());
  std::string expected;
  for (int i = 1; i <= 12; ++i) expected += (i > 1 ? " " : "") + std::string("\"w") + std::to_string(i) + "\"*";
  EXPECT_EQ(*q, expected);
}

class SearchTest : public projects_test::ProjectsDb {
 protected:
  void put(const std::string& entity, const std::string& id, std::optional<std::string> project,
           const std::string& title, const std::string& body) {
    auto st = core::projects::reindex(*pool, entity, id, project, title, body);
    ASSERT_TRUE(st.has_value()) << st.error().detail.value_or("");
  }
  std::vector<SearchHit> find(SearchArgs args) {
    auto hits = core::commands::search(*pool, args);
    EXPECT_TRUE(hits.has_value()) << (hits ? "" : hits.error().detail.value_or(""));
    return hits ? *hits : std::vector<SearchHit>{};
  }
  std::vector<SearchHit> find(const std::string& text) { return find(SearchArgs{text, {}, {}, {}}); }
};

TEST_F(SearchTest, EntriesAreReplacedPerEntityWord) {
  put("script", "s1", "p1", "Primero", "uno");
  put("script", "s1", std::nullopt, "Segundo", "dos");
  put("piece", "s1", "p1", "Otra palabra", "tres");
  EXPECT_EQ(count("SELECT count(*) FROM search_index WHERE entity_id = 's1'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM search_index WHERE entity_type = 'script' AND title = 'Segundo' "
                  "AND project_id IS NULL"),
            1);
  ASSERT_TRUE(core::projects::unindex(*pool, "script", "s1").has_value());
  ASSERT_TRUE(core::projects::unindex(*pool, "script", "nunca").has_value());
  EXPECT_EQ(count("SELECT count(*) FROM search_index"), 1);

  ASSERT_TRUE(core::projects::index(*pool, "p9", "Charla", "Sobre el corazón").has_value());
  EXPECT_EQ(count("SELECT count(*) FROM search_index WHERE entity_type = 'project' AND entity_id = 'p9' "
                  "AND project_id = 'p9'"),
            1);
}

TEST_F(SearchTest, TitleOutranksBodyAndSnippetMarksMatches) {
  put("piece", "body", "p", "Otra cosa aqui", "habla del ictus agudo");
  put("piece", "title", "p", "Sobre el ictus", "texto sin nada mas");
  auto hits = find("ictus");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].entity_id, "title");
  EXPECT_EQ(hits[1].entity_id, "body");
  EXPECT_EQ(hits[1].snippet, "habla del \u2039ictus\u203A agudo");
  EXPECT_EQ(hits[0].project_id, "p");
}

TEST_F(SearchTest, AccentsCaseAndPrefixes) {
  put("idea", "i1", std::nullopt, "Corazón sano", "Cardiología preventiva");
  for (const char* text : {"corazon", "CORAZÓN", "Corazón", "corazo\xCC\x81n", "car", "cardiologia", "sano corazón"})
    EXPECT_EQ(find(text).size(), 1u) << text;
  for (const char* text : {"orazon", "corazón enfermo"}) EXPECT_TRUE(find(text).empty()) << text;
}

TEST_F(SearchTest, HostileTextIsOnlyEverPlainTerms) {
  put("idea", "i1", std::nullopt, "dolor OR NOT", "near and title");
  for (const char* text : {"\"", "dolor\" OR \"x", "NEAR(dolor", "title:dolor", "dolor*", "^dolor", "(dolor)",
                           "dolor AND", "OR", "{title body}: dolor", "dolor'); DROP TABLE projects; --"}) {
    auto hits = core::commands::search(*pool, SearchArgs{text, {}, {}, {}});
    EXPECT_TRUE(hits.has_value()) << text << ": " << (hits ? "" : hits.error().detail.value_or(""));
  }
  EXPECT_EQ(find("dolor OR nada").size(), 0u);  // OR is a word that must match, not an operator
  EXPECT_EQ(find("dolor OR").size(), 1u);
  EXPECT_EQ(find("NOT near").size(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 0);
}

TEST_F(SearchTest, FiltersAndLimits) {
  for (int i = 0; i < 205; ++i) put("piece", "pc" + std::to_string(i), "p1", "tema comun", "");
  put("idea", "id1", std::nullopt, "tema comun", "");
  put("script", "sc1", "p2", "tema comun", "");

  EXPECT_EQ(find(SearchArgs{"tema", {}, {}, {}}).size(), 30u);
  EXPECT_EQ(find(SearchArgs{"tema", {}, {}, 0}).size(), 1u);
  EXPECT_EQ(find(SearchArgs{"tema", {}, {}, -5}).size(), 1u);
  EXPECT_EQ(find(SearchArgs{"tema", {}, {}, 1000}).size(), 200u);
  EXPECT_EQ(find(SearchArgs{"tema", std::vector<std::string>{}, {}, 1000}).size(), 200u);

  auto ideas = find(SearchArgs{"tema", std::vector<std::string>{"idea"}, {}, {}});
  ASSERT_EQ(ideas.size(), 1u);
  EXPECT_EQ(ideas[0].entity_id, "id1");
  EXPECT_FALSE(ideas[0].project_id.has_value());
  EXPECT_EQ(find(SearchArgs{"tema", std::vector<std::string>{"idea", "script"}, {}, {}}).size(), 2u);
  EXPECT_TRUE(find(SearchArgs{"tema", std::vector<std::string>{"ninguna"}, {}, {}}).empty());
  // A hostile entity word is a value, never SQL.
  EXPECT_TRUE(find(SearchArgs{"tema", std::vector<std::string>{"idea') OR 1=1 --"}, {}, {}}).empty());

  auto p2 = find(SearchArgs{"tema", {}, std::string("p2"), {}});
  ASSERT_EQ(p2.size(), 1u);
  EXPECT_EQ(p2[0].entity_id, "sc1");
  // Entries without a project are left out once a project is named.
  EXPECT_TRUE(find(SearchArgs{"tema", std::vector<std::string>{"idea"}, std::string("p1"), {}}).empty());
}

TEST_F(SearchTest, NoWordMeansNoDatabaseWork) {
  // Even with a pool that could not serve, a text without words answers at once.
  store_test::exec(*pool, "DROP TABLE search_index");
  auto hits = core::commands::search(*pool, SearchArgs{" -- ", {}, {}, {}});
  ASSERT_TRUE(hits.has_value());
  EXPECT_TRUE(hits->empty());
  auto broken = core::commands::search(*pool, SearchArgs{"algo", {}, {}, {}});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().code, contracts::ErrorCode::Database);
}

TEST(SearchArgsJson, Decoding) {
  auto ok = contracts::json::from_text<SearchArgs>(R"({"query":"x","otra":[1,2]})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->query, "x");
  EXPECT_FALSE(contracts::json::from_text<SearchArgs>(R"({"limit":5})").has_value());
  EXPECT_FALSE(contracts::json::from_text<SearchArgs>("{}").has_value());
  EXPECT_FALSE(contracts::json::from_text<SearchArgs>(R"({"query":null})").has_value());
  EXPECT_FALSE(contracts::json::from_text<SearchArgs>(R"({"query":"x","limit":1.5})").has_value());
  EXPECT_FALSE(contracts::json::from_text<SearchArgs>(R"({"query":"x","entity_types":[1]})").has_value());
  auto arr = contracts::json::from_text<SearchArgs>(R"(["x",null,"p",7])");
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(arr->project_id, "p");
  EXPECT_EQ(arr->limit, 7);
  SearchHit hit{"piece", "1", std::nullopt, "t", "s"};
  EXPECT_EQ(contracts::json::to_text(hit),
            R"({"entity_type":"piece","entity_id":"1","project_id":null,"title":"t","snippet":"s"})");
}

}  // namespace
