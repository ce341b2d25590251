/*
 * Turns a request path into a decompressed file from the embedded blob, with the headers to send
 * beside it. serve_asset finds an entry by exact key, inflates it and attaches the policy to HTML;
 * response_headers then turns that result into header pairs. Nothing is cached here, so each
 * request decompresses its file again.
 */
#include "desktop/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace desktop {
namespace {

const WebAsset* find(std::string_view key) {
  for (const auto& a : web_assets()) {
    if (key == a.key) return &a;
  }
  return nullptr;
}

// The table's raw_size sizes the buffer up front; out_size goes in as the capacity and comes back
// as the bytes written.
std::optional<std::string> decompress(const WebAsset& a) {
  std::string out(a.raw_size, '\0');
  std::size_t out_size = a.raw_size;
  auto rc = BrotliDecoderDecompress(a.size, web_blob() + a.offset, &out_size,
                                    reinterpret_cast<uint8_t*>(out.data()));
  // A shorter result would leave trailing zero bytes in the body, so a size mismatch counts as a
  // failure too.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != a.raw_size) return std::nullopt;
  return out;
}

}  // namespace

std::string mime_for_key(std::string_view key) {
  // Takes the last dot of the whole key, so "/v1.2/readme" yields "2/readme" and ends as
  // application/octet-stream.
  auto dot = key.rfind('.');
  auto ext = dot == std::string_view::npos ? std::string_view{} : key.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "ttf") return "font/ttf";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

std::string content_type_header(std::string_view mime) {
  std::string out(mime);
  if (mime.starts_with("text/") || mime == "image/svg+xml" || mime == "application/json") out += "; charset=utf-8";
  return out;
}

std::vector<std::pair<std::string, std::string>> response_headers(const ServedAsset& asset) {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("Content-Type", content_type_header(asset.mime));
  out.emplace_back("X-Content-Type-Options", "nosniff");
  if (asset.csp) out.emplace_back("Content-Security-Policy", *asset.csp);
  return out;
}

std::string content_security_policy(std::string_view html_key) {
  std::string script_src = "'self' 'wasm-unsafe-eval'";
  for (const auto& h : web_script_hashes()) script_src += " " + h;
  const auto& docs = web_document_hashes();
  if (auto it = docs.find(std::string(html_key)); it != docs.end()) {
    for (const auto& h : it->second) script_src += " " + h;
  }
  const std::string loopback = "http://127.0.0.1:*";
  return "default-src 'self'; base-uri 'self'; script-src " + script_src +
         "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data: blob: " + loopback +
         "; media-src 'self' blob: " + loopback + "; connect-src 'self' ipc: http://ipc.localhost " + loopback +
         "; worker-src 'self' blob:; object-src 'none'; form-action 'none'; frame-ancestors 'none'";
}

// A missing mark gives npos, the largest value, so std::min picks the earlier mark or keeps the
// whole path: "/a?x#y" becomes "/a".
std::optional<ServedAsset> serve_asset(std::string_view path) {
  // Query and fragment never name a file.
  path = path.substr(0, std::min(path.find('?'), path.find('#')));
  std::string key(path);
  if (key.empty() || key == "/") key = "/index.html";
  const WebAsset* a = find(key);
  if (!a) a = find(key + ".html");
  if (!a) {
    std::string dir = key;
    // Avoids a double slash: both "/guide" and "/guide/" look up "/guide/index.html".
    if (!dir.ends_with('/')) dir += '/';
    a = find(dir + "index.html");
  }
  if (!a) a = find("/index.html");
  if (!a) return std::nullopt;
  auto body = decompress(*a);
  if (!body) return std::nullopt;
  // Type and policy follow the entry found, not the path asked for: an unknown "/x.png" answered
  // with "/index.html" goes out as text/html.
  ServedAsset out{a->key, mime_for_key(a->key), std::move(*body), std::nullopt};
  if (out.mime == "text/html") out.csp = content_security_policy(out.key);
  return out;
}

}  // namespace desktop
