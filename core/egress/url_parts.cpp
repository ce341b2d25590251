#include "core/egress/url_parts.hpp"

#include <curl/curl.h>

#include "core/egress/url.hpp"

namespace core::egress {
namespace {

std::optional<std::string> part(CURLU* h, CURLUPart p, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(h, p, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

std::optional<UrlParts> url_parts(std::string_view text) {
  auto parsed = ParsedUrl::parse(text);
  if (!parsed) return std::nullopt;
  CURLU* h = parsed->handle();
  UrlParts out;
  out.scheme = parsed->scheme();
  out.host = parsed->host();
  out.user = part(h, CURLUPART_USER).value_or("");
  out.has_password = parsed->has_password();
  out.has_query = part(h, CURLUPART_QUERY).has_value();
  out.has_fragment = part(h, CURLUPART_FRAGMENT).has_value();
  out.port = part(h, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).value_or("");
  out.path = parsed->path();
  out.url = part(h, CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  return out;
}

}  // namespace core::egress
