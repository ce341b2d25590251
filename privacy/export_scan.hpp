// Privacy rescans of exported videos: the request and its job (frames cut by FFmpeg into a
// temporary folder of the cache, read by the local OCR engine, text the edit burned into the
// picture discounted, findings stored per piece, format and edit revision), the rows that record
// each rescan, and the review of a piece's rescans and findings before publishing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/edl_records.hpp"
#include "contracts/media_records.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/privacy_records.hpp"
#include "contracts/traits.hpp"
#include "core/jobs/scheduler.hpp"
#include "core/router/router.hpp"
#include "privacy/frame_scan.hpp"
#include "privacy/service.hpp"

namespace privacy {

struct ScanExportArgs {
  std::string piece_id;
  std::string file;
  std::optional<std::uint32_t> every_ms;
  std::optional<std::string> export_id;
  std::optional<std::string> edl_id;
  std::optional<std::uint32_t> edl_revision;
  std::optional<bool> draft;
  std::optional<std::vector<contracts::privacy::BurnedText>> burned_text;
  friend bool operator==(const ScanExportArgs&, const ScanExportArgs&) = default;
};
LUMI_JSON_RECORD(ScanExportArgs, piece_id, file, every_ms, export_id, edl_id, edl_revision, draft, burned_text)

struct PieceArg {
  std::string piece_id;
  friend bool operator==(const PieceArg&, const PieceArg&) = default;
};
LUMI_JSON_RECORD(PieceArg, piece_id)

inline constexpr std::string_view kExportScanKind = "privacy.scan_export";
inline constexpr std::string_view kExportScanTitle = "Buscar datos personales en el vídeo exportado";

namespace export_scan {

inline constexpr std::string_view kExportSubject = "export";
inline constexpr std::string_view kEdlSubject = "edl";
inline constexpr std::string_view kExtractStep = "Extrayendo fotogramas";

// One row of privacy_export_scans.
struct ExportScanInfo {
  std::string id;
  std::string piece_id;
  std::optional<std::string> export_id;
  std::optional<std::string> edl_id;
  std::optional<std::int64_t> edl_revision;
  std::string file;
  bool draft = false;
  std::string state;
  std::int64_t findings = 0;
  std::int64_t critical = 0;
  std::int64_t discounted_burned = 0;
  std::int64_t frames = 0;
  std::int64_t every_ms = 0;
  std::string started_at;
  std::optional<std::string> finished_at;
  std::optional<std::string> format;
  std::optional<std::int64_t> frame_width;
  std::optional<std::int64_t> frame_height;
  friend bool operator==(const ExportScanInfo&, const ExportScanInfo&) = default;
};
LUMI_JSON_RECORD(ExportScanInfo, id, piece_id, export_id, edl_id, edl_revision, file, draft, state, findings, critical,
                 discounted_burned, frames, every_ms, started_at, finished_at, format, frame_width, frame_height)

// A finding of a piece's exports with the rescan that last saw it.
struct ExportScanFinding {
  contracts::privacy::PrivacyFinding finding;
  std::optional<std::string> scan_id;
  std::optional<std::int64_t> edl_revision;
  std::optional<std::string> file;
  bool draft = false;
  std::optional<std::string> format;
  std::optional<std::uint32_t> frame_width;
  std::optional<std::uint32_t> frame_height;
  friend bool operator==(const ExportScanFinding&, const ExportScanFinding&) = default;
};
LUMI_JSON_RECORD(ExportScanFinding, finding, scan_id, edl_revision, file, draft, format, frame_width, frame_height)

struct ExportScanReview {
  std::string piece_id;
  bool scanning = false;
  std::optional<ExportScanInfo> last_scan;
  std::vector<ExportScanInfo> last_scans;
  std::vector<ExportScanFinding> findings;
  std::uint32_t pending = 0;
  std::uint32_t critical_pending = 0;
  friend bool operator==(const ExportScanReview&, const ExportScanReview&) = default;
};
LUMI_JSON_RECORD(ExportScanReview, piece_id, scanning, last_scan, last_scans, findings, pending, critical_pending)

// Folded (the detector's accent and case folding), then only the Unicode letters and digits.
std::string normalize(std::string_view text);

// The texts the render drew into the picture, normalised, with their time spans.
class BurnedIndex {
 public:
  BurnedIndex() = default;
  // One entry per text whose normalised form is not empty, in the given order.
  explicit BurnedIndex(const std::vector<contracts::privacy::BurnedText>& burned);
  // True when the normalised text is not empty and lies inside the text of an entry visible
  // within `tolerance` of the time.
  bool covers(std::int64_t t, std::int64_t tolerance, std::string_view text) const;
  bool empty() const noexcept { return entries_.empty(); }

