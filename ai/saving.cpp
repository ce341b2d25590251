// Writing provider rows: save, delete, keys, and the firewall hosts the rows point at.
#include <algorithm>
#include <mutex>
#include <set>

#include "ai/config.hpp"
#include "contracts/audit.hpp"
#include "contracts/ids.hpp"
#include "contracts/json/dialect.hpp"
#include "core/audit/audit.hpp"
#include "core/egress/url_parts.hpp"
#include "core/proc/text.hpp"
#include "core/store/db.hpp"

namespace ai::config {
namespace {

using contracts::AppError;
using contracts::fail;
using contracts::Result;
using contracts::Status;
using contracts::ai::AiTask;
using core::store::Connection;
using core::store::Statement;

// Save, delete and host release change the firewall's allow-list after their own commit; without
// one lock a save adding a host and a delete releasing it could interleave and leave it wrong.
std::recursive_mutex& write_lock() {
  // Recursive, so a thread that already holds the lock can call release_host, which locks again,
  // without blocking itself.
  static std::recursive_mutex mu;
  return mu;
}

std::string tasks_json(const std::vector<AiTask>& tasks) { return contracts::json::to_text(tasks); }

// Counts through the enum by number, so it relies on the AiTask values running from 0 to
// kAiTaskCount - 1 without gaps.
bool known_task_code(std::string_view code) {
  for (int i = 0; i < contracts::ai::kAiTaskCount; ++i) {
    if (task_text(static_cast<AiTask>(i)) == code) return true;
  }
  return false;
}

// Only a given value is clamped; the fallback is returned as it is. With limits 10 and 600 and
// fallback 60, a given 0 becomes 10, a given 900 becomes 600, and no value gives 60.
std::uint32_t clamp_or(std::optional<std::uint32_t> v, std::uint32_t fallback, std::uint32_t lo, std::uint32_t hi) {
  return v ? std::clamp(*v, lo, hi) : fallback;
}

// One code point of UTF-8 at `i`, advancing `i`; none for an invalid sequence.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  // The caller must ensure that `i` is below the size. On failure `i` stays where it was, so a
  // loop over the text has to stop there or it would never end.
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the length: 0xC3 >> 5 is 0x6, so two bytes. A continuation
  // byte in the lead position matches no case and gives 0.
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) return std::nullopt;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits. For C3 A9 the lead leaves 3, and (3 << 6) | 0x29 gives
    // 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A key travels in a request header: white space and control characters (C0, DEL, C1) would
// split or truncate the header line.
bool key_well_formed(std::string_view key) {
  // The minimum is counted in bytes, not characters, and also turns away an empty key.
  if (key.size() < 8) return false;
  for (std::size_t i = 0; i < key.size();) {
    auto cp = next_code_point(key, i);
    if (!cp || white_space(*cp) || *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) return false;
  }
  return true;
}

// The caller holds write_lock and has already committed its own row change, because the rows read
// here decide whether the host is still needed. With two rows on one host, deleting the first
// keeps the host allowed and deleting the second removes it. A row's enabled flag plays no part.
Status release_host_locked(core::context::AppContext& ctx, std::string_view host) {
  auto rows = list_rows(ctx);
  if (!rows) return fail(rows.error());
  for (const auto& r : *rows) {
    if (auto url = parse_base_url(r.row.config.base_url); url && url->host == host) return {};
  }
  if (ctx.egress) (void)ctx.egress->remove_host(host);
  return {};
}

// Removes the given tasks from every other row, in the open transaction.
Status move_tasks(Connection& conn, const std::string& id, const std::vector<AiTask>& tasks, const std::string& now) {
  // Keeps each task with at most one provider: what the saved row takes, the other rows lose. The
  // saved row itself is left out, since save writes its list next.
  if (tasks.empty()) return {};
  const std::set<AiTask> taken(tasks.begin(), tasks.end());
  std::vector<std::pair<std::string, std::vector<AiTask>>> changed;
  {
    // Changes are collected first and written after this block has closed the SELECT, so the table
    // is not updated while it is being read.
    auto st = Statement::prepare(conn, "SELECT id, tasks FROM ai_providers WHERE id <> ?");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, id); !b) return b;
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more.error());
      if (!*more) break;
      auto list = contracts::json::from_text<std::vector<AiTask>>(st->column_text(1).value_or(""));
      // A stored list that does not parse leaves its row untouched and does not stop the save.
      if (!list) continue;
      const auto before = list->size();
      std::erase_if(*list, [&](AiTask t) { return taken.contains(t); });
      // Only rows that lost something are rewritten, so the others keep their updated_at. If the
      // save takes B, a row with A, B and C shrinks from three to two and is written; a row with
      // only A is not.
      if (list->size() < before) changed.emplace_back(st->column_text(0).value_or(""), std::move(*list));
    }
  }
  for (const auto& [other, list] : changed) {
    auto up = Statement::prepare(conn, "UPDATE ai_providers SET tasks = ?, updated_at = ? WHERE id = ?");
    if (!up) return fail(up.error());
    if (auto b = up->bind_all(tasks_json(list), now, other); !b) return b;
    if (auto r = up->run(); !r) return fail(r.error());
  }
  return {};
}

}  // namespace

