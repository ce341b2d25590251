// Claim text checks: the confirmation fingerprint (known answers), literal quotes, containment,
// quote location, ratio statistics, confidence levels, findings and confirmability.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "evidence/rules/checks.hpp"

namespace rules_checks_test {

namespace r = evidence::rules;
namespace ce = contracts::evidence;

namespace {

// The id is fixed to "c1", which the finding test expects back as claim_id. Without further
// arguments the claim is factual and has no links.
ce::Claim claim(std::string text, std::vector<ce::ClaimLink> links = {}, ce::ClaimKind kind = ce::ClaimKind::Factual) {
  ce::Claim c;
  c.id = "c1";
  c.text = std::move(text);
  c.kind = kind;
  c.links = std::move(links);
  return c;
}

// Leaves source_version at its default. The fingerprint test sets it by hand to show that it plays
// no part.
ce::ClaimLink link(std::string source, ce::EvidenceRelation rel = ce::EvidenceRelation::Supports,
                   std::optional<std::string> span = std::nullopt) {
  ce::ClaimLink l;
  l.source_id = std::move(source);
  l.relation = rel;
  l.evidence_span_id = std::move(span);
  return l;
}

// The map key and the record id are the same, as links find their source through the map key.
r::EvalContext with_source(std::string id, std::uint32_t version) {
  r::EvalContext ctx;
  r::SourceCtx s;
  s.record.id = id;
  s.record.version = version;
  ctx.sources.emplace(id, s);
  return ctx;
}

// Unresolved unless the last argument says otherwise, so the name fits the default case only.
ce::ReviewFinding pending(std::string rule, ce::FindingSeverity sev, std::string message, bool resolved = false) {
  ce::ReviewFinding f;
  f.rule = std::move(rule);
  f.severity = sev;
  f.message = std::move(message);
  f.resolved = resolved;
  return f;
}

}  // namespace

// These digests pin the normalisation and the hashed layout. If either changed, a fingerprint kept
// from an earlier confirmation would stop matching and the claim would ask to be confirmed again.
TEST(ClaimFingerprint, KnownAnswers) {
  const auto ctx = with_source("s1", 3);
  EXPECT_EQ(r::fingerprint(claim("El  Café reduce el riesgo", {link("s1")}), ctx),
            "e77fa6b2b0dfe51864eb4d0ba3df63f580426c7bc84c697c0dc6abb29cd150a7");
  // Same text without the link: the source in the context has no bearing until a link names it,
  // yet losing the link gives another digest.
  EXPECT_EQ(r::fingerprint(claim("El  Café reduce el riesgo"), ctx),
            "d45ebba0fc9487d42d3aa0ee8e7a404e6ce35a6974a1d2c5fba36407bdca92f3");
}

TEST(ClaimFingerprint, WhatChangesItAndWhatDoesNot) {
  auto ctx = with_source("s1", 3);
  ctx.sources.emplace("s2", r::SourceCtx{});
  ctx.sources["s2"].record.version = 1;
  const auto base = r::fingerprint(claim("El café reduce el riesgo", {link("s1"), link("s2")}), ctx);
  // Case, accents, runs of blanks and link order leave it alone.
  EXPECT_EQ(r::fingerprint(claim(" EL CAFE\treduce  el riesgo ", {link("s2"), link("s1")}), ctx), base);
  // Kind, relation, span, a link more or less and a new source version change it.
  EXPECT_NE(r::fingerprint(claim("El café reduce el riesgo", {link("s1"), link("s2")}, ce::ClaimKind::Opinion), ctx),
            base);
  EXPECT_NE(r::fingerprint(claim("El café reduce el riesgo",
                                 {link("s1"), link("s2", ce::EvidenceRelation::PartiallySupports)}), ctx),
            base);
  EXPECT_NE(r::fingerprint(claim("El café reduce el riesgo", {link("s1"), link("s2", ce::EvidenceRelation::Supports, "sp")}),
                           ctx),
            base);
  EXPECT_NE(r::fingerprint(claim("El café reduce el riesgo", {link("s1")}), ctx), base);
  auto bumped = ctx;
  bumped.sources["s2"].record.version = 2;
  EXPECT_NE(r::fingerprint(claim("El café reduce el riesgo", {link("s1"), link("s2")}), bumped), base);
  // The version comes from the context's record (0 when missing), never from the link.
  auto l = link("s9");
  l.source_version = 7;
  // The context has no s9, so its version counts as 0 and the 7 on the link is ignored. That is
  // why a record with version 0 gives the same digest below, and one with version 1 does not.
  const auto missing = r::fingerprint(claim("x", {l}), ctx);
  l.source_version = 0;
  EXPECT_EQ(r::fingerprint(claim("x", {l}), ctx), missing);
  EXPECT_NE(r::fingerprint(claim("x", {l}), with_source("s9", 1)), missing);
  EXPECT_EQ(r::fingerprint(claim("x", {l}), with_source("s9", 0)), missing);
}

TEST(ClaimTextChecks, LiteralQuotes) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // A quote needs at least 12 characters and four words: "a b c d eee" has 11 characters and is
  // dropped, "a b c d eeee" has 12 and is kept. Three words fail even at 20 characters. Blanks
  // inside the marks are kept, quotes come in text order, and an invalid UTF-8 byte comes out as
  // "?".
  const std::vector<Case> cases = {
      {"Dijo «Reduce la mortalidad» ayer", {}},  // 20 characters but 3 words
      {"Dijo «reduce la mortalidad cardiovascular» ayer", {"reduce la mortalidad cardiovascular"}},
      {"«a b c d eee»", {}},  // 11 characters
      {"«a b c d eeee»", {"a b c d eeee"}},
      {"“ uno dos tres cuatro ” y \"cinco seis siete ocho\"", {" uno dos tres cuatro ", "cinco seis siete ocho"}},
      {"«ñañañ ñañañ ñ ñ»", {"ñañañ ñañañ ñ ñ"}},  // characters, not bytes
      {"sin comillas en absoluto aquí", {}},
      {"«roto \xff uno dos tres cuatro»", {"roto ? uno dos tres cuatro"}},
  };
  for (const auto& c : cases) EXPECT_EQ(r::literal_quotes(c.text), c.expected) << c.text;
}

