// Saved literature search strategies: the text work around a PubMed query (PubMed syntax, with at
// most one recency clause such as "last 30 days"[edat]) and an OpenAlex query (a parameter string
// of search, filter and sort, dated through the placeholders "{desde}" and "{hasta}"), and the
// readers of the two services' answers. Pure functions: no network, storage or settings. The
// uncached request and the PubMed key of the runs are in http.hpp and endpoints.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"

namespace evidence::providers::strategies {

using contracts::Result;
using contracts::evidence::SourceRecord;

inline constexpr std::size_t kMaxQueryChars = 4000;
inline constexpr std::uint32_t kMaxRecencyDays = 3650;
inline constexpr std::uint32_t kMaxOpenAlexPerPage = 50;
inline constexpr std::string_view kDesde = "{desde}";
inline constexpr std::string_view kHasta = "{hasta}";
inline constexpr std::string_view kOpenAlexSelect =
    "id,doi,title,display_name,publication_year,publication_date,ids,language,primary_location,type,authorships,"
    "biblio,is_retracted,abstract_inverted_index,funders";

// A check's Spanish message, shown as it is.
template <class T>
using Checked = tl::expected<T, std::string>;

struct PubmedSearch {
  std::vector<std::string> ids;       // answer order
  std::vector<std::string> warnings;  // what PubMed dropped or ignored, in a fixed order
  std::optional<std::string> query_translation;
  std::uint32_t count = 0;
};

// The parameters of a stored OpenAlex query, trimmed, neither decoded nor dated.
struct OpenAlexQuery {
  std::optional<std::string> search;
  std::optional<std::string> filter;
  std::optional<std::string> sort;
  friend bool operator==(const OpenAlexQuery&, const OpenAlexQuery&) = default;
};

// Byte range of the recency clause, from its opening double quote to its closing "]" inclusive.
struct RecencySpan {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  std::uint32_t days = 0;
  friend bool operator==(const RecencySpan&, const RecencySpan&) = default;
};

struct OpenAlexPage {
  std::vector<SourceRecord> records;
  std::uint32_t total = 0;
};

// A term made safe between double quotes: quotes, brackets, guillemets and control characters
// become blanks, white space collapsed.
std::string pubmed_phrase(std::string_view term);
// Cleaned terms in double quotes joined by "|", repeats (ASCII case ignored) and empty ones dropped.
std::string openalex_terms(const std::vector<std::string>& terms);
// The first `"last ` of the query, when it opens a valid clause.
std::optional<RecencySpan> recency_span(std::string_view query);
// The clause set to `days` (1..3650) with the tag [edat], or added to the query with AND.
std::string pubmed_set_recency(std::string_view query, std::uint32_t days);
// None when the query may be sent, else why not.
std::optional<std::string> check_pubmed_syntax(std::string_view query);
Checked<OpenAlexQuery> parse_openalex_query(std::string_view query);
// The checked query, trimmed and without leading "?", with every placeholder replaced.
Checked<std::string> openalex_resolve(std::string_view query, std::string_view desde, std::string_view hasta);
// The works list address for a resolved query, `per_page` within 1..50.
Checked<std::string> openalex_url(std::string_view base, std::string_view query, std::uint32_t per_page);

// The non-blank texts of a JSON array, each in «», joined with ", "; none when there are none.
std::optional<std::string> quoted_list(const nlohmann::json& value);
Result<PubmedSearch> parse_pubmed_search(std::string_view body);
Result<OpenAlexPage> parse_openalex_list(std::string_view body);

// PubMed's own result order for fetched records: stable, by the position of each record's PMID in
// `ids`; records without a PMID or with one not in `ids` last, in their fetched order.
void sort_by_search_order(std::vector<SourceRecord>& records, const std::vector<std::string>& ids);

}  // namespace evidence::providers::strategies
