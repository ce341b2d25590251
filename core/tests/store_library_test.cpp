// Ideas, editorial lines, conflict disclosures, search strategies and content pieces kept by the
// record store on a real database file.
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/editorial_records.hpp"
#include "contracts/idea_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/piece_records.hpp"
#include "core/assets/assets.hpp"
#include "core/store/pieces.hpp"
#include "core/store/store.hpp"
#include "core/store/stored_library.hpp"
#include "core/tests/store_fixture.hpp"

namespace store_library_test {

using contracts::ConflictDisclosure;
using contracts::ContentPiece;
using contracts::EditorialLine;
using contracts::ErrorCode;
using contracts::Idea;
using contracts::SearchStrategy;
using core::store::RecordStore;
using store_test::exec;
using store_test::scalar;

namespace {

// The type-independent checks sit in one member template, so each record type is held to the same
// contract. key_columns pairs a column name with the text expected there after the first save, and
// indexed says whether a save must also leave a search entry. The record's table must be empty on
// entry: the helper rewrites the times of the whole table and ends by expecting no rows at all.
class StoreLibrary : public store_test::RecordStoreTest {
 protected:
  // One record type's round trip: the row's columns, the event, reading back, a second save that
  // keeps the row's creation time, the not-found word, a damaged row and the deletion.
  template <class T>
  void round_trip(const T& record, const T& changed, std::string_view word,
                  const std::vector<std::pair<std::string, std::string>>& key_columns, bool indexed);
};

// Only the id, the line and the status differ between test ideas; the rest is fixed so that two
// ideas built alike compare equal.
Idea idea(std::string id, std::optional<std::string> line, contracts::IdeaStatus status) {
  Idea i;
  i.id = std::move(id);
  i.identity_id = "me";
  i.line_id = std::move(line);
  i.title = "Vacuna de la gripe";
  i.summary = "Quién debe ponérsela";
  i.origin = contracts::IdeaOrigin::HealthDay;
  i.origin_ref = "https://example.org";
  i.origin_date = "2024-10-01";
  i.rationale = "Temporada";
  i.source_ids = {"src1"};
  i.status = status;
  i.priority = 2;
  // 0.1f has no exact binary form, so the equality check after reading back holds only if the
  // stored text keeps enough digits to restore the same float.
  i.relevance = 0.1f;
  i.tags = {"gripe"};
  i.created_at = "2024-05-01T10:00:00Z";
  i.updated_at = "2024-05-01T10:00:00Z";
  return i;
}

// Aggregate initialisation goes by position, so the values must follow the order in which the
// fields are declared. The two "t0" values are plain text, not times; the round trip expects them
// back unchanged.
EditorialLine line(std::string id, std::string identity) {
  return EditorialLine{std::move(id),
                       std::move(identity),
                       "Vacunas",
                       contracts::Audience::Patients,
                       {"vacuna"},
                       {"influenza vaccine[MeSH]"},
                       14,
                       {"antivacunas"},
                       {contracts::EvidenceType::SystematicReview},
                       "",
                       false,
                       "t0",
                       "t0"};
}

ConflictDisclosure conflict(std::string id, std::string identity) {
  return ConflictDisclosure{std::move(id), std::move(identity), "Vacunas S.L.",  "ponencias", {"Flu+"}, {"gripe"},
                            std::nullopt,  "2025-01-01",         "Declaro ...", false,       "t0",     "t0"};
}

// Leaves last_run_at, last_outcome and last_result_count as constructed, so a test can compare a
// strategy that has not run with one whose outcome was filled in later.
SearchStrategy strategy(std::string id, std::string area, std::string provider) {
  SearchStrategy s;
  s.id = std::move(id);
  s.focus_area_id = std::move(area);
  s.provider = std::move(provider);
  s.query = "influenza[tiab]";
  s.explanation = "Gripe";
  s.enabled = true;
  s.recency_days = 90;
  s.created_at = "t0";
  s.updated_at = "t0";
  return s;
}

template <class T>
void StoreLibrary::round_trip(const T& record, const T& changed, std::string_view word,
                              const std::vector<std::pair<std::string, std::string>>& key_columns, bool indexed) {
  StoreLibrary& t = *this;
  using S = core::store::Stored<T>;
  // Stored<T> supplies the table name and the id for each type. Both are spliced straight into the
  // SQL below, so ids passed in must not contain a single quote.
  const std::string table(S::table);
  const std::string id = S::id(record);
  SCOPED_TRACE(table);
  ASSERT_TRUE(t.store->put(record));
  EXPECT_EQ(t.take_events(), std::vector<std::string>{std::string(word) + ":" + id});
  // The data column has to hold exactly the text the serialiser gives for the record, not merely
  // an equivalent document.
  EXPECT_EQ(t.text("SELECT data FROM " + table + " WHERE id = '" + id + "'"), contracts::json::to_text(record));
  for (const auto& [column, value] : key_columns) {
    EXPECT_EQ(t.text("SELECT " + column + " FROM " + table + " WHERE id = '" + id + "'"), value) << column;
  }
  // The count goes by id alone, without the entity type, so an unindexed record that leaves an
  // entry under a different word would be noticed too.
  EXPECT_EQ(scalar(*t.pool, "SELECT count(*) FROM search_index WHERE entity_id = '" + id + "'"), indexed ? 1 : 0);
  auto got = t.store->get<T>(id);
  ASSERT_TRUE(got) << got.error().detail.value_or("");
  EXPECT_EQ(*got, record);

  // 'first' is a marker that no save writes. After the second save it must still stand in
  // created_at and must be gone from updated_at, which tells a kept time from a rewritten one
  // without depending on the clock.
  exec(*t.pool, "UPDATE " + table + " SET created_at = 'first', updated_at = 'first'");
  ASSERT_TRUE(t.store->put(changed));
  EXPECT_EQ(t.text("SELECT created_at FROM " + table + " WHERE id = '" + id + "'"), "first");
  EXPECT_NE(t.text("SELECT updated_at FROM " + table + " WHERE id = '" + id + "'"), "first");
  // The columns now disagree with the record's own times, for example created_at is 'first' while
  // an idea carries 2024-05-01T10:00:00Z. Equality with changed therefore shows that reading uses
  // the stored text and not the time columns.
  EXPECT_EQ(t.store->get<T>(id).value(), changed);
  // Drops the event of the second save, so that the check after the deletion sees only the event
  // of the deletion.
  t.take_events();

  // The two lookups treat absence differently: get turns it into a NotFound error that must not be
  // retried, while find succeeds with an empty optional.
  auto missing = t.store->get<T>("nobody");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message, "No se ha encontrado: " + std::string(word));
  EXPECT_FALSE(missing.error().retryable);
  EXPECT_FALSE(t.store->find<T>("nobody").value().has_value());

