// Storing sources on a real database file: matching a held publication by DOI, then PMID; the
// identity, first retrieval, supplied full text, confirmations and version a store keeps; the
// audit line of every store; partial answers that may add but never remove; and two first stores
// of one publication at once.
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/evidence_records.hpp"
#include "core/audit/audit.hpp"
#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/tests/temp_dir.hpp"
#include "evidence/sources/lookup.hpp"
#include "evidence/sources/store.hpp"

namespace sources_store_test {

namespace {

namespace ev = contracts::evidence;
namespace src = evidence::sources;
using ev::SourceNotice;
using ev::SourceProvider;
using ev::SourceRecord;
using ev::TextAvailability;

// Answers built here have the same title, authors, journal and year, so two of them differ only in
// provider, identifiers and id unless a test changes more. The fixed timestamps let a test tell a
// time taken from the answer from one set by the store.
SourceRecord answer(SourceProvider provider, std::optional<std::string> doi, std::optional<std::string> pmid,
                    std::string id) {
  SourceRecord r;
  r.id = std::move(id);
  r.provider = provider;
  r.title = "Effect of exercise";
  // Two authors are needed for the case that swaps their order, and the second has no given name,
  // so absent author fields are covered as well.
  r.authors = {{"García", "Ana", std::nullopt}, {"Smith", std::nullopt, std::nullopt}};
  r.journal = "BMJ";
  r.year = 2021;
  r.doi = std::move(doi);
  r.pmid = std::move(pmid);
  r.validation_status = ev::SourceValidationStatus::Validated;
  r.validation_level = ev::ValidationLevel::ExistenceMetadata;
  r.retrieved_at = r.last_checked_at = "2026-01-01T00:00:00.000Z";
  return r;
}

// Tests store through src::upsert and then compare three views: the record it returns, the row
// read back by get(), and the audit lines. Each test has its own database file, so rows() and
// audit() count only what that test stored.
class SourceStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = core::context::AppContext::init(
        {dir_.path() / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
  }
  void TearDown() override { ctx_.reset(); }

  // By default the answer is complete and may replace held values; with partial set it may only
  // add to them. The record returned is the one as stored, whose id can differ from the id passed
  // in.
  SourceRecord store(SourceRecord r, bool partial = false) {
    auto stored = src::upsert(*ctx_, std::move(r), partial);
    EXPECT_TRUE(stored) << (stored ? "" : stored.error().log_text());
    return stored ? *stored : SourceRecord{};
  }
  SourceRecord get(const std::string& id) {
    auto r = ctx_->store->get<SourceRecord>(id);
    EXPECT_TRUE(r) << id;
    return r ? *r : SourceRecord{};
  }
  // A failed listing gives -1, which no expected row count can equal, so it can't pass for an
  // empty table.
  std::int64_t rows() {
    auto all = ctx_->store->list_all<SourceRecord>(1000);
    return all ? static_cast<std::int64_t>(all->size()) : -1;
  }
  std::vector<contracts::events::AuditEvent> audit() {
    auto lines = core::audit::list(*ctx_->db, core::audit::AuditKind::SourceValidated, 1000);
    EXPECT_TRUE(lines);
    return lines ? *lines : std::vector<contracts::events::AuditEvent>{};
  }
  // Sets up states directly in the table that the upsert under test would not leave by itself,
  // such as two rows with one DOI. The connection lease is returned when the helper ends, before
  // the next store needs one.
  void sql(const std::string& text) {
    auto lease = ctx_->db->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((**lease).exec_script(text)) << text;
  }

  test_support::TempDir dir_{"lumivale-sources"};
  std::shared_ptr<core::context::AppContext> ctx_;
};

TEST_F(SourceStore, MatchingByDoiThenPmid) {
  // Neither identifier: stored under its own id, a second store replaces that row.
  store(answer(SourceProvider::Crossref, std::nullopt, std::nullopt, "bare"));
  // Without a DOI or PMID there is nothing to match on, so the record's own id decides, and the
  // same id gives one row rather than two.
  store(answer(SourceProvider::Crossref, std::nullopt, std::nullopt, "bare"));
  EXPECT_EQ(rows(), 1);

  const SourceRecord a = store(answer(SourceProvider::Crossref, "10.1/a", std::nullopt, "a"));
  const SourceRecord b = store(answer(SourceProvider::Pubmed, "10.1/b", "222", "b"));

  // DOI unknown, PMID held: stored over the PMID's record.
  SourceRecord by_pmid = store(answer(SourceProvider::Pubmed, "10.1/new", "222", "fresh1"));
  EXPECT_EQ(by_pmid.id, "b");
  // DOI of A, PMID of B: over A; B untouched.
  SourceRecord both = store(answer(SourceProvider::Pubmed, "10.1/a", "333", "fresh2"));
  EXPECT_EQ(both.id, "a");
  EXPECT_EQ(get("b").doi, "10.1/new");
  // Letter case counts: no match.
  SourceRecord upper = store(answer(SourceProvider::Crossref, "10.1/A", std::nullopt, "fresh3"));
  EXPECT_EQ(upper.id, "fresh3");
  // The four rows are bare, a, b and fresh3; fresh1 and fresh2 were written over b and a.
  EXPECT_EQ(rows(), 4);

  // Having nothing to look up is a successful search with an empty answer, not an error. The
  // result and the optional inside it are therefore tested separately.
  auto found = src::find_existing(*ctx_, std::nullopt, std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  // No row has this DOI, so the lookup falls back to PMID 333, which row a took on from the fresh2
  // store.
  found = src::find_existing(*ctx_, std::string("10.1/none"), std::string("333"));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, "a");
  (void)a;
  (void)b;
}

TEST_F(SourceStore, TwoHeldWithOneDoiTheLaterUpdatedWins) {
  store(answer(SourceProvider::Crossref, std::nullopt, std::nullopt, "m"));
  store(answer(SourceProvider::Crossref, std::nullopt, std::nullopt, "n"));
  // The rows are stored without a DOI and given the same one afterwards, because storing both with
  // it would have put the second over the first.
  sql("UPDATE sources SET doi = '10.1/dup'");
  sql("UPDATE sources SET updated_at = '2026-02-01T00:00:00.000Z' WHERE id = 'm'");
  sql("UPDATE sources SET updated_at = '2026-01-01T00:00:00.000Z' WHERE id = 'n'");
  auto found = src::find_existing(*ctx_, std::string("10.1/dup"), std::nullopt);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, "m");
  // With equal update times the choice must still be definite, and n is expected, which has both
  // the greater id and the later insertion.
  sql("UPDATE sources SET updated_at = '2026-02-01T00:00:00.000Z'");
  found = src::find_existing(*ctx_, std::string("10.1/dup"), std::nullopt);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, "n");
}

