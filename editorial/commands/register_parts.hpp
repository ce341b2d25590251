// The blocks of editorial commands, each in its own file to keep the template-heavy
// registrations in small translation units; register_all calls them in the fixed order.
#pragma once

#include "core/router/router.hpp"

namespace editorial::commands::detail {

void add_script_commands(core::router::CommandRouter& router);          // templates .. script_delete
void add_export_commands(core::router::CommandRouter& router);         // script_export, export_save
void add_reuse_commands(core::router::CommandRouter& router);          // script_provenance, reuse_transcript
void add_import_commands(core::router::CommandRouter& router);         // import_document
void add_comment_commands(core::router::CommandRouter& router);       // comments .. comment_delete
void add_text_commands(core::router::CommandRouter& router);          // analyze_text .. script_variant_check
void add_profile_commands(core::router::CommandRouter& router);       // profile_get, profile_save, profile_apply_orcid
void add_logo_commands(core::router::CommandRouter& router);          // logo_import, logo
void add_line_conflict_commands(core::router::CommandRouter& router);  // line_*, conflict_*, conflicts_match
void add_memory_commands(core::router::CommandRouter& router);        // memory_*

}  // namespace editorial::commands::detail
