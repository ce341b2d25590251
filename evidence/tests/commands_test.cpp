// The evidence area's registration, capability rows and commands, through the command router on
// a real context.
#include <gtest/gtest.h>

#include "core/router/router.hpp"
#include "core/settings/settings.hpp"
#include "core/store/stored_script.hpp"
#include "evidence/commands.hpp"
#include "evidence/providers/endpoints.hpp"
#include "evidence/register.hpp"
#include "evidence/tests/provider_fixture.hpp"

namespace commands_test {

using contracts::ErrorCode;
using evidence::providers::Endpoints;

namespace {

class CommandsTest : public provider_test::ProviderFixture {
 protected:
  contracts::Result<nlohmann::json> run(std::string_view name, std::string_view args, bool variable = true) {
    core::router::CommandRouter router;
    evidence::register_area(ctx_, router, [this, variable](std::string_view n) {
      ++env_reads_;
      EXPECT_EQ(n, "LUMIVALE_EGRESS_ALLOW_LOOPBACK");
      return variable;
    });
    return router.dispatch(ctx_, name, args);
  }
  int env_reads_ = 0;  // how often a command looked at the environment
  std::optional<std::string> secret(std::string_view entry) { return secrets_->get(entry).value(); }
};

}  // namespace

TEST_F(CommandsTest, ProvidersAndCapabilityRowsAreRegistered) {
  core::router::CommandRouter router;
  evidence::register_area(ctx_, router);
  auto providers = ctx_->services.evidence_providers();
  ASSERT_EQ(providers.size(), 3u);
  EXPECT_EQ(providers[0]->name(), "pubmed");
  EXPECT_EQ(providers[1]->name(), "crossref");
  EXPECT_EQ(providers[2]->name(), "openalex");
  std::vector<std::string> ids;
  for (const auto& c : ctx_->services.capabilities()) {
    if (c.id.starts_with("evidence.")) ids.push_back(c.id);
  }
  // The registry lists every area's rows sorted by id; the source itself keeps its own order.
  EXPECT_EQ(ids, (std::vector<std::string>{"evidence.fulltext", "evidence.guardian", "evidence.providers"}));
  auto rows = evidence::capabilities();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "evidence.providers");
  EXPECT_EQ(rows[1].id, "evidence.fulltext");
  EXPECT_EQ(rows[2].id, "evidence.guardian");
  EXPECT_EQ(contracts::json::to_value(rows[1])["implementation"], nullptr);
  EXPECT_EQ(contracts::json::to_value(rows[2])["implementation"], nullptr);
  EXPECT_EQ(rows[0].implementation, "E-utilities · Crossref REST · OpenAlex · ORCID API pública v3.0");
  EXPECT_EQ(rows[2].label, "Radededeve Duvorod Udevevid");
}

TEST_F(CommandsTest, ProviderKeySet) {
  auto stored = run("evidence.provider_key_set", R"({"provider":"openalex","key":"  k1 \u00a0"})");
  ASSERT_TRUE(stored) << stored.error().log_text();
  EXPECT_EQ(*stored, true);
  EXPECT_EQ(secret("evidence.openalex_api_key"), "k1");
  auto removed = run("evidence.provider_key_set", R"({"provider":"openalex","key":" \t"})");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, false);
  EXPECT_FALSE(secret("evidence.openalex_api_key"));
  auto again = run("evidence.provider_key_set", R"({"provider":"pubmed","key":""})");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, false);
  for (std::string p : {"PubMed", "crossref", "orcid"}) {
    auto refused = run("evidence.provider_key_set", R"({"provider":")" + p + R"(","key":""})");
    ASSERT_FALSE(refused) << p;
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(refused.error().message, "Proveedor no admitido.");
    EXPECT_FALSE(refused.error().detail);
  }
  auto no_key = run("evidence.provider_key_set", R"({"provider":"pubmed"})");
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().message, "Los argumentos del comando no son válidos.");
  ASSERT_TRUE(no_key.error().detail);
  EXPECT_TRUE(no_key.error().detail->starts_with("evidence.provider_key_set: "));
}