TEST_F(SourceStore, StoredIdentityAndVersion) {
  SourceRecord first = answer(SourceProvider::Pubmed, "10.1/v", "1", "first");
  first.confirmed_by = {SourceProvider::Crossref, SourceProvider::Openalex};
  first.abstract_text = "Abstract";
  first.text_availability = TextAvailability::Abstract;
  // A first store keeps the version the record arrives with; the later steps count on from 7.
  first.version = 7;
  const SourceRecord held = store(first);
  EXPECT_EQ(held.version, 7u);
  // The check time is set by the store itself, so the one in the answer does not survive.
  EXPECT_NE(held.last_checked_at, "2026-01-01T00:00:00.000Z");

  // The same answer again (new id, other version): id, first retrieval and version kept.
  SourceRecord again = first;
  again.id = "again";
  again.version = 1;
  // A later retrieval time is supplied to show that the first one held is kept.
  again.retrieved_at = "2026-06-01T00:00:00.000Z";
  const SourceRecord same = store(again);
  EXPECT_EQ(same.id, "first");
  EXPECT_EQ(same.retrieved_at, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(same.version, 7u);
  // Not strictly greater, since two quick stores can fall on the same timestamp. Comparing the
  // strings works because this fixed-width format sorts in time order.
  EXPECT_GE(same.last_checked_at, held.last_checked_at);
  EXPECT_EQ(get("first"), same);
  EXPECT_EQ(rows(), 1);

  // Crossref's answer confirmed by PubMed: the provider changes, the held confirmations stay.
  SourceRecord cr = again;
  cr.provider = SourceProvider::Crossref;
  cr.confirmed_by = {SourceProvider::Pubmed};
  // The held confirmations, Crossref and OpenAlex, are joined with the answer's PubMed. Crossref
  // is then left out because it has become the record's provider, and a provider does not confirm
  // itself.
  EXPECT_EQ(store(cr).confirmed_by, (std::vector<SourceProvider>{SourceProvider::Pubmed, SourceProvider::Openalex}));

  // A changed abstract raises the version by one whatever the answer carried.
  SourceRecord changed = cr;
  changed.abstract_text = "Another abstract";
  changed.version = 40;
  // The new version is the held one plus one, 7 to 8; the 40 in the answer is ignored.
  EXPECT_EQ(store(changed).version, 8u);

  // Held full text: kept, and alone no significant change.
  sql("UPDATE sources SET data = json_set(data, '$.text_availability', 'FULL_TEXT')");
  // The answer says ABSTRACT while FULL_TEXT is held. The held value is kept before the two are
  // compared, so nothing significant differs and the version stays at 8.
  SourceRecord stays = store(changed);
  EXPECT_EQ(stays.text_availability, TextAvailability::FullText);
  EXPECT_EQ(stays.version, 8u);

  // Held ABSTRACT, answer METADATA_ONLY without abstract: stored so, version raised.
  sql("UPDATE sources SET data = json_set(data, '$.text_availability', 'ABSTRACT')");
  SourceRecord bare = changed;
  bare.abstract_text.reset();
  bare.text_availability = TextAvailability::MetadataOnly;
  // Only full text is protected from being lowered. A complete answer without an abstract replaces
  // a held ABSTRACT, and that change takes the version from 8 to 9.
  SourceRecord lowered = store(bare);
  EXPECT_EQ(lowered.text_availability, TextAvailability::MetadataOnly);
  EXPECT_EQ(lowered.version, 9u);
  EXPECT_EQ(get("first"), lowered);
}

TEST_F(SourceStore, OneAuditLinePerStore) {
  SourceRecord r = answer(SourceProvider::Crossref, "10.1/au", std::nullopt, "au");
  r.confirmed_by = {SourceProvider::Openalex};
  r.notices = {SourceNotice::Corrected, SourceNotice::Retracted};
  store(r);
  // The second store uses another id but the same DOI, so it lands on "au", and its audit line
  // must name that row rather than the id passed in.
  r.id = "other";
  const SourceRecord second = store(r);
  const auto lines = audit();
  // Storing an unchanged answer still writes a line, so there are two, both with version 1.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.project_id, std::nullopt);
    EXPECT_EQ(line.subject, "source:au");
    EXPECT_EQ(line.detail, (nlohmann::json{{"provider", "CROSSREF"},
                                           {"confirmed_by", {"OPENALEX"}},
                                           {"status", "VALIDATED"},
                                           {"version", 1},
                                           {"notices", {"CORRECTED", "RETRACTED"}}}));
  }
  EXPECT_EQ(second.id, "au");
}

