// The one road of the bibliographic providers to the network: a GET of category BIBLIOGRAPHY
// through the egress firewall, revalidated against the local copy kept in evidence_http_cache.
// The cache never answers on its own: every call sends a request, and an unchanged resource comes
// back as 304 and is served from the stored copy. All calls block; run them on worker threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"
#include "core/context/context.hpp"

namespace evidence::providers {

using contracts::AppError;
using contracts::Result;
using core::context::AppContext;

inline constexpr std::string_view kOriginPubmed = "evidence.pubmed";
inline constexpr std::string_view kOriginCrossref = "evidence.crossref";
inline constexpr std::string_view kOriginOpenAlex = "evidence.openalex";
inline constexpr std::string_view kOriginOrcid = "evidence.orcid";
inline constexpr std::string_view kAcceptJson = "application/json";
inline constexpr std::string_view kAcceptXml = "text/xml";

// One request: the origin label (names the calling feature in the egress log and in errors, and
// decides the repeats), the full URL and the accept header. A struct, so that no two adjacent
// texts can be swapped unnoticed.
struct ProviderRequest {
  std::string origin;
  std::string url;
  std::string accept;
};

struct ProviderResponse {
  std::uint16_t status = 0;  // after a 304 revalidation, the stored status
  std::string body;          // invalid UTF-8 replaced by U+FFFD
  bool from_cache = false;   // the stored copy, served after a 304
};

// application/x-www-form-urlencoded bytes: A-Z a-z 0-9 * - . _ unchanged, space "+", every other
// byte "%XX" in upper-case hex.
std::string form_encode(std::string_view bytes);

// The URL without its "api_key=" query pieces (the user's key never reaches the cache).
std::string cache_key(std::string_view url);

// Repeats the egress layer may make: none for OpenAlex (exactly "evidence.openalex"), else two.
std::uint32_t max_retries_for(std::string_view origin);

// The JSON reader's description of a syntax error, then " at line L column C" (from the body).
std::string json_fault_detail(const nlohmann::json::parse_error& error, std::string_view body);

// Revalidates the stored copy by ETag, sends the GET, stores answers 200 to 299. A 404 is
// returned as such; 429 or a 403 about a rate limit is RATE_LIMITED; every other status
// PROVIDER_ERROR "HTTP {status}". Egress and database errors are passed on unchanged.
Result<ProviderResponse> fetch(const AppContext& ctx, const ProviderRequest& request);

// Decimal texts of the answers: an optional sign ("+" or "-"), then digits only, no blanks.
std::optional<std::int32_t> parse_i32(std::string_view text);
// An optional "+", then digits only; anything else, or a number beyond 32 bits, gives 0.
std::uint32_t parse_u32_or_zero(std::string_view text);
// A JSON integer as a year: any signed 64-bit value narrowed to 32 bits; floats, texts and unsigned
// values beyond the signed 64-bit range give none.
std::optional<std::int32_t> json_year(const nlohmann::json& value);

// The member `key` of a JSON object; none when `obj` is not an object or has no such member.
const nlohmann::json* member(const nlohmann::json& obj, const char* key);
// The member `key` when it is a text; none for a missing object, member or another type.
std::optional<std::string> text_member(const nlohmann::json* obj, const char* key);
inline std::optional<std::string> text_member(const nlohmann::json& obj, const char* key) {
  return text_member(&obj, key);
}

// The context a provider refers to weakly; INTERNAL "el contexto de aplicación ya no existe" when
// it is gone.
Result<std::shared_ptr<AppContext>> lock_context(const std::weak_ptr<AppContext>& weak);

// The unreadable-answer error of a provider: PROVIDER_ERROR with its own sentence and the
// reader's fault as detail.
AppError unreadable_answer(std::string_view message, std::string detail, bool retryable);

namespace strategies {

struct UncachedResponse {
  std::uint16_t status = 0;
  std::string body;
};

// The same request and classification without the cache (strategy runs always ask afresh).
Result<UncachedResponse> fetch_uncached(const AppContext& ctx, const ProviderRequest& request);

}  // namespace strategies

}  // namespace evidence::providers
