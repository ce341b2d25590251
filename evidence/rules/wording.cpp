/*
 * Checks a claim's Spanish sentence by substring tests on its folded form and by comparing its
 * numbers with those of the linked sources, and appends a finding for what does not fit.
 * `prepare_sources` must run before `wording_rules`, because it derives from the supporting
 * sources the texts, ratios and full-text flag that the rules read. `wording_rules` then builds a
 * short-lived `Rules` object that runs the rules in a fixed order and shares results between them
 * through `Working` and its own members. Keywords for the sentence are written in lower case
 * without accents; those for the sources are lower-case English.
 */
#include "evidence/rules/wording.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <optional>

#include "evidence/rules/checks.hpp"
#include "privacy/pattern.hpp"

namespace evidence::rules {
namespace {

namespace det = privacy::detector;
namespace ce = contracts::evidence;
using ce::FindingSeverity;
using evidence::text::Num;

bool has(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// These are substring tests, not word tests, so spaces inside a needle do the work of word limits:
// "causa " does not match "causal", while a stem such as "pediatric" is meant to match its longer
// forms. An empty list gives false.
bool has_any(std::string_view hay, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return has(hay, n); });
}

// Halves go away from zero, as `std::round` does: 24.6 with 0 decimals gives 25, and 12.34 with 1
// decimal gives 12.3.
double round_to(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

// Values reach this test after divisions and subtractions in binary, where (1 - 0.8) * 100 is not
// exactly 20, so `==` would miss true matches. The tolerance is absolute, not relative to the size
// of the numbers.
bool near(double a, double b) { return std::fabs(a - b) < 1e-9; }

// Counts code points rather than bytes, so "ñ" counts once although UTF-8 stores it in two bytes.
// `next_cp` moves `i` forward itself, which is why the loop header has no increment.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    det::next_cp(s, i);
    ++n;
  }
  return n;
}

// Gives a finding one source to point at, the first in link order, even when the rule looked at
// several.
std::optional<std::string> first_id(const std::vector<const SourceCtx*>& list) {
  if (list.empty()) return std::nullopt;
  return list.front()->record.id;
}

// An `initializer_list` does not own its words. The rows are valid because they are initialised in
// place inside a static table; a row built in a function and returned by value would refer to
// words that no longer exist.
struct PopulationRow {
  std::string_view label;
  std::initializer_list<std::string_view> claim_words;
  std::initializer_list<std::string_view> source_words;
};

// Claim words are compared with the folded sentence and source words with the lower-cased texts,
// so a new entry must be lower case, and a claim word must also be unaccented. Stems are
// deliberate: "adolescen" matches both "adolescent" and "adolescence". The label goes into the
// message as it is, so it keeps its accents.
const std::array<PopulationRow, 3>& population_rows() {
  static const std::array<PopulationRow, 3> rows = {{
      {"población pediátrica",
       {"ninos", "ninas", "pediatric", "infantil", "adolescentes", "bebes", "lactantes"},
       {"child", "pediatric", "paediatric", "infant", "adolescen", "neonat", "newborn", "boys", "girls", "baby",
        "babies", "offspring"}},
      {"embarazo",
       {"embarazadas", "embarazo", "gestantes"},
       {"pregnan", "gestation", "antenatal", "prenatal", "maternal"}},
      {"personas mayores",
       {"ancianos", "personas mayores", "mayores de 65", "tercera edad"},
       {"older", "elderly", "aged 65", "geriatric", "dementia"}},
  }};
  return rows;
}

// Holds references to the claim, the context, the shared values and the output list, so it must
// not outlive the call that created it. One object serves one evaluation: the cached texts and
// `relative_` are not reset between runs.
class Rules {
 public:
  Rules(const ce::Claim& claim, const EvalContext& ctx, Working& w, std::vector<ce::ReviewFinding>& out)
      : claim_(claim), ctx_(ctx), w_(w), out_(out) {}

  // `figures` has to come first: it sets `relative_`, read by `relative_absolute`, and
  // `figures_confirmed`, read by `low_concordance`. The order of the calls is also the order of
  // the findings in the output.
  void run() {
    figures();
    relative_absolute();
    quotes();
    causal();
    overcertainty();
    off_label();
    regulatory();
    // These rules need at least one text. On an empty list the `all_of` test in `preclinical`
    // would be true, `population` would find no source covering the group, and the loop in
    // `low_concordance` would end without a match, so each could raise a finding about a text
    // nobody has.
    if (!w_.with_text.empty()) {
      null_result();
      preclinical();
      population();
      low_concordance();
      abstract_only();
    }
    conflicts();
  }

