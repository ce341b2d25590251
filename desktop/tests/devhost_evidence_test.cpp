// The evidence area in the development host: its capability rows, the provider key command, and
// the two development commands, refused unless LUMIVALE_EGRESS_ALLOW_LOOPBACK is present (its empty
// value included).
#include <sqlite3.h>

#include <cstdlib>
#include <set>

#include "desktop/tests/devhost_fixture.hpp"

namespace devhost_evidence_test {

namespace {

using devhost_test::json;

// One constant serves both the entry handed to the host and the skip check, so the two cannot name
// different variables.
constexpr const char* kVariable = "LUMIVALE_EGRESS_ALLOW_LOOPBACK";
constexpr const char* kDevOnly = "Solo disponible en el servidor de desarrollo.";

// The host inherits this process's environment.
class DevHostEvidence : public devhost_test::DevHost {};

// The variable present with an empty value.
class DevHostEvidenceLoopback : public devhost_test::DevHost {
 protected:
  // launch() appends this after the inherited environment. With nothing after the "=", getenv
  // finds the variable and returns an empty string, not null, which is the case these tests need.
  std::vector<std::string> extra_env() const override { return {std::string(kVariable) + "="}; }
};

// The stored text of a setting, read from the running host's database file; "" when there is none.
std::string setting(const devhost_test::fs::path& dir, const std::string& key) {
  sqlite3* db = nullptr;
  std::string out;
  // Without SQLITE_OPEN_CREATE a missing file makes the open fail instead of leaving a new empty
  // database in the host's folder. A failed open or prepare also ends in "".
  if (sqlite3_open_v2((dir / "lumivale.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The host may be writing at this moment, so a locked database is retried for up to ten
    // seconds.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key = ?", -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      // SQLite owns the returned text and frees it at finalize, so it is copied into `out` first.
      if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    // Finalizing comes before closing because sqlite3_close refuses while a statement is open.
    // After a failed prepare `st` is null, which finalize accepts.
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

void expect_error(const json& envelope, const std::string& code, const std::string& message) {
  EXPECT_EQ(envelope["ok"], false) << envelope.dump();
  EXPECT_EQ(envelope["error"]["code"], code) << envelope.dump();
  EXPECT_EQ(envelope["error"]["message"], message) << envelope.dump();
}

}  // namespace

TEST_F(DevHostEvidence, CapabilityRowsAndProviderKeys) {
  const json platform = data("app.platform");
  // Starting from an explicit array keeps an empty selection equal to [] and not null. The prefix
  // filter lets other areas change their rows without touching this test.
  json rows = json::array();
  for (const auto& row : platform["capabilities"]) {
    if (row["id"].get<std::string>().starts_with("evidence.")) rows.push_back(row);
  }
  const json expected = json::parse(R"([
    {"id":"evidence.fulltext","label":"Comprobación contra texto completo","availability":"DEGRADED",
     "note":"Solo con texto completo que aportes tú legalmente. Lumivale no descarga PDF editoriales: con resumen, el nivel máximo automático es «título y resumen».",
     "implementation":null},
    {"id":"evidence.guardian","label":"Radededeve Duvorod Udevevid","availability":"AVAILABLE",
     "note":"Vigilancia local y opcional de DOI, PMID y consultas. Advierte; nunca modifica piezas. Sin conexión conserva la fecha del último control.",
     "implementation":null},
    {"id":"evidence.providers","label":"Proveedores bibliográficos","availability":"AVAILABLE",
     "note":"PubMed, Crossref y ORCID sin clave. OpenAlex resuelve identificadores, pero sus búsquedas usan un presupuesto diario compartido: sin clave propia pueden responder «cuota agotada».",
     "implementation":"E-utilities · Crossref REST · OpenAlex · ORCID API pública v3.0"}])");
  // JSON equality is strict here: row order counts, and an extra or missing field in a row fails,
  // while the order of fields within a row does not matter.
  EXPECT_EQ(rows, expected);

  EXPECT_EQ(data("evidence.provider_key_set", {{"provider", "pubmed"}, {"key", "  clave-1 \t"}}), true);
  EXPECT_EQ(data("evidence.provider_key_set", {{"provider", "openalex"}, {"key", "k"}}), true);
  // The no-break space counts as blank too, so nothing is left of this key and the answer is
  // false, as for the empty key below.
  EXPECT_EQ(data("evidence.provider_key_set", {{"provider", "pubmed"}, {"key", " \u00a0 "}}), false);
  EXPECT_EQ(data("evidence.provider_key_set", {{"provider", "openalex"}, {"key", ""}}), false);
  // Names must match exactly: "PubMed" is refused although "pubmed" is accepted above.
  for (const char* provider : {"crossref", "orcid", "PubMed", ""}) {
    expect_error(rpc("evidence.provider_key_set", {{"provider", provider}, {"key", "k"}}), "INVALID_INPUT",
                 "Proveedor no admitido.");
  }
  // Leaving the key out is an argument error, unlike an empty key, which succeeds with false.
  expect_error(rpc("evidence.provider_key_set", {{"provider", "pubmed"}}), "INVALID_INPUT",
               "Los argumentos del comando no son válidos.");
}

TEST_F(DevHostEvidence, DevelopmentCommandsNeedTheVariable) {
  // launch() copies this process's environment to the host, so a variable set here, even empty,
  // would open the gate and the refusals below could not occur.
  if (std::getenv(kVariable)) GTEST_SKIP() << kVariable << " is set in the test's own environment";
  expect_error(rpc("evidence.dev_endpoints", {{"pubmed", "http://127.0.0.1:9/eutils"}}), "UNSUPPORTED", kDevOnly);
  expect_error(rpc("evidence.dev_seed_demo"), "UNSUPPORTED", kDevOnly);
  // Arguments are read before the gate.
  expect_error(rpc("evidence.dev_endpoints", {{"pubmed", 3}}), "INVALID_INPUT",
               "Los argumentos del comando no son válidos.");
  // The refused calls must leave nothing stored: no endpoints, no script and no piece.
  EXPECT_EQ(setting(dir_, "evidence.endpoints"), "");
  EXPECT_TRUE(data("store.scripts").empty());
  EXPECT_TRUE(data("store.pieces").empty());
}

TEST_F(DevHostEvidenceLoopback, EndpointsMergeAndSeedsWithTheVariableEmpty) {
  EXPECT_EQ(data("evidence.dev_endpoints", {{"pubmed", "http://127.0.0.1:9/eutils"}, {"orcid", "http://127.0.0.1:9/orcid"}}),
            true);
  // The second call names no pubmed, so that address must survive from the first one, while the
  // empty orcid replaces the loopback address stored before.
  EXPECT_EQ(data("evidence.dev_endpoints", {{"orcid", ""}, {"crossref", nullptr}}), true);
  const json endpoints = json::parse(setting(dir_, "evidence.endpoints"));
  EXPECT_EQ(endpoints["pubmed"], "http://127.0.0.1:9/eutils");
  EXPECT_EQ(endpoints["orcid"], "https://pub.orcid.org/v3.0") << "an empty address brings the built-in one back";
  EXPECT_EQ(endpoints["crossref"], "https://api.crossref.org");
  EXPECT_EQ(endpoints["openalex"], "https://api.openalex.org");

  const std::string project = data("app.bootstrap")["default_project"]["id"];
  // Seeding is not idempotent: each call adds its own script and piece, hence the two of each
  // expected below.
  json first = data("evidence.dev_seed_demo");
  json second = data("evidence.dev_seed_demo");
  EXPECT_NE(first["script_id"], second["script_id"]);
  EXPECT_NE(first["piece_id"], second["piece_id"]);

  json scripts = data("store.scripts", {{"key", "project_id"}, {"value", project}});
  json pieces = data("store.pieces", {{"key", "project_id"}, {"value", project}});
  ASSERT_EQ(scripts.size(), 2u);
  ASSERT_EQ(pieces.size(), 2u);
  // Sets expose a shared parent: if both pieces hung from one script, `piece_scripts` would hold
  // one id against two in `script_ids`.
  std::set<std::string> script_ids, piece_scripts;
  for (const auto& s : scripts) {
    script_ids.insert(s["id"].get<std::string>());
    EXPECT_EQ(s["title"], "Salud móvil tras el ictus (guion ficticio de prueba)");
    EXPECT_EQ(s["word_count"], 34);
    EXPECT_EQ(s["status"], "DRAFT");
  }
  for (const auto& p : pieces) {
    piece_scripts.insert(p["script_id"].get<std::string>());
    EXPECT_EQ(p["title"], "Post: salud móvil tras el ictus (ficticio)");
    EXPECT_EQ(p["kind"], "POST_LINKEDIN");
  }
  EXPECT_EQ(script_ids, piece_scripts);
  EXPECT_EQ(script_ids, (std::set<std::string>{first["script_id"], second["script_id"]}));
  EXPECT_EQ(data("projects.list").size(), 1u) << "the seeds go to the default project \"Sesiones rápidas\"";
}

}  // namespace devhost_evidence_test
