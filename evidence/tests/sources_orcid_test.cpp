// The ORCID import through the real provider clients against one fake HTTPS server on 127.0.0.1:
// the iD checks, the three ORCID documents, the Crossref batches of 20 and the PubMed fetch, what
// is stored and what is listed as unresolved, and the failures that end the import or do not.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/store/stored_evidence.hpp"
#include "evidence/sources/orcid.hpp"
#include "evidence/sources/store.hpp"
#include "evidence/tests/provider_fixture.hpp"
#include "evidence/tests/sources_fixture.hpp"

namespace sources_orcid_test {

namespace {

namespace src = evidence::sources;
using contracts::ErrorCode;
using contracts::evidence::SourceRecord;

// The last character is a check value, with X standing for 10. Starting from 0, add each of the
// first 15 digits and double: here that ends at 1234, which leaves 2 modulo 11, and 12 - 2 = 10
// gives X. Changing a digit alone makes the iD invalid.
constexpr const char* kId = "0000-0003-1234-505X";

struct Work {
  std::string title;
  std::optional<std::string> doi;
  std::optional<std::string> pmid;
};

// Builds the works document by pasting text, so titles and identifiers must not contain quotes or
// backslashes. Doubled braces are how fmt writes a single one. A work without identifiers gets an
// empty "external-id" list.
std::string works_body(const std::vector<Work>& works) {
  std::string groups;
  for (const auto& w : works) {
    std::string ids;
    if (w.doi) ids += fmt::format(R"({{"external-id-type":"doi","external-id-value":"{}"}})", *w.doi);
    if (w.pmid) {
      // The comma is needed only after a DOI; a leading one would make the JSON invalid.
      ids += fmt::format(R"({}{{"external-id-type":"pmid","external-id-value":"{}"}})", ids.empty() ? "" : ",", *w.pmid);
    }
    groups += fmt::format(R"({}{{"external-ids":{{"external-id":[{}]}},"work-summary":[{{"title":{{"title":{{"value":"{}"}}}}}}]}})",
                          groups.empty() ? "" : ",", ids, w.title);
  }
  return R"({"group":[)" + groups + "]}";
}

// Gives one piece more than there are separators: "12,9" yields "12" and "9", the last piece being
// added after the loop.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + 1) out.push_back(text.substr(from, at - from));
  out.push_back(text.substr(from));
  return out;
}

class OrcidImport : public provider_test::ProviderFixture {
 protected:
  // The fake services: ORCID answers the documents set here, Crossref the DOIs it knows (a list
  // of records per filter) and PubMed the PMIDs it knows; a status set for a service answers
  // every request to it.
  void SetUp() override {
    ProviderFixture::SetUp();
    // The handler captures the fixture and reads its members at request time, so a test can change
    // documents, known identifiers or statuses between two imports.
    serve([this](const httplib::Request& req, httplib::Response& res) {
      // Drops the port from the Host header. Without a colon find gives npos and the whole value
      // is kept.
      const std::string host = req.get_header_value("Host").substr(0, req.get_header_value("Host").find(':'));
      if (host == "pub.orcid.org") {
        // The last path segment is the key, so "/v3.0/<iD>/works" looks up "works". The iD is not
        // compared here; the batch test checks the paths.
        const std::string doc = req.path.substr(req.path.rfind('/') + 1);
        auto it = orcid.find(doc);
        // A test makes a document missing by erasing its key.
        if (it == orcid.end()) {
          res.status = 404;
        } else {
          res.set_content(it->second, "application/json");
        }
      } else if (host == "api.crossref.org") {
        if (crossref_status) {
          res.status = *crossref_status;
          return;
        }
        std::string items;
        for (const auto& term : split(req.get_param_value("filter"), ',')) {
          // Cuts the four characters of "doi:" from a term such as "doi:10.1000/w1", so every term
          // in the filter has to carry that prefix. The parameter is already percent-decoded at
          // this point.
          const std::string doi = term.substr(4);
          // An unknown DOI is left out of an otherwise successful answer; the import has to notice
          // its absence by comparing.
          if (!crossref_knows.count(doi)) continue;
          items += fmt::format(R"({}{{"DOI":"{}","title":["{}"]}})", items.empty() ? "" : ",", doi,
                               crossref_knows[doi]);
        }
        res.set_content(R"({"status":"ok","message":{"items":[)" + items + "]}}", "application/json");
      } else if (req.path.ends_with("/efetch.fcgi")) {
        if (pubmed_status) {
          res.status = *pubmed_status;
          return;
        }
        std::string articles;
        for (const auto& pmid : split(req.get_param_value("id"), ',')) {
          // As with Crossref, an unknown PMID is left out and the request still succeeds.
          if (!pubmed_knows.count(pmid)) continue;
          articles += fmt::format(
              "<PubmedArticle><MedlineCitation><PMID>{0}</PMID><Article><ArticleTitle>{1}</ArticleTitle>"
              "</Article></MedlineCitation><PubmedData><ArticleIdList><ArticleId IdType=\"pubmed\">{0}</ArticleId>"
              "</ArticleIdList></PubmedData></PubmedArticle>",
              pmid, pubmed_knows[pmid]);
        }
        res.set_content("<PubmedArticleSet>" + articles + "</PubmedArticleSet>", "text/xml");
      } else {
        res.status = 404;
      }
    });
    // Defaults for two of the three documents. There is none for "works", so a test whose import
    // gets that far sets it first.
    orcid["person"] = R"({"name":{"credit-name":{"value":"Dra. Ana Ruiz"}}})";
    orcid["employments"] =
        R"({"affiliation-group":[{"summaries":[{"employment-summary":{"organization":{"name":"Hospital"}}}]}]})";
  }

