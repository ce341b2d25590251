// "app.bootstrap", "app.platform", "settings.get", "settings.set" and "paths.authorize_dir".
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "contracts/ids.hpp"
#include "core/commands/args.hpp"
#include "core/commands/register.hpp"
#include "core/context/context.hpp"
#include "core/platform/platform.hpp"
#include "core/projects/default_project.hpp"
#include "core/projects/identity.hpp"
#include "core/settings/settings.hpp"

namespace core::commands {

namespace {

using contracts::AppError;
using contracts::Result;
using contracts::Status;
using contracts::fail;
using core::router::Context;
namespace cap = contracts::capability;
namespace fs = std::filesystem;

// Counts the jobs the previous run left unfinished.
Result<std::uint32_t> interrupted_jobs(core::store::Pool& pool) {
  auto lease = pool.acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(**lease, "SELECT count(*) FROM jobs WHERE state = 'INTERRUPTED'");
  if (!st) return fail(std::move(st.error()));
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::uint32_t{0};
  return static_cast<std::uint32_t>(st->column_int64(0));
}

Result<Bootstrap> bootstrap(const Context& ctx) {
  Bootstrap out;
  auto jobs = interrupted_jobs(*ctx->db);
  if (!jobs) return fail(std::move(jobs.error()));
  out.interrupted_jobs = *jobs;
  out.platform = core::platform::report(*ctx);
  auto identity = core::projects::ensure_identity(*ctx->db);
  if (!identity) return fail(std::move(identity.error()));
  out.identity = std::move(*identity);
  auto project = core::projects::ensure_default(*ctx->db, *ctx->paths);
  if (!project) return fail(std::move(project.error()));
  out.default_project = std::move(*project);
  if (ctx->server) {
    if (auto addr = ctx->server->bound_addr()) out.local_base_url = "http://" + addr->text();
    out.local_token = ctx->server->token();
  }
  // The JSON writer turns bytes that are not UTF-8 into U+FFFD.
  out.data_dir = ctx->paths->data_dir.string();
  out.offline_mode = ctx->egress && ctx->egress->offline_mode();
  return out;
}

Result<nlohmann::json> settings_get(const Context& ctx, const KeyArg& args) {
  if (auto ok = check_ui_settings_key(args.key); !ok) return fail(std::move(ok.error()));
  auto value = core::settings::get_raw(*ctx->db, args.key);
  if (!value) return fail(std::move(value.error()));
  return value->value_or(nlohmann::json());
}

AppError setting_too_large() {
  return AppError::invalid("El valor de la preferencia es demasiado grande.").with_detail("máximo 262144 bytes");
}

Status settings_set(const Context& ctx, const SettingSetArgs& args) {
  if (auto ok = check_ui_settings_key(args.key); !ok) return fail(std::move(ok.error()));
  // A preference is a small piece of interface state; a huge value would bloat every read of it.
  // The text as it came is measured first: a value of many megabytes is refused before a tree of
  // it (many times its size) is built.
  if (args.value.text.size() > kMaxSettingBytes) return fail(setting_too_large());
  // The nesting limit and the float range, which the argument reader leaves to this parse.
  auto value = contracts::json::parse_value(args.value.text);
  if (!value) {
    return fail(AppError::invalid(std::string(core::router::kInvalidArguments))
                    .with_detail("settings.set: " + value.error().text()));
  }
  // The stored form can outgrow the text it came as ("1e9" is stored as "1000000000.0").
  if (contracts::json::write_value(*value).size() > kMaxSettingBytes) return fail(setting_too_large());
  return core::settings::set(*ctx->db, args.key, *value);
}

Result<std::string> authorize_dir(const Context& ctx, const DirArg& args) {
  if (!ctx->env_overrides) return fail(AppError::make(contracts::ErrorCode::Unsupported, std::string(kDesktopPicksFolders)));
  std::error_code ec;
  if (args.dir.empty() || !fs::is_directory(fs::path(args.dir), ec)) {
    return fail(AppError::invalid(std::string(kFolderMissing)));
  }
  auto root = ctx->authorize_root(fs::path(args.dir));
  if (!root) return fail(std::move(root.error()));
  return root->string();
}

}  // namespace

void register_app_commands(core::router::CommandRouter& router) {
  router.add<NoArgs>("app.bootstrap", [](Context ctx, NoArgs) { return bootstrap(ctx); });
  router.add<NoArgs>("app.platform",
                     [](Context ctx, NoArgs) -> Result<cap::PlatformReport> { return core::platform::report(*ctx); });
  router.add<KeyArg>("settings.get", [](Context ctx, KeyArg args) { return settings_get(ctx, args); });
  router.add<SettingSetArgs>("settings.set", [](Context ctx, SettingSetArgs args) { return settings_set(ctx, args); });
}

void register_folder_commands(core::router::CommandRouter& router) {
  router.add<DirArg>("paths.authorize_dir", [](Context ctx, DirArg args) { return authorize_dir(ctx, args); });
}

}  // namespace core::commands
