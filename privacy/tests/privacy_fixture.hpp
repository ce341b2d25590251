// A real application context on a temporary data directory with the core and privacy commands
// registered, plus the reads the privacy tests make on its database and event bus.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "core/tests/commands_fixture.hpp"
#include "core/tests/query_texts.hpp"
#include "privacy/finding_store.hpp"
#include "privacy/register.hpp"

namespace privacy_test {

using contracts::privacy::FindingResolution;
using contracts::privacy::PrivacyFinding;

class PrivacyCommandsTest : public commands_test::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    ASSERT_TRUE(privacy::register_area(ctx_, router_));
  }

  // Texts of the first column of every row.
  std::vector<std::string> texts(const std::string& query) { return test_support::query_texts(*ctx_->db, query); }
  std::int64_t count(const std::string& table_and_filter) {
    auto rows = texts("SELECT count(*) FROM " + table_and_filter);
    return rows.empty() ? -1 : std::stoll(rows.front());
  }

  // A persisted or plain scan through the command.
  nlohmann::json scan(const std::string& type, const std::string& id, const std::string& text, bool persist = true) {
    return ok("privacy.scan_text", {{"subject_type", type}, {"subject_id", id}, {"text", text}, {"persist", persist}});
  }
  nlohmann::json resolve(const std::string& id, const std::string& resolution,
                         const std::optional<std::string>& note = std::nullopt) {
    nlohmann::json args = {{"id", id}, {"resolution", resolution}};
    if (note) args["note"] = *note;
    return ok("privacy.finding_resolve", args);
  }
  PrivacyFinding stored(const std::string& id) {
    auto f = ctx_->store->get<PrivacyFinding>(id);
    EXPECT_TRUE(f) << id;
    return f ? *f : PrivacyFinding{};
  }
  std::string fingerprint_of(const std::string& id) {
    auto rows = texts("SELECT fingerprint FROM privacy_finding_meta WHERE finding_id = '" + id + "'");
    return rows.empty() ? std::string() : rows.front();
  }
  // ENTITY_CHANGED ids of "privacy_finding" received so far.
  static std::vector<std::string> finding_events(core::events::EventReceiver& rx) {
    std::vector<std::string> ids;
    for (;;) {
      auto got = rx.try_recv();
      auto* ev = std::get_if<contracts::events::AppEvent>(&got);
      if (!ev) break;
      if (auto* ch = std::get_if<contracts::events::EntityChanged>(&ev->payload); ch && ch->entity == "privacy_finding") {
        ids.push_back(ch->id);
      }
    }
    return ids;
  }
};

}  // namespace privacy_test
