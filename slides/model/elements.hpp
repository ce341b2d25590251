// What sits on a slide: an element's box, its content (one of eleven kinds, tagged by "type"), its
// text style and the small vocabularies they use. Plain data; every record goes through the JSON
// dialect, with no defaults: each key that is not an optional text must be present.
//
// `ElementContent` is a std::variant, so its alternatives live in `slides::model::kind` and are
// named there: `kind::Title`, `kind::Text`, ... `kind::Shape`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contracts/json/dialect.hpp"

namespace slides::model {

enum class TextAlign : std::uint8_t { Left, Center, Right };
LUMI_JSON_ENUM(TextAlign, (Left, "LEFT"), (Center, "CENTER"), (Right, "RIGHT"))

// The IBM Plex families of a deck theme.
enum class FontFamily : std::uint8_t { PlexSans, PlexSerif, PlexMono };
LUMI_JSON_ENUM(FontFamily, (PlexSans, "PLEX_SANS"), (PlexSerif, "PLEX_SERIF"), (PlexMono, "PLEX_MONO"))

enum class ImageFit : std::uint8_t { Contain, Cover };
LUMI_JSON_ENUM(ImageFit, (Contain, "CONTAIN"), (Cover, "COVER"))

enum class ChartKind : std::uint8_t { Bar, HorizontalBar, Line };
LUMI_JSON_ENUM(ChartKind, (Bar, "BAR"), (HorizontalBar, "HORIZONTAL_BAR"), (Line, "LINE"))

enum class CalloutTone : std::uint8_t { Accent, Neutral };
LUMI_JSON_ENUM(CalloutTone, (Accent, "ACCENT"), (Neutral, "NEUTRAL"))

enum class ShapeKind : std::uint8_t { Rectangle, Ellipse, Line };
LUMI_JSON_ENUM(ShapeKind, (Rectangle, "RECTANGLE"), (Ellipse, "ELLIPSE"), (Line, "LINE"))

// Text style of every kind but FIGURE and SHAPE. `size` is in pixels of the deck's format; no
// `color` means the theme's text colour (the accent-text colour in an ACCENT callout).
struct TextStyle {
  float size = 0.0f;
  bool bold = false;
  TextAlign align = TextAlign::Left;
  std::optional<std::string> color;
  bool shrink = false;

  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};
LUMI_JSON_RECORD(TextStyle, size, bold, align, color, shrink)

// One series of a chart: one value per category, absent where the series has none.
struct ChartSeries {
  std::string name;
  std::vector<std::optional<double>> values;

