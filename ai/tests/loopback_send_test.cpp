// A request that really leaves through the firewall: an adapter posting to a local HTTP server shows
// which consent the gateway chose in the egress row, and that nothing is sent when no consent holds.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "ai/tests/gateway_fixture.hpp"
#include "core/egress/firewall.hpp"

namespace ai_test::loopback_send_test {
namespace {

using contracts::ErrorCode;
using contracts::privacy::ConsentScope;
using contracts::privacy::EgressCategory;
using contracts::privacy::EgressVerdict;

contracts::traits::NoProgress no_progress;

// Speaks a chat-completions exchange through the firewall with the consent the gateway handed it.
class PostingAdapter final : public contracts::traits::AiTextProvider {
 public:
  explicit PostingAdapter(std::weak_ptr<core::context::AppContext> ctx) : ctx_(std::move(ctx)) {}
  contracts::ai::AiCapabilities capabilities() const override { return {}; }
  contracts::Result<AiTextResponse> complete(const contracts::ai::AiProviderConfig& provider,
                                             const AiTextRequest& request,
                                             contracts::traits::ProgressSink&) override {
    auto ctx = ctx_.lock();
    if (!ctx) return contracts::fail(contracts::AppError::internal("sin contexto"));
    nlohmann::json body = {{"model", provider.model},
                           {"messages", {{{"role", "system"}, {"content", request.system}},
                                         {{"role", "user"}, {"content", request.user_text}}}}};
    // The category is what ai_rows() filters on, and the origin string is read back from the
    // allowed row.
    auto out = core::egress::EgressRequest::post_json(EgressCategory::AiText, "ai.openai_compatible",
                                                      provider.base_url + "/v1/chat/completions", std::move(body));
    // Copies the consent the gateway put in the request; the tests read the same id back from the
    // egress row.
    out.consent_id = request.consent_id;
    auto answer = ctx->egress->send(std::move(out));
    // The firewall's error goes back unchanged, so its code is not replaced on the way to the
    // gateway.
    if (!answer) return contracts::fail(answer.error());
    auto json = answer->json();
    if (!json) return contracts::fail(json.error());
    AiTextResponse r;
    // Reads the fixed shape that the handler in SetUp() returns, so a change to that answer must
    // keep this path.
    r.text = (*json)["choices"][0]["message"]["content"].get<std::string>();
    r.model = provider.model;
    r.stop_reason = "end_turn";
    return r;
  }

 private:
  // Weak, so the adapter does not keep the context alive; complete() locks it for each call and
  // fails if it is gone.
  std::weak_ptr<core::context::AppContext> ctx_;
};

class LoopbackSendTest : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    // httplib runs this handler on a thread of its own, not the test's, so the body is recorded
    // under mu_.
    server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        bodies_.push_back(req.body);
      }
      res.set_content(R"({"choices":[{"message":{"role":"assistant","content":"Respuesta local"}}]})",
                      "application/json");
    });
    // The system picks a free port, so no fixed port can clash with another process; a failed bind
    // gives a negative number, which the next line catches.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits at most 500 × 2 ms, about one second, so that neither the first request nor stop() in
    // TearDown() comes before the server runs.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));

    auto adapter = std::make_shared<PostingAdapter>(ctx_);
    // The same adapter fills all four slots, so whichever one the gateway picks for the row posts
    // to this server.
    gateway_ = std::make_shared<ai::gateway::Gateway>(ctx_, ai::gateway::Adapters{adapter, adapter, adapter, adapter},
                                                      [this] { return now_; });
    Row row;
    row.kind = "OPENAI_COMPATIBLE";
    row.base_url = "http://127.0.0.1:" + std::to_string(port_);
    add_row(row);
  }
  void TearDown() override {
    // stop() makes listen_after_bind() return; joining first would wait forever. The thread is not
    // joinable when SetUp() ended early at the port check.
    server_.stop();
    if (thread_.joinable()) thread_.join();
    GatewayTest::TearDown();
  }
  std::size_t received() {
    std::lock_guard lock(mu_);
    return bodies_.size();
  }
  std::vector<contracts::privacy::EgressLogEntry> ai_rows() {
    std::vector<contracts::privacy::EgressLogEntry> out;
    for (auto& r : egress_rows())
      if (r.category == EgressCategory::AiText) out.push_back(r);
    return out;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Guards bodies_, which the server's thread appends to while the test's thread reads it.
  std::mutex mu_;
  std::vector<std::string> bodies_;
};

