// The development host with loopback allowed and a fake server on 127.0.0.1; `DevHostChat` makes it
// a chat-completions server ("/v1/chat/completions"): `reply_content` gives the assistant message
// of each request, answered as the model "modelo-falso" with 300 prompt and 40 completion tokens.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>
#include <vector>

#include "desktop/tests/devhost_fixture.hpp"

namespace devhost_test {

// The development host with loopback allowed and a fake server of its own on 127.0.0.1, started
// before the host and stopped after it; `routes` registers what the server answers.
class DevHostFake : public DevHost {
 protected:
  std::vector<std::string> extra_env() const override { return {"LUMIVALE_EGRESS_ALLOW_LOOPBACK=1"}; }
  virtual void routes(httplib::Server& server) = 0;

  void SetUp() override {
    routes(server_);
    fake_port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(fake_port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    DevHost::SetUp();
  }
  void TearDown() override {
    DevHost::TearDown();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string fake_base() const { return "http://127.0.0.1:" + std::to_string(fake_port_); }

  httplib::Server server_;
  std::thread thread_;
  int fake_port_ = 0;
};

class DevHostChat : public DevHostFake {
 protected:
  // The message content of the reply to one request; runs on the server's threads.
  virtual std::string reply_content(const httplib::Request& req) = 0;

  void routes(httplib::Server& server) override {
    server.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      json reply{
          {"model", "modelo-falso"},
          {"choices", {{{"message", {{"role", "assistant"}, {"content", reply_content(req)}}}, {"finish_reason", "stop"}}}},
          {"usage", {{"prompt_tokens", 300}, {"completion_tokens", 40}}}};
      res.set_content(reply.dump(), "application/json");
    });
  }
  // The base address to save as a provider's.
  std::string chat_base() const { return fake_base() + "/v1"; }
};

}  // namespace devhost_test
