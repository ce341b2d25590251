// The text search across providers held in the registry of a real context: the query and limit
// rules, the providers asked in order, the folding of records of one work, the import identifier,
// the source already held, and the issues of providers that are missing or fail.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/traits.hpp"
#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/tests/temp_dir.hpp"
#include "evidence/sources/search.hpp"
#include "evidence/sources/store.hpp"
#include "evidence/tests/sources_fixture.hpp"

namespace sources_search_test {

namespace {

namespace src = evidence::sources;
namespace ev = contracts::evidence;
using ev::SourceProvider;
using ev::SourceRecord;

// A provider that answers fixed records (or an error) and remembers what it was asked.
class FakeProvider final : public contracts::traits::EvidenceProvider {
 public:
  // A provider built this way succeeds with the same records whatever the query, so filtering by
  // query text plays no part in these tests.
  FakeProvider(std::string name, std::vector<SourceRecord> records) : name_(std::move(name)), records_(records) {}
  // With an error set, search() fails on each call, which is how provider failures are simulated.
  FakeProvider(std::string name, contracts::AppError error) : name_(std::move(name)), error_(std::move(error)) {}

  std::string name() const override { return name_; }
  // The text search under test needs only search(), so both identifier lookups answer that the
  // work is unknown.
  contracts::Result<std::optional<SourceRecord>> resolve_doi(std::string_view) override { return std::nullopt; }
  contracts::Result<std::optional<SourceRecord>> resolve_pmid(std::string_view) override { return std::nullopt; }
  contracts::Result<std::vector<SourceRecord>> search(const contracts::traits::EvidenceSearch& s) override {
    // Recorded before the error check, so a failing provider still shows that it was asked.
    asked.push_back(s);
    if (error_) return contracts::fail(*error_);
    return records_;
  }

  std::vector<contracts::traits::EvidenceSearch> asked;

