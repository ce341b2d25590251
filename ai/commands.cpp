/*
 * Maps the AI area's command names to calls on the gateway, the provider configuration and the
 * connection code, and runs the area's start-up. Task routing has no store of its own here: it is
 * worked out from the task lists of the provider rows, which routes reads and task_assign rewrites
 * through config::save. The connection test has two halves, one that prepares a fixed request and
 * one that sends a pending request by its token. At start-up the order matters: the gateway exists
 * first, then the rows are seeded, then their hosts are allowed, and only then are commands added.
 */
#include "ai/commands.hpp"

#include <algorithm>

#include "ai/connection.hpp"
#include "core/log/log.hpp"
#include "core/proc/text.hpp"

namespace ai {
namespace {

using contracts::fail;
using contracts::Result;
using core::router::Context;

// The first `n` Unicode scalar values of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
  // Here i counts bytes and count counts characters. The lead byte gives the length of each
  // sequence, so a character is never cut in half. With "añb" and n = 2, "a" takes i to 1 and "ñ"
  // (lead byte 0xC3) takes it to 3, so the result is "añ", three bytes long.
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < text.size() && count < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  // A last sequence that is cut short can carry i past the end, hence the clamp to the text's
  // size.
  return std::string(text.substr(0, std::min(i, text.size())));
}

}  // namespace

contracts::ai::AiTextRequest connection_test_request() {
  contracts::ai::AiTextRequest r;
  r.system = "Eres el asistente de comprobación de conexión de Lumivale.";
  r.user_text = "Prueba de conexión de Lumivale. Responde únicamente con la palabra: OK";
  // Equal to config::kMinOutputTokens, the lowest output limit for a provider row.
  r.max_output_tokens = 256;
  r.task = contracts::ai::AiTask::Summary;
  return r;
}

Result<contracts::ai::PendingAiRequest> test_prepare(gateway::Gateway& gateway, std::string_view provider_id) {
  auto c = gateway.ctx();
  if (!c) return fail(c.error());
  auto row = config::get_row(**c, provider_id);
  if (!row) return fail(row.error());
  // An empty map makes model_for fall back to config.model, and for the relay row it also turns
  // off the choice by tier. A seeded relay row is thus tested with "balanced" and not with the
  // "fast" tier of Summary. Only this copy changes; the stored row keeps its models.
  row->row.task_models.clear();
  return gateway.prepare_with(std::move(*row), connection_test_request());
}

Result<AiTestResult> test_run(gateway::Gateway& gateway, std::string_view token) {
  contracts::traits::NoProgress progress;
  auto answer = gateway.complete_pending(token, progress);
  if (!answer) return fail(answer.error());
  AiTestResult r;
  r.model = answer->model;
  // Trimming comes before the cut, so leading white space doesn't use up any of the 120
  // characters.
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
  // The cast relies on the task values running from 0 to kAiTaskCount - 1 without gaps. A task
  // that no row lists still gets its entry, with empty fields and ready false.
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
      // A row that is disabled or has no key is shown with ready false, not passed over.
      // config::provider_for does pass over it, so if a disabled row and a later usable one both
      // list a task, this listing shows the first while provider_for returns the second.
      route.ready = r.row.config.enabled && r.row.config.has_key;
      break;
    }
    out.push_back(std::move(route));
  }
  return out;
}

Result<std::vector<TaskRoute>> task_assign(core::context::AppContext& ctx, contracts::ai::AiTask task,
                                           const std::optional<std::string>& provider_id) {
  auto rows = config::list_rows(ctx);
  if (!rows) return fail(rows.error());
  for (auto& r : *rows) {
    const auto& c = r.row.config;
    // The two flags pick out the rows that must change: one that has the task and isn't the target
    // loses it, and the target gains it if it lacks it. Without a provider_id no row is the
    // target, so the task is removed wherever it is listed.
    const bool listed = std::find(c.tasks.begin(), c.tasks.end(), task) != c.tasks.end();
    const bool target = provider_id && c.id == *provider_id;
    std::vector<contracts::ai::AiTask> tasks = c.tasks;
    if (listed && !target) {
      std::erase(tasks, task);
    } else if (!listed && target) {
      tasks.push_back(task);
    } else {
      continue;
    }
    // A save takes the whole row and not a set of changes, so each stored setting is copied over.
    // A base_url left out, for instance, would be replaced by the kind's default.
    config::ProviderSaveArgs args;
    args.id = c.id;
    args.kind = c.kind;
    args.label = c.label;
    args.base_url = c.base_url;
    args.model = c.model;
    args.enabled = c.enabled;
    args.tasks = std::move(tasks);
    args.task_models = r.row.task_models;
    args.timeout_secs = c.timeout_secs;
    args.max_output_tokens = c.max_output_tokens;
    args.input_price_per_mtok = r.input_price;
    args.output_price_per_mtok = r.output_price;
    // Each row is a separate save. An error ends the loop at once and leaves the rows saved before
    // it as they are.
    if (auto saved = config::save(ctx, std::move(args)); !saved) return fail(saved.error());
  }
  // Read again from the database, since the rows above still hold the old task lists.
  return routes(ctx);
}

