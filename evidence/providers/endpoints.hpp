// Where the four bibliographic services live (setting "evidence.endpoints", changed only by the
// development command) and the user's optional API keys (secret store). Both are read afresh on
// every request; nothing here keeps state.
#pragma once

#include <string>
#include <string_view>

#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"

namespace evidence::providers {

using core::context::AppContext;

inline constexpr std::string_view kEndpointsSetting = "evidence.endpoints";
inline constexpr std::string_view kPubmedKeyEntry = "evidence.pubmed_api_key";
inline constexpr std::string_view kOpenAlexKeyEntry = "evidence.openalex_api_key";

// Base addresses: scheme, host and an optional path, no trailing "/" and no query. Used exactly as
// stored.
struct Endpoints {
  std::string pubmed;
  std::string crossref;
  std::string openalex;
  std::string orcid;

  // The built-in addresses, on hosts of the egress firewall's default rules.
  static Endpoints defaults();
  friend bool operator==(const Endpoints&, const Endpoints&) = default;
};
LUMI_JSON_RECORD(Endpoints, pubmed, crossref, openalex, orcid)

// The stored record, or the whole built-in record when there is none or it cannot be read (a
// database failure included). Never fails.
Endpoints endpoints(const AppContext& ctx);

// The secret-store entry's text form-encoded after `prefix`, or "" when there is no entry, an
// empty one, or the store failed.
std::string key_param(const AppContext& ctx, std::string_view entry, std::string_view prefix);

namespace pubmed {
// "" or "&api_key=" and the encoded PubMed key.
std::string api_key_param(const AppContext& ctx);
}  // namespace pubmed

namespace openalex {
// "" or the separator ("?" or "&"), "api_key=" and the encoded OpenAlex key.
std::string key_param(const AppContext& ctx, char separator);
}  // namespace openalex

namespace strategies {
// The PubMed key rule, for the strategy runs.
std::string pubmed_key_param(const AppContext& ctx);
}  // namespace strategies

}  // namespace evidence::providers
