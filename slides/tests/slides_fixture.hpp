// A real application context on a temporary data directory with the core and slides commands
// registered, plus reads of its database, its change events and a few records to link decks to.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "contracts/ids.hpp"
#include "core/events/bus.hpp"
#include "core/projects/default_project.hpp"
#include "core/store/pieces.hpp"
#include "core/tests/commands_fixture.hpp"
#include "core/tests/query_texts.hpp"
#include "slides/register.hpp"
#include "slides/storage/decks.hpp"
#include "slides/tests/sample_deck.hpp"

namespace slides_test {

using json = nlohmann::json;

class SlidesTest : public commands_test::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    auto st = slides::register_area(ctx_, router_);
    ASSERT_TRUE(st) << st.error().display();
    rx_.emplace(ctx_->events.subscribe());
  }
  void TearDown() override {
    rx_.reset();
    CommandsTest::TearDown();
  }

  std::vector<std::string> texts(const std::string& query) { return test_support::query_texts(*ctx_->db, query); }
  std::string text(const std::string& query) {
    auto rows = texts(query);
    return rows.empty() ? "<none>" : rows.front();
  }
  std::int64_t count(const std::string& table_and_filter) {
    return std::stoll(text("SELECT count(*) FROM " + table_and_filter));
  }

  // The ENTITY_CHANGED (entity, id) pairs received since the last call.
  std::vector<std::pair<std::string, std::string>> changes() {
    std::vector<std::pair<std::string, std::string>> out;
    for (;;) {
      auto got = rx_->try_recv();
      if (!std::holds_alternative<contracts::events::AppEvent>(got)) break;
      const auto& ev = std::get<contracts::events::AppEvent>(got);
      if (const auto* c = std::get_if<contracts::events::EntityChanged>(&ev.payload)) out.emplace_back(c->entity, c->id);
    }
    return out;
  }

  std::string default_project() {
    auto p = core::projects::ensure_default(*ctx_->db, *ctx_->paths);
    EXPECT_TRUE(p);
    return p ? p->id : "";
  }
  std::string new_project(const std::string& name) {
    return ok("projects.create", {{"name", name}}).value("id", "");
  }
  std::string new_piece(const std::string& project_id, const std::string& title = "Pieza") {
    contracts::ContentPiece p;
    p.id = contracts::ids::new_id();
    p.project_id = project_id;
    p.title = title;
    p.created_at = contracts::ids::now_ts();
    p.updated_at = p.created_at;
    EXPECT_TRUE(core::store::put_piece(*ctx_->store, p));
    return p.id;
  }
  // Registers an image path as imported into the project (the row the image import writes).
  void known_image(const std::string& project_id, const std::string& path) {
    sql("INSERT INTO deck_images(id, project_id, path, sha256, mime, size_bytes, width, height, original_name, "
        "license, source_url, created_at) VALUES ('" +
        contracts::ids::new_id() + "', '" + project_id + "', '" + path + "', '" + contracts::ids::new_id() +
        "', 'image/png', 10, 1, 1, 'a.png', 'CC BY 4.0', NULL, '2026-01-01T00:00:00Z')");
  }

  // A new deck with one title slide through "slides.deck_create", then filled with `sample`'s slides.
  json create(const json& args) { return ok("slides.deck_create", args); }
  json create_filled(const std::string& project_id, const std::string& title = "Charla") {
    json d = create({{"project_id", project_id}, {"title", title}, {"format_id", "SLIDES_16X9"}});
    json saved = ok("slides.deck_save", {{"deck", with_sample_slides(d)}});
    changes();
    return saved;
  }
  static json with_sample_slides(json deck) {
    deck["slides"] = contracts::json::to_value(sample_deck().slides);
    return deck;
  }

  std::optional<core::events::EventReceiver> rx_;
};

}  // namespace slides_test
