/*
 * Parses an address with libcurl's URL API and keeps both the handle and copies of the parts that
 * are asked for often. parse fills everything once, so the accessors cannot fail later. Each
 * object owns its handle; copying duplicates it.
 */
#include "core/egress/url.hpp"

#include <curl/curl.h>

namespace core::egress {

namespace {

std::optional<std::string> url_part(CURLU* u, CURLUPart which) {
  char* out = nullptr;
  // libcurl allocates the text, so it is copied and released with curl_free. A missing part and a
  // failed read both give none.
  if (curl_url_get(u, which, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string text(out);
  curl_free(out);
  return text;
}

void ascii_lower(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

void ParsedUrl::Deleter::operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }

std::optional<ParsedUrl> ParsedUrl::parse(std::string_view text) {
  std::string copy(text);
  // c_str would end at an embedded NUL, and libcurl would then parse a shorter address than the
  // caller passed.
  if (copy.find('\0') != std::string::npos) return std::nullopt;
  ParsedUrl url;
  url.handle_.reset(curl_url());
  if (!url.handle_) return std::nullopt;
  // Schemes curl does not speak still parse, so that the decision (not the parser) refuses them.
  if (curl_url_set(url.handle_.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  auto scheme = url_part(url.handle_.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  url.scheme_ = std::move(*scheme);
  ascii_lower(url.scheme_);
  url.host_ = url_part(url.handle_.get(), CURLUPART_HOST).value_or("");
  url.path_ = url_part(url.handle_.get(), CURLUPART_PATH).value_or("");
  if (url.path_.empty()) url.path_ = "/";
  auto user = url_part(url.handle_.get(), CURLUPART_USER);
  // An empty user name counts as no user, while a password counts as soon as libcurl reports one.
  url.has_user_ = user && !user->empty();
  url.has_password_ = url_part(url.handle_.get(), CURLUPART_PASSWORD).has_value();
  return url;
}

ParsedUrl::ParsedUrl(const ParsedUrl& other)
    : handle_(curl_url_dup(other.handle_.get())),
      scheme_(other.scheme_),
      host_(other.host_),
      path_(other.path_),
      has_user_(other.has_user_),
      has_password_(other.has_password_) {}

ParsedUrl& ParsedUrl::operator=(const ParsedUrl& other) {
  if (this != &other) {
    // Copying first and then moving leaves this object unchanged if the copy throws.
    ParsedUrl copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ParsedUrl::~ParsedUrl() = default;

}  // namespace core::egress
