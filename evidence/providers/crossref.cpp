/*
 * Asks Crossref for works and turns its JSON into source records. The fetch functions and the
 * provider's search build an address, send it through the shared fetch, and hand the body to
 * parse_single or parse_list, which both rely on parse_work for each record. Transport and JSON
 * failures travel back as errors, while a work without a usable DOI is left out. The provider
 * holds the application context weakly and locks it for the length of a call.
 */
#include "evidence/providers/crossref.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "evidence/providers/classify.hpp"
#include "evidence/providers/endpoints.hpp"
#include "evidence/providers/http.hpp"
#include "evidence/text.hpp"
#include "privacy/pattern.hpp"

namespace evidence::providers {

using contracts::AppError;
using contracts::evidence::Author;
using contracts::evidence::SourceNotice;

namespace crossref {

namespace {

// Keeps notices distinct and in the order first seen; several updates may map to the same notice.
void add_notice(std::vector<SourceNotice>& notices, SourceNotice n) {
  if (std::find(notices.begin(), notices.end(), n) == notices.end()) notices.push_back(n);
}

}  // namespace

// White space is collapsed before the empty test, so an array holding only a blank text gives
// none.
std::optional<std::string> first_str(const nlohmann::json& value) {
  if (!value.is_array() || value.empty() || !value.front().is_string()) return std::nullopt;
  std::string s = text::squash_ws(value.front().get<std::string>());
  if (s.empty()) return std::nullopt;
  return s;
}

std::string strip_tags(std::string_view text) {
  std::string out;
  bool in_tag = false;
  for (char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
      // The blank keeps words apart where markup separated them: "<p>One</p><p>Two</p>" becomes
      // "One Two" once white space is collapsed.
      out += ' ';
    } else if (!in_tag) {
      out += c;
    }
  }
  // Entities are decoded after the tags are gone, so "p &lt; 0.05" keeps its sign and what
  // follows. The ampersand comes last, so "&amp;lt;" ends as the text "&lt;" and is not decoded
  // twice.
  out = text::replace_all(std::move(out), "&lt;", "<");
  out = text::replace_all(std::move(out), "&gt;", ">");
  out = text::replace_all(std::move(out), "&amp;", "&");
  return text::squash_ws(out);
}

// A percent sign in the DOI is itself encoded as "%25", so each "%2F" found here comes from a real
// slash.
std::string encode_doi_path(std::string_view doi) { return text::replace_all(form_encode(doi), "%2F", "/"); }

// Only the DOI is required. The other fields are read one by one, and one that is absent or of the
// wrong type does not reject the work.
std::optional<SourceRecord> parse_work(const nlohmann::json& work) {
  auto raw_doi = text_member(work, "DOI");
  if (!raw_doi) return std::nullopt;
  auto doi = text::normalize_doi(*raw_doi);
  if (!doi) return std::nullopt;
  SourceRecord r = blank(contracts::evidence::SourceProvider::Crossref);
  // The address is built before the DOI is moved into the record on the next statement; the order
  // matters.
  r.canonical_url = std::string(kResolverPrefix) + *doi;
  r.doi = std::move(doi);
  if (const auto* t = member(work, "title")) {
    if (auto s = first_str(*t)) r.title = strip_tags(*s);
  }
  if (const auto* st = member(work, "subtitle"); st && !r.title.empty()) {
    if (auto sub = first_str(*st)) {
      // The subtitle is added only when the title does not already contain it, ignoring case:
      // "Sleep" with "A cohort study" becomes "Sleep: A cohort study".
      if (privacy::detector::lower(r.title).find(privacy::detector::lower(*sub)) == std::string::npos) {
        r.title += ": " + strip_tags(*sub);
      }
    }
  }
  if (const auto* authors = member(work, "author"); authors && authors->is_array()) {
    for (const auto& a : *authors) {
      if (!a.is_object()) continue;
      std::optional<std::string> family = text_member(a, "family");
      // An author without a family name may carry a single "name" instead, which then takes the
      // family field. With neither, the entry is skipped.
      if (!family) family = text_member(a, "name");
      if (!family || family->empty()) continue;
      Author author;
      author.family = std::move(*family);
      author.given = text_member(a, "given");
      if (auto o = text_member(a, "ORCID")) author.orcid = text::normalize_orcid(*o);
      r.authors.push_back(std::move(author));
    }
  }
  if (const auto* c = member(work, "container-title")) r.journal = first_str(*c);
  if (const auto* issued = member(work, "issued")) {
    // The date is an array of arrays, so [[2021, 5, 3]] yields 2021: the first number of the first
    // date.
    if (const auto* parts = member(*issued, "date-parts"); parts && parts->is_array() && !parts->empty()) {
      const auto& first = parts->front();
      if (first.is_array() && !first.empty()) r.year = json_year(first.front());
    }
  }
  r.volume = text_member(work, "volume");
  r.issue = text_member(work, "issue");
  r.pages = text_member(work, "page");
  r.language = text_member(work, "language");
  if (const auto* lic = member(work, "license"); lic && lic->is_array() && !lic->empty()) {
    r.license = text_member(lic->front(), "URL");
  }
  if (auto abstract = text_member(work, "abstract")) {
    std::string a = strip_tags(*abstract);
    // An abstract that held nothing but markup leaves the record at metadata only.
    if (!a.empty()) {
      r.abstract_text = std::move(a);
      r.text_availability = contracts::evidence::TextAvailability::Abstract;
    }
  }
  if (const auto* funders = member(work, "funder"); funders && funders->is_array()) {
    for (const auto& f : *funders) {
      auto name = text_member(f, "name");
      if (name && std::find(r.funders.begin(), r.funders.end(), *name) == r.funders.end()) r.funders.push_back(*name);
    }
  }
  const auto type = text_member(work, "type");
  if (type && !type->empty()) r.publication_types.push_back(*type);
  if (auto subtype = text_member(work, "subtype")) r.publication_types.push_back(*subtype);
  // An absent type compares unequal to the text, so no separate check is needed.
  if (type == "posted-content") {
    add_notice(r.notices, SourceNotice::Preprint);
    if (const auto* rel = member(work, "relation")) {
      if (const auto* of = member(*rel, "is-preprint-of"); of && of->is_array() && !of->empty()) {
        add_notice(r.notices, SourceNotice::HasPublishedVersion);
      }
    }
  }
  if (const auto* updates = member(work, "updated-by"); updates && updates->is_array()) {
    for (const auto& u : *updates) {
      if (!u.is_object()) continue;
      // Lower case and underscores bring spellings together: "Partial Retraction" and
      // "partial-retraction" both become "partial_retraction". A kind not listed below adds no
      // notice.
      std::string kind = privacy::detector::lower(text_member(u, "type").value_or(""));
      std::replace(kind.begin(), kind.end(), ' ', '_');
      std::replace(kind.begin(), kind.end(), '-', '_');
      if (kind == "removal" || kind == "retraction" || kind == "partial_retraction") {
        add_notice(r.notices, SourceNotice::Retracted);
      } else if (kind == "erratum" || kind == "correction" || kind == "corrigendum") {
        add_notice(r.notices, SourceNotice::Corrected);
      } else if (kind == "withdrawal") {
        add_notice(r.notices, SourceNotice::Withdrawn);
      } else if (kind == "expression_of_concern") {
        add_notice(r.notices, SourceNotice::ExpressionOfConcern);
      }
    }
  }
  // Must follow the title and publication types, which are its only inputs. A work whose sole type
  // is "posted-content" becomes Preprint.
  r.evidence_type = classify_evidence(r.publication_types, r.title);
  return r;
}

// The parser's exception stops here and becomes an error marked as not retryable, with the place
// of the fault in its detail.
Result<nlohmann::json> parse_body(std::string_view body) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    return contracts::fail(unreadable_answer(kUnreadable, json_fault_detail(e, body), false));
  }
}

