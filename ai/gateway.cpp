/*
 * Holds AI requests in memory between the moment they are prepared and the moment they are sent,
 * so the exact text can be shown and approved first. prepare stores an entry under a new token and
 * returns its preview; complete_pending takes that token, rebuilds the preview, checks blocks and
 * consent, calls the provider's adapter and validates the answer. complete does both steps at once
 * for requests a standing consent already covers. The entry table is shared and guarded by mu_,
 * which is released before database work and provider calls. Consents live in the database and are
 * looked up again for each send.
 */
#include "ai/gateway.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "ai/providers.hpp"
#include "ai/render.hpp"
#include "ai/validate.hpp"
#include "contracts/ids.hpp"
#include "core/audit/audit.hpp"
#include "core/proc/text.hpp"
#include "core/store/store.hpp"
#include "privacy/finding_store.hpp"

namespace ai::gateway {
namespace {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::Result;
using contracts::Status;
using contracts::ai::AiTextRequest;
using contracts::ai::AiTextResponse;
using contracts::ai::EgressPreview;
using contracts::ai::PendingAiRequest;
using contracts::privacy::EgressVerdict;
using core::context::AppContext;

// These reasons end up in block_reasons and, when a send is refused, may be joined into the
// error's recovery text, so each has to read as a full sentence.
constexpr std::string_view kNoScannerReason =
    "El detector de datos de pacientes no está disponible: sin esa comprobación no se envía texto.";
constexpr std::string_view kOfflineReason = "El modo sin conexión está activado: no sale ninguna petición del equipo.";
constexpr std::string_view kNoKeyReason = "Falta la clave del proveedor. Añádela en Ajustes › Otros proveedores.";
constexpr std::string_view kDisabledReason = "El proveedor está desactivado en Ajustes.";
constexpr std::string_view kTooLongReason = "El texto es demasiado largo para enviarlo de una vez. Divide la operación.";

AppError consent_required() {
  return AppError::make(ErrorCode::ConsentRequired,
                        "Falta tu autorización para enviar este texto a los servicios en la nube.")
      .with_recovery("Acepta las condiciones de uso en Ajustes › Lumivale Cloud o autoriza este envío.");
}

std::string join_reasons(const std::vector<std::string>& reasons) {
  std::string out;
  for (const auto& r : reasons) {
    if (!out.empty()) out += ' ';
    out += r;
  }
  return out;
}

}  // namespace

// Callers test the block code instead of the reason text, so the wording can change without
// affecting the logic.
bool Preview::has(Block b) const { return std::find(blocks.begin(), blocks.end(), b) != blocks.end(); }

// The endings follow the count: 1 gives "1 dato identificativo" and "no lo es", while 3 gives "3
// datos identificativos" and "no lo son".
std::string patient_data_reason(std::uint32_t n) {
  const bool one = n == 1;
  return fmt::format(
      "Este texto parece contener {} dato{} identificativo{} de una persona. Corrígelo, indica que no lo {} o decide "
      "enviarlo igualmente.",
      n, one ? "" : "s", one ? "" : "s", one ? "es" : "son");
}

// Cancelled, expired, evicted and already sent tokens all end here, since the table keeps no trace
// of a removed entry.
AppError not_found_pending() {
  return AppError::make(ErrorCode::NotFound, "La petición preparada ya no existe o ha caducado.")
      .with_recovery("Vuelve a lanzar la acción para revisar de nuevo el texto que se enviaría.");
}

// Production wiring: one adapter per kind of service, and a steady clock so that changes to the
// system time do not affect the age of an entry. The constructor takes both as arguments, so
// others can be supplied.
std::shared_ptr<Gateway> Gateway::create(const std::shared_ptr<AppContext>& ctx) {
  using contracts::ai::AiProviderKind;
  Adapters a;
  a.anthropic = std::make_shared<providers::AnthropicProvider>(ctx);
  a.relay = std::make_shared<providers::RelayProvider>(ctx);
  a.mistral = std::make_shared<providers::ChatCompletionsProvider>(ctx, AiProviderKind::Mistral);
  a.openai_compatible = std::make_shared<providers::ChatCompletionsProvider>(ctx, AiProviderKind::OpenAiCompatible);
  return std::make_shared<Gateway>(ctx, std::move(a), [] { return std::chrono::steady_clock::now(); });
}

Gateway::Gateway(std::weak_ptr<AppContext> ctx, Adapters adapters, Clock clock)
    : ctx_(std::move(ctx)), adapters_(std::move(adapters)), clock_(std::move(clock)) {}

// The gateway holds the context weakly and does not keep it alive. Each caller keeps the returned
// strong pointer for the length of its work, so the context cannot disappear halfway.
Result<std::shared_ptr<AppContext>> Gateway::ctx() const {
  if (auto strong = ctx_.lock()) return strong;
  return fail(AppError::internal(std::string(kContextGone)));
}

Result<std::optional<config::PricedRow>> Gateway::row_for(contracts::ai::AiTask task) {
  auto c = ctx();
  if (!c) return fail(c.error());
  return config::provider_for(**c, task);
}

// Uses the row that serves the task; when no row does, the request is refused before anything is
// stored.
Result<PendingAiRequest> Gateway::prepare(AiTextRequest request) {
  auto row = row_for(request.task);
  if (!row) return fail(row.error());
  if (!*row) return fail(AppError::make(ErrorCode::Unsupported, std::string(providers::kNotConnected)));
  return prepare_with(std::move(**row), std::move(request));
}

// Freezes the row, model, prices and text into an entry, so later steps work with what was
// previewed. The entry is stored only after its preview succeeds, so a bad base address leaves
// nothing behind.
Result<PendingAiRequest> Gateway::prepare_with(config::PricedRow row, AiTextRequest request) {
  auto c = ctx();
  if (!c) return fail(c.error());
  purge_expired();
  // User text made only of white space counts as empty, but the request is still accepted if it
  // has at least one untrusted block.
  if (core::proc::trim_ws(request.user_text).empty() && request.untrusted.empty()) {
    return fail(AppError::invalid("No hay texto que enviar."));
  }
  // A consent id brought by the caller is dropped; send_pending fills the field after checking a
  // stored decision.
  request.consent_id.reset();
  Pending entry;
  // The model must be picked before the row and the request are moved into the entry below.
  entry.model = row.row.model_for(request.task);
  entry.input_price = row.input_price;
  entry.output_price = row.output_price;
  entry.request = std::make_shared<const AiTextRequest>(std::move(request));
  entry.row = std::move(row.row);
  entry.created_at = clock_();
  std::string token = contracts::ids::new_id();
  auto shown = preview(**c, token, entry);
  if (!shown) return fail(shown.error());
  {
    std::lock_guard lock(mu_);
    pending_.insert_or_assign(token, std::move(entry));
  }
  return PendingAiRequest{std::move(token), std::move(shown->preview)};
}

// Removes entries that are too old, then trims the table to kPendingKept by dropping the oldest.
// Entries being sent are spared in both steps, because complete_pending still relies on them.
void Gateway::purge_expired() {
  std::lock_guard lock(mu_);
  const auto now = clock_();
  // The age is cut to whole seconds before the comparison, so 10.9 seconds counts as 10.
  std::erase_if(pending_, [&](const auto& kv) {
    return !kv.second.in_flight &&
           std::chrono::duration_cast<std::chrono::seconds>(now - kv.second.created_at) >= kPendingMaxAge;
  });
  while (pending_.size() > kPendingKept) {
    // The end iterator stands for "none found yet". Each pass removes one entry, the oldest that
    // is not being sent.
    auto oldest = pending_.end();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->second.in_flight) continue;
      if (oldest == pending_.end() || it->second.created_at < oldest->second.created_at) oldest = it;
    }
    // Every remaining entry is being sent, so the table stays over the limit for now; without this
    // exit the loop would not end.
    if (oldest == pending_.end()) break;
    pending_.erase(oldest);
  }
}