 private:
  // A `source` of nullopt makes a finding about the sentence itself rather than about one linked
  // source.
  void raise(std::string_view rule, FindingSeverity sev, std::optional<std::string> source, std::string message,
             std::optional<std::string> suggestion) {
    out_.push_back(finding(std::string(rule), sev, claim_, std::move(source), std::move(message), std::move(suggestion)));
  }

  // Filled on first use and in the same order as `with_text`, so index `i` means the same source
  // in both; `figures` depends on that. `with_text` must not change once this has been called.
  const std::vector<std::string>& all_texts() {
    if (all_.empty())
      for (const SourceCtx* s : w_.with_text) all_.push_back(s->text.all());
    return all_;
  }
  // Lower-cased but not folded, unlike the sentence.
  const std::vector<std::string>& lowered_texts() {
    if (lowered_.empty())
      for (const auto& t : all_texts()) lowered_.push_back(det::lower(t));
    return lowered_;
  }

  // Looks for each figure of the sentence in the sources, first as a number and then, for
  // percentages, as a change derived from a ratio. `figures_confirmed` becomes true only when
  // there was at least one figure and none was left unmatched; every early return leaves it false.
  void figures() {
    w_.figures_confirmed = false;
    if (w_.figures.empty() || w_.supporting.empty()) return;
    if (w_.with_text.empty()) {
      raise("NO_VERIFICABLE_CON_EL_TEXTO_DISPONIBLE", FindingSeverity::Review, first_id(w_.supporting),
            "Solo hay metadatos de la fuente: las cifras no se pueden comprobar con el texto disponible.",
            "Añade el texto completo obtenido legalmente o revisa tú la fuente original.");
      return;
    }
    // The numbers of each source are read once, not once per figure.
    std::vector<std::vector<Num>> numbers;
    // Each text is read with the decimal sign of its own source's language, hence the pairing of
    // text and record by index.
    for (std::size_t i = 0; i < w_.with_text.size(); ++i)
      numbers.push_back(evidence::text::numbers(all_texts()[i], dot_decimal(w_.with_text[i]->record)));
    std::vector<std::string> labels;
    for (const Num& f : w_.figures) {
      // One matching number in one source is enough; different figures may be confirmed by
      // different sources.
      bool found = std::any_of(numbers.begin(), numbers.end(), [&](const std::vector<Num>& ns) {
        return std::any_of(ns.begin(), ns.end(), [&](const Num& n) { return figure_match(n, f); });
      });
      if (!found && f.percent) {
        // A ratio r means a relative change of (1 - r) * 100 percent. A ratio of 0.75 gives 25 and
        // confirms "25 %"; 1.3 gives -30 and confirms "30 %", since the sign is dropped. The
        // result is rounded to the decimals of the figure, so 0.754 gives 24.6 and also confirms
        // "25 %".
        for (double r : w_.ratios) {
          const double d = (1 - r) * 100;
          // A ratio of exactly 1 means no change and must not confirm a "0 %".
          if (d == 0) continue;
          if (near(round_to(std::fabs(d), f.decimals), f.value)) {
            // There is no break, so a later matching ratio, or a later figure, replaces this one.
            // A figure found directly in a text never gets here and leaves `relative_` alone.
            relative_ = {f.text, r};
            found = true;
          }
        }
      }
      if (!found) labels.push_back(f.percent ? fmt::format("{} %", f.text) : f.text);
    }
    w_.figures_confirmed = labels.empty();
    if (labels.empty()) return;
    const std::string joined = fmt::format("{}", fmt::join(labels, ", "));
    // A figure missing from an abstract may still be in the full article, so that case only asks
    // for a review. The flag covers the sources together: one full text among them is enough to
    // make the finding blocking.
    if (!w_.full_text)
      raise("FIGURE_NOT_IN_AVAILABLE_TEXT", FindingSeverity::Review, first_id(w_.with_text),
            fmt::format("La cifra {} no aparece en el resumen de la fuente. La lectura completa no se ha realizado.",
                        joined),
            "Corrige la cifra o, si procede del texto completo, añádelo para comprobarla.");
    else
      raise("FIGURE_MISMATCH", FindingSeverity::Blocking, first_id(w_.with_text),
            fmt::format("La cifra {} no aparece en el texto de la fuente.", joined),
            "Corrige la cifra para que coincida con la fuente.");
  }

