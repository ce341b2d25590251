// The dossier's block list: sections, numbering of references shared by claims and the reference
// list, quotes, findings by severity, approval line and time form.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/evidence_records.hpp"
#include "evidence/export/blocks.hpp"

namespace export_blocks_test {

namespace {

namespace ev = contracts::evidence;
namespace ex = evidence::export_;
using K = ex::BlockKind;

// Builds dossiers from in-memory reports and compares the resulting list of text blocks, each with
// its kind, exactly and in order. The helpers make small sources and findings, a Fixture gathers
// the inputs, and build() passes them to dossier_blocks(). The expected lists show how claims and
// the reference list share one numbering, which findings are printed, and when a human approval is
// shown. No file or database is involved.
ev::SourceRecord source(std::string id, std::string family, std::string url = "") {
  ev::SourceRecord s;
  s.id = std::move(id);
  s.title = "T " + family;
  s.authors = {ev::Author{std::move(family), std::nullopt, std::nullopt}};
  s.canonical_url = std::move(url);
  s.last_checked_at = "2025-02-03T10:00:00Z";
  return s;
}

// Only the rule, severity, resolved flag and note vary, since these decide whether and how a
// finding is printed. The message is a fixed 'm'.
ev::ReviewFinding finding(std::string rule, ev::FindingSeverity sev, bool resolved,
                          std::optional<std::string> note = std::nullopt) {
  ev::ReviewFinding f;
  f.rule = std::move(rule);
  f.severity = sev;
  f.message = "m";
  f.resolved = resolved;
  f.resolution_note = std::move(note);
  return f;
}

struct Fixture {
  std::string title = "Hipertensión";
  ev::ReviewReport report;
  std::vector<ev::SourceRecord> sources;
  std::vector<ev::EvidenceSpan> spans;
  std::vector<std::string> coi;
  std::string version = "1.0.0";
  std::optional<ev::ReviewEvent> approval;