  // Keeps the order of hits(), which lets the tests address the batches by index.
  std::vector<provider_test::Hit> hits_at(const std::string& host) {
    std::vector<provider_test::Hit> out;
    for (auto& h : hits()) {
      if (h.host == host) out.push_back(h);
    }
    return out;
  }

  std::map<std::string, std::string> orcid;
  std::map<std::string, std::string> crossref_knows;  // DOI -> title
  std::map<std::string, std::string> pubmed_knows;    // PMID -> title
  // Empty means the service answers normally from its map.
  std::optional<int> crossref_status, pubmed_status;
};

TEST_F(OrcidImport, FortyFiveDoiWorksAreCheckedInBatchesOfTwentyAndStored) {
  std::vector<Work> works;
  // 45 DOIs make batches of 20, 20 and 5, starting at w1, w21 and w41.
  for (int i = 1; i <= 45; ++i) {
    const std::string doi = fmt::format("10.1000/w{}", i);
    works.push_back({fmt::format("Work {}", i), doi, std::nullopt});
    crossref_knows[doi] = fmt::format("Work {}", i);
  }
  orcid["works"] = works_body(works);

  // Combines outer blanks, the link form and a small x; all must be reduced to kId before the
  // check value is computed and the paths are built.
  auto r = src::orcid_import(*ctx_, " https://orcid.org/0000-0003-1234-505x ");
  ASSERT_TRUE(r) << r.error().log_text();
  EXPECT_EQ(r->orcid_id, kId);
  EXPECT_EQ(r->full_name, "Dra. Ana Ruiz");
  ASSERT_EQ(r->affiliations.size(), 1u);
  EXPECT_EQ(r->affiliations[0].organization, "Hospital");
  EXPECT_EQ(r->affiliations[0].origin, contracts::DataOrigin::Orcid);
  ASSERT_EQ(r->works.size(), 45u);
  EXPECT_EQ(r->works[0].doi, "10.1000/w1");
  EXPECT_EQ(r->works[44].doi, "10.1000/w45");
  EXPECT_TRUE(r->unresolved_titles.empty());
  // The time differs on every run, so the check is limited to a length that can hold a date such
  // as 2026-01-01.
  EXPECT_EQ(r->fetched_at.size() >= 10, true);

  const auto orcid_hits = hits_at("pub.orcid.org");
  ASSERT_EQ(orcid_hits.size(), 3u);
  EXPECT_EQ(orcid_hits[0].path, std::string("/v3.0/") + kId + "/person");
  EXPECT_EQ(orcid_hits[1].path, std::string("/v3.0/") + kId + "/employments");
  EXPECT_EQ(orcid_hits[2].path, std::string("/v3.0/") + kId + "/works");
  EXPECT_EQ(orcid_hits[0].accept, "application/json");
  const auto cr = hits_at("api.crossref.org");
  ASSERT_EQ(cr.size(), 3u);
  // The targets are compared as sent, with %3A for the colon, %2F for the slash and %2C for the
  // comma. Ending on %2C keeps "w2" from also matching "w20". The rows value equals the number of
  // DOIs in the batch, so the last one asks for 5.
  EXPECT_NE(cr[0].target.find("/works?rows=20&filter=doi%3A10.1000%2Fw1%2Cdoi%3A10.1000%2Fw2%2C"), std::string::npos)
      << cr[0].target;
  EXPECT_NE(cr[1].target.find("/works?rows=20&filter=doi%3A10.1000%2Fw21%2C"), std::string::npos) << cr[1].target;
  EXPECT_NE(cr[2].target.find("/works?rows=5&filter=doi%3A10.1000%2Fw41%2C"), std::string::npos) << cr[2].target;
  // No work has a PMID alone, so PubMed is not contacted at all.
  EXPECT_TRUE(hits_at("eutils.ncbi.nlm.nih.gov").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources"), 45);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE kind = 'SOURCE_VALIDATED'"), 45);
}

