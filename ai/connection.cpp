/*
 * Creates and updates the built-in relay provider row, records the general consent to use it, and
 * describes the remote AI capability. At start-up ensure_seed compares a stored version with the
 * current one and either creates the row or adds newer tasks to it. accept_terms goes through
 * ensure_cloud_provider as well, so it also works when the row has been deleted. What these
 * functions share lives in the database, and their steps are arranged so that repeating them adds
 * no duplicates.
 */
#include "ai/connection.hpp"

#include <algorithm>

#include "ai/endpoints.hpp"
#include "ai/gateway.hpp"
#include "contracts/audit.hpp"
#include "contracts/ids.hpp"
#include "core/audit/audit.hpp"
#include "core/secrets/secrets.hpp"
#include "core/settings/settings.hpp"
#include "core/store/db.hpp"

namespace ai::connection {
namespace {

using contracts::AppError;
using contracts::fail;
using contracts::Result;
using contracts::Status;
using contracts::ai::AiTask;
using contracts::privacy::ConsentDecision;
using contracts::privacy::ConsentScope;
using core::store::Statement;

// Tasks that the current seed version added to the relay row.
constexpr AiTask kTasksOfVersion2[] = {AiTask::EditAssistant};

// Binds the values as text, in order, so they must match the placeholders of the statement one for
// one. An update that matches no row still counts as success.
Status run_update(core::context::AppContext& ctx, std::string_view sql, std::initializer_list<std::string> values) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(lease.error());
  auto st = Statement::prepare(**lease, sql);
  if (!st) return fail(st.error());
  int i = 0;
  for (const auto& v : values) {
    // Parameters are numbered from 1, hence the increment before use.
    if (auto b = st->bind(++i, v); !b) return b;
  }
  if (auto r = st->run(); !r) return fail(r.error());
  return {};
}

bool lists(const std::vector<AiTask>& tasks, AiTask t) { return std::find(tasks.begin(), tasks.end(), t) != tasks.end(); }

}  // namespace

// Holds an entry for each task, so it isn't empty and switches model_for to tiers for the relay
// row. Summary maps to "fast" and EditAssistant to "best", for example.
std::map<std::string, std::string> tier_models() {
  std::map<std::string, std::string> out;
  for (int i = 0; i < contracts::ai::kAiTaskCount; ++i) {
    const auto t = static_cast<AiTask>(i);
    out[config::task_text(t)] = std::string(config::relay_tier(t));
  }
  return out;
}

// A missing relay row is a normal answer here, an empty optional, where config::get_row would
// report an error.
Result<std::optional<config::ProviderRow>> cloud_row(core::context::AppContext& ctx) {
  auto rows = config::list_rows(ctx);
  if (!rows) return fail(rows.error());
  for (auto& r : *rows) {
    if (r.row.config.id == config::kRelayProviderId) return std::optional<config::ProviderRow>(std::move(r.row));
  }
  return std::optional<config::ProviderRow>();
}

Result<config::ProviderRow> ensure_cloud_provider(core::context::AppContext& ctx) {
  auto existing = cloud_row(ctx);
  if (!existing) return fail(existing.error());
  const auto tiers = tier_models();
  if (*existing) {
    auto row = std::move(**existing);
    // An existing row has only its tier map brought up to date; label, tasks, enabled flag and the
    // rest stay as they are. If the map already matches, nothing is written.
    if (row.task_models == tiers) return row;
    // A direct update of one column, without the task moves, audit and announcement that come with
    // config::save.
    if (auto st = run_update(ctx, "UPDATE ai_providers SET task_models = ? WHERE id = ?",
                             {contracts::json::to_text(tiers), std::string(config::kRelayProviderId)});
        !st) {
      return fail(st.error());
    }
    row.task_models = tiers;
    return row;
  }
  auto rows = config::list_rows(ctx);
  if (!rows) return fail(rows.error());
  config::ProviderSaveArgs args;
  args.id = std::string(config::kRelayProviderId);
  args.kind = contracts::ai::AiProviderKind::OpenAiCompatible;
  args.label = "Lumivale Cloud";
  args.base_url = endpoints::relay_base_url();
  // A tier name in place of a model id. model_for returns it when the tier map is empty, as it is
  // in the connection test.
  args.model = "balanced";
  args.enabled = true;
  for (int i = 0; i < contracts::ai::kAiTaskCount; ++i) {
    const auto t = static_cast<AiTask>(i);
    // config::save takes the given tasks away from other rows, so only tasks that nobody lists are
    // claimed. If another provider already has Summary, the relay is created with all the others
    // and that provider keeps its task.
    if (std::none_of(rows->begin(), rows->end(), [&](const auto& r) { return lists(r.row.config.tasks, t); })) {
      args.tasks.push_back(t);
    }
  }
  args.task_models = tiers;
  args.timeout_secs = config::kDefaultTimeoutSecs;
  args.max_output_tokens = config::kDefaultOutputTokens;
  if (auto saved = config::save(ctx, std::move(args)); !saved) return fail(saved.error());
  // The save returns the view meant for the settings page, so the row is read back in its stored
  // form.
  auto again = cloud_row(ctx);
  if (!again) return fail(again.error());
  if (!*again) return fail(AppError::internal("no se pudo crear el proveedor Lumivale Cloud"));
  return std::move(**again);
}

