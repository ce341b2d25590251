// Deck export batches: the front end renders the files, the back end receives them one by one
// into a batch folder of the project, checks their signatures and hashes, and closes the batch
// with its manifest. Also the privacy gate and the request rule that decide whether a batch may
// begin and whether it is a draft.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "slides/files/formats.hpp"
#include "slides/gates.hpp"
#include "slides/images.hpp"
#include "slides/model/deck.hpp"
#include "slides/state.hpp"

namespace slides {

using files::ExportFormat;

struct ExportedFile {
  std::string id;
  std::string deck_id;
  std::string batch_id;
  std::uint32_t deck_revision = 0;
  ExportFormat format = ExportFormat::Png;
  std::string file_name;
  std::string path;
  std::int64_t size_bytes = 0;
  std::string sha256;
  std::string created_at;
  bool present = false;
  friend bool operator==(const ExportedFile&, const ExportedFile&) = default;
};
LUMI_JSON_RECORD(ExportedFile, id, deck_id, batch_id, deck_revision, format, file_name, path, size_bytes, sha256,
                 created_at, present)

struct ExportBatch {
  std::string batch_id;
  std::string deck_id;
  std::uint32_t deck_revision = 0;
  std::string dir;
  bool privacy_checked = false;
  std::string privacy_note;
  bool draft = false;
  friend bool operator==(const ExportBatch&, const ExportBatch&) = default;
};
LUMI_JSON_RECORD(ExportBatch, batch_id, deck_id, deck_revision, dir, privacy_checked, privacy_note, draft)

struct ManifestReview {
  std::string piece_id;
  std::string piece_title;
  std::string review_status;
  bool human_approved = false;
  std::vector<std::string> draft_reasons;
  friend bool operator==(const ManifestReview&, const ManifestReview&) = default;
};
LUMI_JSON_RECORD(ManifestReview, piece_id, piece_title, review_status, human_approved, draft_reasons)

enum class PreflightOutcome : std::uint8_t { Ok, Warning, Error, NotAvailable };
LUMI_JSON_ENUM(PreflightOutcome, (Ok, "OK"), (Warning, "WARNING"), (Error, "ERROR"), (NotAvailable, "NOT_AVAILABLE"))

struct PreflightCheckSummary {
  std::string id;
  std::string label;
  PreflightOutcome outcome = PreflightOutcome::Ok;
  std::uint32_t count = 0;
  friend bool operator==(const PreflightCheckSummary&, const PreflightCheckSummary&) = default;
};
LUMI_JSON_RECORD(PreflightCheckSummary, id, label, outcome, count)

struct PreflightSummary {
  std::uint32_t errors = 0;
  std::uint32_t warnings = 0;
  bool acknowledged = false;
  std::vector<PreflightCheckSummary> checks;
  friend bool operator==(const PreflightSummary&, const PreflightSummary&) = default;
};
LUMI_JSON_RECORD(PreflightSummary, errors, warnings, acknowledged, checks)

struct ManifestSource {
  std::string id;
  std::string title;
  std::optional<std::string> doi;
  std::optional<std::string> pmid;
  std::string validation_status;
  std::vector<std::string> notices;
  std::string last_checked_at;
  friend bool operator==(const ManifestSource&, const ManifestSource&) = default;
};
LUMI_JSON_RECORD(ManifestSource, id, title, doi, pmid, validation_status, notices, last_checked_at)

struct ExportManifest {
  std::uint32_t schema_version = 1;
  std::string app_version;
  std::string deck_id;
  std::string deck_title;
  std::uint32_t deck_revision = 0;
  std::string project_id;
  std::string batch_id;
  model::SlideFormat format;
  std::uint32_t slide_count = 0;
  std::vector<ExportedFile> files;
  std::vector<ManifestSource> sources;
  std::vector<std::string> missing_source_ids;
  PreflightSummary preflight;
  bool privacy_checked = false;
  std::string privacy_note;
  std::string review_note;
  bool draft = false;
  std::optional<ManifestReview> review;
  std::string generated_at;
  friend bool operator==(const ExportManifest&, const ExportManifest&) = default;
};
LUMI_JSON_RECORD(ExportManifest, schema_version, app_version, deck_id, deck_title, deck_revision, project_id, batch_id,
                 format, slide_count, files, sources, missing_source_ids, preflight, privacy_checked, privacy_note,
                 review_note, draft, review, generated_at)

struct ExportFinished {
  ExportManifest manifest;
  ExportedFile manifest_file;
};
LUMI_JSON_RECORD(ExportFinished, manifest, manifest_file)

struct ExportBeginArgs {
  std::string deck_id;
  std::uint32_t revision = 0;
  std::optional<bool> final_export;
};
LUMI_JSON_RECORD_X(ExportBeginArgs, positional_tail(1), deck_id, revision, final_export)

struct ExportFileBeginArgs {
  std::string batch_id;
  ExportFormat format = ExportFormat::Png;
  std::string file_name;
};
LUMI_JSON_RECORD(ExportFileBeginArgs, batch_id, format, file_name)

struct ExportFinishArgs {
  std::string batch_id;
  PreflightSummary preflight;
};
LUMI_JSON_RECORD(ExportFinishArgs, batch_id, preflight)

// One batch between its begin and its finish.
struct OpenBatch {
  ExportBatch batch;
  std::filesystem::path dir;
  model::Deck deck;
  std::optional<ManifestReview> review;
  bool finishing = false;  // a finish is writing the manifest: no more files, no second finish
};

struct ExportDecision {
  bool draft = false;
  std::optional<ManifestReview> review;
};

// Whether an export may begin and whether it is a draft (reads and writes nothing).
contracts::Result<ExportDecision> check_export_request(const DeckExportClearance& clearance, bool final_export);
// The first bytes of a received file against its declared format.
contracts::Status check_export_signature(ExportFormat format, std::string_view head);
// The folder name stamp: the first 19 characters of the timestamp, "T" as a blank, ":" as ".".
std::string folder_stamp(std::string_view timestamp);
// The manifest file's text: pretty, keys in declaration order, no final line break.
std::string manifest_text(const ExportManifest& manifest);

contracts::Result<ExportBatch> export_begin(core::context::AppContext& ctx, SlidesState& state,
                                            const ExportBeginArgs& args);
contracts::Result<UploadBegun> export_file_begin(SlidesState& state, const ExportFileBeginArgs& args);
contracts::Result<ExportedFile> export_file_commit(core::context::AppContext& ctx, SlidesState& state,
                                                   const UploadCommitArgs& args);
contracts::Result<ExportFinished> export_finish(core::context::AppContext& ctx, SlidesState& state,
                                                std::string_view batch_id, const PreflightSummary& preflight);
contracts::Result<std::vector<ExportedFile>> exports(core::context::AppContext& ctx, std::string_view deck_id);

}  // namespace slides