// An unknown token is not an error, so cancelling twice works. The findings are cleaned up in
// either case, after the lock is released.
Status Gateway::cancel(std::string_view token) {
  {
    std::lock_guard lock(mu_);
    if (auto it = pending_.find(std::string(token)); it != pending_.end()) pending_.erase(it);
  }
  return cleanup_findings(token);
}

// No value means there is no scanner, which preview treats as a block; zero means the scan ran and
// found nothing critical. The two must not be merged.
std::optional<std::uint32_t> Gateway::critical_pending(AppContext& ctx, std::string_view token,
                                                       const AiTextRequest& request) {
  const auto scanner = ctx.services.privacy();
  if (!scanner) return std::nullopt;
  std::uint64_t total = scanner->scan_text(kSubjectType, token, request.user_text).critical_pending;
  for (const auto& block : request.untrusted) total += scanner->scan_text(kSubjectType, token, block.text).critical_pending;
  if (request.instruction) total += scanner->scan_text(kSubjectType, token, *request.instruction).critical_pending;
  // The sum is kept in 64 bits and capped. A plain cast would turn 4294967296 into 0 and hide the
  // findings.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
}

// Renders the request, gathers every reason that blocks it and looks for a standing consent.
// Missing consent is not a block: the preview can be sendable while covered_by_consent_id is
// empty, and send_pending makes that decision.
Result<Preview> Gateway::preview(AppContext& ctx, std::string_view token, const Pending& entry) const {
  const auto& request = *entry.request;
  const auto rendered = render::render(request, entry.model);
  const auto schema = render::schema_text(request);
  // The token estimate also counts the schema text; payload_chars further down is counted on the
  // combined text instead.
  const std::int64_t chars = contracts::ai::count_chars(rendered.system) + contracts::ai::count_chars(rendered.message) +
                             contracts::ai::count_chars(schema);
  auto base = config::parse_base_url(entry.row.config.base_url);
  if (!base) return fail(base.error());

  Preview out;
  auto& p = out.preview;
  // Codes and reasons are added together, so both lists stay in the same order and sendable
  // follows from the reasons being empty.
  auto add = [&](Block b, std::string text) {
    out.blocks.push_back(b);
    p.block_reasons.push_back(std::move(text));
  };
  const auto critical = critical_pending(ctx, token, request);
  if (!critical) {
    // An override applies only to the hash it was given for. If the user overrode text with hash A
    // and it now renders to hash B, the block returns.
    add(Block::NoScanner, std::string(kNoScannerReason));
  } else if (*critical > 0 && entry.override_sha256 != rendered.sha256) {
    add(Block::PatientData, patient_data_reason(*critical));
  }
  // A loopback address does not leave the computer, so a local server stays usable in offline
  // mode.
  if (ctx.egress && ctx.egress->offline_mode() && !base->loopback) add(Block::Offline, std::string(kOfflineReason));
  if (!entry.row.config.has_key) add(Block::NoKey, std::string(kNoKeyReason));
  if (!entry.row.config.enabled) add(Block::Disabled, std::string(kDisabledReason));
  // The limit is in bytes, so in UTF-8 an accented letter uses two of them.
  if (rendered.combined.size() > kMaxPayloadBytes) add(Block::TooLong, std::string(kTooLongReason));

  p.estimated_input_tokens = contracts::ai::estimate_input_tokens(chars);
  p.estimated_cost = contracts::ai::estimate_cost(p.estimated_input_tokens, entry.input_price, entry.output_price,
                                                  request.max_output_tokens);

  // A null project_id in the table covers every project and the task "*" covers every task, which
  // is how the accepted terms apply here. A request without a project matches only rows with a
  // null project. One-off decisions are excluded by the scope and reach send_pending through the
  // entry's authorisation.
  auto covering = core::store::detail::query_texts(
      *ctx.db,
      "SELECT id FROM consent_decisions WHERE scope = 'PROJECT' AND granted = 1 AND revoked_at IS NULL AND "
      "(project_id IS NULL OR project_id = ?) AND provider = ? AND destination_host = ? AND task IN (?, '*') "
      "ORDER BY decided_at DESC LIMIT 1",
      [&](core::store::Statement& st) {
        return st.bind_all(request.project_id, entry.row.config.id, base->host, config::task_text(request.task));
      });
  if (!covering) return fail(covering.error());

  p.provider = entry.row.config.kind;
  p.model = entry.model;
  p.destination_host = base->host;
  p.payload_chars = contracts::ai::count_chars(rendered.combined);
  p.payload_text = std::move(rendered.combined);
  p.payload_sha256 = rendered.sha256;
  // The count stays above zero after an override; only the block goes away, so the warning can
  // still be shown.
  p.critical_findings_pending = critical.value_or(0);
  if (!covering->empty()) p.covered_by_consent_id = covering->front();
  p.sendable = p.block_reasons.empty();
  return out;
}

