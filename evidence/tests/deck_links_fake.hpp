// A stand-in deck links service for the claims tests: it answers the decks it was given for the
// piece "p" (none for any other piece), or the failure it was given.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/traits.hpp"

namespace claims_test {

using contracts::traits::LinkedDeck;
using contracts::traits::LinkedDeckBlock;

class FakeDeckLinks final : public contracts::traits::DeckLinks {
 public:
  contracts::Result<std::vector<LinkedDeck>> decks_for_piece(std::string_view piece_id) override {
    std::lock_guard guard(mutex_);
    if (failure) return contracts::fail(*failure);
    return piece_id == "p" ? decks : std::vector<LinkedDeck>{};
  }
  contracts::Result<std::optional<std::string>> piece_for_deck(std::string_view) override {
    return std::optional<std::string>{};
  }
  std::vector<LinkedDeck> decks;
  std::optional<contracts::AppError> failure;

 private:
  std::mutex mutex_;
};

inline LinkedDeckBlock deck_block(std::string slide, std::uint32_t number, std::string element, std::string text,
                                  std::vector<std::string> sources = {}) {
  return LinkedDeckBlock{std::move(slide), std::move(element), std::move(text), std::move(sources), number};
}

inline LinkedDeck linked_deck(std::string id, std::vector<LinkedDeckBlock> blocks, std::string hash = "h") {
  LinkedDeck d;
  d.deck_id = std::move(id);
  d.piece_id = "p";
  d.title = "Mazo " + d.deck_id;
  d.content_hash = std::move(hash);
  d.blocks = std::move(blocks);
  d.revision = 1;
  return d;
}

}  // namespace claims_test
