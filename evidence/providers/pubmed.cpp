/*
 * Gets PubMed citations as SourceRecords in two steps: esearch turns a search term into PMIDs, and
 * efetch turns PMIDs into XML. The XML is walked once to find the articles and their identifier
 * lists, then each usable article is built into a record by its own pass over the fields. The
 * provider methods lock the weakly held context first, then run one or both steps. Failures travel
 * up unchanged as Result errors, while finding nothing is a success with an empty optional or
 * vector.
 */
#include "evidence/providers/pubmed.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "evidence/providers/classify.hpp"
#include "evidence/providers/endpoints.hpp"
#include "evidence/providers/http.hpp"
#include "evidence/text.hpp"

namespace evidence::providers {

using contracts::AppError;
using contracts::evidence::Author;
using contracts::evidence::SourceNotice;
using contracts::evidence::TextAvailability;

namespace pubmed {

namespace {

// Folds A to Z alone; other bytes must match exactly. The size test has to come first, because
// std::equal reads as many characters of `b` as `a` holds.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

// `a` (a node's name, ended by a NUL) is `b`: compared inline, giving up at the first character that
// differs, so the many names the walk meets cost a byte or two each and never a library call.
bool same_name(const char* a, std::string_view b) {
  // Cannot run past the end of `a` as long as `b` holds no NUL: the terminator of a shorter name
  // differs from the character of `b` at that place and ends the loop.
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  // Without this test a longer name that begins with `b` would match, for example PubmedArticleSet
  // for PubmedArticle.
  return a[b.size()] == '\0';
}

// Goes depth first, so text inside inline elements lands between its neighbours: H, an element
// holding 2, then O gives "H2O". Comments and processing instructions add nothing.
void collect_text(pugi::xml_node node, std::string& out) {
  for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      out += n.value();
    } else if (n.type() == pugi::node_element) {
      collect_text(n, out);
    }
  }
}

// The first element of that name in the subtree of `element`, the element itself included.
pugi::xml_node first_named(pugi::xml_node element, const char* name) {
  if (!element) return {};
  // Tested apart because find_node looks at descendants and never at the node it is called on.
  if (same_name(element.name(), name)) return element;
  return element.find_node([name](pugi::xml_node n) {
    return n.type() == pugi::node_element && same_name(n.name(), name);
  });
}

// Keeps a notice once, in the order first seen; a retraction can be reported both by a publication
// type and by a correction reference.
void add_notice(std::vector<SourceNotice>& notices, SourceNotice n) {
  if (std::find(notices.begin(), notices.end(), n) == notices.end()) notices.push_back(n);
}

// Tries the issue's Year, then its MedlineDate, and last the ArticleDate. A MedlineDate is read
// only when the Year has no text.
std::optional<std::int32_t> year_of(pugi::xml_node article) {
  std::optional<std::int32_t> year;
  // An absent level gives an empty node, which `child` passes on, so the chain needs no test at
  // each step.
  if (auto pub = child(child(child(article, "Journal"), "JournalIssue"), "PubDate")) {
    if (auto y = text_of(pub, "Year")) {
      year = parse_i32(*y);
    } else if (auto m = text_of(pub, "MedlineDate")) {
      // `i` ends after the first four characters, counted as whole code points: "1998 Dec-1999
      // Jan" is cut to "1998". A shorter text is taken whole.
      std::size_t i = 0;
      for (int n = 0; n < 4 && i < m->size(); ++n) privacy::detector::next_cp(*m, i);
      year = parse_i32(std::string_view(*m).substr(0, i));
    }
  }
  // Also reached when the issue had a date text that gave no number, not just when it had none.
  if (!year) {
    if (auto date = first_named(article, "ArticleDate")) {
      if (auto y = text_of(date, "Year")) year = parse_i32(*y);
    }
  }
  return year;
}

// `ids` is the article's identifier list: the first ArticleIdList of its subtree whose parent is
// PubmedData (those inside reference lists are passed over).
SourceRecord build_record(pugi::xml_node ids, pugi::xml_node citation, pugi::xml_node article, std::string pmid) {
  SourceRecord r = blank(contracts::evidence::SourceProvider::Pubmed);
  // Must come before the next line, which moves `pmid` away.
  r.canonical_url = fmt::format("https://{}/{}/", kArticleHost, pmid);
  r.pmid = std::move(pmid);
  if (auto title = child(article, "ArticleTitle")) {
    // All closing full stops go, so "A trial.." becomes "A trial".
    r.title = all_text(title);
    while (!r.title.empty() && r.title.back() == '.') r.title.pop_back();
  }
  // A structured abstract has several AbstractText elements. Each becomes one line with its label
  // in front, as in "METHODS: We measured", and unlabelled ones stand alone.
  std::vector<std::string> pieces;
  for (pugi::xml_node a : child(article, "Abstract").children("AbstractText")) {
    std::string text = all_text(a);
    const std::string label = a.attribute("Label").value();
    std::string piece = label.empty() ? text : label + ": " + text;
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }
  // With no piece, the abstract and the availability stay as `blank` set them.
  if (!pieces.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) joined += (i ? "\n" : "") + pieces[i];
    r.abstract_text = std::move(joined);
    r.text_availability = TextAvailability::Abstract;
  }
  // A person is filed under LastName and a group under CollectiveName, both in `family`. An entry
  // with neither, or with an empty one, is left out, so the list can be shorter than the
  // citation's.
  for (pugi::xml_node a : child(article, "AuthorList").children("Author")) {
    std::string family;
    if (auto last = child(a, "LastName")) {
      family = all_text(last);
    } else if (auto group = child(a, "CollectiveName")) {
      family = all_text(group);
    } else {
      continue;
    }
    if (family.empty()) continue;
    Author author;
    author.family = std::move(family);
    for (pugi::xml_node id : a.children("Identifier")) {
      // A missing attribute reads as an empty string in pugixml, not as a null pointer, so strcmp
      // can take it directly.
      if (std::strcmp(id.attribute("Source").value(), "ORCID") != 0) continue;
      author.orcid = text::normalize_orcid(all_text(id));
      // The first ORCID identifier decides, whatever normalising it gives.
      break;
    }
    if (auto given = child(a, "ForeName")) {
      std::string g = all_text(given);
      if (!g.empty()) author.given = std::move(g);
    }
    r.authors.push_back(std::move(author));
  }
  const pugi::xml_node journal = child(article, "Journal");
  if (journal) {
    r.journal = text_of(journal, "ISOAbbreviation");
    if (!r.journal) r.journal = text_of(journal, "Title");
  }
  // `journal` may be an empty node here; `child` then gives an empty one and both fields stay
  // unset.
  if (auto issue = child(journal, "JournalIssue")) {
    r.volume = text_of(issue, "Volume");
    r.issue = text_of(issue, "Issue");
  }
  r.year = year_of(article);
  // Searched at any depth of the article, unlike the fields read with `child`.
  if (auto pages = first_named(article, "MedlinePgn")) {
    std::string p = all_text(pages);
    if (!p.empty()) r.pages = std::move(p);
  }
  if (auto lang = child(article, "Language")) {
    std::string l = all_text(lang);
    if (!l.empty()) r.language = std::move(l);
  }
  // The article's own DOI has priority. The identifier list below fills the field just when this
  // loop leaves it empty.
  for (pugi::xml_node e : article.children("ELocationID")) {
    if (std::strcmp(e.attribute("EIdType").value(), "doi") != 0) continue;
    r.doi = text::normalize_doi(all_text(e));
    break;
  }
  // `ids` is an empty node when the article has no list of its own, and the loop then does
  // nothing.
  for (pugi::xml_node id : ids.children("ArticleId")) {
    const std::string_view type = id.attribute("IdType").value();
    if (type == "doi") {
      if (!r.doi) r.doi = text::normalize_doi(all_text(id));
    } else if (type == "pmc") {
      r.pmcid = all_text(id);
    }
  }
  for (pugi::xml_node t : child(article, "PublicationTypeList").children("PublicationType")) {
    r.publication_types.push_back(all_text(t));
  }
  // Several grants of one agency give one funder; names are compared exactly and keep the order of
  // first appearance.
  for (pugi::xml_node g : child(article, "GrantList").children("Grant")) {
    auto agency = first_named(g, "Agency");
    if (!agency) continue;
    std::string a = all_text(agency);
    if (!a.empty() && std::find(r.funders.begin(), r.funders.end(), a) == r.funders.end()) r.funders.push_back(a);
  }
  for (const auto& t : r.publication_types) {
    if (ascii_iequals(t, "Retracted Publication")) add_notice(r.notices, SourceNotice::Retracted);
  }
  // A second pass rather than a second test in the first one, so a retraction found among the
  // types stands before Preprint in whatever order the types come.
  for (const auto& t : r.publication_types) {
    if (ascii_iequals(t, "preprint")) add_notice(r.notices, SourceNotice::Preprint);
  }
  // References to other items that change how this one should be read. Other RefType values are
  // ignored.
  for (pugi::xml_node c : child(citation, "CommentsCorrectionsList").children("CommentsCorrections")) {
    const std::string_view ref = c.attribute("RefType").value();
    if (ref == "RetractionIn") add_notice(r.notices, SourceNotice::Retracted);
    if (ref == "ExpressionOfConcernIn") add_notice(r.notices, SourceNotice::ExpressionOfConcern);
    if (ref == "ErratumIn" || ref == "CorrectedandRepublishedIn") add_notice(r.notices, SourceNotice::Corrected);
    if (ref == "UpdateIn") add_notice(r.notices, SourceNotice::HasPublishedVersion);
  }
  // An UpdateIn reference counts as a published version for a preprint alone, so the notice is
  // taken back from everything else. This has to follow the loop that adds it.
  if (std::find(r.notices.begin(), r.notices.end(), SourceNotice::Preprint) == r.notices.end()) {
    std::erase(r.notices, SourceNotice::HasPublishedVersion);
  }
  // Needs both the publication types and the title, so it runs after they are filled.
  r.evidence_type = classify_evidence(r.publication_types, r.title);
  return r;
}