// Works on a copy of the entry, so the lock is not held while scanning and querying.
Result<Preview> Gateway::refreshed_preview(std::string_view token) {
  auto c = ctx();
  if (!c) return fail(c.error());
  purge_expired();
  auto copy = entry(token);
  if (!copy) return fail(not_found_pending());
  // Only the enabled flag and the key flag are read anew, so a key added after prepare lifts its
  // block. Address, model and prices stay as prepared, and the stored entry is not changed. If the
  // row cannot be read, the flags from prepare are used.
  if (auto current = config::get_row(**c, copy->row.config.id)) {
    copy->row.config.enabled = current->row.config.enabled;
    copy->row.config.has_key = current->row.config.has_key;
  }
  return preview(**c, token, *copy);
}

Result<PendingAiRequest> Gateway::refreshed(std::string_view token) {
  auto p = refreshed_preview(token);
  if (!p) return fail(p.error());
  return PendingAiRequest{std::string(token), std::move(p->preview)};
}

// The list is selected by subject id alone, so findings of another subject type are skipped. The
// first failed removal stops the loop and is returned.
Status Gateway::cleanup_findings(std::string_view token) {
  auto c = ctx();
  if (!c) return fail(c.error());
  using contracts::privacy::PrivacyFinding;
  auto found = (*c)->store->list_by<PrivacyFinding>("subject_id", token);
  if (!found) return fail(found.error());
  for (const auto& f : *found) {
    if (f.subject_type != kSubjectType) continue;
    if (auto r = (*c)->store->remove<PrivacyFinding>(f.id); !r) return fail(r.error());
  }
  return {};
}