  // A stored text that no longer reads fails every read of it, lists included.
  exec(*t.pool, "UPDATE " + table + " SET data = '{\"id\":\"" + id + "\"}' WHERE id = '" + id + "'");
  // The replaced text is valid JSON that holds only the id, so the failure comes from the missing
  // fields and not from the parser.
  auto damaged = t.store->get<T>(id);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().code, ErrorCode::Integrity);
  EXPECT_EQ(damaged.error().message, "Un registro guardado no tiene el formato esperado.");
  // rfind with position 0 can match only at the start, so this is a prefix test: the detail must
  // open with the table name. The name of the missing field is left open because it differs by
  // type.
  EXPECT_EQ(damaged.error().detail.value_or("").rfind(table + ": missing field `", 0), 0u)
      << damaged.error().detail.value_or("");
  // One damaged row makes the whole list fail; it is not skipped silently.
  EXPECT_FALSE(t.store->template list_all<T>(10));

  // The row is still damaged here, so this also shows that a deletion does not depend on being
  // able to read the record. The value true reports that a row was removed.
  EXPECT_TRUE(t.store->template remove<T>(id).value());
  // A deletion announces itself with the same word and id as a save, so a listener cannot tell the
  // two apart from this text.
  EXPECT_EQ(t.take_events(), std::vector<std::string>{std::string(word) + ":" + id});
  EXPECT_EQ(scalar(*t.pool, "SELECT count(*) FROM search_index WHERE entity_id = '" + id + "'"), 0);
  EXPECT_EQ(scalar(*t.pool, "SELECT count(*) FROM " + table), 0);
}

