// A real application context whose egress firewall trusts a test certificate authority and pins
// the built-in provider hosts to one fake HTTPS server on 127.0.0.1, with the endpoints aimed at
// that server's port. The server logs every request and answers through a handler the test sets.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"
#include "core/settings/settings.hpp"
#include "core/tests/egress_fixture.hpp"
#include "evidence/providers/endpoints.hpp"

namespace provider_test {

// A header the request did not carry is recorded as an empty string.
struct Hit {
  std::string host;    // the host header without port
  std::string path;    // path only
  std::string target;  // path and query as sent
  std::string if_none_match;
  std::string accept;
};

class ProviderFixture : public ::testing::Test {
 protected:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // The order matters: the certificate files must exist before the server loads them, and the
  // server's port goes into both the pinned hosts and the endpoint addresses.
  void SetUp() override {
    pki_ = std::make_unique<egress_test::TestPki>(dir_.path());
    server_ = std::make_unique<egress_test::Server>(
        std::make_unique<httplib::SSLServer>(pki_->cert_file.c_str(), pki_->key_file.c_str()));
    server_->http().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Hit hit;
      hit.host = req.get_header_value("Host");
      // Turns "pub.orcid.org:8443" into "pub.orcid.org"; without a colon the whole value is kept.
      hit.host = hit.host.substr(0, hit.host.find(':'));
      hit.path = req.path;
      hit.target = req.target;
      hit.if_none_match = req.get_header_value("if-none-match");
      hit.accept = req.get_header_value("accept");
      Handler h;
      {
        // The request is logged before it is answered, so a test that has its response finds the
        // hit. The handler is copied under the lock and run outside it, so it may call hits() or
        // serve() without a deadlock.
        std::lock_guard lock(mutex_);
        hits_.push_back(hit);
        h = handler_;
      }
      if (h) {
        h(req, res);
      } else {
        res.status = 404;
      }
    });
    server_->start();

    core::context::InitOptions options;
    options.data_dir = dir_.path() / "datos";
    options.secrets = secrets_;
    auto ctx = core::context::AppContext::init(options);
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
    core::egress::EgressOptions eo;
    eo.test_ca_file = pki_->ca_file;
    eo.test_loopback_peers = true;
    for (const auto& h : egress_test::kPinnedHosts) {
      // Each entry reads host:port:address, so the real host name stays in the request while the
      // connection goes to the local server.
      eo.test_resolve.push_back(h + ":" + std::to_string(server_->port()) + ":127.0.0.1");
    }
    auto fw = core::egress::EgressFirewall::create(ctx_->db, false, eo);
    ASSERT_TRUE(fw);
    ctx_->egress = *fw;
    const std::string port = ":" + std::to_string(server_->port());
    // The four addresses below replace their defaults and carry the server's port, which must
    // match the pinned entries.
    auto e = evidence::providers::Endpoints::defaults();
    e.pubmed = "https://eutils.ncbi.nlm.nih.gov" + port + "/entrez/eutils";
    e.crossref = "https://api.crossref.org" + port;
    e.openalex = "https://api.openalex.org" + port;
    e.orcid = "https://pub.orcid.org" + port + "/v3.0";
    ASSERT_TRUE(core::settings::set(*ctx_->db, evidence::providers::kEndpointsSetting, e));
    endpoints_ = e;
  }

  void TearDown() override {
    // The server goes first because its handler uses the mutex, the log and the handler member,
    // which are declared after it and would otherwise be destroyed before it.
    server_.reset();
    ctx_.reset();
  }

  void serve(Handler h) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(h);
  }
  // Returns a copy, so the log can grow while a test reads it.
  std::vector<Hit> hits() {
    std::lock_guard lock(mutex_);
    return hits_;
  }
  void clear_hits() {
    std::lock_guard lock(mutex_);
    hits_.clear();
  }
  std::int64_t count(const std::string& sql) { return store_test::scalar(*ctx_->db, sql); }
  // Reads the first column of the first row. A statement that fails to prepare or run also gives
  // "<no row>", so that text alone does not prove an empty table.
  std::string text(const std::string& sql) {
    auto lease = ctx_->db->acquire();
    auto st = core::store::Statement::prepare(**lease, sql);
    if (!st || !st->step().value_or(false)) return "<no row>";
    return st->column_text(0).value_or("<null>");
  }

  store_test::TempDir dir_;
  std::unique_ptr<egress_test::TestPki> pki_;
  std::unique_ptr<egress_test::Server> server_;
  std::shared_ptr<core::secrets::MemorySecretStore> secrets_ = std::make_shared<core::secrets::MemorySecretStore>();
  std::shared_ptr<core::context::AppContext> ctx_;
  evidence::providers::Endpoints endpoints_;
  std::mutex mutex_;
  std::vector<Hit> hits_;
  Handler handler_;
};

}  // namespace provider_test
