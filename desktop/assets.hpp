// The front end's files, embedded at build time (Brotli-compressed), and the page's security policy.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace desktop {

struct WebAsset {
  const char* key;       // "/index.html", "/assets/index-B78Xt_Cz.js"
  std::size_t offset;    // into web_blob()
  std::size_t size;      // compressed bytes
  std::size_t raw_size;  // bytes once decompressed
};

// Generated at build time.
const unsigned char* web_blob();
const std::vector<WebAsset>& web_assets();
const std::vector<std::string>& web_script_hashes();
const std::map<std::string, std::vector<std::string>>& web_document_hashes();

struct ServedAsset {
  std::string key;   // the key actually served (after the fallbacks)
  std::string mime;
  std::string body;  // decompressed
  std::optional<std::string> csp;  // set on HTML answers
};

// Answers a request for `path` of the application's origin: "" and "/" give "/index.html"; an
// unknown path tries path + ".html", then path + "/index.html", and finally "/index.html".
std::optional<ServedAsset> serve_asset(std::string_view path);

// The content security policy of every HTML answer, with the script hashes added.
std::string content_security_policy(std::string_view html_key);

std::string mime_for_key(std::string_view key);

// The Content-Type header of an answer of media type `mime`: text, SVG and JSON files are UTF-8
// and say so.
std::string content_type_header(std::string_view mime);

// Every header of the answer for `asset`: Content-Type, "X-Content-Type-Options: nosniff" and, on
// HTML answers, the Content-Security-Policy. WebKit takes this set in place of the media type
// given to the response separately, and under nosniff it refuses a style sheet or a script whose
// Content-Type is missing: the set must name the type itself.
std::vector<std::pair<std::string, std::string>> response_headers(const ServedAsset& asset);

}  // namespace desktop