template <class T>
std::vector<std::string> ids(const contracts::Result<std::vector<T>>& r) {
  // The failure is recorded here because an error also yields an empty list; without this check, a
  // test that expects no rows would pass on an error. The condition in the message keeps error()
  // from being called on a success.
  EXPECT_TRUE(r) << (r ? "" : r.error().detail.value_or(""));
  std::vector<std::string> out;
  if (r)
    for (const auto& x : *r) out.push_back(x.id);
  return out;
}

}  // namespace

// The four types share one database, which works because each has its own table and each round
// trip cleans up after itself. The expected key columns describe the first record, as they are
// compared before the changed one is saved.
TEST_F(StoreLibrary, RoundTripOfEveryDocument) {
  Idea changed_idea = idea("i1", std::nullopt, contracts::IdeaStatus::Accepted);
  changed_idea.relevance = 50.0f;
  round_trip(idea("i1", "l1", contracts::IdeaStatus::New), changed_idea, "idea",
             {{"line_id", "l1"}, {"status", "NEW"}}, true);

  EditorialLine changed_line = line("l1", "other");
  // The changed line also moves to another identity, so the second save alters a key column as
  // well as the document.
  changed_line.archived = true;
  round_trip(line("l1", "me"), changed_line, "line", {{"identity_id", "me"}}, false);

  ConflictDisclosure changed_conflict = conflict("c1", "me");
  changed_conflict.sponsored_content = true;
  round_trip(conflict("c1", "me"), changed_conflict, "conflict", {{"identity_id", "me"}}, false);

  SearchStrategy ran = strategy("st1", "fa1", "pubmed");
  ran.last_run_at = "2024-05-01T10:00:00Z";
  ran.last_outcome = "RATE_LIMITED";
  ran.last_result_count = 0;
  round_trip(strategy("st1", "fa1", "pubmed"), ran, "search_strategy",
             {{"focus_area_id", "fa1"}, {"provider", "pubmed"}}, false);
}

TEST_F(StoreLibrary, IdeaKeyColumnsFollowEverySaveAndItsSearchEntryHasNoProject) {
  ASSERT_TRUE(store->put(idea("i1", "l1", contracts::IdeaStatus::New)));
  EXPECT_EQ(text("SELECT title FROM search_index WHERE entity_type = 'idea' AND entity_id = 'i1'"),
            "Vacuna de la gripe");
  // The search body is the summary, one space and the rationale: "Quién debe ponérsela" and
  // "Temporada" give the text expected here.
  EXPECT_EQ(text("SELECT body FROM search_index WHERE entity_type = 'idea' AND entity_id = 'i1'"),
            "Quién debe ponérsela Temporada");
  // The text helper shows an SQL NULL as "<null>", which keeps it apart from an empty string.
  EXPECT_EQ(text("SELECT project_id FROM search_index WHERE entity_type = 'idea' AND entity_id = 'i1'"), "<null>");

  // Same id with other key values: the save has to replace the row and its search entry, not add a
  // second one.
  Idea blank = idea("i1", std::nullopt, contracts::IdeaStatus::Converted);
  blank.summary.clear();
  blank.rationale.clear();
  blank.converted_script_id = "s9";
  ASSERT_TRUE(store->put(blank));
  // The key columns are copies of fields in the document. If a save refreshed only the data
  // column, list_by would go on finding the idea under its former line and status.
  EXPECT_EQ(text("SELECT line_id FROM ideas WHERE id = 'i1'"), "<null>");
  EXPECT_EQ(text("SELECT status FROM ideas WHERE id = 'i1'"), "CONVERTED");
  // With summary and rationale both cleared, only the joining space is left; the body is not
  // trimmed.
  EXPECT_EQ(text("SELECT body FROM search_index WHERE entity_type = 'idea' AND entity_id = 'i1'"), " ");
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM search_index WHERE entity_id = 'i1'"), 1);
}

