// The listening side of the loopback server (libmicrohttpd, one thread per connection so that a
// stream held open by one client never delays another).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "contracts/error.hpp"
#include "core/server/preview_hub.hpp"
#include "core/server/routes.hpp"

struct MHD_Daemon;

namespace core::server {

class HttpServer {
 public:
  // Binds 127.0.0.1 at a port the system picks and starts serving.
  static contracts::Result<std::unique_ptr<HttpServer>> start(std::string token, PreviewHub& previews,
                                                              Routes routes);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Used by the request handlers.
  struct Impl;

 private:
  HttpServer() = default;
  std::unique_ptr<Impl> impl_;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
};

}  // namespace core::server
