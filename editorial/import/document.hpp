// An outside document (pasted text, a text, Markdown, DOCX or PDF file) turned into a new draft
// script: read into paragraphs, cut to the import's limits, searched for text addressed to an AI
// assistant, built into scenes that follow its headings, stored with its first version and an
// import record, and scanned for patient data. The imported text is never interpreted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/script_records.hpp"
#include "core/context/context.hpp"
#include "editorial/scripts/readers.hpp"

namespace editorial::import {

enum class DocumentImportFormat : std::uint8_t { Text, Markdown, Docx, Pdf };
LUMI_JSON_ENUM(DocumentImportFormat, (Text, "TEXT"), (Markdown, "MARKDOWN"), (Docx, "DOCX"), (Pdf, "PDF"))

struct ImportDocumentArgs {
  DocumentImportFormat format = DocumentImportFormat::Text;
  std::string file_name;
  std::string content_b64;
  std::optional<std::string> title;
  std::optional<contracts::PieceKind> kind;
  std::optional<contracts::Audience> audience;
  std::optional<std::string> project_id;
};
LUMI_JSON_RECORD(ImportDocumentArgs, format, file_name, content_b64, title, kind, audience, project_id)

struct ImportDocumentResult {
  contracts::Script script;
  std::vector<std::string> warnings;
  std::uint32_t paragraphs = 0;                    // body paragraphs kept (headings not counted)
  std::optional<std::uint32_t> privacy_critical;  // null when no privacy scanner is registered
  friend bool operator==(const ImportDocumentResult&, const ImportDocumentResult&) = default;
};
LUMI_JSON_RECORD(ImportDocumentResult, script, warnings, paragraphs, privacy_critical)

inline constexpr std::size_t kImportMaxBytes = 15'728'640;
inline constexpr std::size_t kImportMaxParagraphs = 4'000;
inline constexpr std::size_t kImportMaxChars = 600'000;
inline constexpr std::string_view kImportSummary = "Importación";
inline constexpr std::string_view kUnverifiedWarning =
    "Texto importado de un documento externo: no está verificado. Enlaza una fuente a cada afirmación antes de grabar.";
inline constexpr std::string_view kPdfWarning =
    "PDF: solo se extrae el texto incrustado. Las páginas escaneadas y las tablas pueden perderse o desordenarse; "
    "revisa el resultado.";
// The folder of the cache that holds the PDF reader's temporary copies.
inline constexpr std::string_view kImportCacheFolder = "importar";

// The markers of text addressed to an AI assistant found in the text (folded, as plain substrings,
// also inside longer words), each once, in the markers' own order and written as listed.
std::vector<std::string> injection_markers(std::string_view text);

// A new script (not normalised, not stored) from the paragraphs: the first level-1 heading before
// any scene is the title unless one is given; body paragraphs become FREE blocks (in "Escena 1"
// until a heading opens a scene); every other heading opens a scene; scenes without blocks go.
// Without a title, the file name before its last point, else "Texto importado".
contracts::Script build_script(const std::vector<Para>& paragraphs, const std::optional<std::string>& title,
                               std::string_view file_name, contracts::PieceKind kind, contracts::Audience audience,
                               const std::optional<std::string>& project_id);

// "editorial.import_document". Blocking (the PDF reader runs an outside program).
contracts::Result<ImportDocumentResult> import_document(core::context::AppContext& ctx, const ImportDocumentArgs& args);

// The local patient-data scan of a script just made (imported or taken from a transcript) by the
// registered scanner: the critical findings it counts, with a warning added when there are any;
// none when no scanner is registered.
std::optional<std::uint32_t> scan_new_script(core::context::AppContext& ctx, std::string_view script_id,
                                             std::string_view text, std::vector<std::string>& warnings);

// Start-up: removes what an earlier run left in the cache's "importar" folder (temporary PDF
// copies, which may hold patient data). Links are removed, never followed; folders stay.
// Returns how many entries went.
std::size_t remove_stale_copies(const std::filesystem::path& cache_dir);

}  // namespace editorial::import