TEST_F(StoreLibrary, AnIdeaWhoseRelevanceIsNotFiniteIsRefusedBeforeWriting) {
  // Its text would hold null for the relevance, which could never be read back.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    Idea i = idea("i1", "l1", contracts::IdeaStatus::New);
    i.relevance = bad;
    auto st = store->put(i);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, ErrorCode::InvalidInput);
  }
  // Both refused saves together must leave neither a row nor an event, so listeners do not hear of
  // an idea that was not kept.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM ideas"), 0);
  EXPECT_TRUE(take_events().empty());
}

// list_by receives its column as text at run time. The test therefore covers both halves of the
// rule: declared key columns filter and sort correctly, and other names are turned away with an
// error.
TEST_F(StoreLibrary, ListsByDeclaredKeyColumnsOnly) {
  ASSERT_TRUE(store->put(idea("a", "l1", contracts::IdeaStatus::New)));
  ASSERT_TRUE(store->put(idea("b", std::nullopt, contracts::IdeaStatus::New)));
  ASSERT_TRUE(store->put(idea("c", "l1", contracts::IdeaStatus::Discarded)));
  ASSERT_TRUE(store->put(line("la", "me")));
  ASSERT_TRUE(store->put(line("lb", "me")));
  ASSERT_TRUE(store->put(line("lc", "you")));
  ASSERT_TRUE(store->put(conflict("ca", "me")));
  ASSERT_TRUE(store->put(conflict("cb", "you")));
  ASSERT_TRUE(store->put(strategy("sa", "fa1", "pubmed")));
  ASSERT_TRUE(store->put(strategy("sb", "fa1", "openalex")));
  ASSERT_TRUE(store->put(strategy("sc", "fa2", "pubmed")));
  // Equal save times: the greater id comes first.
  for (const char* table : {"ideas", "editorial_lines", "conflicts", "search_strategies"}) {
    exec(*pool, std::string("UPDATE ") + table + " SET updated_at = '2030-01-01T00:00:00Z'");
  }
  // Makes "la" the most recent line. By id alone "lb" would come before it, so the expected order
  // la, lb shows that the save time is compared first and the id only breaks ties.
  exec(*pool, "UPDATE editorial_lines SET updated_at = '2031-01-01T00:00:00Z' WHERE id = 'la'");

  // "c" is listed although it is discarded: the filter looks at the named column and nothing else.
  EXPECT_EQ(ids(store->list_by<Idea>("line_id", "l1")), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(ids(store->list_by<Idea>("status", "NEW")), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(ids(store->list_by<Idea>("line_id", "")), std::vector<std::string>{});
  EXPECT_EQ(ids(store->list_by<EditorialLine>("identity_id", "me")), (std::vector<std::string>{"la", "lb"}));
  EXPECT_EQ(ids(store->list_by<ConflictDisclosure>("identity_id", "you")), std::vector<std::string>{"cb"});
  EXPECT_EQ(ids(store->list_by<SearchStrategy>("focus_area_id", "fa1")), (std::vector<std::string>{"sb", "sa"}));
  EXPECT_EQ(ids(store->list_by<SearchStrategy>("provider", "pubmed")), (std::vector<std::string>{"sc", "sa"}));
  // The full order is la by its later time, then lc and lb by descending id; the limit of 2 cuts
  // off lb.
  EXPECT_EQ(ids(store->list_all<EditorialLine>(2)), (std::vector<std::string>{"la", "lc"}));
  // A limit of 0 still returns one row, the first in order, so 0 can be used neither for "none"
  // nor for "no limit".
  EXPECT_EQ(ids(store->list_all<Idea>(0)), std::vector<std::string>{"c"});

  // A generic lambda, since each call passes a Result of a different record type. ASSERT_FALSE
  // leaves only the lambda when it fails, so the remaining refusals are still checked.
  auto check_refused = [](const auto& r, const std::string& detail) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Internal);
    EXPECT_EQ(r.error().message, "Se ha producido un error interno.");
    EXPECT_EQ(r.error().detail.value_or(""), detail);
  };
  // "title" is a real field of an idea but not a declared key, so existing in the record is not
  // enough. The detail names the table and the rejected key.
  check_refused(store->list_by<Idea>("title", "x"), "clave no indexada en ideas: title");
  check_refused(store->list_by<EditorialLine>("name", "x"), "clave no indexada en editorial_lines: name");
  // SQLite ignores case in column names, but the check on declared keys does not, so a capital
  // letter is enough to be refused.
  check_refused(store->list_by<EditorialLine>("Identity_id", "me"), "clave no indexada en editorial_lines: Identity_id");
  check_refused(store->list_by<ConflictDisclosure>("entity", "x"), "clave no indexada en conflicts: entity");
  check_refused(store->list_by<SearchStrategy>("purpose", "x"), "clave no indexada en search_strategies: purpose");
}

