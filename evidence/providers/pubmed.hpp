// PubMed E-utilities: esearch (a term to PMIDs, JSON) and efetch (PMIDs to citations, XML), and
// the PubMed provider service.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"

namespace evidence::providers {

using contracts::Result;
using contracts::evidence::SourceRecord;
using core::context::AppContext;

namespace pubmed {

inline constexpr std::size_t kEfetchChunk = 100;
// The PubMed article pages behind `canonical_url` (fixed, never taken from the endpoints).
inline constexpr std::string_view kArticleHost = "pubmed.ncbi.nlm.nih.gov";
inline constexpr std::string_view kUnreadable = "PubMed ha devuelto una respuesta que no se puede interpretar.";
inline constexpr std::string_view kRejected = "PubMed no ha aceptado la consulta.";

// PMIDs of one esearch, in answer order (the total count is never read).
Result<std::vector<std::string>> search_ids(const AppContext& ctx, std::string_view term, std::uint32_t retmax,
                                            std::string_view sort);
// Records of efetch answers in chunks of 100, only for PMIDs asked for; no request for no PMIDs.
Result<std::vector<SourceRecord>> fetch_pmids(const AppContext& ctx, const std::vector<std::string>& pmids);
// The first PMID esearch finds for "{doi}[AID]".
Result<std::optional<std::string>> pmid_for_doi(const AppContext& ctx, std::string_view doi);

Result<std::vector<std::string>> parse_esearch(std::string_view body);
Result<std::vector<SourceRecord>> parse_efetch(std::string_view body);

// Tree helpers: the first direct child of that name; the all_text of the first element of that
// name in the subtree (the element itself included), none when missing or empty; the element's
// text nodes in document order with white space collapsed.
pugi::xml_node child(pugi::xml_node element, const char* name);
std::optional<std::string> text_of(pugi::xml_node element, const char* name);
std::string all_text(pugi::xml_node element);

// The parse flags of every efetch answer: whitespace-only text nodes are kept, so inline markup
// separated by a blank keeps its blank.
inline constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata;

}  // namespace pubmed

class PubmedProvider final : public contracts::traits::EvidenceProvider {
 public:
  static std::shared_ptr<PubmedProvider> create(const std::shared_ptr<AppContext>& ctx);
  explicit PubmedProvider(std::weak_ptr<AppContext> ctx) : ctx_(std::move(ctx)) {}
  std::string name() const override { return "pubmed"; }
  Result<std::optional<SourceRecord>> resolve_doi(std::string_view doi) override;
  Result<std::optional<SourceRecord>> resolve_pmid(std::string_view pmid) override;
  Result<std::vector<SourceRecord>> search(const contracts::traits::EvidenceSearch& query) override;

 private:
  std::weak_ptr<AppContext> ctx_;
};

}  // namespace evidence::providers