Result<std::optional<ConsentDecision>> general_policy(core::context::AppContext& ctx, std::string_view provider,
                                                      std::string_view host) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(lease.error());
  // A general consent is stored as a PROJECT decision with no project and the task "*". It must be
  // granted, not revoked and for this very host, so consent given for one address doesn't carry
  // over when the row points elsewhere. If several match, the newest is used.
  auto st = Statement::prepare(
      **lease,
      "SELECT * FROM consent_decisions WHERE scope = 'PROJECT' AND granted = 1 AND revoked_at IS NULL AND "
      "project_id IS NULL AND task = '*' AND provider = ? AND destination_host = ? ORDER BY decided_at DESC LIMIT 1");
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(provider, host); !b) return fail(b.error());
  auto more = st->step();
  if (!more) return fail(more.error());
  if (!*more) return std::optional<ConsentDecision>();
  auto d = gateway::row_to_consent(*st);
  if (!d) return fail(d.error());
  return std::optional<ConsentDecision>(std::move(*d));
}

Status insert_consent(core::context::AppContext& ctx, const ConsentDecision& d) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(lease.error());
  // The granted column is written as a literal 1, whatever d.granted holds, so this can only
  // record consent that was given. The other nine columns take the nine bound values in the same
  // order.
  auto st = Statement::prepare(**lease,
                               "INSERT INTO consent_decisions(id, scope, project_id, task, provider, destination_host, "
                               "granted, payload_sha256, payload_chars, decided_at) VALUES (?,?,?,?,?,?,1,?,?,?)");
  if (!st) return fail(st.error());
  // Any scope other than Project is stored as OPERATION.
  const std::string scope = d.scope == ConsentScope::Project ? "PROJECT" : "OPERATION";
  if (auto b = st->bind_all(d.id, scope, d.project_id, d.task, d.provider, d.destination_host, d.payload_sha256,
                            d.payload_chars, d.decided_at);
      !b) {
    return b;
  }
  if (auto r = st->run(); !r) return fail(r.error());
  return {};
}

Result<ConsentDecision> accept_terms(core::context::AppContext& ctx) {
  auto row = ensure_cloud_provider(ctx);
  if (!row) return fail(row.error());
  // Taken from the parsed address and not from the raw text, so the host is in lower case both
  // when a standing consent is looked up and when a new one is stored.
  auto url = config::parse_base_url(row->config.base_url);
  if (!url) return fail(url.error());
  auto standing = general_policy(ctx, row->config.id, url->host);
  if (!standing) return fail(standing.error());
  // Accepting again returns the consent already in force, without a second row, audit entry or
  // event.
  if (*standing) return std::move(**standing);
  // project_id is left unset and the task is "*", the combination general_policy looks for. No
  // text is being sent at this point, so the payload length is zero.
  ConsentDecision d;
  d.id = contracts::ids::new_id();
  d.scope = ConsentScope::Project;
  d.task = "*";
  d.provider = row->config.id;
  d.destination_host = url->host;
  d.granted = true;
  d.payload_chars = 0;
  d.decided_at = contracts::ids::now_ts();
  if (auto st = insert_consent(ctx, d); !st) return fail(st.error());
  // The audit entry calls the scope GENERAL, although the consent row itself says PROJECT.
  nlohmann::json detail = {{"scope", "GENERAL"}, {"task", "*"}, {"host", d.destination_host}};
  if (auto a = core::audit::record(*ctx.db, contracts::events::AuditKind::ConsentGranted, std::nullopt,
                                   "consent:" + d.id, std::move(detail));
      !a) {
    return fail(a.error());
  }
  // Announced last, once both the consent and its audit entry are stored.
  ctx.events.entity_changed("ai_provider", row->config.id);
  return d;
}

