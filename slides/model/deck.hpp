// The deck document: a deck with its slides, the slide format and theme it holds full copies of,
// and the built-in formats and themes. Plain data, read and written through the JSON dialect; the
// compact text form is the one stored (decks, templates, history) and fingerprinted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "slides/model/elements.hpp"

namespace slides::model {

enum class DeckKind : std::uint8_t { Carousel, Slides };
LUMI_JSON_ENUM(DeckKind, (Carousel, "CAROUSEL"), (Slides, "SLIDES"))

// One slide of a deck or one image of a carousel.
struct Slide {
  std::string id;
  std::string name;
  std::optional<std::string> background;  // "#RRGGBB"; none: the theme's background
  std::vector<SlideElement> elements;
  std::string notes;
  bool hidden = false;  // kept, but left out of the review blocks and the cited sources
  friend bool operator==(const Slide&, const Slide&) = default;
};
LUMI_JSON_RECORD(Slide, id, name, background, elements, notes, hidden)

// The page of a deck: pixel size, kind and safe zone.
struct SlideFormat {
  std::string id;  // a built-in id or "CUSTOM"
  std::string label;
  DeckKind kind = DeckKind::Slides;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Insets safe;
  std::string safe_note;
  friend bool operator==(const SlideFormat&, const SlideFormat&) = default;
};
LUMI_JSON_RECORD(SlideFormat, id, label, kind, width, height, safe, safe_note)

// The look of a deck: six colours "#RRGGBB", two font families, the logo and what every slide repeats.
struct DeckTheme {
  std::string id;
  std::string name;
  std::string background;
  std::string surface;
  std::string text;
  std::string muted;
  std::string accent;
  std::string accent_text;
  FontFamily heading_font = FontFamily::PlexSans;
  FontFamily body_font = FontFamily::PlexSans;
  std::optional<std::string> logo_path;
  bool show_logo = false;
  bool show_page_number = true;
  std::string footer_text;
  friend bool operator==(const DeckTheme&, const DeckTheme&) = default;
};
LUMI_JSON_RECORD(DeckTheme, id, name, background, surface, text, muted, accent, accent_text, heading_font, body_font,
                 logo_path, show_logo, show_page_number, footer_text)

inline constexpr std::uint32_t kDeckSchemaVersion = 1;

// One slide deck or carousel, as stored in decks.data, deck_templates.data and the deck history.
struct Deck {
  std::uint32_t schema_version = kDeckSchemaVersion;
  std::string id;
  std::string project_id;
  std::string title;
  DeckKind kind = DeckKind::Slides;  // follows format.kind
  SlideFormat format;
  DeckTheme theme;
  std::vector<Slide> slides;
  std::uint32_t revision = 1;
  std::optional<std::string> piece_id;  // left out of the text when none
  std::string created_at;
  std::string updated_at;

  // A full, independent copy (an export batch keeps one of the deck it exports).
  Deck clone() const { return *this; }

  friend bool operator==(const Deck&, const Deck&) = default;
};
LUMI_JSON_RECORD(Deck, schema_version, id, project_id, title, kind, format, theme, slides, revision,
                 (piece_id, omit_absent), created_at, updated_at)

// The six built-in formats and the three built-in themes, built afresh on every call, in the order
// the front end offers them.
std::vector<SlideFormat> builtin_formats();
std::vector<DeckTheme> builtin_themes();

}  // namespace slides::model