// ---- content pieces ---------------------------------------------------------------------------

class StoreLibraryPieces : public StoreLibrary {
 protected:
  // The base must run first because the inserts use its pool. The identity comes before the
  // project, and the project before any piece, since each row refers to the previous one through a
  // foreign key.
  void SetUp() override {
    StoreLibrary::SetUp();
    exec(*pool,
         "INSERT INTO identities VALUES ('i1', '', NULL, 't', 't');"
         "INSERT INTO projects(id, identity_id, name, root_dir, created_at, updated_at) VALUES "
         "('p1', 'i1', 'P', '/p', 't', 't')");
  }
  static ContentPiece piece(std::string id) {
    ContentPiece p;
    p.id = std::move(id);
    p.project_id = "p1";
    p.kind = contracts::PieceKind::PostLinkedin;
    p.title = "Hilo sobre vacunas";
    p.status = contracts::WorkflowStatus::Review;
    p.review_status = contracts::ReviewStatus::EvidenciaInsuficiente;
    p.audience = contracts::Audience::Residents;
    p.scheduled_for = "2024-06-01";
    // The repeated "gripe" is deliberate test data: tags must come back in the same order with
    // duplicates kept, as a list and not as a set.
    p.tags = {"gripe", "niños", "gripe"};
    p.created_at = "2024-01-01T00:00:00Z";
    // A time long past, so the test can see that the store replaces the caller's value with the
    // time of the write.
    p.updated_at = "1999-01-01T00:00:00Z";
    return p;
  }
};

