// What other areas take from a deck: its plain text, the sources it cites, the image files it
// refers to, its texts as review blocks, its content fingerprint; and the removal of images a
// project has not imported. No database, file or event access; none validates the deck first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "slides/model/deck.hpp"

namespace slides::model {

// One text of a visible slide handed to the evidence review.
struct ReviewBlock {
  std::string slide_id;
  std::string element_id;  // "notas" for the speaker notes
  std::string text;        // trimmed, never empty
  std::vector<std::string> source_ids;  // the quote's or chart's source, when it has one
  std::uint32_t slide_number = 1;       // among the visible slides, from 1

  friend bool operator==(const ReviewBlock&, const ReviewBlock&) = default;
};

inline constexpr std::string_view kNotesElementId = "notas";

// Every text of the deck (hidden slides too), trimmed, empty ones dropped, joined by line feeds.
std::string deck_plain_text(const Deck& deck);
// Source ids cited on visible slides, in order of first appearance, without repeats.
std::vector<std::string> deck_source_ids(const Deck& deck);
// The logo path, then every figure's image path (hidden slides too); views into the deck.
std::vector<std::string_view> deck_image_refs(const Deck& deck);
std::vector<ReviewBlock> deck_review_blocks(const Deck& deck);
// SHA-256, 64 lower-case hex digits, of the compact array [id, title, kind, format, theme, slides].
contracts::Result<std::string> deck_content_hash(const Deck& deck);
// The canonical text deck_content_hash digests.
std::string deck_content_text(const Deck& deck);
// Removes the logo and the figure images whose paths are not in `known`; returns how many.
std::size_t strip_unknown_images(Deck& deck, const std::set<std::string, std::less<>>& known);

}  // namespace slides::model
