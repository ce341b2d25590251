// The argument records of the core commands, and those that the record read commands and other
// areas decode too. Every record is read by the same rules (through the command router): null
// is the empty object, unknown keys are ignored, an optional field may be absent or null, a field
// with a default takes it when absent but refuses null, and the JSON array of the field values in
// declaration order is accepted as the record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/audit.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/projects/projects.hpp"
#include "core/router/router.hpp"

namespace core::commands {

using core::router::IdArg;
using core::router::NoArgs;

struct KeyArg {
  std::string key;
  friend bool operator==(const KeyArg&, const KeyArg&) = default;
};
LUMI_JSON_RECORD(KeyArg, key)

// `value` is required; JSON null is a value. It is kept as the text it came in, so that its size
// is checked before any tree is built from it.
struct SettingSetArgs {
  std::string key;
  contracts::json::RawJson value;
  friend bool operator==(const SettingSetArgs&, const SettingSetArgs&) = default;
};
LUMI_JSON_RECORD(SettingSetArgs, key, value)

struct JobsListArgs {
  bool only_active = false;
  std::optional<std::int64_t> limit;
  friend bool operator==(const JobsListArgs&, const JobsListArgs&) = default;
};
LUMI_JSON_RECORD(JobsListArgs, (only_active, defaulted), limit)

struct AuditListArgs {
  std::optional<contracts::events::AuditKind> kind;
  std::optional<std::int64_t> limit;
  friend bool operator==(const AuditListArgs&, const AuditListArgs&) = default;
};
LUMI_JSON_RECORD(AuditListArgs, kind, limit)

struct OfflineArgs {
  bool offline = false;
  friend bool operator==(const OfflineArgs&, const OfflineArgs&) = default;
};
LUMI_JSON_RECORD(OfflineArgs, offline)

struct ProjectCreateArgs {
  std::string name;
  std::string description;
  std::optional<std::string> line_id;
  std::optional<std::string> series_id;
  friend bool operator==(const ProjectCreateArgs&, const ProjectCreateArgs&) = default;
};
LUMI_JSON_RECORD(ProjectCreateArgs, name, (description, defaulted), line_id, series_id)

struct ProjectListArgs {
  bool include_archived = false;
  friend bool operator==(const ProjectListArgs&, const ProjectListArgs&) = default;
};
LUMI_JSON_RECORD(ProjectListArgs, (include_archived, defaulted))

struct ProjectUpdateArgs {
  std::string id;
  core::projects::ProjectPatch patch;
  friend bool operator==(const ProjectUpdateArgs&, const ProjectUpdateArgs&) = default;
};
LUMI_JSON_RECORD(ProjectUpdateArgs, id, patch)

struct IdentityUpdateArgs {
  std::string display_name;
  std::optional<std::string> orcid_id;
  friend bool operator==(const IdentityUpdateArgs&, const IdentityUpdateArgs&) = default;
};
LUMI_JSON_RECORD(IdentityUpdateArgs, display_name, orcid_id)

struct DirArg {
  std::string dir;
  friend bool operator==(const DirArg&, const DirArg&) = default;
};
LUMI_JSON_RECORD(DirArg, dir)

struct SearchArgs {
  std::string query;
  std::optional<std::vector<std::string>> entity_types;  // none or empty: every entity word
  std::optional<std::string> project_id;                 // none: every project, and no project
  std::optional<std::int64_t> limit;                     // none: 30; kept within 1..200
  friend bool operator==(const SearchArgs&, const SearchArgs&) = default;
};
LUMI_JSON_RECORD(SearchArgs, query, entity_types, project_id, limit)

struct StoreListArgs {
  std::optional<std::string> key;
  std::optional<std::string> value;
  std::optional<std::int64_t> limit;
  friend bool operator==(const StoreListArgs&, const StoreListArgs&) = default;
};
LUMI_JSON_RECORD(StoreListArgs, key, value, limit)

struct HistoryArgs {
  std::string entity_type;
  std::string entity_id;
  friend bool operator==(const HistoryArgs&, const HistoryArgs&) = default;
};
LUMI_JSON_RECORD(HistoryArgs, entity_type, entity_id)

// ---- rules shared by the handlers ------------------------------------------------------------------

// A list limit: none gives `fallback`; any other value is kept within lo..hi (signed comparison,
// so 0 and negative values give lo).
constexpr std::int64_t clamp_limit(const std::optional<std::int64_t>& limit, std::int64_t fallback, std::int64_t lo,
                                   std::int64_t hi) {
  return limit ? std::clamp(*limit, lo, hi) : fallback;
}

inline constexpr std::string_view kUiKeyOnly =
    "Solo se pueden leer o escribir preferencias de interfaz (prefijo «ui.»).";

// The front end reads and writes only its own preferences: keys of 3 to 120 bytes that begin with
// "ui.". Any other key fails with INVALID_INPUT (no detail).
contracts::Status check_ui_settings_key(std::string_view key);

// The values "identity.update" stores: both trimmed of Unicode white space at both ends (nothing
// inside), an ORCID iD that is empty after trimming counting as none.
struct IdentityValues {
  std::string display_name;
  std::optional<std::string> orcid_id;
  friend bool operator==(const IdentityValues&, const IdentityValues&) = default;
};
IdentityValues identity_values(const IdentityUpdateArgs& args);

}  // namespace core::commands