 private:
  std::string name_;
  std::vector<SourceRecord> records_;
  std::optional<contracts::AppError> error_;
};

// Builds a record on top of the shared fixture, setting the fields that folding looks at:
// provider, title, year, DOI and PMID. An absent DOI and PMID leave the title and year as the only
// means of matching.
SourceRecord rec(SourceProvider p, std::string id, std::string title, std::optional<std::int32_t> year,
                 std::optional<std::string> doi = std::nullopt, std::optional<std::string> pmid = std::nullopt) {
  SourceRecord r = sources_fixture::record(std::move(id), std::move(doi), std::move(pmid));
  r.provider = p;
  r.title = std::move(title);
  r.year = year;
  // The journal is cleared so that a journal seen after folding can only have come from the other
  // record.
  r.journal.reset();
  return r;
}

// Each test starts with a context to which it adds its own fake providers. A provider name that
// was not added is therefore unavailable, which several tests rely on to provoke issues.
class SourceSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = core::context::AppContext::init(
        {dir_.path() / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
  }
  void TearDown() override { ctx_.reset(); }

  // Hands the same pointer back, so the test can inspect what the provider was asked after the
  // registry has used it.
  std::shared_ptr<FakeProvider> add(std::shared_ptr<FakeProvider> p) {
    ctx_->services.add_evidence_provider(p);
    return p;
  }
  // For searches expected to succeed as a whole; provider failures don't make the call fail, they
  // arrive as issues inside the result.
  src::SourceSearchResult run(src::SourceSearchArgs args) {
    auto r = src::search(*ctx_, args);
    EXPECT_TRUE(r) << (r ? "" : r.error().log_text());
    return r ? *r : src::SourceSearchResult{};
  }

  test_support::TempDir dir_{"lumivale-search"};
  std::shared_ptr<core::context::AppContext> ctx_;
};

TEST_F(SourceSearch, QueryOfFewerThanThreeCharactersIsRefusedBeforeAnyProvider) {
  auto pubmed = add(std::make_shared<FakeProvider>("pubmed", std::vector<SourceRecord>{}));
  // Length is counted in characters after trimming, and trimming covers Unicode spaces such as
  // U+00A0, U+2003 and U+3000. "éé" takes four bytes in UTF-8 but is two characters, so it is
  // refused, while "ééé" passes.
  const struct {
    std::string query;
    bool accepted;
  } cases[] = {
      {"  ab  ", false}, {"\u00a0\u3000ab\u2003", false}, {"éé", false}, {"ééé", true}, {"abc", true},
  };
  for (const auto& c : cases) {
    auto r = src::search(*ctx_, {c.query, std::vector<std::string>{"pubmed"}, std::nullopt});
    EXPECT_EQ(r.has_value(), c.accepted) << c.query;
    if (!r) {
      EXPECT_EQ(r.error().code, contracts::ErrorCode::InvalidInput);
      EXPECT_EQ(r.error().message, "Escribe al menos 3 caracteres para buscar.");
      EXPECT_FALSE(r.error().detail);
      EXPECT_FALSE(r.error().retryable);
    }
  }
  // Five queries were tried and only the two accepted ones reached the provider, so the length
  // rule is applied before anyone is asked.
  ASSERT_EQ(pubmed->asked.size(), 2u);
  EXPECT_EQ(pubmed->asked[0].query, "ééé");
  EXPECT_FALSE(pubmed->asked[0].from_year);
}

TEST_F(SourceSearch, LimitIsClampedAndProvidersAreAskedInTheGivenOrderByExactName) {
  auto pubmed = add(std::make_shared<FakeProvider>("pubmed", std::vector<SourceRecord>{}));
  auto crossref = add(std::make_shared<FakeProvider>("crossref", std::vector<SourceRecord>{}));
  // An absent limit becomes 10, and given values are held between 1 and 50: 0 is raised to 1 and
  // 500 lowered to 50, while 49 and 50 pass unchanged.
  const struct {
    std::optional<std::uint32_t> max;
    std::uint32_t sent;
  } limits[] = {{std::nullopt, 10}, {0, 1}, {1, 1}, {49, 49}, {50, 50}, {500, 50}};
  for (const auto& l : limits) {
    // Cleared on every round so that index 0 is the request of the current limit.
    pubmed->asked.clear();
    run({"exercise", std::vector<std::string>{"pubmed"}, l.max});
    ASSERT_EQ(pubmed->asked.size(), 1u);
    EXPECT_EQ(pubmed->asked[0].max_results, l.sent);
  }

  pubmed->asked.clear();
  // Names are matched with their exact letter case, so "PubMed" is unknown although "pubmed" is
  // registered. Repeated names are not merged: "pubmed" is asked twice. The two unknown names give
  // two issues, in the order in which they were listed.
  auto r = run({" exercise ", std::vector<std::string>{"crossref", "PubMed", "pubmed", "pubmed", "nadie"}, 5});
  EXPECT_EQ(crossref->asked.size(), 1u);
  EXPECT_EQ(pubmed->asked.size(), 2u);
  EXPECT_EQ(pubmed->asked[0].query, "exercise");
  ASSERT_EQ(r.provider_issues.size(), 2u);
  EXPECT_EQ(r.provider_issues[0].provider, "PubMed");
  EXPECT_EQ(r.provider_issues[0].message, "Proveedor no disponible.");
  EXPECT_EQ(r.provider_issues[1].provider, "nadie");

  // An explicit empty list means no providers and returns an empty result without issues, whereas
  // an absent list selects the default ones.
  auto none = run({"exercise", std::vector<std::string>{}, std::nullopt});
  EXPECT_TRUE(none.candidates.empty());
  EXPECT_TRUE(none.provider_issues.empty());
}

TEST_F(SourceSearch, DefaultProvidersAndEveryFailureIsAnIssueWithItsMessageOnly) {
  auto limited = contracts::AppError::make(contracts::ErrorCode::RateLimited,
                                           "El proveedor (evidence.pubmed) ha agotado su cuota por ahora.");
  // Detail and recovery are filled in to show that neither leaks into the issue, whose message
  // must equal the error's own message exactly.
  limited.detail = "HTTP 429";
  limited.recovery = "Vuelve a intentarlo más tarde.";
  add(std::make_shared<FakeProvider>("pubmed", limited));
  add(std::make_shared<FakeProvider>("crossref", contracts::AppError::make(contracts::ErrorCode::Network, "sin red")));
  // With no list given, pubmed, crossref and openalex are tried in that order. The first two fail
  // and openalex was never added, so there are three issues, and one failure does not stop the
  // next provider from being asked.
  auto r = run({"exercise", std::nullopt, std::nullopt});
  EXPECT_TRUE(r.candidates.empty());
  ASSERT_EQ(r.provider_issues.size(), 3u);
  EXPECT_EQ(r.provider_issues[0].provider, "pubmed");
  EXPECT_EQ(r.provider_issues[0].message, "El proveedor (evidence.pubmed) ha agotado su cuota por ahora.");
  EXPECT_EQ(r.provider_issues[1].provider, "crossref");
  EXPECT_EQ(r.provider_issues[1].message, "sin red");
  EXPECT_EQ(r.provider_issues[2].provider, "openalex");
  EXPECT_EQ(r.provider_issues[2].message, "Proveedor no disponible.");
}

TEST_F(SourceSearch, RecordsOfOneWorkFoldByDoiThenPmidThenTitleWithTheSameYear) {
  const std::string title = "Coffee consumption and mortality in adults";
  // Shares its DOI with cr1 under quite different titles, so only the DOI can join them. Both
  // carry an abstract but only cr1 has a journal, which separates keeping a value from filling a
  // gap.
  auto pm = rec(SourceProvider::Pubmed, "pm1", title, 2020, "10.1/a", "111");
  pm.abstract_text = "PubMed abstract";
  auto cr = rec(SourceProvider::Crossref, "cr1", "Another title entirely", 2020, "10.1/a");
  cr.journal = "BMJ";
  cr.abstract_text = "Crossref abstract";
  add(std::make_shared<FakeProvider>(
      "pubmed", std::vector<SourceRecord>{
                    pm,
                    rec(SourceProvider::Pubmed, "pm2", "Tea drinking and sleep quality", std::nullopt, std::nullopt,
                        "222"),
                    // Nine of ten tokens shared (0.9 in single precision): folds when the years agree.
                    rec(SourceProvider::Pubmed, "pm3", "alpha bravo charlie delta echoes foxtrot golf hotel india",
                        2019),
                    rec(SourceProvider::Pubmed, "pm4", "alpha bravo charlie delta echoes foxtrot golf hotel india",
                        2018),
                    rec(SourceProvider::Pubmed, "pm5", "Of an to", std::nullopt),
                    rec(SourceProvider::Pubmed, "pm6", "Walking and pain", std::nullopt),
                }));
  // Traced against the PubMed records: cr1 joins pm1 by DOI and cr2 joins pm2 by PMID 222,
  // although one year is absent. cr3 shares nine of ten tokens with pm3 and pm4, and the year 2019
  // selects pm3. cr5 joins pm6, as punctuation is ignored and two absent years agree. cr4 has no
  // usable token, so it stays apart even from the identical title pm5.
  add(std::make_shared<FakeProvider>(
      "crossref",
      std::vector<SourceRecord>{
          cr,
          rec(SourceProvider::Crossref, "cr2", "Tea and sleep", 2001, std::nullopt, "222"),
          rec(SourceProvider::Crossref, "cr3", "alpha bravo charlie delta echoes foxtrot golf hotel india juliet",
              2019),
          rec(SourceProvider::Crossref, "cr4", "Of an to", std::nullopt),
          rec(SourceProvider::Crossref, "cr5", "Walking and pain!", std::nullopt),
      }));
  auto oa = rec(SourceProvider::Openalex, "oa1", "Only OpenAlex knows this", 2022);
  oa.openalex_id = "W9";
  add(std::make_shared<FakeProvider>("openalex", std::vector<SourceRecord>{oa}));

  auto r = run({"coffee", std::nullopt, std::nullopt});
  EXPECT_TRUE(r.provider_issues.empty());
  std::vector<std::string> ids;
  for (const auto& c : r.candidates) ids.push_back(c.record.id);
  // Fourteen...
  EXPECT_EQ(ids, (std::vector<std::string>{"pm1", "pm2", "pm3", "pm4", "pm5", "pm6", "cr4", "oa1"}));

  const auto& first = r.candidates[0].record;
  EXPECT_EQ(first.provider, SourceProvider::Pubmed);
  // The record found first keeps its provider, title and abstract; the later one adds its provider
  // as a confirmation and supplies only what was absent, here the journal.
  EXPECT_EQ(first.confirmed_by, std::vector<SourceProvider>{SourceProvider::Crossref});
  EXPECT_EQ(first.title, title);
  EXPECT_EQ(first.abstract_text, "PubMed abstract");
  EXPECT_EQ(first.journal, "BMJ");
  EXPECT_EQ(r.candidates[1].record.year, 2001);  // the PMID match filled the gap
  EXPECT_EQ(r.candidates[2].record.confirmed_by, std::vector<SourceProvider>{SourceProvider::Crossref});
  EXPECT_TRUE(r.candidates[3].record.confirmed_by.empty());
  EXPECT_TRUE(r.candidates[4].record.confirmed_by.empty());  // no token of three bytes
  EXPECT_EQ(r.candidates[5].record.confirmed_by, std::vector<SourceProvider>{SourceProvider::Crossref});

  // The identifier offered for import is the DOI if there is one, then the PMID, then the OpenAlex
  // id. Candidate 0 has both 10.1/a and PMID 111 and offers the DOI; candidate 2 was matched by
  // title alone and has nothing to offer.
  const struct {
    std::size_t index;
    std::optional<std::string> import;
  } imports[] = {{0, "10.1/a"}, {1, "222"}, {2, std::nullopt}, {7, "W9"}};
  for (const auto& i : imports) EXPECT_EQ(r.candidates[i.index].import_identifier, i.import) << i.index;
}

TEST_F(SourceSearch, CandidatesNameTheSourceAlreadyHeldAndAnEmptyDoiIsCopied) {
  auto held = src::upsert(*ctx_, sources_fixture::record("held", "10.1/held", std::nullopt));
  ASSERT_TRUE(held);
  // This held source has a PMID and no DOI, so the second candidate can be recognised only through
  // its PMID.
  auto by_pmid = src::upsert(*ctx_, sources_fixture::record("held2", std::nullopt, "555"));
  ASSERT_TRUE(by_pmid);
  add(std::make_shared<FakeProvider>(
      "pubmed", std::vector<SourceRecord>{rec(SourceProvider::Pubmed, "a", "First article title", 2020, "10.1/held"),
                                          rec(SourceProvider::Pubmed, "b", "Second article title", 2020,
                                              std::nullopt, "555"),
                                          rec(SourceProvider::Pubmed, "c", "Third article title", 2020, "")}));
  auto r = run({"article", std::vector<std::string>{"pubmed"}, std::nullopt});
  // The titles share two of four tokens (0.5), so the equal year does not fold them and all three
  // candidates remain.
  ASSERT_EQ(r.candidates.size(), 3u);
  EXPECT_EQ(r.candidates[0].saved_source_id, held->id);
  EXPECT_EQ(r.candidates[1].saved_source_id, by_pmid->id);
  EXPECT_FALSE(r.candidates[2].saved_source_id);
  EXPECT_EQ(r.candidates[2].import_identifier, "");

  // Nothing stored by the search itself.
  auto all = ctx_->store->list_all<SourceRecord>(100);
  ASSERT_TRUE(all);
  // Still just the two sources stored at the start: looking up what is already held must not write
  // the candidates.
  EXPECT_EQ(all->size(), 2u);
}

}  // namespace

}  // namespace sources_search_test
