// The development host as a user runs it: a separate process on a temporary data directory,
// driven over its loopback HTTP server with a plain client.
#include <sqlite3.h>

#include "contracts/edl_records.hpp"
#include "contracts/evidence_records.hpp"
#include "core/store/db.hpp"
#include "core/store/store.hpp"
#include "core/store/stored_evidence.hpp"
#include "desktop/tests/devhost_fixture.hpp"

namespace devhost_e2e_test {

namespace {

using devhost_test::DevHost;
namespace fs = std::filesystem;
using nlohmann::json;

TEST_F(DevHost, BootstrapProjectsAndSearchOverHttp) {
  // The token is part of the path of the event stream and of the command calls, so its length
  // matters: 32 characters is the least accepted here.
  EXPECT_GE(token_.size(), 32u);
  json boot = data("app.bootstrap");
  EXPECT_EQ(boot["local_base_url"], "http://" + host());
  EXPECT_EQ(boot["local_token"], token_);
  EXPECT_EQ(boot["default_project"]["name"], "Sesiones rápidas");
  EXPECT_EQ(boot["platform"]["host"], "BROWSER_DEV");
  // Both sides are made canonical because a temporary directory may be reached through a symbolic
  // link. `canonical` also throws if the directory does not exist.
  EXPECT_EQ(fs::canonical(boot["data_dir"].get<std::string>()), fs::canonical(dir_));

  // Events arrive on the event stream while commands run.
  test_http::Conn events(port_);
  // The stream is opened before the command whose event it awaits.
  events.send(test_http::request_text("GET", "/events/" + token_, host()));
  // Waiting for the blank line that ends the response headers ensures that the host has answered
  // the subscription. Without it, the project could be created before anyone was listening and its
  // event missed.
  ASSERT_TRUE(events.read_until([](const std::string& raw) { return raw.find("\r\n\r\n") != std::string::npos; }));

  json project = data("projects.create", {{"name", "Hipertensión arterial"}, {"description", "Dieta y sal"}});
  const std::string id = project["id"];
  // The id is required as well as the event name, since a change to another entity would carry the
  // same name.
  EXPECT_TRUE(events.read_until([&](const std::string& raw) {
    return raw.find("ENTITY_CHANGED") != std::string::npos && raw.find(id) != std::string::npos;
  }));
  // Creating a project also makes its folders on disk, not just a database row.
  EXPECT_TRUE(fs::is_directory(fs::path(project["root_dir"].get<std::string>()) / "originales"));

  // The query has no accent and no capital, yet must find "Hipertensión arterial".
  json hits = data("search.query", {{"query", "hipertension"}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["entity_id"], id);
  // Two projects: the default "Sesiones rápidas" and the one just created.
  EXPECT_EQ(data("projects.list").size(), 2u);

  data("egress.set_offline", {{"offline", true}});
  // The same connection is still being read, so one subscription delivers events of different
  // kinds.
  EXPECT_TRUE(events.read_until([](const std::string& raw) { return raw.find("CONNECTIVITY_CHANGED") != std::string::npos; }));
  EXPECT_EQ(data("egress.status")["offline_mode"], true);
  data("egress.set_offline", {{"offline", false}});

  // The required name is left out. The message for the user is general, and the detail starts with
  // the command that failed.
  json bad = rpc("projects.create", {{"description", "sin nombre"}});
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(bad["error"]["message"], "Los argumentos del comando no son válidos.");
  // `rfind(prefix, 0)` looks only at position 0, so this is a "starts with" test that leaves the
  // rest of the detail free.
  EXPECT_EQ(bad["error"]["detail"].get<std::string>().rfind("projects.create: ", 0), 0u);

  // A wrong token is refused before any command runs.
  auto refused = test_http::roundtrip(
      port_, test_http::request_text("POST", "/rpc/" + std::string(token_.size(), 'x'), host(),
                                     {{"Content-Type", "application/json"}}, R"({"cmd":"app.bootstrap"})"));
  // The false token has the same length as the real one, so only its content can cause the
  // refusal. The answer is an HTTP status, not a command envelope with `ok` false.
  EXPECT_EQ(refused.status, 403);
}

// Edit decision lists written into the running program's database by another connection, as a
// second writer would, and read back over HTTP; a damaged row answers INTEGRITY.
TEST_F(DevHost, EditDecisionListsReadFromTheDatabase) {
  namespace media = contracts::media;
  // Built as a typed record and serialised by the contracts' own code, so the row has the format
  // the host expects and the answer can be compared with the same object.
  media::EditDecisionList list;
  list.id = "L1";
  list.piece_id = "P1";
  list.session_id = "S1";
  list.title = "Hipertensión";
  // 29.97 has no exact float value; the nearest one is what the exact comparison below expects
  // after widening to double.
  list.fps = 29.97f;
  media::EdlTrack titles{"tr1", media::EdlTrackKind::Titles, "Títulos", {}, false, false, false};
  titles.items.push_back({"i1", {0, 1'000'000'000}, media::Title{"Hola", std::nullopt, "CHAPTER"}, true});
  list.tracks.push_back(titles);
  list.created_at = list.updated_at = "2025-01-01T00:00:00Z";
  const std::string text = contracts::json::to_text(list);

  data("app.bootstrap");  // the schema exists once the program answers
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "lumivale.sqlite").c_str(), &db), SQLITE_OK);
  // The host has the same file open and may hold a lock. SQLite then retries for up to 10 seconds
  // instead of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "INSERT INTO edls(id, piece_id, session_id, data, created_at, updated_at) "
                               "VALUES (?, ?, ?, ?, '2025-01-01', '2025-01-01')",
                               -1, &st, nullptr),
            SQLITE_OK);
  // One prepared statement serves both rows. The piece varies and the session is fixed at S1, so
  // the rows can be read separately by piece and together by session.
  auto insert = [&](const std::string& id, const std::string& piece, const std::string& data_text) {
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(st);
    // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on how long the
    // strings live.
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, piece.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, "S1", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, data_text.c_str(), -1, SQLITE_TRANSIENT);
    // No transaction is opened, so each insert commits on its own and the host can see it from its
    // next read.
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
  };
  insert("L1", "P1", text);
  // The same list with its chapter's text missing.
  std::string damaged = text;
  // The 14 characters are `"text":"Hola",` with its comma, so what remains is valid JSON that
  // lacks a required field. If the text were not found, `replace` would throw instead of storing
  // an undamaged row.
  damaged.replace(damaged.find("\"text\":\"Hola\","), 14, "");
  // The id inside the record is changed to match its column, which leaves the missing text as the
  // only damage.
  damaged.replace(damaged.find("\"id\":\"L1\""), 9, "\"id\":\"L2\"");
  insert("L2", "P2", damaged);
  // The statement is finalised first because `sqlite3_close` refuses to close a connection that
  // still has one.
  sqlite3_finalize(st);
  sqlite3_close(db);

