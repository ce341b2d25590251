// Registration of the core commands and of the "store." record reads on the command router.
// Every handler runs synchronously on the caller's thread and keeps no state between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/capability.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/library_records.hpp"
#include "contracts/privacy_records.hpp"
#include "core/router/router.hpp"

namespace core::commands {

// What "app.bootstrap" answers: everything the front end needs when it starts.
struct Bootstrap {
  std::uint32_t schema_version = 1;
  contracts::capability::PlatformReport platform;
  contracts::Identity identity;
  contracts::Project default_project;
  std::optional<std::string> local_base_url;  // written as null while the server is not bound
  std::string local_token;
  std::string data_dir;
  bool offline_mode = false;
  std::uint32_t interrupted_jobs = 0;
  friend bool operator==(const Bootstrap&, const Bootstrap&) = default;
};
LUMI_JSON_RECORD(Bootstrap, schema_version, platform, identity, default_project, local_base_url, local_token,
                 data_dir, offline_mode, interrupted_jobs)

struct AllowedHost {
  std::string host;
  contracts::privacy::EgressCategory category{};
  friend bool operator==(const AllowedHost&, const AllowedHost&) = default;
};
LUMI_JSON_RECORD(AllowedHost, host, category)

struct EgressStatus {
  bool offline_mode = false;
  std::vector<AllowedHost> allowed_hosts;
  std::vector<contracts::privacy::EgressLogEntry> recent;
  friend bool operator==(const EgressStatus&, const EgressStatus&) = default;
};
LUMI_JSON_RECORD(EgressStatus, offline_mode, allowed_hosts, recent)

inline constexpr std::string_view kDesktopPicksFolders =
    "En la aplicación de escritorio la carpeta se elige con el selector del sistema.";
inline constexpr std::string_view kFolderMissing = "La carpeta no existe.";
// Largest preference value "settings.set" stores, as compact JSON text.
inline constexpr std::size_t kMaxSettingBytes = 256 * 1024;
// How many egress log rows "egress.status" shows.
inline constexpr std::int64_t kRecentEgressRows = 200;

// Every "store." read, then the core commands. Call once, right after the router is made.
void register_all(core::router::CommandRouter& router);

// The groups, in the order register_all adds them.
void register_store_reads(core::router::CommandRouter& router);
void register_app_commands(core::router::CommandRouter& router);       // app.*, settings.*
void register_job_commands(core::router::CommandRouter& router);       // jobs.*, audit.list, egress.*
void register_project_commands(core::router::CommandRouter& router);   // identity.*, projects.*, search.query
void register_folder_commands(core::router::CommandRouter& router);    // paths.authorize_dir

}  // namespace core::commands
