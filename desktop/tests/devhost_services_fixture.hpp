// The development host with loopback allowed and the bibliographic services aimed, through
// "evidence.dev_endpoints", at one plain HTTP server on 127.0.0.1 that answers through the test's
// `answer`, each service under its own path prefix ("/pubmed", "/crossref", "/openalex").
#pragma once

#include <httplib.h>

#include <string>
#include <thread>
#include <vector>

#include "desktop/tests/devhost_fixture.hpp"

namespace devhost_test {

class DevHostServices : public DevHost {
 protected:
  std::vector<std::string> extra_env() const override { return {"LUMIVALE_EGRESS_ALLOW_LOOPBACK=1"}; }
  // Every request the fake server receives.
  virtual void answer(const httplib::Request& req, httplib::Response& res) = 0;
  // The endpoints set at start, for the server's address.
  virtual json endpoints(const std::string& base) const {
    return {{"pubmed", base + "/pubmed"}, {"crossref", base + "/crossref"}, {"openalex", base + "/openalex"}};
  }

  void SetUp() override {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    fake_port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(fake_port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    DevHost::SetUp();
    started();
    EXPECT_EQ(data("evidence.dev_endpoints", endpoints("http://127.0.0.1:" + std::to_string(fake_port_))), true);
  }
  void TearDown() override {
    DevHost::TearDown();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  // Runs once the host is up, before the endpoints are set.
  virtual void started() {}

  httplib::Server server_;
  std::thread thread_;
  int fake_port_ = 0;
};

}  // namespace devhost_test