// Valid JSON without a "message" member counts as no record, not as an error.
Result<std::optional<SourceRecord>> parse_single(std::string_view body) {
  auto doc = parse_body(body);
  if (!doc) return contracts::fail(std::move(doc).error());
  const auto* message = member(*doc, "message");
  if (!message) return std::optional<SourceRecord>();
  return parse_work(*message);
}

// Works that parse_work rejects are skipped, so the result can be shorter than "items" and
// positions do not correspond.
Result<std::vector<SourceRecord>> parse_list(std::string_view body) {
  auto doc = parse_body(body);
  if (!doc) return contracts::fail(std::move(doc).error());
  std::vector<SourceRecord> out;
  const auto* message = member(*doc, "message");
  const auto* items = message ? member(*message, "items") : nullptr;
  if (!items || !items->is_array()) return out;
  for (const auto& w : *items) {
    if (auto r = parse_work(w)) out.push_back(std::move(*r));
  }
  return out;
}

Result<std::optional<SourceRecord>> fetch_doi(const AppContext& ctx, std::string_view doi) {
  const std::string url = endpoints(ctx).crossref + "/works/" + encode_doi_path(doi);
  auto answer = fetch(ctx, {std::string(kOriginCrossref), url, std::string(kAcceptJson)});
  if (!answer) return contracts::fail(std::move(answer).error());
  if (answer->status == 404) return std::optional<SourceRecord>();
  return parse_single(answer->body);
}

