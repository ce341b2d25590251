// Records of the patient-data guard: privacy findings and where they lie, the patient-data
// vocabularies, text-scan results, burned-in texts, consent decisions and the egress log.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"

namespace contracts::privacy {

// ---------------------------------------------------------------------------------------------
// Spans of time and regions of a picture used by frame and transcript locations.

// A span of a timeline in nanoseconds; no relation between the two values is enforced.
struct TimeRange {
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

// A rectangle in fractions (0..1) of the picture's width and height, origin top-left.
// Compared as floating-point numbers: 0.0 equals -0.0 and a NaN equals nothing.
struct NormRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  friend bool operator==(const NormRect&, const NormRect&) = default;
};

LUMI_JSON_RECORD(TimeRange, start_ns, end_ns)
LUMI_JSON_EXTERN(TimeRange)
LUMI_JSON_RECORD(NormRect, x, y, w, h)
LUMI_JSON_EXTERN(NormRect)

// ---------------------------------------------------------------------------------------------
// Vocabularies. Declaration order is the numeric order and the sort order.

enum class PiiCategory : std::uint8_t {
  NifNie,
  Phone,
  Email,
  Address,
  PersonName,
  AgeOrDate,
  MedicalRecordNumber,
  HospitalId,
  HealthCardNumber,
  Combination,
  Other,
};
inline constexpr std::size_t kPiiCategoryCount = 11;

enum class PrivacySeverity : std::uint8_t { Low, Medium, Critical };
inline constexpr std::size_t kPrivacySeverityCount = 3;

enum class FindingResolution : std::uint8_t { Pending, DismissedFalsePositive, Redacted, AcceptedRisk };
inline constexpr std::size_t kFindingResolutionCount = 4;

enum class ConsentScope : std::uint8_t { Operation, Project };
inline constexpr std::size_t kConsentScopeCount = 2;

enum class EgressCategory : std::uint8_t { Bibliography, AiText, ModelDownload, AudioTranscription };
inline constexpr std::size_t kEgressCategoryCount = 4;

enum class EgressVerdict : std::uint8_t {
  Allowed,
  BlockedHost,
  BlockedContentType,
  BlockedPrivacy,
  BlockedNoConsent,
  BlockedOfflineMode,
  BlockedScheme,
};
inline constexpr std::size_t kEgressVerdictCount = 7;

LUMI_JSON_ENUM(PiiCategory, (NifNie, "NIF_NIE"), (Phone, "PHONE"), (Email, "EMAIL"), (Address, "ADDRESS"),
               (PersonName, "PERSON_NAME"), (AgeOrDate, "AGE_OR_DATE"), (MedicalRecordNumber, "MEDICAL_RECORD_NUMBER"),
               (HospitalId, "HOSPITAL_ID"), (HealthCardNumber, "HEALTH_CARD_NUMBER"), (Combination, "COMBINATION"),
               (Other, "OTHER"))
LUMI_JSON_ENUM(PrivacySeverity, (Low, "LOW"), (Medium, "MEDIUM"), (Critical, "CRITICAL"))
LUMI_JSON_ENUM(FindingResolution, (Pending, "PENDING"), (DismissedFalsePositive, "DISMISSED_FALSE_POSITIVE"),
               (Redacted, "REDACTED"), (AcceptedRisk, "ACCEPTED_RISK"))
LUMI_JSON_ENUM(ConsentScope, (Operation, "OPERATION"), (Project, "PROJECT"))
LUMI_JSON_ENUM(EgressCategory, (Bibliography, "BIBLIOGRAPHY"), (AiText, "AI_TEXT"), (ModelDownload, "MODEL_DOWNLOAD"),
               (AudioTranscription, "AUDIO_TRANSCRIPTION"))
LUMI_JSON_ENUM(EgressVerdict, (Allowed, "ALLOWED"), (BlockedHost, "BLOCKED_HOST"),
               (BlockedContentType, "BLOCKED_CONTENT_TYPE"), (BlockedPrivacy, "BLOCKED_PRIVACY"),
               (BlockedNoConsent, "BLOCKED_NO_CONSENT"), (BlockedOfflineMode, "BLOCKED_OFFLINE_MODE"),
               (BlockedScheme, "BLOCKED_SCHEME"))

// Wire names ("NIF_NIE", "CRITICAL", ...): the JSON string and the text form in SQL columns.
std::string_view wire_name(PiiCategory v) noexcept;
std::string_view wire_name(PrivacySeverity v) noexcept;
std::string_view wire_name(FindingResolution v) noexcept;
std::string_view wire_name(ConsentScope v) noexcept;
std::string_view wire_name(EgressCategory v) noexcept;
std::string_view wire_name(EgressVerdict v) noexcept;

// Exact, case-sensitive lookup of a wire name.
template <class E>
std::optional<E> from_wire_name(std::string_view text) noexcept;

// The name under which a category is hashed into finding fingerprints ("NifNie", "HealthCardNumber").
// Fingerprints are stored and matched across scans: these texts never change.
std::string_view debug_name(PiiCategory v) noexcept;

// Spanish labels shown to the user.
std::string_view label(PiiCategory v) noexcept;
std::string_view label(PrivacySeverity v) noexcept;
std::string_view label(FindingResolution v) noexcept;

// The text form stored by the egress log for its `category` and `verdict` columns.
std::string as_string(EgressCategory v);
std::string as_string(EgressVerdict v);

// ---------------------------------------------------------------------------------------------
// Where a finding lies.

// Characters (code points) of a scanned text, end exclusive.
struct TextLocation {
  std::uint32_t char_start = 0;
  std::uint32_t char_end = 0;
  friend bool operator==(const TextLocation&, const TextLocation&) = default;
};

// A region of a video picture over a span of its timeline.
struct FrameLocation {
  TimeRange range;
  NormRect rect;
  std::string track_id;
  friend bool operator==(const FrameLocation&, const FrameLocation&) = default;
};

// A span of a timeline: of a transcript, or of an edit list, where `item_id` names the list's
// item whose text holds the finding.
struct TranscriptLocation {
  TimeRange range;
  std::optional<std::string> item_id;
  friend bool operator==(const TranscriptLocation&, const TranscriptLocation&) = default;
};

// Where a finding lies. Equal when the same alternative with equal fields.
using FindingLocation = std::variant<TextLocation, FrameLocation, TranscriptLocation>;

// "TEXT", "FRAME" or "TRANSCRIPT".
std::string_view location_type(const FindingLocation& l) noexcept;

LUMI_JSON_RECORD(TextLocation, char_start, char_end)
LUMI_JSON_EXTERN(TextLocation)
LUMI_JSON_RECORD(FrameLocation, range, rect, track_id)
LUMI_JSON_EXTERN(FrameLocation)
LUMI_JSON_RECORD(TranscriptLocation, range, item_id)
LUMI_JSON_EXTERN(TranscriptLocation)
LUMI_JSON_UNION_INTERNAL(FindingLocation, "type", (TextLocation, "TEXT"), (FrameLocation, "FRAME"),
                         (TranscriptLocation, "TRANSCRIPT"))
LUMI_JSON_EXTERN(FindingLocation)

// ---------------------------------------------------------------------------------------------
// One occurrence of patient data found in a subject.

struct PrivacyFinding {
  std::string id;
  std::string subject_type;
  std::string subject_id;
  PiiCategory category = PiiCategory::Other;
  PrivacySeverity severity = PrivacySeverity::Low;
  FindingLocation location{TextLocation{}};
  std::string excerpt_masked;
  std::string detector;
  std::string rule;
  float confidence = 0;
  FindingResolution resolution = FindingResolution::Pending;
  std::optional<std::string> resolved_at;
  std::optional<std::string> resolution_note;
  std::string created_at;

