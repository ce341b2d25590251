// The text analysis over the development host's HTTP server: a Spanish paragraph analysed with the
// user's memory terms and forbidden phrases, then with the memory switched off.
#include <string>
#include <vector>

#include "desktop/tests/devhost_fixture.hpp"

namespace devhost_text_test {

namespace {

using devhost_test::DevHost;
using nlohmann::json;

// Flattens the matches of the FORBIDDEN_EXPRESSION findings into their excerpts, in report order.
// Findings of other rules are passed over, so another style rule firing on the paragraph does not
// disturb the comparisons below.
std::vector<std::string> forbidden_excerpts(const json& analysis) {
  std::vector<std::string> out;
  for (const auto& f : analysis["style"]["findings"])
    if (f["rule"] == "FORBIDDEN_EXPRESSION")
      for (const auto& m : f["matches"]) out.push_back(m["excerpt"]);
  return out;
}

TEST_F(DevHost, SpanishParagraphAnalysedWithTheMemory) {
  data("editorial.memory_save", {{"kind", "TERM"}, {"key", "estatinas"}});
  data("editorial.memory_save", {{"kind", "FORBIDDEN_PHRASE"}, {"key", "a tope"}});
  const std::string paragraph =
      "Las estatinas reducen el colesterol a tope. Sin embargo, no todos los pacientes las necesitan. "
      "Consulta con tu médico antes de empezar.";
  json a = data("editorial.analyze_text", {{"text", paragraph}, {"audience", "PATIENTS"}});
  // The sentences hold 7, 8 and 7 words, which make 22; a change to the paragraph means counting
  // again.
  EXPECT_EQ(a["readability"]["words"], 22);
  EXPECT_EQ(a["readability"]["sentences"], 3);
  EXPECT_EQ(a["readability"]["technical_terms"], json::parse(R"([{"count":1,"term":"estatinas"}])"));
  EXPECT_EQ(forbidden_excerpts(a), std::vector<std::string>{"a tope"});
  EXPECT_EQ(a["audience_profile"]["label"], "Pacientes");
  EXPECT_TRUE(a["memory_applied"]);

  data("editorial.memory_set_enabled", {{"enabled", false}});
  // Same paragraph, no audience: the memory's results must vanish although no entry was deleted,
  // and the profile is null because none was asked for.
  a = data("editorial.analyze_text", {{"text", paragraph}});
  EXPECT_TRUE(forbidden_excerpts(a).empty());
  EXPECT_TRUE(a["readability"]["technical_terms"].empty());
  EXPECT_FALSE(a["memory_applied"]);
  EXPECT_TRUE(a["audience_profile"].is_null());

  // Called through rpc rather than data because the test reads the refusal itself, its ok flag and
  // its message.
  json bad = rpc("editorial.analyze_text", {{"text", std::string(400001, 'a')}});
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(bad["error"]["message"], "El texto es demasiado largo para analizarlo de una vez.");
}

}  // namespace

}  // namespace devhost_text_test
