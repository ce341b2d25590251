/*
 * Supplies the fixed catalogue of page formats and themes as fresh values on each call. Two small
 * helpers turn each table row into a record, and the theme helper also fills in the settings the
 * built-in themes share. Because a deck holds its own copies, editing a value here leaves decks
 * already stored as they were.
 */
#include "slides/model/deck.hpp"

namespace slides::model {

namespace {

constexpr const char* kNoteSocial =
    "Margen prudente de diseño. Las redes cambian su interfaz: comprueba la pieza en la aplicación antes de publicar.";
constexpr const char* kNoteStory =
    "Arriba y abajo se reserva más margen porque las aplicaciones superponen controles. Comprueba la pieza en la "
    "aplicación antes de publicar.";
constexpr const char* kNoteScreen = "Margen prudente para proyectores y pantallas que recortan los bordes.";

SlideFormat format(const char* id, const char* label, DeckKind kind, std::uint32_t width, std::uint32_t height,
                   Insets safe, const char* note) {
  // Filled by position, so the arguments must follow the field order of SlideFormat; swapped width
  // and height would still compile.
  return SlideFormat{id, label, kind, width, height, safe, note};
}

DeckTheme theme(const char* id, const char* name, const char* background, const char* surface, const char* text,
                const char* muted, const char* accent, const char* accent_text, FontFamily heading) {
  DeckTheme t;
  t.id = id;
  t.name = name;
  t.background = background;
  t.surface = surface;
  t.text = text;
  t.muted = muted;
  t.accent = accent;
  t.accent_text = accent_text;
  t.heading_font = heading;
  // Only the heading family varies between the built-in themes; the body is always the sans
  // family.
  t.body_font = FontFamily::PlexSans;
  t.logo_path.reset();
  t.show_logo = false;
  t.show_page_number = true;
  t.footer_text.clear();
  return t;
}

}  // namespace

std::vector<SlideFormat> builtin_formats() {
  // The order is top, right, bottom, left, as fractions of the slide. On 1080 × 1350, 0.06 gives
  // 64.8 pixels at each side and 81 at top and bottom.
  const Insets social{0.06f, 0.06f, 0.06f, 0.06f};
  const Insets screen{0.05f, 0.05f, 0.05f, 0.05f};
  return {
      format("CAROUSEL_4X5", "Carrusel vertical 4:5 · 1080 × 1350", DeckKind::Carousel, 1080, 1350, social,
             kNoteSocial),
      format("CAROUSEL_1X1", "Carrusel cuadrado 1:1 · 1080 × 1080", DeckKind::Carousel, 1080, 1080, social,
             kNoteSocial),
      format("STORY_9X16", "Vertical 9:16 · 1080 × 1920", DeckKind::Carousel, 1080, 1920,
             Insets{0.14f, 0.06f, 0.18f, 0.06f}, kNoteStory),
      format("SLIDES_16X9", "Diapositivas 16:9 · 1920 × 1080", DeckKind::Slides, 1920, 1080, screen, kNoteScreen),
      format("SLIDES_4X3", "Diapositivas 4:3 · 1440 × 1080", DeckKind::Slides, 1440, 1080, screen, kNoteScreen),
      format("SLIDES_16X10", "Diapositivas 16:10 · 1728 × 1080", DeckKind::Slides, 1728, 1080, screen, kNoteScreen),
  };
}

std::vector<DeckTheme> builtin_themes() {
  return {
      theme("estudio", "Estudio (oscuro)", "#101114", "#24272B", "#F4F4F2", "#B6BAC1", "#F4C542", "#1B1600",
            FontFamily::PlexSans),
      theme("papel", "Papel (claro)", "#F7F7F7", "#E7E8EA", "#16171A", "#4A4D55", "#16171A", "#F7F7F7",
            FontFamily::PlexSans),
      theme("congreso", "Congreso (serif)", "#FFFFFF", "#EEF0F2", "#14161A", "#4A4D55", "#1F4E79", "#FFFFFF",
            FontFamily::PlexSerif),
  };
}

}  // namespace slides::model
