// The source library on the running development host. Offline: declared references with their
// reference texts, a supplied full text set and cleared, a revalidation without identifier, a
// search with one issue per provider, and the refusals of resolve and the ORCID import. With
// "evidence.dev_endpoints" aimed at one plain HTTP server on 127.0.0.1 playing the four services:
// a DOI merged from three providers, a rate-limited PubMed changing nothing, an ORCID import.
#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>

#include "desktop/tests/devhost_services_fixture.hpp"

namespace devhost_sources_test {

namespace {

using devhost_test::DevHost;
using nlohmann::json;

// Compared character for character, both alone and inside longer messages. It is also pasted
// unescaped into a raw JSON literal below, so it must hold no double quote or backslash.
constexpr const char* kOffline = "El modo sin conexión está activado: no sale ninguna petición del equipo.";

// Takes the whole envelope that `rpc` returns for a refused call. The checks don't abort the test,
// so one wrong message still lets later refusals be checked.
void expect_error(const json& envelope, const std::string& code, const std::string& message) {
  EXPECT_EQ(envelope["ok"], false) << envelope.dump();
  EXPECT_EQ(envelope["error"]["code"], code) << envelope.dump();
  EXPECT_EQ(envelope["error"]["message"], message) << envelope.dump();
}

class DevHostSources : public DevHost {};

TEST_F(DevHostSources, OfflineLibrary) {
  // Goes first: the UNREACHABLE outcome, the provider issues and the EGRESS_BLOCKED refusals below
  // all depend on it.
  data("egress.set_offline", {{"offline", true}});

  const json pending = data("evidence.source_add_declared", {{"title", "Ejercicio y sueño en adultos"},
                                                              {"authors", {"García López, Ana", "O'Brien"}},
                                                              {"journal", "Rev Clin"},
                                                              {"year", 2021},
                                                              {"url", "https://example.org/articulo"}});
  // Declared without an identifier, so there is nothing to look up: the outcome is PENDING even
  // offline, not UNREACHABLE.
  EXPECT_EQ(pending["outcome"], "PENDING");
  EXPECT_EQ(pending["message"], "Guardada como referencia manual no verificada.");
  EXPECT_EQ(pending["source"]["provider"], "MANUAL");
  const std::string pending_id = pending["source"]["id"];

  // The identifier is normalised before use: "doi:10.1234/Cafe.1" loses its prefix and capital and
  // becomes 10.1234/cafe.1 in the message and the URL. The source is saved although the lookup
  // failed, but `doi` stays null because nobody confirmed it.
  const json unreachable = data("evidence.source_add_declared", {{"title", "Café y mortalidad"},
                                                                  {"identifier", "doi:10.1234/Cafe.1"}});
  EXPECT_EQ(unreachable["outcome"], "UNREACHABLE");
  EXPECT_EQ(unreachable["message"], std::string("No se ha podido comprobar el DOI 10.1234/cafe.1 (") + kOffline + ").");
  EXPECT_EQ(unreachable["source"]["canonical_url"], "https://doi.org/10.1234/cafe.1");
  EXPECT_TRUE(unreachable["source"]["doi"].is_null());
  const std::string unreachable_id = unreachable["source"]["id"];
  EXPECT_EQ(data("evidence.source_meta", {{"id", unreachable_id}})["validation_note"], unreachable["message"]);

  // The unknown id must not fail the export: it comes back under `missing` and `count` covers the
  // two that exist.
  const json ids = {pending_id, unreachable_id, "no-existe"};
  const json ris = data("evidence.references_export", {{"source_ids", ids}, {"format", "RIS"}});
  const std::string ris_text = ris["text"];
  EXPECT_EQ(ris["count"], 2);
  EXPECT_EQ(ris["missing"], json({"no-existe"}));
  // `rfind` with position 0 is a prefix test. The source passed second comes out first, so the
  // output does not follow the order of `ids`; with no authors declared, TI follows TY directly.
  EXPECT_EQ(ris_text.rfind("TY  - GEN\r\nTI  - Café y mortalidad\r\n", 0), 0u) << ris_text;
  EXPECT_NE(ris_text.find("AU  - García López, Ana\r\nAU  - O'Brien\r\nTI  - Ejercicio y sueño en adultos\r\n"),
            std::string::npos)
      << ris_text;
  EXPECT_NE(ris_text.find("UR  - https://example.org/articulo\r\n"), std::string::npos);
  EXPECT_NE(ris_text.find("Proveedor: entrada manual"), std::string::npos);
  EXPECT_EQ(ris_text.find("\n\n"), std::string::npos);
  const std::string bib = data("evidence.references_export", {{"source_ids", ids}, {"format", "BIBTEX"}})["text"];
  EXPECT_NE(bib.find("@misc{anon"), std::string::npos) << bib;
  // The key joins family name, year and first title word, in lower case without accents or spaces:
  // "García López", 2021 and "Ejercicio" give garcialopez2021ejercicio. The source without authors
  // gets a key starting with "anon" instead.
  EXPECT_NE(bib.find("@article{garcialopez2021ejercicio,"), std::string::npos) << bib;
  // BibTeX lines end in a bare line feed, whereas the RIS text uses CRLF.
  EXPECT_EQ(bib.find('\r'), std::string::npos);
  const std::string vancouver =
      data("evidence.references_export", {{"source_ids", ids}, {"format", "VANCOUVER"}})["text"];
  // "García López, Ana" shortens to "García López A", while "O'Brien", having no comma, is kept
  // whole. Absent authors, journal and year leave no stray punctuation, and there is no final
  // newline.
  EXPECT_EQ(vancouver,
            "1. Café y mortalidad. Disponible en: https://doi.org/10.1234/cafe.1\n"
            "2. García López A, O'Brien. Ejercicio y sueño en adultos. Rev Clin. 2021. Disponible en: "
            "https://example.org/articulo")
      << vancouver;

  const std::string text(240, 'x');
  const json full = data("evidence.source_fulltext_set",
                         {{"source_id", pending_id}, {"text", " " + text + " "}, {"origin", "copia institucional"}});
  EXPECT_EQ(full["text_availability"], "FULL_TEXT");
  // Setting the text takes the version to 2 and clearing it takes it to 3: removal counts as a
  // change too.
  EXPECT_EQ(full["version"], 2);
  json meta = data("evidence.source_meta", {{"id", pending_id}});
  EXPECT_EQ(meta["has_fulltext"], true);
  EXPECT_EQ(meta["fulltext_origin"], "copia institucional");
  // The metadata tells of the text through a flag and its origin, without carrying the text.
  // `contains` is used because `[]` on a non-const json would insert the missing key.
  EXPECT_FALSE(meta.contains("fulltext"));
  const json cleared = data("evidence.source_fulltext_clear", {{"id", pending_id}});
  EXPECT_EQ(cleared["text_availability"], "METADATA_ONLY");
  EXPECT_EQ(cleared["version"], 3);
  EXPECT_EQ(data("evidence.source_meta", {{"id", pending_id}})["has_fulltext"], false);

  // With no identifier there is nothing to ask a provider, so this is skipped rather than refused
  // for being offline.
  const json skipped = data("evidence.source_revalidate", {{"id", pending_id}});
  EXPECT_EQ(skipped["outcome"], "SKIPPED");
  EXPECT_EQ(skipped["changed"], false);

  // Blocked providers don't fail the search call itself: it succeeds with no candidates, and the
  // issues come in a fixed order.
  const json search = data("evidence.source_search", {{"query", "café"}});
  EXPECT_EQ(search["candidates"], json::array());
  EXPECT_EQ(search["provider_issues"], json::parse(std::string(R"([{"provider":"pubmed","message":")") + kOffline +
                                                   R"("},{"provider":"crossref","message":")" + kOffline +
                                                   R"("},{"provider":"openalex","message":")" + kOffline + R"("}])"));