// One token is completed twice: refused without consent, then sent once it is authorised. The
// standing consent is added in between, so two consents hold for the second attempt and the row
// shows which one was used.
TEST_F(LoopbackSendTest, TheEgressRowNamesTheConsentTheGatewayChose) {
  // No consent at all: refused before the adapter, one blocked row, nothing at the server.
  auto p = gateway_->prepare(request());
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->preview.destination_host, "127.0.0.1");
  EXPECT_EQ(gateway_->complete_pending(p->token, no_progress).error().code, ErrorCode::ConsentRequired);
  EXPECT_EQ(received(), 0u);
  auto rows = ai_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].verdict, EgressVerdict::BlockedNoConsent);
  EXPECT_FALSE(rows[0].consent_id);

  // A standing consent covers the host, but the user's authorisation of this very payload wins.
  add_consent("standing", "SUMMARY", "p1", "127.0.0.1");
  auto decision = gateway_->authorize(p->token, ConsentScope::Operation);
  ASSERT_TRUE(decision) << decision.error().display();
  auto sent = gateway_->complete_pending(p->token, no_progress);
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_EQ(sent->text, "Respuesta local");
  ASSERT_EQ(received(), 1u);
  rows = ai_rows();
  ASSERT_EQ(rows.size(), 2u);
  // Picks the row by verdict because the order of the two is not assumed; if neither is Allowed,
  // the next check fails.
  const auto& allowed = rows[0].verdict == EgressVerdict::Allowed ? rows[0] : rows[1];
  EXPECT_EQ(allowed.verdict, EgressVerdict::Allowed);
  EXPECT_EQ(allowed.consent_id, decision->id);
  EXPECT_EQ(allowed.host, "127.0.0.1");
  EXPECT_EQ(allowed.method, "POST");
  EXPECT_EQ(allowed.path, "/v1/chat/completions");
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.origin, "ai.openai_compatible");
  {
    std::lock_guard lock(mu_);
    EXPECT_NE(bodies_[0].find("Resume este texto."), std::string::npos);
  }

  // Without an authorisation the standing consent carries the next request.
  auto q = gateway_->prepare(request("Otro texto para resumir."));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->preview.covered_by_consent_id, "standing");
  ASSERT_TRUE(gateway_->complete_pending(q->token, no_progress));
  rows = ai_rows();
  ASSERT_EQ(rows.size(), 3u);
  std::size_t standing = 0;
  // Adds one for each row that carries the id. Of the three rows, the blocked one has no consent
  // and the authorised one has the decision's id, which leaves one.
  for (const auto& r : rows) standing += r.consent_id == std::optional<std::string>("standing");
  EXPECT_EQ(standing, 1u);
  EXPECT_EQ(received(), 2u);
}

TEST_F(LoopbackSendTest, PatientDataNeverReachesTheServer) {
  // Consent is in place from the start, so the refusal below comes from the identifier in the text
  // and not from a missing consent.
  add_consent("standing", "SUMMARY", "p1", "127.0.0.1");
  auto p = gateway_->prepare(request("Paciente con DNI 12345678Z ingresado ayer."));
  ASSERT_TRUE(p);
  // prepare() succeeds for text that may not go out; the preview marks it, and complete_pending()
  // is where it is refused.
  EXPECT_FALSE(p->preview.sendable);
  EXPECT_EQ(gateway_->complete_pending(p->token, no_progress).error().code, ErrorCode::PrivacyBlocked);
  EXPECT_EQ(received(), 0u);
  auto rows = ai_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].verdict, EgressVerdict::BlockedPrivacy);

  // Redacted, the same request goes, and the server sees no identifier.
  ASSERT_TRUE(gateway_->redact(p->token));
  ASSERT_TRUE(gateway_->complete_pending(p->token, no_progress));
  ASSERT_EQ(received(), 1u);
  // Taken only after received(), which locks the same non-recursive mutex and would deadlock if
  // called from here on.
  std::lock_guard lock(mu_);
  EXPECT_EQ(bodies_[0].find("12345678Z"), std::string::npos) << bodies_[0];
}

}  // namespace
}  // namespace ai_test::loopback_send_test