// Checks the comparison value by itself, without a database. A store raises the version when this
// value differs between the held and the new record, so the table fixes which fields can do so.
TEST(SourceSignificant, WhatCountsAsAChange) {
  const SourceRecord base = answer(SourceProvider::Crossref, "10.1/s", "5", "s");
  struct Case {
    const char* name;
    std::function<void(SourceRecord&)> change;
    bool significant;
  };
  const std::vector<Case> cases{
      {"authors in another order", [](SourceRecord& r) { std::swap(r.authors[0], r.authors[1]); }, true},
      {"an author's given name", [](SourceRecord& r) { r.authors[1].given = "J"; }, true},
      {"a new notice", [](SourceRecord& r) { r.notices.push_back(SourceNotice::Retracted); }, true},
      {"notices in another order",
       [](SourceRecord& r) {
         r.notices = {SourceNotice::Retracted, SourceNotice::Corrected};
       },
       true},
      {"validation status", [](SourceRecord& r) { r.validation_status = ev::SourceValidationStatus::Mismatch; }, true},
      {"journal absent", [](SourceRecord& r) { r.journal.reset(); }, true},
      {"journal empty", [](SourceRecord& r) { r.journal = ""; }, true},
      {"year", [](SourceRecord& r) { r.year = 2022; }, true},
      {"PMID", [](SourceRecord& r) { r.pmid.reset(); }, true},
      {"publication types", [](SourceRecord& r) { r.publication_types = {"Review"}; }, true},
      {"availability", [](SourceRecord& r) { r.text_availability = TextAvailability::Abstract; }, true},
      {"licence", [](SourceRecord& r) { r.license = "cc-by"; }, false},
      {"volume", [](SourceRecord& r) { r.volume = "3"; }, false},
      {"canonical URL", [](SourceRecord& r) { r.canonical_url = "https://doi.org/10.1/s"; }, false},
      {"provider and confirmations",
       [](SourceRecord& r) {
         r.provider = SourceProvider::Pubmed;
         r.confirmed_by = {SourceProvider::Crossref};
       },
       false},
      {"evidence type, funders, language, version",
       [](SourceRecord& r) {
         r.evidence_type = contracts::EvidenceType::Guideline;
         r.funders = {"NIH"};
         r.language = "en";
         // The version must stay out of the comparison; otherwise an identical answer carrying
         // another number would count as a change.
         r.version = 4;
       },
       false},
  };
  for (const auto& c : cases) {
    // Each case starts from a new copy of the base, so changes don't add up from one case to the
    // next.
    SourceRecord changed = base;
    c.change(changed);
    EXPECT_EQ(src::significant(base) != src::significant(changed), c.significant) << c.name;
  }
  // The value is an array in which position matters: entry 1 holds the authors, and its second
  // element is Smith. Absent author fields appear as null instead of being dropped. Adding or
  // removing a compared field changes the size of 11 and, with it, what raises a version.
  const nlohmann::json s = src::significant(base);
  ASSERT_EQ(s.size(), 11u);
  EXPECT_EQ(s[1][1], (nlohmann::json{{"family", "Smith"}, {"given", nullptr}, {"orcid", nullptr}}));
}

