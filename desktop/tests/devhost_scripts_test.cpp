// Scripts over the development host's HTTP server: a script created from a template, saved twice,
// named as a version and compared with its first entry, then archived and deleted.
#include <string>

#include "desktop/tests/devhost_fixture.hpp"

namespace devhost_scripts_test {

namespace {

using devhost_test::DevHost;
using nlohmann::json;

TEST_F(DevHost, ScriptCreatedSavedTwiceComparedAndDeleted) {
  json templates = data("editorial.templates");
  ASSERT_EQ(templates.size(), 10u);
  json s = data("editorial.script_create", {{"title", "  Vacunas  "}, {"template_id", "en_blanco"}});
  EXPECT_EQ(s["title"], "Vacunas");
  ASSERT_EQ(s["scenes"].size(), 1u);

  s["scenes"][0]["blocks"][0]["text"] = "La vacuna es segura.";
  s = data("editorial.script_save", {{"script", s}});
  EXPECT_EQ(s["word_count"], 4);
  s["scenes"][0]["blocks"][0]["text"] = "La vacuna es eficaz.";
  s["version"] = 40;
  s = data("editorial.script_save", {{"script", s}});
  EXPECT_EQ(s["version"], 1);
  // both saves fall within five minutes of the creation: one entry so far
  s = data("editorial.script_snapshot", {{"id", s["id"]}, {"summary", "Para grabar"}});
  EXPECT_EQ(s["version"], 2);

  json d = data("editorial.script_diff", {{"id", s["id"]}, {"from_version", 1}});
  EXPECT_EQ(d["to_label"], "Actual");
  EXPECT_EQ(d["changed"], 1);
  json v = data("editorial.script_diff", {{"id", s["id"]}, {"from_version", 1}, {"to_version", 2}});
  EXPECT_EQ(v["blocks"][0]["segments"], json::parse(R"([{"op":"INSERT","text":"La vacuna es eficaz."}])"));

  json refused = rpc("editorial.script_delete", {{"id", s["id"]}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"]["code"], "CONFLICT");
  data("editorial.script_set_status", {{"id", s["id"]}, {"status", "ARCHIVED"}});
  EXPECT_EQ(data("editorial.script_delete", json::array({s["id"]})), true);
  EXPECT_EQ(data("editorial.script_version_get", {{"id", s["id"]}, {"version", 2}})["title"], "Vacunas");
}

}  // namespace

}  // namespace devhost_scripts_test
