// The source library's commands through the router on a real context: argument records, the
// answers' JSON and the library-wide revalidation job, without any provider request.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "contracts/evidence_records.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/tests/temp_dir.hpp"
#include "evidence/db.hpp"
#include "evidence/register.hpp"
#include "evidence/tests/sources_fixture.hpp"

namespace sources_commands_test {

namespace {

// Each test gets its own context on a temporary data directory, so the library starts empty and
// tests cannot see each other's sources.
class SourceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    core::context::InitOptions options;
    options.data_dir = dir_.path() / "datos";
    // Keeps secrets in memory, so the tests do not touch the platform's secret storage.
    options.secrets = std::make_shared<core::secrets::MemorySecretStore>();
    auto ctx = core::context::AppContext::init(options);
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
    evidence::register_area(ctx_, router_);
  }
  // Lets background jobs finish before the context is released, since a running job may still be
  // using it.
  void TearDown() override {
    ctx_->jobs->wait_idle(std::chrono::seconds(30));
    ctx_.reset();
  }

  // Hands back the raw result for tests that expect a refusal; ok() below is for commands that
  // must succeed.
  contracts::Result<nlohmann::json> run(std::string_view name, std::string_view args) {
    return router_.dispatch(ctx_, name, args);
  }
  nlohmann::json ok(std::string_view name, std::string_view args) {
    auto r = run(name, args);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().log_text());
    return r ? *r : nlohmann::json();
  }

  // Declared before the context so that it is destroyed after it: members go in reverse order, and
  // the directory outlives its user.
  test_support::TempDir dir_{"lumivale-source-commands"};
  std::shared_ptr<core::context::AppContext> ctx_;
  core::router::CommandRouter router_;
};

TEST_F(SourceCommands, ArgumentsThatDoNotDecodeAreRefused) {
  // Each entry breaks its argument record in one way: a missing field, a number, null or array
  // where a string is due, or a wrong name such as source_id for a command that takes id. The
  // full-text entry leaves out origin and license; a null license is accepted in the next test, so
  // a nullable field is not the same as a wrong type.
  const struct {
    const char* command;
    const char* args;
  } cases[] = {
      {"evidence.source_resolve", R"({})"},
      {"evidence.source_resolve", R"({"identifier":12345})"},
      {"evidence.source_delete", R"({"source_id":"s"})"},
      {"evidence.source_revalidate", R"({"id":null})"},
      {"evidence.source_meta", R"({"id":["s"]})"},
      {"evidence.source_fulltext_set", R"({"source_id":"s","text":"t"})"},
      {"evidence.source_fulltext_clear", R"({})"},
  };
  for (const auto& c : cases) {
    auto r = run(c.command, c.args);
    ASSERT_FALSE(r) << c.command << " " << c.args;
    EXPECT_EQ(r.error().code, contracts::ErrorCode::InvalidInput);
    EXPECT_EQ(r.error().message, "Los argumentos del comando no son válidos.");
  }
}

// Follows one stored source through its life: full text set and cleared, revalidated, deleted,
// then asked for again. The steps build on each other, so their order matters.
TEST_F(SourceCommands, OneSourceThroughTheCommands) {
  auto bare = sources_fixture::record("s", std::nullopt);
  bare.abstract_text = "Resumen";
  bare.text_availability = contracts::evidence::TextAvailability::Abstract;
  ASSERT_TRUE(evidence::db::put(*ctx_, bare));

  // The extra key "otro" is ignored by the decoder. The refusal comes from the identifier itself,
  // as its message shows, and not from the arguments.
  auto refused = run("evidence.source_resolve", R"({"identifier":"efecto del ejercicio","otro":1})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Eso no es un DOI ni un PMID.");

  const std::string text(220, 'x');
  auto set = ok("evidence.source_fulltext_set",
                R"({"source_id":"s","text":")" + text + R"(","origin":"PMC","license":null})");
  EXPECT_EQ(set["text_availability"], "FULL_TEXT");
  // Storing a full text counts as a change of the source and raises its version by exactly one.
  EXPECT_EQ(set["version"], bare.version + 1);
  auto meta = ok("evidence.source_meta", R"({"id":"s"})");
  EXPECT_EQ(meta["has_fulltext"], true);
  EXPECT_EQ(meta["fulltext_origin"], "PMC");
  EXPECT_TRUE(meta["fulltext_license"].is_null());
  // The metadata says that a full text exists and where it came from, but does not carry the text.
  EXPECT_FALSE(meta.contains("fulltext"));
  // Falls back to ABSTRACT, not to no text, because the abstract set at the start is still there.
  EXPECT_EQ(ok("evidence.source_fulltext_clear", R"({"id":"s"})")["text_availability"], "ABSTRACT");

  // No identifier to ask the providers by.
  auto checked = ok("evidence.source_revalidate", R"({"id":"s"})");
  // Having nothing to check is a normal outcome, not an error, and the source is still returned.
  EXPECT_EQ(checked["outcome"], "SKIPPED");
  EXPECT_EQ(checked["changed"], false);
  EXPECT_EQ(checked["new_notices"], nlohmann::json::array());
  EXPECT_EQ(checked["source"]["id"], "s");

  EXPECT_EQ(ok("evidence.source_delete", R"({"id":"s"})"), true);
  // Deleting a source that is already gone succeeds and answers false, so the command can be
  // repeated.
  EXPECT_EQ(ok("evidence.source_delete", R"({"id":"s"})"), false);
  // After the deletion the metadata command still answers, with a null origin, whereas
  // revalidating the same id fails as not found.
  EXPECT_TRUE(ok("evidence.source_meta", R"({"id":"s"})")["fulltext_origin"].is_null());
  auto gone = run("evidence.source_revalidate", R"({"id":"s"})");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "No se ha encontrado: source");
}

// The command answers at once with the job's status, and the outcome is read from the job later.
// The library is empty, so the job succeeds with zero counts and has no source to ask a provider
// about.
TEST_F(SourceCommands, RevalidateAllRunsAsAJob) {
  auto status = ok("evidence.revalidate_all", "{}");
  EXPECT_EQ(status["kind"], "evidence.revalidate_all");
  EXPECT_EQ(status["class"], "NETWORK");
  EXPECT_EQ(status["title"], "Revalidar todas las fuentes");
  EXPECT_EQ(status["subject"], "sources");
  // Has to come before reading the job, which may still be running when the command returns.
  ASSERT_TRUE(ctx_->jobs->wait_idle(std::chrono::seconds(30)));
  auto done = ctx_->jobs->get(status["id"].get<std::string>());
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, contracts::jobs::JobState::Succeeded);
  ASSERT_TRUE(done->result);
  // The outer parentheses keep the commas inside the braces from being taken as extra macro
  // arguments.
  EXPECT_EQ(*done->result, (nlohmann::json{{"checked", 0}, {"offline", 0}, {"changed", 0}}));
}

}  // namespace

}  // namespace sources_commands_test