  json one = data("store.edl", {{"id", "L1"}});
  EXPECT_EQ(one, contracts::json::to_value(list));
  EXPECT_EQ(one["fps"].get<double>(), 29.969999313354492);
  EXPECT_EQ(one["tracks"][0]["items"][0]["kind"]["subtitle"], nullptr);
  json by_piece = data("store.edls", {{"key", "piece_id"}, {"value", "P1"}});
  // The damaged row sits under P2, so a query for P1 does not touch it and succeeds.
  ASSERT_EQ(by_piece.size(), 1u);
  EXPECT_EQ(by_piece[0]["id"], "L1");

  // The second case asks for session S1, which holds the intact L1 and the damaged L2: one
  // unreadable row fails the whole list instead of being dropped without notice.
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{
           {"store.edl", {{"id", "L2"}}}, {"store.edls", {{"key", "session_id"}, {"value", "S1"}}}}) {
    json env = rpc(cmd, args);
    EXPECT_EQ(env["ok"], false) << cmd;
    EXPECT_EQ(env["error"]["code"], "INTEGRITY") << cmd;
    EXPECT_EQ(env["error"]["message"], "Un registro guardado no tiene el formato esperado.");
    // The comparison stops before the column number, which depends on the length of the stored
    // text.
    EXPECT_EQ(env["error"]["detail"].get<std::string>().rfind("edls: missing field `text` at line 1 column ", 0), 0u)
        << env.dump();
  }
  // An id with no row answers NOT_FOUND, so a caller can tell an absent list from a damaged one.
  json missing = rpc("store.edl", {{"id", "L9"}});
  EXPECT_EQ(missing["error"]["code"], "NOT_FOUND");
}