  // Works in two ways. When `figures` derived a percentage from a ratio, the change is known to be
  // relative and the wording is held against that. Otherwise it only asks for clarification, when
  // a single percentage of change is given without its kind and the sources show signs of relative
  // measures.
  void relative_absolute() {
    const bool relative = has(w_.folded, "relativ");
    const bool absolute = has_any(w_.folded, {"absolut", "puntos porcentuales"});
    if (relative_) {
      std::string ratio = fmt::format("{:.2f}", relative_->second);
      std::replace(ratio.begin(), ratio.end(), '.', ',');
      // Absolute wording is tested first, so it decides when the sentence has both kinds. With
      // relative wording alone nothing is raised.
      if (absolute)
        raise("RELATIVE_AS_ABSOLUTE", FindingSeverity::Blocking, std::nullopt,
              fmt::format("El {} % procede de una razón de {}: es un cambio relativo, no absoluto.", relative_->first,
                          ratio),
              "Di «reducción relativa» o aporta la diferencia absoluta de la fuente.");
      else if (!relative)
        raise("EFFECT_MEASURE_UNSPECIFIED", FindingSeverity::Review, std::nullopt,
              fmt::format("El {} % procede de una razón de {} (cambio relativo) y la frase no lo indica.",
                          relative_->first, ratio),
              "Añade «relativo» y, si la fuente lo da, el cambio absoluto.");
      return;
    }
    const auto percents = std::count_if(w_.figures.begin(), w_.figures.end(), [](const Num& n) { return n.percent; });
    // With no percentage, or with two or more, the rule stays silent.
    if (percents != 1 || relative || absolute) return;
    if (!has_any(w_.folded, {"reduc", "disminu", "baja ", "bajan ", "aument", "increment", " menos ", " mas riesgo",
                             "menor riesgo", "mayor riesgo"}))
      return;
    // The ratios are tested first, so the texts are lower-cased here only when there are none.
    const bool source_relative = !w_.ratios.empty() || std::any_of(lowered_texts().begin(), lowered_texts().end(),
                                                                   [](const std::string& t) { return has(t, "relative"); });
    if (source_relative)
      raise("EFFECT_MEASURE_UNSPECIFIED", FindingSeverity::Review, std::nullopt,
            "La frase da un porcentaje de cambio sin decir si es relativo o absoluto.",
            "Especifica «relativo» o «absoluto» según la fuente.");
  }

