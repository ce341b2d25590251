/*
 * Supplies the service addresses and the optional API key parameters that go into request URLs.
 * Reading problems are absorbed here: addresses fall back to the built-in set, and a key that
 * cannot be read is left out, so the request goes without it.
 */
#include "evidence/providers/endpoints.hpp"

#include "core/settings/settings.hpp"
#include "evidence/providers/http.hpp"

namespace evidence::providers {

Endpoints Endpoints::defaults() {
  return Endpoints{"https://eutils.ncbi.nlm.nih.gov/entrez/eutils", "https://api.crossref.org",
                   "https://api.openalex.org", "https://pub.orcid.org/v3.0"};
}

Endpoints endpoints(const AppContext& ctx) {
  auto stored = core::settings::get<Endpoints>(*ctx.db, kEndpointsSetting);
  // The outer check is for a failed read and the inner one for an absent setting; both lead to the
  // defaults.
  if (stored && stored->has_value()) return std::move(**stored);
  return Endpoints::defaults();
}

std::string key_param(const AppContext& ctx, std::string_view entry, std::string_view prefix) {
  if (!ctx.secrets) return {};
  auto key = ctx.secrets->get(entry);
  if (!key || !key->has_value() || (*key)->empty()) return {};
  return std::string(prefix) + form_encode(**key);
}

namespace pubmed {
std::string api_key_param(const AppContext& ctx) { return key_param(ctx, kPubmedKeyEntry, "&api_key="); }
}  // namespace pubmed

namespace openalex {
std::string key_param(const AppContext& ctx, char separator) {
  // The qualification is needed: inside this namespace the two-argument key_param hides the
  // general one.
  return providers::key_param(ctx, kOpenAlexKeyEntry, std::string(1, separator) + "api_key=");
}
}  // namespace openalex

namespace strategies {
std::string pubmed_key_param(const AppContext& ctx) { return pubmed::api_key_param(ctx); }
}  // namespace strategies

}  // namespace evidence::providers