  friend bool operator==(const ChartSeries&, const ChartSeries&) = default;
};
LUMI_JSON_RECORD(ChartSeries, name, values)

namespace kind {

struct Title {
  std::string text;
  TextStyle style;
  friend bool operator==(const Title&, const Title&) = default;
};
LUMI_JSON_RECORD(Title, text, style)

struct Text {
  std::string text;
  TextStyle style;
  friend bool operator==(const Text&, const Text&) = default;
};
LUMI_JSON_RECORD(Text, text, style)

struct Bullets {
  std::vector<std::string> items;
  bool ordered = false;
  TextStyle style;
  friend bool operator==(const Bullets&, const Bullets&) = default;
};
LUMI_JSON_RECORD(Bullets, items, ordered, style)

struct Figure {
  std::optional<std::string> image_id;
  std::optional<std::string> image_path;
  std::string alt;
  std::string caption;
  ImageFit fit = ImageFit::Contain;
  friend bool operator==(const Figure&, const Figure&) = default;
};
LUMI_JSON_RECORD(Figure, image_id, image_path, alt, caption, fit)

struct Table {
  bool header = false;
  std::vector<std::vector<std::string>> rows;
  std::string caption;
  TextStyle style;
  friend bool operator==(const Table&, const Table&) = default;
};
LUMI_JSON_RECORD(Table, header, rows, caption, style)

struct Quote {
  std::string text;
  std::string attribution;
  std::optional<std::string> source_id;
  TextStyle style;
  friend bool operator==(const Quote&, const Quote&) = default;
};
LUMI_JSON_RECORD(Quote, text, attribution, source_id, style)

struct Chart {
  ChartKind chart = ChartKind::Bar;
  std::string title;
  std::vector<std::string> categories;
  std::vector<ChartSeries> series;
  std::string unit;
  std::string data_source_note;
  std::optional<std::string> source_id;
  TextStyle style;
  friend bool operator==(const Chart&, const Chart&) = default;
};
LUMI_JSON_RECORD(Chart, chart, title, categories, series, unit, data_source_note, source_id, style)

struct Callout {
  std::string label;
  std::string text;
  CalloutTone tone = CalloutTone::Accent;
  TextStyle style;
  friend bool operator==(const Callout&, const Callout&) = default;
};
LUMI_JSON_RECORD(Callout, label, text, tone, style)

struct Bibliography {
  std::string title;
  std::vector<std::string> source_ids;
  TextStyle style;
  friend bool operator==(const Bibliography&, const Bibliography&) = default;
};
LUMI_JSON_RECORD(Bibliography, title, source_ids, style)

// Conflict-of-interest statement: every disclosure of the profile, or those named.
struct Coi {
  std::string title;
  bool include_all = false;
  std::vector<std::string> conflict_ids;
  TextStyle style;
  friend bool operator==(const Coi&, const Coi&) = default;
};
LUMI_JSON_RECORD(Coi, title, include_all, conflict_ids, style)

struct Shape {
  ShapeKind shape = ShapeKind::Rectangle;
  std::optional<std::string> fill;
  std::optional<std::string> stroke;
  float stroke_width = 0.0f;
  friend bool operator==(const Shape&, const Shape&) = default;
};
LUMI_JSON_RECORD(Shape, shape, fill, stroke, stroke_width)

}  // namespace kind

// What an element shows, tagged by "type" (written first, read anywhere in the object).
using ElementContent = std::variant<kind::Title, kind::Text, kind::Bullets, kind::Figure, kind::Table, kind::Quote,
                                    kind::Chart, kind::Callout, kind::Bibliography, kind::Coi, kind::Shape>;

namespace kind {
LUMI_JSON_UNION_INTERNAL(ElementContent, "type", (Title, "TITLE"), (Text, "TEXT"), (Bullets, "BULLETS"),
                         (Figure, "FIGURE"), (Table, "TABLE"), (Quote, "QUOTE"), (Chart, "CHART"),
                         (Callout, "CALLOUT"), (Bibliography, "BIBLIOGRAPHY"), (Coi, "COI"), (Shape, "SHAPE"))
}  // namespace kind

// An element's box in fractions of the slide; the origin is the top-left corner, y grows downward.
struct Frame {
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  friend bool operator==(const Frame&, const Frame&) = default;
};
LUMI_JSON_RECORD(Frame, x, y, w, h)

// Four distances inward from the slide's edges, in fractions of the slide (a format's safe zone).
struct Insets {
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
  float left = 0.0f;
  friend bool operator==(const Insets&, const Insets&) = default;
};
LUMI_JSON_RECORD(Insets, top, right, bottom, left)

struct SlideElement {
  std::string id;
  Frame frame;
  ElementContent content;
  bool locked = false;  // "Bloquear posición" in the editor; carried only
  friend bool operator==(const SlideElement&, const SlideElement&) = default;
};
LUMI_JSON_RECORD(SlideElement, id, frame, content, locked)

// Member writers for hand-assembled compact objects: a comma first unless `first`, then the key and
// the value. `first` is cleared. They never fail.
void write_style_member(std::string& out, const TextStyle& style, bool& first);
void write_font_member(std::string& out, std::string_view key, FontFamily family, bool& first);

}  // namespace slides::model