TEST(ClaimTextChecks, ContainsLiteralAndLocate) {
  struct Case {
    std::string text, excerpt;
    bool expected;
  };
  // Case and runs of blanks are ignored, but accents count here, unlike in the fingerprint.
  // Composed and decomposed forms of one letter are equal, so an accent typed as a separate mark
  // still matches. An empty or blank excerpt is contained in nothing.
  const std::vector<Case> cases = {
      {"El Café  REDUCE\tla mortalidad.", "café reduce la", true},
      {"El cafe reduce la mortalidad.", "café reduce", false},  // an accent is a real difference
      {"algo", "", false},
      {"algo", "   ", false},
      {"Ce\u0301sped verde", "césped", true},  // decomposed text against a composed quote
      {"césped verde", "Ce\u0301SPED", true},
  };
  for (const auto& c : cases) EXPECT_EQ(r::contains_literal(c.text, c.excerpt), c.expected) << c.text << " / " << c.excerpt;

  r::SourceText st{"Coffee and mortality", std::string("Coffee and mortality in adults."), std::string("Full body.")};
  // The phrase stands in both title and abstract, and the abstract wins. The title is reported
  // only after the abstract is removed below.
  EXPECT_EQ(r::locate_quote(st, "coffee and mortality"), ce::SpanLocation::Abstract);
  EXPECT_EQ(r::locate_quote(st, "full  BODY"), ce::SpanLocation::FullText);
  st.abstract_text.reset();
  EXPECT_EQ(r::locate_quote(st, "coffee and mortality"), ce::SpanLocation::Title);
  EXPECT_EQ(r::locate_quote(st, "tea"), std::nullopt);
  // The absent abstract leaves no empty line between the parts.
  EXPECT_EQ(st.all(), "Coffee and mortality\nFull body.");
}

