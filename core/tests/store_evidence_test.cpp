// Sources, claims, evidence spans and review events kept by the record store on a real database
// file: key columns (NULL for an absent value), search entries, change events, damaged rows.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "core/store/store.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/tests/store_fixture.hpp"

namespace store_evidence_test {

namespace {

namespace ev = contracts::evidence;
using contracts::ErrorCode;
using store_test::exec;
using store_test::scalar;

// The two identifiers are parameters because they are the key columns under test. The rest is
// fixed, so a test can build an equal record again and compare it with the one read back.
ev::SourceRecord source(std::string id, std::optional<std::string> doi, std::optional<std::string> pmid) {
  ev::SourceRecord s;
  s.id = std::move(id);
  s.provider = ev::SourceProvider::Pubmed;
  s.title = "Reducción de sal y tensión arterial";
  s.doi = std::move(doi);
  s.pmid = std::move(pmid);
  s.evidence_type = contracts::EvidenceType::MetaAnalysis;
  s.validation_status = ev::SourceValidationStatus::Validated;
  s.validation_level = ev::ValidationLevel::ExistenceMetadata;
  s.retrieved_at = s.last_checked_at = "2025-01-01T10:00:00Z";
  return s;
}

// The link names source s1, which need not exist: the claim tests save such a claim without saving
// any source first.
ev::Claim claim(std::string id, std::string text, contracts::ReviewStatus status) {
  ev::Claim c;
  c.id = std::move(id);
  c.text = std::move(text);
  c.status = status;
  c.links = {{"s1", std::nullopt, ev::EvidenceRelation::Supports, 1}};
  c.created_at = c.updated_at = "2025-01-01T10:00:00Z";
  return c;
}

// The quote has 17 characters, which agrees with 21 - 4. Its UTF-8 form takes 18 bytes because of
// the accented letter.
ev::EvidenceSpan span(std::string id, std::string source_id) {
  return {std::move(id), std::move(source_id), ev::SpanLocation::Abstract, "reduce la tensión", 4, 21, true,
          "2025-01-01T10:00:00Z"};
}

// The two runs of 64 equal letters are fillers that were not computed from the rest of the record.
// Saving and reading work with them, so the store keeps these texts as given.
ev::ReviewEvent review_event(std::string id, std::string piece) {
  return {std::move(id),  std::move(piece), "Dra. Núñez", ev::ReviewDecision::Approved, "",
          {{"s1", 2}},    std::string(64, 'a'), std::string(64, 'b'), "2026-01-05T10:00:00.5Z"};
}

class StoreEvidence : public store_test::RecordStoreTest {
 protected:
  template <class T>
  void put(const T& record) {
    // A failed ASSERT leaves only this helper: the test goes on with the failure recorded, and
    // later checks may then fail as a consequence.
    auto st = store->put(record);
    ASSERT_TRUE(st) << st.error().display() << " " << st.error().detail.value_or("");
  }
  // The id is joined into the SQL text, so it must not contain a single quote.
  std::string column(const std::string& table, const std::string& col, const std::string& id) {
    return text("SELECT " + col + " FROM " + table + " WHERE id = '" + id + "'");
  }
  std::string text_of_rowid(const std::string& id) {
    // The cast lets the text helper read the integer rowid, which tests compare before and after a
    // save.
    return text("SELECT CAST(rowid AS TEXT) FROM claims WHERE id = '" + id + "'");
  }
  std::string search_field(const std::string& field, const std::string& entity, const std::string& id) {
    return text("SELECT " + field + " FROM search_index WHERE entity_type = '" + entity + "' AND entity_id = '" + id +
                "'");
  }
  // A damaged row fails its own read and every list that includes it, naming the table.
  template <class T>
  void expect_damaged(const std::string& table, const std::string& key, const std::string& key_value,
                      const std::string& reader_text) {
    // The same error is required from all three ways of reading. It is marked as not retryable,
    // since reading the same stored text again would fail in the same way.
    auto check = [&](const contracts::AppError& e) {
      EXPECT_EQ(e.code, ErrorCode::Integrity);
      EXPECT_EQ(e.message, "Un registro guardado no tiene el formato esperado.");
      EXPECT_EQ(e.detail.value_or("").rfind(table + ": ", 0), 0u) << e.detail.value_or("");
      EXPECT_NE(e.detail.value_or("").find(reader_text), std::string::npos) << e.detail.value_or("");
      EXPECT_FALSE(e.retryable);
    };
    // The caller must first insert a damaged row with the id "roto" and with the given value in
    // its key column; otherwise the reads below would not meet it.
    auto one = store->get<T>("roto");
    ASSERT_FALSE(one);
    check(one.error());
    // The limit of 500 is far above the rows these tests save, so the damaged row cannot be cut
    // off from the list.
    auto all = store->list_all<T>(500);
    ASSERT_FALSE(all);
    check(all.error());
    auto by_key = store->list_by<T>(key, key_value);
    ASSERT_FALSE(by_key);
    check(by_key.error());
  }
};

TEST_F(StoreEvidence, SourcesByDoiAndPmidWithNullColumnsAndSearchEntry) {
  put(source("s0", std::nullopt, std::nullopt));
  put(source("s1", "10.1136/bmj.f1326", "23558163"));
  EXPECT_EQ(take_events(), (std::vector<std::string>{"source:s0", "source:s1"}));

  EXPECT_EQ(column("sources", "doi", "s0"), "<null>");
  EXPECT_EQ(column("sources", "pmid", "s0"), "<null>");
  // Asks SQLite itself, because the "<null>" returned by the helper could also be a stored text.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM sources WHERE doi IS NULL AND pmid IS NULL"), 1);
  // An empty source's body is four blanks; the source belongs to no project.
  EXPECT_EQ(search_field("body", "source", "s0"), "    ");
  EXPECT_EQ(search_field("title", "source", "s0"), "Reducción de sal y tensión arterial");
  EXPECT_EQ(search_field("project_id", "source", "s0"), "<null>");
  // The body has five places joined by four blanks, with the DOI in the third and the PMID in the
  // fourth. The two blanks in front and the one at the end come from places that are empty here,
  // just as the empty source gives four blanks in a row.
  EXPECT_EQ(search_field("body", "source", "s1"), "  10.1136/bmj.f1326 23558163 ");

  auto by_doi = store->list_by<ev::SourceRecord>("doi", "10.1136/bmj.f1326");
  ASSERT_TRUE(by_doi);
  ASSERT_EQ(by_doi->size(), 1u);
  EXPECT_EQ(by_doi->front(), source("s1", "10.1136/bmj.f1326", "23558163"));
  auto by_pmid = store->list_by<ev::SourceRecord>("pmid", "23558163");
  ASSERT_TRUE(by_pmid);
  EXPECT_EQ(by_pmid->size(), 1u);
  // An absent identifier is NULL, never "", so the empty text finds nothing.
  EXPECT_TRUE(store->list_by<ev::SourceRecord>("doi", "")->empty());
  auto missing = store->get<ev::SourceRecord>("nada");
  ASSERT_FALSE(missing);
  // The message names the entity, "source", and not the table "sources". Unlike find, which gives
  // an empty optional, get turns an absent record into an error.
  EXPECT_EQ(missing.error().message, "No se ha encontrado: source");
}

TEST_F(StoreEvidence, ClaimKeysSearchTitleAndStatusRewrittenOnTheSameRow) {
  // 130 characters, accented ones included: the title keeps exactly the first 120.
  std::string text;
  for (int i = 0; i < 13; ++i) text += "Sí, á é ñ ";
  // Each repetition has 10 characters, 4 of them accented and two bytes long in UTF-8, so it takes
  // 14 bytes. Thirteen repetitions give 130 characters in 182 bytes.
  ASSERT_EQ(text.size(), 130u + 13u * 4u);
  auto c = claim("c1", text, contracts::ReviewStatus::NoEvaluado);
  put(c);
  EXPECT_EQ(take_events(), std::vector<std::string>{"claim:c1"});
  for (const char* col : {"piece_id", "script_id", "session_id"}) EXPECT_EQ(column("claims", col, "c1"), "<null>");
  EXPECT_EQ(column("claims", "status", "c1"), "NO_EVALUADO");
  const std::string title = search_field("title", "claim", "c1");
  EXPECT_EQ(title, core::store::first_chars(text, 120));
  // 120 characters are 12 full repetitions, so 120 + 48 = 168 bytes. A cut at 120 bytes would keep
  // only 8 repetitions and part of the ninth.
  EXPECT_EQ(title.size(), 120u + 12u * 4u);
  // Only the title is shortened; the body keeps the full text, so words after character 120 are
  // still in the index.
  EXPECT_EQ(search_field("body", "claim", "c1"), text);
  EXPECT_EQ(search_field("project_id", "claim", "c1"), "<null>");

  // Found by status alone.
  auto by_status = store->list_by<ev::Claim>("status", "NO_EVALUADO");
  ASSERT_TRUE(by_status);
  ASSERT_EQ(by_status->size(), 1u);
  EXPECT_EQ(by_status->front(), c);

  // Taken before the second save. If rowid and creation time are both unchanged afterwards, the
  // row was updated in place and not deleted and inserted again.
  const std::string rowid = text_of_rowid("c1");
  const std::string created = column("claims", "created_at", "c1");
  c.status = contracts::ReviewStatus::Verificado;
  c.piece_id = "p1";
  put(c);
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM claims"), 1);
  EXPECT_EQ(text_of_rowid("c1"), rowid);
  EXPECT_EQ(column("claims", "created_at", "c1"), created);
  EXPECT_EQ(column("claims", "status", "c1"), "VERIFICADO");
  EXPECT_EQ(column("claims", "piece_id", "c1"), "p1");
  // The key column follows the record, so the claim must no longer be found under its former
  // status.
  EXPECT_TRUE(store->list_by<ev::Claim>("status", "NO_EVALUADO")->empty());
  EXPECT_EQ(store->list_by<ev::Claim>("piece_id", "p1")->size(), 1u);
  // Only the JSON string of the status is a status value.
  EXPECT_TRUE(store->list_by<ev::Claim>("status", "Verificado")->empty());

  // The text is a field of the claim but not a declared key, so listing by it is an error and not
  // an empty result.
  auto undeclared = store->list_by<ev::Claim>("text", "x");
  ASSERT_FALSE(undeclared);
  EXPECT_EQ(undeclared.error().code, ErrorCode::Internal);
  EXPECT_EQ(undeclared.error().detail.value_or(""), "clave no indexada en claims: text");
}

TEST_F(StoreEvidence, SpansAndReviewEventsAreKeptWithoutSearchEntries) {
  // The span points to source s1, which this test never saves, so saving a span does not require
  // its source to be there.
  put(span("e1", "s1"));
  put(review_event("r1", "p1"));
  EXPECT_EQ(take_events(), (std::vector<std::string>{"evidence_span:e1", "review_event:r1"}));
  EXPECT_EQ(column("evidence_spans", "source_id", "e1"), "s1");
  EXPECT_EQ(column("review_events", "piece_id", "r1"), "p1");
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM search_index WHERE entity_type IN ('evidence_span','review_event')"),
            0);
  EXPECT_EQ(*store->get<ev::EvidenceSpan>("e1"), span("e1", "s1"));
  EXPECT_EQ(store->list_by<ev::ReviewEvent>("piece_id", "p1")->size(), 1u);
  EXPECT_EQ(store->get<ev::EvidenceSpan>("x").error().message, "No se ha encontrado: evidence_span");
  EXPECT_EQ(store->get<ev::ReviewEvent>("x").error().message, "No se ha encontrado: review_event");
}

TEST_F(StoreEvidence, SealedFieldsOfAStoredEventComeBackByteForByte) {
  // Written by another writer with escapes and surrounding blanks; read back unchanged.
  const std::string data =
      R"({"id":"r9","piece_id":" p9 ","reviewer_name":"Dra. N\u00fa\u00f1ez ","decision":"APPROVED","note":"",)"
      R"("source_versions":[],"content_hash":")" + std::string(64, '0') +
      R"(","signature":"s","signed_at":"2026-01-05T10:00:00.5Z"})";
  exec(*pool, "INSERT INTO review_events(id, piece_id, data, created_at, updated_at) VALUES ('r9', ' p9 ', '" + data +
                  "', 'x', 'x')");
  auto e = store->get<ev::ReviewEvent>("r9");
  ASSERT_TRUE(e) << e.error().detail.value_or("");
  EXPECT_EQ(e->reviewer_name, "Dra. Núñez ");
  EXPECT_EQ(e->piece_id, " p9 ");
  EXPECT_EQ(e->signed_at, "2026-01-05T10:00:00.5Z");
  // The key is compared with its blanks: neither the column nor the searched value is trimmed.
  EXPECT_EQ(store->list_by<ev::ReviewEvent>("piece_id", " p9 ")->size(), 1u);
}

