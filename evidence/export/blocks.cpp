/*
 * Turns an evidence report, its sources, quoted spans and conflict statements into a flat list of
 * typed text blocks for a dossier. `dossier_blocks` appends them in reading order: title and
 * approval, limitations, claims with their evidence and findings, findings on the piece,
 * references, conflicts of interest. The label helpers supply the Spanish wording, and one sorted
 * list of sources gives both the citations and the reference list their numbers.
 */
#include "evidence/export/blocks.hpp"

#include <string_view>

#include "evidence/export/references.hpp"

namespace evidence::export_ {

namespace ev = contracts::evidence;

namespace {

std::string_view status_label(contracts::ReviewStatus s) {
  // No default case, so a compiler that checks enum switches can point out a new enumerator
  // without a label. The return after the switch serves values outside the enum; the other label
  // functions follow the same pattern.
  switch (s) {
    case contracts::ReviewStatus::NoEvaluado: return "NO EVALUADO";
    case contracts::ReviewStatus::Verificado: return "VERIFICADO";
    case contracts::ReviewStatus::Revisar: return "REVISAR";
    case contracts::ReviewStatus::EvidenciaInsuficiente: return "EVIDENCIA INSUFICIENTE";
    case contracts::ReviewStatus::Bloqueado: return "BLOQUEADO";
  }
  return {};
}

std::string_view level_label(ev::ValidationLevel l) {
  switch (l) {
    case ev::ValidationLevel::Unchecked: return "Sin comprobar";
    case ev::ValidationLevel::ExistenceMetadata: return "Existencia y metadatos";
    case ev::ValidationLevel::TitleAbstract: return "Título y resumen (no es texto completo)";
    case ev::ValidationLevel::FullText: return "Texto completo";
    case ev::ValidationLevel::HumanEditorial: return "Revisión editorial humana";
  }
  return {};
}

std::string_view relation_label(ev::EvidenceRelation r) {
  switch (r) {
    case ev::EvidenceRelation::Supports: return "respalda";
    case ev::EvidenceRelation::PartiallySupports: return "respalda parcialmente";
    case ev::EvidenceRelation::Contradicts: return "contradice";
    case ev::EvidenceRelation::Context: return "contexto";
  }
  return {};
}

std::string_view location_label(ev::SpanLocation l) {
  switch (l) {
    case ev::SpanLocation::Title: return "título";
    case ev::SpanLocation::Abstract: return "resumen";
    case ev::SpanLocation::FullText: return "texto completo";
  }
  return {};
}

// A suffix for the finding's message, so it brings its own leading space and dash. A resolved
// finding without a note ends after the colon.
std::string finding_state(const ev::ReviewFinding& f) {
  if (!f.resolved) return " — PENDIENTE";
  return " — resuelto: " + f.resolution_note.value_or("");
}

}  // namespace

std::string video_time(std::int64_t ns) {
  // Negative times count as zero, and fractions are cut, not rounded: 125,900,000,000 ns gives
  // "2:05". Minutes are not split into hours, so 3,725 seconds read "62:05".
  if (ns < 0) ns = 0;
  const std::int64_t minutes = ns / 60'000'000'000LL;
  const std::int64_t seconds = (ns / 1'000'000'000LL) % 60;
  std::string out = std::to_string(minutes) + ":";
  if (seconds < 10) out += '0';
  out += std::to_string(seconds);
  return out;
}

std::vector<Block> dossier_blocks(const DossierInput& in) {
  using K = BlockKind;
  const auto& report = in.report;
  // Pointers into `in.sources`, valid while the input lives. Citations and the reference list must
  // both take their numbers from this one order, or "[2]" in a claim would lead to another
  // reference.
  const std::vector<const ev::SourceRecord*> order = sorted(in.sources);
  std::vector<Block> out;
  auto add = [&out](std::string text, K kind) { out.push_back(Block{std::move(text), kind}); };

  add("Dossier de evidencia — " + in.title, K::Title);
  add("Generado el " + std::string(char_prefix(report.generated_at, 10)) + " con Lumivale " + in.app_version +
          ". Estado de la pieza: " + std::string(status_label(report.status)) + ".",
      K::Detail);
  // Both are required: an approval record alone is not shown as an approval when the report says
  // the piece is not approved, and the flag without a record has no signature to print.
  if (in.approval && report.human_approved) {
    const auto& e = *in.approval;
    add("Revisión humana: aprobada por " + e.reviewer_name + " el " + std::string(char_prefix(e.signed_at, 10)) +
            ". Firma local: " + std::string(char_prefix(e.signature, 16)) + "… (hash del contenido " +
            std::string(char_prefix(e.content_hash, 12)) + "…).",
        K::Paragraph);
  } else {
    add("Revisión humana: SIN APROBACIÓN VIGENTE para el contenido actual.", K::Paragraph);
  }
  add("Este dossier documenta comprobaciones automáticas y revisión editorial humana. No sustituye la revisión por "
      "pares, la evaluación clínica ni la revisión legal.",
      K::Detail);

  add("Limitaciones", K::Heading);
  for (const auto& l : report.limitations) add("• " + l, K::Paragraph);

  add("Afirmaciones (" + std::to_string(report.claims.size()) + ")", K::Heading);
  if (report.claims.empty()) add("No se han registrado afirmaciones verificables en esta pieza.", K::Paragraph);
  std::size_t i = 0;
  for (const auto& claim : report.claims) {
    add(std::to_string(++i) + ". " + claim.text, K::Paragraph);
    std::string status = "Estado: " + std::string(status_label(claim.status)) +
                         " · Nivel de comprobación: " + std::string(level_label(claim.validation_level));
    if (claim.media_time_range) {
      status += " · Vídeo: " + video_time(claim.media_time_range->start_ns) + "–" +
                video_time(claim.media_time_range->end_ns);
    }
    add(std::move(status), K::Detail);
    for (const auto& link : claim.links) {
      // Stands when the link names a source that is not among the input's sources; the link is
      // still listed, with its relation but without a number.
      std::string ref = "[fuente no disponible]";
      for (std::size_t k = 0; k < order.size(); ++k) {
        if (order[k]->id == link.source_id) {
          ref = "[" + std::to_string(k + 1) + "]";
          break;
        }
      }
      add("Evidencia " + ref + ": " + std::string(relation_label(link.relation)) + ".", K::Detail);
      if (!link.evidence_span_id) continue;
      // Prints the first span with the linked id. If none matches, the evidence line stays without
      // a quote.
      for (const auto& span : in.spans) {
        if (span.id != *link.evidence_span_id) continue;
        add("«" + span.quote + "» (" + std::string(location_label(span.location)) + ", extracto literal comprobado)",
            K::Quote);
        break;
      }
    }
    for (const auto& f : claim.findings) {
      // Informative findings are left out under a claim; the piece's findings below are listed
      // whatever their severity.
      if (f.severity == ev::FindingSeverity::Info) continue;
      add("Hallazgo " + f.rule + ": " + f.message + finding_state(f), K::Detail);
    }
  }

  // This heading appears only when there is something to list, unlike claims and conflicts, where
  // an empty list is stated in a sentence.
  if (!report.piece_findings.empty()) {
    add("Hallazgos de la pieza", K::Heading);
    for (const auto& f : report.piece_findings) add("• " + f.rule + ": " + f.message + finding_state(f), K::Paragraph);
  }

  add("Referencias (" + std::to_string(order.size()) + ")", K::Heading);
  for (std::size_t k = 0; k < order.size(); ++k) {
    add("[" + std::to_string(k + 1) + "] " + format_reference(*order[k]), K::Paragraph);
    add(order[k]->canonical_url + " " + provenance_note(*order[k]), K::Detail);
  }

  add("Conflictos de intereses", K::Heading);
  if (in.coi_statements.empty()) {
    add("No hay declaraciones de conflicto de intereses aplicables registradas para esta pieza.", K::Paragraph);
  }
  for (const auto& s : in.coi_statements) add("• " + s, K::Paragraph);
  return out;
}

}  // namespace evidence::export_
