// The fifty editorial command names and which of them are registered so far.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "editorial_fixture.hpp"

namespace {

using editorial_test::json;
class CommandNamesTest : public editorial_test::EditorialTest {};

TEST_F(CommandNamesTest, FiftyNamesAndTheRegisteredOnes) {
  const auto& names = editorial::commands::kCommandNames;
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), 50u);
  EXPECT_EQ(names[0], "editorial.templates");
  EXPECT_EQ(names[9], "editorial.script_delete");
  EXPECT_EQ(names[19], "editorial.analyze_text");
  EXPECT_EQ(names[31], "editorial.profile_get");
  EXPECT_EQ(names[49], "editorial.ai_run");
  // AI drafting (47-49) is not built yet.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool pending = i >= 47;
    EXPECT_EQ(router_.contains(names[i]), !pending) << i << " " << names[i];
    if (pending) {
      auto e = err(names[i], nullptr);
      EXPECT_EQ(e.code, contracts::ErrorCode::NotFound) << names[i];
      EXPECT_EQ(e.message, "Comando desconocido.") << names[i];
    }
  }
}

TEST_F(CommandNamesTest, NoArgsAndTemplates) {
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
