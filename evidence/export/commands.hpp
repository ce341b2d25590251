// The export commands of the source library: the references of chosen sources as one RIS, BibTeX
// or numbered Vancouver text, and a piece's evidence dossier (PDF, DOCX) with its reference files
// written into the piece's project folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"

namespace evidence {

enum class ReferenceFormat : std::uint8_t { Ris, Bibtex, Vancouver };
LUMI_JSON_ENUM(ReferenceFormat, (Ris, "RIS"), (Bibtex, "BIBTEX"), (Vancouver, "VANCOUVER"))

struct ReferencesExportArgs {
  std::vector<std::string> source_ids;
  ReferenceFormat format = ReferenceFormat::Ris;
  friend bool operator==(const ReferencesExportArgs&, const ReferencesExportArgs&) = default;
};
LUMI_JSON_RECORD(ReferencesExportArgs, source_ids, format)

struct ReferencesExport {
  std::string text;
  std::uint32_t count = 0;
  std::vector<std::string> missing;
  friend bool operator==(const ReferencesExport&, const ReferencesExport&) = default;
};
LUMI_JSON_RECORD(ReferencesExport, text, count, missing)

enum class DossierFormat : std::uint8_t { Pdf, Docx, Ris, Bibtex };
LUMI_JSON_ENUM(DossierFormat, (Pdf, "PDF"), (Docx, "DOCX"), (Ris, "RIS"), (Bibtex, "BIBTEX"))

struct DossierExportArgs {
  std::string piece_id;
  std::vector<DossierFormat> formats;
  friend bool operator==(const DossierExportArgs&, const DossierExportArgs&) = default;
};
LUMI_JSON_RECORD(DossierExportArgs, piece_id, formats)

struct DossierFile {
  DossierFormat format = DossierFormat::Pdf;
  std::string path;
  std::int64_t size_bytes = 0;
  std::string sha256;
  friend bool operator==(const DossierFile&, const DossierFile&) = default;
};
LUMI_JSON_RECORD(DossierFile, format, path, size_bytes, sha256)

struct DossierExportResult {
  std::string dir;
  std::vector<DossierFile> files;
  std::uint32_t references = 0;
  std::uint32_t claims = 0;
  friend bool operator==(const DossierExportResult&, const DossierExportResult&) = default;
};
LUMI_JSON_RECORD(DossierExportResult, dir, files, references, claims)

inline constexpr std::string_view kNoFormat = "Elige al menos un formato.";

// What the dossier needs of the piece review: its report with the ids of the sources it cites
// (the review built without extracting the claims again), and the companion references of the
// piece. The review area supplies both; tests supply their own.
struct PieceReview {
  contracts::evidence::ReviewReport report;
  std::vector<std::string> source_ids;
};
struct DossierReview {
  std::function<contracts::Result<PieceReview>(std::string_view piece_id)> build;
  std::function<contracts::Result<contracts::traits::CompanionReferences>(std::string_view piece_id)> companion;
};

// Reads the sources one by one in request order (ids unchanged, repeats kept); ids without a
// stored source go to `missing`; a failing read fails the whole export.
contracts::Result<ReferencesExport> references_export(const core::context::AppContext& ctx,
                                                      const ReferencesExportArgs& args);

// "Dossier {title} [{last 8 characters of the id}]", the title made safe for a file name and cut
// at a character boundary so that the whole name fits 255 bytes.
std::string dossier_folder_name(std::string_view title, std::string_view piece_id);

// Builds the dossier of a piece and writes each requested format once, in request order, into
// "documentos/Dossier … [id]" of the piece's project folder; files of other formats are left as
// they are. Blocking (database and files).
contracts::Result<DossierExportResult> dossier_export(const core::context::AppContext& ctx,
                                                      const DossierReview& review, const DossierExportArgs& args);

}  // namespace evidence
