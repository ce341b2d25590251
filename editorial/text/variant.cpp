/*
 * Compares an adapted text with its original and warns where the meaning may have shifted. Figures
 * are extracted and compared as normalised strings; hedges, conditions, negations and absolute
 * terms are looked up in fixed Spanish lists on folded text. Hedges, conditions and negations
 * raise a warning only when the original has some and the variant has none, whereas figures and
 * absolute terms are compared item by item. Blocking warnings decide whether the variant counts as
 * preserved. The audience table stands apart and feeds none of these checks.
 */
#include "editorial/text/variant.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "editorial/text/chars.hpp"
#include "editorial/text/tokenize.hpp"

namespace editorial::text::variant {

namespace {

namespace tk = editorial::text::tokenize;

const std::vector<std::string> kHedges = {
    "puede", "pueden", "podría", "podrían", "sugiere", "sugieren", "parece", "parecen", "probablemente",
    "posiblemente", "en algunos casos", "en algunos pacientes", "no está demostrado", "no está claro", "se asocia",
    "se asocian", "asociación", "todavía no", "aún no", "evidencia limitada", "estudios observacionales",
    "de media", "aproximadamente", "en torno a", "tiende", "tienden", "quizá", "quizás", "hasta donde sabemos"};

// Entries that end in a space take the padded search in `present_in`; removing that space would
// change how they match.
const std::vector<std::string> kConditions = {
    "si ", "siempre que", "salvo", "excepto", "a menos que", "en pacientes con", "en personas con",
    "en mayores de", "en menores de", "solo en", "únicamente en", "cuando ", "bajo supervisión", "con indicación",
    "en adultos", "en niños", "en embarazadas", "tras ", "durante "};

const std::vector<std::string> kAbsolutes = {"siempre", "nunca",  "todos", "todas",        "garantiza",
                                             "cura",    "elimina", "sin riesgo", "demuestra que", "está demostrado"};

// Lookups use folded words, so entries have to be folded too: «ningún» is listed as «ningun».
const std::set<std::u32string> kNegations = {U"no", U"ni", U"sin", U"nunca", U"ningun", U"ninguna", U"ninguno",
                                             U"tampoco"};

// A text folded once, with the padded form for phrases that end in a space.
struct Folded {
  std::u32string folded;
  std::u32string padded;
  explicit Folded(std::string_view text) : folded(tk::fold_cps(chars::decode(text))) {
    // The added spaces let a space-delimited phrase be found at the very start or end of the text.
    padded = U" " + folded + U" ";
  }
};

std::vector<std::string> present_in(const Folded& f, const std::vector<std::string>& phrases) {
  std::vector<std::string> out;
  for (const auto& p : phrases) {
    if (!p.empty() && p.back() == ' ') {
      // A needle such as " si " needs real spaces on both sides: «Si fuma» matches through the
      // padding, and «sin» does not. The other branch accepts as a boundary whatever is not a
      // letter or number, punctuation included.
      const std::u32string needle = U" " + tk::fold_cps(chars::decode(p));
      if (f.padded.find(needle) != std::u32string::npos) out.push_back(p);
    } else {
      const std::u32string needle = tk::fold_cps(chars::trim(chars::decode(p)));
      if (!tk::find_folded(f.folded, needle).empty()) out.push_back(p);
    }
  }
  return out;
}

std::size_t negations(std::string_view text) {
  std::size_t n = 0;
  for (const auto& w : tk::words_cps(chars::decode(text)))
    if (kNegations.count(tk::fold_cps(w)) != 0) ++n;
  return n;
}

// Keeps the items of `a` that `b` lacks, once each and in string order, so "10" precedes "9". How
// often an item occurs is ignored: a figure used twice and kept once is not missing.
std::vector<std::string> absent_from(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::set<std::string> out;
  for (const auto& x : a)
    if (std::find(b.begin(), b.end(), x) == b.end()) out.insert(x);
  return {out.begin(), out.end()};
}

std::vector<std::string> trimmed(std::vector<std::string> v) {
  for (auto& s : v) s = chars::encode(chars::trim(chars::decode(s)));
  return v;
}

}  // namespace

// Reads each figure with its inner separators and writes both kinds as a stop, so «3,5» and «3.5»
// compare equal. «Baja un 3,5 %.» gives "3.5%".
std::vector<std::string> numbers(std::string_view text) {
  const std::u32string t = chars::decode(text);
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < t.size()) {
    if (!chars::ascii_digit(t[i])) {
      ++i;
      continue;
    }
    std::string fig;
    while (i < t.size()) {
      if (chars::ascii_digit(t[i])) {
        fig.push_back(static_cast<char>(t[i]));
        ++i;
      } else if ((t[i] == U'.' || t[i] == U',') && i + 1 < t.size() && chars::ascii_digit(t[i + 1])) {
        fig.push_back('.');
        ++i;
      } else {
        break;
      }
    }
    // Looks ahead without moving `i`, so that «50 %» and «50%» give the same string. The sign is
    // part of the figure: «50» in place of «50%» shows up as one added and one missing.
    std::size_t k = i;
    while (k < t.size() && t[k] == U' ') ++k;
    if (k < t.size() && t[k] == U'%') fig.push_back('%');
    out.push_back(std::move(fig));
  }
  return out;
}

