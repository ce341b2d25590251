// Identity, project, search and "store." read commands through the router on a real data
// directory.
#include <string>

#include "core/tests/commands_fixture.hpp"

namespace commands_records_test {

namespace {

using commands_test::CommandsTest;
using contracts::ErrorCode;
using nlohmann::json;
namespace fs = std::filesystem;

// The first read on a new data directory already returns an identity with a blank name, no ORCID
// and equal timestamps. The update must keep its id, which shows that it edits that record instead
// of adding another. Surrounding spaces and tabs are trimmed from both fields.
TEST_F(CommandsTest, IdentityGetAndUpdate) {
  json first = ok("identity.get");
  EXPECT_EQ(first["display_name"], "");
  EXPECT_TRUE(first["orcid_id"].is_null());
  EXPECT_EQ(first["created_at"], first["updated_at"]);
  json updated = ok("identity.update", {{"display_name", "  Dra. Ruiz \t"}, {"orcid_id", " 0000-0002-1825-0097 "}});
  EXPECT_EQ(updated["id"], first["id"]);
  EXPECT_EQ(updated["display_name"], "Dra. Ruiz");
  EXPECT_EQ(updated["orcid_id"], "0000-0002-1825-0097");
  // A blank ORCID and a null one both end up stored as null. These updates also leave the display
  // name at "x", which the last check of the test relies on.
  for (json orcid : {json("   "), json(nullptr)}) {
    EXPECT_TRUE(ok("identity.update", {{"display_name", "x"}, {"orcid_id", orcid}})["orcid_id"].is_null());
  }
  expect_invalid_args("identity.update", json(nullptr));
  expect_invalid_args("identity.update", {{"display_name", 3}});
  // Still "x" after the two rejected updates, so neither of them wrote anything.
  EXPECT_EQ(ok("identity.get")["display_name"], "x");
}

TEST_F(CommandsTest, ProjectLifecycle) {
  // Subscribed before the first create so that its event is caught. Each try_recv below takes one
  // event off the queue, so every successful change needs its own receive, or the final Empty
  // check would find a leftover.
  auto rx = ctx_->events.subscribe();
  json p = ok("projects.create", {{"name", "  Vacunas  "}, {"description", "Gripe estacional"}});
  EXPECT_EQ(p["name"], "Vacunas");
  EXPECT_EQ(p["status"], "PROPOSAL");
  EXPECT_EQ(p["tags"], json::array());
  EXPECT_EQ(p["archived"], false);
  const std::string id = p["id"];
  fs::path root = p["root_dir"].get<std::string>();
  // The folder is named after the trimmed project name plus the last eight characters of the id:
  // an id ending in 1a2b3c4d gives "Vacunas [1a2b3c4d]".
  EXPECT_EQ(root.filename().string(), "Vacunas [" + id.substr(id.size() - 8) + "]");
  for (const char* sub : {"originales", "proxies", "derivados", "exportaciones", "documentos"}) {
    EXPECT_TRUE(fs::is_directory(root / sub)) << sub;
  }
  auto ev = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<contracts::events::AppEvent>(ev));
  // The payload is compared as a whole object, so an extra field fails here. It carries the id and
  // not the project's data.
  EXPECT_EQ(json::parse(*core::events::event_text(std::get<contracts::events::AppEvent>(ev)))["payload"],
            (json{{"entity", "project"}, {"id", id}}));

  // Three rules in one patch: the status ARCHIVED does not set the separate archived flag,
  // repeated tags are kept as sent, and root_dir is ignored without an error, so the project keeps
  // its folder.
  json up = ok("projects.update", {{"id", id}, {"patch", {{"status", "ARCHIVED"}, {"tags", {"a", "a"}}, {"root_dir", "x"}}}});
  EXPECT_EQ(up["status"], "ARCHIVED");
  EXPECT_EQ(up["archived"], false);
  EXPECT_EQ(up["tags"], json::array({"a", "a"}));
  EXPECT_EQ(up["root_dir"], p["root_dir"]);
  EXPECT_TRUE(std::holds_alternative<contracts::events::AppEvent>(rx.try_recv()));
  ok("projects.update", {{"id", id}, {"patch", {{"archived", true}}}});
  EXPECT_TRUE(std::holds_alternative<contracts::events::AppEvent>(rx.try_recv()));
  // The archived flag, not the status, takes a project out of the default list. It still shows
  // with include_archived and can be read by id.
  EXPECT_EQ(ok("projects.list").size(), 0u);
  EXPECT_EQ(ok("projects.list", {{"include_archived", true}}).size(), 1u);
  EXPECT_EQ(ok("projects.get", {{"id", id}})["archived"], true);