  // Format is checked before egress, so malformed input gets INVALID_INPUT even offline; only a
  // well-formed identifier reaches EGRESS_BLOCKED.
  expect_error(rpc("evidence.source_resolve", {{"identifier", "hola"}}), "INVALID_INPUT",
               "Eso no es un DOI ni un PMID.");
  expect_error(rpc("evidence.source_resolve", {{"identifier", "10.1234/otro"}}), "EGRESS_BLOCKED", kOffline);
  // The last ORCID digit is a mod 11-2 checksum. For 0000-0002-1825-009 the running total is 1314,
  // whose remainder by 11 is 5, and 12 - 5 = 7: ending in 7 is valid, in 8 it is not.
  expect_error(rpc("evidence.orcid_fetch", {{"orcid_id", "0000-0002-1825-0098"}}), "INVALID_INPUT",
               "El identificador ORCID no es válido.");
  expect_error(rpc("evidence.orcid_fetch", {{"orcid_id", "0000-0002-1825-0097"}}), "EGRESS_BLOCKED", kOffline);
  // Only the two declared sources are stored; the refused calls added no rows.
  EXPECT_EQ(query_texts("SELECT id FROM sources").size(), 2u);
}

// The four services on one plain HTTP server on 127.0.0.1, each under its own path prefix.
class DevHostSourcesOnline : public devhost_test::DevHostServices {
 protected:
  json endpoints(const std::string& base) const override {
    json e = DevHostServices::endpoints(base);
    e["orcid"] = base + "/orcid";
    return e;
  }