// Unlike the documents above, which are compared through one data column, a piece is checked field
// by field in its own columns, with enumerations held as their wire strings.
TEST_F(StoreLibraryPieces, ColumnsHoldWireStringsAndReadBack) {
  ContentPiece p = piece("c1");
  ASSERT_TRUE(core::store::put_piece(*store, p));
  EXPECT_EQ(text("SELECT kind FROM content_pieces WHERE id = 'c1'"), "POST_LINKEDIN");
  EXPECT_EQ(text("SELECT status FROM content_pieces WHERE id = 'c1'"), "REVIEW");
  EXPECT_EQ(text("SELECT review_status FROM content_pieces WHERE id = 'c1'"), "EVIDENCIA_INSUFICIENTE");
  EXPECT_EQ(text("SELECT audience FROM content_pieces WHERE id = 'c1'"), "RESIDENTS");
  EXPECT_EQ(text("SELECT tags FROM content_pieces WHERE id = 'c1'"), R"(["gripe","niños","gripe"])");
  auto got = core::store::get_piece<ContentPiece>(*store, "c1");
  ASSERT_TRUE(got) << got.error().detail.value_or("");
  EXPECT_NE(got->updated_at, p.updated_at);  // the time of the write
  // The write time is the one field allowed to differ, so it is copied over before the two pieces
  // are compared as a whole.
  p.updated_at = got->updated_at;
  EXPECT_EQ(*got, p);

  // A piece without audience: NULL in the column, none when read.
  ContentPiece bare = piece("c2");
  bare.audience.reset();
  bare.scheduled_for.reset();
  bare.tags.clear();
  ASSERT_TRUE(core::store::put_piece(*store, bare));
  EXPECT_EQ(text("SELECT audience FROM content_pieces WHERE id = 'c2'"), "<null>");
  EXPECT_EQ(core::store::get_piece<ContentPiece>(*store, "c2").value().audience, std::nullopt);
}

