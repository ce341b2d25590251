/*
 * Builds the PDF import's row for the platform report from one lookup of pdftotext, which alone
 * decides the availability, the note and the path shown.
 */
#include "editorial/import/pdf.hpp"

#include "core/proc/tools.hpp"

namespace editorial::import {

contracts::capability::Capability pdf_capability() {
  using contracts::capability::Availability;
  contracts::capability::Capability row;
  row.id = "editorial.import.pdf";
  row.label = "Importar texto de PDF";
  if (auto tool = core::proc::find_tool("pdftotext")) {
    row.availability = Availability::Available;
    row.note = "Extracción local con pdftotext (Poppler). Solo texto: sin OCR de páginas escaneadas.";
    // Set only in this branch, so a row without a path goes with a missing tool.
    row.implementation = tool->string();
  } else {
    row.availability = Availability::MissingRequirement;
    row.note =
        "Falta la herramienta local pdftotext (paquete Poppler). Instálala para importar PDF; mientras tanto, pega el "
        "texto o usa DOCX/Markdown.";
  }
  return row;
}

}  // namespace editorial::import
