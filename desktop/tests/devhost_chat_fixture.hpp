// The development host with loopback allowed and one chat-completions server on 127.0.0.1
// ("/v1/chat/completions"): `reply_content` gives the assistant message of each request, answered
// as the model "modelo-falso" with 300 prompt and 40 completion tokens.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>
#include <vector>

#include "desktop/tests/devhost_fixture.hpp"

namespace devhost_test {

class DevHostChat : public DevHost {
 protected:
  std::vector<std::string> extra_env() const override { return {"LUMIVALE_EGRESS_ALLOW_LOOPBACK=1"}; }
  // The message content of the reply to one request; runs on the server's threads.
  virtual std::string reply_content(const httplib::Request& req) = 0;

  void SetUp() override {
    server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      json reply{
          {"model", "modelo-falso"},
          {"choices", {{{"message", {{"role", "assistant"}, {"content", reply_content(req)}}}, {"finish_reason", "stop"}}}},
          {"usage", {{"prompt_tokens", 300}, {"completion_tokens", 40}}}};
      res.set_content(reply.dump(), "application/json");
    });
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
  // The base address to save as a provider's.
  std::string chat_base() const { return "http://127.0.0.1:" + std::to_string(fake_port_) + "/v1"; }

  httplib::Server server_;
  std::thread thread_;
  int fake_port_ = 0;
};

}  // namespace devhost_test
