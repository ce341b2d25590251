// Wording and figure rules of the claim rules engine, one table per rule family, run through
// `evaluate` and filtered to the family's codes.
#include <gtest/gtest.h>

#include "evidence/rules/wording.hpp"
#include "evidence/tests/rules_fixture.hpp"

namespace rules_wording_test {

using namespace rules_fixture;
using S = ce::FindingSeverity;
using T = contracts::EvidenceType;

namespace {

// One table row. The conflicts come last and have a default because few cases need them. In the
// sources column `{}` means no source at all, while `{{}}` means one source with the Src defaults.
struct Case {
  std::string name;
  std::string sentence;
  std::vector<Src> sources;
  std::vector<Row> expected;
  std::vector<contracts::ConflictDisclosure> conflicts = {};
};

// Builds a fresh context for each case, so nothing carries over between rows, and links the claim
// to its sources in table order with the default Supports relation. Sources within one case need
// distinct ids, or the later one overwrites the earlier in the context while both links stay.
void run_table(const std::vector<Case>& cases, const std::set<std::string>& family) {
  for (const auto& c : cases) {
    r::EvalContext ctx;
    ctx.conflicts = c.conflicts;
    std::vector<ce::ClaimLink> links;
    for (const auto& s : c.sources) {
      add(ctx, s);
      links.push_back(link(s.id));
    }
    // The whole row list is compared, so an empty expectation asserts that the family stays
    // silent. Findings from rules outside the family are filtered out and cannot fail the case;
    // the case name tells which row broke.
    EXPECT_EQ(rows(r::evaluate(claim(c.sentence, links), ctx), family), c.expected) << c.name;
  }
}

// A ratio of 0.75 means a relative reduction of 1 - 0.75 = 25 %. The number 25 itself is not in
// the text, so a claim of 25 % can be tied to this source through the ratio alone.
const std::string kHr = "Hazard ratio 0.75 (95% CI 0.60–0.93) for death.";

}  // namespace

// Checks how numbers in a claim are traced to its sources. A figure absent from an abstract is a
// Review finding, because the full text might still hold it; once the full text is there, the same
// absence becomes a Blocking mismatch.
TEST(ClaimWordingRules, FiguresAndRatios) {
  const std::set<std::string> family = {"FIGURE_MISMATCH", "FIGURE_NOT_IN_AVAILABLE_TEXT", "RELATIVE_AS_ABSOLUTE",
                                        "EFFECT_MEASURE_UNSPECIFIED", "NO_VERIFICABLE_CON_EL_TEXTO_DISPONIBLE"};
  // The first three rows share kHr and the figure 25 and differ in wording: unmarked gives Review,
  // "puntos porcentuales" gives Blocking, and "relativa" gives nothing. In the fourth, the word
  // "or" before 0.75 must not be read as a ratio label, so 25 % has no origin. Decimal commas
  // depend on the source language: with none set, "12,500" is twelve thousand five hundred and
  // does not match 12,5, while "spa" makes "12,5" a decimal. Two figures sharing one percent sign
  // are reported in a single row, and with metadata alone one row names the first source.
  const std::vector<Case> cases = {
      {"relative figure unmarked", "Reduce el riesgo un 25 %", {{.abstract_text = kHr}},
       {{"EFFECT_MEASURE_UNSPECIFIED", S::Review, std::nullopt,
         "El 25 % procede de una razón de 0,75 (cambio relativo) y la frase no lo indica."}}},
      {"relative figure as absolute", "Reduce el riesgo un 25 % en puntos porcentuales", {{.abstract_text = kHr}},
       {{"RELATIVE_AS_ABSOLUTE", S::Blocking, std::nullopt,
         "El 25 % procede de una razón de 0,75: es un cambio relativo, no absoluto."}}},
      {"relative figure said so", "Logra una reducción relativa del 25 %", {{.abstract_text = kHr}}, {}},
      {"English 'or' is no ratio", "Reduce el riesgo un 25 %",
       {{.abstract_text = std::string("Death or stroke at 0.75 years.")}},
       {{"FIGURE_NOT_IN_AVAILABLE_TEXT", S::Review, "s1",
         "La cifra 25 % no aparece en el resumen de la fuente. La lectura completa no se ha realizado."}}},
      {"two labels, full text", "Entre 30 y 40 % de casos", {{.abstract_text = std::string("x"), .full_text = std::string("y")}},
       {{"FIGURE_MISMATCH", S::Blocking, "s1", "La cifra 30, 40 % no aparece en el texto de la fuente."}}},
      {"two labels, abstract only", "Entre 30 y 40 % de casos", {{.abstract_text = std::string("x")}},
       {{"FIGURE_NOT_IN_AVAILABLE_TEXT", S::Review, "s1",
         "La cifra 30, 40 % no aparece en el resumen de la fuente. La lectura completa no se ha realizado."}}},
      {"rounded match", "Bajó al 12,5 %", {{.abstract_text = std::string("Fell to 12.46%.")}}, {}},
      {"Spanish source reads commas", "Bajó al 12,5 %", {{.abstract_text = std::string("Bajó al 12,5 %."), .language = "spa"}},
       {}},
      {"a point-decimal source thousands group", "Bajó a 12,5 casos",
       {{.abstract_text = std::string("Fell to 12,500 cases.")}},
       {{"FIGURE_NOT_IN_AVAILABLE_TEXT", S::Review, "s1",
         "La cifra 12,5 no aparece en el resumen de la fuente. La lectura completa no se ha realizado."}}},
      {"years and confidence levels are no figures", "En 2019, IC 95 %, y 95 % CI", {{.abstract_text = std::string("x")}},
       {}},
      {"95 patients is a figure", "Se estudiaron 95 pacientes", {{.abstract_text = std::string("We studied 90 adults.")}},
       {{"FIGURE_NOT_IN_AVAILABLE_TEXT", S::Review, "s1",
         "La cifra 95 no aparece en el resumen de la fuente. La lectura completa no se ha realizado."}}},
      {"metadata only names the first supporting source", "Un 30 % menos", {{.id = "m1"}, {.id = "m2"}},
       {{"NO_VERIFICABLE_CON_EL_TEXTO_DISPONIBLE", S::Review, "m1",
         "Solo hay metadatos de la fuente: las cifras no se pueden comprobar con el texto disponible."}}},
      {"one percentage, change word, source says relative", "Reduce un 30 % los ingresos",
       {{.abstract_text = std::string("A 30% relative reduction in admissions.")}},
       {{"EFFECT_MEASURE_UNSPECIFIED", S::Review, std::nullopt,
         "La frase da un porcentaje de cambio sin decir si es relativo o absoluto."}}},
      {"one percentage, source silent on it", "Reduce un 30 % los ingresos",
       {{.abstract_text = std::string("A 30% reduction in admissions.")}}, {}},
  };
  run_table(cases, family);
}

// Pins the precision rule: the source number is rounded to the decimals of the claim's figure. For
// 12,5 the source 12.46 rounds to 12.5 and matches, while 12.56 rounds to 12.6 and does not.
// Halves go up, so 11.5 matches 12 but 12.5 becomes 13 and fails.
TEST(ClaimWordingRules, FigureMatch) {
  // Returns the first number found in the text; at(0) throws if there is none. The flag picks the
  // decimal sign: true reads a point, as in the source column, and false reads a comma, as in the
  // figure column.
  auto num = [](std::string text, bool dot) { return evidence::text::numbers(text, dot).at(0); };
  struct M {
    std::string figure, source;
    bool expected;
  };
  const std::vector<M> cases = {
      {"12,5", "12.46", true}, {"12,5", "12.5", true},  {"12,5", "12.54", true}, {"12,5", "12.56", false},
      {"12", "12", true},      {"12", "12.4", true},    {"12", "11.5", true},    {"12", "12.5", false},
      {"12,50", "12.5", true},  // a source number with fewer decimals must equal the figure
      {"12,55", "12.5", false},
  };
  for (const auto& c : cases) {
    // The argument order matters because the match is not symmetric. A source of 12.4 supports the
    // figure 12, but a source of 12 would not support the figure 12.4, since a source with fewer
    // decimals has to be equal.
    EXPECT_EQ(r::figure_match(num(c.source, true), num(c.figure, false)), c.expected) << c.figure << " vs " << c.source;
  }
  // 2019 is dropped as a year and 95 as a confidence level, which leaves no figure to check.
  EXPECT_TRUE(r::claim_figures("en 2019 e IC 95 %").empty());
  // A year is exactly four digits without decimals, so both the five-digit 20190 and the decimal
  // 2019,0 count as figures.
  EXPECT_EQ(r::claim_figures("en 20190 y 2019,0").size(), 2u);  // not 4 bytes, or with decimals
}

// Checks literal quotes against the sources. Each quoted passage is judged by itself, and finding
// it in one of the sources is enough, so the resulting rows carry no source id.
TEST(ClaimWordingRules, QuotedWords) {
  const std::set<std::string> family = {"QUOTE_NOT_IN_SOURCE", "NO_VERIFICABLE_CON_EL_TEXTO_DISPONIBLE"};
  // Two separate quotations in one sentence, so a case can miss none, one or both of them.
  const std::string q = "Dice que «reduce la mortalidad cardiovascular» y «mejora la calidad de vida»";
  // Without a full text the quote cannot be ruled out, so the finding asks for a look and does not
  // block.
  const Row missing_abstract{"NO_VERIFICABLE_CON_EL_TEXTO_DISPONIBLE", S::Review, std::nullopt,
                             "La cita literal no se puede comprobar: no se dispone del texto completo."};
  const Row missing_full{"QUOTE_NOT_IN_SOURCE", S::Blocking, std::nullopt,
                         "La cita entre comillas no aparece literalmente en el texto de la fuente."};
  // The first case shows that titles count as text and that the comparison ignores letter case and
  // doubled spaces: "Mejora la  calidad" still matches. The second splits the quotes over two
  // sources. When both are missing there are two equal rows, one per quote. With full text, the
  // first quote is found there and the second yields one Blocking row. With no source at all the
  // rule has nothing to compare and stays silent.
  const std::vector<Case> cases = {
      {"both present", q,
       {{.title = "It Reduce la mortalidad cardiovascular", .abstract_text = std::string("Mejora la  calidad de vida.")}},
       {}},
      {"one present in a second source", q,
       {{.abstract_text = std::string("reduce la mortalidad cardiovascular")},
        {.id = "s2", .title = "Mejora la calidad de vida"}},
       {}},
      {"both missing, abstract only", q, {{.abstract_text = std::string("nada")}}, {missing_abstract, missing_abstract}},
      {"one missing, full text", q,
       {{.abstract_text = std::string("nada"), .full_text = std::string("reduce la mortalidad cardiovascular")}},
       {missing_full}},
      {"no supporting source", q, {}, {}},
  };
  run_table(cases, family);
}

// Four rules that depend on the wording of the sentence; the causal one also looks at the study
// type of the linked sources.
TEST(ClaimWordingRules, CausalOvercertaintyOffLabelRegulatory) {
  const std::set<std::string> family = {"CAUSAL_LANGUAGE", "OVERCERTAINTY", "OFF_LABEL", "REGULATORY_CLAIM"};
  // The causal row names the source it was raised for, so it expects "s1", the default id that the
  // observational source keeps.
  const Row causal{"CAUSAL_LANGUAGE", S::Review, "s1",
                   "La frase afirma causa y efecto, pero la fuente enlazada es observacional o no experimental."};
  // No text is set, because the study type alone drives the causal rule here.
  const Src obs{.type = T::Observational};
  // Needs its own id so that it can stand next to the observational source in one context.
  const Src rct{.id = "s2", .type = T::RandomizedTrial};
  // Association wording keeps the causal rule quiet, but adding "la previene" to the same sentence
  // brings it back. One randomized trial among the sources is enough to silence it, an Unknown
  // study type is treated like an observational one, and a claim without sources gets no causal
  // finding. An off-label mention is accepted once the sentence adds context, here that the use is
  // not in the "ficha técnica".
  const std::vector<Case> cases = {
      {"association", "El café se asocia a menor mortalidad", {obs}, {}},
      {"association with a causal verb", "El café se asocia a menor mortalidad y la previene", {obs}, {causal}},
      {"causal, one trial among the sources", "El café se asocia a menor mortalidad y la previene", {obs, rct}, {}},
      {"plain causal", "El café reduce la mortalidad", {{.type = T::Unknown}}, {causal}},
      {"causal without sources", "El café reduce la mortalidad", {}, {}},
      {"overcertainty", "Esto está demostrado", {rct},
       {{"OVERCERTAINTY", S::Review, std::nullopt,
         "La frase expresa una certeza absoluta que la evidencia clínica rara vez permite."}}},
      {"off-label without context", "Su uso off-label en niños", {rct},
       {{"OFF_LABEL", S::Review, std::nullopt, "Se menciona un uso fuera de indicación sin contextualizarlo."}}},
      {"off-label with context", "Uso fuera de indicación, no está en ficha técnica", {rct}, {}},
      {"regulatory", "Fue aprobado por la FDA en 2020", {rct},
       {{"REGULATORY_CLAIM", S::Review, std::nullopt, "La frase afirma una aprobación o indicación regulatoria."}}},
  };
  run_table(cases, family);
}

// Compares what the claim says with what the source text reports: the direction of the result, the
// species studied and the population covered.
TEST(ClaimWordingRules, NullResultPreclinicalPopulation) {
  const std::set<std::string> family = {"NULL_RESULT_AS_EFFECT", "EXTRAPOLATION", "POPULATION_EXTRAPOLATION"};
  // Shares vitamin D, mortality and adults with the claims below, which is what relates its null
  // result to them.
  const Src vitd{.abstract_text = std::string("Vitamin D did not significantly reduce mortality in adults.")};
  const Src mice{.abstract_text = std::string("In mice, compound X reduced tumour growth.")};
  // A separate id keeps this from replacing the mouse source in the case that links both.
  const Src humans{.id = "h1", .abstract_text = std::string("In patients, compound X reduced tumour growth.")};
  const Row null_row{"NULL_RESULT_AS_EFFECT", S::Review, "s1",
                     "La fuente describe un resultado sin diferencias significativas relacionado con esta frase."};
  const Row extrapolation{"EXTRAPOLATION", S::Review, "s1",
                          "La fuente es un estudio en animales o in vitro y la frase no lo dice."};
  // A negation anywhere in the claim, even as its first word, silences the null-result rule. The
  // mouse study is flagged unless the claim itself says "ratones"; not mentioning patients does
  // not help, but linking one human study does. Populations are checked one by one: "Embarazadas y
  // ancianos" against adults aged 50 gives two rows, pregnancy first, so age 50 does not count as
  // older people. The last case has one source with a title alone, and without an abstract or full
  // text the population rule does not fire.
  const std::vector<Case> cases = {
      {"null result as effect", "La vitamina D reduce la mortalidad en adultos", {vitd}, {null_row}},
      {"negated", "La vitamina D no reduce la mortalidad en adultos", {vitd}, {}},
      {"negated at the start", "No la vitamina D sola: reduce la mortalidad en adultos", {vitd}, {}},
      {"mice for patients", "El compuesto X reduce el tumor en pacientes", {mice}, {extrapolation}},
      {"mice for mice", "El compuesto X reduce el tumor en ratones", {mice}, {}},
      {"no animal named", "El compuesto X reduce el tumor", {mice}, {extrapolation}},
      {"one human source", "El compuesto X reduce el tumor en pacientes", {mice, humans}, {}},
      {"children covered", "Protege a los niños", {{.abstract_text = std::string("Children aged 5.")}}, {}},
      {"children not covered", "Protege a los niños", {{.abstract_text = std::string("Adults aged 50.")}},
       {{"POPULATION_EXTRAPOLATION", S::Review, "s1",
         "La frase habla de población pediátrica, pero el texto disponible de la fuente no menciona esa población."}}},
      {"two rows", "Embarazadas y ancianos", {{.abstract_text = std::string("Adults aged 50.")}},
       {{"POPULATION_EXTRAPOLATION", S::Review, "s1",
         "La frase habla de embarazo, pero el texto disponible de la fuente no menciona esa población."},
        {"POPULATION_EXTRAPOLATION", S::Review, "s1",
         "La frase habla de personas mayores, pero el texto disponible de la fuente no menciona esa población."}}},
      {"no source with text", "Protege a los niños", {{}}, {}},
  };
  run_table(cases, family);
}

// Covers the advisory lexical check, the notice that no full text was read, and the author's
// declared conflicts of interest.
TEST(ClaimWordingRules, ConcordanceAbstractOnlyConflicts) {
  const std::set<std::string> family = {"LOW_CONCORDANCE", "ABSTRACT_ONLY", "COI_DISCLOSURE_REQUIRED",
                                        "SPONSORED_CONTENT"};
  const Row low{"LOW_CONCORDANCE", S::Review, "s1",
                "Ningún término clave de la frase aparece en el título o el resumen de la fuente (comprobación léxica "
                "orientativa)."};
  // Info, not Review: it records how far the check went and does not question the claim.
  const Row abstract_only{"ABSTRACT_ONLY", S::Info, "s1",
                          "Comprobado solo contra título y resumen: la lectura completa no se ha realizado."};
  // Can match through its product. The accent in "Cardiomáx" is deliberate input, because the
  // claims below write the name without it.
  contracts::ConflictDisclosure ab;
  ab.entity = "AB";
  ab.products = {"Cardiomáx"};
  ab.statement = "Colaboro con AB.";
  // Matches through a topic, and its sponsored flag changes which code is reported. The full stop
  // in the entity name is kept in the message.
  contracts::ConflictDisclosure lab;
  lab.entity = "Laboratorios X.";
  lab.topics = {"hipertensión"};
  lab.statement = "Patrocinado.";
  lab.sponsored_content = true;
  // "Caminar ayuda" shares no word with the source either, but has too few terms for a
  // low-concordance finding. With a full text the abstract notice disappears while low concordance
  // stays, even though that text shares no term. In the disclosure case CARDIOMAX and
  // "hipertension" match despite case and missing accents, in the order the conflicts were given;
  // the sponsored one is reported as SPONSORED_CONTENT in place of the general code. The last case
  // proves that the first match came from the product, since "AB" in the sentence is not enough.
  const std::vector<Case> cases = {
      {"no shared term", "Caminar diariamente fortalece huesos", {{.abstract_text = std::string("Tea and dental caries.")}},
       {low, abstract_only}},
      {"few terms", "Caminar ayuda", {{.abstract_text = std::string("Tea and dental caries.")}}, {abstract_only}},
      {"full text", "Caminar diariamente fortalece huesos",
       {{.abstract_text = std::string("Tea."), .full_text = std::string("Tea and dental caries.")}},
       {low}},
      {"disclosures: product and topic", "El CARDIOMAX baja la hipertension y AB nada", {{}},
       {{"COI_DISCLOSURE_REQUIRED", S::Review, std::nullopt,
         "Tienes un conflicto de intereses declarado con AB relacionado con esta frase."},
        {"SPONSORED_CONTENT", S::Review, std::nullopt,
         "Tienes un conflicto de intereses declarado con Laboratorios X. relacionado con esta frase."}},
       {ab, lab}},
      {"a two-letter entity alone never matches", "AB lo dice", {{}}, {}, {ab}},
  };
  run_table(cases, family);
  // The suggestion is not part of Row, so it needs a run outside the table. This claim has no
  // links, which shows that the conflict rule works without any source.
  r::EvalContext ctx;
  ctx.conflicts = {ab};
  const auto e = r::evaluate(claim("Cardiomax"), ctx);
  ASSERT_FALSE(e.findings.empty());
  // Other rules may also report on this claim, and the conflict finding is expected last. The
  // declared statement is quoted as it stands, so its own full stop appears before the closing
  // quote mark.
  EXPECT_EQ(e.findings.back().suggestion, "Asegúrate de que la pieza muestra la declaración: «Colaboro con AB.».");
}

}  // namespace rules_wording_test
