/*
 * Holds the text tables of the privacy vocabularies, and the helpers that count, order and package
 * findings and that write and read the list of extra hosts. An enum's numeric value is its
 * position in the tables: wire_name, debug_name and label index by it, and from_wire_name searches
 * the same wire table and turns the position back into the enum. The order of each table must
 * therefore follow the enum's values. The functions keep no state between calls.
 */
#include "contracts/privacy_records.hpp"
#include "contracts/json/instantiate.hpp"

#include <algorithm>


namespace contracts::privacy {
namespace {

// The three category tables run in parallel: position 0 is "NIF_NIE" here, "NifNie" in
// kCategoryDebug and "DNI / NIE" in kCategoryLabel. A new category needs an entry at the same
// position in all three. An array given too few strings still compiles and leaves empty names at
// its end.
constexpr std::array<std::string_view, kPiiCategoryCount> kCategoryWire{
    "NIF_NIE",       "PHONE",       "EMAIL",       "ADDRESS", "PERSON_NAME", "AGE_OR_DATE", "MEDICAL_RECORD_NUMBER",
    "HOSPITAL_ID", "HEALTH_CARD_NUMBER", "COMBINATION", "OTHER"};
constexpr std::array<std::string_view, kPiiCategoryCount> kCategoryDebug{
    "NifNie",     "Phone",      "Email",            "Address",     "PersonName", "AgeOrDate",
    "MedicalRecordNumber", "HospitalId", "HealthCardNumber", "Combination", "Other"};
constexpr std::array<std::string_view, kPiiCategoryCount> kCategoryLabel{
    "DNI / NIE",
    "Teléfono",
    "Correo electrónico",
    "Dirección",
    "Nombre de persona",
    "Fecha o edad",
    "Número de historia clínica",
    "Identificador hospitalario",
    "Tarjeta sanitaria",
    "Combinación identificativa",
    "Otro dato personal"};

constexpr std::array<std::string_view, kPrivacySeverityCount> kSeverityWire{"LOW", "MEDIUM", "CRITICAL"};
constexpr std::array<std::string_view, kPrivacySeverityCount> kSeverityLabel{"Informativo", "Aviso", "Crítico"};

constexpr std::array<std::string_view, kFindingResolutionCount> kResolutionWire{
    "PENDING", "DISMISSED_FALSE_POSITIVE", "REDACTED", "ACCEPTED_RISK"};
constexpr std::array<std::string_view, kFindingResolutionCount> kResolutionLabel{
    "Pendiente", "No es un dato personal", "Redactado", "Riesgo asumido"};

constexpr std::array<std::string_view, kConsentScopeCount> kScopeWire{"OPERATION", "PROJECT"};

constexpr std::array<std::string_view, kEgressCategoryCount> kEgressCategoryWire{
    "BIBLIOGRAPHY", "AI_TEXT", "MODEL_DOWNLOAD", "AUDIO_TRANSCRIPTION"};

constexpr std::array<std::string_view, kEgressVerdictCount> kEgressVerdictWire{
    "ALLOWED",          "BLOCKED_HOST",         "BLOCKED_CONTENT_TYPE", "BLOCKED_PRIVACY",
    "BLOCKED_NO_CONSENT", "BLOCKED_OFFLINE_MODE", "BLOCKED_SCHEME"};

// Exact, case-sensitive search: "EMAIL" in kCategoryWire matches at i = 2 and gives the category
// whose value is 2. Text that matches no entry gives nothing. E appears only in the return type,
// so callers must name it.
template <class E, std::size_t N>
std::optional<E> lookup(const std::array<std::string_view, N>& names, std::string_view text) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The result goes straight into operator[], which checks no range, so v must be a declared
// enumerator.
template <class E>
std::size_t idx(E v) noexcept {
  return static_cast<std::size_t>(v);
}

}  // namespace

// The views returned here point at string literals and stay valid for the whole run.
std::string_view wire_name(PiiCategory v) noexcept { return kCategoryWire[idx(v)]; }
std::string_view wire_name(PrivacySeverity v) noexcept { return kSeverityWire[idx(v)]; }
std::string_view wire_name(FindingResolution v) noexcept { return kResolutionWire[idx(v)]; }
std::string_view wire_name(ConsentScope v) noexcept { return kScopeWire[idx(v)]; }
std::string_view wire_name(EgressCategory v) noexcept { return kEgressCategoryWire[idx(v)]; }
std::string_view wire_name(EgressVerdict v) noexcept { return kEgressVerdictWire[idx(v)]; }

template <>
std::optional<PiiCategory> from_wire_name<PiiCategory>(std::string_view t) noexcept {
  return lookup<PiiCategory>(kCategoryWire, t);
}
template <>
std::optional<PrivacySeverity> from_wire_name<PrivacySeverity>(std::string_view t) noexcept {
  return lookup<PrivacySeverity>(kSeverityWire, t);
}
template <>
std::optional<FindingResolution> from_wire_name<FindingResolution>(std::string_view t) noexcept {
  return lookup<FindingResolution>(kResolutionWire, t);
}
template <>
std::optional<ConsentScope> from_wire_name<ConsentScope>(std::string_view t) noexcept {
  return lookup<ConsentScope>(kScopeWire, t);
}
template <>
std::optional<EgressCategory> from_wire_name<EgressCategory>(std::string_view t) noexcept {
  return lookup<EgressCategory>(kEgressCategoryWire, t);
}
template <>
std::optional<EgressVerdict> from_wire_name<EgressVerdict>(std::string_view t) noexcept {
  return lookup<EgressVerdict>(kEgressVerdictWire, t);
}

std::string_view debug_name(PiiCategory v) noexcept { return kCategoryDebug[idx(v)]; }
std::string_view label(PiiCategory v) noexcept { return kCategoryLabel[idx(v)]; }
std::string_view label(PrivacySeverity v) noexcept { return kSeverityLabel[idx(v)]; }
std::string_view label(FindingResolution v) noexcept { return kResolutionLabel[idx(v)]; }

std::string as_string(EgressCategory v) { return std::string(wire_name(v)); }
std::string as_string(EgressVerdict v) { return std::string(wire_name(v)); }

// index() gives the position of the alternative held, so kNames must keep the order in which
// FindingLocation lists its alternatives.
std::string_view location_type(const FindingLocation& l) noexcept {
  static constexpr std::array<std::string_view, 3> kNames{"TEXT", "FRAME", "TRANSCRIPT"};
  return kNames[l.index()];
}

// The order of the keys is fixed: subject type, subject id, resolution. The last is the wire text,
// so resolving a finding changes its keys.
std::vector<std::optional<std::string>> privacy_finding_keys(const PrivacyFinding& f) {
  return {f.subject_type, f.subject_id, std::string(wire_name(f.resolution))};
}

std::uint32_t count_critical_pending(const std::vector<PrivacyFinding>& findings) noexcept {
  std::uint32_t n = 0;
  for (const auto& f : findings) n += f.critical_pending() ? 1u : 0u;
  return n;
}

void sort_by_severity(std::vector<PrivacyFinding>& findings) {
  // Higher severity comes first, then the smaller created_at; findings equal in both keep their
  // incoming order. CRITICAL at 20, MEDIUM at 10 and CRITICAL at 5 become CRITICAL 5, CRITICAL 20,
  // MEDIUM 10.
  std::stable_sort(findings.begin(), findings.end(), [](const PrivacyFinding& a, const PrivacyFinding& b) {
    if (a.severity != b.severity) return a.severity > b.severity;
    return a.created_at < b.created_at;
  });
}

PrivacyScanResult make_scan_result(std::vector<PrivacyFinding> findings, std::string redacted_text) {
  PrivacyScanResult r;
  // The count must be taken before the next line moves the findings away. They are stored in the
  // order given; no sorting happens here.
  r.critical_pending = count_critical_pending(findings);
  r.findings = std::move(findings);
  r.redacted_text = std::move(redacted_text);
  r.disclaimer = std::string(kScanDisclaimer);
  return r;
}

// Writes an array of two-element arrays, [[host,category],[host,category]], the shape
// read_extra_hosts accepts; no hosts give "[]". Only the brackets and commas are added by hand,
// and json::to_text supplies both values.
std::string write_extra_hosts(const std::vector<ExtraHost>& hosts) {
  std::string out = "[";
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (i) out += ',';
    out += '[';
    out += json::to_text(hosts[i].host);
    out += ',';
    out += json::to_text(hosts[i].category);
    out += ']';
  }
  out += ']';
  return out;
}

