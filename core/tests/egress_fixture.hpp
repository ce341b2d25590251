// Shared helpers of the egress tests: a database with the schema, a certificate authority made
// on the spot, and HTTP/HTTPS servers on 127.0.0.1 whose certificate covers the built-in host
// names (tests pin those names to 127.0.0.1).
#pragma once

#include <httplib.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/egress/firewall.hpp"
#include "core/store/migrate.hpp"
#include "core/tests/store_fixture.hpp"

namespace egress_test {

// Every host name the tests pin to 127.0.0.1.
inline const std::vector<std::string> kPinnedHosts = {
    "api.crossref.org", "api.openalex.org", "eutils.ncbi.nlm.nih.gov", "huggingface.co", "cdn-lfs.hf.co",
    "hf.co",            "ai.example.org",   "audio.example.org",       "api.lumivale.app", "localhost",
    "pub.orcid.org"};

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// The caller owns the key. Elliptic curve keys are quick to generate, which keeps a new authority
// per test cheap.
inline Key make_key() { return Key(EVP_EC_gen("P-256")); }

// Builds an extension from OpenSSL's text syntax. The context supplies the subject and issuer
// certificates that values such as "hash" and "keyid" are worked out from. The function returns
// void because ASSERT_NE needs that, and a failed assertion leaves only this function, not its
// caller.
inline void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  ASSERT_NE(ext, nullptr) << value;
  // X509_add_ext stores a copy, so the original is freed here. Position -1 appends it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// With a null issuer the certificate names itself as issuer, and issuer_key must then be its own
// key. Otherwise issuer_key must be the private key belonging to issuer, or verification fails.
inline Cert make_cert(EVP_PKEY* key, EVP_PKEY* issuer_key, X509* issuer, const std::string& cn, bool ca,
                      const std::string& san) {
  // Counts on through the whole process, so certificates made one after another get different
  // serials.
  static long serial = 1;
  Cert cert(X509_new());
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Valid from an hour ago until a day from now, so a small clock difference does no harm.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : cert.get();
  add_ext(cert.get(), iss, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_ext(cert.get(), iss, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  // "hash" is computed from the public key, so the key must already be set.
  add_ext(cert.get(), iss, NID_subject_key_identifier, "hash");
  // Copies the issuer's subject key identifier, which "always" makes mandatory. The authority has
  // one because it came from this same function.
  if (issuer) add_ext(cert.get(), iss, NID_authority_key_identifier, "keyid:always");
  if (!san.empty()) add_ext(cert.get(), iss, NID_subject_alt_name, san);
  // Signing comes last because the signature covers all the fields and extensions set above.
  X509_sign(cert.get(), issuer_key, EVP_sha256());
  return cert;
}

inline void write_pem(const std::filesystem::path& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  PEM_write_X509(f, cert);
  std::fclose(f);
}

// No cipher or passphrase is given, so the key is written unencrypted and a server can load it
// without a prompt.
inline void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

// A certificate authority and one server certificate for kPinnedHosts and 127.0.0.1.
struct TestPki {
  std::filesystem::path ca_file, cert_file, key_file;

  // The folder must already exist, since fopen does not create it. The authority's private key is
  // not written out and is gone when the constructor ends, so only the server certificate is
  // signed with it.
  explicit TestPki(const std::filesystem::path& dir) {
    ca_file = dir / "ca.pem";
    cert_file = dir / "server.pem";
    key_file = dir / "server.key";
    Key ca_key = make_key();
    Cert ca = make_cert(ca_key.get(), ca_key.get(), nullptr, "Lumivale test CA", true, "");
    Key key = make_key();
    std::string san = "IP:127.0.0.1";
    for (const auto& h : kPinnedHosts) san += ",DNS:" + h;
    Cert cert = make_cert(key.get(), ca_key.get(), ca.get(), "127.0.0.1", false, san);
    write_pem(ca_file, ca.get());
    write_pem(cert_file, cert.get());
    write_key(key_file, key.get());
  }
};

// A server on 127.0.0.1 with a port of its own, running on its own thread.
class Server {
 public:
  explicit Server(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {}
  ~Server() { stop(); }

  httplib::Server& http() { return *server_; }
  int port() const { return port_; }

  // Binding happens before the thread starts, so port() is valid on return. The loop then waits up
  // to about a second (500 times 2 ms) for the server to run. Handlers should be registered before
  // this call.
  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  void stop() {
    // Makes stop() harmless before start() and when repeated, as when the destructor follows an
    // explicit stop.
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// A database with the whole schema in a temporary folder.
class DbFixture : public ::testing::Test {
 protected:
  // A derived fixture with its own SetUp must call this one first, since firewall(), rows() and
  // count() need the pool.
  void SetUp() override {
    pool_ = store_test::open_pool(dir_.path() / "lumivale.db");
    ASSERT_TRUE(pool_);
    auto st = core::store::migrate(*pool_);
    ASSERT_TRUE(st.has_value()) << st.error().message << " " << st.error().detail.value_or("");
  }

  // Returns null on failure, because ASSERT cannot be used in a function with a result. Callers
  // must check the pointer. All firewalls made in one test share its database.
  std::shared_ptr<core::egress::EgressFirewall> firewall(bool allow_loopback, core::egress::EgressOptions options = {}) {
    auto fw = core::egress::EgressFirewall::create(pool_, allow_loopback, std::move(options));
    EXPECT_TRUE(fw.has_value()) << (fw ? "" : fw.error().message + " " + fw.error().detail.value_or(""));
    return fw ? *fw : nullptr;
  }

  std::vector<contracts::privacy::EgressLogEntry> rows(core::egress::EgressFirewall& fw) {
    // Reads at most 1000 entries. Tests take front() as the latest one.
    auto r = fw.recent_log(1000);
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::vector<contracts::privacy::EgressLogEntry>{};
  }

  std::int64_t count(const std::string& sql) { return store_test::scalar(*pool_, sql); }

  // Declared before pool_ so that it is destroyed after it: the fixture lets go of the database
  // before its folder.
  store_test::TempDir dir_;
  std::shared_ptr<core::store::Pool> pool_;
};

}  // namespace egress_test