// One pre-order walk of the whole document: each PubmedArticle with the range of walk positions
// its subtree covers, and each ArticleIdList whose parent is PubmedData with its position. An
// article's identifier list is then the first such list inside its range, found without walking
// the article a second time.
struct Walk {
  struct Article {
    pugi::xml_node node;
    std::size_t first = 0;  // the article's own position
    std::size_t last = 0;   // one past its last descendant
  };
  // In document order. Walker refers to entries by index, since growth of the vector would
  // invalidate pointers to them.
  std::vector<Article> articles;
  // Positions ascend because entries are appended during the walk; the binary search in
  // `read_articles` depends on that.
  std::vector<std::pair<std::size_t, pugi::xml_node>> id_lists;
  // The next position to give out. Elements alone are counted; text nodes take none.
  std::size_t position = 0;
};

// pugixml's own traversal (one virtual call per node instead of a call per step). An article's
// range closes at the next element no deeper than the article itself, or at the end.
class Walker final : public pugi::xml_tree_walker {
 public:
  // Keeps a reference, so the Walk must outlive the walker.
  explicit Walker(Walk& w) : w_(w) {}

  // Returning true keeps the traversal going; false would stop it and leave the remaining articles
  // out.
  bool for_each(pugi::xml_node& n) override {
    if (n.type() != pugi::node_element) return true;
    // An element at the same depth as an open article, or higher up, proves that the article's
    // subtree is over.
    const int d = depth();
    while (!open_.empty() && open_.back().second >= d) close();
    // Taken after the closing above, so a closed range ends exactly here. An article at position 1
    // with descendants 2 to 9 gets `last` 10, and the next article then starts at 10.
    const std::size_t at = w_.position++;
    // The walk meets every element of the answer: names are compared inline (same_name).
    const char* name = n.name();
    if (same_name(name, "ArticleIdList") && same_name(n.parent().name(), "PubmedData")) {
      w_.id_lists.emplace_back(at, n);
    } else if (same_name(name, "PubmedArticle")) {
      // The index is the size before the push below, so these two lines cannot change places.
      open_.emplace_back(w_.articles.size(), d);
      w_.articles.push_back({n, at, 0});
    }
    return true;
  }

