// Export of edit decision lists: the request, its submission as a background job, the job that
// renders, validates and places the video with its companion files and manifest, and batches.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"
#include "contracts/jobs.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/media_records.hpp"
#include "contracts/piece_records.hpp"
#include "core/jobs/scheduler.hpp"
#include "media/export/gate.hpp"

namespace media::export_ {

namespace fs = std::filesystem;

inline constexpr std::string_view kExportKind = "media.export";
inline constexpr std::string_view kPrivacyKind = "privacy.scan_export";
// Why a final whose re-scan could not be queued is not valid.
inline constexpr std::string_view kNoRescanNote =
    "No se ha podido poner en marcha el reescaneo de privacidad del vídeo: esta versión final no es válida. Vuelve a "
    "exportarla cuando el análisis local esté disponible.";

// One export of one list in one aspect: command argument, batch item and job payload.
struct ExportRequest {
  std::string edl_id;
  contracts::media::ExportSettings settings;
  bool final_export = false;
  std::optional<std::string> batch_id;
  std::optional<std::string> output_dir;
  std::optional<std::uint32_t> ordinal;
  friend bool operator==(const ExportRequest&, const ExportRequest&) = default;
};
LUMI_JSON_RECORD(ExportRequest, edl_id, settings, final_export, batch_id, output_dir, ordinal)

// "[NN - ]{safe title} [{aspect}][-BORRADOR]".
std::string base_name(std::string_view title, const contracts::media::ExportSettings& settings, bool final_export,
                      std::optional<std::uint32_t> ordinal);

// What an export may write beside its video "{stem}.mp4": "{stem}.{ext}" for each of these.
inline constexpr std::array<std::string_view, 5> kCompanionExtensions{"jpg", "srt", "vtt", "txt", "manifiesto.json"};

// A free name in `dir`: the video, its stem and the hidden partial file, which is created here
// (exclusively), so that two exports of one title never share it. A stem is taken when its video,
// its partial file or any of its companions exists (a link, even a broken one, included); the
// next is "{base} (2)", "{base} (3)", …
struct ReservedName {
  fs::path final_file;
  fs::path partial_file;
  std::string stem;
  fs::path companion(std::string_view ext) const;          // "{stem}.{ext}"
  fs::path partial_companion(std::string_view ext) const;  // ".{stem}.parcial.{ext}"
};
contracts::Result<ReservedName> reserve_name(const fs::path& dir, std::string_view base);

// Moves `from` to `to` only when `to` is free: a file that took the name after the reservation is
// never replaced (CONFLICT, `from` left in place).
contracts::Status place_new(const fs::path& from, const fs::path& to);
// Writes a companion through its hidden partial name, then places it without replacing anything.
contracts::Status write_new(const ReservedName& name, std::string_view ext, std::string_view bytes);

// Start-up: removes what interrupted exports left in their folders (the folders of the exports
// never completed): hidden partial files ".{stem}.parcial.{ext}", with write_atomic's temporaries
// of them, and render work folders ".trabajo-render-…". Only the user's own entries, links never
// followed. How many entries went; errors are skipped.
std::size_t clean_folder(const fs::path& dir);
std::size_t clean_interrupted(core::context::AppContext& ctx);

// The ranges of the export settings, checked before any render: a frame rate of 1 to 120 fps (as
// an edit's own), x264's quality scale 0 to 51, and an AAC bit rate of 32 to 512 kbps.
inline constexpr float kMinFps = 1.0f;
inline constexpr float kMaxFps = 120.0f;
inline constexpr unsigned kMaxCrf = 51;
inline constexpr std::uint32_t kMinAudioKbps = 32;
inline constexpr std::uint32_t kMaxAudioKbps = 512;
contracts::Status check_settings(const contracts::media::ExportSettings& settings);

// One frame of `video` at `at_s` seconds into `cover` (JPEG).
contracts::Status write_cover(const fs::path& video, const fs::path& cover, double at_s);

// The refusal of an export the clearance does not allow, audited as EXPORT_BLOCKED (an audit
// failure is dropped, never the refusal).
contracts::Status gate(core::context::AppContext& ctx, const contracts::ContentPiece& piece,
                       const ExportClearance& clearance, bool final_export);
void audit_blocked(core::context::AppContext& ctx, const contracts::ContentPiece& piece,
                   const ExportClearance& clearance, bool final_export);

// Checks the request (list, piece, session, edit, clearance, output folder) and queues the export
// job; an active job of the same list, aspect and mode is returned instead.
contracts::Result<contracts::jobs::JobStatus> submit_export(const core::jobs::Context& ctx, const ExportRequest& request);

// The body of the "media.export" job.
contracts::Result<nlohmann::json> run_export(const core::jobs::Context& ctx, core::jobs::JobHandle& handle,
                                             const ExportRequest& request);

// The folder of a batch, none when no batch has that id.
contracts::Result<std::optional<std::string>> batch_dir(core::context::AppContext& ctx, std::string_view batch_id);
// Rewrites "lote.json" of the batch from its row and its stored exports; nothing for an unknown batch.
contracts::Status write_batch_manifest(core::context::AppContext& ctx, std::string_view batch_id);

// ---- batches --------------------------------------------------------------------------------------

struct BatchItem {
  std::string edl_id;
  std::vector<contracts::media::AspectPreset> aspects;
  friend bool operator==(const BatchItem&, const BatchItem&) = default;
};
LUMI_JSON_RECORD(BatchItem, edl_id, aspects)

struct BatchRequest {
  std::string name;
  std::vector<BatchItem> items;
  bool final_export = false;
  contracts::media::ExportSettings options;
  friend bool operator==(const BatchRequest&, const BatchRequest&) = default;
};
LUMI_JSON_RECORD(BatchRequest, name, items, final_export, options)

struct BatchRejection {
  std::string edl_id;
  std::string title;
  std::string reason;
  friend bool operator==(const BatchRejection&, const BatchRejection&) = default;
};
LUMI_JSON_RECORD(BatchRejection, edl_id, title, reason)

struct BatchStarted {
  std::string batch_id;
  std::string output_dir;
  std::vector<contracts::jobs::JobStatus> jobs;
  std::vector<BatchRejection> rejected;
};
LUMI_JSON_RECORD(BatchStarted, batch_id, output_dir, jobs, rejected)

// The standard frame of an aspect in a batch: 1080x1920, 1080x1080, 1080x1350, 1920x1080.
std::pair<std::uint32_t, std::uint32_t> batch_frame(contracts::media::AspectPreset aspect) noexcept;

// Creates the batch folder and row, submits one export per item and aspect (refusals collected,
// not fatal) and writes the first "lote.json".
contracts::Result<BatchStarted> start_batch(const core::jobs::Context& ctx, const BatchRequest& request);

}  // namespace media::export_
