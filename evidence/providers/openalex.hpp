// OpenAlex works: single works by DOI or PMID, free-text searches, and the OpenAlex provider.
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

namespace openalex {

inline constexpr std::string_view kUnreadable = "OpenAlex ha devuelto una respuesta que no se puede interpretar.";
inline constexpr std::string_view kResolverPrefix = "https://doi.org/";
inline constexpr std::string_view kWorkPrefix = "https://openalex.org/";

// One work by an identifier the works service accepts (a DOI address, "pmid:123", "W123"); none for
// a 404 or a document that makes no record. The identifier is form-encoded with "/" and ":" kept,
// so a "#" or "?" inside an old DOI cannot cut the path.
Result<std::optional<SourceRecord>> fetch_work(const AppContext& ctx, std::string_view id);
// The identifier as it goes into the /works/ path.
std::string encode_work_id(std::string_view id);

Result<nlohmann::json> parse_body(std::string_view body);
// None when the work has no text "id".
std::optional<SourceRecord> parse_work(const nlohmann::json& work);
// Words in ascending position order joined by blanks; none when the index is not an object, is
// empty, or holds anything but arrays of non-negative integers.
std::optional<std::string> abstract_from_index(const nlohmann::json& index);

}  // namespace openalex

class OpenAlexProvider final : public contracts::traits::EvidenceProvider {
 public:
  static std::shared_ptr<OpenAlexProvider> create(const std::shared_ptr<AppContext>& ctx);
  explicit OpenAlexProvider(std::weak_ptr<AppContext> ctx) : ctx_(std::move(ctx)) {}
  std::string name() const override { return "openalex"; }
  Result<std::optional<SourceRecord>> resolve_doi(std::string_view doi) override;
  Result<std::optional<SourceRecord>> resolve_pmid(std::string_view pmid) override;
  Result<std::vector<SourceRecord>> search(const contracts::traits::EvidenceSearch& query) override;

 private:
  std::weak_ptr<AppContext> ctx_;
};

}  // namespace evidence::providers
