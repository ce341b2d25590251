#include "core/egress/url_parts.hpp"

#include <curl/curl.h>

namespace core::egress {
namespace {

struct CurlUrl {
  CURLU* h = curl_url();
  CurlUrl() = default;
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;
  ~CurlUrl() { curl_url_cleanup(h); }
  std::optional<std::string> part(CURLUPart p, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, p, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

}  // namespace

std::optional<UrlParts> url_parts(std::string_view text) {
  CurlUrl u;
  if (u.h == nullptr) return std::nullopt;
  const std::string owned(text);
  if (curl_url_set(u.h, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  UrlParts out;
  out.scheme = u.part(CURLUPART_SCHEME).value_or("");
  out.host = u.part(CURLUPART_HOST).value_or("");
  out.user = u.part(CURLUPART_USER).value_or("");
  out.has_password = u.part(CURLUPART_PASSWORD).has_value();
  out.has_query = u.part(CURLUPART_QUERY).has_value();
  out.url = u.part(CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  return out;
}

}  // namespace core::egress