  // Raises one finding for each quoted excerpt that no supporting source contains. Excerpts are
  // taken from the sentence as written, not from the folded form.
  void quotes() {
    if (w_.supporting.empty()) return;
    std::vector<std::string> texts;
    // Reads every supporting source, also those left out of `with_text`, so the cached
    // `all_texts()` cannot replace this list.
    for (const SourceCtx* s : w_.supporting) texts.push_back(s->text.all());
    for (const std::string& excerpt : literal_quotes(claim_.text)) {
      if (std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return contains_literal(t, excerpt); }))
        continue;
      if (!w_.full_text)
        raise("NO_VERIFICABLE_CON_EL_TEXTO_DISPONIBLE", FindingSeverity::Review, std::nullopt,
              "La cita literal no se puede comprobar: no se dispone del texto completo.",
              "Añade el texto completo obtenido legalmente o parafrasea sin comillas.");
      else
        raise("QUOTE_NOT_IN_SOURCE", FindingSeverity::Blocking, std::nullopt,
              "La cita entre comillas no aparece literalmente en el texto de la fuente.",
              "Usa las palabras exactas de la fuente o quita las comillas.");
    }
  }

  // Raises only when the sentence uses causal wording and no supporting source is strong enough to
  // carry it. Sources with metadata alone count too, because only their evidence type is read.
  void causal() {
    if (w_.supporting.empty()) return;
    const std::string& s = w_.folded;
    // Wording of association excuses milder verbs: "se asocia a menos ictus y reduce la
    // mortalidad" stops here. An openly causal verb cancels the excuse, so "se asocia a menos
    // ictus y previene infartos" goes on to the next test.
    const bool associative =
        has_any(s, {"se asocia", "se asocian", "asociacion", "se relaciona", "relacionad", "correlacion"}) &&
        !has_any(s, {"causa ", "provoca", "cura ", "previene", "evita "});
    if (associative) return;
    if (!has_any(s, {"causa ",     "causan ",    "provoca",   "produce ",  "producen ", "cura ",      "curan ",
                     "previene",   "previenen",  "evita ",    "evitan ",   "protege",   "reduce ",    "reducen ",
                     "disminuye",  "disminuyen", "aumenta ",  "aumentan ", "elimina",   "gracias a",  "debido a",
                     "hace que",   "por culpa de", "es responsable de", "mejora ", "mejoran ", "empeora"}))
      return;
    // Relies on the declaration order of `EvidenceType`: whatever comes after `RandomizedTrial`
    // counts as weaker. Reordering that enum, or adding a value in the wrong place, changes this
    // rule without a compile error. One source at or before `RandomizedTrial` is enough to stay
    // silent.
    const bool all_weak = std::all_of(w_.supporting.begin(), w_.supporting.end(), [](const SourceCtx* src) {
      return static_cast<int>(src->record.evidence_type) > static_cast<int>(contracts::EvidenceType::RandomizedTrial);
    });
    if (all_weak)
      raise("CAUSAL_LANGUAGE", FindingSeverity::Review, first_id(w_.supporting),
            "La frase afirma causa y efecto, pero la fuente enlazada es observacional o no experimental.",
            "Habla de asociación («se asocia a…») o enlaza un ensayo aleatorizado o un metaanálisis.");
  }

  // Needs no source and raises at most one finding, however many of the phrases occur.
  void overcertainty() {
    if (has_any(w_.folded, {"siempre", "nunca", "100 %", "100%", "sin duda", "sin ninguna duda", "esta demostrado",
                            "esta comprobado", "definitivamente", "garantiza", "garantizado", "elimina el riesgo",
                            "todos los pacientes", "todas las personas", "en todos los casos", "es seguro que",
                            "con total seguridad", "cura definitiva", "infalible", "no tiene efectos secundarios",
                            "sin efectos secundarios", "sin riesgo"}))
      raise("OVERCERTAINTY", FindingSeverity::Review, std::nullopt,
            "La frase expresa una certeza absoluta que la evidencia clínica rara vez permite.",
            "Matiza con el grado de certeza real (p. ej. «en este estudio», «en promedio»).");
  }

  // Needs both a mention and the absence of context: "uso compasivo" alone raises the finding,
  // "uso compasivo bajo supervision" does not.
  void off_label() {
    if (has_any(w_.folded, {"off-label", "off label", "fuera de indicacion", "uso compasivo", "indicacion no aprobada",
                            "no autorizado para"}) &&
        !has_any(w_.folded, {"ficha tecnica", "no esta aprobado", "no aprobada", "bajo supervision", "consentimiento",
                             "evidencia limitada", "uso fuera de indicacion requiere"}))
      raise("OFF_LABEL", FindingSeverity::Review, std::nullopt, "Se menciona un uso fuera de indicación sin contextualizarlo.",
            "Explica que no está en ficha técnica, con qué evidencia y bajo qué supervisión.");
  }

  // Raised from the wording alone, whatever the linked sources say; the finding asks a person to
  // check the approval.
  void regulatory() {
    if (has_any(w_.folded, {"aprobado por la ema", "aprobado por la fda", "aprobado por la aemps", "autorizado por la ema",
                            "autorizado por la fda", "autorizado por la aemps", "aprobacion de la fda",
                            "aprobacion de la ema", "indicacion aprobada"}))
      raise("REGULATORY_CLAIM", FindingSeverity::Review, std::nullopt,
            "La frase afirma una aprobación o indicación regulatoria.",
            "Compruébala en la ficha técnica o en el organismo regulador y enlaza esa fuente.");
  }

  // Looks for a source sentence that reports no effect and shares at least two terms with the
  // claim, then raises if the claim asserts an effect without negating it. The shared terms tie
  // the null result to this claim, since an article may report several outcomes. One such sentence
  // in one source is enough.
  void null_result() {
    bool found = false;
    for (const std::string& text : all_texts()) {
      for (const auto& sentence : evidence::text::sentences(text)) {
        const std::string lowered = det::lower(sentence.text);
        if (!has_any(lowered, {"no significant difference", "not significantly", "did not significantly",
                               "did not reduce", "did not improve", "did not differ", "no evidence of",
                               "no evidence that", "was not associated", "were not associated", "no benefit",
                               "nonsignificant", "non-significant", "no significant causal"}))
          continue;
        if (evidence::text::concordance(claim_.text, sentence.text).first >= 2) {
          found = true;
          break;
        }
      }
      if (found) break;
    }
    if (!found) return;
    // The padding of `folded` lets " no " match as the first word too. Negation is looked for
    // anywhere in the sentence, not next to the effect verb.
    const bool negated = has_any(w_.folded, {" no ", " ni ", " sin ", "ningun"});
    if (negated) return;
    if (has_any(w_.folded, {"mejora", "reduce", "disminuye", "aumenta", "eficaz", "efectiv", "benefici", "previene",
                            "protege", "funciona", "logra", "consigue"}))
      raise("NULL_RESULT_AS_EFFECT", FindingSeverity::Review, first_id(w_.with_text),
            "La fuente describe un resultado sin diferencias significativas relacionado con esta frase.",
            "Comprueba que no presentas como efecto un resultado no significativo.");
  }

  // Applies only when every text mentions animals or laboratory work and none mentions people, so
  // a single source with "patients" or "cohort" switches it off.
  void preclinical() {
    const bool all_preclinical = std::all_of(lowered_texts().begin(), lowered_texts().end(), [](const std::string& t) {
      // The added spaces let " mice" match at the start of a text and " men " at either end, while
      // " men " still does not match inside "regimen ".
      const std::string wrapped = " " + t + " ";
      return has_any(wrapped, {" mice", " mouse", " rats ", " rat model", "murine", "in vitro", "zebrafish",
                               "cell line", "animal model", "rodent"}) &&
             !has_any(wrapped, {"patients", "participants", "women", " men ", "children", "adults", "volunteers",
                                "cohort", "randomized", "randomised", "individuals", "infants", "subjects with"});
    });
    if (!all_preclinical) return;
    // A sentence that names neither people nor animals counts as being about people: "El compuesto
    // reduce tumores" hides that the data are preclinical. Naming both also counts.
    const bool about_people =
        has_any(w_.folded, {"paciente", "persona", "humano", "mujer", "hombre", "nino", "adulto", "mayores", "gente"}) ||
        !has_any(w_.folded, {"raton", "rata", "animal", "in vitro", "celula"});
    if (about_people)
      raise("EXTRAPOLATION", FindingSeverity::Review, first_id(w_.with_text),
            "La fuente es un estudio en animales o in vitro y la frase no lo dice.",
            "Indica que son datos preclínicos y no los traslades a personas.");
  }

  // Each row is judged separately, so a sentence about pregnant women and older people can raise
  // two findings. One source that mentions the group covers it.
  void population() {
    for (const PopulationRow& row : population_rows()) {
      if (!has_any(w_.folded, row.claim_words)) continue;
      const bool covered = std::any_of(lowered_texts().begin(), lowered_texts().end(),
                                       [&](const std::string& t) { return has_any(t, row.source_words); });
      if (!covered)
        raise("POPULATION_EXTRAPOLATION", FindingSeverity::Review, first_id(w_.with_text),
              fmt::format("La frase habla de {}, pero el texto disponible de la fuente no menciona esa población.",
                          row.label),
              "Ajusta la población a la del estudio o enlaza una fuente adecuada.");
    }
  }

  // Raises only when no text shares a single term with the sentence. With 0 hits of 5 terms in
  // both of two sources it goes on; with 1 of 5 in the second it returns.
  void low_concordance() {
    for (const std::string& text : all_texts()) {
      const auto [hits, terms] = evidence::text::concordance(claim_.text, text);
      // Fewer than three terms are too few to judge by, so the rule gives up.
      if (terms < 3 || hits >= 1) return;
    }
    // Matching figures are taken as enough evidence that the right source is linked, even when no
    // words coincide.
    if (!w_.figures_confirmed)
      raise("LOW_CONCORDANCE", FindingSeverity::Review, first_id(w_.with_text),
            "Ningún término clave de la frase aparece en el título o el resumen de la fuente (comprobación léxica "
            "orientativa).",
            "Comprueba que has enlazado la fuente correcta.");
  }

  void abstract_only() {
    if (!w_.full_text)
      raise("ABSTRACT_ONLY", FindingSeverity::Info, first_id(w_.with_text),
            "Comprobado solo contra título y resumen: la lectura completa no se ha realizado.", std::nullopt);
  }

  // Runs without any source, since it compares the sentence with the user's own declarations. Each
  // declared conflict raises at most one finding, however many of its terms occur.
  void conflicts() {
    for (const auto& d : ctx_.conflicts) {
      std::vector<std::string> terms;
      auto add = [&](std::string_view t) {
        // Terms get the same folding and lower-casing as the sentence; otherwise a name with
        // accents or capitals would never match.
        std::string folded = det::lower(evidence::text::fold(t));
        // An empty term is found in every string and a two-letter one in many words, so both are
        // dropped. A conflict left with no terms raises nothing.
        if (char_count(folded) >= 3) terms.push_back(std::move(folded));
      };
      add(d.entity);
      for (const auto& p : d.products) add(p);
      for (const auto& t : d.topics) add(t);
      if (std::none_of(terms.begin(), terms.end(), [&](const std::string& t) { return has(w_.folded, t); })) continue;
      raise(d.sponsored_content ? "SPONSORED_CONTENT" : "COI_DISCLOSURE_REQUIRED", FindingSeverity::Review,
            std::nullopt, fmt::format("Tienes un conflicto de intereses declarado con {} relacionado con esta frase.", d.entity),
            fmt::format("Asegúrate de que la pieza muestra la declaración: «{}».", d.statement));
    }
  }

  const ce::Claim& claim_;
  const EvalContext& ctx_;
  Working& w_;
  std::vector<ce::ReviewFinding>& out_;
  std::vector<std::string> all_;      // SourceText::all of each source with text
  std::vector<std::string> lowered_;  // the same, lower-cased
  std::optional<std::pair<std::string, double>> relative_;  // the last relative match: figure as written, ratio
};

}  // namespace