  // Closes what no later element closed, such as the last article of the document; otherwise its
  // `last` would stay 0 and no list would fall inside its range.
  bool end(pugi::xml_node&) override {
    while (!open_.empty()) close();
    return true;
  }

 private:
  void close() {
    w_.articles[open_.back().first].last = w_.position;
    open_.pop_back();
  }

  Walk& w_;
  std::vector<std::pair<std::size_t, int>> open_;  // article index and depth
};

// Articles without a citation, a non-empty PMID or an Article element are skipped without an
// error.
std::vector<SourceRecord> read_articles(const pugi::xml_document& doc) {
  Walk w;
  Walker walker(w);
  // `traverse` is not a const method, so it is called on a copy of the node handle; the tree
  // itself is not copied.
  pugi::xml_node root = doc;
  root.traverse(walker);
  std::vector<SourceRecord> out;
  for (const auto& a : w.articles) {
    const pugi::xml_node citation = child(a.node, "MedlineCitation");
    const pugi::xml_node pmid = child(citation, "PMID");
    const pugi::xml_node article = child(citation, "Article");
    if (!citation || !pmid || !article) continue;
    std::string id = all_text(pmid);
    if (id.empty()) continue;
    // Finds the first list placed after the article's start, then checks that it lies before its
    // end. With lists at 4, 30 and 70, an article covering 10 to 50 gets the one at 30, while one
    // covering 51 to 60 meets 70 and gets none.
    auto list = std::upper_bound(w.id_lists.begin(), w.id_lists.end(), a.first,
                                 [](std::size_t at, const auto& entry) { return at < entry.first; });
    const pugi::xml_node ids = (list != w.id_lists.end() && list->first < a.last) ? list->second : pugi::xml_node{};
    out.push_back(build_record(ids, citation, article, std::move(id)));
  }
  return out;
}

}  // namespace