  // Blocks are computed from the fields as they stand at the call, so a test must finish changing
  // the fixture first.
  std::vector<ex::Block> build() const {
    return ex::dossier_blocks(ex::DossierInput{title, report, sources, spans, coi, version, approval});
  }
};

TEST(DossierBlocks, EmptyPieceHasEverySectionWithItsClosingSentence) {
  Fixture f;
  // A timestamp shorter than a full date is printed as it is; the next test shows a full one cut
  // to its first ten characters.
  f.report.generated_at = "2025-03";
  // Every heading appears even with nothing to list, except the one for findings of the piece.
  // Claims and conflicts of interest get a sentence saying there are none; limitations and
  // references show only their heading.
  const std::vector<ex::Block> expected{
      {"Dossier de evidencia — Hipertensión", K::Title},
      {"Generado el 2025-03 con Lumivale 1.0.0. Estado de la pieza: NO EVALUADO.", K::Detail},
      {"Revisión humana: SIN APROBACIÓN VIGENTE para el contenido actual.", K::Paragraph},
      {"Este dossier documenta comprobaciones automáticas y revisión editorial humana. No sustituye la revisión por "
       "pares, la evaluación clínica ni la revisión legal.",
       K::Detail},
      {"Limitaciones", K::Heading},
      {"Afirmaciones (0)", K::Heading},
      {"No se han registrado afirmaciones verificables en esta pieza.", K::Paragraph},
      {"Referencias (0)", K::Heading},
      {"Conflictos de intereses", K::Heading},
      {"No hay declaraciones de conflicto de intereses aplicables registradas para esta pieza.", K::Paragraph},
  };
  EXPECT_EQ(f.build(), expected);
}

TEST(DossierBlocks, ClaimsLinksQuotesFindingsAndReferences) {
  Fixture f;
  f.report.status = contracts::ReviewStatus::Revisar;
  f.report.generated_at = "2025-03-04T05:06:07Z";
  f.report.limitations = {"Solo resúmenes."};
  // Zeta is given first, but the references are ordered by author, so Abad becomes [1] and Zeta
  // [2] in both the claims and the list.
  f.sources = {source("s-zeta", "Zeta", "https://z.org"), source("s-abad", "Abad")};
  f.spans = {ev::EvidenceSpan{"sp1", "s-abad", ev::SpanLocation::Abstract, "reduce la presión", {}, {}, true, ""}};
  f.coi = {"Ninguno.", "Charla pagada."};

  ev::Claim c1;
  c1.text = "Reduce la presión.";
  c1.status = contracts::ReviewStatus::Verificado;
  c1.validation_level = ev::ValidationLevel::TitleAbstract;
  // Times are in nanoseconds: 3725 s is 62 min 5 s, printed '62:05', and 3790 s is '63:10'.
  // Minutes run past 60 and no hours are shown.
  c1.media_time_range = contracts::privacy::TimeRange{3'725'000'000'000LL, 3'790'000'000'000LL};
  // The four links separate the source from the quote. A missing source gets a placeholder instead
  // of a number, yet its span is still quoted. An unknown span, or none, prints the evidence line
  // without a quote.
  c1.links = {
      ev::ClaimLink{"s-abad", std::string("sp1"), ev::EvidenceRelation::Supports, 1},
      ev::ClaimLink{"gone", std::string("sp1"), ev::EvidenceRelation::PartiallySupports, 1},
      ev::ClaimLink{"s-abad", std::string("nospan"), ev::EvidenceRelation::Contradicts, 1},
      ev::ClaimLink{"s-zeta", std::nullopt, ev::EvidenceRelation::Context, 1},
  };
  // Within a claim, informative findings are left out, so INFO_RULE is absent below. The resolved
  // finding has no note, and its line simply ends after 'resuelto: '.
  c1.findings = {finding("INFO_RULE", ev::FindingSeverity::Info, false),
                 finding("R1", ev::FindingSeverity::Review, true),
                 finding("B1", ev::FindingSeverity::Blocking, false)};
  ev::Claim c2;
  c2.text = "Otra.";
  // The negative start is shown as '0:00'.
  c2.media_time_range = contracts::privacy::TimeRange{-5, 5'000'000'000LL};
  f.report.claims = {c1, c2};
  // At piece level an informative finding is printed, unlike inside a claim.
  f.report.piece_findings = {finding("P_INFO", ev::FindingSeverity::Info, true, "hecho")};

  const std::vector<ex::Block> blocks = f.build();
  // Skips the title, the generation line, the review line and the disclaimer, which the other
  // tests compare.
  const std::vector<ex::Block> tail(blocks.begin() + 4, blocks.end());
  // A reference detail line starts with the URL when there is one. Without it, the line keeps the
  // leading space before 'Consultado'.
  const std::vector<ex::Block> expected{
      {"Limitaciones", K::Heading},
      {"• Solo resúmenes.", K::Paragraph},
      {"Afirmaciones (2)", K::Heading},
      {"1. Reduce la presión.", K::Paragraph},
      {"Estado: VERIFICADO · Nivel de comprobación: Título y resumen (no es texto completo) · Vídeo: 62:05–63:10",
       K::Detail},
      {"Evidencia [1]: respalda.", K::Detail},
      {"«reduce la presión» (resumen, extracto literal comprobado)", K::Quote},
      {"Evidencia [fuente no disponible]: respalda parcialmente.", K::Detail},
      {"«reduce la presión» (resumen, extracto literal comprobado)", K::Quote},
      {"Evidencia [1]: contradice.", K::Detail},
      {"Evidencia [2]: contexto.", K::Detail},
      {"Hallazgo R1: m — resuelto: ", K::Detail},
      {"Hallazgo B1: m — PENDIENTE", K::Detail},
      {"2. Otra.", K::Paragraph},
      {"Estado: NO EVALUADO · Nivel de comprobación: Sin comprobar · Vídeo: 0:00–0:05", K::Detail},
      {"Hallazgos de la pieza", K::Heading},
      {"• P_INFO: m — resuelto: hecho", K::Paragraph},
      {"Referencias (2)", K::Heading},
      {"[1] Abad. T Abad.", K::Paragraph},
      {" Consultado: 2025-02-03. Proveedor: entrada manual. Validación: pendiente. Texto disponible: solo metadatos.",
       K::Detail},
      {"[2] Zeta. T Zeta. Disponible en: https://z.org", K::Paragraph},
      {"https://z.org Consultado: 2025-02-03. Proveedor: entrada manual. Validación: pendiente. Texto disponible: "
       "solo metadatos.",
       K::Detail},
      {"Conflictos de intereses", K::Heading},
      {"• Ninguno.", K::Paragraph},
      {"• Charla pagada.", K::Paragraph},
  };
  EXPECT_EQ(tail, expected);
  EXPECT_EQ(blocks[1].text, "Generado el 2025-03-04 con Lumivale 1.0.0. Estado de la pieza: REVISAR.");
}

TEST(DossierBlocks, ReviewLineNeedsBothTheEventAndTheApproval) {
  ev::ReviewEvent e;
  e.reviewer_name = "Dra. Ruiz";
  e.signed_at = "2025-03-05T10:00:00Z";
  e.signature = "abc";  // shorter than 16: used whole, still followed by the ellipsis
  // Twenty characters, of which the review line shows the first twelve, '0123456789ab', and an
  // ellipsis.
  e.content_hash = "0123456789abcdef0123";
  struct Case {
    bool approved;
    bool with_event;
    std::string line;
  };
  const std::string none = "Revisión humana: SIN APROBACIÓN VIGENTE para el contenido actual.";
  // The approval flag without an event and the event without the flag must both give the line for
  // no current approval.
  for (const auto& c : std::vector<Case>{
           {true, true, "Revisión humana: aprobada por Dra. Ruiz el 2025-03-05. Firma local: abc… (hash del contenido "
                        "0123456789ab…)."},
           {true, false, none},
           {false, true, none},
       }) {
    Fixture f;
    f.report.human_approved = c.approved;
    if (c.with_event) f.approval = e;
    // Block 2 is the review line, after the title and the generation line.
    EXPECT_EQ(f.build()[2].text, c.line) << c.approved << c.with_event;
  }
}

TEST(DossierBlocks, VideoTimeForm) {
  EXPECT_EQ(ex::video_time(-1), "0:00");
  // Fractions of a second are cut, not rounded: 5.999999999 s is still '0:05'.
  EXPECT_EQ(ex::video_time(5'999'999'999LL), "0:05");
  EXPECT_EQ(ex::video_time(75'000'000'000LL), "1:15");
  EXPECT_EQ(ex::video_time(3'725'000'000'000LL), "62:05");
}

}  // namespace

}  // namespace export_blocks_test
