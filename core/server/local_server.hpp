// The loopback HTTP server: its state (access token, bound address, preview hub), held by the
// application context from the start, and the serving of its routes once started.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "contracts/error.hpp"
#include "core/server/preview_hub.hpp"
#include "core/server/routes.hpp"

namespace core::server {

// Shortest development token accepted from LUMIVALE_DEV_TOKEN.
inline constexpr std::size_t kMinDevTokenLength = 32;
// Largest body accepted by POST "/rpc/{token}".
inline constexpr std::size_t kRpcBodyLimit = 32u * 1024u * 1024u;

struct BoundAddr {
  std::string host;  // "127.0.0.1"
  std::uint16_t port = 0;
  std::string text() const;  // "127.0.0.1:PORT"
  friend bool operator==(const BoundAddr&, const BoundAddr&) = default;
};

// An HTTP answer before it is sent.
struct HttpAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
};

// The failure envelope {"error": {...}, "ok": false}, keys in alphabetical order, compact.
std::string error_envelope(const contracts::AppError& error);
// The success envelope {"data": <data_json>, "ok": true}.
std::string data_envelope(std::string_view data_json);
// The answer for an error: the failure envelope with the status of its code (INVALID_INPUT 400,
// NOT_FOUND 404, PERMISSION_DENIED 403, anything else 500).
HttpAnswer err_response(const contracts::AppError& error);
int status_for(contracts::ErrorCode code);

// Compares a presented token with the expected one without an early exit over equal lengths.
bool token_matches(std::string_view presented, std::string_view expected);

// The exact list of origins whose pages may read the answers.
bool origin_allowed(std::string_view origin);

class HttpServer;

class LocalServer {
 public:
  // Unbound, with an empty preview hub. The token is LUMIVALE_DEV_TOKEN when `env_overrides` is
  // set and that variable holds valid UTF-8 of at least kMinDevTokenLength bytes, otherwise 32
  // random lowercase hexadecimal digits from the operating system's generator.
  explicit LocalServer(bool env_overrides);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  const std::string& token() const { return token_; }
  std::optional<BoundAddr> bound_addr() const;
  // "http://127.0.0.1:PORT" once started.
  std::optional<std::string> local_base_url() const;

  // Binds 127.0.0.1 at a port the system picks and serves the routes until the process ends (or
  // this object is destroyed). "/rpc/{token}" is served only when `routes.rpc` is set. A second
  // call fails with CONFLICT.
  contracts::Result<BoundAddr> start(Routes routes);

  PreviewHub previews;

 private:
  std::string token_;
  mutable std::shared_mutex addr_mu_;
  std::optional<BoundAddr> bound_addr_;
  std::unique_ptr<HttpServer> http_;
};

}  // namespace core::server
