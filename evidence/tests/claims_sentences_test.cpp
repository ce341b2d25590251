// Sentence analysis of the claim detection: the marker ladder of classify, keys, the six structure
// patterns (an NFD «ñ» is not matched, text that is not UTF-8 matches nothing), a new claim, and
// the code-point positions of a quoted excerpt.
#include <algorithm>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "evidence/claims/commands.hpp"
#include "evidence/claims/sentences.hpp"

namespace claims_sentences_test {

namespace {

namespace claims = evidence::claims;
using contracts::evidence::ClaimKind;
using contracts::evidence::ClaimStructure;

// A list written one entry short would be padded with an empty marker, which every sentence holds.
TEST(ClaimSentences, NoMarkerIsEmpty) {
  auto none_empty = [](const auto& list) {
    return std::none_of(list.begin(), list.end(), [](std::string_view m) { return m.empty(); });
  };
  EXPECT_TRUE(none_empty(claims::kStatisticMarkers));
  EXPECT_TRUE(none_empty(claims::kOpinionMarkers));
  EXPECT_TRUE(none_empty(claims::kRecommendationMarkers));
  EXPECT_TRUE(none_empty(claims::kClaimStems));
  EXPECT_TRUE(none_empty(claims::kInterpretationMarkers));
}

TEST(ClaimSentences, ClassifyLadder) {
  const struct {
    const char* sentence;
    std::optional<ClaimKind> kind;
  } cases[] = {
      {"Reduce la mortalidad.", std::nullopt},                           // three words
      {"Creo que reduce.", std::nullopt},                                 // three words, opinion marker
      {"En 2020 se publicó la guía nacional.", std::nullopt},             // bare year, no stem
      {"El 30 % de los pacientes tratados mejoró.", ClaimKind::Factual},  // percentage
      {"Me parece que este fármaco reduce el riesgo.", ClaimKind::Opinion},
      {"Se recomienda vacunar a los mayores de 65 años.", ClaimKind::Recommendation},
      {"¿Reduce el ejercicio la mortalidad cardiovascular?", std::nullopt},
      {"¿Reduce el ejercicio la mortalidad un 40 %?", ClaimKind::Factual},
      {"Este hallazgo sugiere un efecto protector del café.", ClaimKind::Interpretation},
      {"El ejercicio reduce la mortalidad cardiovascular.", ClaimKind::Factual},
      {"Debes tomarlo con agua todos los días.", std::nullopt},
      {"Debe tomarse en ayunas siempre.", ClaimKind::Recommendation},  // " debe " at the start
      {"La COVID-19 aumenta el riesgo.", ClaimKind::Factual},
      {"Es inevitable que ocurra algo así.", ClaimKind::Factual},  // "evita" inside a word
      {"Desde 1.950 casos registrados hubo mas.", ClaimKind::Factual},  // 5 characters: no bare year
      {"Reduce el 30%.", std::nullopt},
      {"Reduce el 30 %.", ClaimKind::Factual},
      {"Los datos son estadísticamente llamativos hoy.", ClaimKind::Factual},  // statistic marker
      {"¿Es cierto que el ejercicio mejora el sueño", ClaimKind::Factual},   // no final '?'
      {"Creo que se recomienda reducir la sal.", ClaimKind::Opinion},         // opinion first
      {"Se recomienda al 80 % de los adultos.", ClaimKind::Recommendation},   // before a figure
      {"Caminar\u00a0mejora\u00a0el\u00a0ánimo.", ClaimKind::Factual},           // NBSP separates words
      {"Caminar mejora el ánimo?", std::nullopt},
      {"El riesgo \xff\xfe baja un 30 % hoy.", ClaimKind::Factual},  // stray bytes: read, never an abort
  };
  for (const auto& c : cases) EXPECT_EQ(claims::classify(c.sentence), c.kind) << c.sentence;
}

TEST(ClaimSentences, KeysIgnoreAccentsCaseAndSpacing) {
  EXPECT_EQ(claims::key("  El  CAFÉ reduce "), "el cafe reduce");
  EXPECT_EQ(claims::key("El café\treduce."), "el cafe reduce.");
  EXPECT_NE(claims::key("El café reduce."), claims::key("El café reduce"));
  EXPECT_EQ(claims::key("Los nin\u0303os"), claims::key("LOS NIÑOS"));
}

TEST(ClaimSentences, StructurePatterns) {
  const struct {
    const char* text;
    ClaimStructure want;
  } cases[] = {
      {"En las mujeres embarazadas, el riesgo relativo fue 0,8 a los 6 meses (IC 95 % 0,7-0,9).",
       {.population = "En las mujeres embarazadas",
        .relative_effect = "riesgo relativo fue 0,8",
        .timeframe = "a los 6 meses",
        .uncertainty = "IC 95 % 0,7-0,9"}},
      {"EN LOS NIÑOS menores de cinco años, el efecto fue nulo.",
       {.population = "EN LOS NIÑOS menores de cinco años"}},
      {"El riesgo relativo de 0.85 a los 12 meses fue menor",
       {.relative_effect = "riesgo relativo de 0.85 a los 12", .timeframe = "a los 12 meses"}},
      {"La tensión bajó 5 mmHg frente a placebo en adultos.",
       {.population = "en adultos", .comparator = "frente a placebo en adultos", .absolute_effect = "5 mmHg"}},
      {"Durante 3 años, el HR fue 0,75, p=0,03.",
       {.relative_effect = "HR fue 0,75", .timeframe = "Durante 3 años", .uncertainty = "p=0,03"}},
      {"El tratamiento comparado con placebo redujo el NNT a 12.",
       {.comparator = "comparado con placebo redujo el NNT a 12", .absolute_effect = "NNT a 12"}},
      // A decomposed «ñ» (n + U+0303) is not the «ñ» of the pattern: no population.
      {"En los nin\u0303os tratados bajó la fiebre.", {}},
      // Not UTF-8: nothing matches, nothing aborts.
      {"En los pacientes \xff\xfe tratados, p<0,05.", {}},
      {"Sin cifras ni población.", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(claims::structure(c.text), c.want) << c.text;
}

TEST(ClaimSentences, BlankClaimDefaults) {
  const auto c = claims::blank_claim("  En los adultos el café reduce el riesgo.  ", ClaimKind::Interpretation);
  EXPECT_EQ(c.id.size(), 36u);
  EXPECT_EQ(c.text, "En los adultos el café reduce el riesgo.");
  EXPECT_EQ(c.kind, ClaimKind::Interpretation);
  EXPECT_EQ(c.structure.population, "En los adultos el café reduce el riesgo");
  EXPECT_EQ(c.created_at, c.updated_at);
  EXPECT_TRUE(c.links.empty() && c.findings.empty());
  EXPECT_EQ(c.status, contracts::ReviewStatus::NoEvaluado);
  EXPECT_EQ(c.validation_level, contracts::evidence::ValidationLevel::Unchecked);
  EXPECT_EQ(c.evidence_type, contracts::EvidenceType::Unknown);
  EXPECT_FALSE(c.needs_rereview || c.reviewed_fingerprint || c.piece_id || c.script_id || c.session_id ||
               c.media_time_range);
  EXPECT_NE(claims::blank_claim("a b c", ClaimKind::Factual).id, c.id);
}

TEST(ClaimSentences, QuotePositionsCountCodePoints) {
  using P = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(claims::quote_position("Reduce el riesgo", "EL RIESGO"), P({7, 16}));
  EXPECT_EQ(claims::quote_position("Ácido úrico elevado", "úrico"), P({6, 11}));
  EXPECT_EQ(claims::quote_position("ÁCIDO ÚRICO", "úrico"), P({6, 11}));
  // Runs of white space are not collapsed here.
  EXPECT_EQ(claims::quote_position("un efecto\nmoderado", "efecto moderado"), std::nullopt);
  // «İ» lower-cases to two code points in full mapping; one at a time the positions stay put.
  EXPECT_EQ(claims::quote_position("İ dato útil", "útil"), P({7, 11}));
  EXPECT_EQ(claims::quote_position("algo", ""), std::nullopt);
}

}  // namespace

}  // namespace claims_sentences_test
