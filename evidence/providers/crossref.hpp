// Crossref REST works: single DOIs, searches and batched DOI lookups, and the Crossref provider.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"

namespace evidence::providers {

using contracts::Result;
using contracts::evidence::SourceRecord;
using core::context::AppContext;

namespace crossref {

inline constexpr std::size_t kDoiBatch = 20;
inline constexpr std::string_view kUnreadable = "Crossref ha devuelto una respuesta que no se puede interpretar.";
inline constexpr std::string_view kNoPmid = "Crossref no resuelve PMID; usa PubMed.";
// The DOI resolver's address prefix of `canonical_url`.
inline constexpr std::string_view kResolverPrefix = "https://doi.org/";

// The record of one DOI; none when Crossref answers 404.
Result<std::optional<SourceRecord>> fetch_doi(const AppContext& ctx, std::string_view doi);

// Records for the DOIs, asked 20 at a time through the "filter" parameter; no request for none.
Result<std::vector<SourceRecord>> fetch_dois(const AppContext& ctx, const std::vector<std::string>& dois);

Result<nlohmann::json> parse_body(std::string_view body);
Result<std::optional<SourceRecord>> parse_single(std::string_view body);
Result<std::vector<SourceRecord>> parse_list(std::string_view body);
// None when the work has no valid DOI; malformed fields stay as the blank record left them.
std::optional<SourceRecord> parse_work(const nlohmann::json& work);
// The first element of an array when it is a text, white space collapsed; none when nothing is left.
std::optional<std::string> first_str(const nlohmann::json& value);
// JATS markup out: tags dropped, each ">" a blank, &lt; &gt; &amp; decoded after, white space collapsed.
std::string strip_tags(std::string_view text);
// The DOI form-encoded with its slashes kept, for the /works/ path.
std::string encode_doi_path(std::string_view doi);

}  // namespace crossref

class CrossrefProvider final : public contracts::traits::EvidenceProvider {
 public:
  static std::shared_ptr<CrossrefProvider> create(const std::shared_ptr<AppContext>& ctx);
  explicit CrossrefProvider(std::weak_ptr<AppContext> ctx) : ctx_(std::move(ctx)) {}
  std::string name() const override { return "crossref"; }
  Result<std::optional<SourceRecord>> resolve_doi(std::string_view doi) override;
  Result<std::optional<SourceRecord>> resolve_pmid(std::string_view pmid) override;
  Result<std::vector<SourceRecord>> search(const contracts::traits::EvidenceSearch& query) override;

 private:
  std::weak_ptr<AppContext> ctx_;
};

}  // namespace evidence::providers
