#include "privacy/register.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "contracts/ids.hpp"
#include "core/settings/settings.hpp"
#include "privacy/commands.hpp"
#include "privacy/service.hpp"

namespace privacy {

namespace {

constexpr std::size_t kMinSaltLength = 32;

// The salt as stored: a JSON text written by this program, or the bare text older stores may hold.
std::string stored_salt(const std::string& stored) {
  try {
    auto value = nlohmann::json::parse(stored);
    if (value.is_string()) return value.get<std::string>();
    return {};
  } catch (const nlohmann::json::exception&) {
    return stored;
  }
}

std::string new_salt() {
  std::string salt = contracts::ids::new_id() + contracts::ids::new_id();
  salt.erase(std::remove(salt.begin(), salt.end(), '-'), salt.end());
  return salt;
}

}  // namespace

contracts::Result<std::string> ensure_salt(core::store::Pool& pool) {
  auto text = core::settings::detail::get_text(pool, kSaltKey);
  if (!text) return contracts::fail(std::move(text).error());
  if (text->has_value()) {
    std::string salt = stored_salt(**text);
    if (salt.size() >= kMinSaltLength) return salt;
  }
  std::string salt = new_salt();
  if (auto st = core::settings::set(pool, kSaltKey, salt); !st) return contracts::fail(std::move(st).error());
  return salt;
}

contracts::Result<std::vector<scanner::MemoryRow>> read_memory(core::store::Pool& pool) {
  auto lease = pool.acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = core::store::Statement::prepare(**lease, "SELECT fingerprint, scope, resolution FROM privacy_memory");
  if (!stmt) return contracts::fail(std::move(stmt).error());
  std::vector<scanner::MemoryRow> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return contracts::fail(std::move(row).error());
    if (!*row) break;
    rows.push_back({stmt->column_text(0).value_or(""), stmt->column_text(1).value_or(""),
                    stmt->column_text(2).value_or("")});
  }
  return rows;
}

contracts::Status register_area(core::context::AppContext& ctx, core::router::CommandRouter& router) {
  auto salt = ensure_salt(*ctx.db);
  if (!salt) return contracts::fail(std::move(salt).error());
  auto memory = read_memory(*ctx.db);
  if (!memory) return contracts::fail(std::move(memory).error());
  auto local = std::make_shared<scanner::LocalScanner>(std::move(*salt));
  local->load_memory(std::move(*memory));
  auto findings = std::make_shared<const service::PrivacyService>(local);
  ctx.services.set_privacy(std::move(local));
  commands::register_commands(router, *ctx.jobs, std::move(findings));
  return {};
}

}  // namespace privacy
