// A real application context on a temporary data directory (the real migrations, the real SQLite
// file) with the core and library commands registered, seeded through the store and the project
// services, plus reads of its database and of the change events it announces.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "contracts/capture_records.hpp"
#include "contracts/editorial_records.hpp"
#include "contracts/ids.hpp"
#include "contracts/piece_records.hpp"
#include "contracts/script_records.hpp"
#include "core/events/bus.hpp"
#include "core/projects/projects.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_library.hpp"
#include "core/store/stored_script.hpp"
#include "core/tests/commands_fixture.hpp"
#include "core/tests/query_texts.hpp"
#include "library/register.hpp"
#include "library/textutil/textutil.hpp"

namespace library_test {

using json = nlohmann::json;
using contracts::ContentPiece;
using contracts::Project;
using contracts::Script;
using contracts::WorkflowStatus;

// Seeds and inspects the database that the library tests run their commands against. SetUp extends
// the base fixture, after which the helpers share one context: some write records through the
// store, `series` runs a command, and `trash` and `touch` edit rows by SQL. Pieces, scripts and
// sessions point to their project by id, so a test seeds the project first and passes its id on. A
// store write that fails is recorded as a non-fatal failure, and the test goes on with the value
// returned. To check announcements, a test subscribes before the command and drains the receiver
// with `changes` afterwards.
class LibraryTest : public commands_test::CommandsTest {
 protected:
  void SetUp() override {
    // ctx_ and router_ are inherited, so the base has to finish its own set-up before the
    // registration below can use them.
    CommandsTest::SetUp();
    // The schedulers end before their first pass: tests run their passes themselves.
    library::Schedulers idle;
    idle.feeds.loop.sleeper = [](core::rt::SteadyTime) { return false; };
    idle.novelties.loop.sleeper = [](core::rt::SteadyTime) { return false; };
    // The sleepers must be in place by now, because this call hands `idle` over to the
    // registration.
    library::register_area(ctx_, router_, idle);
  }

  // The first column of every row, NULL as "NULL".
  std::vector<std::string> texts(const std::string& query) { return test_support::query_texts(*ctx_->db, query); }
  // The argument is pasted after FROM, so it can carry an alias and a WHERE clause, as in
  // "projects WHERE id = 'x'".
  std::int64_t count(const std::string& table_and_filter) {
    auto rows = texts("SELECT count(*) FROM " + table_and_filter);
    // A real count is 0 or more, so -1 marks a query that gave no row and cannot pass for an empty
    // table.
    return rows.empty() ? -1 : std::stoll(rows.front());
  }

  // The ENTITY_CHANGED (entity, id) pairs received so far.
  static std::vector<std::pair<std::string, std::string>> changes(core::events::EventReceiver& rx) {
    // Reading consumes the events: a second call on the same receiver returns just what was
    // announced in between. The order of the pairs is the order of arrival, and tests compare it.
    std::vector<std::pair<std::string, std::string>> out;
    for (;;) {
      auto got = rx.try_recv();
      // The first result that is not an event ends the drain, so the call does not wait for more.
      if (!std::holds_alternative<contracts::events::AppEvent>(got)) break;
      const auto& ev = std::get<contracts::events::AppEvent>(got);
      // Events with another payload are dropped here without ending the loop.
      if (const auto* c = std::get_if<contracts::events::EntityChanged>(&ev.payload)) out.emplace_back(c->entity, c->id);
    }
    return out;
  }

  // ---- seeds ----------------------------------------------------------------------------------