// Describes the attempt for the egress log by category, origin, method and base address; none of
// the request's text goes in.
core::egress::EgressRequest Gateway::log_request(const contracts::ai::AiProviderConfig& provider) {
  core::egress::EgressRequest req;
  req.category = contracts::privacy::EgressCategory::AiText;
  req.origin = std::string(kEgressOrigin);
  req.method = "POST";
  req.url = provider.base_url;
  return req;
}

// An authorisation held in memory may have been revoked since it was given, so it is checked
// against the table just before sending.
Result<bool> Gateway::consent_is_valid(AppContext& ctx, std::string_view consent_id) {
  auto rows = core::store::detail::query_texts(
      *ctx.db, "SELECT 1 FROM consent_decisions WHERE id = ? AND granted = 1 AND revoked_at IS NULL",
      [&](core::store::Statement& st) { return st.bind(1, consent_id); });
  if (!rows) return fail(rows.error());
  return !rows->empty();
}

Result<std::shared_ptr<contracts::traits::AiTextProvider>> Gateway::adapter_for(
    const contracts::ai::AiProviderConfig& provider) const {
  using contracts::ai::AiProviderKind;
  // The relay is recognised by its row id and must be tested first: the switch has no case for it
  // and would choose an adapter by the row's kind.
  if (provider.id == config::kRelayProviderId) return adapters_.relay;
  switch (provider.kind) {
    case AiProviderKind::Anthropic:
      return adapters_.anthropic;
    case AiProviderKind::Mistral:
      return adapters_.mistral;
    case AiProviderKind::OpenAiCompatible:
      return adapters_.openai_compatible;
  }
  return fail(AppError::internal("tipo de proveedor desconocido"));
}

