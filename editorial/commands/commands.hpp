// The editorial area's commands on the command router.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"

namespace editorial::commands {

// The argument of every editorial command that names one record; unknown keys are ignored.
struct EditorialIdArg {
  std::string id;
  friend bool operator==(const EditorialIdArg&, const EditorialIdArg&) = default;
};
LUMI_JSON_RECORD(EditorialIdArg, id)

// The fifty editorial command names in their registration order. A name is registered once its
// logic exists; until then the router answers it as an unknown command.
inline constexpr std::array<std::string_view, 50> kCommandNames{
    "editorial.templates",
    "editorial.script_create",
    "editorial.script_save",
    "editorial.script_snapshot",
    "editorial.script_version_get",
    "editorial.script_restore",
    "editorial.script_diff",
    "editorial.script_duplicate",
    "editorial.script_set_status",
    "editorial.script_delete",
    "editorial.script_export",
    "editorial.export_save",
    "editorial.script_provenance",
    "editorial.reuse_transcript",
    "editorial.import_document",
    "editorial.comments",
    "editorial.comment_add",
    "editorial.comment_resolve",
    "editorial.comment_delete",
    "editorial.analyze_text",
    "editorial.audiences",
    "editorial.hooks_generate",
    "editorial.hook_score",
    "editorial.platform_specs",
    "editorial.platform_specs_save",
    "editorial.platform_specs_reset",
    "editorial.adapt",
    "editorial.hard_questions",
    "editorial.comment_reply",
    "editorial.variant_check",
    "editorial.script_variant_check",
    "editorial.profile_get",
    "editorial.profile_save",
    "editorial.profile_apply_orcid",
    "editorial.logo_import",
    "editorial.logo",
    "editorial.line_save",
    "editorial.line_delete",
    "editorial.conflict_save",
    "editorial.conflict_delete",
    "editorial.conflicts_match",
    "editorial.memory_state",
    "editorial.memory_save",
    "editorial.memory_delete",
    "editorial.memory_reset",
    "editorial.memory_set_enabled",
    "editorial.memory_feedback",
    "editorial.ai_status",
    "editorial.ai_prepare",
    "editorial.ai_run",
};

// The editorial area's start-up, registered last of the areas (after evidence). In this order:
//   1. the temporary PDF copies an earlier run left in "cache/importar" removed
//      (editorial/import/document.hpp remove_stale_copies; they may hold patient data);
//   2. the script commands (script_commands.cpp): templates, creation, saving, versions and
//      restore, comparison, duplicate, status and deletion; then exports and export files
//      (export_commands.cpp), transcript reuse and block provenance (reuse_commands.cpp), document
//      import (import_commands.cpp);
//   3. the review notes (comment_commands.cpp);
//   4. the text tools (text_commands.cpp): analysis, audiences, hooks, per-platform limits,
//      adaptation, hard questions, comment replies, variant checks;
//   5. the profile, its logo in "marca", lines, conflict-of-interest declarations and editorial
//      memory (profile_commands.cpp, logo_commands.cpp, line_conflict_commands.cpp,
//      memory_commands.cpp);
//   6. the twenty publication commands (editorial/posts/register.hpp), not part of kCommandNames;
//   7. the script desk's AI commands "editorial.ai_status", "editorial.ai_prepare",
//      "editorial.ai_run" (editorial/ai/ai.hpp);
//   8. the editorial rows of the platform report (editorial/profile/).
// Steps 2-5 and 7 register the names of kCommandNames in its order (command_names_test.cpp checks
// that every one is registered). Registering a name twice stops the program.
void register_all(core::context::AppContext& ctx, core::router::CommandRouter& router);

}  // namespace editorial::commands