pugi::xml_node child(pugi::xml_node element, const char* name) { return element ? element.child(name) : pugi::xml_node{}; }

std::optional<std::string> text_of(pugi::xml_node element, const char* name) {
  auto node = first_named(element, name);
  if (!node) return std::nullopt;
  std::string t = all_text(node);
  if (t.empty()) return std::nullopt;
  return t;
}

std::string all_text(pugi::xml_node element) {
  // Most elements hold one piece of text and nothing else: squashed where it lies, not copied first.
  const pugi::xml_node only = element.first_child();
  if (only && !only.next_sibling() && (only.type() == pugi::node_pcdata || only.type() == pugi::node_cdata)) {
    return text::squash_ws(only.value());
  }
  std::string raw;
  collect_text(element, raw);
  return text::squash_ws(raw);
}

// Broken JSON is an error, but valid JSON without the expected members gives an empty list.
Result<std::vector<std::string>> parse_esearch(std::string_view body) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    return contracts::fail(unreadable_answer(kUnreadable, json_fault_detail(e, body), false));
  }
  std::vector<std::string> ids;
  if (!doc.is_object()) return ids;
  auto res = doc.find("esearchresult");
  if (res == doc.end() || !res->is_object()) return ids;
  // Looked at before the identifiers, so a refused query is not mistaken for one without hits.
  // PubMed's own words go into the detail.
  if (auto err = res->find("ERROR"); err != res->end() && err->is_string()) {
    auto e = AppError::make(contracts::ErrorCode::ProviderError, std::string(kRejected));
    e.detail = err->get<std::string>();
    return contracts::fail(std::move(e));
  }
  auto list = res->find("idlist");
  if (list == res->end() || !list->is_array()) return ids;
  for (const auto& v : *list) {
    if (v.is_string()) ids.push_back(v.get<std::string>());
  }
  return ids;
}

// The records own their strings, so they outlive the document, which is destroyed on return.
Result<std::vector<SourceRecord>> parse_efetch(std::string_view body) {
  pugi::xml_document doc;
  const auto parsed = doc.load_buffer(body.data(), body.size(), kParseFlags, pugi::encoding_utf8);
  if (!parsed) return contracts::fail(unreadable_answer(kUnreadable, parsed.description(), false));
  return read_articles(doc);
}

Result<std::vector<std::string>> search_ids(const AppContext& ctx, std::string_view term, std::uint32_t retmax,
                                            std::string_view sort) {
  // The term is encoded because it may hold blanks, quotes and brackets. `sort` goes in as given,
  // so callers must pass a value that is fit for a URL.
  const std::string url =
      fmt::format("{}/esearch.fcgi?db=pubmed&retmode=json&tool=lumivale&retmax={}&sort={}&term={}{}",
                  endpoints(ctx).pubmed, retmax, sort, form_encode(term), api_key_param(ctx));
  auto answer = fetch(ctx, {std::string(kOriginPubmed), url, std::string(kAcceptJson)});
  if (!answer) return contracts::fail(std::move(answer).error());
  auto ids = parse_esearch(answer->body);
  if (!ids) return ids;
  // Only what was asked for: an answer listing more identifiers than `retmax` would otherwise
  // turn into as many record requests.
  if (ids->size() > retmax) ids->resize(retmax);
  return ids;
}

