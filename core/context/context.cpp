/*
 * Builds the shared application context step by step, each step relying on the ones before:
 * folders, database, migration, authorised folders, then the services that use the database. The
 * first error ends init, and the partly filled context is released with its shared pointer. Only a
 * failure to narrow a folder's permissions is logged and passed over.
 */
#include "core/context/context.hpp"

#include <system_error>

#include "core/log/log.hpp"
#include "core/paths/authorize.hpp"
#include "core/proc/files.hpp"
#include "core/store/migrate.hpp"

namespace core::context {

using contracts::AppError;
using contracts::Result;

Result<std::shared_ptr<AppContext>> AppContext::init(InitOptions options) {
  namespace fs = std::filesystem;
  auto ctx = std::make_shared<AppContext>();
  ctx->paths = std::make_unique<core::paths::AppPaths>(options.data_dir);
  const auto& p = *ctx->paths;
  // Patient data lives here: the folders are the user's alone. A data directory the user named
  // and that existed already keeps its mode; the program's own folders inside are narrowed.
  // A folder that cannot be narrowed (another user's) is logged; start-up goes on.
  auto narrow = [](const fs::path& dir) {
    if (auto st = core::proc::restrict_to_owner(dir); !st) {
      core::log::get("core::context")->warn("no se han podido restringir los permisos error={}", st.error().log_text());
    }
  };
  auto made = core::proc::create_own_folders(p.data_dir);
  if (!made) return contracts::fail(std::move(made.error()));
  // A false value means the directory existed already. It is narrowed only if the program chose
  // it; a newly created one is 0700 from the start.
  if (!*made && options.own_data_dir) narrow(p.data_dir);
  for (const fs::path& dir : {p.projects_dir, p.models_dir, p.cache_dir, p.logs_dir, p.exports_dir}) {
    auto sub = core::proc::create_own_folders(dir);
    if (!sub) return contracts::fail(std::move(sub.error()));
    narrow(dir);
  }

  auto pool = core::store::Pool::open(p.db_path);
  if (!pool) return contracts::fail(std::move(pool.error()));
  ctx->db = std::move(*pool);
  // Migration comes before everything below that reads or writes the database, so those steps find
  // the current schema.
  if (auto st = core::store::migrate(*ctx->db); !st) return contracts::fail(std::move(st.error()));

  if (auto st = core::paths::restore_authorized_roots(*ctx->paths, *ctx->db); !st) {
    return contracts::fail(std::move(st.error()));
  }

  // The context owns the store and the store keeps this callback. A shared pointer in it would
  // make a cycle and the context would never be freed. Once the context is going away, lock()
  // gives null and the change is dropped.
  std::weak_ptr<AppContext> weak = ctx;
  ctx->store = std::make_unique<core::store::RecordStore>(
      ctx->db, [weak](std::string_view entity, std::string_view id) {
        if (auto c = weak.lock()) c->events.entity_changed(entity, id);
      });
  auto egress = core::egress::EgressFirewall::create(ctx->db, options.allow_loopback);
  if (!egress) return contracts::fail(std::move(egress.error()));
  ctx->egress = std::move(*egress);
  ctx->jobs = std::make_unique<core::jobs::JobScheduler>(ctx->db, ctx->events);
  // Runs before the context is handed out, so no command can have started a job through it yet.
  if (auto marked = ctx->jobs->mark_interrupted_on_startup(); !marked) return contracts::fail(std::move(marked.error()));
  ctx->secrets = std::move(options.secrets);
  ctx->env_overrides = options.env_overrides;
  ctx->allow_loopback = options.allow_loopback;
  ctx->server = std::make_unique<core::server::LocalServer>(options.env_overrides);
  return ctx;
}

// Dereferences paths and db, so it may be called only on a context that init has filled.
Result<std::filesystem::path> AppContext::authorize_root(const std::filesystem::path& path) {
  return core::paths::authorize_root(*paths, *db, path);
}

}  // namespace core::context
