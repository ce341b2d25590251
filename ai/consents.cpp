// Consent decisions: authorising a pending request, listing the standing decisions, revoking one.
#include <fmt/format.h>

#include "ai/gateway.hpp"
#include "contracts/ids.hpp"
#include "core/audit/audit.hpp"
#include "core/store/db.hpp"

namespace ai::gateway {
namespace {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::Result;
using contracts::privacy::ConsentDecision;
using contracts::privacy::ConsentScope;
using core::store::Statement;

// The message stays general for the user; the column name goes only into the detail.
AppError unreadable(std::string_view column) {
  return AppError::make(ErrorCode::Database, "Error en la base de datos local.")
      .with_detail(fmt::format("consent_decisions: columna ilegible {}", column));
}

// A space is added only once there is text before it, so "A." and "B." give "A. B.", and an empty
// list gives an empty string.
std::string join(const std::vector<std::string>& reasons) {
  std::string out;
  for (const auto& r : reasons) {
    if (!out.empty()) out += ' ';
    out += r;
  }
  return out;
}

}  // namespace

// Takes the text from the enum's JSON form, the same mapping row_to_consent uses to read the scope
// back, so a stored scope survives the round trip.
std::string enum_text(ConsentScope scope) { return contracts::json::to_value(scope).get<std::string>(); }

// Columns are found by name, so the order in which SELECT * returns them does not matter. The
// first column that is missing, or null where a value is required, ends the conversion with an
// error instead of a half-filled decision.
Result<ConsentDecision> row_to_consent(const Statement& st) {
  ConsentDecision d;
  // A missing column is an error even when optional is true; that flag only lets a null value
  // through. The result wraps an optional, which is why required fields below are read with two
  // dereferences.
  auto text = [&](std::string_view name, bool optional) -> Result<std::optional<std::string>> {
    const int col = st.column_index(name);
    if (col < 0 || (!optional && st.column_is_null(col))) return fail(unreadable(name));
    return st.column_text(col);
  };
  auto integer = [&](std::string_view name) -> Result<std::int64_t> {
    const int col = st.column_index(name);
    if (col < 0 || st.column_is_null(col)) return fail(unreadable(name));
    return st.column_int64(col);
  };
  auto id = text("id", false);
  if (!id) return fail(id.error());
  d.id = **id;
  auto scope = text("scope", false);
  if (!scope) return fail(scope.error());
  // Text that matches no known scope is returned as an error, so an unknown scope is not replaced
  // by a default one.
  auto parsed = contracts::json::from_value<ConsentScope>(nlohmann::json(**scope));
  if (!parsed) return fail(AppError::from_json(parsed.error().text()));
  d.scope = *parsed;
  auto project = text("project_id", true);
  if (!project) return fail(project.error());
  d.project_id = *project;
  // These four are required text columns and share one path: a null in one of them fails the whole
  // row.
  for (auto [name, field] : {std::pair{"task", &d.task}, {"provider", &d.provider},
                             {"destination_host", &d.destination_host}, {"decided_at", &d.decided_at}}) {
    auto v = text(name, false);
    if (!v) return fail(v.error());
    *field = **v;
  }
  auto granted = integer("granted");
  if (!granted) return fail(granted.error());
  // SQLite has no boolean type, so the flag is kept as an integer and any non-zero value counts as
  // granted.
  d.granted = *granted != 0;
  auto sha = text("payload_sha256", true);
  if (!sha) return fail(sha.error());
  d.payload_sha256 = *sha;
  auto chars = integer("payload_chars");
  if (!chars) return fail(chars.error());
  d.payload_chars = *chars;
  auto revoked = text("revoked_at", true);
  if (!revoked) return fail(revoked.error());
  d.revoked_at = *revoked;
  return d;
}

// Turns the user's approval of a prepared request into a stored decision. The preview is rebuilt
// first, so the decision records the hash and size of the text as it stands now, and a blocked
// request cannot be authorised. The new decision is then tied to the pending entry, where
// send_pending looks for it.
Result<ConsentDecision> Gateway::authorize(std::string_view token, ConsentScope scope) {
  auto c = ctx();
  if (!c) return fail(c.error());
  auto fresh = refreshed(token);
  if (!fresh) return fail(fresh.error());
  const auto& p = fresh->preview;
  if (!p.sendable) {
    return fail(AppError::make(ErrorCode::PrivacyBlocked, "Este texto todavía no se puede enviar.")
                    .with_detail(fmt::format("{} motivo(s) de bloqueo", p.block_reasons.size()))
                    .with_recovery(join(p.block_reasons)));
  }
  // The preview carries no task, project or provider row, so they come from a copy of the entry.
  // It is looked up again because it may have been cancelled since the refresh.
  auto held = entry(token);
  if (!held) return fail(not_found_pending());
  // A project decision without a project would be stored with a null project_id, which the lookup
  // in preview matches for every project. Such a request can be approved for this one send only.
  if (scope == ConsentScope::Project && !held->request->project_id) {
    return fail(AppError::invalid("Esta operación no pertenece a un proyecto: solo se puede autorizar este envío concreto."));
  }
  ConsentDecision d;
  d.id = contracts::ids::new_id();
  d.scope = scope;
  d.project_id = held->request->project_id;
  d.task = config::task_text(held->request->task);
  d.provider = held->row.config.id;
  d.destination_host = p.destination_host;
  d.granted = true;
  // The hash limits an operation decision to one exact text. A project decision leaves it null
  // because it also covers later texts with the same task, provider and host.
  if (scope == ConsentScope::Operation) d.payload_sha256 = p.payload_sha256;
  d.payload_chars = p.payload_chars;
  d.decided_at = contracts::ids::now_ts();
  // The granted column is the literal 1 in the SQL, so ten columns take nine bound values, in the
  // order of the column list.
  auto written = core::store::detail::execute(
      *(*c)->db,
      "INSERT INTO consent_decisions(id, scope, project_id, task, provider, destination_host, granted, "
      "payload_sha256, payload_chars, decided_at) VALUES (?,?,?,?,?,?,1,?,?,?)",
      [&](Statement& st) {
        return st.bind_all(d.id, enum_text(d.scope), d.project_id, d.task, d.provider, d.destination_host,
                           d.payload_sha256, d.payload_chars, d.decided_at);
      });
  if (!written) return fail(written.error());
  // The audit entry describes the text by its length and hash and does not contain the text
  // itself.
  nlohmann::json detail = {{"scope", enum_text(d.scope)},
                           {"task", d.task},
                           {"host", d.destination_host},
                           {"payload_chars", d.payload_chars},
                           {"payload_sha256", d.payload_sha256 ? nlohmann::json(*d.payload_sha256) : nlohmann::json()}};
  // This view points into d.project_id, so d has to stay alive and unchanged until the audit call
  // returns.
  std::optional<std::string_view> project;
  if (d.project_id) project = *d.project_id;
  auto audited = core::audit::record(*(*c)->db, contracts::events::AuditKind::ConsentGranted, project,
                                     "consent:" + d.id, std::move(detail));
  if (!audited) return fail(audited.error());
  (void)with_entry(token, [&](Pending& e) -> contracts::Status {
    // The hash is kept for both scopes: send_pending uses this authorisation only while the
    // rendered text still has it.
    e.authorization = Authorization{d.id, p.payload_sha256};
    return {};
  });
  return d;
}

// Returns granted, unrevoked project decisions, newest first and at most 500. One-off operation
// decisions are left out.
Result<std::vector<ConsentDecision>> Gateway::consents(const std::optional<std::string>& project_id) {
  auto c = ctx();
  if (!c) return fail(c.error());
  auto lease = (*c)->db->acquire();
  if (!lease) return fail(lease.error());
  // Parameter 1 is used twice. When it is null the filter is off and all projects match; with a
  // project id, rows whose project_id is null drop out, because a comparison with null is not true
  // in SQL.
  auto st = Statement::prepare(**lease,
                               "SELECT * FROM consent_decisions WHERE scope = 'PROJECT' AND granted = 1 AND "
                               "revoked_at IS NULL AND (?1 IS NULL OR project_id = ?1) ORDER BY decided_at DESC "
                               "LIMIT 500");
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, project_id); !b) return fail(b.error());
  std::vector<ConsentDecision> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    // One unreadable row fails the whole list, so the caller does not get a list with decisions
    // silently left out.
    auto d = row_to_consent(*st);
    if (!d) return fail(d.error());
    out.push_back(std::move(*d));
  }
  return out;
}

