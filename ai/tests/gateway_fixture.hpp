// A real application context for gateway tests: SQLite file on a temporary data directory, the
// privacy area's local scanner and commands, an egress firewall that lets loopback through, four
// recording adapters and a clock the test moves.
#pragma once

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/gateway.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/db.hpp"
#include "privacy/register.hpp"

namespace ai_test {

namespace fs = std::filesystem;
using contracts::ai::AiTextRequest;
using contracts::ai::AiTextResponse;

// Records every call; answers with `answer` or `error`; can hold a call until released.
class RecordingAdapter final : public contracts::traits::AiTextProvider {
 public:
  contracts::ai::AiCapabilities capabilities() const override { return {}; }
  // The call is recorded and announced before the wait, so a test can see it while it is held.
  // Cancellation is checked after that, so a cancelled call still counts in calls(); then `error`
  // wins over `answer`. Waiting gives up the mutex, which lets release(), calls() and
  // wait_entered() run meanwhile.
  contracts::Result<AiTextResponse> complete(const contracts::ai::AiProviderConfig& provider,
                                             const AiTextRequest& request,
                                             contracts::traits::ProgressSink& progress) override {
    std::unique_lock lock(mu);
    providers.push_back(provider);
    requests.push_back(request);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return !hold; });
    if (progress.is_cancelled()) return contracts::fail(contracts::AppError::cancelled());
    if (error) return contracts::fail(*error);
    return answer;
  }
  void release() {
    std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }
  // Since entered is never set back, this waits for the first call only; after that it returns at
  // once.
  void wait_entered() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  std::size_t calls() {
    std::lock_guard lock(mu);
    return requests.size();
  }

  std::mutex mu;
  std::condition_variable cv;
  bool hold = false;
  bool entered = false;
  std::vector<contracts::ai::AiProviderConfig> providers;
  std::vector<AiTextRequest> requests;
  AiTextResponse answer = [] {
    AiTextResponse r;
    r.text = "OK";
    r.model = "m";
    r.stop_reason = "end_turn";
    r.input_tokens = 1000;
    r.output_tokens = 500;
    return r;
  }();
  std::optional<contracts::AppError> error;
};