TEST_F(DevHost, EvidenceReadsAnswerRowsWrittenBesideTheRunningHost) {
  data("app.bootstrap");  // the schema exists once the program answers
  // Another writer on the same database file (as the evidence area's jobs write).
  auto pool = core::store::Pool::open(dir_ / "lumivale.sqlite", {});
  // A pool that failed to open must end the test here, since the store below dereferences it.
  ASSERT_TRUE(pool) << pool.error().detail.value_or("");
  core::store::RecordStore store(*pool);
  namespace ev = contracts::evidence;
  ev::SourceRecord source;
  source.id = "s1";
  source.title = "Sal y tensión";
  source.doi = "10.1/sal";
  source.retrieved_at = source.last_checked_at = "2025-01-01T10:00:00Z";
  // Each `put` is asserted because the reads over HTTP below depend on these rows.
  ASSERT_TRUE(store.put(source));
  ev::Claim claim;
  claim.id = "c1";
  claim.script_id = "sc1";
  claim.text = "La sal sube la tensión.";
  claim.status = contracts::ReviewStatus::Bloqueado;
  // The link names span e1 before that span is stored; the claim is accepted all the same.
  claim.links = {{"s1", "e1", ev::EvidenceRelation::Contradicts, 1}};
  claim.created_at = claim.updated_at = "2025-01-01T10:00:00Z";
  ASSERT_TRUE(store.put(claim));
  // "Sal" is the start of the title "Sal y tensión", characters 0 to 3 with the end exclusive.
  ASSERT_TRUE(store.put(ev::EvidenceSpan{"e1", "s1", ev::SpanLocation::Title, "Sal", 0, 3, true, "t"}));
  ASSERT_TRUE(store.put(ev::ReviewEvent{"r1", "p1", "Dra. Núñez", ev::ReviewDecision::Approved, "", {{"s1", 1}},
                                        std::string(64, '0'), std::string(64, '1'), "2026-01-05T10:00:00Z"}));

  // Comparing the whole record shows that nothing is lost between this writer and the host's
  // answer; the reads after it check one field or a count.
  EXPECT_EQ(data("store.source", {{"id", "s1"}}), contracts::json::to_value(source));
  EXPECT_EQ(data("store.sources", {{"key", "doi"}, {"value", "10.1/sal"}}).size(), 1u);
  EXPECT_EQ(data("store.claim", {{"id", "c1"}})["links"][0]["relation"], "CONTRADICTS");
  // The key is matched in its written form, so the enum value `Bloqueado` is asked for as
  // "BLOQUEADO".
  EXPECT_EQ(data("store.claims", {{"key", "status"}, {"value", "BLOQUEADO"}}).size(), 1u);
  EXPECT_EQ(data("store.claims", {{"key", "script_id"}, {"value", "sc1"}}).size(), 1u);
  EXPECT_EQ(data("store.evidence_spans", {{"key", "source_id"}, {"value", "s1"}})[0]["quote"], "Sal");
  EXPECT_EQ(data("store.review_event", {{"id", "r1"}})["reviewer_name"], "Dra. Núñez");
  EXPECT_EQ(data("store.review_events", {{"key", "piece_id"}, {"value", "p1"}}).size(), 1u);

  json missing = rpc("store.claim", {{"id", "nada"}});
  EXPECT_EQ(missing["ok"], false);
  // The message ends with the kind of record, not with the id that was asked for.
  EXPECT_EQ(missing["error"]["message"], "No se ha encontrado: claim");
  json undeclared = rpc("store.claims", {{"key", "text"}, {"value", "x"}});
  EXPECT_EQ(undeclared["ok"], false);
  // `text` is a real field of a claim but not an indexed key, so the lookup is refused instead of
  // scanning the table or returning an empty list.
  EXPECT_EQ(undeclared["error"]["code"], "INTERNAL");
  EXPECT_EQ(undeclared["error"]["detail"], "clave no indexada en claims: text");
  // A repeated key in the request's arguments is refused before the command runs.
  auto repeated = test_http::roundtrip(
      port_, test_http::request_text("POST", "/rpc/" + token_, host(), {{"Content-Type", "application/json"}},
                                     R"({"cmd":"store.source","args":{"id":"s1","id":"s2"}})"));
  // The request is written as raw text because a `json` object cannot hold the same key twice.
  // Source s1 exists, so a parser that kept the first id would have answered with `ok` true.
  EXPECT_EQ(json::parse(repeated.body, nullptr, false)["ok"], false) << repeated.body;
}

}  // namespace

}  // namespace devhost_e2e_test
