// The argument and answer records of the capture commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/actor/actor.hpp"
#include "contracts/capture_records.hpp"
#include "contracts/json/dialect.hpp"

namespace capture::types {

using actor::MarkerArgs;
using actor::PreviewStream;

// The member is named again in the macro below the struct. A new member has to be added to both
// places to take part in the JSON form.
struct SessionArg {
  std::string session_id;
  friend bool operator==(const SessionArg&, const SessionArg&) = default;
};
LUMI_JSON_RECORD(SessionArg, session_id)

struct PreflightArgs {
  contracts::capture::RecordingConfig config;
  friend bool operator==(const PreflightArgs&, const PreflightArgs&) = default;
};
LUMI_JSON_RECORD(PreflightArgs, config)

struct StatusArgs {
  // No value is different from an empty string, so a caller can leave the session out.
  std::optional<std::string> session_id;
  friend bool operator==(const StatusArgs&, const StatusArgs&) = default;
};
LUMI_JSON_RECORD(StatusArgs, session_id)

struct DevicesArgs {
  // Unset means that no kind was named, which no DeviceKind value has to stand for.
  std::optional<contracts::capture::DeviceKind> kind;
  friend bool operator==(const DevicesArgs&, const DevicesArgs&) = default;
};
LUMI_JSON_RECORD(DevicesArgs, kind)

struct PreflightResult {
  // Optional, so the checks can be returned even when there is no session to go with them.
  std::optional<contracts::capture::RecordingSession> session;
  std::vector<contracts::capture::PreflightCheck> checks;
  bool ready = false;
  std::vector<PreviewStream> preview_streams;
  std::int64_t estimated_bytes_per_minute = 0;
  // -1 cannot be a real amount, so a figure that was never filled in is not mistaken for a full
  // disk with 0 bytes free.
  std::int64_t disk_free_bytes = -1;
  double estimated_minutes_available = 0;
  // Compares every member, the floating-point estimate included, with no tolerance.
  friend bool operator==(const PreflightResult&, const PreflightResult&) = default;
};
LUMI_JSON_RECORD(PreflightResult, session, checks, ready, preview_streams, estimated_bytes_per_minute,
                 disk_free_bytes, estimated_minutes_available)

struct CaptureStatus {
  // A default-made status has no session, is not active and has no meters, which is a valid answer
  // when nothing is being recorded.
  std::optional<contracts::capture::RecordingSession> session;
  bool active = false;
  std::optional<contracts::capture::CaptureMeters> meters;
  std::vector<PreviewStream> preview_streams;
  friend bool operator==(const CaptureStatus&, const CaptureStatus&) = default;
};
LUMI_JSON_RECORD(CaptureStatus, session, active, meters, preview_streams)

struct NotesSetArgs {
  std::string session_id;
  std::string text;
  friend bool operator==(const NotesSetArgs&, const NotesSetArgs&) = default;
};
LUMI_JSON_RECORD(NotesSetArgs, session_id, text)

// A session's notes: "" and no timestamp until the first save.
struct SessionNotes {
  std::string session_id;
  std::string text;
  // Tells notes saved as empty text, which have a timestamp, from notes never saved.
  std::optional<std::string> updated_at;
  friend bool operator==(const SessionNotes&, const SessionNotes&) = default;
};
LUMI_JSON_RECORD(SessionNotes, session_id, text, updated_at)

}  // namespace capture::types