// Holds one complete application per test. Requests go in through gateway_ or router_, providers
// and consents through sql(), and the four adapters show what would have gone out. A test that
// needs another setup calls TearDown() and then open() again.
class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override { open(true); }
  // Each call gets a new directory: the process id separates parallel runs, the counter separates
  // openings within one. A leftover from a reused process id is removed first. A failed ASSERT
  // leaves only this function, not the test that called it.
  void open(bool with_scanner) {
    static int counter = 0;
    dir_ = fs::temp_directory_path() / ("lumivale-ai-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(dir_);
    auto ctx = core::context::AppContext::init(
        {dir_, std::make_shared<core::secrets::MemorySecretStore>(), false, true});
    ASSERT_TRUE(ctx) << ctx.error().display();
    ctx_ = *ctx;
    router_ = core::router::CommandRouter{};
    if (with_scanner) {
      ASSERT_TRUE(privacy::register_area(ctx_, router_));
    }
    // The four share one type, so a wrong order would still compile; AdapterChoice is the test
    // that would notice.
    ai::gateway::Adapters a{anthropic_, relay_, mistral_, openai_};
    // The clock reads now_ through `this` at each call, so the gateway must not be used once the
    // fixture is gone.
    gateway_ = std::make_shared<ai::gateway::Gateway>(ctx_, a, [this] { return now_; });
  }
  // Gateway and context are let go before the directory that holds their database is removed.
  // Running this twice does no harm: the pointers are null by then, and the error-code overload
  // reports a failed removal without throwing.
  void TearDown() override {
    gateway_.reset();
    ctx_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void sql(const std::string& text) {
    auto lease = ctx_->db->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((**lease).exec_script(text)) << text;
  }
  // Returns the first column only, with an SQL NULL as the text NULL. A failing step ends the loop
  // just as the last row does, so the caller gets the rows read so far.
  std::vector<std::string> texts(const std::string& query) {
    std::vector<std::string> out;
    auto lease = ctx_->db->acquire();
    if (!lease) return out;
    auto st = core::store::Statement::prepare(**lease, query);
    EXPECT_TRUE(st) << query;
    if (!st) return out;
    while (true) {
      auto row = st->step();
      if (!row || !*row) break;
      out.push_back(st->column_text(0).value_or("NULL"));
    }
    return out;
  }
  // The argument follows FROM, so it may bring its own WHERE. A failed query gives -1, which no
  // real count can equal.
  std::int64_t count(const std::string& table_and_filter) {
    auto rows = texts("SELECT count(*) FROM " + table_and_filter);
    return rows.empty() ? -1 : std::stoll(rows.front());
  }

  // Values go into the SQL as they stand: prices are literals, either NULL or a number such as
  // 3.0, and no text may hold a single quote. Designated initialisers must follow this field
  // order.
  struct Row {
    std::string id = "p1";
    std::string kind = "ANTHROPIC";
    std::string base_url = "https://api.example.com";
    std::string model = "modelo-prueba";
    bool enabled = true;
    bool key = true;
    std::string tasks = R"(["SUMMARY"])";
    std::string task_models = "{}";
    std::string input_price = "NULL";
    std::string output_price = "NULL";
    std::string created_at = "2026-01-01T00:00:00Z";
  };
  void add_row(const Row& r) {
    sql("INSERT INTO ai_providers (id, kind, label, base_url, model, enabled, tasks, task_models, "
        "input_price_per_mtok, output_price_per_mtok, created_at, updated_at) VALUES ('" +
        r.id + "','" + r.kind + "','Etiqueta " + r.id + "','" + r.base_url + "','" + r.model + "'," +
        (r.enabled ? "1" : "0") + ",'" + r.tasks + "','" + r.task_models + "'," + r.input_price + "," +
        r.output_price + ",'" + r.created_at + "','" + r.created_at + "')");
    if (r.key) {
      ASSERT_TRUE(ctx_->secrets->set(ai::config::key_entry(r.id), "clave"));
    }
  }
  // A standing project consent.
  void add_consent(const std::string& id, const std::string& task = "SUMMARY", const std::string& provider = "p1",
                   const std::string& host = "api.example.com", const std::string& project = "NULL",
                   const std::string& scope = "PROJECT") {
    // The project is an SQL literal too, so a real one brings its own quotes, as in 'proj-1'.
    sql("INSERT INTO consent_decisions (id, scope, project_id, task, provider, destination_host, granted, "
        "decided_at) VALUES ('" + id + "','" + scope + "'," + project + ",'" + task + "','" + provider + "','" + host +
        "',1,'2026-01-02T00:00:00Z')");
  }

  static AiTextRequest request(std::string user = "Resume este texto.") {
    AiTextRequest r;
    r.task = contracts::ai::AiTask::Summary;
    r.system = "Eres un asistente.";
    r.user_text = std::move(user);
    r.max_output_tokens = 1024;
    return r;
  }
  std::vector<contracts::privacy::EgressLogEntry> egress_rows() {
    // Tests rely on the newest entry coming first and read the latest as rows[0].
    auto rows = ctx_->egress->recent_log(1000);
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<contracts::privacy::EgressLogEntry>{};
  }

  fs::path dir_;
  std::shared_ptr<core::context::AppContext> ctx_;
  core::router::CommandRouter router_;
  std::shared_ptr<RecordingAdapter> anthropic_ = std::make_shared<RecordingAdapter>();
  std::shared_ptr<RecordingAdapter> relay_ = std::make_shared<RecordingAdapter>();
  std::shared_ptr<RecordingAdapter> mistral_ = std::make_shared<RecordingAdapter>();
  std::shared_ptr<RecordingAdapter> openai_ = std::make_shared<RecordingAdapter>();
  // Moves only when a test adds to it, so ages are exact to the millisecond.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::shared_ptr<ai::gateway::Gateway> gateway_;
};

}  // namespace ai_test
