// Source lookups over a table of fake provider calls: which providers are asked, in which order,
// how their answers fold into one record, and which failure decides the answer. Also the merge of
// two records of one publication and the texts of an unknown identifier.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/evidence_records.hpp"
#include "evidence/sources/lookup.hpp"

namespace sources_lookup_test {

namespace {

namespace ev = contracts::evidence;
namespace src = evidence::sources;
using contracts::AppError;
using contracts::ErrorCode;
using contracts::EvidenceType;
using ev::SourceNotice;
using ev::SourceProvider;
using ev::SourceRecord;
using ev::TextAvailability;
using Kind = src::SourceIdentifier::Kind;

// Derives the id from the provider, for example "id-cr" for Crossref, so that after a merge the id
// shows which record served as the base. Fields not set here keep their defaults, which lets the
// merge tests see gaps being filled.
SourceRecord rec(SourceProvider provider, std::optional<std::string> doi, std::optional<std::string> pmid = {},
                 std::string title = "Título") {
  SourceRecord r;
  r.id = "id-" + std::string(provider == SourceProvider::Crossref  ? "cr"
                             : provider == SourceProvider::Pubmed  ? "pm"
                             : provider == SourceProvider::Openalex ? "oa"
                                                                    : "x");
  r.provider = provider;
  r.title = std::move(title);
  r.doi = std::move(doi);
  r.pmid = std::move(pmid);
  r.validation_status = ev::SourceValidationStatus::Validated;
  r.validation_level = ev::ValidationLevel::ExistenceMetadata;
  return r;
}

// The three errors differ in code and message, so a test can tell from the answer which provider's
// failure was passed on.
AppError rate_limited() {
  return AppError::make(ErrorCode::RateLimited, "El proveedor (evidence.crossref) ha agotado su cuota por ahora.")
      .with_retryable(true);
}
// The host goes into the detail, not the message, so offline errors of different providers share
// one text.
AppError offline(const char* host) {
  return AppError::make(ErrorCode::Offline, "El modo sin conexión está activado.").with_detail(host);
}
AppError pubmed_down() {
  return AppError::make(ErrorCode::Network, "No se ha podido conectar con PubMed.").with_retryable(true);
}

// One canned answer per input; inputs nobody set are unknown to the provider.
template <class T>
using Answers = std::map<std::string, contracts::Result<T>>;

// Fake providers with one table per call and a shared log. The log holds the requests of all five
// calls in the order they were made, so one vector comparison checks which providers were asked,
// how often and in what sequence.
struct FakeProviders {
  Answers<std::optional<SourceRecord>> crossref;
  Answers<std::optional<std::string>> pubmed_aid;
  Answers<std::vector<std::string>> pubmed_search;
  Answers<std::vector<SourceRecord>> pubmed_fetch;
  Answers<std::optional<SourceRecord>> openalex;
  std::vector<std::string> log;

  // An input without an entry gives a successful T{}: an empty optional or an empty list, which
  // the lookup takes as "not known". A failure has to be entered explicitly with contracts::fail.
  template <class T>
  static contracts::Result<T> answer(const Answers<T>& table, const std::string& key) {
    auto it = table.find(key);
    return it == table.end() ? contracts::Result<T>(T{}) : it->second;
  }

