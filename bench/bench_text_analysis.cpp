// Readability and style of 400,000 characters of Spanish prose (the analysis command's limit),
// against one folding of the same text in the same run; target: within 60x the fold.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "editorial/text/chars.hpp"
#include "editorial/text/readability.hpp"
#include "editorial/text/style.hpp"
#include "editorial/text/tokenize.hpp"
#include "bench/timing.hpp"

namespace {

using bench::median_of;

// Outreach prose with accents, figures, abbreviations, triads, connectors and the odd stock phrase.
std::string prose(std::size_t characters) {
  // Two of the sentences have a {} for a figure; the others ignore the argument that fmt::format
  // is given.
  static const std::vector<std::string> sentences = {
      "La hipertensión arterial afecta a uno de cada tres adultos y aumenta el riesgo cardiovascular.",
      "Según el Dr. Pérez, el ejercicio, la dieta mediterránea y el descanso reducen la presión un {} %.",
      "Sin embargo, en algunos pacientes con insuficiencia renal la dosis debe ajustarse con cuidado.",
      "¿Qué sabemos de verdad sobre las estatinas? Hoy en día, cada vez más personas las toman.",
      "No solo importa la cifra, sino cómo se mide: sentado, tranquilo y con el brazo apoyado.",
      "Además, la cardiopatía isquémica sigue siendo la primera causa de muerte en mayores de {} años.",
      "Consulta con tu médico antes de cambiar el tratamiento — nunca lo dejes por tu cuenta.",
      "En resumen, pequeños cambios sostenidos en el tiempo marcan la diferencia.",
  };
  std::string out;
  std::size_t count = 0;
  int i = 0;
  while (count < characters) {
    // Cycles through the eight sentences with figures from 10 to 59: i = 9 picks the second
    // sentence and fills in 19. fmt::runtime is needed because the format string is chosen at run
    // time.
    std::string s = fmt::format(fmt::runtime(sentences[i % sentences.size()]), 10 + i % 50);
    // A paragraph ends after every fifth sentence. As 5 and 8 share no factor, the break moves
    // from one sentence to another.
    s += (i % 5 == 4) ? "\n\n" : " ";
    // Counts code points, not bytes, since accented letters take two bytes in UTF-8.
    count += editorial::text::chars::decode(s).size();
    out += s;
    ++i;
  }
  std::u32string cps = editorial::text::chars::decode(out);
  // The loop stops at or past the limit, so this only shortens. Cutting the decoded text cannot
  // split a UTF-8 sequence.
  cps.resize(characters);
  return editorial::text::chars::encode(cps);
}

}  // namespace

int main() {
  const std::string text = prose(400000);
  const std::vector<std::string> terms = {"estatinas", "presión arterial", "dieta mediterránea"};
  // The last two phrases occur in the prose, "en resumen" with a capital; the first two do not.
  const std::vector<std::string> forbidden = {"sin duda", "a tope", "cada vez más", "en resumen"};
  std::size_t sink = 0;
  // The results feed `sink`, which the exit status uses, so the compiler cannot drop the timed
  // work.
  const double fold = median_of(5, [&] { sink += editorial::text::tokenize::fold(text).size(); });
  const double analysis = median_of(3, [&] {
    const auto r = editorial::text::readability::analyze(text, 150, terms);
    const auto s = editorial::text::style::analyze(text, forbidden);
    sink += r.words + s.findings.size();
  });
  // With a fold of 2 ms, the two analyses together may take 120 ms.
  const double ratio = analysis / fold;
  std::printf("texto: 400000 caracteres (%zu bytes)\n", text.size());
  std::printf("fold: %.2f ms\n", fold * 1e3);
  std::printf("legibilidad + estilo: %.2f ms\n", analysis * 1e3);
  std::printf("proporción: %.1fx (objetivo <= 60x) %s\n", ratio, ratio <= 60.0 ? "OK" : "FUERA");
  const bool met = bench::report("readability and style vs one fold", ratio, 60.0);
  return (met && sink > 0) ? 0 : 1;
}