// Records come back in the order of the answers, and a DOI without a record leaves no gap or
// marker, so callers must match by DOI. An error in a later batch discards what earlier ones
// collected.
Result<std::vector<SourceRecord>> fetch_dois(const AppContext& ctx, const std::vector<std::string>& dois) {
  std::vector<SourceRecord> out;
  if (dois.empty()) return out;
  const std::string base = endpoints(ctx).crossref;
  // With 45 DOIs the batches cover 0 to 19, 20 to 39 and 40 to 44; the last asks for 5 rows.
  for (std::size_t from = 0; from < dois.size(); from += kDoiBatch) {
    const std::size_t to = std::min(dois.size(), from + kDoiBatch);
    std::string filter;
    for (std::size_t i = from; i < to; ++i) filter += (i > from ? "," : "") + ("doi:" + dois[i]);
    // The row count equals the batch size, leaving room for one record per DOI asked for. The
    // filter is encoded as a whole, its colons and commas included.
    const std::string url = fmt::format("{}/works?rows={}&filter={}", base, to - from, form_encode(filter));
    auto answer = fetch(ctx, {std::string(kOriginCrossref), url, std::string(kAcceptJson)});
    if (!answer) return contracts::fail(std::move(answer).error());
    if (answer->status == 404) continue;
    auto records = parse_list(answer->body);
    if (!records) return contracts::fail(std::move(records).error());
    for (auto& r : *records) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace crossref

std::shared_ptr<CrossrefProvider> CrossrefProvider::create(const std::shared_ptr<AppContext>& ctx) {
  return std::make_shared<CrossrefProvider>(ctx);
}

Result<std::optional<SourceRecord>> CrossrefProvider::resolve_doi(std::string_view doi) {
  auto ctx = lock_context(ctx_);
  if (!ctx) return contracts::fail(std::move(ctx).error());
  return crossref::fetch_doi(**ctx, doi);
}

// The context is checked first, so a call after shutdown reports the missing context and not the
// unsupported operation.
Result<std::optional<SourceRecord>> CrossrefProvider::resolve_pmid(std::string_view /*pmid*/) {
  auto ctx = lock_context(ctx_);
  if (!ctx) return contracts::fail(std::move(ctx).error());
  return contracts::fail(AppError::make(contracts::ErrorCode::Unsupported, std::string(crossref::kNoPmid)));
}

Result<std::vector<SourceRecord>> CrossrefProvider::search(const contracts::traits::EvidenceSearch& query) {
  auto ctx = lock_context(ctx_);
  if (!ctx) return contracts::fail(std::move(ctx).error());
  // The requested count is brought into 1 to 50: 0 becomes 1 and 200 becomes 50.
  const std::uint32_t rows = query.max_results == 0 ? 1 : std::min<std::uint32_t>(query.max_results, 50);
  std::string url = fmt::format("{}/works?rows={}&query.bibliographic={}", endpoints(**ctx).crossref, rows,
                                form_encode(query.query));
  if (query.from_year) url += fmt::format("&filter=from-pub-date:{}", *query.from_year);
  auto answer = fetch(**ctx, {std::string(kOriginCrossref), url, std::string(kAcceptJson)});
  if (!answer) return contracts::fail(std::move(answer).error());
  return crossref::parse_list(answer->body);
}

}  // namespace evidence::providers
