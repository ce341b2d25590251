/*
 * Sorts sentences into kinds of claim and pulls effect details out of them with text rules alone.
 * classify looks for figures and fixed markers, the markers in a folded, lower-cased copy, while
 * structure runs its patterns on the original text, accents included. For a sentence accepted as a
 * claim, blank_claim builds the record and fills its structure; key and claim_key let a later run
 * find that record again. The compiled patterns sit in one process-wide set of cells.
 */
#include "evidence/claims/sentences.hpp"

#include <algorithm>

#include "contracts/ids.hpp"
#include "privacy/pattern.hpp"

namespace evidence::claims {

namespace det = privacy::detector;

// Markers in these lists are written in lower case and without accents because they are searched
// as plain substrings of the folded sentence; an accented marker would not match. A blank at
// either end asks for a word boundary, while stems such as "reduc" match inside longer words.
const std::array<std::string_view, 15> kStatisticMarkers{
    " de cada ",   " veces ", " doble ", " mitad ", " triple ", "riesgo relativo", "hazard ratio", "odds ratio",
    " ic 95",      "intervalo de confianza", " nnt ", "p <",     "p<",     "p =",   "estadisticamente"};
const std::array<std::string_view, 9> kOpinionMarkers{"creo que",       "en mi opinion",        "a mi juicio",
                                                      "me parece",      "pienso que",           "personalmente",
                                                      "opino",          "desde mi experiencia", "yo diria"};
const std::array<std::string_view, 18> kRecommendationMarkers{
    "se recomienda", "recomiendo",     "recomendamos",  "recomendable",  "deberia",       "deberian",
    " debe ",        " deben ",        "hay que",       "conviene",      "aconsej",       "es preferible",
    "esta indicado", "esta contraindicado", "no se debe", "no deben",    "consulta a tu", "acude a"};
const std::array<std::string_view, 31> kClaimStems{
    "reduc",     "disminu",     "aument",       "increment",  "mejor",      "empeor",     "previen", "evita",
    "causa",     "provoc",      "produce",      "cura",       "protege",    "duplica",    "triplica", "asocia",
    "relacion",  "eficaz",      "efectiv",      "benefici",   "riesgo",     "mortalidad", "supervivencia",
    "incidencia", "prevalencia", "efecto",      "diagnost",   "tratamiento", "sintoma",   "complicacion",
    "probabilidad"};
const std::array<std::string_view, 11> kInterpretationMarkers{
    "sugiere",       "sugieren",        "podria",         "podrian",   "parece que", "probablemente",
    "es posible que", "esto significa", "indica que",     "apunta a",  "cabe pensar"};

namespace {

template <std::size_t N>
bool holds_any(std::string_view folded, const std::array<std::string_view, N>& markers) {
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view m) { return folded.find(m) != std::string_view::npos; });
}

// Keeps a date from passing as a statistic: 2021 is a bare year, while 2021 %, or a number outside
// 1900 to 2100, counts as a figure.
bool bare_year(const evidence::text::Num& n) {
  return n.text.size() == 4 && n.decimals == 0 && !n.percent && n.value >= 1900 && n.value <= 2100;
}

// Strips commas, full stops, semicolons and blanks at both ends.
std::string_view strip_punct(std::string_view s) {
  constexpr std::string_view kStrip = ",.; ";
  const auto first = s.find_first_not_of(kStrip);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kStrip);
  return s.substr(first, last - first + 1);
}

struct Cells {
  evidence::text::PatternCell pop, cmp, abs, rel, time, unc;
};
// One set for the process, so each pattern is compiled once however many sentences are analysed.
Cells& cells() {
  static Cells c;
  return c;
}

// Stops at the first comma, full stop, colon, semicolon or bracket, so "en pacientes con diabetes,
// el fármaco" gives "en pacientes con diabetes".
constexpr std::string_view kPop =
    "(?i)\\ben (?:los |las )?(?:pacientes|personas|mujeres|hombres|niños|niñas|adultos|mayores|adolescentes|"
    "embarazadas)[^,.;:()]{0,70}";
constexpr std::string_view kCmp =
    "(?i)\\b(?:frente a|comparad[oa]s? con|en comparación con|versus|vs\\.?)\\s[^,.;:()]{2,60}";
constexpr std::string_view kAbs =
    "(?i)(?:-?\\d+(?:[.,]\\d+)?\\s*puntos porcentuales|reducción absoluta[^,.;()]{0,40}|-?\\d+(?:[.,]\\d+)?\\s*mm "
    "?Hg|NNT[^,.;()]{0,20})";