// Everything that can be checked from the arguments is checked before the lock is taken. Then the
// order is fixed: commit the row, adjust the firewall, record the audit entry, announce the change
// and read the row back. A failure after the commit is returned as an error while the row stays
// written.
Result<ProviderView> save(core::context::AppContext& ctx, ProviderSaveArgs args) {
  const std::string label(core::proc::trim_ws(args.label));
  if (label.empty()) return fail(AppError::invalid("El proveedor necesita un nombre."));
  const std::string model(core::proc::trim_ws(args.model));
  if (model.empty()) return fail(AppError::invalid("Indica el modelo que se usará."));
  const auto suggested = defaults(args.kind);
  std::string base(core::proc::trim_ws(args.base_url.value_or("")));
  // A bare scheme counts as no address. The suggested address passes through the same parsing and
  // local-address check as a typed one.
  if (base.empty() || base == "https://") base = suggested.base_url;
  auto url = parse_base_url(base);
  if (!url) return fail(url.error());
  // Only the development host, with loopback admitted, talks to a provider on this computer.
  if (!ctx.allow_loopback && core::egress::is_local_address(url->host)) {
    return fail(AppError::invalid("La URL base apunta a este mismo equipo o a una dirección local, y Lumivale no "
                                  "envía texto a esas direcciones.")
                    .with_recovery("Indica la dirección https:// del servicio del proveedor."));
  }
  // Unknown task codes and blank models are dropped without an error, so a blank entry means the
  // task has no model of its own.
  std::map<std::string, std::string> task_models;
  for (const auto& [code, value] : args.task_models.value_or(std::map<std::string, std::string>{})) {
    const auto trimmed = core::proc::trim_ws(value);
    if (known_task_code(code) && !trimmed.empty()) task_models[code] = std::string(trimmed);
  }
  auto in_price = valid_price(args.input_price_per_mtok);
  if (!in_price) return fail(in_price.error());
  auto out_price = valid_price(args.output_price_per_mtok);
  if (!out_price) return fail(out_price.error());
  // A given id that has no row yet is not an error: the upsert below inserts it under that id.
  const std::string id = args.id.value_or(contracts::ids::new_id());

  std::lock_guard lock(write_lock());
  // Read before the write, because afterwards the row holds only the new address. It stays empty
  // for a new provider.
  std::optional<std::string> old_host;
  if (args.id) {
    if (auto current = get_row(ctx, id)) {
      if (auto old = parse_base_url(current->row.config.base_url)) old_host = std::move(old->host);
    }
  }
  const std::string now = contracts::ids::now_ts();
  const std::string tasks = tasks_json(args.tasks);
  const std::string models = contracts::json::to_text(task_models);
  const auto timeout = clamp_or(args.timeout_secs, kDefaultTimeoutSecs, kMinTimeoutSecs, kMaxTimeoutSecs);
  const auto max_out = clamp_or(args.max_output_tokens, kDefaultOutputTokens, kMinOutputTokens, kMaxOutputTokens);
  // Taking the tasks from other rows and writing this one share a transaction; otherwise a failed
  // insert could leave those tasks with no provider.
  auto written = core::store::with_write_transaction(*ctx.db, [&](Connection& conn) -> Status {
    if (auto st = move_tasks(conn, id, args.tasks, now); !st) return st;
    // created_at is absent from the update list, so an existing row keeps its first value although
    // the insert binds a new one.
    auto up = Statement::prepare(
        conn,
        "INSERT INTO ai_providers(id, kind, label, base_url, model, enabled, tasks, task_models, timeout_secs, "
        "max_output_tokens, input_price_per_mtok, output_price_per_mtok, created_at, updated_at) "
        "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, "
        "label = excluded.label, base_url = excluded.base_url, model = excluded.model, enabled = excluded.enabled, "
        "tasks = excluded.tasks, task_models = excluded.task_models, timeout_secs = excluded.timeout_secs, "
        "max_output_tokens = excluded.max_output_tokens, input_price_per_mtok = excluded.input_price_per_mtok, "
        "output_price_per_mtok = excluded.output_price_per_mtok, updated_at = excluded.updated_at");
    if (!up) return fail(up.error());
    Status b = up->bind_all(id, kind_text(args.kind), label, url->url, model, std::int64_t{args.enabled ? 1 : 0},
                            tasks, models, static_cast<std::int64_t>(timeout), static_cast<std::int64_t>(max_out));
    // bind_all filled parameters 1 to 10; the rest are bound by position because a price may be
    // null. The first star opens the checked result, the second the optional price. Each step runs
    // only if the one before succeeded, so `b` keeps the first error.
    if (b) b = *in_price ? up->bind(11, **in_price) : up->bind(11, nullptr);
    if (b) b = *out_price ? up->bind(12, **out_price) : up->bind(12, nullptr);
    if (b) b = up->bind(13, now);
    if (b) b = up->bind(14, now);
    if (!b) return b;
    if (auto r = up->run(); !r) return fail(r.error());
    return {};
  });
  if (!written) return fail(written.error());

  if (!ctx.egress) return fail(AppError::internal("sin cortafuegos de salida"));
  if (auto st = ctx.egress->allow_host(url->host, contracts::privacy::EgressCategory::AiText); !st) {
    return fail(st.error());
  }
  // The committed row now names the new host, so the old one survives only if another row still
  // uses it. An unchanged host must skip this step.
  if (old_host && *old_host != url->host) {
    if (auto st = release_host_locked(ctx, *old_host); !st) return fail(st.error());
  }
  nlohmann::json detail = {{"kind", kind_text(args.kind)},
                           {"model", model},
                           {"host", url->host},
                           {"tasks", args.tasks.size()}};
  if (auto a = core::audit::record(*ctx.db, contracts::events::AuditKind::ModelChanged, std::nullopt,
                                   "ai_provider:" + id, std::move(detail));
      !a) {
    return fail(a.error());
  }
  ctx.events.entity_changed("ai_provider", id);
  // Read back so that the caller sees what was stored, including clamped limits and the filled-in
  // address.
  auto back = get_row(ctx, id);
  if (!back) return fail(back.error());
  return view(std::move(*back));
}

