// A piece whose claim rests on a source is confirmed, approved and sealed; the approval still
// counts after the program starts again on the same data directory (the key lives in the key
// file beside a memory secret store); a new full text of the source then raises the source's
// version, the listener rebuilds the piece and announces that its approval no longer counts.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/secrets/secrets.hpp"
#include "evidence/review/listener.hpp"
#include "evidence/review/signoff.hpp"
#include "evidence/sources/meta.hpp"
#include "evidence/tests/review_fixture.hpp"

namespace review_restart_test {

namespace {

using namespace review_test;
using namespace std::chrono_literals;
namespace rv = evidence::review;

class ReviewRestartTest : public ReviewTest {
 protected:
  void restart() {
    ctx_.reset();
    core::context::InitOptions options;
    options.data_dir = dir_.path() / "datos";
    options.secrets = std::make_shared<core::secrets::MemorySecretStore>();
    auto ctx = core::context::AppContext::init(options);
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
  }
};

TEST_F(ReviewRestartTest, AnApprovalSurvivesARestartAndANewFullTextEndsIt) {
  put_source("s1", 1, "Exercise and cardiovascular mortality",
             std::string("El ejercicio reduce la mortalidad cardiovascular en adultos según este ensayo."),
             contracts::EvidenceType::RandomizedTrial, "10.1/ex");
  put_script("g1", {{{"b1", "El ejercicio reduce la mortalidad cardiovascular.", {"s1"}}}});
  piece("p1", "Ejercicio", "g1");
  auto first = built("p1");
  ASSERT_EQ(first.report.claims.size(), 1u);
  const auto claim_id = first.report.claims[0].id;
  auto confirmed = run("evidence.claim_confirm", {{"claim_id", claim_id}, {"confirmed", true}, {"reviewer_name", "Dra. Ruiz"}});
  ASSERT_TRUE(confirmed) << confirmed.error().log_text();
  auto approved = rv::sign_piece(*ctx_, "p1", "Dra. Ruiz", ce::ReviewDecision::Approved, "");
  ASSERT_TRUE(approved) << approved.error().log_text();
  EXPECT_TRUE(built("p1").report.human_approved);

  restart();
  EXPECT_TRUE(built("p1").report.human_approved);

  rv::ListenerOptions options;
  options.delay = 40ms;
  rv::spawn_invalidation_listener(ctx_, options);
  auto rx = ctx_->events.subscribe();
  ASSERT_TRUE(evidence::sources::set_fulltext(*ctx_, "s1", std::string(300, 'x') + " ejercicio", "manual", std::nullopt));
  std::optional<contracts::events::ReviewInvalidated> seen;
  for (int i = 0; i < 200 && !seen; ++i) {
    std::this_thread::sleep_for(20ms);
    for (;;) {
      auto got = rx.try_recv();
      if (!std::holds_alternative<contracts::events::AppEvent>(got)) break;
      const auto& ev = std::get<contracts::events::AppEvent>(got);
      if (const auto* r = std::get_if<contracts::events::ReviewInvalidated>(&ev.payload)) seen = *r;
    }
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->piece_ids, std::vector<std::string>{"p1"});
  EXPECT_EQ(seen->reason, "Ha cambiado una fuente enlazada (metadatos, avisos o texto disponible).");
  EXPECT_FALSE(built("p1").report.human_approved);
}

}  // namespace

}  // namespace review_restart_test
