// The interfaces through which areas reach each other's services, and the plain records that
// cross them.
//
// Every implementation may be called from several threads at once and is held behind a
// std::shared_ptr. Operations that take long (network, files, child processes) are plain
// blocking calls: callers run them on a worker thread, never on the main thread. Cancellation
// reaches them through the ProgressSink they are given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/ai.hpp"
#include "contracts/capability.hpp"
#include "contracts/capture.hpp"
#include "contracts/error.hpp"
#include "contracts/forward.hpp"
#include "contracts/json/dialect.hpp"

namespace contracts::traits {

// ---- Records ---------------------------------------------------------------------------------

// One vocabulary replacement applied to recognised words. Read from {"from","to"} or from a
// two-element array of texts, from first.
struct Replacement {
  std::string from;
  std::string to;

  friend bool operator==(const Replacement&, const Replacement&) = default;
};

LUMI_JSON_RECORD(Replacement, from, to)
LUMI_JSON_EXTERN(Replacement)

// The review gate's answer for one piece. Written only.
struct ExportClearance {
  std::string piece_id;
  domain::ReviewStatus review_status{};
  bool human_approved = false;
  std::vector<std::string> blocking;
  std::vector<std::string> draft_only_reasons;

  friend bool operator==(const ExportClearance&, const ExportClearance&) = default;
};

// Writing it needs the JSON declaration of domain::ReviewStatus: include the header that defines
// that vocabulary where a clearance is written.
LUMI_JSON_RECORD(ExportClearance, piece_id, review_status, human_approved, blocking, draft_only_reasons)
LUMI_JSON_EXTERN(ExportClearance)

// Texts to ship with an exported piece. Written only.
struct CompanionReferences {
  std::vector<std::string> references;
  std::vector<std::string> coi_statements;
  std::vector<std::string> limitations;

  friend bool operator==(const CompanionReferences&, const CompanionReferences&) = default;
};

LUMI_JSON_RECORD(CompanionReferences, references, coi_statements, limitations)
LUMI_JSON_EXTERN(CompanionReferences)

// One text block of a deck for the review (no JSON form).
struct LinkedDeckBlock {
  std::string slide_id;
  std::string location;  // element id, or "notas" for the speaker notes
  std::string text;      // trimmed, never empty
  std::vector<std::string> source_ids;
  std::uint32_t slide_number = 1;  // from 1

  friend bool operator==(const LinkedDeckBlock&, const LinkedDeckBlock&) = default;
};

// One slide deck linked to a piece as the piece review sees it (no JSON form).
struct LinkedDeck {
  std::string deck_id;
  std::string piece_id;  // filled by the deck links; the review does not read it
  std::string title;
  std::string content_hash;
  std::vector<LinkedDeckBlock> blocks;
  std::vector<std::string> source_ids;
  std::optional<std::uint32_t> privacy_critical_pending;  // none when unknown
  std::uint32_t revision = 0;

  friend bool operator==(const LinkedDeck&, const LinkedDeck&) = default;
};

// One line of text read from an image; edges and sizes are fractions of the image, 0..1.
struct ScreenTextLine {
  std::string text;
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  float confidence = 0.0f;
  bool flagged = false;

  friend bool operator==(const ScreenTextLine&, const ScreenTextLine&) = default;
};

// How FFmpeg opens one capture device for one track.
struct CaptureInputSpec {
  std::vector<std::string> input_args;
  std::string clock_source;  // "device-wallclock", ...
  std::uint8_t input_code = 0;

  friend bool operator==(const CaptureInputSpec&, const CaptureInputSpec&) = default;
};

// The options of one transcription.
struct TranscriptionOptions {
  std::string language;  // blank means "es"
  std::vector<std::string> vocabulary;
  std::vector<Replacement> replacements;
  std::optional<std::string> model;  // none: the default model

  friend bool operator==(const TranscriptionOptions&, const TranscriptionOptions&) = default;
};

// One literature search put to a bibliographic provider.
struct EvidenceSearch {
  std::string query;
  std::optional<std::int32_t> from_year;
  std::uint32_t max_results = 0;  // each provider clamps it to its own range

