// Comparing two states of a script block by block, and the shortest word edit script inside a
// changed block.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/script_records.hpp"
#include "core/context/context.hpp"

namespace editorial::scripts {

enum class ScriptDiffOp : std::uint8_t { Equal, Insert, Delete };
LUMI_JSON_ENUM(ScriptDiffOp, (Equal, "EQUAL"), (Insert, "INSERT"), (Delete, "DELETE"))

enum class ScriptBlockChange : std::uint8_t { Unchanged, Changed, Added, Removed };
LUMI_JSON_ENUM(ScriptBlockChange, (Unchanged, "UNCHANGED"), (Changed, "CHANGED"), (Added, "ADDED"),
               (Removed, "REMOVED"))

struct ScriptDiffSegment {
  ScriptDiffOp op = ScriptDiffOp::Equal;
  std::string text;
  friend bool operator==(const ScriptDiffSegment&, const ScriptDiffSegment&) = default;
};
LUMI_JSON_RECORD(ScriptDiffSegment, op, text)

struct ScriptBlockDiff {
  std::string block_id;
  contracts::ScriptBlockKind kind = contracts::ScriptBlockKind::Free;
  ScriptBlockChange change = ScriptBlockChange::Unchanged;
  std::vector<ScriptDiffSegment> segments;
  std::vector<std::string> sources_added;
  std::vector<std::string> sources_removed;
  friend bool operator==(const ScriptBlockDiff&, const ScriptBlockDiff&) = default;
};
LUMI_JSON_RECORD(ScriptBlockDiff, block_id, kind, change, segments, sources_added, sources_removed)

struct ScriptDiff {
  std::string from_label;
  std::string to_label;
  std::string title_from;
  std::string title_to;
  std::vector<ScriptBlockDiff> blocks;
  std::uint32_t changed = 0;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::uint32_t words_from = 0;
  std::uint32_t words_to = 0;
  friend bool operator==(const ScriptDiff&, const ScriptDiff&) = default;
};
LUMI_JSON_RECORD(ScriptDiff, from_label, to_label, title_from, title_to, blocks, changed, added, removed, words_from,
                 words_to)

struct ScriptDiffArgs {
  std::string id;
  std::uint32_t from_version = 0;
  std::optional<std::uint32_t> to_version;
};
LUMI_JSON_RECORD(ScriptDiffArgs, id, from_version, to_version)

// A shortest edit script turning `a` into `b` (Myers, linear space, no limit), one operation per
// element; within each run of edits between two kept elements, every DELETE comes before every
// INSERT.
std::vector<ScriptDiffOp> edit_script(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

// Alternating maximal runs of white space (the White_Space property) and of other characters.
std::vector<std::string_view> word_tokens(std::string_view text);

// The word diff of two texts as merged runs: EQUAL and DELETE runs joined give `from`, EQUAL and
// INSERT runs joined give `to`.
std::vector<ScriptDiffSegment> word_diff(std::string_view from, std::string_view to);

// Blocks paired by id in reading order; never fails.
ScriptDiff diff(const contracts::Script& from, const contracts::Script& to, std::string from_label,
                std::string to_label);

// Loads entry `from_version` and entry `to_version` (or the current script, "Actual") and compares them.
contracts::Result<ScriptDiff> diff_versions(core::context::AppContext& ctx, const ScriptDiffArgs& args);

}  // namespace editorial::scripts
