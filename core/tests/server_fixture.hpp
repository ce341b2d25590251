// A started loopback server over a temporary data directory, with an event channel, the real
// authorised-folder check and a small command table.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/paths/paths.hpp"
#include "core/rt/broadcast.hpp"
#include "core/server/local_server.hpp"
#include "server_client.hpp"

namespace fs = std::filesystem;

// Starts a real server for each test, over an empty directory of its own, and stops it before that
// directory is deleted. start_server builds the routes and stores the port the server reports,
// from which host() and the request helpers form valid requests. Strings sent through bus_ feed
// the event route, while the path check reads paths_. The helpers open a fresh connection per
// request, so tests share no connection state.
class ServerFixture : public ::testing::Test {
 protected:
  // Values equal to "unwritable" stand for events that cannot be written as JSON.
  static std::optional<std::string> event_json(const std::string& v) {
    if (v == "unwritable") return std::nullopt;
    return v;
  }

  void SetUp() override { start_server(true); }

  void start_server(bool with_rpc, std::chrono::milliseconds keep_alive = std::chrono::seconds(15)) {
    // The process id and test name keep parallel runs apart; whatever an earlier run left under
    // the same name is removed next.
    root_ = fs::temp_directory_path() / ("lumivale-server-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    data_ = root_ / "datos";
    fs::create_directories(data_);
    // canonical resolves symbolic links and fails on a missing path, so it must follow the
    // creation of the directory.
    data_ = fs::canonical(data_);
    paths_ = std::make_unique<core::paths::AppPaths>(data_);
    server_ = std::make_unique<core::server::LocalServer>(false);

    core::server::Routes routes;
    routes.events = core::server::events_from<std::string>(bus_, &ServerFixture::event_json);
    // The callback reads paths_ through this, so a running server must be dropped before
    // start_server is called again and replaces that object.
    routes.allowed_path = [this](const fs::path& p) { return paths_->ensure_allowed(p); };
    routes.data_dir = data_;
    routes.keep_alive = keep_alive;
    if (with_rpc) {
      routes.rpc = [](std::string_view cmd, std::string_view args) -> contracts::Result<std::string> {
        if (cmd == "jobs.list" || cmd == "eco") {
          // The arguments are pasted in untouched, which lets tests compare the exact text that
          // reached the command.
          return "{\"args\":" + std::string(args) + ",\"cmd\":\"" + std::string(cmd) + "\"}";
        }
        if (cmd == "falla") {
          return contracts::fail(contracts::AppError::conflict("Ya existe.")
                                     .with_detail("fila 7")
                                     .with_recovery("Cambia el nombre.")
                                     .with_retryable(true));
        }
        return contracts::fail(contracts::AppError::invalid("Comando desconocido: " + std::string(cmd)));
      };
    }
    auto bound = server_->start(std::move(routes));
    // ASSERT_TRUE leaves only this function, and port_ is then not updated.
    ASSERT_TRUE(bound.has_value()) << bound.error().message;
    port_ = bound->port;
  }

  void TearDown() override {
    // The server goes first, while the objects its callbacks use and the files it serves still
    // exist.
    server_.reset();
    std::error_code ec;
    // The error_code form reports a failed cleanup without throwing out of TearDown.
    fs::remove_all(root_, ec);
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& token() const { return server_->token(); }

  test_http::Reply get(const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return test_http::roundtrip(port_, test_http::request_text("GET", target, host(), headers));
  }

  test_http::Reply post_rpc(const std::string& body, const std::string& content_type = "application/json",
                            std::optional<std::string> tok = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> headers;
    // An empty type leaves the header out, which is how a test posts a body of undeclared type.
    if (!content_type.empty()) headers.emplace_back("Content-Type", content_type);
    return test_http::roundtrip(
        port_, test_http::request_text("POST", "/rpc/" + tok.value_or(token()), host(), headers, body));
  }

  fs::path write_file(const fs::path& rel, const std::string& content) {
    fs::path p = data_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  std::string media_target(const fs::path& p) const {
    return "/media/" + server_->token() + "?path=" + test_http::encode(p.string());
  }

  fs::path root_;
  fs::path data_;
  core::rt::Sender<std::string> bus_{1024};
  std::unique_ptr<core::paths::AppPaths> paths_;
  std::unique_ptr<core::server::LocalServer> server_;
  std::uint16_t port_ = 0;
};
