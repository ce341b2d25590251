// The content fingerprint of a deck at the slide model's limits (200 slides of 60 elements) next to
// the dialect's compact writer of the same deck followed by one SHA-256 of its text: the fingerprint
// writes its canonical text straight into one buffer, so it should cost about the same (within 1.5x).
// Best of 7 of each, timed in turns.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "contracts/json/dialect.hpp"
#include "slides/model/derived.hpp"
#include "bench/timing.hpp"

namespace {

using namespace slides::model;

TextStyle style(float size) { return TextStyle{size, false, TextAlign::Left, std::string("#F4F4F2"), true}; }

// Picks one of six element kinds from the remainder of i, so any six consecutive numbers cover
// them all. The contents are constant, which keeps the deck identical from run to run.
ElementContent content_of(int i) {
  switch (i % 6) {
    case 0:
      return kind::Title{"Hipertensión arterial en la consulta de atención primaria", style(48.0f)};
    case 1:
      return kind::Bullets{{"Medir en ambos brazos", "Repetir a los 5 minutos", "Registrar la media de dos tomas"},
                           i % 2 == 0, style(24.0f)};
    case 2: {
      kind::Chart c;
      c.chart = ChartKind::Bar;
      c.title = "Presión sistólica media";
      c.categories = {"2021", "2022", "2023", "2024"};
      // The missing third value puts an absent number in the deck, so both writers also go through
      // their empty-value case.
      c.series = {ChartSeries{"Consulta", {142.5, 139.25, std::nullopt, 131.0}}, ChartSeries{"Domicilio", {135.0, 133.5, 130.1, 128.0}}};
      c.unit = "mmHg";
      c.data_source_note = "Registro propio";
      c.source_id = "src-1";
      c.style = style(18.0f);
      return c;
    }
    case 3:
      return kind::Quote{"La medición domiciliaria mejora el control.", "Guía europea", std::string("src-2"), style(28.0f)};
    case 4:
      return kind::Table{true, {{"Grado", "Sistólica", "Diastólica"}, {"1", "140-159", "90-99"}, {"2", "160-179", "100-109"}},
                         "Clasificación", style(16.0f)};
    default:
      return kind::Shape{ShapeKind::Rectangle, std::string("#24272B"), std::nullopt, 1.5f};
  }
}

Deck big_deck() {
  Deck d;
  d.id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  d.project_id = "p";
  d.title = "Hipertensión: lo esencial";
  // Fixed positions in the built-in lists: the format list needs at least four entries and the
  // theme list at least one. Reordering either changes the deck being measured.
  d.format = builtin_formats()[3];
  d.theme = builtin_themes()[0];
  for (int s = 0; s < 200; ++s) {
    Slide slide;
    slide.id = fmt::format("slide-{}", s);
    slide.name = fmt::format("Lámina {}", s + 1);
    slide.notes = "Notas del ponente:\nrecordar la pausa.";
    for (int e = 0; e < 60; ++e) {
      // Element ids carry both slide and element number, so they are unique across the 12,000
      // elements. Adding s shifts the sequence of kinds from slide to slide: slide 0 opens with a
      // title, slide 1 with bullets. With 60 elements, each slide still has ten of each kind.
      slide.elements.push_back(SlideElement{fmt::format("el-{}-{}", s, e),
                                            Frame{0.05f + 0.01f * static_cast<float>(e % 10), 0.1f, 0.3f, 0.15f},
                                            content_of(s + e), e % 7 == 0});
    }
    d.slides.push_back(std::move(slide));
  }
  return d;
}

// Hashes the whole text in one call and spells the 32 digest bytes as 64 hex digits. The hex step
// is part of the timed side, but its cost is fixed and tiny next to a text of this size.
std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace

int main() {
  const Deck deck = big_deck();
  // Written once before the timing, only to print the size of the text.
  const std::size_t text_bytes = contracts::json::to_text(deck).size();
  std::size_t sink = 0;
  const int rounds = 7;
  // The first callable fills turns.a and the second turns.b. The second serialises the deck again
  // on every turn, because the target compares against writing plus hashing, not hashing alone.
  const auto turns = bench::in_turns(
      rounds, [&] { sink += deck_content_hash(deck).value().size(); },
      [&] { sink += sha256_hex(contracts::json::to_text(deck)).size(); });
  // The fastest turn is the one least disturbed by other work on the machine, so the ratio
  // compares the two minimums and not the averages.
  const double hash_s = *std::min_element(turns.a.begin(), turns.a.end());
  const double write_s = *std::min_element(turns.b.begin(), turns.b.end());
  const double ratio = hash_s / write_s;
  std::printf("deck: 200 slides x 60 elements, stored text %.2f MB\n", static_cast<double>(text_bytes) / 1e6);
  std::printf("deck_content_hash:            %8.2f ms\n", hash_s * 1e3);
  std::printf("compact writer + one SHA-256: %8.2f ms\n", write_s * 1e3);
  std::printf("ratio: %.2f (target within 1.5) %s\n", ratio, ratio <= 1.5 ? "ok" : "SLOW");
  const bool met = bench::report("deck fingerprint vs compact writer + SHA-256", ratio, 1.5);
  // Code 2 means nothing was produced, so the times mean nothing; 1 means the target was missed.
  return sink == 0 ? 2 : (met ? 0 : 1);
}