namespace {

using core::context::AppContext;

// Commands 9 to 15 of the area's order.
void add_consent_commands(core::router::CommandRouter& router, const std::shared_ptr<gateway::Gateway>& gw) {
  // Each handler captures its own copy of the shared pointer, so the gateway lives at least as
  // long as the handlers.
  router.add<AuthorizeArgs>("ai.authorize", [gw](Context, AuthorizeArgs a) { return gw->authorize(a.token, a.scope); });
  router.add<TokenArg>("ai.pending_cancel", [gw](Context, TokenArg a) { return gw->cancel(a.token); });
  router.add<TokenArg>("ai.pending_refresh", [gw](Context, TokenArg a) { return gw->refreshed(a.token); });
  router.add<TokenArg>("ai.pending_redact", [gw](Context, TokenArg a) { return gw->redact(a.token); });
  router.add<ConsentsArgs>("ai.consents", [gw](Context, ConsentsArgs a) { return gw->consents(a.project_id); });
  router.add<ConsentIdArg>("ai.consent_revoke", [gw](Context, ConsentIdArg a) { return gw->revoke(a.id); });
  router.add<TokenArg>("ai.pending_override", [gw](Context, TokenArg a) { return gw->override_findings(a.token); });
}

// Commands 17 and 18.
void add_test_commands(core::router::CommandRouter& router, const std::shared_ptr<gateway::Gateway>& gw) {
  router.add<ProviderIdArg>("ai.test_prepare", [gw](Context, ProviderIdArg a) { return test_prepare(*gw, a.provider_id); });
  router.add<TokenArg>("ai.test_run", [gw](Context, TokenArg a) { return test_run(*gw, a.token); });
}

}  // namespace

void register_provider_commands(core::router::CommandRouter& router) {
  using core::router::NoArgs;
  router.add<NoArgs>("ai.providers", [](Context ctx, NoArgs) { return config::list(*ctx); });
  // config::defaults returns a plain value and cannot report an error; the explicit return type
  // wraps it in the Result form that the other handlers return.
  router.add<KindArg>("ai.provider_defaults", [](Context, KindArg a) -> Result<config::ProviderDefaults> {
    return config::defaults(a.kind);
  });
  router.add<config::ProviderSaveArgs>("ai.provider_save", [](Context ctx, config::ProviderSaveArgs a) {
    return config::save(*ctx, std::move(a));
  });
  router.add<ProviderIdArg>("ai.provider_delete",
                            [](Context ctx, ProviderIdArg a) { return config::remove(*ctx, a.provider_id); });
  router.add<KeySetArgs>("ai.key_set",
                         [](Context ctx, KeySetArgs a) { return config::key_set(*ctx, a.provider_id, a.key); });
  router.add<ProviderIdArg>("ai.key_delete",
                            [](Context ctx, ProviderIdArg a) { return config::key_delete(*ctx, a.provider_id); });
  router.add<NoArgs>("ai.task_routing", [](Context ctx, NoArgs) { return routes(*ctx); });
  router.add<TaskAssignArgs>("ai.task_assign",
                             [](Context ctx, TaskAssignArgs a) { return task_assign(*ctx, a.task, a.provider_id); });
}

// Seven consent and pending-request commands plus the two of the test. "ai.terms_accept" is not
// among them: register_area adds it between the two groups.
void register_gateway_commands(core::router::CommandRouter& router, const std::shared_ptr<gateway::Gateway>& gw) {
  add_consent_commands(router, gw);
  add_test_commands(router, gw);
}

contracts::Status allow_provider_hosts(AppContext& ctx) {
  static const auto logger = core::log::get("ai::config");
  auto rows = config::list_rows(ctx);
  if (!rows) return fail(rows.error());
  for (const auto& r : *rows) {
    auto url = config::parse_base_url(r.row.config.base_url);
    if (!url) continue;
    auto st = ctx.egress->allow_host(url->host, contracts::privacy::EgressCategory::AiText);
    if (st) continue;
    const auto code = st.error().code;
    // These two codes concern only the one host, so the loop goes on to the next row. With any
    // other code it stops there, and the rows after it are not tried.
    if (code != contracts::ErrorCode::InvalidInput && code != contracts::ErrorCode::Conflict) return st;
    logger->warn("proveedor de IA omitido: el cortafuegos no admite su host provider={} error={}", r.row.config.id,
                 st.error().log_text());
  }
  return {};
}

contracts::Status register_area(const std::shared_ptr<AppContext>& ctx, core::router::CommandRouter& router) {
  auto gw = gateway::Gateway::create(ctx);
  ctx->services.set_ai(gw);
  // Seeding comes before the hosts are allowed, so that a relay row created here is already in the
  // list that allow_provider_hosts walks.
  if (auto st = connection::ensure_seed(*ctx); !st) return st;
  if (auto st = allow_provider_hosts(*ctx); !st) return st;
  // The source is handed to services, which belongs to the context. A shared pointer in the lambda
  // would make the context keep itself alive, so it holds a weak one.
  ctx->services.add_capability_source(
      [weak = std::weak_ptr<AppContext>(ctx)] { return std::vector{connection::remote_capability(weak)}; });
  register_provider_commands(router);
  add_consent_commands(router, gw);
  // Added between the two groups to keep the order of kCommandNames, where it is the sixteenth
  // name.
  router.add<core::router::NoArgs>("ai.terms_accept",
                                   [](Context c, core::router::NoArgs) { return connection::accept_terms(*c); });
  add_test_commands(router, gw);
  return {};
}

}  // namespace ai
