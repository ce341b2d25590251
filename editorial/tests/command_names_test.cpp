// The fifty editorial command names, all registered.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "editorial_fixture.hpp"

namespace command_names_test {

namespace {

using editorial_test::json;
// Checks the command name table against the fixture's router, then calls one command with the
// argument forms that count as none.
class CommandNamesTest : public editorial_test::EditorialTest {};

TEST_F(CommandNamesTest, FiftyNamesAndTheRegisteredOnes) {
  const auto& names = editorial::commands::kCommandNames;
  // The set collapses repeats, so a name listed twice cannot count towards the fifty.
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), 50u);
  // Fixed positions pin the order: inserting a name in the middle shifts the later ones and fails
  // here.
  EXPECT_EQ(names[0], "editorial.templates");
  EXPECT_EQ(names[9], "editorial.script_delete");
  EXPECT_EQ(names[19], "editorial.analyze_text");
  EXPECT_EQ(names[31], "editorial.profile_get");
  EXPECT_EQ(names[49], "editorial.ai_run");
  EXPECT_EQ(names[47], "editorial.ai_status");
  EXPECT_EQ(names[48], "editorial.ai_prepare");
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(router_.contains(names[i])) << i << " " << names[i];
}

TEST_F(CommandNamesTest, NoArgsAndTemplates) {
  // Null, an empty object and an empty array must all be accepted; an array with an element is
  // refused below.
  for (json args : {json(nullptr), json::object(), json::array()}) {
    auto list = ok("editorial.templates", args);
    ASSERT_EQ(list.size(), 10u) << args.dump();
    EXPECT_EQ(list.front()["id"], "video_corto");
    EXPECT_EQ(list.back()["id"], "en_blanco");
    for (const auto& t : list) EXPECT_FALSE(t.contains("publication_kind"));
  }
  expect_invalid_args("editorial.templates", json::array({1}));
}

}  // namespace

}  // namespace command_names_test