// Records follow the answer's order within each chunk, not necessarily that of `pmids`. A PMID
// without a usable record is left out silently, so the result can be shorter than the request.
Result<std::vector<SourceRecord>> fetch_pmids(const AppContext& ctx, const std::vector<std::string>& pmids) {
  std::vector<SourceRecord> out;
  if (pmids.empty()) return out;
  const std::string base = endpoints(ctx).pubmed;
  for (std::size_t from = 0; from < pmids.size(); from += kEfetchChunk) {
    // For 250 PMIDs the ranges are 0 to 100, 100 to 200 and 200 to 250, so three requests.
    const std::size_t to = std::min(pmids.size(), from + kEfetchChunk);
    std::string ids;
    for (std::size_t i = from; i < to; ++i) ids += (i > from ? "," : "") + pmids[i];
    const std::string url =
        fmt::format("{}/efetch.fcgi?db=pubmed&retmode=xml&tool=lumivale&id={}{}", base, ids, api_key_param(ctx));
    auto answer = fetch(ctx, {std::string(kOriginPubmed), url, std::string(kAcceptXml)});
    // One failed chunk fails the whole call, and the records of earlier chunks are dropped.
    if (!answer) return contracts::fail(std::move(answer).error());
    auto records = parse_efetch(answer->body);
    if (!records) return contracts::fail(std::move(records).error());
    for (auto& r : *records) {
      // Compared with the PMIDs of this chunk, not the whole list, as exact text.
      if (r.pmid && std::find(pmids.begin() + static_cast<std::ptrdiff_t>(from),
                              pmids.begin() + static_cast<std::ptrdiff_t>(to), *r.pmid) !=
                        pmids.begin() + static_cast<std::ptrdiff_t>(to)) {
        out.push_back(std::move(r));
      }
    }
  }
  return out;
}

Result<std::optional<std::string>> pmid_for_doi(const AppContext& ctx, std::string_view doi) {
  auto ids = search_ids(ctx, std::string(doi) + "[AID]", 2, "relevance");
  if (!ids) return contracts::fail(std::move(ids).error());
  // No match is a success holding nothing, which callers can tell from a failed request.
  if (ids->empty()) return std::optional<std::string>();
  return std::optional<std::string>(ids->front());
}

}  // namespace pubmed

// The context is stored as a weak pointer, so a provider does not keep it alive.
std::shared_ptr<PubmedProvider> PubmedProvider::create(const std::shared_ptr<AppContext>& ctx) {
  return std::make_shared<PubmedProvider>(ctx);
}

Result<std::optional<SourceRecord>> PubmedProvider::resolve_doi(std::string_view doi) {
  // Holds a shared pointer until the method returns, so the context cannot go away between the two
  // requests.
  auto ctx = lock_context(ctx_);
  if (!ctx) return contracts::fail(std::move(ctx).error());
  auto pmid = pubmed::pmid_for_doi(**ctx, doi);
  if (!pmid) return contracts::fail(std::move(pmid).error());
  if (!*pmid) return std::optional<SourceRecord>();
  auto records = pubmed::fetch_pmids(**ctx, {**pmid});
  if (!records) return contracts::fail(std::move(records).error());
  // A PMID was found but its citation gave no record; this too counts as not found.
  if (records->empty()) return std::optional<SourceRecord>();
  return std::optional<SourceRecord>(std::move(records->front()));
}

// One efetch and no esearch. The filter in `fetch_pmids` means a returned record carries exactly
// this PMID.
Result<std::optional<SourceRecord>> PubmedProvider::resolve_pmid(std::string_view pmid) {
  auto ctx = lock_context(ctx_);
  if (!ctx) return contracts::fail(std::move(ctx).error());
  auto records = pubmed::fetch_pmids(**ctx, {std::string(pmid)});
  if (!records) return contracts::fail(std::move(records).error());
  if (records->empty()) return std::optional<SourceRecord>();
  return std::optional<SourceRecord>(std::move(records->front()));
}

Result<std::vector<SourceRecord>> PubmedProvider::search(const contracts::traits::EvidenceSearch& query) {
  auto ctx = lock_context(ctx_);
  if (!ctx) return contracts::fail(std::move(ctx).error());
  // The brackets keep an OR of the query together: "a OR b" from 2015 becomes "(a OR b) AND
  // 2015:3000[dp]".
  const std::string term =
      query.from_year ? fmt::format("({}) AND {}:3000[dp]", query.query, *query.from_year) : query.query;
  // Zero becomes 1 and 500 becomes 100, which equals kEfetchChunk, so a search needs at most one
  // efetch.
  const std::uint32_t retmax = std::clamp<std::uint32_t>(query.max_results, 1, 100);
  auto ids = pubmed::search_ids(**ctx, term, retmax, "relevance");
  if (!ids) return contracts::fail(std::move(ids).error());
  if (ids->empty()) return std::vector<SourceRecord>{};
  return pubmed::fetch_pmids(**ctx, *ids);
}

}  // namespace evidence::providers
