// The review gate other areas ask before an export (what blocks any export, what allows only a
// working draft) and the texts that travel with an exported piece.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "contracts/error.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"

namespace evidence::review {

inline constexpr std::string_view kApprovalMissing = "Falta la aprobación humana firmada del contenido actual.";
inline constexpr std::string_view kContextGone = "el contexto de aplicación ya no existe";

// The companion references: the usable cited sources formatted and sorted, the conflict
// statements that apply to the piece's text and the limitations of its review (the review built
// without detecting the claims again).
contracts::Result<contracts::traits::CompanionReferences> companion(const core::context::AppContext& ctx,
                                                                    const std::string& piece_id);

// The clearance of one piece on a review built afresh.
contracts::Result<contracts::traits::ExportClearance> export_clearance(const core::context::AppContext& ctx,
                                                                       const std::string& piece_id);

// Holds the context weakly; a call after the context is gone fails with INTERNAL.
class Gate final : public contracts::traits::ReviewGate {
 public:
  explicit Gate(std::weak_ptr<core::context::AppContext> ctx) : ctx_(std::move(ctx)) {}
  contracts::Result<contracts::traits::ExportClearance> export_clearance(std::string_view piece_id) override;
  contracts::Result<contracts::traits::CompanionReferences> companion_references(std::string_view piece_id) override;

 private:
  std::weak_ptr<core::context::AppContext> ctx_;
};

}  // namespace evidence::review