// Makes the final decision and the call. It rebuilds the preview instead of using an earlier one,
// so a changed setting, a new finding or a revoked consent still stops the send. It neither sets
// nor clears in_flight; complete_pending does that.
Result<AiTextResponse> Gateway::send_pending(std::string_view token, contracts::traits::ProgressSink& progress) {
  auto c = ctx();
  if (!c) return fail(c.error());
  auto& context = **c;
  auto fresh = refreshed_preview(token);
  if (!fresh) return fail(fresh.error());
  auto held = entry(token);
  if (!held) return fail(not_found_pending());
  const auto& p = fresh->preview;

  std::optional<std::string> consent;
  if (p.sendable) {
    // The request's own authorisation comes first, provided the text has not changed and the
    // decision still stands. Otherwise a standing consent is enough, and with neither the attempt
    // is logged and refused.
    if (held->authorization && held->authorization->payload_sha256 == p.payload_sha256) {
      auto valid = consent_is_valid(context, held->authorization->consent_id);
      if (!valid) return fail(valid.error());
      if (*valid) consent = held->authorization->consent_id;
    }
    if (!consent) consent = p.covered_by_consent_id;
    if (!consent) {
      if (context.egress) (void)context.egress->log_blocked(log_request(held->row.config), EgressVerdict::BlockedNoConsent);
      return fail(consent_required());
    }
  } else {
    const auto& request = *held->request;
    // Patient data is reported before other blocks, so a request that is also offline is logged as
    // a privacy block. The audit entry keeps the count, task and host, not the text.
    if (p.critical_findings_pending > 0 && fresh->has(Block::PatientData)) {
      if (context.egress) (void)context.egress->log_blocked(log_request(held->row.config), EgressVerdict::BlockedPrivacy);
      nlohmann::json detail = {{"task", config::task_text(request.task)},
                               {"critical_pending", p.critical_findings_pending},
                               {"host", p.destination_host}};
      std::optional<std::string_view> project;
      if (request.project_id) project = *request.project_id;
      auto audited = core::audit::record(*context.db, contracts::events::AuditKind::PrivacyBlocked, project,
                                         kSubjectType, std::move(detail));
      if (!audited) return fail(audited.error());
      return fail(AppError::make(ErrorCode::PrivacyBlocked,
                                 "No se ha enviado nada: el texto parece contener datos identificativos de una persona.")
                      .with_recovery("Corrige el texto, indica que no son datos personales o decide enviarlo igualmente "
                                     "desde el aviso."));
    }
    // Offline mode has its own log verdict and error code. The remaining blocks, such as a missing
    // key or a disabled row, are returned as invalid input without a log entry.
    if (fresh->has(Block::Offline)) {
      if (context.egress) (void)context.egress->log_blocked(log_request(held->row.config), EgressVerdict::BlockedOfflineMode);
      return fail(AppError::make(ErrorCode::EgressBlocked, "No se ha enviado nada.").with_recovery(join_reasons(p.block_reasons)));
    }
    return fail(AppError::invalid("No se ha enviado nada.").with_recovery(join_reasons(p.block_reasons)));
  }

  AiTextRequest request = *held->request;
  request.consent_id = std::move(consent);
  auto provider = held->row.config;
  // The model fixed at prepare replaces the one in the row's config, so the model called is the
  // one shown in the preview.
  provider.model = held->model;
  progress.report(std::nullopt, "Esperando al proveedor de IA");
  auto adapter = adapter_for(provider);
  if (!adapter) return fail(adapter.error());
  auto answer = (*adapter)->complete(provider, request, progress);
  if (!answer) return fail(answer.error());

  if (request.json_schema) {
    // JSON cut off by the output limit is rejected before parsing, which gives the user a useful
    // remedy instead of a syntax error.
    if (answer->stop_reason == contracts::ai::kStopMaxTokens) {
      return fail(AppError::make(ErrorCode::ProviderError, "La respuesta del proveedor llegó incompleta y se ha descartado.")
                      .with_detail("stop_reason=max_tokens")
                      .with_recovery("Vuelve a intentarlo con un texto más corto o sube el límite de salida del "
                                     "proveedor en Ajustes."));
    }
    // The order matters: the JSON is extracted, checked against the schema, and then its sources
    // are checked against the allowed ids. The json field is set only once all three pass.
    auto value = validate::extract_json(answer->text);
    if (!value) return fail(value.error());
    if (auto st = validate::validate_schema(*request.json_schema, *value); !st) return fail(st.error());
    if (auto st = validate::enforce_closed_sources(*value, request.allowed_source_ids); !st) return fail(st.error());
    answer->json = std::move(*value);
  }
  // The cost uses the answer's token counts and the prices fixed at prepare, so it may differ from
  // the preview's estimate.
  answer->cost = contracts::ai::response_cost(answer->input_tokens, answer->output_tokens, held->input_price,
                                              held->output_price);
  return answer;
}

