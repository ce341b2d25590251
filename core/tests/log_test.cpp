/*
 * Sets filter texts through init and checks the level that results, both by asking level_for and
 * through a logger fetched earlier. The filter is shared by the whole process and init replaces
 * it, so each case sets its own first.
 */
#include <gtest/gtest.h>

#include "core/log/log.hpp"

namespace log_test {

using spdlog::level::level_enum;

TEST(Log, FilterDirectives) {
  struct Case {
    const char* filter;
    const char* module;
    level_enum expected;
  };
  // The most specific directive wins on whole "::" parts: core::proc=error beats core=debug for
  // core::proc, while core::store=trace does not reach core::storex.
  const Case cases[] = {
      {"", "core::store", spdlog::level::info},
      {"", "sqlite", spdlog::level::warn},
      {"debug", "sqlite", spdlog::level::debug},
      {"debug", "core::store", spdlog::level::debug},
      {"info,core::store=trace", "core::store::pool", spdlog::level::trace},
      {"info,core::store=trace", "core::storex", spdlog::level::info},
      {"warn,core=debug,core::proc=error", "core::proc", spdlog::level::err},
      {"warn,core=debug,core::proc=error", "core::events", spdlog::level::debug},
      {"core::store=debug", "privacy", spdlog::level::off},
      {"nonsense", "core::store", spdlog::level::info},
      {"info,=debug", "sqlite", spdlog::level::warn},
  };
  for (const auto& c : cases) {
    core::log::init(c.filter, false);
    EXPECT_EQ(core::log::level_for(c.module), c.expected) << c.filter << " / " << c.module;
  }
  EXPECT_FALSE(core::log::parse_filter("loud"));
  EXPECT_TRUE(core::log::parse_filter("info, core::store = debug"));
}

TEST(Log, LoggerLevelFollowsFilterChanges) {
  core::log::init("info", false);
  // Fetched before the second init, so the new level must reach loggers that callers already hold.
  auto logger = core::log::get("core::test");
  EXPECT_FALSE(logger->should_log(spdlog::level::debug));
  core::log::init("core::test=debug", false);
  EXPECT_TRUE(logger->should_log(spdlog::level::debug));
}

}  // namespace log_test