  // CRITICAL and still PENDING: such a finding holds an AI request back.
  bool critical_pending() const noexcept {
    return severity == PrivacySeverity::Critical && resolution == FindingResolution::Pending;
  }

  friend bool operator==(const PrivacyFinding&, const PrivacyFinding&) = default;
};

LUMI_JSON_RECORD(PrivacyFinding, id, subject_type, subject_id, category, severity, location, excerpt_masked, detector,
                 rule, confidence, resolution, resolved_at, resolution_note, created_at)
LUMI_JSON_EXTERN(PrivacyFinding)

inline constexpr std::string_view kPrivacyFindingTable = "privacy_findings";
inline constexpr std::string_view kPrivacyFindingEntity = "privacy_finding";
inline constexpr std::array<std::string_view, 3> kPrivacyFindingKeyColumns{"subject_type", "subject_id",
                                                                            "resolution"};
// The values of the key columns, in column order.
std::vector<std::optional<std::string>> privacy_finding_keys(const PrivacyFinding& f);

std::uint32_t count_critical_pending(const std::vector<PrivacyFinding>& findings) noexcept;

// Listing order of a subject's findings: more severe first, then older `created_at` first
// (byte-wise). A stable sort keeps the given order among exact ties.
void sort_by_severity(std::vector<PrivacyFinding>& findings);

// ---------------------------------------------------------------------------------------------
// The answer of one text scan.

inline constexpr std::string_view kScanDisclaimer =
    "El análisis es local y automático: puede pasar por alto datos personales o marcar texto que no "
    "lo es. No garantiza el anonimato; revisa siempre el contenido antes de compartirlo.";

struct PrivacyScanResult {
  std::vector<PrivacyFinding> findings;
  std::uint32_t critical_pending = 0;
  std::string redacted_text;
  std::string disclaimer;