// The entry for callers outside the lock; code here that already holds it uses release_host_locked
// directly.
Status release_host(core::context::AppContext& ctx, std::string_view host) {
  std::lock_guard lock(write_lock());
  return release_host_locked(ctx, host);
}

Result<std::vector<ProviderView>> list(core::context::AppContext& ctx) {
  auto rows = list_rows(ctx);
  if (!rows) return fail(rows.error());
  std::vector<ProviderView> out;
  out.reserve(rows->size());
  for (auto& r : *rows) out.push_back(view(std::move(r)));
  return out;
}

Status remove(core::context::AppContext& ctx, std::string_view id) {
  std::lock_guard lock(write_lock());
  auto row = get_row(ctx, id);
  if (!row) return fail(row.error());
  if (!ctx.secrets) return fail(AppError::internal("sin almacén de secretos"));
  // The key goes before the row. If this fails, the row is still there and the removal can be
  // repeated; in the reverse order a leftover key could not be reached here, since the lookup
  // above would fail first.
  if (auto st = ctx.secrets->remove(key_entry(id)); !st) return st;
  {
    // The block ends the lease before the host release below, which reads the rows again.
    auto lease = ctx.db->acquire();
    if (!lease) return fail(lease.error());
    auto st = Statement::prepare(**lease, "DELETE FROM ai_providers WHERE id = ?");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, id); !b) return b;
    if (auto r = st->run(); !r) return fail(r.error());
  }
  // Uses the copy of the row read before the delete. The deleted row no longer counts as a user of
  // its host.
  if (auto url = parse_base_url(row->row.config.base_url)) {
    if (auto st = release_host_locked(ctx, url->host); !st) return st;
  }
  ctx.events.entity_changed("ai_provider", id);
  return {};
}

Result<ProviderView> key_set(core::context::AppContext& ctx, std::string_view id, std::string_view key) {
  const auto trimmed = core::proc::trim_ws(key);
  if (!key_well_formed(trimmed)) return fail(AppError::invalid("La clave no tiene un formato válido."));
  // Looked up before the key is stored, so an unknown id leaves no key behind.
  auto row = get_row(ctx, id);
  if (!row) return fail(row.error());
  if (!ctx.secrets) return fail(AppError::internal("sin almacén de secretos"));
  if (auto st = ctx.secrets->set(key_entry(id), trimmed); !st) return fail(st.error());
  ctx.events.entity_changed("ai_provider", id);
  auto back = get_row(ctx, id);
  if (!back) return fail(back.error());
  return view(std::move(*back));
}

Result<ProviderView> key_delete(core::context::AppContext& ctx, std::string_view id) {
  if (!ctx.secrets) return fail(AppError::internal("sin almacén de secretos"));
  // Runs without looking for the row first, so a key whose row is gone can still be cleared.
  if (auto st = ctx.secrets->remove(key_entry(id)); !st) return fail(st.error());
  // Announced before the lookup, so an unknown id is announced and then reported missing.
  ctx.events.entity_changed("ai_provider", id);
  auto back = get_row(ctx, id);
  if (!back) return fail(back.error());
  return view(std::move(*back));
}

}  // namespace ai::config