TEST_F(CommandsTest, DevEndpointsGateAndMerge) {
  ctx_->env_overrides = false;
  auto off = run("evidence.dev_endpoints", "null", true);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().code, ErrorCode::Unsupported);
  EXPECT_EQ(off.error().message, "Solo disponible en el servidor de desarrollo.");
  EXPECT_EQ(env_reads_, 0) << "the variable is not read outside a development run";
  auto bad = run("evidence.dev_endpoints", R"({"pubmed":3})", true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::InvalidInput) << "arguments are read before the gate";

  ctx_->env_overrides = true;
  auto no_var = run("evidence.dev_endpoints", "null", false);
  ASSERT_FALSE(no_var);
  EXPECT_EQ(no_var.error().code, ErrorCode::Unsupported);

  ASSERT_TRUE(core::settings::remove(*ctx_->db, evidence::providers::kEndpointsSetting));
  auto defaults = run("evidence.dev_endpoints", "null", true);
  ASSERT_TRUE(defaults) << defaults.error().log_text();
  EXPECT_EQ(*defaults, true);
  EXPECT_EQ(evidence::providers::endpoints(*ctx_), Endpoints::defaults());
  ASSERT_TRUE(run("evidence.dev_endpoints", R"({"crossref":"http://127.0.0.1:9","openalex":"x/"})"));
  ASSERT_TRUE(run("evidence.dev_endpoints", R"({"pubmed":"","orcid":null,"extra":1})"));
  auto e = evidence::providers::endpoints(*ctx_);
  EXPECT_EQ(e.pubmed, Endpoints::defaults().pubmed);
  EXPECT_EQ(e.crossref, "http://127.0.0.1:9");
  EXPECT_EQ(e.openalex, "x/");
  EXPECT_EQ(e.orcid, Endpoints::defaults().orcid);
}

TEST_F(CommandsTest, EndpointsFallBackWhole) {
  const std::vector<std::pair<std::string, bool>> stored = {
      {R"({"pubmed":"a","crossref":"b","openalex":"c"})", false},
      {R"({"pubmed":"a","crossref":"b","openalex":"c","orcid":"d","more":1})", true},
      {R"(["a","b","c","d"])", true},
      {"null", false},
      {"3", false},
      {R"({"pubmed":"a","crossref":"b","openalex":"c","orcid":5})", false},
  };
  for (const auto& [json, kept] : stored) {
    auto lease = ctx_->db->acquire();
    auto st = core::store::Statement::prepare(
        **lease, "INSERT INTO settings(key, value, updated_at) VALUES ('evidence.endpoints', ?, 'x') "
                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    ASSERT_TRUE(st && st->bind(1, json) && st->run());
    auto e = evidence::providers::endpoints(*ctx_);
    if (kept) {
      EXPECT_EQ(e, (Endpoints{"a", "b", "c", "d"})) << json;
    } else {
      EXPECT_EQ(e, Endpoints::defaults()) << json;
    }
  }
}

TEST_F(CommandsTest, SeedWritesAScriptAndAPieceEachRun) {
  ctx_->env_overrides = true;
  auto first = run("evidence.dev_seed_demo", "null");
  ASSERT_TRUE(first) << first.error().log_text();
  auto second = run("evidence.dev_seed_demo", "{}");
  ASSERT_TRUE(second);
  EXPECT_NE((*first)["script_id"], (*second)["script_id"]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM scripts"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM content_pieces"), 2);
  auto script = ctx_->store->get<contracts::Script>((*first)["script_id"].get<std::string>());
  ASSERT_TRUE(script) << script.error().log_text();
  EXPECT_EQ(script->word_count, 34u);
  EXPECT_FLOAT_EQ(script->estimated_seconds, 20.0F);
  ASSERT_EQ(script->scenes.size(), 1u);
  EXPECT_FLOAT_EQ(script->scenes[0].estimated_seconds, 20.0F);
  ASSERT_EQ(script->scenes[0].blocks.size(), 2u);
  EXPECT_EQ(script->created_at, script->updated_at);
  const std::string piece_script =
      text("SELECT script_id FROM content_pieces WHERE id = '" + (*first)["piece_id"].get<std::string>() + "'");
  EXPECT_EQ(piece_script, (*first)["script_id"].get<std::string>());
  // One time for the four stamps of a run.
  const std::string piece_id = (*first)["piece_id"].get<std::string>();
  EXPECT_EQ(text("SELECT created_at FROM content_pieces WHERE id = '" + piece_id + "'"), script->created_at);
  EXPECT_EQ(text("SELECT updated_at FROM content_pieces WHERE id = '" + piece_id + "'"), script->created_at);
  EXPECT_EQ(script->updated_at, script->created_at);
  EXPECT_EQ(text("SELECT p.name FROM projects p JOIN content_pieces c ON c.project_id = p.id LIMIT 1"),
            "Sesiones rápidas");

  ctx_->env_overrides = false;
  auto refused = run("evidence.dev_seed_demo", "null");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::Unsupported);
  EXPECT_FALSE(refused.error().detail);
  EXPECT_EQ(count("SELECT COUNT(*) FROM scripts"), 2);
}

}  // namespace commands_test