// The row is kept and only stamped with the time. The queries that look for a usable consent
// require revoked_at to be null, so the decision stops counting from the next check, even for a
// request already authorised with it.
contracts::Status Gateway::revoke(std::string_view consent_id) {
  auto c = ctx();
  if (!c) return fail(c.error());
  auto changed = core::store::detail::execute(
      *(*c)->db, "UPDATE consent_decisions SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL",
      [&](Statement& st) { return st.bind_all(contracts::ids::now_ts(), consent_id); });
  if (!changed) return fail(changed.error());
  // No changed row means the id is unknown or was already revoked; both give the same error, and
  // the first revocation time is not overwritten.
  if (*changed == 0) return fail(AppError::not_found("autorización"));
  auto audited = core::audit::record(*(*c)->db, contracts::events::AuditKind::ConsentRevoked, std::nullopt,
                                     "consent:" + std::string(consent_id), nlohmann::json::object());
  if (!audited) return fail(audited.error());
  return {};
}

// Replaces the user text and the untrusted blocks with the scanner's redacted versions, then
// returns a new preview of the result.
Result<contracts::ai::PendingAiRequest> Gateway::redact(std::string_view token) {
  auto c = ctx();
  if (!c) return fail(c.error());
  const auto scanner = (*c)->services.privacy();
  if (!scanner) return fail(AppError::make(ErrorCode::Unsupported, "El análisis local de privacidad no está disponible."));
  {
    // The scans run under the table's lock: they are local and do no input or output.
    std::lock_guard lock(mu_);
    auto it = pending_.find(std::string(token));
    if (it == pending_.end()) return fail(not_found_pending());
    auto& e = it->second;
    // The stored request is shared and const, so the edit is made on a copy and swapped in. Entry
    // copies taken earlier keep reading the old text.
    auto request = *e.request;
    request.user_text = scanner->scan_text(kSubjectType, token, request.user_text).redacted_text;
    for (auto& block : request.untrusted) block.text = scanner->scan_text(kSubjectType, token, block.text).redacted_text;
    e.request = std::make_shared<const contracts::ai::AiTextRequest>(std::move(request));
    // Both approvals were given for the earlier text, so the user has to decide again on the new
    // one.
    e.authorization.reset();
    e.override_sha256.reset();
  }
  // The block above has ended because refreshed locks mu_ itself.
  return refreshed(token);
}

