// The one object the whole back end shares: database, paths, events, jobs, egress, secrets,
// services and the loopback server's state.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "contracts/error.hpp"
#include "contracts/traits.hpp"
#include "core/egress/firewall.hpp"
#include "core/events/bus.hpp"
#include "core/jobs/scheduler.hpp"
#include "core/paths/paths.hpp"
#include "core/registry/registry.hpp"
#include "core/server/local_server.hpp"
#include "core/store/db.hpp"
#include "core/store/store.hpp"

namespace core::context {

struct InitOptions {
  std::filesystem::path data_dir;
  std::shared_ptr<contracts::traits::SecretStore> secrets;
  // Development switch for a front end in a plain browser: dev token from the environment,
  // typed folders in "paths.authorize_dir", host kind BROWSER_DEV.
  bool env_overrides = false;
  // Lets the egress firewall follow redirects to loopback addresses.
  bool allow_loopback = false;
  // The data directory is the application-data folder the program chose itself, not one the user
  // named: when it exists already it is narrowed to 0700 as well (a folder the program creates is
  // always made 0700).
  bool own_data_dir = false;
};

struct AppContext {
  std::shared_ptr<core::store::Pool> db;
  std::unique_ptr<core::paths::AppPaths> paths;
  core::events::EventBus events;
  std::unique_ptr<core::store::RecordStore> store;
  std::unique_ptr<core::jobs::JobScheduler> jobs;
  std::shared_ptr<core::egress::EgressFirewall> egress;
  std::shared_ptr<contracts::traits::SecretStore> secrets;
  core::registry::ServiceRegistry services;
  std::unique_ptr<core::server::LocalServer> server;
  bool env_overrides = false;
  bool allow_loopback = false;

  // True while a recording runs: HEAVY jobs wait. Shared with the scheduler's runners.
  std::atomic<bool>& recording() const { return *jobs->recording_flag(); }

  // Builds the data directory (the program's folders 0700, see core/proc/files.hpp), opens and
  // migrates the database, restores the authorised folders and creates the shared services.
  static contracts::Result<std::shared_ptr<AppContext>> init(InitOptions options);

  // Authorises a folder or file for this run and later runs ("core.authorized_roots").
  contracts::Result<std::filesystem::path> authorize_root(const std::filesystem::path& path);
};

}  // namespace core::context