  friend bool operator==(const PrivacyScanResult&, const PrivacyScanResult&) = default;
};

LUMI_JSON_RECORD(PrivacyScanResult, findings, critical_pending, redacted_text, disclaimer)
LUMI_JSON_EXTERN(PrivacyScanResult)

// Builds a result whose count is derived from the findings and whose notice is the fixed one.
PrivacyScanResult make_scan_result(std::vector<PrivacyFinding> findings, std::string redacted_text);

// A text the render draws into the picture, with the span during which it is visible.
struct BurnedText {
  TimeRange range;
  std::string text;
  friend bool operator==(const BurnedText&, const BurnedText&) = default;
};

LUMI_JSON_RECORD(BurnedText, range, text)
LUMI_JSON_EXTERN(BurnedText)

// ---------------------------------------------------------------------------------------------
// The user's permission to send text to an outside AI provider.

struct ConsentDecision {
  std::string id;
  ConsentScope scope = ConsentScope::Operation;
  std::optional<std::string> project_id;
  std::string task;
  std::string provider;
  std::string destination_host;
  bool granted = true;
  std::optional<std::string> payload_sha256;
  std::int64_t payload_chars = 0;
  std::string decided_at;
  std::optional<std::string> revoked_at;

  // PROJECT scope, granted and not revoked.
  bool standing() const noexcept { return scope == ConsentScope::Project && granted && !revoked_at; }

  friend bool operator==(const ConsentDecision&, const ConsentDecision&) = default;
};

LUMI_JSON_RECORD(ConsentDecision, id, scope, project_id, task, provider, destination_host, granted, payload_sha256,
                 payload_chars, decided_at, revoked_at)
LUMI_JSON_EXTERN(ConsentDecision)

inline constexpr std::string_view kConsentTable = "consent_decisions";

// ---------------------------------------------------------------------------------------------
// One outgoing request as the egress firewall logged it.

inline constexpr std::string_view kInvalidUrlHost = "(url no válida)";

struct EgressLogEntry {
  std::string id;
  std::string at;
  EgressCategory category = EgressCategory::Bibliography;
  std::string host;
  std::string method;
  std::string path;
  EgressVerdict verdict = EgressVerdict::Allowed;
  std::int64_t request_bytes = 0;
  std::optional<std::string> content_type;
  std::optional<std::uint16_t> status;
  std::optional<std::string> consent_id;
  std::string origin;

  friend bool operator==(const EgressLogEntry&, const EgressLogEntry&) = default;
};

LUMI_JSON_RECORD(EgressLogEntry, id, at, category, host, method, path, verdict, request_bytes, content_type, status,
                 consent_id, origin)
LUMI_JSON_EXTERN(EgressLogEntry)

inline constexpr std::string_view kEgressLogTable = "egress_log";
inline constexpr std::string_view kExtraHostsSetting = "egress.extra_hosts";

// Hosts allowed at run time beyond the built-in rules, each with its rule's category.
struct ExtraHost {
  std::string host;
  EgressCategory category = EgressCategory::Bibliography;
  friend bool operator==(const ExtraHost&, const ExtraHost&) = default;
};

// Compact JSON text of the setting: [["host","CATEGORY"],...] in the given order; "[]" when empty.
std::string write_extra_hosts(const std::vector<ExtraHost>& hosts);
// Reads the setting's parsed value: a list of two-element [text, category] lists (the category as
// its string or as {"NAME": null}). Any other shape rejects the whole list.
Result<std::vector<ExtraHost>> read_extra_hosts(const nlohmann::json& value);

}  // namespace contracts::privacy
