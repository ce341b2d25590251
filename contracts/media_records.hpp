// The media records that speak about the time of a recording session: the timecoded transcript
// with its segments and words, cut suggestions, clip candidates, export jobs with their settings
// and the validation of the rendered file, and the ingest report of a session.
//
// Each record is plain data with one JSON declaration: stored rows and snapshots are its compact
// text, command answers and job results its value form. Reading checks types and required keys
// only; no relation between fields (time order, a verdict against its failures) is checked here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "contracts/piece_records.hpp"
#include "contracts/privacy_records.hpp"

namespace contracts::media {

// Spans of time are one type across the program.
using TimeRange = contracts::privacy::TimeRange;
using contracts::ReviewStatus;

inline constexpr std::string_view kTranscriptTable = "transcripts";
inline constexpr std::string_view kTranscriptEntity = "transcript";
inline constexpr std::string_view kClipCandidateTable = "clip_candidates";
inline constexpr std::string_view kClipCandidateEntity = "clip_candidate";
inline constexpr std::string_view kExportJobTable = "export_jobs";
inline constexpr std::string_view kExportJobEntity = "export";

// The title every transcript's search entry carries.
inline constexpr std::string_view kTranscriptSearchTitle = "Transcripción";

// ---- transcript ---------------------------------------------------------------------------------

// One recognised word; times in nanoseconds on the session's timeline.
struct Word {
  std::string text;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::optional<float> confidence;  // none when the recogniser gave no probability

  friend bool operator==(const Word&, const Word&) = default;
};

LUMI_JSON_RECORD(Word, text, start_ns, end_ns, confidence)
LUMI_JSON_EXTERN(Word)

// One timed stretch of speech. `edited` is defaulted but not the last field, so the array form
// needs all seven values, and a short one is refused with the number of values it held.
struct TranscriptSegment {
  std::string id;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::string text;
  std::vector<Word> words;
  bool edited = false;
  std::optional<std::string> speaker;

  friend bool operator==(const TranscriptSegment&, const TranscriptSegment&) = default;
};

LUMI_JSON_RECORD_X(TranscriptSegment, count_values_held, id, start_ns, end_ns, text, words, (edited, defaulted), speaker)
LUMI_JSON_EXTERN(TranscriptSegment)

// What was said during one recording session.
struct TimecodedTranscript {
  std::uint32_t schema_version = 1;
  std::string id;
  std::string session_id;
  std::string language;
  std::string engine;  // "whisper.cpp" or "lumivale-cloud"
  std::optional<std::string> model;
  std::vector<TranscriptSegment> segments;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const TimecodedTranscript&, const TimecodedTranscript&) = default;
};

LUMI_JSON_RECORD(TimecodedTranscript, schema_version, id, session_id, language, engine, model, segments, created_at,
                 updated_at)
LUMI_JSON_EXTERN(TimecodedTranscript)

// The body of a transcript's search entry: every segment's text as it stands, in list order,
// joined with one space (empty texts keep their separators).
std::string transcript_search_body(const TimecodedTranscript& transcript);

// ---- cut suggestions ------------------------------------------------------------------------------

enum class CutReason : std::uint8_t { Silence, Filler, Repetition, BadTake, Manual, OffTopic };

LUMI_JSON_ENUM(CutReason, (Silence, "SILENCE"), (Filler, "FILLER"), (Repetition, "REPETITION"),
               (BadTake, "BAD_TAKE"), (Manual, "MANUAL"), (OffTopic, "OFF_TOPIC"))

// One span of the session proposed for removal.
struct CutSuggestion {
  std::string id;
  TimeRange range;
  CutReason reason = CutReason::Silence;
  std::optional<std::string> text;  // none for silences
  std::string detector;
  float confidence = 0;
  bool accepted = false;

  friend bool operator==(const CutSuggestion&, const CutSuggestion&) = default;
};

LUMI_JSON_RECORD(CutSuggestion, id, range, reason, text, detector, confidence, accepted)
LUMI_JSON_EXTERN(CutSuggestion)

// ---- clip candidates --------------------------------------------------------------------------------

enum class CandidateStatus : std::uint8_t { Proposed, Accepted, Rejected, Edited, Merged };