Status assign_new_tasks(core::context::AppContext& ctx) {
  auto rows = config::list_rows(ctx);
  if (!rows) return fail(rows.error());
  const auto relay = std::find_if(rows->begin(), rows->end(),
                                  [](const auto& r) { return r.row.config.id == config::kRelayProviderId; });
  // A missing relay row is left missing: this step extends the row but doesn't bring it back.
  if (relay == rows->end()) return {};
  auto tasks = relay->row.config.tasks;
  bool appended = false;
  for (AiTask t : kTasksOfVersion2) {
    // The relay is itself among the rows, so a task it already lists isn't added twice, and a task
    // held by another provider stays there.
    if (std::none_of(rows->begin(), rows->end(), [&](const auto& r) { return lists(r.row.config.tasks, t); })) {
      tasks.push_back(t);
      appended = true;
    }
  }
  // Without a new task nothing is written, and updated_at keeps its value.
  if (!appended) return {};
  return run_update(ctx, "UPDATE ai_providers SET tasks = ?, updated_at = ? WHERE id = ?",
                    {contracts::json::to_text(tasks), contracts::ids::now_ts(), std::string(config::kRelayProviderId)});
}

Status ensure_seed(core::context::AppContext& ctx) {
  auto version = core::settings::get_or<std::uint32_t>(*ctx.db, kSeedVersionKey, 0);
  if (!version) return fail(version.error());
  // A stored version equal to or above the current one means no work, so a relay row deleted after
  // seeding is not created again at the next start.
  if (*version >= kSeedVersion) return {};
  // Zero stands for a store without a version and leads to the full creation. With kSeedVersion at
  // 2, a stored 1 only has the tasks of version 2 added.
  if (*version == 0) {
    if (auto row = ensure_cloud_provider(ctx); !row) return fail(row.error());
  } else {
    if (auto st = assign_new_tasks(ctx); !st) return st;
  }
  // Written last: if a step above fails, the old version stays and the step is tried again at the
  // next start.
  return core::settings::set(*ctx.db, kSeedVersionKey, kSeedVersion);
}

contracts::capability::Capability remote_capability(const std::weak_ptr<core::context::AppContext>& weak) {
  std::string location = "un almacén de secretos no identificado";
  // The general wording set above remains if the context is gone, if it has no secret store, or if
  // the backend is neither of the two known here.
  if (auto ctx = weak.lock(); ctx && ctx->secrets) {
    const auto backend = ctx->secrets->backend();
    if (backend == core::secrets::kKeychainBackend) {
      location = "el llavero del sistema operativo";
    } else if (backend == core::secrets::kMemoryBackend) {
      location = "memoria (modo de desarrollo: se pierden al cerrar)";
    }
  }
  contracts::capability::Capability c;
  c.id = "ai.remote";
  c.label = "IA de texto en la nube (Lumivale Cloud)";
  // Fixed: neither the provider rows nor the state of the secret store affects it. Only the note
  // varies, by where keys are kept.
  c.availability = contracts::capability::Availability::Available;
  c.note =
      "Lumivale genera y revisa texto con servicios en la nube a través de su servicio Lumivale Cloud. "
      "Antes de cada envío se comprueba si el texto parece contener datos de pacientes. "
      "Configuración avanzada: Anthropic (probado con clave propia), Mistral y compatible con OpenAI (no probados "
      "contra el servicio real). "
      "El servicio Lumivale Cloud aún no se ha probado desplegado. "
      "Las claves de los proveedores se guardan en " +
      location + ".";
  c.implementation =
      "Servicio Lumivale Cloud y proveedores propios, tras la pasarela de IA con su aviso de datos de pacientes y el "
      "cortafuegos de salida";
  return c;
}

}  // namespace ai::connection