TEST_F(StoreEvidence, DamagedRowsFailReadsAndWholeLists) {
  // One good record per table comes first, with the same key value as the damaged row added later.
  // Each list therefore mixes a readable row with an unreadable one, and must fail instead of
  // returning the good one alone.
  put(source("s1", "10.1/a", std::nullopt));
  put(claim("c1", "Una afirmación.", contracts::ReviewStatus::Revisar));
  put(span("e1", "s1"));
  put(review_event("r1", "p1"));
  exec(*pool, R"(INSERT INTO sources(id, doi, pmid, data, created_at, updated_at) VALUES ('roto', '10.1/a', NULL, '{"id":"roto"}', 'x', 'x'))");
  expect_damaged<ev::SourceRecord>("sources", "doi", "10.1/a", "missing field `provider`");
  // The id inside the document is "x" while the row is "roto". The reported error is the missing
  // text.
  exec(*pool, R"(INSERT INTO claims(id, piece_id, script_id, session_id, status, data, created_at, updated_at) VALUES ('roto', NULL, NULL, NULL, 'REVISAR', '{"id":"x"}', 'x', 'x'))");
  expect_damaged<ev::Claim>("claims", "status", "REVISAR", "missing field `text`");
  const std::string span_text = contracts::json::to_text(span("roto", "s1"));
  // Cuts off the closing brace, adds a second quote field and closes the object again. The rest is
  // a valid span, so the repeated field is the only reason to refuse it.
  exec(*pool, "INSERT INTO evidence_spans(id, source_id, data, created_at, updated_at) VALUES ('roto', 's1', '" +
                  span_text.substr(0, span_text.size() - 1) + R"(,"quote":"otra"}', 'x', 'x'))");
  expect_damaged<ev::EvidenceSpan>("evidence_spans", "source_id", "s1", "duplicate field `quote`");
  const std::string event_text = contracts::json::to_text(review_event("roto", "p1"));
  // Puts the three bytes of a UTF-8 byte order mark before a valid document, which the reader must
  // refuse and not skip. The literal ends right after them because a \x escape takes in any hex
  // digits that follow.
  exec(*pool, "INSERT INTO review_events(id, piece_id, data, created_at, updated_at) VALUES ('roto', 'p1', '\xEF\xBB\xBF" +
                  event_text + "', 'x', 'x')");
  expect_damaged<ev::ReviewEvent>("review_events", "piece_id", "p1", "expected value");
  // The damaged rows stay as they were.
  EXPECT_EQ(column("sources", "data", "roto"), R"({"id":"roto"})");
}

}  // namespace

}  // namespace store_evidence_test
