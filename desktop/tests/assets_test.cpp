// The headers each embedded file is served with. WebKit takes the header set of an answer in place
// of its separate media type and, under nosniff, drops a style sheet or script without
// Content-Type: the page then shows unstyled.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/assets.hpp"

namespace assets_test {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> values_of(const Headers& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (n == name) out.push_back(v);
  }
  return out;
}

TEST(ResponseHeaders, NameTheTypeOfEachKindOfFile) {
  struct Case {
    const char* key;
    const char* content_type;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-B78Xt_Cz.js", "text/javascript; charset=utf-8"},
      {"/assets/index-By_Jkhqf.css", "text/css; charset=utf-8"},
      {"/favicon.svg", "image/svg+xml; charset=utf-8"},
      {"/assets/ibm-plex-sans-latin-400-normal-CDDApCn2.woff2", "font/woff2"},
      {"/assets/ibm-plex-sans-latin-400-normal-CYLoc0-x.woff", "font/woff"},
      {"/assets/IBMPlexSans-Regular-AbCdEf12.ttf", "font/ttf"},
      {"/assets/datos", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    desktop::ServedAsset asset{c.key, desktop::mime_for_key(c.key), "", std::nullopt};
    if (asset.mime == "text/html") asset.csp = desktop::content_security_policy(c.key);
    const Headers headers = desktop::response_headers(asset);
    EXPECT_EQ(values_of(headers, "Content-Type"), std::vector<std::string>{c.content_type}) << c.key;
    EXPECT_EQ(values_of(headers, "X-Content-Type-Options"), std::vector<std::string>{"nosniff"}) << c.key;
    EXPECT_EQ(values_of(headers, "Content-Security-Policy").size(), asset.csp ? 1u : 0u) << c.key;
  }
}

// Every file of the embedded front end (or of the placeholder page) as the window asks for it.
TEST(ResponseHeaders, EveryEmbeddedFileCarriesItsContentType) {
  ASSERT_FALSE(desktop::web_assets().empty());
  for (const auto& entry : desktop::web_assets()) {
    auto asset = desktop::serve_asset(entry.key);
    ASSERT_TRUE(asset.has_value()) << entry.key;
    ASSERT_EQ(asset->key, entry.key);
    const auto types = values_of(desktop::response_headers(*asset), "Content-Type");
    ASSERT_EQ(types.size(), 1u) << entry.key;
    EXPECT_TRUE(types[0].starts_with(desktop::mime_for_key(entry.key))) << entry.key << ": " << types[0];
  }
}

}  // namespace

}  // namespace assets_test