// The spaces at both ends let a needle such as " no " match the first and last words: "No mejora"
// becomes " no mejora ".
std::string folded_sentence(std::string_view text) {
  return " " + det::lower(evidence::text::fold(text)) + " ";
}

// A year is a whole number from 1900 to 2100, written with exactly four characters and no percent
// sign: "2020" is dropped, "2020 %" stays. Years and confidence levels are left out because the
// sources would not be expected to confirm them as results.
std::vector<Num> claim_figures(std::string_view text) {
  std::vector<Num> out;
  for (Num& n : evidence::text::numbers(text, false)) {
    const bool year = n.decimals == 0 && !n.percent && n.value >= 1900 && n.value <= 2100 && n.text.size() == 4;
    // Must come before the move below, which empties `n`.
    if (year || is_confidence_level(text, n)) continue;
    out.push_back(std::move(n));
  }
  return out;
}

// The code is lower-cased first and only its beginning is compared, so "ES" and "es-MX" both count
// as Spanish.
bool dot_decimal(const ce::SourceRecord& record) {
  if (!record.language) return true;
  const std::string lang = det::lower(*record.language);
  if (lang.starts_with("es")) return false;
  if (lang.size() >= 3 && lang.starts_with("spa")) return false;
  return true;
}

// The sentence may round a source number but not add precision: 24.6 in the source matches "25",
// while 25 in the source does not match "24,6". Only the values are compared; the percent sign
// plays no part.
bool figure_match(const Num& n, const Num& f) {
  if (n.decimals > f.decimals) return near(round_to(n.value, f.decimals), f.value) || near(n.value, f.value);
  return near(n.value, f.value);
}

// Clears its outputs first, so it can run again on the same `Working`. `with_text` borrows the
// pointers of `supporting` and owns nothing. A source with neither abstract nor full text is
// skipped and adds no ratios.
void prepare_sources(Working& w) {
  w.with_text.clear();
  w.ratios.clear();
  w.full_text = false;
  for (const SourceCtx* s : w.supporting) {
    if (s->text.full_text) w.full_text = true;
    if (!s->text.abstract_text && !s->text.full_text) continue;
    w.with_text.push_back(s);
    const auto r = ratios(s->text.all(), dot_decimal(s->record));
    w.ratios.insert(w.ratios.end(), r.begin(), r.end());
  }
}

// `w` must already hold the folded sentence, the figures and the results of `prepare_sources`.
// Findings are added after whatever `out` already contains.
void wording_rules(const ce::Claim& claim, const EvalContext& ctx, Working& w, std::vector<ce::ReviewFinding>& out) {
  Rules(claim, ctx, w, out).run();
}

}  // namespace evidence::rules
