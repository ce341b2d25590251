// The slides side of the piece review: which decks a piece has and what the review sees of each,
// the count of a deck's critical patient-data findings nobody has settled, and the capability rows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/capability.hpp"
#include "contracts/privacy_records.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"
#include "slides/model/deck.hpp"

namespace slides {

// The DeckLinks service. Holds the context weakly: the context owns the registry that owns it.
class Links final : public contracts::traits::DeckLinks {
 public:
  explicit Links(std::weak_ptr<core::context::AppContext> ctx) : ctx_(std::move(ctx)) {}
  contracts::Result<std::vector<contracts::traits::LinkedDeck>> decks_for_piece(std::string_view piece_id) override;
  contracts::Result<std::optional<std::string>> piece_for_deck(std::string_view deck_id) override;

 private:
  std::weak_ptr<core::context::AppContext> ctx_;
};

// The deck's stored privacy findings (subject id = the deck id).
contracts::Result<std::vector<contracts::privacy::PrivacyFinding>> stored_findings(core::context::AppContext& ctx,
                                                                                    std::string_view deck_id);

// None when no scanner is registered; otherwise the CRITICAL findings of a fresh scan of the deck's
// plain text that no stored finding of the deck (same category and masked excerpt, resolution
// other than PENDING) settles. Stores nothing.
std::optional<std::uint32_t> pending_critical(core::context::AppContext& ctx, const model::Deck& deck,
                                              const std::vector<contracts::privacy::PrivacyFinding>& stored);

// "slides.export" and "slides.privacy_preflight" (the latter decided at the call from the scanner slot).
std::vector<contracts::capability::Capability> capabilities(const std::weak_ptr<core::context::AppContext>& ctx);

}  // namespace slides
