/*
 * Rates an opening line by fixed Spanish-language rules and builds ranked proposals from a topic.
 * score takes a base from the word count, moves it by bonuses and penalties that each add a
 * reason, then caps a line flagged as misleading. generate fills templates, adds a thesis sentence
 * and the caller's patterns, drops duplicates and runs the rest through score, so a changed rule
 * there also reorders its results. No state is kept between calls.
 */
#include "editorial/text/hooks.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "editorial/text/chars.hpp"
#include "editorial/text/tokenize.hpp"

namespace editorial::text::hooks {

namespace {

namespace tk = editorial::text::tokenize;

// Entries keep their display spelling: found_in folds them for matching but quotes them as written
// in the reason.
const std::vector<std::string> kClickbait = {
    "no vas a creer", "no te lo vas a creer", "increíble", "el secreto", "los médicos no quieren",
    "los médicos odian", "lo que nadie te cuenta", "lo que no te cuentan", "milagro", "milagroso", "definitivo",
    "definitiva", "te cambiará la vida", "impactante", "alucinante", "truco", "esto lo cambia todo", "urgente"};

const std::vector<std::string> kAbsolutes = {
    "siempre", "nunca", "todos", "todas", "nadie", "garantiza", "garantizado", "sin riesgo", "sin riesgos",
    "cura", "curar", "elimina", "100 %", "100%", "seguro que", "demostrado que"};

// `folded` must already have gone through fold_cps, since just the phrases are folded here.
// Matches come back in table order, joined by commas; an empty string means no match.
std::string found_in(const std::u32string& folded, const std::vector<std::string>& phrases) {
  std::string list;
  for (const auto& p : phrases) {
    const std::u32string needle = tk::fold_cps(chars::trim(chars::decode(p)));
    if (tk::find_folded(folded, needle).empty()) continue;
    if (!list.empty()) list += ", ";
    list += p;
  }
  return list;
}

std::string_view opener(contracts::Audience a) {
  using contracts::Audience;
  switch (a) {
    case Audience::GeneralPublic: return "Si te preocupa tu salud";
    case Audience::Patients: return "Si convives con esto";
    case Audience::Residents: return "Si estás en la residencia";
    case Audience::Specialists: return "Si lo ves cada día en consulta";
    case Audience::Researchers: return "Si investigas en este campo";
    case Audience::Press: return "Si vas a informar sobre esto";
    case Audience::Congress: return "Para quienes estáis hoy en la sala";
  }
  // Reached by a value outside the enumerators. With no default label in the switch, compilers can
  // warn when a new Audience value is left out.
  return "Si te preocupa tu salud";
}

// `from` must not be empty, or find would match at each position and the loop would not end.
// Moving past the inserted text keeps a replacement that itself contains `from` from being
// expanded again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

HookScore score(std::string_view text, std::string_view origin) {
  HookScore h;
  const std::u32string cps(chars::trim(chars::decode(text)));
  h.text = chars::encode(cps);
  h.origin = std::string(origin);
  const auto words = tk::words_cps(cps);
  const std::size_t n = words.size();
  // Blank text keeps clarity 0 and leaves before the syllable average, which divides by n.
  if (n == 0) {
    h.reasons = {"Está vacío."};
    return h;
  }
  float c = 0;
  if (n <= 3) {
    c = 55.0f;
    h.reasons.push_back("Demasiado corto para anunciar de qué va la pieza.");
  } else if (n <= 5) {
    c = 70.0f;
  } else if (n <= 16) {
    c = 82.0f;
    h.reasons.push_back(fmt::format("Longitud adecuada para decirlo de una vez ({} palabras).", n));
  } else if (n <= 22) {
    c = 62.0f;
    h.reasons.push_back(fmt::format("Algo largo ({} palabras).", n));
  } else {
    c = 45.0f;
    h.reasons.push_back(fmt::format("Demasiado largo ({} palabras): cuesta decirlo sin respirar.", n));
  }
  if (tk::sentences_cps(cps).size() > 2) {
    c -= 10.0f;
    h.reasons.push_back("Tiene más de dos frases: un gancho es una sola idea.");
  }
  // Two separators cost nothing; the third brings the penalty, which stays the same for more.
  if (std::count_if(cps.begin(), cps.end(), [](char32_t x) { return x == U',' || x == U';'; }) > 2) {
    c -= 10.0f;
    h.reasons.push_back("Varias subordinadas: simplifica a una idea.");
  }
  std::size_t syl = 0;
  for (const auto& w : words) syl += tk::syllables_cps(w);
  // Averages above 2.4 and up to 3.2 change nothing. Ten words with 22 syllables average 2.2, so a
  // base of 82 becomes 88.
  const float avg = static_cast<float>(syl) / static_cast<float>(n);
  if (avg > 3.2f) {
    c -= 10.0f;
    h.reasons.push_back("Palabras largas o técnicas: comprueba que tu audiencia las entiende.");
  } else if (avg <= 2.4f) {
    c += 6.0f;
    h.reasons.push_back("Vocabulario llano.");
  }
  if (cps.find(U'¿') != std::u32string::npos && cps.find(U'?') != std::u32string::npos) {
    c += 5.0f;
    h.reasons.push_back("Plantea una pregunta que la pieza responde.");
  }
  const std::u32string folded = tk::fold_cps(cps);
  // The deduction is flat: three matching phrases cost the same 35 as one, though the reason lists
  // all three.
  if (const auto list = found_in(folded, kClickbait); !list.empty()) {
    c -= 35.0f;
    h.reasons.push_back(fmt::format("Fórmulas de cebo ({}): prometen más de lo que la evidencia permite.", list));
    h.misleading = true;
  }
  if (const auto list = found_in(folded, kAbsolutes); !list.empty()) {
    c -= 20.0f;
    h.reasons.push_back(fmt::format("Afirmaciones absolutas ({}): rara vez las respalda un estudio.", list));
    h.misleading = true;
  }
  std::size_t letters = 0, uppers = 0;
  for (char32_t x : cps) {
    if (!chars::alphabetic(x)) continue;
    ++letters;
    if (chars::upper(x)) ++uppers;
  }
  // The minimum of 8 letters spares short acronyms. With 10 letters, 7 capitals (0.7) are
  // penalised.
  if (letters >= 8 && static_cast<float>(uppers) / static_cast<float>(letters) > 0.6f) {
    c -= 12.0f;
    h.reasons.push_back("Todo en mayúsculas: se lee como un grito.");
  }
  if (std::count(cps.begin(), cps.end(), U'!') >= 2) {
    c -= 8.0f;
    h.reasons.push_back("Varias exclamaciones.");
  }
  // Must follow all the adjustments, or a later bonus could lift a misleading line above 45. A
  // line at 93 with one bait phrase falls to 58 and is capped at 45; one already at 33 stays
  // there.
  if (h.misleading) c = std::min(c, 45.0f);
  h.clarity = std::clamp(c, 0.0f, 100.0f);
  return h;
}

std::vector<HookScore> generate(std::string_view topic_in, std::string_view thesis, contracts::Audience audience,
                                contracts::GrammaticalPerson person, const std::vector<std::string>& allowed_hooks) {
  std::u32string t(chars::trim(chars::decode(topic_in)));
  while (!t.empty() && (t.back() == U'.' || t.back() == U'!' || t.back() == U'?')) t.pop_back();
  // A topic made up just of closing punctuation is empty by now and gives no proposals.
  if (t.empty()) return {};
  std::u32string low = t;
  // Lowers the first letter for use in mid-sentence, but only before a lowercase second one:
  // "Diabetes" becomes "diabetes", while "ADN" is kept.
  if (t.size() == 1 || chars::lower(t[1])) {
    low = chars::to_lower(t.substr(0, 1)) + t.substr(1);
  }
  const std::string topic = chars::encode(t);
  const std::string lowered = chars::encode(low);

  std::vector<std::string> candidates = {
      fmt::format("{}: ¿qué sabemos de verdad?", topic),
      fmt::format("{}: lo que sabemos y lo que todavía no.", topic),
      fmt::format("{}: dudas frecuentes y lo que dice la evidencia.", topic),
      fmt::format("{}, esto te interesa: {}.", opener(audience), lowered),
      fmt::format("{}, explicado sin exagerar.", topic),
  };
  if (person == contracts::GrammaticalPerson::First)
    candidates.push_back(fmt::format("Me lo preguntan mucho en consulta: {}.", lowered));
  if (const auto s = tk::sentences(thesis); !s.empty()) {
    const std::size_t n = tk::words(s.front().text).size();
    // The thesis may offer its first sentence, if that has 4 to 20 words; later sentences are not
    // tried.
    if (n >= 4 && n <= 20) candidates.push_back(s.front().text);
  }
  for (const auto& a : allowed_hooks) {
    std::string hook = chars::encode(chars::trim(chars::decode(a)));
    // A pattern without the placeholder would say nothing about the topic, so it is skipped.
    if (hook.find("{tema}") == std::string::npos) continue;
    replace_all(hook, "{tema}", lowered);
    candidates.push_back(std::move(hook));
  }

  std::set<std::string> seen;
  std::vector<HookScore> out;
  for (const auto& c : candidates) {
    // Compares folded text, so candidates differing only in what folding removes count as one; the
    // earliest is kept.
    if (!seen.insert(tk::fold(c)).second) continue;
    out.push_back(score(c, "template"));
  }
  // Stable, so equal scores keep the order in which the candidates were added. Misleading ones
  // stay in the list with their capped score.
  std::stable_sort(out.begin(), out.end(), [](const HookScore& a, const HookScore& b) { return a.clarity > b.clarity; });
  return out;
}

}  // namespace editorial::text::hooks
