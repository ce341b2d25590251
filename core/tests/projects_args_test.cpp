// The argument records of the core commands: the common reading rules, limits and the key rule
// of the interface preferences.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/json/dialect.hpp"
#include "core/commands/args.hpp"

namespace projects_args_test {

namespace {

using namespace core::commands;

// Tells only whether the text decodes. Each instance has the same signature, so one table can hold
// readers for different record types.
template <class T>
bool reads(const std::string& text) {
  return contracts::json::from_text<T>(text).has_value();
}

TEST(CoreArgs, CommonReadingRules) {
  struct Case {
    const char* what;
    bool (*read)(const std::string&);
    std::string text;
    bool ok;
  };
  // The rules behind the table: unknown keys are ignored; a record may also come as an array of
  // its fields in order, and a short array fails. A missing key is accepted where the field has a
  // default or may be empty. Null is accepted where a field may be empty, but not for a flag or
  // text that merely has a default, such as "only_active" or "description". For a setting, null is
  // a value like others, so the key must be there.
  const std::vector<Case> cases = {
      {"IdArg object", reads<IdArg>, R"({"id":"a","x":1})", true},
      {"IdArg array", reads<IdArg>, R"(["a"])", true},
      {"IdArg missing", reads<IdArg>, "{}", false},
      {"KeyArg", reads<KeyArg>, R"({"key":"ui.x"})", true},
      {"SettingSetArgs null value", reads<SettingSetArgs>, R"({"key":"ui.x","value":null})", true},
      {"SettingSetArgs no value", reads<SettingSetArgs>, R"({"key":"ui.x"})", false},
      {"JobsListArgs empty", reads<JobsListArgs>, "{}", true},
      {"JobsListArgs null flag", reads<JobsListArgs>, R"({"only_active":null})", false},
      {"JobsListArgs float limit", reads<JobsListArgs>, R"({"limit":2.5})", false},
      {"AuditListArgs unknown kind", reads<AuditListArgs>, R"({"kind":"NO_EXISTE"})", false},
      {"AuditListArgs null kind", reads<AuditListArgs>, R"({"kind":null,"limit":null})", true},
      {"OfflineArgs missing", reads<OfflineArgs>, "{}", false},
      {"OfflineArgs extra key", reads<OfflineArgs>, R"({"offline":true,"otra":"x"})", true},
      {"ProjectCreateArgs name only", reads<ProjectCreateArgs>, R"({"name":"n"})", true},
      {"ProjectCreateArgs null description", reads<ProjectCreateArgs>, R"({"name":"n","description":null})", false},
      {"ProjectCreateArgs null line", reads<ProjectCreateArgs>, R"({"name":"n","line_id":null})", true},
      {"ProjectListArgs empty", reads<ProjectListArgs>, "{}", true},
      {"ProjectListArgs null flag", reads<ProjectListArgs>, R"({"include_archived":null})", false},
      {"ProjectUpdateArgs", reads<ProjectUpdateArgs>, R"({"id":"p","patch":{"name":"x"}})", true},
      {"ProjectUpdateArgs bad patch", reads<ProjectUpdateArgs>, R"({"id":"p","patch":{"archived":"no"}})", false},
      {"ProjectUpdateArgs no patch", reads<ProjectUpdateArgs>, R"({"id":"p"})", false},
      {"IdentityUpdateArgs null orcid", reads<IdentityUpdateArgs>, R"({"display_name":"A","orcid_id":null})", true},
      {"IdentityUpdateArgs no name", reads<IdentityUpdateArgs>, R"({"orcid_id":"x"})", false},
      {"DirArg", reads<DirArg>, R"(["/tmp"])", true},
      {"StoreListArgs empty", reads<StoreListArgs>, "{}", true},
      {"HistoryArgs array", reads<HistoryArgs>, R"(["script","s1"])", true},
      {"HistoryArgs short array", reads<HistoryArgs>, R"(["script"])", false},
      {"NoArgs", reads<NoArgs>, R"({"cualquier":1})", true},
      {"not an object", reads<IdArg>, "\"a\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.ok) << c.what;

  // Both keys are absent here: the description falls back to empty text, while the line has no
  // value at all.
  auto create = contracts::json::from_text<ProjectCreateArgs>(R"({"name":"n"})");
  EXPECT_EQ(create->description, "");
  EXPECT_FALSE(create->line_id.has_value());
  auto set = contracts::json::from_text<SettingSetArgs>(R"({"key":"ui.x","value":null})");
  // The setting is kept as JSON text, so a null that was sent stays apart from a value that was
  // not sent.
  EXPECT_EQ(set->value.text, "null");
}

TEST(CoreArgs, Limits) {
  // A missing limit takes the default, here 30. A given one is moved to the nearest bound: 0 and
  // -5 become 1, and 1000 becomes 200.
  EXPECT_EQ(clamp_limit(std::nullopt, 30, 1, 200), 30);
  EXPECT_EQ(clamp_limit(0, 30, 1, 200), 1);
  EXPECT_EQ(clamp_limit(-5, 30, 1, 200), 1);
  EXPECT_EQ(clamp_limit(1000, 30, 1, 200), 200);
  // The smallest 64-bit number must also end at the lower bound, so the code cannot negate it or
  // subtract from it on the way.
  EXPECT_EQ(clamp_limit(INT64_MIN, 100, 1, 500), 1);
  EXPECT_EQ(clamp_limit(77, 100, 1, 500), 77);
}

TEST(CoreArgs, InterfaceSettingsKeyRule) {
  // 3 + 118 = 121 bytes, one more than allowed; the first 120 bytes of the same key are accepted
  // below.
  const std::string long_key = "ui." + std::string(118, 'a');  // 121 bytes
  struct Case {
    std::string key;
    bool ok;
  };
  // The bare prefix "ui." passes, but "ui" without the dot does not, and case matters. Keys of
  // other areas are refused by the same check.
  const std::vector<Case> cases = {
      {"ui.", true},        {"ui.theme", true},
      {"ui", false},        {"", false},
      {"UI.theme", false},  {"egress.offline_mode", false},
      {"core.default_project_id", false},
      {long_key, false},    {long_key.substr(0, 120), true},
  };
  for (const auto& c : cases) {
    auto st = check_ui_settings_key(c.key);
    EXPECT_EQ(st.has_value(), c.ok) << c.key;
    if (!st) {
      EXPECT_EQ(st.error().code, contracts::ErrorCode::InvalidInput);
      EXPECT_EQ(st.error().message, "Solo se pueden leer o escribir preferencias de interfaz (prefijo «ui.»).");
      // Each refusal gives the same message and no detail, whether the prefix is wrong or the key
      // is too long.
      EXPECT_FALSE(st.error().detail.has_value());
    }
  }
}

}  // namespace

}  // namespace projects_args_test