TEST(ClaimTextChecks, Ratios) {
  struct Case {
    std::string text;
    bool dot;
    std::vector<double> expected;
  };
  // The flag selects the point convention. With it "1,250" is 1250, which is dropped as a ratio,
  // and without it 1.25. A comma before one digit, as in "0,9", is a decimal comma even under the
  // point convention. Values such as 0.0 and 12.3 are dropped under both, and the bounds of an
  // interval after the ratio are not taken as further ratios.
  const std::vector<Case> cases = {
      {"OR 2,5", false, {2.5}},
      {"un riesgo relativo de 1,8", false, {1.8}},
      {"HR 0.0 y RR 12.3", true, {}},
      {"HR 0.0 y RR 12.3", false, {}},
      {"odds ratio was, after every adjustment made, 1.5", true, {}},  // more than 30 non-digits
      {"Hazard ratio 0.75 (95% CI 0.60–0.93)", true, {0.75}},
      {"aHR 0.8, IRR 1.2; razón de riesgos 0,9", true, {0.8, 1.2, 0.9}},
      {"OR 1,250", true, {}},  // a thousands group under the point convention: 1250
      {"OR 1,250", false, {1.25}},
      // English "or"/"hr" and the absolute ARR are not ratios.
      {"mortality or morbidity at 2.5 years, 3 hr 1.5 apart, ARR 0.4", true, {}},
      {"RAZÓN DE TASAS 1.4", true, {1.4}},
  };
  for (const auto& c : cases) EXPECT_EQ(r::ratios(c.text, c.dot), c.expected) << c.text;
}

TEST(ClaimTextChecks, ConfidenceLevel) {
  struct Case {
    std::string text;
    bool expected;
  };
  // The number needs an interval marker beside it as a word of its own: "95 cisnes" starts with
  // the letters "ci" and still fails. A percent sign alone is not enough, and a no-break space
  // counts as a blank. 96 fails even with the marker.
  const std::vector<Case> cases = {
      {"IC 95 % de 0,6 a 0,9", true},
      {"IC\u00A095 %", true},
      {"IC del 95 %", true},
      {"intervalo de confianza del 95 %", true},
      {"CI 95%", true},
      {"95 % CI", true},
      {"95% IC", true},
      {"el 95 % de los pacientes", false},
      {"Se estudiaron 95 pacientes", false},
      {"90 especialistas", false},
      {"99 médicos", false},
      {"IC 96 %", false},
      {"95 cisnes", false},
  };
  for (const auto& c : cases) {
    const auto nums = evidence::text::numbers(c.text, false);
    // Without this flag a text in which no number was recognised would skip the check and pass
    // unnoticed.
    bool found = false;
    for (const auto& n : nums) {
      if (n.value == 95 || n.value == 96 || n.value == 90 || n.value == 99) {
        EXPECT_EQ(r::is_confidence_level(c.text, n), c.expected) << c.text;
        found = true;
      }
    }
    EXPECT_TRUE(found) << c.text;
  }
}

TEST(ClaimTextChecks, FindingAndConfirmable) {
  const auto c = claim("El café reduce el riesgo");
  const auto f = r::finding("NO_EVIDENCE", ce::FindingSeverity::Review, c, std::nullopt, "m", std::string("s"));
  // 36 characters is the length of a UUID in text form. A second finding gets another id.
  EXPECT_EQ(f.id.size(), 36u);
  EXPECT_EQ(f.claim_id, "c1");
  EXPECT_EQ(f.sentence, c.text);
  EXPECT_EQ(f.detector, "rules");
  EXPECT_FALSE(f.resolved);
  EXPECT_NE(r::finding("X", ce::FindingSeverity::Info, c, std::nullopt, "m", std::nullopt).id, f.id);

  using S = ce::FindingSeverity;
  EXPECT_TRUE(r::confirmable({pending("A", S::Info, "a"), pending("B", S::Info, "b")}).confirmable);
  EXPECT_TRUE(r::confirmable({pending("A", S::Blocking, "a", true), pending("B", S::Review, "b", true)}).confirmable);
  // A pending change notice does not refuse confirmation, because confirming again is the way to
  // settle it.
  EXPECT_TRUE(r::confirmable({pending("DEPENDENCY_CHANGED", S::Review, "d")}).confirmable);
  const auto refused = r::confirmable({pending("A", S::Review, "Uno."), pending("I", S::Info, "info"),
                                       pending("DEPENDENCY_CHANGED", S::Review, "d"), pending("B", S::Blocking, "Dos.")});
  EXPECT_FALSE(refused.confirmable);
  // Only what stands in the way is listed, in order and joined with " · ". The information finding
  // and the change notice are left out.
  EXPECT_EQ(refused.refusal, "Uno. · Dos.");
}

}  // namespace rules_checks_test
