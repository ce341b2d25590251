// The MeSH thesaurus of the NLM, through the same E-utilities service as PubMed (database "mesh"):
// a term to descriptor uids (esearch), the uids to descriptors (esummary). The focus areas keep the
// descriptors they receive as `MeshDescriptor` JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"

namespace evidence::providers::mesh {

using contracts::AppError;
using contracts::Result;
using core::context::AppContext;

inline constexpr std::size_t kMaxTermChars = 200;
inline constexpr std::uint32_t kMaxUids = 20;
inline constexpr std::string_view kUnreadable = "La NLM ha devuelto una respuesta que no se puede interpretar.";

// One descriptor. Written with all six keys (scope_note null when there is none); read with
// scope_note optional, other keys ignored, a repeated key refused.
struct MeshDescriptor {
  std::string ui;                          // "D" and digits
  std::string name;                        // the first MeSH term as the service writes it
  std::optional<std::string> scope_note;   // trimmed, never empty
  std::vector<std::string> entry_terms;    // the other MeSH terms, in the service's order
  std::vector<std::string> tree_numbers;   // in the service's order, empty texts kept
  std::string retrieved_at;                // when the lookup ran
  friend bool operator==(const MeshDescriptor&, const MeshDescriptor&) = default;
};
LUMI_JSON_RECORD(MeshDescriptor, ui, name, scope_note, entry_terms, tree_numbers, retrieved_at)

// The esearch answer.
struct MeshSearch {
  std::vector<std::string> ids;  // descriptor uids, answer order
  std::vector<std::string> phrases_not_found;
  std::optional<std::string> query_translation;  // none when missing or empty
  std::uint32_t count = 0;
};

struct MeshLookup {
  std::string term;  // white space collapsed
  std::vector<MeshDescriptor> descriptors;  // in the order of the esearch uids
  std::vector<std::string> phrases_not_found;
  std::optional<std::string> query_translation;
  std::uint32_t count = 0;
  std::string retrieved_at;  // the time stamp of every descriptor of this lookup
};

// esearch then, when it finds uids, esummary; at most `limit` uids (kept within 1..20). An empty
// term or one beyond 200 characters is refused before any request. Blocks; run it on a worker.
Result<MeshLookup> lookup(const AppContext& ctx, std::string_view term, std::uint32_t limit);

Result<MeshSearch> parse_mesh_esearch(std::string_view body);
// Descriptors for the given uids in their order; entries that are not usable descriptors, and
// repeats of a ui already made, give nothing.
Result<std::vector<MeshDescriptor>> parse_mesh_esummary(std::string_view body, const std::vector<std::string>& uids,
                                                        std::string_view retrieved_at);
// PROVIDER_ERROR (retryable) for a body that is not JSON, with the reader's fault and position.
AppError unreadable(const nlohmann::json::parse_error& error, std::string_view body);

}  // namespace evidence::providers::mesh
