/*
 * Fetches OpenAlex works and maps their JSON onto source records. Single lookups by DOI or PMID go
 * through fetch_work, which encodes the identifier into the path, while a search sends a query and
 * reads the results array; both end in parse_work, so a work gives the same record by either road.
 * A work without a text id makes no record: a single lookup then answers none, and a search leaves
 * the work out. The provider holds its context weakly and locks it for the length of each call.
 */
#include "evidence/providers/openalex.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "evidence/providers/classify.hpp"
#include "evidence/providers/endpoints.hpp"
#include "evidence/providers/http.hpp"
#include "evidence/text.hpp"

namespace evidence::providers {

using contracts::evidence::Author;
using contracts::evidence::SourceNotice;

namespace openalex {

namespace {

// Identifiers arrive as addresses and the last segment is the bare one, such as "W123". A text
// without a slash comes back whole, so bare identifiers pass through unchanged.
std::string after_last_slash(const std::string& s) {
  const auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

}  // namespace

// Encodes everything first and then restores "/" and ":", so "10.1000/a#b" becomes
// "10.1000/a%23b". A literal "%2F" in the identifier is not touched by the second step, because
// its "%" has already become "%25".
std::string encode_work_id(std::string_view id) {
  return text::replace_all(text::replace_all(form_encode(id), "%2F", "/"), "%3A", ":");
}

// Turns a map of word to positions back into running text: {"the":[0,2], "cell":[1], "wall":[3]}
// gives "the cell the wall". One bad entry rejects the whole index, so a damaged abstract is not
// returned in part.
std::optional<std::string> abstract_from_index(const nlohmann::json& index) {
  if (!index.is_object()) return std::nullopt;
  std::map<std::string, const nlohmann::json*> words;  // byte order of the words
  for (auto it = index.begin(); it != index.end(); ++it) words.emplace(it.key(), &it.value());
  std::map<std::uint64_t, std::string> at;
  for (const auto& [word, positions] : words) {
    if (!positions->is_array()) return std::nullopt;
    for (const auto& p : *positions) {
      // is_number_integer is also true for unsigned values, so the signed read is made just for
      // the others, to refuse negatives before the conversion to uint64_t would wrap them.
      if (!p.is_number_integer() || (!p.is_number_unsigned() && p.get<std::int64_t>() < 0)) return std::nullopt;
      // When two words claim one position, the later in byte order replaces the earlier, which
      // keeps the result the same on each run.
      at[p.get<std::uint64_t>()] = word;
    }
  }
  if (at.empty()) return std::nullopt;
  std::string out;
  // The map walks positions in ascending order; gaps in the numbering leave no trace in the text.
  for (const auto& [pos, word] : at) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// Apart from the id, missing or wrongly typed members leave their field as blank() set it, since
// member and text_member answer none for them.
std::optional<SourceRecord> parse_work(const nlohmann::json& work) {
  auto id = text_member(&work, "id");
  if (!id) return std::nullopt;
  SourceRecord r = blank(contracts::evidence::SourceProvider::Openalex);
  r.openalex_id = after_last_slash(*id);
  if (auto t = text_member(&work, "title")) {
    r.title = *t;
  } else if (auto d = text_member(&work, "display_name")) {
    r.title = *d;
  }
  if (auto doi = text_member(&work, "doi")) r.doi = text::normalize_doi(*doi);
  const auto* ids = member(work, "ids");
  if (auto pmid = text_member(ids, "pmid")) r.pmid = text::normalize_pmid(after_last_slash(*pmid));
  if (auto pmcid = text_member(ids, "pmcid")) {
    const std::string part = after_last_slash(*pmcid);
    std::string upper = part;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // The prefix is compared in upper case, so "pmc123" becomes "PMC123" and a bare "123" gets the
    // prefix added.
    r.pmcid = upper.starts_with("PMC") ? upper : "PMC" + part;
  }
  // Needs both identifiers set above. The DOI address is preferred; the OpenAlex one always exists
  // here, because works without an id have already returned.
  r.canonical_url = r.doi ? std::string(kResolverPrefix) + *r.doi : std::string(kWorkPrefix) + *r.openalex_id;
  if (const auto* y = member(work, "publication_year")) r.year = json_year(*y);
  if (const auto* authorships = member(work, "authorships"); authorships && authorships->is_array()) {
    for (const auto& a : *authorships) {
      const auto* author = member(a, "author");
      auto name = text_member(author, "display_name");
      if (!name || name->empty()) continue;
      Author out;
      // The display name is one text, so the last blank is taken as the border: "A B C" gives the
      // given name "A B" and the family name "C". A single word goes to the family name.
      if (auto blank_at = name->rfind(' '); blank_at != std::string::npos) {
        out.given = name->substr(0, blank_at);
        out.family = name->substr(blank_at + 1);
      } else {
        out.family = *name;
      }
      if (auto orcid = text_member(author, "orcid")) out.orcid = text::normalize_orcid(*orcid);
      r.authors.push_back(std::move(out));
    }
  }
  const auto* location = member(work, "primary_location");
  // member() takes a reference, so a null location must be caught here; the pointer form of
  // text_member then accepts the null.
  r.journal = text_member(location ? member(*location, "source") : nullptr, "display_name");
  r.license = text_member(location, "license");
  const auto* biblio = member(work, "biblio");
  r.volume = text_member(biblio, "volume");
  r.issue = text_member(biblio, "issue");
  if (auto first = text_member(biblio, "first_page")) {
    auto last = text_member(biblio, "last_page");
    // First page 12 and last page 19 give "12-19"; an equal or missing last page gives "12".
    // Without a first page the field stays unset.
    r.pages = (!last || *last == *first) ? *first : *first + "-" + *last;
  }
  r.language = text_member(&work, "language");
  if (const auto* index = member(work, "abstract_inverted_index")) {
    if (auto abstract = abstract_from_index(*index)) {
      r.abstract_text = std::move(abstract);
      r.text_availability = contracts::evidence::TextAvailability::Abstract;
    }
  }
  if (const auto* funders = member(work, "funders"); funders && funders->is_array()) {
    for (const auto& f : *funders) {
      auto name = text_member(&f, "display_name");
      if (name && std::find(r.funders.begin(), r.funders.end(), *name) == r.funders.end()) r.funders.push_back(*name);
    }
  }
  const auto type = text_member(&work, "type");
  if (type && !type->empty()) r.publication_types.push_back(*type);
  // The type test guards get<bool>(), which throws on a null or a text.
  if (const auto* retracted = member(work, "is_retracted"); retracted && retracted->is_boolean() && retracted->get<bool>()) {
    r.notices.push_back(SourceNotice::Retracted);
  }
  if (type == "preprint") r.notices.push_back(SourceNotice::Preprint);
  // Has to follow the filling of title and publication types, as both are its input.
  r.evidence_type = classify_evidence(r.publication_types, r.title);
  return r;
}

Result<nlohmann::json> parse_body(std::string_view body) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    // Marked as not retryable, unlike the unreadable answers of the MeSH lookup.
    return contracts::fail(unreadable_answer(kUnreadable, json_fault_detail(e, body), false));
  }
}

Result<std::optional<SourceRecord>> fetch_work(const AppContext& ctx, std::string_view id) {
  const std::string url = endpoints(ctx).openalex + "/works/" + encode_work_id(id) + key_param(ctx, '?');
  auto answer = fetch(ctx, {std::string(kOriginOpenAlex), url, std::string(kAcceptJson)});
  if (!answer) return contracts::fail(std::move(answer).error());
  // fetch hands a 404 back as an ordinary response, so it must be caught before its body is parsed
  // as a work.
  if (answer->status == 404) return std::optional<SourceRecord>();
  auto doc = parse_body(answer->body);
  if (!doc) return contracts::fail(std::move(doc).error());
  return parse_work(*doc);
}

}  // namespace openalex

std::shared_ptr<OpenAlexProvider> OpenAlexProvider::create(const std::shared_ptr<AppContext>& ctx) {
  return std::make_shared<OpenAlexProvider>(ctx);
}

Result<std::optional<SourceRecord>> OpenAlexProvider::resolve_doi(std::string_view doi) {
  auto ctx = lock_context(ctx_);
  if (!ctx) return contracts::fail(std::move(ctx).error());
  // The DOI is expected bare, since the resolver prefix is put in front of it here.
  return openalex::fetch_work(**ctx, std::string(openalex::kResolverPrefix) + std::string(doi));
}

Result<std::optional<SourceRecord>> OpenAlexProvider::resolve_pmid(std::string_view pmid) {
  auto ctx = lock_context(ctx_);
  if (!ctx) return contracts::fail(std::move(ctx).error());
  return openalex::fetch_work(**ctx, "pmid:" + std::string(pmid));
}

Result<std::vector<SourceRecord>> OpenAlexProvider::search(const contracts::traits::EvidenceSearch& query) {
  // The locked pointer keeps the context alive until the blocking request is done, even if its
  // owner lets go meanwhile.
  auto ctx = lock_context(ctx_);
  if (!ctx) return contracts::fail(std::move(ctx).error());
  // Keeps the page size within 1 to 50: 0 becomes 1 and 200 becomes 50. One page is fetched, so
  // this is also the most records a search can give.
  const std::uint32_t page = query.max_results == 0 ? 1 : std::min<std::uint32_t>(query.max_results, 50);
  std::string url =
      fmt::format("{}/works?per-page={}&search={}", endpoints(**ctx).openalex, page, form_encode(query.query));
  if (query.from_year) url += fmt::format("&filter=from_publication_date:{}-01-01", *query.from_year);
  // Joined with "&" because the URL already has a query; fetch_work uses "?" as the key is the
  // first parameter there.
  url += openalex::key_param(**ctx, '&');
  auto answer = fetch(**ctx, {std::string(kOriginOpenAlex), url, std::string(kAcceptJson)});
  if (!answer) return contracts::fail(std::move(answer).error());
  auto doc = openalex::parse_body(answer->body);
  if (!doc) return contracts::fail(std::move(doc).error());
  std::vector<SourceRecord> out;
  auto results = doc->find("results");
  // find() on a JSON value that is no object returns end(), so calling it before the type test is
  // harmless. An answer without a results array counts as an empty search, not as an error.
  if (!doc->is_object() || results == doc->end() || !results->is_array()) return out;
  for (const auto& w : *results) {
    if (auto r = openalex::parse_work(w)) out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace evidence::providers