  std::string line(const std::string& name, bool archived = false) {
    contracts::EditorialLine l;
    l.id = contracts::ids::new_id();
    l.identity_id = "local";
    l.name = name;
    l.archived = archived;
    l.created_at = l.updated_at = contracts::ids::now_ts();
    EXPECT_TRUE(ctx_->store->put(l));
    return l.id;
  }
  std::string series(const std::string& line_id, const std::string& name) {
    return ok("library.series_create", {{"line_id", line_id}, {"name", name}})["id"].get<std::string>();
  }
  Project project(const std::string& name, std::optional<std::string> line_id = std::nullopt,
                  std::optional<std::string> series_id = std::nullopt) {
    auto p = core::projects::create(*ctx_->db, *ctx_->paths, name, "", line_id, series_id);
    EXPECT_TRUE(p) << (p ? "" : p.error().display());
    // After a failed creation the test continues with a default Project, so later failures may
    // only be consequences of this one.
    return p ? *p : Project{};
  }
  template <class F>
  bool update_project(const std::string& id, F change) {
    // `change` receives an empty patch by reference and sets the fields it wants. The result is a
    // plain success flag with no expectation inside, so a test can also use it for updates that
    // must be refused.
    core::projects::ProjectPatch patch;
    change(patch);
    return core::projects::update(*ctx_->db, id, patch).has_value();
  }
  void trash(const std::string& project_id) {
    // Just the deletion mark is written. No command runs, so there is no confirmation, no audit
    // event and no change event from this helper.
    sql("UPDATE projects SET deleted_at = '2025-01-01T00:00:00Z' WHERE id = '" + project_id + "'");
  }
  ContentPiece piece(const std::string& project_id, const std::string& title,
                     WorkflowStatus status = WorkflowStatus::Proposal, std::vector<std::string> tags = {},
                     std::optional<std::string> scheduled_for = std::nullopt) {
    ContentPiece p;
    p.id = contracts::ids::new_id();
    p.project_id = project_id;
    p.title = title;
    p.status = status;
    p.tags = std::move(tags);
    p.scheduled_for = std::move(scheduled_for);
    p.created_at = p.updated_at = contracts::ids::now_ts();
    EXPECT_TRUE(core::store::put_piece(*ctx_->store, p));
    return p;
  }
  ContentPiece stored_piece(const std::string& id) {
    auto p = core::store::get_piece<ContentPiece>(*ctx_->store, id);
    EXPECT_TRUE(p);
    return p ? *p : ContentPiece{};
  }
  Script script(const std::optional<std::string>& project_id, const std::string& title,
                std::vector<std::string> block_texts = {}, contracts::ScriptStatus status = contracts::ScriptStatus::Draft) {
    Script s;
    s.id = contracts::ids::new_id();
    s.project_id = project_id;
    s.title = title;
    s.status = status;
    // The texts become the blocks of a single scene, in their order: {"a", "b"} gives one scene
    // with two blocks. With an empty list the script has no scenes at all.
    if (!block_texts.empty()) {
      contracts::Scene scene;
      scene.id = contracts::ids::new_id();
      for (auto& t : block_texts) {
        contracts::ScriptBlock b;
        b.id = contracts::ids::new_id();
        b.text = t;
        scene.blocks.push_back(std::move(b));
      }
      s.scenes.push_back(std::move(scene));
    }
    s.created_at = s.updated_at = contracts::ids::now_ts();
    EXPECT_TRUE(ctx_->store->put(s));
    return s;
  }
  contracts::capture::RecordingSession session(const std::optional<std::string>& project_id, const std::string& title,
                                               contracts::capture::RecordingState state, int tracks = 0,
                                               bool synthetic = false) {
    contracts::capture::RecordingSession s;
    s.id = contracts::ids::new_id();
    s.project_id = project_id;
    s.title = title;
    s.state = state;
    s.started_at = contracts::ids::now_ts();
    for (int i = 0; i < tracks; ++i) {
      contracts::capture::Track t;
      t.id = contracts::ids::new_id();
      t.session_id = s.id;
      // Just the first track can be synthetic: tracks = 3 with synthetic = true marks track 0 and
      // leaves 1 and 2 real. With tracks = 0 the flag has no effect.
      t.synthetic = synthetic && i == 0;
      s.tracks.push_back(std::move(t));
    }
    EXPECT_TRUE(ctx_->store->put(s));
    return s;
  }
  // Sets a stored row's update time, for tests of order (times a second apart or more).
  void touch(const std::string& table, const std::string& id, const std::string& updated_at) {
    sql("UPDATE " + table + " SET updated_at = '" + updated_at + "' WHERE id = '" + id + "'");
  }
  std::vector<std::string> history(const std::string& entity, const std::string& id) {
    // Summaries come in ascending version order, so the last element belongs to the highest
    // version.
    return texts("SELECT summary FROM entity_history WHERE entity_type = '" + entity + "' AND entity_id = '" + id +
                 "' ORDER BY version");
  }
};

}  // namespace library_test