  // Runs on the server's threads while the test runs on its own, so the shared members are touched
  // only under `mu_`.
  void answer(const httplib::Request& req, httplib::Response& res) override {
    {
      std::lock_guard lock(mu_);
      // Recorded before the rate limit is applied, so refused requests are listed too.
      paths_.push_back(req.path);
      if (req.path.starts_with("/pubmed") && pubmed_limited_) {
        res.status = 429;
        res.set_header("Retry-After", "0");
        return;
      }
    }
    // Has no abstract, so the one the test expects can only come from PubMed.
    const std::string work =
        R"({"DOI":"10.1234/cafe","title":["Coffee and mortality in adults"],"container-title":["BMJ"],)"
        R"("author":[{"family":"García","given":"Ana"}],"issued":{"date-parts":[[2020]]}})";
    if (req.path == "/crossref/works/10.1234/cafe") {
      res.set_content(R"({"status":"ok","message":)" + work + "}", "application/json");
    } else if (req.path == "/crossref/works") {
      // The DOIs w1 to w3 match those in the ORCID branch. Only the list is served: asking for one
      // of them by its own path would get a 404.
      std::string items;
      for (int i = 1; i <= 3; ++i) {
        items += (i > 1 ? "," : "") + std::string(R"({"DOI":"10.1234/w)") + std::to_string(i) +
                 R"(","title":["Work )" + std::to_string(i) + R"("]})";
      }
      res.set_content(R"({"status":"ok","message":{"items":[)" + items + "]}}", "application/json");
    } else if (req.path == "/pubmed/esearch.fcgi") {
      res.set_content(R"({"esearchresult":{"idlist":["12345678"]}})", "application/json");
    } else if (req.path == "/pubmed/efetch.fcgi") {
      res.set_content(
          "<PubmedArticleSet><PubmedArticle><MedlineCitation><PMID>12345678</PMID><Article><ArticleTitle>Coffee "
          "and mortality in adults.</ArticleTitle><Abstract><AbstractText>PubMed abstract</AbstractText></Abstract>"
          "</Article></MedlineCitation><PubmedData><ArticleIdList><ArticleId IdType=\"pubmed\">12345678</ArticleId>"
          "<ArticleId IdType=\"doi\">10.1234/cafe</ArticleId></ArticleIdList></PubmedData></PubmedArticle>"
          "</PubmedArticleSet>",
          "text/xml");
    } else if (req.path.starts_with("/openalex/works/")) {
      res.set_content(R"({"id":"https://openalex.org/W7","doi":"https://doi.org/10.1234/cafe",)"
                      R"("title":"Coffee and mortality in adults","publication_year":2020})",
                      "application/json");
    } else if (req.path.ends_with("/person")) {
      // Matched by ending, since the ORCID id sits in the middle of the path.
      res.set_content(R"({"name":{"credit-name":{"value":"Dra. Ana García"}}})", "application/json");
    } else if (req.path.ends_with("/works") && req.path.starts_with("/orcid")) {
      std::string groups;
      for (int i = 1; i <= 3; ++i) {
        groups += (i > 1 ? "," : "") + std::string(R"({"external-ids":{"external-id":[{"external-id-type":"doi",)") +
                  R"("external-id-value":"10.1234/w)" + std::to_string(i) +
                  R"("}]},"work-summary":[{"title":{"title":{"value":"Work )" + std::to_string(i) + R"("}}}]})";
      }
      res.set_content(R"({"group":[)" + groups + "]}", "application/json");
    } else {
      res.status = 404;
    }
  }
  // Returns a copy, so the caller can read it without the lock while requests keep arriving.
  std::vector<std::string> paths() {
    std::lock_guard lock(mu_);
    return paths_;
  }

  std::mutex mu_;
  std::vector<std::string> paths_;
  bool pubmed_limited_ = false;
};