// Claims the entry, sends it and settles the table afterwards. Success removes the entry, so a
// token yields one answer; failure keeps it, with its approvals, for another try.
Result<AiTextResponse> Gateway::complete_pending(std::string_view token, contracts::traits::ProgressSink& progress) {
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(std::string(token));
    if (it == pending_.end()) return fail(not_found_pending());
    // Test and set happen under one lock, so of two simultaneous calls with the same token only
    // one sends and the other gets a conflict.
    if (it->second.in_flight) return fail(AppError::make(ErrorCode::Conflict, "Esta petición ya se está enviando."));
    it->second.in_flight = true;
  }
  auto answer = send_pending(token, progress);
  if (!answer) {
    std::lock_guard lock(mu_);
    // The entry is searched for again because cancel may have removed it while the lock was free.
    if (auto it = pending_.find(std::string(token)); it != pending_.end()) it->second.in_flight = false;
    return answer;
  }
  {
    std::lock_guard lock(mu_);
    pending_.erase(std::string(token));
  }
  (void)cleanup_findings(token);
  // The answer is returned even if the findings could not be removed.
  return answer;
}

// For callers that do not show a preview. Only a standing consent can cover the request, since the
// token is not handed out and nobody could authorise it.
Result<AiTextResponse> Gateway::complete(AiTextRequest request, contracts::traits::ProgressSink& progress) {
  auto prepared = prepare(std::move(request));
  if (!prepared) return fail(prepared.error());
  if (!prepared->preview.covered_by_consent_id) {
    if (auto st = cancel(prepared->token); !st) return fail(st.error());
    return fail(consent_required());
  }
  auto answer = complete_pending(prepared->token, progress);
  // The caller never receives the token and cannot retry with it, so a failed request is removed
  // at once.
  if (!answer) (void)cancel(prepared->token);
  return answer;
}

// An empty optional means no row serves the task and is not an error. The returned config carries
// the model chosen for this task.
Result<std::optional<contracts::ai::AiProviderConfig>> Gateway::provider_for(contracts::ai::AiTask task) {
  auto row = row_for(task);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<contracts::ai::AiProviderConfig>();
  auto config = (*row)->row.config;
  config.model = (*row)->row.model_for(task);
  return std::optional<contracts::ai::AiProviderConfig>(std::move(config));
}

// The callback runs while mu_ is held, so it must be short and must not call a gateway method that
// takes the lock, nor keep the reference it receives.
Status Gateway::with_entry(std::string_view token, const std::function<Status(Pending&)>& f) {
  std::lock_guard lock(mu_);
  auto it = pending_.find(std::string(token));
  if (it == pending_.end()) return fail(not_found_pending());
  return f(it->second);
}

// Returns a copy, so callers read it without the lock and do not see later changes to the entry.
// The request text is shared through its pointer and not duplicated.
std::optional<Pending> Gateway::entry(std::string_view token) const {
  std::lock_guard lock(mu_);
  auto it = pending_.find(std::string(token));
  if (it == pending_.end()) return std::nullopt;
  return it->second;
}

// Expired entries are counted until the next purge, which runs on prepare and on each refresh.
std::size_t Gateway::pending_count() const {
  std::lock_guard lock(mu_);
  return pending_.size();
}

}  // namespace ai::gateway