// All or nothing: the first bad pair ends the read with an error and the pairs already collected
// are dropped. An empty array gives an empty list, and repeated hosts are kept as they come.
Result<std::vector<ExtraHost>> read_extra_hosts(const nlohmann::json& value) {
  if (!value.is_array()) return fail(AppError::from_json("invalid type: expected a sequence"));
  std::vector<ExtraHost> out;
  for (const auto& pair : value) {
    // The order of the tests matters: pair[0] may be looked at only once the value is known to be
    // an array of two.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string())
      return fail(AppError::from_json("invalid value: expected a [host, category] pair"));
    auto cat = json::from_value<EgressCategory>(pair[1]);
    // The category's own error text is kept and wrapped as an AppError, the error type of the
    // other failures here.
    if (!cat) return fail(AppError::from_json(cat.error().text()));
    out.push_back(ExtraHost{pair[0].get<std::string>(), *cat});
  }
  return out;
}

}  // namespace contracts::privacy

// The types nested in others, such as the location kinds, have their own lines beside the records.
LUMI_JSON_INSTANTIATE(contracts::privacy::TimeRange)
LUMI_JSON_INSTANTIATE(contracts::privacy::NormRect)
LUMI_JSON_INSTANTIATE(contracts::privacy::TextLocation)
LUMI_JSON_INSTANTIATE(contracts::privacy::FrameLocation)
LUMI_JSON_INSTANTIATE(contracts::privacy::TranscriptLocation)
LUMI_JSON_INSTANTIATE(contracts::privacy::FindingLocation)
LUMI_JSON_INSTANTIATE(contracts::privacy::PrivacyFinding)
LUMI_JSON_INSTANTIATE(contracts::privacy::PrivacyScanResult)
LUMI_JSON_INSTANTIATE(contracts::privacy::BurnedText)
LUMI_JSON_INSTANTIATE(contracts::privacy::ConsentDecision)
LUMI_JSON_INSTANTIATE(contracts::privacy::EgressLogEntry)