std::vector<std::string> present(std::string_view text, const std::vector<std::string>& phrases) {
  return present_in(Folded(text), phrases);
}

VariantCheck check(std::string_view original, std::string_view variant) {
  VariantCheck c;
  const auto add = [&](std::string rule, std::string message, std::vector<std::string> items, bool blocking) {
    c.warnings.push_back(VariantWarning{std::move(rule), std::move(message), std::move(items), blocking});
  };
  const auto on = numbers(original);
  const auto vn = numbers(variant);
  if (auto added = absent_from(vn, on); !added.empty()) {
    add("NUMBER_ADDED",
        "La adaptación contiene cifras que no están en el original. Una adaptación no puede introducir datos nuevos.",
        std::move(added), true);
  }
  if (auto missing = absent_from(on, vn); !missing.empty()) {
    add("NUMBER_MISSING", "Faltan cifras del original. Comprueba que el mensaje no cambia al omitirlas.",
        std::move(missing), false);
  }
  const Folded fo(original), fv(variant);
  // One hedge of any kind in the variant is enough to pass, even if it is not the original's.
  if (auto h = present_in(fo, kHedges); !h.empty() && present_in(fv, kHedges).empty()) {
    add("HEDGE_LOST", "El original expresa incertidumbre y la adaptación no. Simplificar no es afirmar con más certeza.",
        trimmed(std::move(h)), true);
  }
  // Counts matter only as zero or not: three negations reduced to one raise nothing.
  if (const std::size_t n = negations(original); n > 0 && negations(variant) == 0) {
    add("NEGATION_LOST",
        "El original contiene negaciones y la adaptación ninguna: revisa que no se haya invertido el sentido.",
        {fmt::format("{} en el original", n)}, true);
  }
  // The listed items are trimmed because `present_in` returns them as written, «si » with its
  // space.
  if (auto h = present_in(fo, kConditions); !h.empty() && present_in(fv, kConditions).empty()) {
    add("CONDITION_LOST", "El original acota a quién o cuándo aplica y la adaptación no conserva ninguna condición.",
        trimmed(std::move(h)), true);
  }
  {
    const auto ao = present_in(fo, kAbsolutes);
    std::vector<std::string> added;
    for (const auto& a : present_in(fv, kAbsolutes))
      if (std::find(ao.begin(), ao.end(), a) == ao.end()) added.push_back(a);
    if (!added.empty())
      add("ABSOLUTE_ADDED", "La adaptación añade términos absolutos que el original no usa.", std::move(added), true);
  }
  // Computed after the last check has run. Missing figures alone leave it true, because that
  // warning does not block.
  c.preserved = std::none_of(c.warnings.begin(), c.warnings.end(), [](const VariantWarning& w) { return w.blocking; });
  return c;
}

std::vector<AudienceProfile> audience_profiles() {
  using contracts::Audience;
  // The rows are filled by position, so their values must keep the field order of AudienceProfile.
  return {
      {Audience::GeneralPublic, "Público general", "Personas sin formación sanitaria.", 65.0f, 100.0f, 18, 0.05f,
       {"Explica cada término técnico la primera vez o sustitúyelo.", "Una idea por frase.",
        "Mantén las cautelas («puede», «en algunos casos») aunque simplifiques."}},
      {Audience::Patients, "Pacientes", "Personas que conviven con la enfermedad y sus familias.", 65.0f, 100.0f, 18,
       0.06f,
       {"Habla de lo que pueden hacer y de cuándo consultar.", "No des indicaciones individuales: remite a su médico.",
        "Conserva condiciones y poblaciones («en mayores de 65»)."}},
      {Audience::Residents, "Residentes (MIR)", "Profesionales en formación.", 50.0f, 80.0f, 24, 0.14f,
       {"Puedes usar terminología; prioriza el razonamiento clínico.", "Indica tipo de estudio y magnitud del efecto."}},
      {Audience::Specialists, "Especialistas", "Colegas de tu especialidad.", 40.0f, 75.0f, 28, 0.22f,
       {"Ve al dato: población, comparador, desenlace, magnitud absoluta y relativa.",
        "Señala limitaciones y aplicabilidad."}},
      {Audience::Researchers, "Investigadores", "Personal investigador.", 40.0f, 75.0f, 30, 0.25f,
       {"Diseño, tamaño muestral, incertidumbre y sesgos.", "Distingue asociación de causalidad."}},
      {Audience::Press, "Prensa", "Periodistas y comunicadores.", 60.0f, 100.0f, 20, 0.07f,
       {"Titular fiel al resultado; sin promesas.", "Riesgo absoluto además del relativo.",
        "Declara conflictos de intereses."}},
      {Audience::Congress, "Congreso", "Ponencia ante colegas.", 45.0f, 80.0f, 24, 0.20f,
       {"Frases que se puedan decir en voz alta.", "Una lámina, un mensaje."}},
  };
}

}  // namespace editorial::text::variant