TEST_F(DevHostSourcesOnline, MergedDoiRateLimitedPubmedAndOrcidImport) {
  const json source = data("evidence.source_resolve", {{"identifier", "https://doi.org/10.1234/CAFE"}});
  EXPECT_EQ(source["provider"], "CROSSREF");
  EXPECT_EQ(source["confirmed_by"], json({"PUBMED", "OPENALEX"}));
  EXPECT_EQ(source["pmid"], "12345678");
  EXPECT_EQ(source["openalex_id"], "W7");
  EXPECT_EQ(source["abstract_text"], "PubMed abstract");
  // Read before the revalidation and the import, so it holds just the four requests of this one
  // resolve.
  const auto asked = paths();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], "/crossref/works/10.1234/cafe");
  EXPECT_EQ(asked[1], "/pubmed/esearch.fcgi");
  EXPECT_EQ(asked[2], "/pubmed/efetch.fcgi");
  EXPECT_TRUE(asked[3].starts_with("/openalex/works/"));

  {
    // The lock must end with this block: held across the next `data` call, it would leave `answer`
    // waiting for the mutex and the host waiting for `answer`.
    std::lock_guard lock(mu_);
    pubmed_limited_ = true;
  }
  // PubMed now answers 429, yet the outcome is OK and the fields it supplied earlier, abstract and
  // PMID, are kept rather than blanked.
  const json again = data("evidence.source_revalidate", {{"id", source["id"]}});
  EXPECT_EQ(again["outcome"], "OK");
  EXPECT_EQ(again["changed"], false);
  EXPECT_EQ(again["source"]["version"], source["version"]);
  EXPECT_EQ(again["source"]["abstract_text"], "PubMed abstract");
  EXPECT_EQ(again["source"]["pmid"], "12345678");

  const json imported = data("evidence.orcid_fetch", {{"orcid_id", "https://orcid.org/0000-0002-1825-0097"}});
  EXPECT_EQ(imported["orcid_id"], "0000-0002-1825-0097");
  EXPECT_EQ(imported["full_name"], "Dra. Ana García");
  EXPECT_EQ(imported["works"].size(), 3u);
  EXPECT_EQ(imported["unresolved_titles"], json::array());
  // One source from the resolve plus three imported works; the revalidation added none.
  EXPECT_EQ(query_texts("SELECT id FROM sources").size(), 4u);
}

}  // namespace

}  // namespace devhost_sources_test