  // The functions capture this object by pointer, so it must stay alive and in place during the
  // lookup. Each one writes to the log before answering, so failed and unknown requests appear
  // there as well.
  src::ProviderCalls calls() {
    src::ProviderCalls c;
    c.crossref_fetch_doi = [this](const src::AppContext&, std::string_view doi) {
      log.push_back("crossref:" + std::string(doi));
      return answer(crossref, std::string(doi));
    };
    c.pubmed_pmid_for_doi = [this](const src::AppContext&, std::string_view doi) {
      log.push_back("pubmed-aid:" + std::string(doi));
      return answer(pubmed_aid, std::string(doi));
    };
    c.pubmed_search_ids = [this](const src::AppContext&, std::string_view term, std::uint32_t retmax,
                                 std::string_view sort) {
      // The result limit and the sort order are logged too, so "pubmed-search:PMC9/2/relevance"
      // pins a limit of 2 sorted by relevance. The answer depends on the term alone.
      log.push_back("pubmed-search:" + std::string(term) + "/" + std::to_string(retmax) + "/" + std::string(sort));
      return answer(pubmed_search, std::string(term));
    };
    c.pubmed_fetch_pmids = [this](const src::AppContext&, const std::vector<std::string>& pmids) {
      // Several PMIDs are joined with commas to form both the log entry and the table key; one
      // PMID is simply itself, as in "12345".
      std::string joined;
      for (const auto& p : pmids) joined += (joined.empty() ? "" : ",") + p;
      log.push_back("pubmed-fetch:" + joined);
      return answer(pubmed_fetch, joined);
    };
    c.openalex_fetch_work = [this](const src::AppContext&, std::string_view id) {
      log.push_back("openalex:" + std::string(id));
      return answer(openalex, std::string(id));
    };
    return c;
  }
};

// Each provider is asked in its own form: Crossref and PubMed get the bare DOI in D, OpenAlex gets
// the address in DU or "pmid:" followed by P. The table keys must use the same form or the fake
// answers "not known".
const std::string D = "10.1000/xyz";
const std::string DU = "https://doi.org/10.1000/xyz";
const std::string P = "12345";

// PubMed's record of D under P, with an abstract and a study type.
SourceRecord pubmed_of_d() {
  SourceRecord r = rec(SourceProvider::Pubmed, D, P, "PubMed title");
  r.abstract_text = "PubMed abstract";
  r.text_availability = TextAvailability::Abstract;
  r.evidence_type = EvidenceType::RandomizedTrial;
  return r;
}
// Differs from PubMed's record in title, abstract and evidence type, so each merged field reveals
// which provider it came from. It has no PMID, which must therefore come from PubMed.
SourceRecord crossref_of_d() {
  SourceRecord r = rec(SourceProvider::Crossref, D, std::nullopt, "Crossref title");
  r.abstract_text = "Crossref abstract";
  r.text_availability = TextAvailability::Abstract;
  r.evidence_type = EvidenceType::Preprint;
  return r;
}
// Carries a licence, which the other two records lack, and no abstract. A licence in the result
// shows that OpenAlex's record was merged.
SourceRecord openalex_of_d() {
  SourceRecord r = rec(SourceProvider::Openalex, D, std::nullopt, "OpenAlex title");
  r.openalex_id = "W1";
  r.license = "cc-by";
  return r;
}

// The PubMed leg takes two steps, from D to the PMID and from the PMID to the record, so both
// tables need an entry. Rows call this first and then overwrite single entries.
void all_three_know_d(FakeProviders& f) {
  f.crossref[D] = crossref_of_d();
  f.pubmed_aid[D] = std::optional<std::string>(P);
  f.pubmed_fetch[P] = std::vector<SourceRecord>{pubmed_of_d()};
  f.openalex[DU] = openalex_of_d();
}

// PubMed knows P, whose record carries D, but PubMed's search for D leads to another article
// (P2, another DOI) and nobody else knows D: the DOI lookup finds nothing, OpenAlex is asked by
// PMID. The longest road a PMID can take.
void pmid_with_unknown_doi(FakeProviders& f) {
  f.pubmed_fetch[P] = std::vector<SourceRecord>{pubmed_of_d()};
  f.pubmed_aid[D] = std::optional<std::string>("999");
  f.pubmed_fetch["999"] = std::vector<SourceRecord>{rec(SourceProvider::Pubmed, "10.9/other", "999")};
  SourceRecord o = rec(SourceProvider::Openalex, std::nullopt, P, "OpenAlex title");
  o.license = "cc-by";
  f.openalex["pmid:" + P] = o;
}

// One lookup with its expected answer and full request log. The provider, confirmations, partial
// flag and check are compared only for "found", and the error message only for "failed", so the
// other rows fill them with neutral values.
struct Row {
  const char* name;
  src::SourceIdentifier id;
  std::function<void(FakeProviders&)> setup;
  const char* answer;  // "found", "not_found" or "failed"
  SourceProvider provider = SourceProvider::Manual;
  std::vector<SourceProvider> confirmed_by;
  bool partial = false;
  std::string error_message;  // for "failed"
  std::vector<std::string> log;
  std::function<void(const SourceRecord&)> check = {};
};

TEST(SourceLookup, AnswersAndProviderRequests) {
  using SP = SourceProvider;
  // Rows go from DOI to PMID, PMCID and OpenAlex id, because each later kind leads into an earlier
  // one: a PMCID is turned into a PMID, and a PMID or an OpenAlex work that carries a DOI goes
  // through the DOI lookup.
  const std::vector<Row> rows{
      {"DOI known to all three", {Kind::Doi, D}, all_three_know_d, "found", SP::Crossref, {SP::Pubmed, SP::Openalex},
       false, "", {"crossref:" + D, "pubmed-aid:" + D, "pubmed-fetch:" + P, "openalex:" + DU},
       [](const SourceRecord& r) {
         EXPECT_EQ(r.id, "id-cr");
         // Crossref is the base, so its id and title stay. PubMed still overrides the abstract and
         // evidence type, and the PMID and licence fill gaps from PubMed and OpenAlex.
         EXPECT_EQ(r.title, "Crossref title");
         EXPECT_EQ(r.abstract_text, "PubMed abstract");
         EXPECT_EQ(r.evidence_type, EvidenceType::RandomizedTrial);
         EXPECT_EQ(r.pmid, P);
         EXPECT_EQ(r.license, "cc-by");
       }},
      {"Crossref 404, PubMed and OpenAlex know it", {Kind::Doi, D},
       [](FakeProviders& f) {
         all_three_know_d(f);
         // An empty optional means Crossref answered and does not know the DOI. That is not a
         // failure, so the result is complete and PubMed's record becomes the base.
         f.crossref[D] = std::optional<SourceRecord>();
       },
       "found", SP::Pubmed, {SP::Openalex}, false, "",
       {"crossref:" + D, "pubmed-aid:" + D, "pubmed-fetch:" + P, "openalex:" + DU}},
      {"only OpenAlex knows it", {Kind::Doi, D}, [](FakeProviders& f) { f.openalex[DU] = openalex_of_d(); }, "found",
       SP::Openalex, {}, false, "", {"crossref:" + D, "pubmed-aid:" + D, "openalex:" + DU}},
      {"Crossref rate-limited, PubMed finds it", {Kind::Doi, D},
       [](FakeProviders& f) {
         all_three_know_d(f);
         // Same records as in the row before, but Crossref failed instead of answering. The result
         // is still found, now marked partial because Crossref might have had more to add.
         f.crossref[D] = contracts::fail(rate_limited());
       },
       "found", SP::Pubmed, {SP::Openalex}, true, "",
       {"crossref:" + D, "pubmed-aid:" + D, "pubmed-fetch:" + P, "openalex:" + DU}},
      {"OpenAlex failing after a find makes the answer partial", {Kind::Doi, D},
       [](FakeProviders& f) {
         all_three_know_d(f);
         // After a find, a failure of OpenAlex also makes the result partial. With no find, its
         // failure alone is not reported and the answer is "not_found", as the row where only
         // OpenAlex fails expects.
         f.openalex[DU] = contracts::fail(offline("api.openalex.org"));
       },
       "found", SP::Crossref, {SP::Pubmed}, true, "",
       {"crossref:" + D, "pubmed-aid:" + D, "pubmed-fetch:" + P, "openalex:" + DU}},
      {"Crossref fails, PubMed has no PMID, OpenAlex 404", {Kind::Doi, D},
       [](FakeProviders& f) { f.crossref[D] = contracts::fail(rate_limited()); }, "failed", SP::Manual, {}, false,
       "El proveedor (evidence.crossref) ha agotado su cuota por ahora.",
       {"crossref:" + D, "pubmed-aid:" + D, "openalex:" + DU}},
      {"Crossref 404, PubMed and OpenAlex fail: PubMed's error", {Kind::Doi, D},
       [](FakeProviders& f) {
         // Crossref answered, so PubMed's error is the first one that counts, ahead of OpenAlex's.
         // No fetch appears in the log because there is no PMID to fetch.
         f.pubmed_aid[D] = contracts::fail(pubmed_down());
         f.openalex[DU] = contracts::fail(offline("api.openalex.org"));
       },
       "failed", SP::Manual, {}, false, "No se ha podido conectar con PubMed.",
       {"crossref:" + D, "pubmed-aid:" + D, "openalex:" + DU}},
      {"only OpenAlex fails: not found", {Kind::Doi, D},
       [](FakeProviders& f) { f.openalex[DU] = contracts::fail(offline("api.openalex.org")); }, "not_found",
       SP::Manual, {}, false, "", {"crossref:" + D, "pubmed-aid:" + D, "openalex:" + DU}},
      {"offline: Crossref's error", {Kind::Doi, D},
       [](FakeProviders& f) {
         // A failure does not stop the walk: all three providers are still asked before the error
         // is returned.
         f.crossref[D] = contracts::fail(offline("api.crossref.org"));
         f.pubmed_aid[D] = contracts::fail(offline("eutils.ncbi.nlm.nih.gov"));
         f.openalex[DU] = contracts::fail(offline("api.openalex.org"));
       },
       "failed", SP::Manual, {}, false, "El modo sin conexión está activado.",
       {"crossref:" + D, "pubmed-aid:" + D, "openalex:" + DU},
       nullptr},
      {"PubMed's PMID carries another DOI: PubMed does not count", {Kind::Doi, D},
       [](FakeProviders& f) {
         f.crossref[D] = crossref_of_d();
         f.pubmed_aid[D] = std::optional<std::string>(P);
         // PubMed's search can lead to the wrong article. The fetched record says 10.1000/other
         // instead of D, so it is discarded: it neither confirms Crossref's record nor supplies
         // its PMID.
         f.pubmed_fetch[P] = std::vector<SourceRecord>{rec(SourceProvider::Pubmed, "10.1000/other", P)};
       },
       "found", SP::Crossref, {}, false, "", {"crossref:" + D, "pubmed-aid:" + D, "pubmed-fetch:" + P, "openalex:" + DU},
       [](const SourceRecord& r) { EXPECT_EQ(r.pmid, std::nullopt); }},
      {"PubMed's PMID without DOI: PubMed does not count", {Kind::Doi, D},
       [](FakeProviders& f) {
         f.pubmed_aid[D] = std::optional<std::string>(P);
         // A record without a DOI cannot prove that it is the requested article, so it is dropped
         // as well. As nobody else knows D, the answer is "not_found" although PubMed returned
         // something.
         f.pubmed_fetch[P] = std::vector<SourceRecord>{rec(SourceProvider::Pubmed, std::nullopt, P)};
       },
       "not_found", SP::Manual, {}, false, "", {"crossref:" + D, "pubmed-aid:" + D, "pubmed-fetch:" + P, "openalex:" + DU}},
      {"PMID PubMed does not know: OpenAlex not asked", {Kind::Pmid, P},
       [](FakeProviders& f) { f.openalex["pmid:" + P] = openalex_of_d(); }, "not_found", SP::Manual, {}, false, "",
       {"pubmed-fetch:" + P}},
      {"PMID whose PubMed fetch fails", {Kind::Pmid, P},
       [](FakeProviders& f) { f.pubmed_fetch[P] = contracts::fail(pubmed_down()); }, "failed", SP::Manual, {}, false,
       "No se ha podido conectar con PubMed.", {"pubmed-fetch:" + P}},
      {"PMID without DOI: OpenAlex only fills gaps", {Kind::Pmid, P},
       [](FakeProviders& f) {
         SourceRecord m = pubmed_of_d();
         // Without a DOI the lookup cannot go to Crossref and asks OpenAlex by PMID instead.
         m.doi.reset();
         f.pubmed_fetch[P] = std::vector<SourceRecord>{m};
         // This DOI fills the gap in PubMed's record but starts no second lookup: the log ends
         // after the two requests.
         SourceRecord o = rec(SourceProvider::Openalex, "10.1000/oa", P, "OpenAlex title");
         o.license = "cc-by";
         f.openalex["pmid:" + P] = o;
       },
       "found", SP::Pubmed, {SP::Openalex}, false, "", {"pubmed-fetch:" + P, "openalex:pmid:" + P},
       [](const SourceRecord& r) {
         EXPECT_EQ(r.title, "PubMed title");
         EXPECT_EQ(r.license, "cc-by");
         EXPECT_EQ(r.doi, "10.1000/oa");
       }},
      {"PMID whose DOI Crossref knows: Crossref is the base", {Kind::Pmid, P},
       [](FakeProviders& f) {
         // P is fetched twice, once for the PMID itself and once inside the DOI lookup, so the log
         // holds the request two times while PubMed is listed as a confirmation only once.
         all_three_know_d(f);
         // PubMed's leg of the DOI lookup already brought P: its record is not merged twice.
       },
       "found", SP::Crossref, {SP::Pubmed, SP::Openalex}, false, "",
       {"pubmed-fetch:" + P, "crossref:" + D, "pubmed-aid:" + D, "pubmed-fetch:" + P, "openalex:" + DU},
       [](const SourceRecord& r) { EXPECT_EQ(r.pmid, P); }},
      {"PMID whose DOI only Crossref knows: PubMed's record merged in", {Kind::Pmid, P},
       [](FakeProviders& f) {
         // With no pubmed_aid entry, the DOI lookup never reaches PubMed's record. The one fetched
         // at the start must then be merged into Crossref's, which supplies the PMID and PubMed's
         // abstract.
         f.pubmed_fetch[P] = std::vector<SourceRecord>{pubmed_of_d()};
         f.crossref[D] = crossref_of_d();
       },
       "found", SP::Crossref, {SP::Pubmed}, false, "",
       {"pubmed-fetch:" + P, "crossref:" + D, "pubmed-aid:" + D, "openalex:" + DU},
       [](const SourceRecord& r) {
         EXPECT_EQ(r.pmid, P);
         EXPECT_EQ(r.abstract_text, "PubMed abstract");
       }},
      {"PMID whose DOI lookup fails: PubMed's record, partial", {Kind::Pmid, P},
       [](FakeProviders& f) {
         f.pubmed_fetch[P] = std::vector<SourceRecord>{pubmed_of_d()};
         // The failed DOI lookup does not discard the record already in hand: it is returned as
         // partial. OpenAlex is asked a second time, now by PMID, and knows nothing, so there are
         // no confirmations.
         f.crossref[D] = contracts::fail(rate_limited());
       },
       "found", SP::Pubmed, {}, true, "",
       {"pubmed-fetch:" + P, "crossref:" + D, "pubmed-aid:" + D, "openalex:" + DU, "openalex:pmid:" + P}},
      {"PMID, longest road: six requests", {Kind::Pmid, P}, pmid_with_unknown_doi, "found", SP::Pubmed,
       {SP::Openalex}, false, "",
       {"pubmed-fetch:" + P, "crossref:" + D, "pubmed-aid:" + D, "pubmed-fetch:999", "openalex:" + DU,
        "openalex:pmid:" + P}},
      {"PMCID PubMed's search does not find", {Kind::Pmcid, "PMC9"}, [](FakeProviders&) {}, "not_found", SP::Manual,
       {}, false, "", {"pubmed-search:PMC9/2/relevance"}},
      {"PMCID whose search fails", {Kind::Pmcid, "PMC9"},
       [](FakeProviders& f) { f.pubmed_search["PMC9"] = contracts::fail(pubmed_down()); }, "failed", SP::Manual, {},
       false, "No se ha podido conectar con PubMed.", {"pubmed-search:PMC9/2/relevance"}},
      {"PMCID found: the first PMID's lookup, seven requests at most", {Kind::Pmcid, "PMC9"},
       [](FakeProviders& f) {
         pmid_with_unknown_doi(f);
         // Only the first PMID is followed; no request for 777 appears in the log. The search adds
         // one request to the six of the longest PMID road, which makes seven.
         f.pubmed_search["PMC9"] = std::vector<std::string>{P, "777"};
       },
       "found", SP::Pubmed, {SP::Openalex}, false, "",
       {"pubmed-search:PMC9/2/relevance", "pubmed-fetch:" + P, "crossref:" + D, "pubmed-aid:" + D,
        "pubmed-fetch:999", "openalex:" + DU, "openalex:pmid:" + P}},
      {"OpenAlex id whose DOI only OpenAlex knows", {Kind::OpenAlex, "W1"},
       [](FakeProviders& f) {
         SourceRecord w = openalex_of_d();
         // The work is merged into the record found through its DOI, which brings a title and no
         // funders. The result takes that title and the work's funders. Both come from OpenAlex,
         // so there is no confirmation to list.
         w.title = "";
         w.funders = {"NIH"};
         f.openalex["W1"] = w;
         f.openalex[DU] = openalex_of_d();
       },
       "found", SP::Openalex, {}, false, "", {"openalex:W1", "crossref:" + D, "pubmed-aid:" + D, "openalex:" + DU},
       [](const SourceRecord& r) {
         EXPECT_EQ(r.title, "OpenAlex title");
         EXPECT_EQ(r.funders, std::vector<std::string>{"NIH"});
       }},
      {"OpenAlex id whose DOI lookup fails: the work alone, partial", {Kind::OpenAlex, "W1"},
       [](FakeProviders& f) {
         f.openalex["W1"] = openalex_of_d();
         // Nobody else knows D, so this failure decides the DOI lookup. The work is kept as the
         // answer and marked partial.
         f.crossref[D] = contracts::fail(rate_limited());
       },
       "found", SP::Openalex, {}, true, "", {"openalex:W1", "crossref:" + D, "pubmed-aid:" + D, "openalex:" + DU}},
      {"OpenAlex id with a PMID only, longest road: seven requests", {Kind::OpenAlex, "W1"},
       [](FakeProviders& f) {
         pmid_with_unknown_doi(f);
         SourceRecord w = rec(SourceProvider::Openalex, std::nullopt, P, "Work");
         // The record that OpenAlex returns by PMID has no openalex_id, so finding W1 in the
         // result shows that the work itself was merged in at the end.
         w.openalex_id = "W1";
         f.openalex["W1"] = w;
       },
       "found", SP::Pubmed, {SP::Openalex}, false, "",
       {"openalex:W1", "pubmed-fetch:" + P, "crossref:" + D, "pubmed-aid:" + D, "pubmed-fetch:999",
        "openalex:" + DU, "openalex:pmid:" + P},
       [](const SourceRecord& r) { EXPECT_EQ(r.openalex_id, "W1"); }},
      {"OpenAlex id without DOI or PMID: the work alone", {Kind::OpenAlex, "W1"},
       [](FakeProviders& f) { f.openalex["W1"] = rec(SourceProvider::Openalex, std::nullopt); }, "found",
       SP::Openalex, {}, false, "", {"openalex:W1"}},
      {"OpenAlex id answered 404", {Kind::OpenAlex, "W1"}, [](FakeProviders&) {}, "not_found", SP::Manual, {}, false,
       "", {"openalex:W1"}},
      {"OpenAlex id whose request fails", {Kind::OpenAlex, "W1"},
       [](FakeProviders& f) { f.openalex["W1"] = contracts::fail(offline("api.openalex.org")); }, "failed",
       SP::Manual, {}, false, "El modo sin conexión está activado.", {"openalex:W1"}},
  };

  src::AppContext ctx;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh set of fakes per row keeps tables and logs from leaking into the next one.
    FakeProviders fake;
    row.setup(fake);
    const src::Lookup answer = src::lookup(ctx, row.id, fake.calls());
    // Compared before the kind of answer, so a wrong request sequence is reported even when the
    // assertion below ends the test.
    EXPECT_EQ(fake.log, row.log);
    const std::string kind = std::holds_alternative<src::Found>(answer)    ? "found"
                             : std::holds_alternative<src::Failed>(answer) ? "failed"
                                                                           : "not_found";
    // A wrong kind ends the whole test, so later rows do not run. The trace gives the name of the
    // row that stopped it.
    ASSERT_EQ(kind, row.answer);
    if (const auto* f = std::get_if<src::Found>(&answer)) {
      EXPECT_EQ(f->record.provider, row.provider);
      EXPECT_EQ(f->record.confirmed_by, row.confirmed_by);
      EXPECT_EQ(f->partial, row.partial);
      // Rows without extra checks hold an empty function, and calling one would throw.
      if (row.check) row.check(f->record);
    }
    if (const auto* e = std::get_if<src::Failed>(&answer)) {
      EXPECT_EQ(e->error.message, row.error_message);
    }
  }
}

// Compares the complete error, where the table above looks only at the message. Crossref and
// PubMed both fail and Crossref's error must come back unchanged, including its code and retryable
// flag.
TEST(SourceLookup, FailureIsPassedOnWhole) {
  FakeProviders fake;
  fake.crossref[D] = contracts::fail(rate_limited());
  fake.pubmed_aid[D] = contracts::fail(pubmed_down());
  src::AppContext ctx;
  const src::Lookup answer = src::lookup_doi(ctx, D, fake.calls());
  ASSERT_TRUE(std::holds_alternative<src::Failed>(answer));
  EXPECT_EQ(std::get<src::Failed>(answer).error, rate_limited());
}

// Checks merge(into, from) field by field. The first argument is changed in place and acts as the
// base; each block builds new records, so the rules are tested apart from each other.
TEST(SourceMerge, FieldRules) {
  using SP = SourceProvider;
  {
    SCOPED_TRACE("optionals fill gaps only; empty title taken, a blank one kept; authors never extended");
    SourceRecord into = rec(SP::Crossref, D);
    // Only a title of length zero counts as a gap. The two-space title further down is kept,
    // because merge does not trim.
    into.title = "";
    into.journal = "J";
    into.authors = {{"Uno", std::nullopt, std::nullopt}};
    SourceRecord from = rec(SP::Openalex, "10.9/x", P, "From title");
    from.journal = "Other";
    from.year = 2020;
    from.license = "cc-by";
    // Ten authors against one: the list in the base stays at one, so lists of authors are not
    // combined. The record without authors below takes all ten.
    for (int i = 0; i < 10; ++i) from.authors.push_back({"A" + std::to_string(i), std::nullopt, std::nullopt});
    src::merge(into, from);
    EXPECT_EQ(into.title, "From title");
    EXPECT_EQ(into.journal, "J");
    EXPECT_EQ(into.doi, D);
    EXPECT_EQ(into.pmid, P);
    EXPECT_EQ(into.year, 2020);
    EXPECT_EQ(into.license, "cc-by");
    EXPECT_EQ(into.authors.size(), 1u);

    SourceRecord spaces = rec(SP::Crossref, D, std::nullopt, "  ");
    src::merge(spaces, from);
    EXPECT_EQ(spaces.title, "  ");
    SourceRecord none = rec(SP::Crossref, D);
    src::merge(none, from);
    EXPECT_EQ(none.authors.size(), 10u);
  }
  {
    SCOPED_TRACE("identity, address, timestamps, version and validation untouched");
    SourceRecord into = rec(SP::Crossref, D);
    into.canonical_url = "https://doi.org/10.1000/xyz";
    into.retrieved_at = "2024-01-01T00:00:00Z";
    into.last_checked_at = "2024-01-02T00:00:00Z";
    into.version = 3;
    // A copy taken before the merge, since merge overwrites its first argument.
    const SourceRecord before = into;
    SourceRecord from = rec(SP::Pubmed, D, P);
    from.id = "other";
    from.canonical_url = "https://pubmed.ncbi.nlm.nih.gov/12345/";
    from.retrieved_at = from.last_checked_at = "2025-01-01T00:00:00Z";
    // The other record has a higher version, later timestamps and a higher validation level, so
    // taking the newer or larger value would show up here just like plain copying.
    from.version = 9;
    from.validation_status = ev::SourceValidationStatus::Mismatch;
    from.validation_level = ev::ValidationLevel::FullText;
    src::merge(into, from);
    EXPECT_EQ(into.id, before.id);
    EXPECT_EQ(into.provider, SP::Crossref);
    EXPECT_EQ(into.canonical_url, before.canonical_url);
    EXPECT_EQ(into.retrieved_at, before.retrieved_at);
    EXPECT_EQ(into.last_checked_at, before.last_checked_at);
    EXPECT_EQ(into.version, 3u);
    EXPECT_EQ(into.validation_status, before.validation_status);
    EXPECT_EQ(into.validation_level, before.validation_level);
  }
  {
    SCOPED_TRACE("abstract: PubMed's wins over another provider's; availability raised, never to full text");
    SourceRecord into = rec(SP::Crossref, D);
    // No availability is set on this record. The abstract alone must raise the base to Abstract
    // when it is merged.
    SourceRecord oa = rec(SP::Openalex, D);
    oa.abstract_text = "OpenAlex abstract";
    src::merge(into, oa);
    EXPECT_EQ(into.abstract_text, "OpenAlex abstract");
    EXPECT_EQ(into.text_availability, TextAvailability::Abstract);
    SourceRecord cr = rec(SP::Crossref, D);
    cr.abstract_text = "Crossref abstract";
    // The first abstract stays against a later one from Crossref, but PubMed's replaces it. The
    // order of merging therefore matters only among providers other than PubMed.
    src::merge(into, cr);
    EXPECT_EQ(into.abstract_text, "OpenAlex abstract");
    src::merge(into, pubmed_of_d());
    EXPECT_EQ(into.abstract_text, "PubMed abstract");

    // The reverse direction: when PubMed's record is the base, another provider's abstract does
    // not replace its own.
    SourceRecord pm = pubmed_of_d();
    src::merge(pm, oa);
    EXPECT_EQ(pm.abstract_text, "PubMed abstract");

    SourceRecord full = rec(SP::Crossref, D);
    // Merging an abstract may raise the availability but must not lower a record that already has
    // full text.
    full.text_availability = TextAvailability::FullText;
    src::merge(full, oa);
    EXPECT_EQ(full.text_availability, TextAvailability::FullText);
    SourceRecord empty_abstract = rec(SP::Crossref, D);
    SourceRecord from_empty = rec(SP::Openalex, D);
    // An abstract that is present but empty differs from an absent one: it is copied, and it
    // raises the availability too. This is unlike the title, where an empty text counts as a gap.
    from_empty.abstract_text = "";
    src::merge(empty_abstract, from_empty);
    EXPECT_EQ(empty_abstract.abstract_text, "");
    EXPECT_EQ(empty_abstract.text_availability, TextAvailability::Abstract);
  }
  {
    SCOPED_TRACE("evidence type: PubMed's unless UNKNOWN; others only into UNKNOWN");
    SourceRecord into = rec(SP::Crossref, D);
    into.evidence_type = EvidenceType::Guideline;
    SourceRecord preprint = rec(SP::Crossref, D);
    preprint.evidence_type = EvidenceType::Preprint;
    src::merge(into, preprint);
    EXPECT_EQ(into.evidence_type, EvidenceType::Guideline);
    // The evidence type is left unset, so it is unknown. PubMed's priority does not apply then,
    // and Guideline survives; the systematic review merged next does replace it.
    SourceRecord unknown_pm = rec(SP::Pubmed, D);
    src::merge(into, unknown_pm);
    EXPECT_EQ(into.evidence_type, EvidenceType::Guideline);
    SourceRecord sr = rec(SP::Pubmed, D);
    sr.evidence_type = EvidenceType::SystematicReview;
    src::merge(into, sr);
    EXPECT_EQ(into.evidence_type, EvidenceType::SystematicReview);
    SourceRecord blank = rec(SP::Crossref, D);
    // The same Preprint that could not replace Guideline is accepted here, because the base has no
    // known type.
    src::merge(blank, preprint);
    EXPECT_EQ(blank.evidence_type, EvidenceType::Preprint);
  }
  {
    SCOPED_TRACE("lists: types by ASCII case, funders byte for byte, notices by name");
    SourceRecord into = rec(SP::Crossref, D);
    into.publication_types = {"Journal Article"};
    into.funders = {"NIH"};
    into.notices = {SourceNotice::Retracted};
    SourceRecord from = rec(SP::Openalex, D);
    // "journal article" equals the entry already held when case is ignored, and the first spelling
    // stays. "REVIEW" repeats the "Review" added just before it, so duplicates within the incoming
    // list are dropped too.
    from.publication_types = {"journal article", "Review", "REVIEW"};
    // Funders are compared exactly: "nih" is new and is appended, while "NIH" is already there.
    from.funders = {"nih", "NIH"};
    from.notices = {SourceNotice::Corrected, SourceNotice::Retracted};
    src::merge(into, from);
    EXPECT_EQ(into.publication_types, (std::vector<std::string>{"Journal Article", "Review"}));
    EXPECT_EQ(into.funders, (std::vector<std::string>{"NIH", "nih"}));
    // Notices are not appended but sorted by name, so Corrected ends up before the Retracted that
    // was there first.
    EXPECT_EQ(into.notices, (std::vector<SourceNotice>{SourceNotice::Corrected, SourceNotice::Retracted}));

    SourceRecord all = rec(SP::Crossref, D);
    // Six notices split over two unsorted lists, so the merged order can only come from sorting
    // the names.
    all.notices = {SourceNotice::Withdrawn, SourceNotice::Retracted, SourceNotice::Preprint};
    SourceRecord more = rec(SP::Openalex, D);
    more.notices = {SourceNotice::HasPublishedVersion, SourceNotice::ExpressionOfConcern, SourceNotice::Corrected};
    src::merge(all, more);
    EXPECT_EQ(all.notices, (std::vector<SourceNotice>{SourceNotice::Corrected, SourceNotice::ExpressionOfConcern,
                                                      SourceNotice::HasPublishedVersion, SourceNotice::Preprint,
                                                      SourceNotice::Retracted, SourceNotice::Withdrawn}));
  }
  {
    SCOPED_TRACE("confirmations: the other provider and its confirmations, never into's own");
    SourceRecord into = rec(SP::Crossref, D);
    SourceRecord from = rec(SP::Pubmed, D);
    // The incoming record lists Crossref, which is the base's own provider, and a record must not
    // confirm itself. What is left is PubMed, as the provider of the incoming record, followed by
    // OpenAlex.
    from.confirmed_by = {SP::Crossref, SP::Openalex};
    src::merge(into, from);
    EXPECT_EQ(into.confirmed_by, (std::vector<SourceProvider>{SP::Pubmed, SP::Openalex}));
    // Merging the same record again adds nothing, so repeated merges do not pile up confirmations.
    src::merge(into, from);
    EXPECT_EQ(into.confirmed_by, (std::vector<SourceProvider>{SP::Pubmed, SP::Openalex}));
  }
}

// The label is the part of the message that names the identifier. A PMCID stands alone because its
// value already begins with PMC; the other kinds get a prefix.
TEST(SourceLookup, LabelsAndUnknownIdentifierError) {
  struct Case {
    src::SourceIdentifier id;
    const char* label;
  };
  const std::vector<Case> cases{{{Kind::Doi, "10.1/a"}, "DOI 10.1/a"},
                                {{Kind::Pmid, "123"}, "PMID 123"},
                                {{Kind::Pmcid, "PMC77"}, "PMC77"},
                                {{Kind::OpenAlex, "W9"}, "OpenAlex W9"}};
  for (const auto& c : cases) {
    EXPECT_EQ(src::describe(c.id), c.label);
    const AppError e = src::not_found(c.id);
    EXPECT_EQ(e.code, ErrorCode::NotFound);
    // For the first row this gives "Ningún proveedor oficial conoce el DOI 10.1/a. No se ha creado
    // ninguna referencia."
    EXPECT_EQ(e.message, std::string("Ningún proveedor oficial conoce el ") + c.label +
                             ". No se ha creado ninguna referencia.");
    EXPECT_EQ(e.detail, std::nullopt);
    EXPECT_EQ(e.recovery, "Revisa el identificador. Si la fuente no tiene DOI ni PMID, añádela como referencia "
                          "manual: quedará marcada como no verificada.");
    // The providers did answer, so repeating the same request is not offered as a way out; the
    // recovery text points to a manual reference instead.
    EXPECT_FALSE(e.retryable);
  }
}

}  // namespace

}  // namespace sources_lookup_test