// A ratio needs a number within 25 characters: "riesgo relativo 0,75" matches whole, with ",75"
// taken by the optional decimal part. "reducción relativa" matches without one.
constexpr std::string_view kRel =
    "(?i)(?:riesgo relativo|hazard ratio|odds ratio|razón de (?:tasas|riesgos|probabilidades)|\\bRR\\b|\\bHR\\b|"
    "\\bOR\\b)[^,;()]{0,25}\\d+(?:[.,]\\d+)?|reducción relativa[^,.;()]{0,40}";
constexpr std::string_view kTime =
    "(?i)\\b(?:a|en|durante|tras|después de) (?:los |las )?\\d+(?:[.,]\\d+)? (?:días|semanas|meses|años)";
// Commas are let through after an interval, unlike in the patterns above, because its bounds may
// use decimal commas, as in "IC 95 % 0,60-0,90".
constexpr std::string_view kUnc =
    "(?i)(?:IC (?:del |al )?95 ?%[^.;)]{0,40}|intervalo de confianza[^.;)]{0,50}|p ?[<=>] ?0?[.,]\\d+)";

// White space is squashed before the ends are stripped. A match with nothing left after that
// counts as no match, so a field is either absent or not empty.
std::optional<std::string> field(evidence::text::PatternCell& cell, std::string_view pattern, std::string_view text) {
  det::Match m;
  if (!rx(cell, pattern).find(text, m)) return std::nullopt;
  const std::string squashed = evidence::text::squash_ws(text.substr(m.start, m.end - m.start));
  const std::string_view value = strip_punct(squashed);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const bool white = det::is_white_space(det::next_cp(text, i));
    if (!white && !in_word) ++words;
    in_word = !white;
  }
  return words;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    det::next_cp(text, i);
    ++n;
  }
  return n;
}

// The order of the tests decides the kind. An opinion or recommendation that holds a figure keeps
// that kind, and a figure makes a sentence Factual even when it is a question; the stems and the
// question mark matter only without a figure. "En 2021 aumentó el consumo" has only a bare year,
// but the stem "aument" makes it Factual.
std::optional<ClaimKind> classify(std::string_view sentence) {
  // The added blanks let markers such as " debe " match at the very start or end of the sentence.
  const std::string folded = " " + det::lower(evidence::text::fold(sentence)) + " ";
  bool figure = false;
  for (const auto& n : evidence::text::numbers(sentence, false)) {
    if (!bare_year(n)) {
      figure = true;
      break;
    }
  }
  if (!figure) figure = holds_any(folded, kStatisticMarkers);
  // Sentences of fewer than four words are dropped whatever they contain, even a figure.
  if (word_count(sentence) < 4) return std::nullopt;
  if (holds_any(folded, kOpinionMarkers)) return ClaimKind::Opinion;
  if (holds_any(folded, kRecommendationMarkers)) return ClaimKind::Recommendation;
  if (figure) return ClaimKind::Factual;
  const std::string_view tail = det::trim_trailing_ws(sentence);
  const bool question = !tail.empty() && tail.back() == '?';
  if (!holds_any(folded, kClaimStems) || question) return std::nullopt;
  return holds_any(folded, kInterpretationMarkers) ? ClaimKind::Interpretation : ClaimKind::Factual;
}

// A cell keeps the expression it was first compiled with, so a cell must be paired with one
// pattern only.
const privacy::detector::Pattern& rx(evidence::text::PatternCell& cell, std::string_view pattern) {
  return evidence::text::re(cell, pattern);
}

ClaimStructure structure(std::string_view text) {
  ClaimStructure s;
  // The compiled patterns trust their subject: text that is not UTF-8 matches nothing.
  if (!det::valid_utf8(text)) return s;
  auto& c = cells();
  s.population = field(c.pop, kPop, text);
  s.comparator = field(c.cmp, kCmp, text);
  s.absolute_effect = field(c.abs, kAbs, text);
  s.relative_effect = field(c.rel, kRel, text);
  s.timeframe = field(c.time, kTime, text);
  s.uncertainty = field(c.unc, kUnc, text);
  return s;
}

std::string key(std::string_view text) { return evidence::text::squash_ws(det::lower(evidence::text::fold(text))); }

// Without the detected sentence, a claim the user reworded would no longer match its source text,
// and the next run would store a second claim for it.
std::string claim_key(const Claim& claim) { return key(claim.detected_text.value_or(claim.text)); }

// Sets neither script_id nor piece_id; the caller must fill in the one it lists by, or later runs
// will not find the claim.
Claim blank_claim(std::string_view text, ClaimKind kind) {
  Claim c;
  const std::string now = contracts::ids::now_ts();
  c.id = contracts::ids::new_id();
  c.text = std::string(evidence::text::trim(text));
  c.kind = kind;
  c.structure = structure(text);
  c.created_at = now;
  c.updated_at = now;
  return c;
}

}  // namespace evidence::claims
