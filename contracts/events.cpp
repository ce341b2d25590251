/*
 * Builds application events and names their types. Each factory wraps its arguments in one payload
 * struct, and the variant alternative this selects is the event's kind; no separate kind is
 * stored. The type text is then looked up by that index, so enum, variant and JSON tags must keep
 * one order.
 */
#include "contracts/events.hpp"
#include "contracts/json/instantiate.hpp"

namespace contracts::events {

// Checks the number of alternatives, not their order: two swapped alternatives would still pass,
// and kind() would then report the wrong kind.
static_assert(std::variant_size_v<EventPayload> == kEventKindCount);

std::string_view event_type_text(EventKind kind) noexcept {
  // The tags are those of the union declaration, by position: EntityChanged is 5 and gives
  // "ENTITY_CHANGED".
  return json::detail::UnionCodec<EventPayload>::meta().tags[static_cast<std::size_t>(kind)];
}

AppEvent AppEvent::job_updated(jobs::JobStatus status) { return AppEvent{EventPayload{std::move(status)}}; }

AppEvent AppEvent::recording_state_changed(std::string session_id, capture::RecordingState state) {
  return AppEvent{RecordingStateChanged{std::move(session_id), state}};
}

AppEvent AppEvent::capture_meters(capture::CaptureMeters meters) { return AppEvent{EventPayload{std::move(meters)}}; }

// The incident alone is not a payload alternative; CaptureIncidentLogged pairs it with its
// session.
AppEvent AppEvent::capture_incident(std::string session_id, capture::CaptureIncident incident) {
  return AppEvent{CaptureIncidentLogged{std::move(session_id), std::move(incident)}};
}

AppEvent AppEvent::prompter_progress(PrompterProgress progress) { return AppEvent{std::move(progress)}; }

AppEvent AppEvent::entity_changed(std::string entity, std::string id) {
  return AppEvent{EntityChanged{std::move(entity), std::move(id)}};
}

AppEvent AppEvent::review_invalidated(std::vector<std::string> piece_ids, std::string reason) {
  return AppEvent{ReviewInvalidated{std::move(piece_ids), std::move(reason)}};
}

AppEvent AppEvent::guardian_alert_raised(std::string alert_id) {
  return AppEvent{GuardianAlertRaised{std::move(alert_id)}};
}

AppEvent AppEvent::connectivity_changed(bool online) { return AppEvent{ConnectivityChanged{online}}; }

// Both texts are taken as given; the level is not checked against a list.
AppEvent AppEvent::notice(std::string level, std::string message) {
  return AppEvent{Notice{std::move(level), std::move(message)}};
}

}  // namespace contracts::events

LUMI_JSON_INSTANTIATE(contracts::events::RecordingStateChanged)
LUMI_JSON_INSTANTIATE(contracts::events::CaptureIncidentLogged)
LUMI_JSON_INSTANTIATE(contracts::events::PrompterProgress)
LUMI_JSON_INSTANTIATE(contracts::events::EntityChanged)
LUMI_JSON_INSTANTIATE(contracts::events::ReviewInvalidated)
LUMI_JSON_INSTANTIATE(contracts::events::GuardianAlertRaised)
LUMI_JSON_INSTANTIATE(contracts::events::ConnectivityChanged)
LUMI_JSON_INSTANTIATE(contracts::events::Notice)
LUMI_JSON_INSTANTIATE(contracts::events::EventPayload)
