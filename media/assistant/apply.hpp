// The chosen proposals applied to the edit the front end holds: overlays first, then cuts and
// full cards from the end, each on a copy that must still pass the edit's validation; a proposal
// that cannot be placed is skipped with its reason and never stops the others. Nothing is saved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/edl_records.hpp"
#include <tl/expected.hpp>

#include "contracts/error.hpp"
#include "media/assistant/records.hpp"

namespace core::context {
struct AppContext;
}

namespace media::assistant::apply {

// The edited list, the ids applied and one skip per proposal not applied.
contracts::Result<AssistantApplied> apply(core::context::AppContext& app, EditDecisionList edl,
                                          std::vector<AssistantProposal> proposals);
// One proposal on the working copy (changed in place); the skip reason when it cannot be placed.
tl::expected<void, std::string> apply_one(core::context::AppContext& app, EditDecisionList& edl,
                                          const AssistantProposal& proposal, std::uint32_t screen_width,
                                          std::uint32_t screen_height);
// A new enabled item from start to end.
contracts::media::EdlItem item(std::int64_t start_ns, std::int64_t end_ns, contracts::media::EdlItemKind kind);
// A rectangle of the screen recording in the frame of the edit's picture at timeline time t;
// none when it cannot be shown there.
std::optional<NormRect> screen_to_frame(const EditDecisionList& edl, std::int64_t t, const NormRect& rect,
                                        std::uint32_t screen_width, std::uint32_t screen_height);

}  // namespace media::assistant::apply
