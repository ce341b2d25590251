/*
 * Turns stored sources and the review of a piece into reference text and dossier files.
 * references_export only reads the store and returns one text, while dossier_export first gathers
 * the piece, its project, the review report, the cited records and the companion statements, then
 * flattens them into one block list and renders each format from that list or from the sources.
 * All reads come before the folder is requested, so a failed read returns before any dossier file
 * is written. A failure during the format loop ends the export with the earlier files left in
 * place.
 */
#include "evidence/export/commands.hpp"

#include <algorithm>
#include <optional>

#include "core/paths/paths.hpp"
#include "core/platform/platform.hpp"
#include "core/proc/files.hpp"
#include "core/proc/text.hpp"
#include "core/projects/projects.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_evidence.hpp"
#include "evidence/export/blocks.hpp"
#include "evidence/export/docx.hpp"
#include "evidence/export/pdf.hpp"
#include "evidence/export/references.hpp"
#include "privacy/pattern.hpp"

namespace evidence {

namespace ev = contracts::evidence;
namespace ex = evidence::export_;
using contracts::AppError;
using contracts::fail;
using contracts::Result;

namespace {

std::string_view file_name(DossierFormat f) {
  switch (f) {
    case DossierFormat::Pdf: return "dossier.pdf";
    case DossierFormat::Docx: return "dossier.docx";
    case DossierFormat::Ris: return "referencias.ris";
    case DossierFormat::Bibtex: return "referencias.bib";
  }
  return {};
}

// The last `n` characters of a text.
std::string_view char_suffix(std::string_view text, std::size_t n) {
  // Steps back one whole character at a time, so a multi-byte character is never split. A text of
  // fewer than `n` characters runs `i` down to 0 and comes back whole.
  std::size_t chars = 0;
  std::size_t i = text.size();
  while (i > 0 && chars < n) {
    i = privacy::detector::prev_boundary(text, i);
    ++chars;
  }
  return text.substr(i);
}

}  // namespace

Result<ReferencesExport> references_export(const core::context::AppContext& ctx, const ReferencesExportArgs& args) {
  ReferencesExport out;
  std::vector<ev::SourceRecord> found;
  for (const auto& id : args.source_ids) {
    auto s = ctx.store->find<ev::SourceRecord>(id);
    if (!s) return fail(std::move(s).error());
    // The outer result told whether the read worked; the inner optional tells whether the source
    // exists.
    if (*s) {
      found.push_back(std::move(**s));
    } else {
      out.missing.push_back(id);
    }
  }
  switch (args.format) {
    case ReferenceFormat::Ris: out.text = ex::to_ris(found); break;
    case ReferenceFormat::Bibtex: out.text = ex::to_bibtex(found); break;
    case ReferenceFormat::Vancouver: out.text = ex::to_vancouver(found); break;
  }
  // Counts found records, repeats included: ids A, X, A with X not stored give a count of 2 and X
  // in `missing`.
  out.count = static_cast<std::uint32_t>(found.size());
  return out;
}

// Only the title is shortened, so the id part that tells apart pieces with equal titles stays
// whole. With an ASCII id of 8 or more characters the prefix takes 8 bytes and the suffix 11,
// which leaves 236 of the 255 bytes for the title.
std::string dossier_folder_name(std::string_view title, std::string_view piece_id) {
  const std::string prefix = "Dossier ";
  const std::string suffix = " [" + std::string(char_suffix(piece_id, 8)) + "]";
  std::string name = core::paths::safe_file_name(title);
  const std::size_t fixed = prefix.size() + suffix.size();
  if (fixed + name.size() > core::proc::kNameMax) {
    // The subtraction is unsigned; without the comparison, fixed parts longer than the limit would
    // wrap around to a huge budget instead of 0.
    name = core::proc::fit_name_bytes(name, core::proc::kNameMax > fixed ? core::proc::kNameMax - fixed : 0);
  }
  return prefix + name + suffix;
}

Result<DossierExportResult> dossier_export(const core::context::AppContext& ctx, const DossierReview& review,
                                           const DossierExportArgs& args) {
  // Checked before any read, so an empty request creates no folder.
  if (args.formats.empty()) return fail(AppError::invalid(std::string(kNoFormat)));
  auto piece = core::store::get_piece<contracts::ContentPiece>(*ctx.store, args.piece_id);
  if (!piece) return fail(std::move(piece).error());
  auto project = core::projects::get(*ctx.db, piece->project_id);
  if (!project) return fail(std::move(project).error());

  auto built = review.build(args.piece_id);
  if (!built) return fail(std::move(built).error());
  // Borrows from `built`, which must stay alive and unmoved until the claims are counted at the
  // end.
  const ev::ReviewReport& report = built->report;

  std::vector<ev::SourceRecord> sources;
  for (const auto& id : built->source_ids) {
    auto s = ctx.store->find<ev::SourceRecord>(id);
    if (!s) return fail(std::move(s).error());
    // An id without a stored record is skipped and not reported, unlike in references_export.
    if (*s) sources.push_back(std::move(**s));
  }
  // Spans follow claim order, then link order. A span linked twice is loaded and listed twice, and
  // one that is not stored is skipped.
  std::vector<ev::EvidenceSpan> spans;
  for (const auto& claim : report.claims) {
    for (const auto& link : claim.links) {
      if (!link.evidence_span_id) continue;
      auto span = ctx.store->find<ev::EvidenceSpan>(*link.evidence_span_id);
      if (!span) return fail(std::move(span).error());
      if (*span) spans.push_back(std::move(**span));
    }
  }
  std::optional<ev::ReviewEvent> approval;
  if (report.last_review_event_id) {
    auto event = ctx.store->find<ev::ReviewEvent>(*report.last_review_event_id);
    if (!event) return fail(std::move(event).error());
    // Moves the optional itself, so an event that is not stored leaves `approval` empty, just as
    // when the report names none.
    approval = std::move(*event);
  }
  auto companion = review.companion(args.piece_id);
  if (!companion) return fail(std::move(companion).error());

  const std::string version(core::platform::kAppVersion);
  // Blocks own their text, so the borrowed input has to last only for this call.
  const std::vector<ex::Block> blocks = ex::dossier_blocks(
      ex::DossierInput{piece->title, report, sources, spans, companion->coi_statements, version, approval});

  const std::filesystem::path wanted = std::filesystem::path(project->root_dir) / "documentos" /
                                       dossier_folder_name(piece->title, piece->id);
  // The files go under the path returned here, not under `wanted`.
  auto dir = ctx.paths->ensure_allowed(wanted);
  if (!dir) return fail(std::move(dir).error());

  DossierExportResult out;
  out.dir = core::proc::utf8_lossy(dir->string());
  std::vector<DossierFormat> done;
  for (DossierFormat format : args.formats) {
    // A request for Pdf, Ris, Pdf writes two files; the repeat is passed over before any
    // rendering.
    if (std::find(done.begin(), done.end(), format) != done.end()) continue;
    done.push_back(format);
    std::string bytes;
    switch (format) {
      case DossierFormat::Pdf:
        // The creation time comes from the report and not from a clock, so the same blocks, title
        // and report time give the same PDF bytes.
        bytes = ex::to_pdf(blocks, "Dossier de evidencia — " + piece->title, report.generated_at);
        break;
      case DossierFormat::Docx: {
        auto docx = ex::to_docx(blocks);
        if (!docx) return fail(std::move(docx).error());
        bytes = std::move(*docx);
        break;
      }
      case DossierFormat::Ris: bytes = ex::to_ris(sources); break;
      case DossierFormat::Bibtex: bytes = ex::to_bibtex(sources); break;
    }
    const std::filesystem::path target = *dir / file_name(format);
    if (auto st = core::proc::write_atomic(target, bytes, core::proc::FileAccess::Export); !st) {
      return fail(std::move(st).error());
    }
    // Hashes the file as it stands on disk after the write, while the size below is that of the
    // bytes in memory.
    auto hash = core::proc::sha256_file(target);
    if (!hash) return fail(std::move(hash).error());
    out.files.push_back(DossierFile{format, core::proc::utf8_lossy(target.string()),
                                    static_cast<std::int64_t>(bytes.size()), std::move(*hash)});
  }
  out.references = static_cast<std::uint32_t>(sources.size());
  out.claims = static_cast<std::uint32_t>(report.claims.size());
  return out;
}

}  // namespace evidence