TEST_F(StoreLibraryPieces, AVocabularyColumnOutsideItsVocabularyFailsTheRow) {
  ASSERT_TRUE(core::store::put_piece(*store, piece("c1")));
  // The statements act on the same row one after another, and each repairs what the previous one
  // broke. So only one column is wrong at a time: first audience, then review_status, then status.
  for (const char* sql : {"UPDATE content_pieces SET audience = 'residents'",
                          "UPDATE content_pieces SET audience = 'RESIDENTS', review_status = 'NO EVALUADO'",
                          "UPDATE content_pieces SET review_status = 'VERIFICADO', kind = 'SCRIPT', status = 'POST_X'"}) {
    exec(*pool, sql);
    auto got = core::store::get_piece<ContentPiece>(*store, "c1");
    ASSERT_FALSE(got) << sql;
    // A bad word in a column gives InvalidInput, whereas a damaged document in a data column gives
    // Integrity. Callers that react to the code must expect both.
    EXPECT_EQ(got.error().code, ErrorCode::InvalidInput) << sql;
    EXPECT_EQ(got.error().message, "Los datos no tienen el formato esperado.");
    EXPECT_NE(got.error().detail.value_or("").find("unknown variant"), std::string::npos) << sql;
  }
  // "SCRIPT" is a kind as well as a status.
  exec(*pool, "UPDATE content_pieces SET status = 'SCRIPT'");
  // The kind was set to SCRIPT by the last statement of the loop, so both columns now hold the
  // same word and each must be read against its own vocabulary.
  auto got = core::store::get_piece<ContentPiece>(*store, "c1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, contracts::PieceKind::Script);
  EXPECT_EQ(got->status, contracts::WorkflowStatus::Script);
}

TEST_F(StoreLibraryPieces, SnapshotsKeepTheCompactTextOfPiecesAndProjects) {
  const ContentPiece p = piece("c1");
  // The piece was never saved: a snapshot records the object it is given and needs no stored row.
  // value_or(-1) turns a failure into a plain mismatch.
  EXPECT_EQ(store->snapshot("piece", "c1", "antes", p).value_or(-1), 1);
  EXPECT_EQ(text("SELECT snapshot FROM entity_history WHERE entity_type = 'piece' AND entity_id = 'c1'"),
            contracts::json::to_text(p));
  contracts::Project project;
  project.id = "p1";
  project.identity_id = "i1";
  project.name = "P";
  project.root_dir = "/p";
  project.created_at = "t";
  project.updated_at = "t";
  // Again 1 although the history already holds the piece's snapshot, so the number does not run
  // over the whole table.
  EXPECT_EQ(store->snapshot("project", "p1", "", project).value_or(-1), 1);
  EXPECT_EQ(text("SELECT snapshot FROM entity_history WHERE entity_type = 'project'"),
            R"({"id":"p1","identity_id":"i1","line_id":null,"series_id":null,"name":"P","description":"",)"
            R"("root_dir":"/p","status":"PROPOSAL","tags":[],"archived":false,"created_at":"t","updated_at":"t"})");
}

// ---- assets -------------------------------------------------------------------------------------

TEST(AssetJson, EveryKeyWrittenNonFiniteDurationsNullZeroesKept) {
  using core::assets::Asset;
  using core::assets::AssetClass;
  using core::assets::AssetKind;
  // Sets few fields on purpose; the remaining ones must still appear in the text, as null or as
  // zero.
  Asset bare;
  bare.id = "a1";
  bare.asset_class = AssetClass::Imported;
  bare.kind = AssetKind::Subtitle;
  bare.path = "/x.srt";
  bare.present = false;
  bare.created_at = "t";
  EXPECT_EQ(contracts::json::to_text(bare),
            R"({"id":"a1","project_id":null,"class":"IMPORTED","kind":"SUBTITLE","path":"/x.srt","size_bytes":0,)"
            R"("sha256":null,"mime":null,"duration_ms":null,"width":null,"height":null,"derived_from":null,)"
            R"("license":null,"present":false,"created_at":"t"})");
  // to_text writes the keys in field order, starting with id, while the value tree yields them
  // sorted, starting with class. Code that needs the field order must not go through to_value.
  const std::vector<std::string> sorted{"class", "created_at", "derived_from", "duration_ms", "height",
                                        "id",    "kind",       "license",      "mime",        "path",
                                        "present", "project_id", "sha256",     "size_bytes",  "width"};
  const auto value = contracts::json::to_value(bare);
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, sorted);

  struct Case {
    std::optional<double> duration;
    const char* written;
  };
  // JSON has no form for NaN or the infinities, so they become null. Zero must stay a number,
  // written as 0.0 with its decimal part.
  const Case cases[] = {{std::numeric_limits<double>::quiet_NaN(), "null"},
                        {std::numeric_limits<double>::infinity(), "null"},
                        {-std::numeric_limits<double>::infinity(), "null"},
                        {0.0, "0.0"},
                        {1500.5, "1500.5"}};
  for (const auto& c : cases) {
    Asset a = bare;
    a.duration_ms = c.duration;
    a.width = 0;
    // The largest unsigned 32-bit value; a conversion through a signed 32-bit integer would turn
    // it into -1.
    a.height = 4294967295u;
    const auto v = contracts::json::to_value(a);
    EXPECT_EQ(contracts::json::write_value(v["duration_ms"]), c.written);
    EXPECT_EQ(v["width"], 0);
    EXPECT_EQ(v["height"], 4294967295u);
    // The same duration is checked in the direct text as well, because the tree and the text must
    // agree.
    EXPECT_NE(contracts::json::to_text(a).find(std::string("\"duration_ms\":") + c.written), std::string::npos);
  }
  EXPECT_EQ(contracts::json::to_text(std::vector<Asset>{}), "[]");

  // Words are matched exactly: lower case is refused here and a leading space in the next check.
  // The message quotes the input untouched and lists the accepted words in order.
  EXPECT_EQ(contracts::json::from_text<AssetKind>(R"("video")").error().message,
            "unknown variant `video`, expected one of `VIDEO`, `AUDIO`, `IMAGE`, `SUBTITLE`, `DOCUMENT`, `WAVEFORM`, "
            "`MANIFEST`, `TRANSCRIPT`, `SLIDES`, `FONT`, `OTHER`");
  EXPECT_EQ(contracts::json::from_text<AssetClass>(R"(" IMPORTED")").error().message,
            "unknown variant ` IMPORTED`, expected one of `ORIGINAL`, `PROXY`, `DERIVED`, `EXPORT`, `IMPORTED`");
  EXPECT_EQ(contracts::json::from_text<AssetClass>(R"("IMPORTED")").value(), AssetClass::Imported);
}

}  // namespace store_library_test