TEST_F(OrcidImport, WorksAreSortedCheckedOnceAndTheUnconfirmedListedInOrder) {
  // The employments request now gets a 404. That leaves the affiliations empty and does not end
  // the import, whereas a missing person document does.
  orcid.erase("employments");
  // Crossref is asked for a, gone and missing, because the second a is dropped: three rows. PubMed
  // is asked for 12 and 9, because the second 12 is dropped. The work with both identifiers goes
  // by its DOI.
  orcid["works"] = works_body({
      {"Found by DOI", "10.1234/a", std::nullopt},
      {"No identifier", std::nullopt, std::nullopt},
      {"", "10.1234/gone", std::nullopt},
      {"Same DOI again", "10.1234/a", std::nullopt},
      {"Both identifiers", "10.1234/missing", "77"},
      {"Found by PMID", std::nullopt, "12"},
      {"Unknown PMID", std::nullopt, "9"},
      {"Found by PMID again", std::nullopt, "12"},
  });
  crossref_knows["10.1234/a"] = "Found by DOI";
  pubmed_knows["12"] = "Found by PMID";
  // PubMed could confirm 77, but a DOI that Crossref does not find is not retried by PMID; its
  // work ends up unresolved.
  pubmed_knows["77"] = "Never asked";

  auto r = src::orcid_import(*ctx_, "0000000312345 05X");
  ASSERT_FALSE(r);  // a blank inside
  // The form without hyphens is accepted. The refused call above sent nothing, so the request
  // counts below belong to this import alone.
  r = src::orcid_import(*ctx_, "000000031234505X");
  ASSERT_TRUE(r) << r.error().log_text();
  EXPECT_TRUE(r->affiliations.empty());
  ASSERT_EQ(r->works.size(), 2u);
  EXPECT_EQ(r->works[0].doi, "10.1234/a");
  EXPECT_EQ(r->works[1].pmid, "12");
  // A work without identifiers is listed by its title, one with a DOI by title and DOI, and one
  // with just a PMID by its number.
  EXPECT_EQ(r->unresolved_titles,
            (std::vector<std::string>{"No identifier", "(DOI 10.1234/gone no encontrado en Crossref)",
                                      "Both identifiers (DOI 10.1234/missing no encontrado en Crossref)",
                                      "PMID 9 no encontrado en PubMed"}));
  const auto cr = hits_at("api.crossref.org");
  ASSERT_EQ(cr.size(), 1u);
  EXPECT_NE(cr[0].target.find("rows=3&"), std::string::npos) << cr[0].target;
  const auto pm = hits_at("eutils.ncbi.nlm.nih.gov");
  ASSERT_EQ(pm.size(), 1u);
  // The commas between PMIDs are sent as they are, unlike those in the Crossref filter.
  EXPECT_NE(pm[0].target.find("id=12,9"), std::string::npos) << pm[0].target;
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources"), 2);
}

