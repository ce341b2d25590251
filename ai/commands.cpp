#include "ai/commands.hpp"

#include <algorithm>

#include "core/proc/text.hpp"

namespace ai {
namespace {

using contracts::fail;
using contracts::Result;
using core::router::Context;

// The first `n` Unicode scalar values of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < text.size() && count < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

}  // namespace

contracts::ai::AiTextRequest connection_test_request() {
  contracts::ai::AiTextRequest r;
  r.system = "Eres el asistente de comprobación de conexión de Lumivale.";
  r.user_text = "Prueba de conexión de Lumivale. Responde únicamente con la palabra: OK";
  r.max_output_tokens = 256;
  r.task = contracts::ai::AiTask::Summary;
  return r;
}

Result<contracts::ai::PendingAiRequest> test_prepare(gateway::Gateway& gateway, std::string_view provider_id) {
  auto c = gateway.ctx();
  if (!c) return fail(c.error());
  auto row = config::get_row(**c, provider_id);
  if (!row) return fail(row.error());
  row->row.task_models.clear();
  return gateway.prepare_with(std::move(*row), connection_test_request());
}

Result<AiTestResult> test_run(gateway::Gateway& gateway, std::string_view token) {
  contracts::traits::NoProgress progress;
  auto answer = gateway.complete_pending(token, progress);
  if (!answer) return fail(answer.error());
  AiTestResult r;
  r.model = answer->model;
  r.reply = first_chars(core::proc::trim_ws(answer->text), 120);
  r.input_tokens = answer->input_tokens;
  r.output_tokens = answer->output_tokens;
  r.latency_ms = static_cast<std::int64_t>(answer->latency_ms);
  return r;
}

Result<std::vector<TaskRoute>> routes(core::context::AppContext& ctx) {
  auto rows = config::list_rows(ctx);
  if (!rows) return fail(rows.error());
  std::vector<TaskRoute> out;
  out.reserve(contracts::ai::kAiTaskCount);
  for (int i = 0; i < contracts::ai::kAiTaskCount; ++i) {
    const auto task = static_cast<contracts::ai::AiTask>(i);
    TaskRoute route;
    route.task = task;
    for (const auto& r : *rows) {
      const auto& tasks = r.row.config.tasks;
      if (std::find(tasks.begin(), tasks.end(), task) == tasks.end()) continue;
      route.provider_id = r.row.config.id;
      route.provider_label = r.row.config.label;
      route.model = r.row.model_for(task);
      route.ready = r.row.config.enabled && r.row.config.has_key;
      break;
    }
    out.push_back(std::move(route));
  }
  return out;
}

void register_gateway_commands(core::router::CommandRouter& router, const std::shared_ptr<gateway::Gateway>& gw) {
  router.add<AuthorizeArgs>("ai.authorize", [gw](Context, AuthorizeArgs a) { return gw->authorize(a.token, a.scope); });
  router.add<ConsentsArgs>("ai.consents", [gw](Context, ConsentsArgs a) { return gw->consents(a.project_id); });
  router.add<ConsentIdArg>("ai.consent_revoke", [gw](Context, ConsentIdArg a) { return gw->revoke(a.id); });
  router.add<TokenArg>("ai.pending_refresh", [gw](Context, TokenArg a) { return gw->refreshed(a.token); });
  router.add<TokenArg>("ai.pending_redact", [gw](Context, TokenArg a) { return gw->redact(a.token); });
  router.add<TokenArg>("ai.pending_override", [gw](Context, TokenArg a) { return gw->override_findings(a.token); });
  router.add<TokenArg>("ai.pending_cancel", [gw](Context, TokenArg a) { return gw->cancel(a.token); });
  router.add<ProviderIdArg>("ai.test_prepare", [gw](Context, ProviderIdArg a) { return test_prepare(*gw, a.provider_id); });
  router.add<TokenArg>("ai.test_run", [gw](Context, TokenArg a) { return test_run(*gw, a.token); });
}

contracts::Status register_area(const std::shared_ptr<core::context::AppContext>& ctx,
                                core::router::CommandRouter& router) {
  auto gw = gateway::Gateway::create(ctx);
  ctx->services.set_ai(gw);
  register_gateway_commands(router, gw);
  return {};
}

}  // namespace ai
