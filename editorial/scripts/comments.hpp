// Review notes on a script or one of its blocks, kept in their own table beside the script: adding,
// resolving or deleting one never touches the script record, its version or its history.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "core/store/db.hpp"

namespace editorial::scripts {

inline constexpr std::string_view kCommentEntity = "script_comment";

struct ScriptComment {
  std::string id;
  std::string script_id;
  std::optional<std::string> block_id;  // none: a note on the whole script
  std::string body;
  bool resolved = false;
  std::string created_at;
  std::string updated_at;
};
LUMI_JSON_RECORD(ScriptComment, id, script_id, block_id, body, resolved, created_at, updated_at)

struct ScriptCommentAddArgs {
  std::string script_id;
  std::optional<std::string> block_id;
  std::string body;
};
LUMI_JSON_RECORD(ScriptCommentAddArgs, script_id, block_id, body)

struct ScriptCommentResolveArgs {
  std::string id;
  bool resolved = false;
};
LUMI_JSON_RECORD(ScriptCommentResolveArgs, id, resolved)

// One row of script_comments, read by column name.
contracts::Result<ScriptComment> row_comment(const core::store::Statement& row);

// The notes of a script, oldest first (equal times by id); an unknown script has none.
contracts::Result<std::vector<ScriptComment>> comments(core::context::AppContext& ctx, std::string_view script_id);

// Adds an open note with the trimmed body; the script must exist, the block id is kept as given.
contracts::Result<ScriptComment> comment_add(core::context::AppContext& ctx, const ScriptCommentAddArgs& args);

// Marks a note resolved or open again; an unknown note is NOT_FOUND "comentario".
contracts::Status comment_resolve(core::context::AppContext& ctx, std::string_view id, bool resolved);

// Deletes a note; deleting one that is not there is not an error.
contracts::Status comment_delete(core::context::AppContext& ctx, std::string_view id);

}  // namespace editorial::scripts
