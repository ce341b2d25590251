// A small valid deck shared by the slides tests: one slide with a title, on the first built-in
// format of the screen kind and the first built-in theme.
#pragma once

#include <string>

#include "slides/model/deck.hpp"

namespace slides_test {

using namespace slides::model;

inline TextStyle title_style() { return TextStyle{64.0f, true, TextAlign::Left, std::nullopt, true}; }

inline SlideElement title_element(std::string id, std::string text) {
  return SlideElement{std::move(id), Frame{0.1f, 0.1f, 0.8f, 0.15f}, kind::Title{std::move(text), title_style()}, false};
}

inline Deck sample_deck() {
  Deck d;
  d.schema_version = 1;
  d.id = "d1";
  d.project_id = "p1";
  d.title = "Hipertensión";
  d.kind = DeckKind::Slides;
  d.format = builtin_formats()[3];  // SLIDES_16X9
  d.theme = builtin_themes()[0];    // estudio
  Slide s;
  s.id = "s1";
  s.name = "Portada";
  s.elements = {title_element("e1", "Hipertensión")};
  s.notes = "Hablar\ndespacio";
  d.slides = {s};
  d.revision = 3;
  d.created_at = "2026-01-02T10:00:00Z";
  d.updated_at = "2026-01-03T10:00:00.5Z";
  return d;
}

}  // namespace slides_test
