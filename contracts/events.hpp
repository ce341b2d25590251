// Application events: what the back end publishes when something changes that the front end or a
// background listener must learn without asking.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contracts/capture.hpp"
#include "contracts/jobs.hpp"
#include "contracts/json/dialect.hpp"

namespace contracts::events {

// The ten kinds, in their fixed order.
enum class EventKind : std::uint8_t {
  JobUpdated,
  RecordingStateChanged,
  CaptureMeters,
  CaptureIncident,
  PrompterProgress,
  EntityChanged,
  ReviewInvalidated,
  GuardianAlertRaised,
  ConnectivityChanged,
  Notice,
};

inline constexpr int kEventKindCount = 10;

// "JOB_UPDATED", "RECORDING_STATE_CHANGED", ...
std::string_view event_type_text(EventKind kind) noexcept;

// Payloads of the kinds that carry a small object (JOB_UPDATED carries a JobStatus and
// CAPTURE_METERS a CaptureMeters). No field is optional; the JSON keys follow field order.
struct RecordingStateChanged {
  std::string session_id;
  capture::RecordingState state = capture::RecordingState::Idle;
  friend bool operator==(const RecordingStateChanged&, const RecordingStateChanged&) = default;
};
LUMI_JSON_RECORD(RecordingStateChanged, session_id, state)
LUMI_JSON_EXTERN(RecordingStateChanged)

struct CaptureIncidentLogged {
  std::string session_id;
  capture::CaptureIncident incident;
  friend bool operator==(const CaptureIncidentLogged&, const CaptureIncidentLogged&) = default;
};
LUMI_JSON_RECORD(CaptureIncidentLogged, session_id, incident)
LUMI_JSON_EXTERN(CaptureIncidentLogged)

inline constexpr std::string_view kPrompterModeVoice = "voice";
inline constexpr std::string_view kPrompterModeFixed = "fixed";

struct PrompterProgress {
  std::string session_id;
  std::string script_id;
  std::uint32_t word_index = 0;
  float confidence = 0.0f;  // a non-finite value is written as null
  std::string mode;         // "voice" or "fixed"
  friend bool operator==(const PrompterProgress&, const PrompterProgress&) = default;
};
LUMI_JSON_RECORD(PrompterProgress, session_id, script_id, word_index, confidence, mode)
LUMI_JSON_EXTERN(PrompterProgress)

struct EntityChanged {
  std::string entity;  // "project", "idea", "privacy_finding", ...
  std::string id;
  friend bool operator==(const EntityChanged&, const EntityChanged&) = default;
};
LUMI_JSON_RECORD(EntityChanged, entity, id)
LUMI_JSON_EXTERN(EntityChanged)

struct ReviewInvalidated {
  std::vector<std::string> piece_ids;
  std::string reason;
  friend bool operator==(const ReviewInvalidated&, const ReviewInvalidated&) = default;
};
LUMI_JSON_RECORD(ReviewInvalidated, piece_ids, reason)
LUMI_JSON_EXTERN(ReviewInvalidated)

struct GuardianAlertRaised {
  std::string alert_id;
  friend bool operator==(const GuardianAlertRaised&, const GuardianAlertRaised&) = default;
};
LUMI_JSON_RECORD(GuardianAlertRaised, alert_id)
LUMI_JSON_EXTERN(GuardianAlertRaised)

struct ConnectivityChanged {
  bool online = true;
  friend bool operator==(const ConnectivityChanged&, const ConnectivityChanged&) = default;
};
LUMI_JSON_RECORD(ConnectivityChanged, online)
LUMI_JSON_EXTERN(ConnectivityChanged)

struct Notice {
  std::string level;
  std::string message;
  friend bool operator==(const Notice&, const Notice&) = default;
};
LUMI_JSON_RECORD(Notice, level, message)
LUMI_JSON_EXTERN(Notice)

// Alternatives in EventKind order: the index of the held alternative is the kind.
using EventPayload = std::variant<jobs::JobStatus, RecordingStateChanged, capture::CaptureMeters,
                                  CaptureIncidentLogged, PrompterProgress, EntityChanged, ReviewInvalidated,
                                  GuardianAlertRaised, ConnectivityChanged, Notice>;

LUMI_JSON_UNION_ADJACENT(EventPayload, "type", "payload", (jobs::JobStatus, "JOB_UPDATED"),
                         (RecordingStateChanged, "RECORDING_STATE_CHANGED"), (capture::CaptureMeters, "CAPTURE_METERS"),
                         (CaptureIncidentLogged, "CAPTURE_INCIDENT"), (PrompterProgress, "PROMPTER_PROGRESS"),
                         (EntityChanged, "ENTITY_CHANGED"), (ReviewInvalidated, "REVIEW_INVALIDATED"),
                         (GuardianAlertRaised, "GUARDIAN_ALERT_RAISED"), (ConnectivityChanged, "CONNECTIVITY_CHANGED"),
                         (Notice, "NOTICE"))
LUMI_JSON_EXTERN(EventPayload)

// One event: a plain value owning its data, copied for each subscriber. Written as
// {"type":"…","payload":{…}} (json::to_text(event), compact, keys in field order, absent values
// as null); there is no reader.
struct AppEvent {
  EventPayload payload;

  EventKind kind() const noexcept { return static_cast<EventKind>(payload.index()); }
  std::string_view type_text() const noexcept { return event_type_text(kind()); }

  static AppEvent job_updated(jobs::JobStatus status);
  static AppEvent recording_state_changed(std::string session_id, capture::RecordingState state);
  static AppEvent capture_meters(capture::CaptureMeters meters);
  static AppEvent capture_incident(std::string session_id, capture::CaptureIncident incident);
  static AppEvent prompter_progress(PrompterProgress progress);
  static AppEvent entity_changed(std::string entity, std::string id);
  static AppEvent review_invalidated(std::vector<std::string> piece_ids, std::string reason);
  static AppEvent guardian_alert_raised(std::string alert_id);
  static AppEvent connectivity_changed(bool online);
  static AppEvent notice(std::string level, std::string message);

  friend bool operator==(const AppEvent&, const AppEvent&) = default;
};

}  // namespace contracts::events

namespace contracts::json {

// An event is written as its payload union; events are never read back.
template <>
struct Codec<events::AppEvent> {
  static void write_text(std::string& out, const events::AppEvent& v) {
    Codec<events::EventPayload>::write_text(out, v.payload);
  }
  static nlohmann::json to_value(const events::AppEvent& v) { return Codec<events::EventPayload>::to_value(v.payload); }
};

}  // namespace contracts::json
