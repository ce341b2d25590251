// Deck validation: the one place where the limits of the slide model are enforced. The readers only
// check JSON types; a deck must pass validate_deck before it is stored.
#pragma once

#include <cstddef>
#include <string_view>

#include "contracts/error.hpp"
#include "slides/model/deck.hpp"

namespace slides::model {

inline constexpr std::size_t kMaxSlides = 200;
inline constexpr std::size_t kMaxElementsPerSlide = 60;
inline constexpr std::size_t kMaxTextChars = 20000;

// The first fault of the deck, in a fixed order of tests, as INVALID_INPUT in Spanish; nothing when
// it passes. The deck is not changed.
contracts::Status validate_deck(const Deck& deck);

// INVALID_INPUT "El mazo no es válido: {reason}.".
contracts::AppError bad(std::string_view reason);

// At most 20000 characters (code points): "{label} supera los 20000 caracteres".
contracts::Status check_text(std::string_view text, std::string_view label);
// Exactly "#" and six hexadecimal digits: "el color de {label} debe tener el formato #RRGGBB".
contracts::Status check_color(std::string_view value, std::string_view label);
// Finite; x and y in -1..2; w and h above 0 and at most 2.
contracts::Status check_frame(const Frame& frame);
// Size finite in 6..600, then the colour when present.
contracts::Status check_style(const TextStyle& style);
// The limits of one element's content, by kind.
contracts::Status check_content(const ElementContent& content);

}  // namespace slides::model
