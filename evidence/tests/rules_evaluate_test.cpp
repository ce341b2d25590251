// The claim rules engine as a whole: link rules, missing evidence, the change check against the
// confirmation, carried resolutions, validation level and review status.
#include <gtest/gtest.h>

#include "evidence/rules/checks.hpp"
#include "evidence/tests/rules_fixture.hpp"

namespace rules_evaluate_test {

using namespace rules_fixture;
using S = ce::FindingSeverity;
using R = ce::EvidenceRelation;
using N = ce::SourceNotice;
using V = ce::SourceValidationStatus;
using L = ce::ValidationLevel;
using contracts::ReviewStatus;

namespace {

// Passed to rows() so that the table compares these codes alone. The engine also emits others,
// such as ABSTRACT_ONLY and HUMAN_CONFIRMATION_PENDING, which would otherwise have to appear in
// the expected rows.
const std::set<std::string> kLinkRules = {"SOURCE_NOT_FOUND",  "SOURCE_UNVERIFIED", "SOURCE_ID_MISMATCH",
                                          "RETRACTED_SOURCE",  "EXPRESSION_OF_CONCERN", "CORRECTED_SOURCE",
                                          "PREPRINT_SOURCE",   "CONTRADICTING_SOURCE", "QUOTE_NOT_IN_SOURCE",
                                          "NO_EVIDENCE"};

}  // namespace

// Each case links one claim to one source with a given relation. Fields not named in the source
// keep the fixture's defaults, so a case shows just what departs from a validated source.
TEST(ClaimEvaluate, LinkRules) {
  struct Case {
    std::string name;
    Src source;
    R relation;
    std::vector<Row> expected;
  };
  const std::string t = "Café y salud";
  // Carries no source id, because it concerns the claim as a whole. It follows the link findings
  // whenever no link counts as support: the source was not found or does not match, or the
  // relation is context or contradiction.
  const Row no_evidence{"NO_EVIDENCE", S::Review, std::nullopt, "Esta afirmación no tiene ninguna fuente que la respalde."};
  // A pending, unreachable or even retracted source still counts as support, so those cases have
  // no NO_EVIDENCE row. Retracted and withdrawn together give one finding, which blocks on a
  // supporting link and drops to information on a context or contradicting one. The other notices
  // are silent on a context link. The blank at the end of the provider's note is trimmed from the
  // message.
  const std::vector<Case> cases = {
      {"validated", {.title = t}, R::Supports, {}},
      {"pending from a provider", {.title = t, .status = V::Pending}, R::Supports,
       {{"SOURCE_UNVERIFIED", S::Review, "s1", "«Café y salud» todavía no se ha podido validar."}}},
      {"unreachable manual", {.title = t, .status = V::Unreachable, .provider = ce::SourceProvider::Manual}, R::Supports,
       {{"SOURCE_UNVERIFIED", S::Review, "s1",
         "«Café y salud» es una referencia manual que no se ha podido comprobar contra un proveedor."}}},
      {"not found without note", {.title = t, .status = V::NotFound}, R::Supports,
       {{"SOURCE_NOT_FOUND", S::Blocking, "s1", "La referencia «Café y salud» no existe en ningún proveedor oficial."},
        no_evidence}},
      {"not found with note", {.title = t, .status = V::NotFound, .note = "PMID 1 no existe. "}, R::Supports,
       {{"SOURCE_NOT_FOUND", S::Blocking, "s1",
         "La referencia «Café y salud» no existe en ningún proveedor oficial. PMID 1 no existe."},
        no_evidence}},
      {"mismatch", {.title = t, .status = V::Mismatch}, R::PartiallySupports,
       {{"SOURCE_ID_MISMATCH", S::Blocking, "s1", "El identificador declarado no corresponde a «Café y salud»."},
        no_evidence}},
      {"retracted and withdrawn, supporting", {.title = t, .notices = {N::Retracted, N::Withdrawn}}, R::Supports,
       {{"RETRACTED_SOURCE", S::Blocking, "s1", "«Café y salud» está retractado o retirado."}}},
      {"retracted, context", {.title = t, .notices = {N::Withdrawn}}, R::Context,
       {{"RETRACTED_SOURCE", S::Info, "s1", "«Café y salud» está retractado o retirado."}, no_evidence}},
      {"retracted, contradicting", {.title = t, .notices = {N::Retracted}}, R::Contradicts,
       {{"RETRACTED_SOURCE", S::Info, "s1", "«Café y salud» está retractado o retirado."},
        {"CONTRADICTING_SOURCE", S::Review, "s1",
         "«Café y salud» está enlazada como evidencia que contradice la afirmación."},
        no_evidence}},
      {"notices on a supporting link",
       {.title = t, .notices = {N::ExpressionOfConcern, N::Corrected, N::Preprint, N::HasPublishedVersion}},
       R::Supports,
       {{"EXPRESSION_OF_CONCERN", S::Review, "s1", "«Café y salud» tiene una expresión de preocupación editorial."},
        {"CORRECTED_SOURCE", S::Info, "s1", "«Café y salud» tiene una corrección publicada."},
        {"PREPRINT_SOURCE", S::Review, "s1",
         "«Café y salud» es un preprint: no ha pasado revisión por pares. Existe una versión publicada: cítala."}}},
      {"preprint alone", {.title = t, .notices = {N::Preprint}}, R::Supports,
       {{"PREPRINT_SOURCE", S::Review, "s1", "«Café y salud» es un preprint: no ha pasado revisión por pares."}}},
      {"notices on a context link", {.title = t, .notices = {N::ExpressionOfConcern, N::Corrected, N::Preprint}},
       R::Context, {no_evidence}},
  };
  for (const auto& c : cases) {
    // A new context for each case, so the source s1 of one row cannot leak into the next.
    r::EvalContext ctx;
    add(ctx, c.source);
    EXPECT_EQ(rows(r::evaluate(claim("Tomar café", {link("s1", c.relation)}), ctx), kLinkRules), c.expected) << c.name;
  }
}

TEST(ClaimEvaluate, MissingSourcesTwinsAndSpans) {
  r::EvalContext ctx;
  // A link to a source the library no longer holds: that finding only, then NO_EVIDENCE; blocked.
  auto e = r::evaluate(claim("Tomar café", {link("gone")}), ctx);
  EXPECT_EQ(rows(e), (std::vector<Row>{{"SOURCE_NOT_FOUND", S::Blocking, "gone",
                                        "La fuente enlazada ya no existe en la biblioteca."},
                                       {"NO_EVIDENCE", S::Review, std::nullopt,
                                        "Esta afirmación no tiene ninguna fuente que la respalde."}}));
  // The blocking finding decides the status. NO_EVIDENCE alone would give EvidenciaInsuficiente,
  // as the status table below shows for a claim without links.
  EXPECT_EQ(e.status, ReviewStatus::Bloqueado);

  // A source linked twice gives its link findings twice.
  add(ctx, {.status = V::Pending});
  e = r::evaluate(claim("Tomar café", {link("s1"), link("s1")}), ctx);
  const auto twice = codes(e);
  // Findings are made per link, not per source. The test of carried resolutions relies on such
  // twins.
  EXPECT_EQ(std::count(twice.begin(), twice.end(), "SOURCE_UNVERIFIED"), 2);

  // Spans: absent part, case and spacing differences, unknown span ids.
  add(ctx, {.id = "a", .title = "T", .abstract_text = std::string("Coffee   LOWERS risk.")});
  // Both spans quote the same words and differ in id and location. Source a was given an abstract
  // and no full text, so sp1 points at a part that is absent, while sp2 is found once case and
  // blanks are evened out.
  ce::EvidenceSpan full;
  full.id = "sp1";
  full.location = ce::SpanLocation::FullText;
  full.quote = "coffee lowers";
  ce::EvidenceSpan abs = full;
  abs.id = "sp2";
  abs.location = ce::SpanLocation::Abstract;
  ctx.spans = {{"sp1", full}, {"sp2", abs}};
  const std::set<std::string> quote = {"QUOTE_NOT_IN_SOURCE"};
  // The link is mere context and the missing quote still blocks: the excerpt is checked whether or
  // not the link supports the claim.
  EXPECT_EQ(rows(r::evaluate(claim("x", {link("a", R::Context, "sp1")}), ctx), quote),
            (std::vector<Row>{{"QUOTE_NOT_IN_SOURCE", S::Blocking, "a",
                               "El extracto enlazado ya no aparece literalmente en el texto disponible de la fuente."}}));
  EXPECT_TRUE(rows(r::evaluate(claim("x", {link("a", R::Supports, "sp2")}), ctx), quote).empty());
  // A span id that the context does not know gives no finding, so it is not treated as a quote
  // that has disappeared.
  EXPECT_TRUE(rows(r::evaluate(claim("x", {link("a", R::Supports, "nope")}), ctx), quote).empty());
}

TEST(ClaimEvaluate, StatusAndLevel) {
  struct Case {
    std::string name;
    std::string sentence;
    ce::ClaimKind kind;
    std::vector<Src> sources;
    ReviewStatus status;
    L level;
    // Whether HUMAN_CONFIRMATION_PENDING is expected. It is asked for once no pending finding
    // stands in the way, so the cases with an unvalidated source have false here.
    bool pending_confirmation;
  };
  const Src validated_abstract{.title = "Coffee and mortality", .abstract_text = std::string("Coffee lowers mortality.")};
  // Level and status move apart. A validated source lifts the level to ExistenceMetadata even
  // beside a pending one, a term shared with the abstract lifts it to TitleAbstract, and a figure
  // held by the full text to FullText, yet the status stays Revisar until a person confirms.
  // Without links, a factual claim lacks evidence, while an opinion only waits for confirmation.
  // "12 %" in the sentence matches "12%" in the source.
  const std::vector<Case> cases = {
      {"factual without links", "El café es bueno", ce::ClaimKind::Factual, {}, ReviewStatus::EvidenciaInsuficiente,
       L::Unchecked, false},
      {"opinion without links", "El café es bueno", ce::ClaimKind::Opinion, {}, ReviewStatus::Revisar, L::Unchecked, true},
      {"pending source", "El café es bueno", ce::ClaimKind::Factual, {{.status = V::Pending}}, ReviewStatus::Revisar,
       L::Unchecked, false},
      {"pending beside a validated one", "Coffee mortality", ce::ClaimKind::Interpretation,
       {{.id = "p", .status = V::Pending}, {.id = "v"}}, ReviewStatus::Revisar, L::ExistenceMetadata, false},
      {"abstract shares a term", "Coffee mortality", ce::ClaimKind::Interpretation, {validated_abstract},
       ReviewStatus::Revisar, L::TitleAbstract, true},
      {"figure held by the full text", "Mortality fell by 12 %", ce::ClaimKind::Interpretation,
       {{.abstract_text = std::string("Mortality."), .full_text = std::string("Mortality fell by 12%.")}},
       ReviewStatus::Revisar, L::FullText, true},
  };
  for (const auto& c : cases) {
    r::EvalContext ctx;
    std::vector<ce::ClaimLink> links;
    for (const auto& s : c.sources) {
      add(ctx, s);
      links.push_back(link(s.id));
    }
    const auto e = r::evaluate(claim(c.sentence, links, c.kind), ctx);
    EXPECT_EQ(e.status, c.status) << c.name;
    EXPECT_EQ(e.validation_level, c.level) << c.name;
    const auto cs = codes(e);
    // Compares the exact count, so a confirmation request issued twice would fail as well.
    EXPECT_EQ(std::count(cs.begin(), cs.end(), "HUMAN_CONFIRMATION_PENDING"), c.pending_confirmation ? 1 : 0) << c.name;
    // The evaluation must report the same value as a direct call, since a confirmation is later
    // compared with a fingerprint computed this way.
    EXPECT_EQ(e.fingerprint, r::fingerprint(claim(c.sentence, links, c.kind), ctx)) << c.name;
  }
}

TEST(ClaimEvaluate, ConfirmationAndChanges) {
  r::EvalContext ctx;
  add(ctx, {.title = "Coffee and mortality", .abstract_text = std::string("Coffee lowers mortality.")});
  const auto c = claim("Coffee mortality", {link("s1")}, ce::ClaimKind::Interpretation);
  // Stands for a confirmation given with the source at its present version. It must be computed
  // after the source is added, because the version goes into the digest.
  ctx.confirmed_fingerprint = r::fingerprint(c, ctx);
  auto e = r::evaluate(c, ctx);
  // Only INFO findings remain (abstract only): confirmed and unchanged.
  EXPECT_EQ(e.status, ReviewStatus::Verificado);
  // The status table gives this sentence and abstract the level TitleAbstract. The matching
  // confirmation raises it to HumanEditorial.
  EXPECT_EQ(e.validation_level, L::HumanEditorial);
  EXPECT_FALSE(e.needs_rereview);
  // A matching confirmation also removes the request for one, so HUMAN_CONFIRMATION_PENDING is
  // gone.
  EXPECT_EQ(codes(e), std::vector<std::string>{"ABSTRACT_ONLY"});

  // Sentence and links stay the same. The new version alone changes the fingerprint, so it no
  // longer equals the confirmed one.
  ctx.sources["s1"].record.version = 2;
  e = r::evaluate(c, ctx);
  EXPECT_TRUE(e.needs_rereview);
  EXPECT_EQ(e.status, ReviewStatus::Revisar);
  EXPECT_EQ(rows(e, {"DEPENDENCY_CHANGED"}),
            (std::vector<Row>{{"DEPENDENCY_CHANGED", S::Review, std::nullopt,
                               "La frase o alguna de sus fuentes ha cambiado desde que la confirmaste."}}));
  // The change notice must not block a new confirmation, or a claim whose source changed could not
  // return to Verificado.
  EXPECT_TRUE(r::confirmable(e.findings).confirmable);
}

TEST(ClaimEvaluate, CarriedResolutions) {
  r::EvalContext ctx;
  add(ctx, {.status = V::Pending});
  // Two equal links give two findings alike in rule, source and message. They put the matching of
  // old and new findings to the test.
  auto c = claim("Tomar café", {link("s1"), link("s1")});
  const auto first = r::evaluate(c, ctx);
  ASSERT_EQ(codes(first), (std::vector<std::string>{"SOURCE_UNVERIFIED", "SOURCE_UNVERIFIED"}));

  // The user resolves the first twin only: one stays resolved, the other comes back pending with
  // a new id, and no two findings share an id.
  c.findings = first.findings;
  // The next evaluation reads earlier decisions from the claim's own findings, so the resolution
  // is set there.
  c.findings[0].resolved = true;
  c.findings[0].resolution_note = "Comprobada a mano.";
  auto second = r::evaluate(c, ctx);
  // The resolved finding comes back with its id and note. It is used up by one new finding: if it
  // matched both twins, the second would be resolved without anyone having looked at it, and both
  // would have the same id.
  EXPECT_EQ(second.findings[0].id, first.findings[0].id);
  EXPECT_TRUE(second.findings[0].resolved);
  EXPECT_EQ(second.findings[0].resolution_note, "Comprobada a mano.");
  EXPECT_FALSE(second.findings[1].resolved);
  EXPECT_NE(second.findings[1].id, first.findings[0].id);
  // One unresolved twin is enough to keep the claim at Revisar.
  EXPECT_EQ(second.status, ReviewStatus::Revisar);

  // Both resolved: nothing pending, so confirmation is asked for.
  c.findings[1].resolved = true;
  second = r::evaluate(c, ctx);
  EXPECT_EQ(second.findings[1].id, first.findings[1].id);
  // With both twins resolved, the confirmation request comes last in the list.
  EXPECT_EQ(codes(second).back(), "HUMAN_CONFIRMATION_PENDING");

  // A changed sentence drops the resolutions.
  auto edited = c;
  // The findings copied from the earlier claim still belong to the old sentence. What was checked
  // for that wording says nothing about the new one, so a fresh finding with another id appears.
  edited.text = "Tomar más café";
  const auto third = r::evaluate(edited, ctx);
  EXPECT_FALSE(third.findings[0].resolved);
  EXPECT_NE(third.findings[0].id, first.findings[0].id);

  // Blocking findings and NO_EVIDENCE are never carried.
  r::EvalContext empty;
  auto bare = claim("Tomar café", {link("gone")});
  auto once = r::evaluate(bare, empty);
  // Marks every finding of the blocked claim as resolved, the missing source and NO_EVIDENCE
  // alike, to show that neither mark has any effect.
  for (auto& f : once.findings) f.resolved = true;
  bare.findings = once.findings;
  const auto again = r::evaluate(bare, empty);
  for (const auto& f : again.findings) EXPECT_FALSE(f.resolved) << f.rule;
  // The status comes from the new findings, so the claim stays blocked for as long as the source
  // is missing.
  EXPECT_EQ(again.status, ReviewStatus::Bloqueado);
  auto no_links = claim("Tomar café");
  auto ne = r::evaluate(no_links, empty);
  ne.findings[0].resolved = true;
  no_links.findings = ne.findings;
  // Marking the missing evidence as resolved cannot take the place of a source: the factual claim
  // without links keeps its status.
  EXPECT_EQ(r::evaluate(no_links, empty).status, ReviewStatus::EvidenciaInsuficiente);
}

}  // namespace rules_evaluate_test