  friend bool operator==(const EvidenceSearch&, const EvidenceSearch&) = default;
};

// ---- Interfaces ------------------------------------------------------------------------------

// Long operations report here and ask whether to stop. A false `report` and a true
// `is_cancelled` both mean: stop.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // `progress` is a fraction 0..1 or none; `step` a Spanish sentence for the user.
  // Answers true to go on, false once the operation is cancelled.
  virtual bool report(std::optional<float> progress, std::string_view step) = 0;
  virtual bool is_cancelled() const = 0;
  // The token that fires when the operation is cancelled, for handing to child processes and
  // waits. A sink that cannot be cancelled gives a token that never fires.
  virtual std::stop_token stop_token() const { return {}; }
};

// The sink for an operation that runs outside a job: ignores everything, never cancels.
class NoProgress final : public ProgressSink {
 public:
  bool report(std::optional<float>, std::string_view) override { return true; }
  bool is_cancelled() const override { return false; }
};

// Secrets kept outside the database.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Stores the value, replacing an existing one.
  virtual Status set(std::string_view key, std::string_view value) = 0;
  // None when nothing is stored under the key.
  virtual Result<std::optional<std::string>> get(std::string_view key) = 0;
  // Deletes the value; deleting a missing key succeeds.
  virtual Status remove(std::string_view key) = 0;
  // A short text naming the store ("os-keychain", "memory").
  virtual std::string backend() const = 0;
};

// Speech to text.
class TranscriptionEngine {
 public:
  virtual ~TranscriptionEngine() = default;
  // "whisper.cpp" or "lumivale-cloud".
  virtual std::string name() const = 0;
  // Whether the engine can run now. Never fails.
  virtual capability::Capability capability() = 0;
  // Transcribes a 16 kHz mono WAV; `offset_ns` is added to every recognised time.
  virtual Result<media::TimecodedTranscript> transcribe(std::string_view session_id,
                                                        const std::filesystem::path& audio,
                                                        std::int64_t offset_ns, const TranscriptionOptions& options,
                                                        ProgressSink& progress) = 0;
};

// A bibliographic service.
class EvidenceProvider {
 public:
  virtual ~EvidenceProvider() = default;
  // "pubmed", "crossref" or "openalex".
  virtual std::string name() const = 0;
  // None when the service knows no such DOI.
  virtual Result<std::optional<evidence::SourceRecord>> resolve_doi(std::string_view doi) = 0;
  // None when unknown; UNSUPPORTED from a provider that cannot resolve PMIDs.
  virtual Result<std::optional<evidence::SourceRecord>> resolve_pmid(std::string_view pmid) = 0;
  virtual Result<std::vector<evidence::SourceRecord>> search(const EvidenceSearch& search) = 0;
};

inline constexpr std::string_view kDeviceMismatchMessage = "El dispositivo no sirve para este tipo de pista.";

// One family of capture devices, kept in the capture area's own list.
class CaptureAdapter {
 public:
  virtual ~CaptureAdapter() = default;
  virtual capture::CaptureBackend backend() const = 0;
  virtual std::vector<capability::Capability> capabilities() const = 0;
  // Devices of that kind; an empty list for kinds the adapter does not list.
  virtual Result<std::vector<capture::CaptureDevice>> list_devices(capture::DeviceKind kind) = 0;
  // The adapter's own checks for the normalised request; an empty list when it has none.
  virtual Result<std::vector<capture::PreflightCheck>> preflight(const capture::RecordingConfig& request) = 0;
  // How FFmpeg opens the track's device; a device that does not fit the track's kind fails
  // with INVALID_INPUT, kDeviceMismatchMessage and the device id as detail.
  virtual Result<CaptureInputSpec> input_for(const capture::TrackRequest& track) = 0;
};

// The only way to a language model.
class AiGateway {
 public:
  virtual ~AiGateway() = default;
  // Keeps the request under a new token; nothing is sent.
  virtual Result<ai::PendingAiRequest> prepare(ai::AiTextRequest request) = 0;
  // Sends the pending request once the user has authorised it.
  virtual Result<ai::AiTextResponse> complete_pending(std::string_view token, ProgressSink& progress) = 0;
  // The enabled provider assigned to the task, with the task's model; none when there is none.
  virtual Result<std::optional<ai::AiProviderConfig>> provider_for(ai::AiTask task) = 0;
  // prepare, then complete_pending when a standing consent covers the preview; otherwise the
  // pending request is dropped and the call fails with CONSENT_REQUIRED.
  virtual Result<ai::AiTextResponse> complete(ai::AiTextRequest request, ProgressSink& progress) = 0;
};

