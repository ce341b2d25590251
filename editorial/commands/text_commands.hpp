// The text-tool commands: analysis, audiences, hooks, per-platform limits, adaptation, hard
// questions, comment replies and variant checks. None writes a record, an event or an audit line;
// only the platform list setting is written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contracts/audience.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/script_records.hpp"
#include "core/context/context.hpp"
#include "editorial/text/adapt.hpp"
#include "editorial/text/readability.hpp"
#include "editorial/text/style.hpp"
#include "editorial/text/variant.hpp"

namespace editorial::commands {

inline constexpr std::string_view kPlatformSpecsSetting = "editorial.platform_specs";
inline constexpr std::size_t kAnalyzeMaxChars = 400000;

struct EditorialAnalyzeArgs {
  std::string text;
  std::optional<std::string> line_id;
  std::optional<contracts::Audience> audience;
  friend bool operator==(const EditorialAnalyzeArgs&, const EditorialAnalyzeArgs&) = default;
};
LUMI_JSON_RECORD(EditorialAnalyzeArgs, text, line_id, audience)

struct EditorialTextAnalysis {
  text::readability::ReadabilityReport readability;
  text::style::StyleReport style;
  std::optional<text::variant::AudienceProfile> audience_profile;
  std::vector<std::string> audience_notes;
  bool memory_applied = false;
  friend bool operator==(const EditorialTextAnalysis&, const EditorialTextAnalysis&) = default;
};
LUMI_JSON_RECORD(EditorialTextAnalysis, readability, style, audience_profile, audience_notes, memory_applied)

struct EditorialHooksArgs {
  std::string topic;
  std::string thesis;
  std::optional<contracts::Audience> audience;
  friend bool operator==(const EditorialHooksArgs&, const EditorialHooksArgs&) = default;
};
LUMI_JSON_RECORD(EditorialHooksArgs, topic, (thesis, defaulted), audience)

struct EditorialHookScoreArgs {
  std::string text;
  friend bool operator==(const EditorialHookScoreArgs&, const EditorialHookScoreArgs&) = default;
};
LUMI_JSON_RECORD(EditorialHookScoreArgs, text)

struct PlatformTextSpecsSaveArgs {
  std::vector<text::adapt::PlatformTextSpec> specs;
  friend bool operator==(const PlatformTextSpecsSaveArgs&, const PlatformTextSpecsSaveArgs&) = default;
};
LUMI_JSON_RECORD(PlatformTextSpecsSaveArgs, specs)

struct ScriptAdaptArgs {
  std::string script_id;
  std::string platform;
  friend bool operator==(const ScriptAdaptArgs&, const ScriptAdaptArgs&) = default;
};
LUMI_JSON_RECORD(ScriptAdaptArgs, script_id, platform)

struct EditorialCommentReplyArgs {
  std::string comment;
  std::optional<std::string> script_id;
  friend bool operator==(const EditorialCommentReplyArgs&, const EditorialCommentReplyArgs&) = default;
};
LUMI_JSON_RECORD(EditorialCommentReplyArgs, comment, script_id)

struct EditorialVariantCheckArgs {
  std::string original;
  std::string variant;
  friend bool operator==(const EditorialVariantCheckArgs&, const EditorialVariantCheckArgs&) = default;
};
LUMI_JSON_RECORD(EditorialVariantCheckArgs, original, variant)

struct ScriptVariantCheckArgs {
  std::string id;
  friend bool operator==(const ScriptVariantCheckArgs&, const ScriptVariantCheckArgs&) = default;
};
LUMI_JSON_RECORD(ScriptVariantCheckArgs, id)

// The user's platform list: the stored setting, or the built-in list when none is stored or the
// stored one is empty. A stored value that is not a list of specifications is an error.
contracts::Result<std::vector<text::adapt::PlatformTextSpec>> platform_specs(core::context::AppContext& ctx);
contracts::Result<std::vector<text::adapt::PlatformTextSpec>> platform_specs_save(
    core::context::AppContext& ctx, const std::vector<text::adapt::PlatformTextSpec>& specs);
contracts::Result<std::vector<text::adapt::PlatformTextSpec>> platform_specs_reset(core::context::AppContext& ctx);

// The statements of the user's declarations that match the script's title and plain text.
contracts::Result<std::vector<std::string>> coi_for_script(core::context::AppContext& ctx,
                                                           const contracts::Script& script);

// The notes on how a report fits an audience's profile: readability below the target, the longest
// sentence over the limit, the technical-term density over the maximum. None without an index.
std::vector<std::string> audience_notes(const text::readability::ReadabilityReport& report,
                                        const text::variant::AudienceProfile& profile);

contracts::Result<EditorialTextAnalysis> analyze_text(core::context::AppContext& ctx, const EditorialAnalyzeArgs& args);

}  // namespace editorial::commands
