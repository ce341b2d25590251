// Sources, evidence spans, claims and review events stored through the record store of a real
// data directory and read back through their "store." commands.
#include <algorithm>
#include <string>
#include <vector>

#include "contracts/evidence_records.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/tests/commands_fixture.hpp"

namespace commands_evidence_test {

namespace {

using commands_test::CommandsTest;
using contracts::ErrorCode;
using nlohmann::json;
namespace ev = contracts::evidence;

// Builds a source whose numbers sit at the edges, a negative year and the largest 32-bit version,
// so a narrower or signed column would show. The doi and pmid are parameters because the lists
// filter by them.
ev::SourceRecord source(std::string id, std::optional<std::string> doi, std::optional<std::string> pmid) {
  ev::SourceRecord s;
  s.id = std::move(id);
  s.provider = ev::SourceProvider::Crossref;
  s.confirmed_by = {ev::SourceProvider::Pubmed};
  s.title = "Sodio y tensión";
  s.authors = {{"García", "Ana", std::nullopt}};
  s.year = -44;
  s.doi = std::move(doi);
  s.pmid = std::move(pmid);
  s.notices = {ev::SourceNotice::Retracted};
  s.retrieved_at = s.last_checked_at = "2025-01-01T10:00:00Z";
  // This is 2^32 - 1; read back as a signed 32-bit number it would become -1.
  s.version = 4294967295u;
  return s;
}

// Builds a claim whose piece, script and session are each optional, so that every key column can
// be tested both filled and null.
ev::Claim claim(std::string id, std::optional<std::string> piece, std::optional<std::string> script,
                std::optional<std::string> session, contracts::ReviewStatus status) {
  ev::Claim c;
  c.id = std::move(id);
  c.piece_id = std::move(piece);
  c.script_id = std::move(script);
  c.session_id = std::move(session);
  // Only a claim with a session gets a time range. It starts at -5 to check that negative
  // nanoseconds survive storage.
  if (c.session_id) c.media_time_range = ev::TimeRange{-5, 9'000'000'000};
  c.text = "La sal sube la tensión.";
  c.status = status;
  // The link names a source and a span by id only. The store accepts the claim even when neither
  // has been stored, as the damaged-row test below relies on.
  c.links = {{"s1", "e1", ev::EvidenceRelation::PartiallySupports, 2}};
  c.created_at = c.updated_at = "2025-01-01T10:00:00Z";
  return c;
}

// Adds a typed write through the record store and a filtered read through the router, so each test
// stores records one way and checks them the other.
class EvidenceReads : public CommandsTest {
 protected:
  template <class T>
  void put(const T& record) {
    auto st = ctx_->store->put(record);
    ASSERT_TRUE(st) << st.error().display() << " " << st.error().detail.value_or("");
  }
  // Runs a list command with one filter and returns the ids sorted, so the checks do not depend on
  // the order of the answer.
  std::vector<std::string> ids(const char* command, const char* key, const char* value) {
    std::vector<std::string> out;
    for (const auto& r : ok(command, {{"key", key}, {"value", value}})) out.push_back(r["id"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Stores a few records of each of the four kinds, then reads each kind by id and by list. The
// records differ in which key columns are null, so a filter that let nulls through would return
// too many ids.
TEST_F(EvidenceReads, TheEightReadsAnswerStoredRowsByEveryKeyColumn) {
  const auto s1 = source("s1", "10.1/a", "111");
  put(s1);
  put(source("s2", std::nullopt, "222"));
  const auto c1 = claim("c1", "p1", std::nullopt, std::nullopt, contracts::ReviewStatus::Revisar);
  put(c1);
  put(claim("c2", std::nullopt, "sc1", "rs1", contracts::ReviewStatus::Verificado));
  put(claim("c3", std::nullopt, std::nullopt, std::nullopt, contracts::ReviewStatus::Verificado));
  // The quote «cita» has six characters, matching the 0 and 6 beside it, although it takes eight
  // bytes in UTF-8.
  const ev::EvidenceSpan e1{"e1", "s1", ev::SpanLocation::FullText, "«cita»", 0, 6, true, "2025-01-01T10:00:00Z"};
  put(e1);
  // The optional offsets are left empty here, and the store takes "t" as the time without checking
  // that it is a date.
  put(ev::EvidenceSpan{"e2", "s2", ev::SpanLocation::Title, "x", std::nullopt, std::nullopt, false, "t"});
  const ev::ReviewEvent r1{"r1", "p1", "Dra. Núñez", ev::ReviewDecision::Excluded, "Fuente retractada.",
                           {{"s1", 2}}, std::string(64, 'a'), std::string(64, 'b'), "2026-01-05T10:00:00.5Z"};
  put(r1);

  // One record by id: its value form, keys sorted, optionals null.
  json one = ok("store.source", {{"id", "s1"}});
  EXPECT_EQ(one, contracts::json::to_value(s1));
  // The object keeps its keys sorted by name, so this one comes first whatever the order of the
  // record's fields.
  EXPECT_EQ(one.begin().key(), "abstract_text");
  EXPECT_TRUE(one["journal"].is_null());
  EXPECT_EQ(one["version"], 4294967295u);
  EXPECT_EQ(one["year"], -44);
  EXPECT_EQ(one["notices"], json::array({"RETRACTED"}));
  json c = ok("store.claim", {{"id", "c2"}});
  EXPECT_EQ(c["media_time_range"], json({{"end_ns", 9'000'000'000}, {"start_ns", -5}}));
  EXPECT_TRUE(c["piece_id"].is_null());
  EXPECT_EQ(c["links"][0]["relation"], "PARTIALLY_SUPPORTS");
  EXPECT_EQ(ok("store.claim", {{"id", "c1"}}), contracts::json::to_value(c1));
  EXPECT_EQ(ok("store.evidence_span", {{"id", "e1"}}), contracts::json::to_value(e1));
  EXPECT_EQ(ok("store.review_event", {{"id", "r1"}}), contracts::json::to_value(r1));

  // Lists filtered by each key column.
  EXPECT_EQ(ids("store.sources", "doi", "10.1/a"), std::vector<std::string>{"s1"});
  EXPECT_EQ(ids("store.sources", "pmid", "222"), std::vector<std::string>{"s2"});
  // Source s2 has no doi. An empty filter value must not find it, since null and the empty string
  // are different.
  EXPECT_EQ(ids("store.sources", "doi", ""), std::vector<std::string>{});
  EXPECT_EQ(ids("store.claims", "piece_id", "p1"), std::vector<std::string>{"c1"});
  EXPECT_EQ(ids("store.claims", "script_id", "sc1"), std::vector<std::string>{"c2"});
  EXPECT_EQ(ids("store.claims", "session_id", "rs1"), std::vector<std::string>{"c2"});
  // The filter compares with the stored upper-case word, so the spelling "Verificado" on the next
  // line matches nothing.
  EXPECT_EQ(ids("store.claims", "status", "VERIFICADO"), (std::vector<std::string>{"c2", "c3"}));
  EXPECT_EQ(ids("store.claims", "status", "Verificado"), std::vector<std::string>{});
  EXPECT_EQ(ids("store.evidence_spans", "source_id", "s1"), std::vector<std::string>{"e1"});
  EXPECT_EQ(ids("store.review_events", "piece_id", "p1"), std::vector<std::string>{"r1"});
  EXPECT_EQ(ok("store.review_events", {{"key", "piece_id"}, {"value", "p2"}}), json::array());
  // Without a filter: the newest records up to the limit.
  EXPECT_EQ(ok("store.sources").size(), 2u);
  EXPECT_EQ(ok("store.claims", {{"limit", 2}}).size(), 2u);
  // A key without a value is no filter at all: all three claims come back.
  EXPECT_EQ(ok("store.claims", {{"key", "status"}}).size(), 3u);
  EXPECT_EQ(ok("store.evidence_spans").size(), 2u);
  EXPECT_EQ(ok("store.review_events").size(), 1u);

  // Pairs each command with the word its not-found message must end in. The same loop checks that
  // the id is required.
  const std::vector<std::pair<const char*, const char*>> missing{{"store.source", "source"},
                                                                 {"store.evidence_span", "evidence_span"},
                                                                 {"store.claim", "claim"},
                                                                 {"store.review_event", "review_event"}};
  for (const auto& [command, word] : missing) {
    auto e = err(command, {{"id", "nada"}});
    EXPECT_EQ(e.code, ErrorCode::NotFound) << command;
    EXPECT_EQ(e.message, std::string("No se ha encontrado: ") + word);
    expect_invalid_args(command, json::object());
  }

  // These are real fields of the records but not key columns. The error must name both the table
  // and the refused key, and it must be raised even though no row holds the value "x".
  const std::vector<std::tuple<const char*, const char*, const char*>> undeclared{
      {"store.claims", "claims", "text"},
      {"store.sources", "sources", "title"},
      {"store.evidence_spans", "evidence_spans", "quote"},
      {"store.review_events", "review_events", "reviewer_name"}};
  for (const auto& [command, table, key] : undeclared) {
    auto e = err(command, {{"key", key}, {"value", "x"}});
    EXPECT_EQ(e.code, ErrorCode::Internal) << command;
    EXPECT_EQ(e.detail.value_or(""), std::string("clave no indexada en ") + table + ": " + key);
  }
}

// The parser is called directly because a parsed object cannot hold the same key twice, so the
// fixture's helpers could not send such arguments.
TEST_F(EvidenceReads, ArgumentsWithARepeatedKeyAreRefused) {
  put(source("s1", "10.1/a", std::nullopt));
  // The page's text form is parsed strictly: a repeated key never reaches the handler.
  auto v = contracts::json::parse_value(R"({"id":"s1","id":"s2"})");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "duplicate field `id`");
  // An array gives the arguments by position, so a single element stands for the id.
  EXPECT_EQ(ok("store.source", json::array({"s1"}))["id"], "s1");
}

TEST_F(EvidenceReads, ADamagedRowFailsItsReadAndEveryListWithIt) {
  // This good claim shares piece p1 with the damaged row below, so the filtered list meets both.
  put(claim("c1", "p1", std::nullopt, std::nullopt, contracts::ReviewStatus::Revisar));
  // The text field appears twice. Many JSON readers would keep one of the values and go on, but
  // the record reader refuses the row. The row is inserted by SQL because the store could not
  // write such a text.
  sql(R"(INSERT INTO claims(id, piece_id, status, data, created_at, updated_at) VALUES ('roto', 'p1', 'REVISAR', '{"id":"roto","text":"x","text":"y"}', '2030-01-01', '2030-01-01'))");
  // The filtered list and the list without arguments must both fail, rather than return c1 alone
  // and hide the damage.
  for (const json& args : {json{{"key", "piece_id"}, {"value", "p1"}}, json(nullptr)}) {
    auto e = err("store.claims", args);
    EXPECT_EQ(e.code, ErrorCode::Integrity);
    EXPECT_EQ(e.message, "Un registro guardado no tiene el formato esperado.");
    EXPECT_EQ(e.detail.value_or("").rfind("claims: duplicate field `text`", 0), 0u) << e.detail.value_or("");
  }
  EXPECT_EQ(err("store.claim", {{"id", "roto"}}).code, ErrorCode::Integrity);
  // Reading the good record by its id still works, so the damage is confined to reads that touch
  // the bad row.
  EXPECT_EQ(ok("store.claim", {{"id", "c1"}})["id"], "c1");
}

}  // namespace

}  // namespace commands_evidence_test