// One kind of model service, used only inside the gateway.
class AiTextProvider {
 public:
  virtual ~AiTextProvider() = default;
  virtual ai::AiCapabilities capabilities() const = 0;
  virtual Result<ai::AiTextResponse> complete(const ai::AiProviderConfig& provider, const ai::AiTextRequest& request,
                                              ProgressSink& progress) = 0;
};

// The evidence review's verdict for exports.
class ReviewGate {
 public:
  virtual ~ReviewGate() = default;
  virtual Result<ExportClearance> export_clearance(std::string_view piece_id) = 0;
  virtual Result<CompanionReferences> companion_references(std::string_view piece_id) = 0;
};

// Media work for other areas.
class VideoProcessor {
 public:
  virtual ~VideoProcessor() = default;
  // Path of the track's analysis audio (16 kHz mono 16-bit WAV).
  virtual Result<std::filesystem::path> extract_analysis_audio(std::string_view session_id, std::string_view track_id,
                                                               ProgressSink& progress) = 0;
  // Path of one still image of the track at that time.
  virtual Result<std::filesystem::path> extract_frame(std::string_view session_id, std::string_view track_id,
                                                      std::int64_t time_ns) = 0;
};

// Rendering an edit decision list to a file.
class ExportRenderer {
 public:
  virtual ~ExportRenderer() = default;
  // Renders, then validates the written file.
  virtual Result<media::ExportValidation> render(const media::EditDecisionList& edit_list,
                                                 const media::ExportSettings& settings,
                                                 const std::filesystem::path& output, ProgressSink& progress) = 0;
  virtual Result<media::ExportValidation> validate(const std::filesystem::path& file,
                                                   const media::ExportSettings& settings,
                                                   double expected_duration_ms) = 0;
};

// Which slide decks belong to which piece.
class DeckLinks {
 public:
  virtual ~DeckLinks() = default;
  // The piece's decks that are not archived, by creation time then id.
  virtual Result<std::vector<LinkedDeck>> decks_for_piece(std::string_view piece_id) = 0;
  // The piece the deck is linked to, or none.
  virtual Result<std::optional<std::string>> piece_for_deck(std::string_view deck_id) = 0;
};

// Text visible in a still image.
class ScreenTextReader {
 public:
  virtual ~ScreenTextReader() = default;
  virtual Result<std::vector<ScreenTextLine>> read_image(const std::filesystem::path& image) = 0;
};

// Patient data in a text. Never fails.
class PrivacyScanner {
 public:
  virtual ~PrivacyScanner() = default;
  virtual privacy::PrivacyScanResult scan_text(std::string_view subject_type, std::string_view subject_id,
                                               std::string_view text) = 0;
};

// The stored patient-data findings of a text, kept up to date: whoever reviews or seals a text has
// it scanned first, unless the subject's stored findings are already those of this very text.
// A part of a scanned text that shows on a timeline: characters (code points) [char_start,
// char_end) of the text are the text of the edit list's item `item_id`, seen over `range`.
struct TimedSpan {
  std::uint32_t char_start = 0;
  std::uint32_t char_end = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::string item_id;
  friend bool operator==(const TimedSpan&, const TimedSpan&) = default;
};

class TextFindings {
 public:
  virtual ~TextFindings() = default;
  // Answers whether the text was scanned now.
  virtual Result<bool> ensure_scanned(std::string_view subject_type, std::string_view subject_id,
                                      std::string_view text) = 0;
  // As ensure_scanned(); a finding inside one of the spans is located at its item and time
  // instead of at its characters.
  virtual Result<bool> ensure_scanned_timed(std::string_view subject_type, std::string_view subject_id,
                                            std::string_view text, const std::vector<TimedSpan>& spans) {
    (void)spans;
    return ensure_scanned(subject_type, subject_id, text);
  }
};

// One area's features as they are at the moment of the call. Cannot fail.
using CapabilitySource = std::function<std::vector<capability::Capability>()>;

// The detail of the error that services holding a weak reference give once the context is gone.
inline constexpr std::string_view kContextGoneDetail = "el contexto de aplicación ya no existe";

}  // namespace contracts::traits
