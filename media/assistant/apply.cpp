#include "media/assistant/apply.hpp"

#include "contracts/ids.hpp"

namespace media::assistant::apply {

contracts::Result<AssistantApplied> apply(core::context::AppContext&, EditDecisionList edl,
                                          std::vector<AssistantProposal> proposals) {
  (void)edl;
  (void)proposals;
  return contracts::fail(contracts::AppError::internal("applying proposals is not built yet"));
}

tl::expected<void, std::string> apply_one(core::context::AppContext&, EditDecisionList&, const AssistantProposal&,
                                          std::uint32_t, std::uint32_t) {
  return tl::unexpected<std::string>("sin construir");
}

contracts::media::EdlItem item(std::int64_t start_ns, std::int64_t end_ns, contracts::media::EdlItemKind kind) {
  contracts::media::EdlItem it;
  it.id = contracts::ids::new_id();
  it.timeline = TimeRange{start_ns, end_ns};
  it.kind = std::move(kind);
  it.enabled = true;
  return it;
}

std::optional<NormRect> screen_to_frame(const EditDecisionList&, std::int64_t, const NormRect&, std::uint32_t,
                                        std::uint32_t) {
  return std::nullopt;
}

}  // namespace media::assistant::apply