// A provider that could not be asked must not strip what the library holds.
TEST_F(SourceStore, PartialAnswerOnlyAdds) {
  SourceRecord full = answer(SourceProvider::Crossref, "10.1/p", "77", "held");
  full.confirmed_by = {SourceProvider::Pubmed};
  full.abstract_text = "PubMed abstract";
  full.text_availability = TextAvailability::Abstract;
  full.notices = {SourceNotice::Retracted};
  full.publication_types = {"Journal Article"};
  // The held record has everything the next answer lacks: a PMID, an abstract, a notice, a
  // publication type and a confirmation.
  store(full);

  // PubMed rate-limited: Crossref's record alone, without abstract, PMID or notice.
  SourceRecord crossref_only = answer(SourceProvider::Crossref, "10.1/p", std::nullopt, "fresh");
  crossref_only.license = "cc-by";
  const SourceRecord kept = store(crossref_only, /*partial=*/true);
  EXPECT_EQ(kept.id, "held");
  // The licence was added, but it is not a significant field, and the missing values were filled
  // from the held record before comparing. The version therefore stays at 1.
  EXPECT_EQ(kept.version, 1u);
  EXPECT_EQ(kept.pmid, "77");
  EXPECT_EQ(kept.abstract_text, "PubMed abstract");
  EXPECT_EQ(kept.notices, std::vector<SourceNotice>{SourceNotice::Retracted});
  EXPECT_EQ(kept.confirmed_by, std::vector<SourceProvider>{SourceProvider::Pubmed});
  EXPECT_EQ(kept.license, "cc-by");
  EXPECT_EQ(get("held"), kept);

  // A partial answer that brings something new still raises the version once.
  SourceRecord corrected = crossref_only;
  corrected.notices = {SourceNotice::Corrected};
  const SourceRecord added = store(corrected, true);
  EXPECT_EQ(added.version, 2u);
  // Notices are joined, not replaced: the answer's correction comes first, followed by the held
  // retraction that it did not mention.
  EXPECT_EQ(added.notices, (std::vector<SourceNotice>{SourceNotice::Corrected, SourceNotice::Retracted}));
  EXPECT_EQ(added.pmid, "77");

  // The same record as a complete answer replaces what is held, as any full answer does.
  const SourceRecord replaced = store(crossref_only, false);
  EXPECT_EQ(replaced.pmid, std::nullopt);
  EXPECT_EQ(replaced.abstract_text, std::nullopt);
  EXPECT_EQ(replaced.version, 3u);
  // Four stores, four lines: the full record, two partial answers and the complete one.
  EXPECT_EQ(audit().size(), 4u);
}

// Six threads store one DOI under six different ids, so only the DOI match can bring them
// together. Lookup and write have to act as one step: if two threads could both find nothing
// before either wrote, there would be two rows.
TEST_F(SourceStore, FirstStoresOfOnePublicationAtOnceMakeOneRow) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    // The loop counter is captured by value, since it changes while the threads are running and
    // each thread needs its own id.
    threads.emplace_back([this, i] {
      auto r = src::upsert(*ctx_, answer(SourceProvider::Crossref, "10.1/race", std::nullopt, "t" + std::to_string(i)));
      EXPECT_TRUE(r);
    });
  }
  // All threads must have finished before counting, and before the test's context is dropped.
  for (auto& t : threads) t.join();
  EXPECT_EQ(rows(), 1);
  // Each of the six stores leaves its own audit line, including those that landed on a row another
  // thread had created.
  EXPECT_EQ(audit().size(), 6u);
}

}  // namespace

}  // namespace sources_store_test