LUMI_JSON_ENUM(CandidateStatus, (Proposed, "PROPOSED"), (Accepted, "ACCEPTED"), (Rejected, "REJECTED"),
               (Edited, "EDITED"), (Merged, "MERGED"))

// The four scores of a clip, whole numbers from 0 to 100 as scoring gives them.
struct ClipScores {
  float hook = 0;
  float educational_value = 0;
  float rigor = 0;
  float narrative_autonomy = 0;

  friend bool operator==(const ClipScores&, const ClipScores&) = default;
};

LUMI_JSON_RECORD(ClipScores, hook, educational_value, rigor, narrative_autonomy)
LUMI_JSON_EXTERN(ClipScores)

// One problem the editorial review found in a clip.
struct SafetyIssue {
  std::string rule;
  std::string message;
  std::optional<TimeRange> range;
  bool blocking = false;

  friend bool operator==(const SafetyIssue&, const SafetyIssue&) = default;
};

LUMI_JSON_RECORD(SafetyIssue, rule, message, range, blocking)
LUMI_JSON_EXTERN(SafetyIssue)

struct EditorialSafety {
  bool passed = false;
  std::vector<SafetyIssue> issues;

  friend bool operator==(const EditorialSafety&, const EditorialSafety&) = default;
};

LUMI_JSON_RECORD(EditorialSafety, passed, issues)
LUMI_JSON_EXTERN(EditorialSafety)

// One proposed clip of a session. Every field is required on read.
struct ClipCandidate {
  std::string id;
  std::string session_id;
  std::string title;
  TimeRange range;
  std::int64_t handle_before_ns = 0;
  std::int64_t handle_after_ns = 0;
  std::vector<std::string> transcript_segment_ids;
  std::string source_text;
  std::string topic;
  ClipScores scores;
  EditorialSafety editorial_safety;
  std::string rationale;
  float confidence = 0;
  std::string proposed_by;
  CandidateStatus status = CandidateStatus::Proposed;
  std::vector<std::string> claim_ids;
  std::string created_at;

  friend bool operator==(const ClipCandidate&, const ClipCandidate&) = default;
};

LUMI_JSON_RECORD(ClipCandidate, id, session_id, title, range, handle_before_ns, handle_after_ns,
                 transcript_segment_ids, source_text, topic, scores, editorial_safety, rationale, confidence,
                 proposed_by, status, claim_ids, created_at)
LUMI_JSON_EXTERN(ClipCandidate)

// ---- exports ------------------------------------------------------------------------------------------

// The frame shape of an edit decision list or an export.
enum class AspectPreset : std::uint8_t { Vertical9x16, Square1x1, Portrait4x5, Horizontal16x9 };

LUMI_JSON_ENUM(AspectPreset, (Vertical9x16, "VERTICAL9X16"), (Square1x1, "SQUARE1X1"),
               (Portrait4x5, "PORTRAIT4X5"), (Horizontal16x9, "HORIZONTAL16X9"))

// The choices that drive one export. Nothing defaults, in any form of reading.
struct ExportSettings {
  AspectPreset aspect = AspectPreset::Vertical9x16;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float fps = 0;
  std::uint8_t crf = 0;
  std::uint32_t audio_kbps = 0;
  std::uint32_t audio_sample_rate = 0;
  bool burn_subtitles = false;
  bool write_srt = false;
  bool write_vtt = false;
  bool write_cover = false;
  bool write_companion_text = false;

  friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};

LUMI_JSON_RECORD(ExportSettings, aspect, width, height, fps, crf, audio_kbps, audio_sample_rate, burn_subtitles,
                 write_srt, write_vtt, write_cover, write_companion_text)
LUMI_JSON_EXTERN(ExportSettings)

// What the check of a rendered export file found. Durations in milliseconds, black stretches in
// nanoseconds of file time.
struct ExportValidation {
  bool passed = false;
  std::string video_codec;
  std::string pixel_format;
  std::string audio_codec;  // empty when the file has no sound
  std::uint32_t audio_sample_rate = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float fps = 0;
  double duration_ms = 0;
  double expected_duration_ms = 0;
  double av_duration_delta_ms = 0;
  bool faststart = false;
  std::vector<TimeRange> black_frame_ranges;
  std::optional<float> max_true_peak_db;
  std::string sha256;
  std::int64_t size_bytes = 0;
  std::vector<std::string> failures;
  std::vector<std::string> warnings;