TEST_F(OrcidImport, RefusalsAndFailuresThatEndTheImport) {
  // The first input has a wrong check digit, since 0000-0002-1825-009 calls for 7. The second is
  // one digit short, and the third has a blank in place of a hyphen.
  for (const char* bad : {"0000-0002-1825-0098", "0000-0002-1825-009", "0000-0002-1825 0097", ""}) {
    auto r = src::orcid_import(*ctx_, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(r.error().message, "El identificador ORCID no es válido.");
    EXPECT_EQ(r.error().recovery, "Debe tener 16 dígitos (el último puede ser X) y un dígito de control correcto.");
  }
  // The iD is checked before the first request, so a mistyped one costs no network traffic.
  EXPECT_TRUE(hits().empty());

  orcid.erase("person");
  auto missing = src::orcid_import(*ctx_, "0000-0002-1825-0097");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message, "ORCID no tiene ningún registro público con ese identificador.");
  EXPECT_EQ(missing.error().recovery,
            "Comprueba el iD (16 dígitos, p. ej. 0000-0000-2468-1358) y que el perfil sea público.");
  // The person document is asked first, and its 404 stops the import before employments and works.
  EXPECT_EQ(hits().size(), 1u);

  // A person document without a name is enough to continue, so the failure below comes from
  // checking the works.
  orcid["person"] = "{}";
  orcid["works"] = works_body({{"By DOI", "10.1234/a", std::nullopt}, {"By PMID", std::nullopt, "12"}});
  crossref_status = 400;
  pubmed_status = 400;
  // Both providers fail and no work could be checked, which turns the import into an error. The
  // detail joins their messages with " | ", Crossref first.
  auto none = src::orcid_import(*ctx_, kId);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, ErrorCode::Network);
  EXPECT_EQ(none.error().message,
            "Se ha leído el perfil de ORCID, pero no se han podido comprobar sus publicaciones.");
  EXPECT_EQ(none.error().recovery, "Vuelve a intentarlo cuando haya conexión con Crossref y PubMed.");
  EXPECT_EQ(none.error().detail, "El proveedor (evidence.crossref) ha devuelto un error. | "
                                 "El proveedor (evidence.pubmed) ha devuelto un error.");
  EXPECT_TRUE(none.error().retryable);

  orcid["works"] = works_body({{"By DOI", "10.1234/a", std::nullopt}});
  // PubMed is still set to fail, but with no PMID to check it is not asked and adds nothing to the
  // detail.
  auto only_doi = src::orcid_import(*ctx_, kId);
  ASSERT_FALSE(only_doi);
  EXPECT_EQ(only_doi.error().detail, "El proveedor (evidence.crossref) ha devuelto un error.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources"), 0);
}

TEST_F(OrcidImport, AFailedProviderLeavesItsWorksListedAsUnchecked) {
  orcid["works"] = works_body({{"By DOI", "10.1234/a", std::nullopt},
                               {"", "10.1234/b", std::nullopt},
                               {"By PMID", std::nullopt, "12"}});
  // One failing provider does not end the import as long as the other one answers.
  crossref_status = 400;
  pubmed_knows["12"] = "By PMID";
  auto r = src::orcid_import(*ctx_, kId);
  ASSERT_TRUE(r) << r.error().log_text();
  ASSERT_EQ(r->works.size(), 1u);
  EXPECT_EQ(r->works[0].pmid, "12");
  // "sin comprobar" marks works that could not be checked, as opposed to "no encontrado" for those
  // a provider answered about and did not know.
  EXPECT_EQ(r->unresolved_titles,
            (std::vector<std::string>{"By DOI (DOI 10.1234/a sin comprobar)", "(DOI 10.1234/b sin comprobar)"}));

  // The second import runs on the same database with the roles swapped.
  crossref_status.reset();
  crossref_knows["10.1234/a"] = "By DOI";
  crossref_knows["10.1234/b"] = "B";
  pubmed_status = 400;
  r = src::orcid_import(*ctx_, kId);
  ASSERT_TRUE(r) << r.error().log_text();
  // The list holds what this import confirmed. The source stored for PMID 12 by the first import
  // is not counted, and that PMID is reported as unchecked again.
  EXPECT_EQ(r->works.size(), 2u);
  EXPECT_EQ(r->unresolved_titles, std::vector<std::string>{"PMID 12 sin comprobar"});
}

TEST_F(OrcidImport, AnImportAddsToAHeldSourceButNeverTakesFromIt) {
  auto held = sources_fixture::record("held", "10.1234/a", "555");
  held.abstract_text = "Held abstract";
  held.text_availability = contracts::evidence::TextAvailability::Abstract;
  held.notices = {contracts::evidence::SourceNotice::Retracted};
  // Goes through upsert and keeps its answer, whose version is compared after the import.
  auto stored = src::upsert(*ctx_, held);
  ASSERT_TRUE(stored);
  orcid["works"] = works_body({{"Effect of exercise", "10.1234/a", std::nullopt}});
  // The fake answers with a DOI and a title alone, so the PMID, abstract and notice expected below
  // can come from nowhere but the held record.
  crossref_knows["10.1234/a"] = "Effect of exercise";

  auto r = src::orcid_import(*ctx_, kId);
  ASSERT_TRUE(r) << r.error().log_text();
  ASSERT_EQ(r->works.size(), 1u);
  const SourceRecord& s = r->works[0];
  EXPECT_EQ(s.id, "held");
  EXPECT_EQ(s.pmid, "555");
  EXPECT_EQ(s.abstract_text, "Held abstract");
  EXPECT_EQ(s.notices, held.notices);
  // Nothing in the answer was new, so the merge must not raise the version.
  EXPECT_EQ(s.version, stored->version);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources"), 1);
}

}  // namespace

}  // namespace sources_orcid_test
