// The gateway's commands: consents and authorisation, the pending-request commands of the send
// dialog and the connection test; and the task route listing of the AI settings.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/gateway.hpp"
#include "contracts/json/dialect.hpp"
#include "core/router/router.hpp"

namespace ai {

struct TokenArg {
  std::string token;
  friend bool operator==(const TokenArg&, const TokenArg&) = default;
};
LUMI_JSON_RECORD(TokenArg, token)

struct AuthorizeArgs {
  std::string token;
  contracts::privacy::ConsentScope scope = contracts::privacy::ConsentScope::Operation;
  friend bool operator==(const AuthorizeArgs&, const AuthorizeArgs&) = default;
};
LUMI_JSON_RECORD(AuthorizeArgs, token, scope)

struct ConsentsArgs {
  std::optional<std::string> project_id;
  friend bool operator==(const ConsentsArgs&, const ConsentsArgs&) = default;
};
LUMI_JSON_RECORD(ConsentsArgs, project_id)

struct ConsentIdArg {
  std::string id;
  friend bool operator==(const ConsentIdArg&, const ConsentIdArg&) = default;
};
LUMI_JSON_RECORD(ConsentIdArg, id)

struct ProviderIdArg {
  std::string provider_id;
  friend bool operator==(const ProviderIdArg&, const ProviderIdArg&) = default;
};
LUMI_JSON_RECORD(ProviderIdArg, provider_id)

// What the connection test reports.
struct AiTestResult {
  std::string model;
  std::string reply;  // trimmed, at most 120 characters
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::int64_t latency_ms = 0;
  friend bool operator==(const AiTestResult&, const AiTestResult&) = default;
};
LUMI_JSON_RECORD(AiTestResult, model, reply, input_tokens, output_tokens, latency_ms)

struct KindArg {
  contracts::ai::AiProviderKind kind = contracts::ai::AiProviderKind::Anthropic;
  friend bool operator==(const KindArg&, const KindArg&) = default;
};
LUMI_JSON_RECORD(KindArg, kind)

struct KeySetArgs {
  std::string provider_id;
  std::string key;
  friend bool operator==(const KeySetArgs&, const KeySetArgs&) = default;
};
LUMI_JSON_RECORD(KeySetArgs, provider_id, key)

struct TaskAssignArgs {
  contracts::ai::AiTask task = contracts::ai::AiTask::ScriptDraft;
  std::optional<std::string> provider_id;
  friend bool operator==(const TaskAssignArgs&, const TaskAssignArgs&) = default;
};
LUMI_JSON_RECORD(TaskAssignArgs, task, provider_id)

// Which provider row serves a task in the settings listing.
struct TaskRoute {
  contracts::ai::AiTask task = contracts::ai::AiTask::ScriptDraft;
  std::optional<std::string> provider_id;
  std::optional<std::string> provider_label;
  std::optional<std::string> model;
  bool ready = false;
  friend bool operator==(const TaskRoute&, const TaskRoute&) = default;
};
LUMI_JSON_RECORD(TaskRoute, task, provider_id, provider_label, model, ready)

// The fixed request of the connection test.
contracts::ai::AiTextRequest connection_test_request();

// "ai.test_prepare": the test request for the named row (its per-task models set aside).
contracts::Result<contracts::ai::PendingAiRequest> test_prepare(gateway::Gateway& gateway, std::string_view provider_id);
// "ai.test_run": sends it and reports the answer.
contracts::Result<AiTestResult> test_run(gateway::Gateway& gateway, std::string_view token);

// Twelve routes, in the order of the tasks: the first row that lists each task, ready or not.
contracts::Result<std::vector<TaskRoute>> routes(core::context::AppContext& ctx);

// "ai.task_assign": moves the task to the row (or to none), saving each changed row, and returns
// the new routing. An id no row has leaves the task without a provider.
contracts::Result<std::vector<TaskRoute>> task_assign(core::context::AppContext& ctx, contracts::ai::AiTask task,
                                                      const std::optional<std::string>& provider_id);

// The AI area's commands, in the order they are registered.
inline constexpr std::array<std::string_view, 18> kCommandNames = {
    "ai.providers",       "ai.provider_defaults", "ai.provider_save",  "ai.provider_delete", "ai.key_set",
    "ai.key_delete",      "ai.task_routing",      "ai.task_assign",    "ai.authorize",       "ai.pending_cancel",
    "ai.pending_refresh", "ai.pending_redact",    "ai.consents",       "ai.consent_revoke",  "ai.pending_override",
    "ai.terms_accept",    "ai.test_prepare",      "ai.test_run"};

// The provider, key and routing commands (the first eight names).
void register_provider_commands(core::router::CommandRouter& router);
// The gateway's nine commands.
void register_gateway_commands(core::router::CommandRouter& router, const std::shared_ptr<gateway::Gateway>& gateway);

// Lets the host of every provider row through the firewall. A row whose address no longer passes
// is skipped; so is one whose host the firewall refuses (logged), so that one bad row cannot stop
// every start. A failure to save the allow-list is returned.
contracts::Status allow_provider_hosts(core::context::AppContext& ctx);

// The AI area's start-up, registered after privacy: the gateway in the registry's AI slot, the
// built-in relay provider row seeded up to "ai.seed_version" 2 (connection.hpp), every provider
// row's host allowed in the firewall (allow_provider_hosts), the "ai.remote" capability row, then
// the eighteen commands of kCommandNames in that order: the eight provider, key and routing
// commands, the gateway's consent and pending-request commands, "ai.terms_accept", and the
// connection test ("ai.test_prepare", "ai.test_run"). A failure to seed or to save the allow-list
// is returned and stops start-up.
contracts::Status register_area(const std::shared_ptr<core::context::AppContext>& ctx,
                                core::router::CommandRouter& router);

}  // namespace ai