  friend bool operator==(const ExportValidation&, const ExportValidation&) = default;
};

LUMI_JSON_RECORD(ExportValidation, passed, video_codec, pixel_format, audio_codec, audio_sample_rate, width, height,
                 fps, duration_ms, expected_duration_ms, av_duration_delta_ms, faststart, black_frame_ranges,
                 max_true_peak_db, sha256, size_bytes, failures, warnings)
LUMI_JSON_EXTERN(ExportValidation)

// What the privacy re-scan of a final export's video decided. A final is valid only once its
// re-scan has found no pending critical finding: until then it is PENDING; CLEAR when nothing
// critical is pending; BLOCKED when something is (the findings are the piece's export findings);
// UNCHECKED when the re-scan could not run, failed or was overtaken by a newer revision's.
enum class ExportPrivacyState : std::uint8_t { Pending, Clear, Blocked, Unchecked };

LUMI_JSON_ENUM(ExportPrivacyState, (Pending, "PENDING"), (Clear, "CLEAR"), (Blocked, "BLOCKED"),
               (Unchecked, "UNCHECKED"))

struct ExportPrivacyCheck {
  ExportPrivacyState state = ExportPrivacyState::Pending;
  std::optional<std::string> scan_job_id;  // the re-scan's job, when it was queued
  std::uint32_t findings = 0;              // what the re-scan stored
  std::uint32_t critical_pending = 0;
  std::optional<std::string> note;  // why it is UNCHECKED, in Spanish
  std::optional<std::string> checked_at;

  friend bool operator==(const ExportPrivacyCheck&, const ExportPrivacyCheck&) = default;
};

LUMI_JSON_RECORD(ExportPrivacyCheck, state, scan_job_id, findings, critical_pending, note, checked_at)
LUMI_JSON_EXTERN(ExportPrivacyCheck)

// One video export of a piece; each write of the export replaces the whole record. A draft has
// no privacy check; a final has one from the moment its file is in place.
struct ExportJob {
  std::string id;
  std::string job_id;
  std::string piece_id;
  std::string edl_id;
  std::uint32_t edl_revision = 0;
  std::optional<std::string> batch_id;
  ExportSettings settings;
  std::string output_dir;
  std::optional<std::string> output_file;
  ReviewStatus review_status_at_export = ReviewStatus::NoEvaluado;
  std::optional<ExportValidation> validation;
  bool completed = false;
  std::string created_at;
  std::optional<std::string> finished_at;
  std::optional<ExportPrivacyCheck> privacy_check;

  friend bool operator==(const ExportJob&, const ExportJob&) = default;
};

LUMI_JSON_RECORD_X(ExportJob, positional_tail(1), id, job_id, piece_id, edl_id, edl_revision, batch_id, settings,
                   output_dir, output_file, review_status_at_export, validation, completed, created_at, finished_at,
                   privacy_check)
LUMI_JSON_EXTERN(ExportJob)

// ---- ingest -----------------------------------------------------------------------------------------

// The check of a session's recorded files. Segments are named "<track dir>/<file>".
struct IngestReport {
  std::string session_id;
  std::uint32_t tracks_ok = 0;
  std::uint32_t segments_checked = 0;
  std::vector<std::string> segments_hash_mismatch;
  std::vector<std::string> segments_missing;
  std::vector<std::string> segments_unreadable;
  std::optional<double> av_offset_start_ms;
  std::optional<double> av_offset_end_ms;
  double duration_ms = 0;
  bool passed = false;

  friend bool operator==(const IngestReport&, const IngestReport&) = default;
};

LUMI_JSON_RECORD(IngestReport, session_id, tracks_ok, segments_checked, segments_hash_mismatch, segments_missing,
                 segments_unreadable, av_offset_start_ms, av_offset_end_ms, duration_ms, passed)
LUMI_JSON_EXTERN(IngestReport)

}  // namespace contracts::media
