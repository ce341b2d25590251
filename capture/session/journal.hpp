// The session journal "journal.jsonl": what happened during a recording, one compact JSON object
// per line tagged by "t", each line flushed to the device as it is written. Recovery rebuilds
// from it what the manifest may not have caught up with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contracts/capture_records.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"

namespace capture::session {

inline constexpr std::string_view kJournalName = "journal.jsonl";

namespace entry {

struct Header {
  std::uint32_t schema_version = 1;
  std::string session_id;
  std::string created_at;
  friend bool operator==(const Header&, const Header&) = default;
};
struct RunStarted {
  std::uint32_t run = 0;
  std::int64_t at_ns = 0;
  std::string wallclock;
  std::uint32_t pid = 0;
  friend bool operator==(const RunStarted&, const RunStarted&) = default;
};
struct TrackStart {
  std::uint32_t run = 0;
  std::string track_id;
  std::int64_t start_ns = 0;
  std::string clock_source;
  friend bool operator==(const TrackStart&, const TrackStart&) = default;
};
struct Segment {
  std::uint32_t run = 0;
  std::string track_id;
  contracts::capture::Segment segment;
  friend bool operator==(const Segment&, const Segment&) = default;
};
struct Marker {
  contracts::capture::SessionMarker marker;
  friend bool operator==(const Marker&, const Marker&) = default;
};
struct Incident {
  contracts::capture::CaptureIncident incident;
  friend bool operator==(const Incident&, const Incident&) = default;
};
struct Paused {
  std::int64_t at_ns = 0;
  friend bool operator==(const Paused&, const Paused&) = default;
};
struct Resumed {
  std::int64_t at_ns = 0;
  std::int64_t paused_from_ns = 0;
  friend bool operator==(const Resumed&, const Resumed&) = default;
};
struct Stopped {
  std::int64_t at_ns = 0;
  friend bool operator==(const Stopped&, const Stopped&) = default;
};

LUMI_JSON_RECORD(Header, schema_version, session_id, created_at)
LUMI_JSON_RECORD(RunStarted, run, at_ns, wallclock, pid)
LUMI_JSON_RECORD(TrackStart, run, track_id, start_ns, clock_source)
LUMI_JSON_RECORD(Segment, run, track_id, segment)
LUMI_JSON_RECORD(Marker, marker)
LUMI_JSON_RECORD(Incident, incident)
LUMI_JSON_RECORD(Paused, at_ns)
LUMI_JSON_RECORD(Resumed, at_ns, paused_from_ns)
LUMI_JSON_RECORD(Stopped, at_ns)

// Declared beside its alternatives, where the codec looks it up.
using JournalEntry = std::variant<Header, RunStarted, TrackStart, Segment, Marker, Incident, Paused, Resumed, Stopped>;

LUMI_JSON_UNION_INTERNAL(JournalEntry, "t", (Header, "header"), (RunStarted, "run_started"),
                         (TrackStart, "track_start"), (Segment, "segment"), (Marker, "marker"),
                         (Incident, "incident"), (Paused, "paused"), (Resumed, "resumed"), (Stopped, "stopped"))

}  // namespace entry

using entry::JournalEntry;

// The compact line of an entry, "t" first, with its line feed.
std::string journal_line(const JournalEntry& e);

// Appends one line to "journal.jsonl" in `dir` and flushes it to the device; the folder is not
// created (a missing one gives NOT_FOUND). When this call created the file, the folder is
// flushed too, so that the new entry survives a power cut. Blocking.
contracts::Status append_journal(const std::filesystem::path& dir, const JournalEntry& e);

// The "header" entry of a session being prepared (schema 1, its id and started_at). Blocking.
contracts::Status write_header(const std::filesystem::path& dir, const contracts::capture::RecordingSession& s);

// Every entry that reads, in file order. A missing or unreadable journal gives none; lines that
// do not decode (a cut last line above all) are skipped one by one, and so is a line that is not
// valid UTF-8: one damaged line never hides the others. Blocking.
std::vector<JournalEntry> read_journal(const std::filesystem::path& dir);

}  // namespace capture::session
