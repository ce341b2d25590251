// A real application context on a temporary data directory with the core and editorial commands
// registered, plus reads of its database and of the change events it announces.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/events/bus.hpp"
#include "core/tests/commands_fixture.hpp"
#include "core/tests/query_texts.hpp"
#include "editorial/commands/commands.hpp"

namespace editorial_test {

using json = nlohmann::json;

class EditorialTest : public commands_test::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    editorial::commands::register_all(*ctx_, router_);
  }

  // The first column of every row, NULL as "NULL".
  std::vector<std::string> texts(const std::string& query) { return test_support::query_texts(*ctx_->db, query); }
  std::string text(const std::string& query) {
    auto rows = texts(query);
    return rows.empty() ? "<none>" : rows.front();
  }
  std::int64_t count(const std::string& table_and_filter) {
    return std::stoll(text("SELECT count(*) FROM " + table_and_filter));
  }

  // The ENTITY_CHANGED (entity, id) pairs received so far.
  static std::vector<std::pair<std::string, std::string>> changes(core::events::EventReceiver& rx) {
    std::vector<std::pair<std::string, std::string>> out;
    for (;;) {
      auto got = rx.try_recv();
      if (!std::holds_alternative<contracts::events::AppEvent>(got)) break;
      const auto& ev = std::get<contracts::events::AppEvent>(got);
      if (const auto* c = std::get_if<contracts::events::EntityChanged>(&ev.payload)) out.emplace_back(c->entity, c->id);
    }
    return out;
  }
};

}  // namespace editorial_test