 private:
  std::vector<std::pair<contracts::privacy::TimeRange, std::string>> entries_;
};

// "16:9", "9:16", "1:1", "4:5", "5:4", "4:3", "3:4", "21:9", "2:3", or the reduced ratio.
std::string aspect_label(std::uint32_t width, std::uint32_t height);

// The edit's own title, then its subtitle and title texts (enabled items only) by start time then
// text, one per line.
std::string edl_review_text(const contracts::media::EditDecisionList& edl);

// Closes a scan row with its final state and counts.
contracts::Status scan_finish(core::context::AppContext& ctx, std::string_view id, std::string_view state,
                              std::int64_t findings, std::int64_t critical, std::int64_t discounted_burned,
                              std::int64_t frames);

// Whether the edit's own text was scanned as text: every detection of its review text has a
// stored fingerprint under subject ("edl", id).
contracts::Result<bool> edl_text_reviewed(const service::PrivacyService& service, core::context::AppContext& ctx,
                                          const std::optional<std::string>& edl_id);

// The rescan proper, after the row is written. The temporary frame folder is gone when it returns.
contracts::Result<FrameScanResult> scan_export_frames(const service::PrivacyService& service,
                                                      core::context::AppContext& ctx, const ScanExportArgs& args,
                                                      contracts::traits::ProgressSink& progress,
                                                      const ExportScanInfo& scan, const std::filesystem::path& video,
                                                      std::uint32_t every_ms);

inline constexpr std::string_view kRescanFailedNote =
    "El reescaneo de privacidad no ha podido terminar: esta versión final no es válida. Vuelve a exportarla.";
inline constexpr std::string_view kRescanCancelledNote =
    "El reescaneo de privacidad se ha cancelado: esta versión final no es válida. Vuelve a exportarla.";
inline constexpr std::string_view kRescanSupersededNote =
    "Ya hay un reescaneo de una revisión más reciente del montaje: esta versión final no es válida. Exporta la "
    "revisión actual.";

// A final export's privacy check settled by its re-scan (nothing for a draft, or for a scan not
// of an export): the record takes the state, counts and note; CLEAR marks the piece EXPORTED,
// BLOCKED takes an EXPORTED piece back to APPROVED, so a piece never stays exported with a final
// whose picture shows pending critical data. Holds the piece's lock.
contracts::Status settle_final_export(core::context::AppContext& ctx, const ScanExportArgs& args,
                                      contracts::media::ExportPrivacyState state, std::uint32_t findings,
                                      std::uint32_t critical, std::optional<std::string> note);

// The whole job: payload, path check, row, rescan, closing and audit; a final export's privacy
// check is settled with the outcome.
contracts::Result<FrameScanResult> run_export_scan(const service::PrivacyService& service,
                                                   core::context::AppContext& ctx, std::string_view scan_id,
                                                   const nlohmann::json& payload,
                                                   contracts::traits::ProgressSink& progress);

core::jobs::JobBody export_scan_job(std::shared_ptr<const service::PrivacyService> service);

// The review of a piece's export rescans.
contracts::Result<ExportScanReview> review(core::context::AppContext& ctx, const service::PrivacyService& service,
                                           std::string_view piece_id);

// Removes "ocr-*" folders left in the cache by an interrupted rescan; answers how many went.
std::size_t remove_leftover_frame_folders(const std::filesystem::path& cache_dir);

// "privacy.export_review".
void register_review_command(core::router::CommandRouter& router, std::shared_ptr<const service::PrivacyService> service);
// "privacy.scan_export_start".
void register_start_command(core::router::CommandRouter& router);

}  // namespace export_scan
}  // namespace privacy