// Records the user's decision to send despite critical findings. The decision is stored as the
// hash of the current payload, so it lapses as soon as the rendered text changes.
Result<contracts::ai::PendingAiRequest> Gateway::override_findings(std::string_view token) {
  auto c = ctx();
  if (!c) return fail(c.error());
  auto fresh = refreshed(token);
  if (!fresh) return fail(fresh.error());
  const auto& p = fresh->preview;
  // With nothing pending there is no warning to override, so neither a mark nor an audit entry is
  // written.
  if (p.critical_findings_pending == 0) return refreshed(token);
  std::optional<std::string> project;
  contracts::ai::AiTask task{};
  // Project and task are copied out because the entry reference is valid only while with_entry
  // holds the lock.
  auto marked = with_entry(token, [&](Pending& e) -> contracts::Status {
    e.override_sha256 = p.payload_sha256;
    project = e.request->project_id;
    task = e.request->task;
    return {};
  });
  if (!marked) return fail(marked.error());
  nlohmann::json detail = {{"decision", "send_despite_privacy_warning"},
                           {"task", config::task_text(task)},
                           {"critical_pending", p.critical_findings_pending},
                           {"host", p.destination_host},
                           {"payload_sha256", p.payload_sha256}};
  std::optional<std::string_view> project_view;
  if (project) project_view = *project;
  auto audited = core::audit::record(*(*c)->db, contracts::events::AuditKind::UserApproved, project_view,
                                     kSubjectType, std::move(detail));
  if (!audited) return fail(audited.error());
  return refreshed(token);
}

}  // namespace ai::gateway
