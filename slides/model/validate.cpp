/*
 * Checks a deck against the limits of the slide model and turns the first broken rule into an
 * error. validate_deck goes from the outside in: deck fields, format, theme, then each slide and
 * its elements. For an element it calls check_frame and then check_content, which picks the
 * check_kind overload for the content held. These lean on the shared helpers for text, colour and
 * style. A check returns an empty Status to mean "go on", and SLIDES_TRY passes any other result
 * straight up, so later tests do not run. Nothing is changed and no state is kept between calls.
 */
#include "slides/model/validate.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "core/proc/text.hpp"

namespace slides::model {

namespace {

using contracts::AppError;
using contracts::Status;

// Several messages below write these numbers out in words of their own (100 viñetas, 200
// referencias, 60 categorías y 8 series, 64 y 8192 px). A changed limit needs its message changed
// with it.
constexpr std::size_t kMaxItems = 100;
constexpr std::size_t kMaxCells = 400;
constexpr std::size_t kMaxSeries = 8;
constexpr std::size_t kMaxCategories = 60;
constexpr std::size_t kMaxDataPoints = 400;
constexpr std::size_t kMaxReferences = 200;
constexpr std::uint32_t kMinSide = 64;
constexpr std::uint32_t kMaxSide = 8192;

// Returns from the enclosing function when the check fails. The do/while wrapper makes it one
// statement, so it can be the whole body of an if or a range-for without braces. The expression is
// evaluated once.
#define SLIDES_TRY(expr)              \
  do {                                \
    if (auto st_ = (expr); !st_) return st_; \
  } while (0)

Status fail(std::string_view reason) { return tl::unexpected(bad(reason)); }

// Counts code points in UTF-8 by skipping continuation bytes, whose top two bits are 10. "ñ" is C3
// B1: C3 & C0 gives C0 and counts, B1 & C0 gives 80 and does not, so two bytes make one character.
std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The path must be absolute. Two dots in a row are refused anywhere, so "/a/../b" fails and so
// does a name such as "/a..b".
bool valid_path(std::string_view p) {
  return !p.empty() && p.front() == '/' && p.find("..") == std::string_view::npos;
}

// Comparisons written so that NaN fails every range.
bool in_range(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

Status check_kind(const kind::Title& c) {
  SLIDES_TRY(check_text(c.text, "un texto"));
  return check_style(c.style);
}
Status check_kind(const kind::Text& c) {
  SLIDES_TRY(check_text(c.text, "un texto"));
  return check_style(c.style);
}
Status check_kind(const kind::Bullets& c) {
  // The count is tested before the items, so an overlong list is refused without reading its
  // texts.
  if (c.items.size() > kMaxItems) return fail("una lista supera las 100 viñetas");
  for (const auto& item : c.items) SLIDES_TRY(check_text(item, "una viñeta"));
  return check_style(c.style);
}
Status check_kind(const kind::Figure& c) {
  SLIDES_TRY(check_text(c.alt, "el texto alternativo"));
  SLIDES_TRY(check_text(c.caption, "el pie de figura"));
  // A figure without an image passes. Only the form of the path is looked at here; whether the
  // image is known to the project is a matter for the code that stores the deck.
  if (c.image_path && !valid_path(*c.image_path)) return fail("la ruta de una imagen no es válida");
  return {};
}
Status check_kind(const kind::Table& c) {
  // Cells are added up row by row because the rows have not yet been shown to be of equal length.
  std::size_t cells = 0;
  for (const auto& row : c.rows) cells += row.size();
  if (cells > kMaxCells) return fail(fmt::format("una tabla supera las {} celdas", kMaxCells));
  // The first row sets the width. front() is read only inside the loop, so a table without rows
  // never reaches it and passes.
  for (const auto& row : c.rows)
    if (row.size() != c.rows.front().size()) return fail("todas las filas de una tabla deben tener las mismas columnas");
  for (const auto& row : c.rows)
    for (const auto& cell : row) SLIDES_TRY(check_text(cell, "una celda"));
  SLIDES_TRY(check_text(c.caption, "el pie de tabla"));
  return check_style(c.style);
}
Status check_kind(const kind::Quote& c) {
  SLIDES_TRY(check_text(c.text, "una cita"));
  SLIDES_TRY(check_text(c.attribution, "la atribución de una cita"));
  return check_style(c.style);
}
Status check_kind(const kind::Chart& c) {
  const std::size_t series = c.series.size(), categories = c.categories.size();
  // Both counts have their own limit and so does their product: 50 categories with 8 series give
  // 400 points and pass, while 60 with 8 give 480 and fail although each count is allowed.
  if (series > kMaxSeries || categories > kMaxCategories || categories * std::max<std::size_t>(1, series) > kMaxDataPoints)
    return fail("un gráfico tiene demasiados datos (máx. 60 categorías y 8 series)");
  for (const auto& s : c.series) {
    // Values match categories by position, so the lengths must be equal. A gap is written as an
    // empty optional, which passes the next test; infinity and NaN do not.
    if (s.values.size() != categories) return fail("cada serie de un gráfico necesita un valor por categoría");
    for (const auto& v : s.values)
      if (v && !std::isfinite(*v)) return fail("un gráfico contiene un valor no numérico");
    SLIDES_TRY(check_text(s.name, "el nombre de una serie"));
  }
  for (const auto& cat : c.categories) SLIDES_TRY(check_text(cat, "una categoría"));
  SLIDES_TRY(check_text(c.title, "el título de un gráfico"));
  SLIDES_TRY(check_text(c.unit, "la unidad de un gráfico"));
  SLIDES_TRY(check_text(c.data_source_note, "la procedencia de los datos"));
  return check_style(c.style);
}
Status check_kind(const kind::Callout& c) {
  SLIDES_TRY(check_text(c.label, "una etiqueta"));
  SLIDES_TRY(check_text(c.text, "una llamada"));
  return check_style(c.style);
}
Status check_kind(const kind::Bibliography& c) {
  if (c.source_ids.size() > kMaxReferences) return fail("la bibliografía supera las 200 referencias");
  SLIDES_TRY(check_text(c.title, "el título de la bibliografía"));
  return check_style(c.style);
}
Status check_kind(const kind::Coi& c) {
  if (c.conflict_ids.size() > kMaxReferences) return fail("demasiadas declaraciones de conflicto");
  SLIDES_TRY(check_text(c.title, "el título de la declaración"));
  return check_style(c.style);
}
Status check_kind(const kind::Shape& c) {
  if (c.fill) SLIDES_TRY(check_color(*c.fill, "relleno"));
  if (c.stroke) SLIDES_TRY(check_color(*c.stroke, "trazo"));
  // The width is tested even when there is no stroke colour, so it must hold a finite number from
  // 0 to 200 in every shape.
  if (!in_range(c.stroke_width, 0.0f, 200.0f)) return fail("el grosor de trazo no es válido");
  return {};
}

}  // namespace

// The reason goes in the middle of a sentence that already ends in a full stop, so callers pass it
// in lower case and without one.
AppError bad(std::string_view reason) { return AppError::invalid(fmt::format("El mazo no es válido: {}.", reason)); }

Status check_text(std::string_view text, std::string_view label) {
  if (count_chars(text) <= kMaxTextChars) return {};
  return fail(fmt::format("{} supera los {} caracteres", label, kMaxTextChars));
}

Status check_color(std::string_view value, std::string_view label) {
  // The length is tested first, so value[0] is never read from an empty string. Both letter cases
  // pass; short forms such as "#FFF" do not.
  if (value.size() == 7 && value[0] == '#' && std::all_of(value.begin() + 1, value.end(), is_hex)) return {};
  return fail(fmt::format("el color de {} debe tener el formato #RRGGBB", label));
}

Status check_frame(const Frame& f) {
  // The position may lie outside 0..1, so an element can hang over an edge, but the size must be
  // above zero. x = -0.5 with w = 1 passes; w = 0 fails.
  const bool ok = in_range(f.x, -1.0f, 2.0f) && in_range(f.y, -1.0f, 2.0f) && std::isfinite(f.w) && f.w > 0.0f &&
                  f.w <= 2.0f && std::isfinite(f.h) && f.h > 0.0f && f.h <= 2.0f;
  if (ok) return {};
  return fail("la posición o el tamaño de un componente no son válidos");
}

Status check_style(const TextStyle& style) {
  if (!in_range(style.size, 6.0f, 600.0f)) return fail("el cuerpo de letra debe estar entre 6 y 600 px");
  if (style.color) return check_color(*style.color, "texto");
  return {};
}

Status check_content(const ElementContent& content) {
  // The overload is chosen at compile time from the type held. A new kind in ElementContent needs
  // its own check_kind, or this call does not compile.
  return std::visit([](const auto& c) { return check_kind(c); }, content);
}

Status validate_deck(const Deck& deck) {
  // The version comes first because the remaining tests assume the current schema.
  if (deck.schema_version != kDeckSchemaVersion)
    return fail(fmt::format("versión de esquema {} no admitida", deck.schema_version));
  // A title of white space only counts as missing. This error has its own full sentence and so
  // does not go through bad().
  if (core::proc::trim_ws(deck.title).empty()) return tl::unexpected(AppError::invalid("El mazo necesita un título."));
  SLIDES_TRY(check_text(deck.title, "el título"));

  const auto& format = deck.format;
  for (std::uint32_t side : {format.width, format.height})
    if (side < kMinSide || side > kMaxSide) return fail("el formato debe medir entre 64 y 8192 px por lado");
  // Each margin is tested on its own; two opposite ones can add up to 0.8 at most.
  for (float m : {format.safe.top, format.safe.right, format.safe.bottom, format.safe.left})
    if (!in_range(m, 0.0f, 0.4f)) return fail("la zona segura debe estar entre 0 y 0,4");

  const auto& theme = deck.theme;
  SLIDES_TRY(check_color(theme.background, "fondo"));
  SLIDES_TRY(check_color(theme.surface, "superficie"));
  SLIDES_TRY(check_color(theme.text, "texto"));
  SLIDES_TRY(check_color(theme.muted, "texto secundario"));
  SLIDES_TRY(check_color(theme.accent, "acento"));
  SLIDES_TRY(check_color(theme.accent_text, "texto sobre acento"));
  SLIDES_TRY(check_text(theme.footer_text, "el pie"));
  if (theme.logo_path && !valid_path(*theme.logo_path)) return fail("la ruta del logotipo no es válida");

  // Tested before the loop, as the element count is tested before the elements of a slide, so the
  // work below stays within 200 × 60 elements. A deck without slides passes.
  if (deck.slides.size() > kMaxSlides) return fail(fmt::format("supera las {} láminas", kMaxSlides));

  // Slide ids and element ids share one set.
  std::unordered_set<std::string_view> ids;
  for (const auto& slide : deck.slides) {
    // insert reports false when the id is already there. As the set is shared, an element with the
    // id of its own slide is refused too. The set holds views into the deck, which stays unchanged
    // throughout the call.
    if (!ids.insert(slide.id).second) return fail("hay identificadores de lámina repetidos");
    if (slide.background) SLIDES_TRY(check_color(*slide.background, "fondo de lámina"));
    SLIDES_TRY(check_text(slide.notes, "las notas"));
    SLIDES_TRY(check_text(slide.name, "el nombre de una lámina"));
    if (slide.elements.size() > kMaxElementsPerSlide)
      return fail(fmt::format("una lámina supera los {} componentes", kMaxElementsPerSlide));
    for (const auto& element : slide.elements) {
      if (!ids.insert(element.id).second) return fail("hay identificadores de componente repetidos");
      SLIDES_TRY(check_frame(element.frame));
      SLIDES_TRY(check_content(element.content));
    }
  }
  return {};
}

}  // namespace slides::model
