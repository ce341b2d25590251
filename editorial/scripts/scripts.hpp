// Scripts as a whole: creation from a template, saving with throttled automatic versions, named
// versions, reading and restoring a version, duplication, status changes and deletion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/script_records.hpp"
#include "core/context/context.hpp"
#include "core/store/db.hpp"

namespace editorial::scripts {

inline constexpr std::string_view kCreatedSummary = "Creación";
inline constexpr std::string_view kAutosaveSummary = "Autoguardado";
inline constexpr std::string_view kNamedVersionSummary = "Versión guardada";
inline constexpr std::string_view kDuplicatedSummary = "Creación (duplicado)";
// The stored state an edit made on an older copy replaces, kept in the history before it goes.
inline constexpr std::string_view kReplacedSummary = "Antes de una edición simultánea";
inline constexpr std::int64_t kAutosaveSeconds = 300;

struct ScriptCreateArgs {
  std::string title;
  std::optional<std::string> template_id;
  std::optional<contracts::PieceKind> kind;
  std::optional<contracts::Audience> audience;
  std::optional<std::string> project_id;
  std::optional<std::string> line_id;
  std::optional<std::string> seed_text;
};
LUMI_JSON_RECORD(ScriptCreateArgs, title, template_id, kind, audience, project_id, line_id, seed_text)

struct ScriptSaveArgs {
  contracts::Script script;
};
LUMI_JSON_RECORD(ScriptSaveArgs, script)

struct ScriptSnapshotArgs {
  std::string id;
  std::string summary;
};
LUMI_JSON_RECORD(ScriptSnapshotArgs, id, (summary, defaulted))

struct ScriptVersionArgs {
  std::string id;
  std::uint32_t version = 0;
};
LUMI_JSON_RECORD(ScriptVersionArgs, id, version)

struct ScriptDuplicateArgs {
  std::string id;
  std::optional<contracts::Audience> audience;
};
LUMI_JSON_RECORD(ScriptDuplicateArgs, id, audience)

struct ScriptStatusArgs {
  std::string id;
  contracts::ScriptStatus status = contracts::ScriptStatus::Draft;
};
LUMI_JSON_RECORD(ScriptStatusArgs, id, status)

// The clock the scripts read ("now_ts" text); tests replace it. Not thread-safe to replace while
// operations run; null restores the system clock.
using Clock = std::string (*)();
void set_clock(Clock clock);
// The current time as that clock reads it.
std::string clock_now();

// The label a variant's title takes for its audience ("Pacientes", ...).
std::string_view audience_label(contracts::Audience audience) noexcept;

contracts::Result<contracts::Script> create(core::context::AppContext& ctx, const ScriptCreateArgs& args);

// Stores the edited script: refuses an archived script that stays archived, keeps the stored
// creation time, version and variant link, demotes an approved script whose content changed, and
// writes an "Autoguardado" version when the content changed and the newest version is at least
// 300 s old.
//
// An edit that did not start from the stored copy — its updated_at is not the stored one, or the
// caller says it was made while another write of the script was under way (`overlapped`) — keeps
// the stored status when its own copy is older. When its content differs and the stored content
// is not what the newest history entry holds, the stored state is kept in the history first
// ("Antes de una edición simultánea") and the edit gets its own "Autoguardado" at once. Writes of
// one script are serialised from their read to their last write (save, named version, restore,
// status and deletion).
contracts::Result<contracts::Script> save(core::context::AppContext& ctx, contracts::Script script,
                                          bool overlapped = false);

// A named version: the script's own version goes up by one and the script is appended to its
// history under the trimmed summary ("Versión guardada" when blank).
contracts::Result<contracts::Script> snapshot(core::context::AppContext& ctx, std::string_view id,
                                              std::string_view summary);

// The script as held by history entry `version`, unchanged.
contracts::Result<contracts::Script> version_get(core::context::AppContext& ctx, std::string_view id,
                                                 std::uint32_t version);

// Brings history entry `version` back as the current script (DRAFT, own version + 1), after
// appending the state it replaces; the restored state is appended as well.
contracts::Result<contracts::Script> restore(core::context::AppContext& ctx, std::string_view id,
                                             std::uint32_t version);

contracts::Result<contracts::Script> duplicate(core::context::AppContext& ctx, std::string_view id,
                                               std::optional<contracts::Audience> audience);

contracts::Result<contracts::Script> set_status(core::context::AppContext& ctx, std::string_view id,
                                                contracts::ScriptStatus status);

// Deletes an archived script with its comments, block provenance and import record, and its search
// entry, in one transaction; the history stays. True when the row went; the change is announced
// after the commit.
contracts::Result<bool> remove(core::context::AppContext& ctx, std::string_view id);

// The same statements on a connection already inside a caller's write transaction. The caller
// announces the change ("script", id) after its commit when this returned true.
contracts::Result<bool> remove_in(core::store::Connection& conn, std::string_view id);

}  // namespace editorial::scripts