  auto missing = err("projects.get", {{"id", "nada"}});
  EXPECT_EQ(missing.code, ErrorCode::NotFound);
  EXPECT_EQ(missing.message, "No se ha encontrado: proyecto");
  // Only spaces count as no name, since names are trimmed before the check. The stored name must
  // survive the refusal.
  auto blank = err("projects.update", {{"id", id}, {"patch", {{"name", "   "}}}});
  EXPECT_EQ(blank.message, "El proyecto necesita un nombre.");
  EXPECT_EQ(ok("projects.get", {{"id", id}})["name"], "Vacunas");
  // Failures publish nothing.
  EXPECT_TRUE(std::holds_alternative<core::rt::Empty>(rx.try_recv()));
}

// Two kinds of refusal are kept apart: a well-formed call with an unusable value gets InvalidInput
// and a message for the user, while arguments of the wrong shape go through expect_invalid_args.
TEST_F(CommandsTest, ProjectArgumentErrors) {
  auto empty = err("projects.create", {{"name", "  "}});
  EXPECT_EQ(empty.code, ErrorCode::InvalidInput);
  EXPECT_EQ(empty.message, "El proyecto necesita un nombre.");
  EXPECT_TRUE(ok("identity.get")["display_name"] == "");
  // An explicit null is refused for description and include_archived, although both may be left
  // out. Status names are case-sensitive, so "archived" is not ARCHIVED.
  const std::pair<const char*, json> cases[] = {
      {"projects.create", json(nullptr)},
      {"projects.create", {{"name", "x"}, {"description", nullptr}}},
      {"projects.list", {{"include_archived", nullptr}}},
      {"projects.get", json::object()},
      {"projects.update", {{"id", "x"}}},
      {"projects.update", {{"id", "x"}, {"patch", {{"status", "archived"}}}}},
      {"projects.default", json("x")},
  };
  for (const auto& [name, args] : cases) expect_invalid_args(name, args);
  // Archived projects are included so that a row left behind by any refused create would be
  // counted.
  EXPECT_EQ(ok("projects.list", {{"include_archived", true}}).size(), 0u);
}

TEST_F(CommandsTest, DefaultProjectIsCreatedOnceAndPublishesNothing) {
  auto rx = ctx_->events.subscribe();
  json d = ok("projects.default");
  EXPECT_EQ(d["name"], "Sesiones rápidas");
  // The second call returns the same id, so the project is looked up after the first call and not
  // created again.
  EXPECT_EQ(ok("projects.default")["id"], d["id"]);
  EXPECT_EQ(ok("settings.get", {{"key", "ui.z"}}), nullptr);
  EXPECT_TRUE(std::holds_alternative<core::rt::Empty>(rx.try_recv()));
  // This setting holds the id of the default project. With 5 in place of a text id the command
  // must report the bad format, not quietly create a second default project.
  sql("UPDATE settings SET value = '5' WHERE key = 'core.default_project_id'");
  EXPECT_EQ(err("projects.default").message, "Los datos no tienen el formato esperado.");
}

TEST_F(CommandsTest, SearchFindsProjectsByAccentlessPrefix) {
  ok("projects.create", {{"name", "Cardiología"}, {"description", "Prevención del ictus"}});
  ok("projects.create", {{"name", "Otro"}, {"description", "nada que ver"}});
  // The prefix "cardio" matches "Cardiología". The query below finds "Prevención" without its
  // accent, and in the description, so both fields are searched.
  json hits = ok("search.query", {{"query", "cardio"}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["entity_type"], "project");
  EXPECT_EQ(hits[0]["title"], "Cardiología");
  EXPECT_EQ(ok("search.query", {{"query", "prevencion"}}).size(), 1u);
  // Punctuation alone leaves no word to look for, and the result is an empty list, not an error.
  EXPECT_EQ(ok("search.query", {{"query", " ,.; "}}), json::array());
  EXPECT_EQ(ok("search.query", {{"query", "cardio"}, {"entity_types", {"script"}}}), json::array());
  expect_invalid_args("search.query", json::object());
  expect_invalid_args("search.query", {{"query", "x"}, {"limit", "3"}});
}

TEST_F(CommandsTest, StoreRecordReads) {
  auto missing = err("store.line", {{"id", "nada"}});
  EXPECT_EQ(missing.code, ErrorCode::NotFound);
  EXPECT_EQ(missing.message, "No se ha encontrado: line");
  // An empty id passes the argument check and is looked up like any other, so the answer is
  // NotFound.
  EXPECT_EQ(err("store.script", {{"id", ""}}).message, "No se ha encontrado: script");
  EXPECT_EQ(ok("store.scripts"), json::array());
  // The array form passes arguments by position and needs all three: [null, null, 3] is accepted,
  // [null, null] is refused.
  EXPECT_EQ(ok("store.ideas", json::array({nullptr, nullptr, 3})), json::array());
  expect_invalid_args("store.ideas", json::array({nullptr, nullptr}));
  expect_invalid_args("store.scripts", {{"key", "status"}, {"value", 5}});
  expect_invalid_args("store.conflict", json(nullptr));
  // Only certain columns can be filtered on. Real fields such as id are refused too, and so is
  // "Status", because the match is case-sensitive.
  for (const char* key : {"id", "data", "updated_at", "Status"}) {
    auto e = err("store.scripts", {{"key", key}, {"value", "x"}});
    EXPECT_EQ(e.code, ErrorCode::Internal) << key;
    EXPECT_EQ(e.detail.value_or(""), std::string("clave no indexada en scripts: ") + key);
  }
  // A lone key is not tested.
  EXPECT_EQ(ok("store.scripts", {{"key", "nada"}}), json::array());

  // A damaged row fails its own read and every list that includes it.
  sql("INSERT INTO scripts(id, project_id, line_id, status, data, created_at, updated_at) VALUES "
      "('roto', 'p', NULL, 'DRAFT', '{\"id\":\"roto\"}', '2024-01-01', '2024-01-01')");
  // The row's data holds nothing but an id, so decoding it fails. The cases reach it by id,
  // through the full list and through a filter that matches it.
  for (auto [name, args] : {std::pair<const char*, json>{"store.script", {{"id", "roto"}}},
                            {"store.scripts", nullptr},
                            {"store.scripts", {{"key", "project_id"}, {"value", "p"}}}}) {
    auto e = err(name, args);
    EXPECT_EQ(e.code, ErrorCode::Integrity) << name;
    EXPECT_EQ(e.message, "Un registro guardado no tiene el formato esperado.");
    // rfind with position 0 tests for a prefix: the detail must begin with the table name.
    EXPECT_EQ(e.detail.value_or("").rfind("scripts: ", 0), 0u) << e.detail.value_or("");
  }
  // The filter leaves the damaged row out before decoding, so this list succeeds while the row is
  // still in the table.
  EXPECT_EQ(ok("store.scripts", {{"key", "project_id"}, {"value", "otro"}}), json::array());
}

TEST_F(CommandsTest, PieceAssetBrandAndHistoryReads) {
  EXPECT_EQ(err("store.piece", {{"id", "x"}}).message, "No se ha encontrado: pieza");
  EXPECT_EQ(err("store.asset", {{"id", "x"}}).message, "No se ha encontrado: recurso");
  expect_invalid_args("store.piece", json(nullptr));
  EXPECT_EQ(ok("store.pieces"), json::array());
  // A key without a value is not checked here either: "mime" passes alone but is refused in the
  // loop below, where a value comes with it.
  EXPECT_EQ(ok("store.assets", {{"key", "mime"}}), json::array());
  for (auto [name, key] : {std::pair{"store.pieces", "kind"}, {"store.assets", "mime"}, {"store.assets", "id"}}) {
    auto e = err(name, {{"key", key}, {"value", "x"}});
    EXPECT_EQ(e.code, ErrorCode::Internal);
    EXPECT_EQ(e.detail.value_or(""), std::string("clave no admitida: ") + key);
  }
  expect_invalid_args("store.pieces", {{"limit", "1"}});

  sql("INSERT INTO assets(id, project_id, class, kind, path, size_bytes, present, created_at) VALUES "
      "('a1', NULL, 'PROXY', 'VIDEO', '/x/1', 10, 2, '2024-01-01'),"
      "('a2', NULL, 'PROXY', 'VIDEO', '/x/2', 10, 0, '2024-01-02'),"
      "('a3', NULL, 'ORIGINAL', 'VIDEO', '/x/3', 10, 1, '2024-01-03')");
  // The row stores 2 in present, and it reads as true.
  EXPECT_EQ(ok("store.asset", {{"id", "a1"}})["present"], true);
  EXPECT_EQ(ok("store.assets").size(), 3u);
  // A limit of 0 is raised to 1, so one of the three rows comes back.
  EXPECT_EQ(ok("store.assets", {{"limit", 0}}).size(), 1u);
  // a1 and a2 are both PROXY. With a limit of 1 the answer is a2, the later one, so the filter
  // applies before the limit and newer rows come first.
  json proxies = ok("store.assets", {{"key", "class"}, {"value", "PROXY"}, {"limit", 1}});
  ASSERT_EQ(proxies.size(), 1u);
  EXPECT_EQ(proxies[0]["id"], "a2");
  sql("INSERT INTO assets(id, project_id, class, kind, path, size_bytes, present, created_at) VALUES "
      "('a4', NULL, 'proxy', 'VIDEO', '/x/4', 10, 1, '2024-01-04')");
  // The class was stored as "proxy" in lower case, which is not a known value, so reading the row
  // fails.
  EXPECT_EQ(err("store.asset", {{"id", "a4"}}).message, "Los datos no tienen el formato esperado.");

  EXPECT_TRUE(ok("store.brand_profile").is_null());
  json identity = ok("identity.get");
  // The profile is found through the identity's id, so the row must use that id to be read at all.
  // Its empty object lacks the required fields.
  sql("INSERT INTO brand_profiles(id, data, created_at, updated_at) VALUES ('" + identity["id"].get<std::string>() +
      "', '{}', '2024-01-01', '2024-01-01')");
  auto damaged = err("store.brand_profile");
  EXPECT_EQ(damaged.code, ErrorCode::Integrity);
  EXPECT_EQ(damaged.detail.value_or("").rfind("brand_profiles: ", 0), 0u);

  EXPECT_EQ(ok("store.history", {{"entity_type", ""}, {"entity_id", ""}}), json::array());
  // Versions go in as 1, 2, 3 and must come back newest first, with version 3 at index 0. The
  // entry is compared whole, so the snapshot must not appear in the list.
  for (int v = 1; v <= 3; ++v) {
    sql("INSERT INTO entity_history(id, entity_type, entity_id, version, summary, snapshot, created_at) VALUES "
        "('h" + std::to_string(v) + "', 'script', 's1', " + std::to_string(v) + ", '', '{}', '2024-01-0" +
        std::to_string(v) + "')");
  }
  json h = ok("store.history", json::array({"script", "s1"}));
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0], (json{{"version", 3}, {"summary", ""}, {"created_at", "2024-01-03"}}));
  // Entity types are compared exactly: "Script" finds nothing of what was saved under "script".
  EXPECT_EQ(ok("store.history", {{"entity_type", "Script"}, {"entity_id", "s1"}}), json::array());
  expect_invalid_args("store.history", {{"entity_type", "script"}});
  expect_invalid_args("store.history", {{"entity_type", "script"}, {"entity_id", 1}});
  expect_invalid_args("store.history", json::array({"script"}));
}

}  // namespace

}  // namespace commands_records_test
