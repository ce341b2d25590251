// Everything the editing assistant may know of one edit decision list, gathered once per command
// on this computer: the transcript's sentences placed word by word on the timeline, topic starts,
// markers and cuts already made, the sources behind the piece's claims with their verified
// quotes, the public brand name, the vocabulary, the linked script, the screen map and notes for
// the user. Read only once built; never stored and without a JSON form.
//
// Two clocks, both signed nanoseconds: session time (the recording) and timeline time (the edit);
// `ranges` is the only bridge between them. Ranges are half-open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/capture_records.hpp"
#include "contracts/edl_records.hpp"
#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/media_records.hpp"
#include "media/assistant/patient_data.hpp"
#include "media/assistant/screen.hpp"
#include "media/edl/edl.hpp"

namespace core::context {
struct AppContext;
}

namespace media::assistant {

using contracts::capture::RecordingSession;
using contracts::evidence::Claim;
using contracts::evidence::SourceRecord;
using contracts::media::TimecodedTranscript;
using media::edl::ReferenceItem;

inline constexpr std::size_t kScriptChars = 6000;
inline constexpr std::size_t kQuoteChars = 300;
inline constexpr std::size_t kQuotesPerSource = 3;
inline constexpr double kPlaceCoverage = 0.7;

inline constexpr std::string_view kScreenFailedNote = "No se ha podido leer el texto de la pantalla en este equipo.";
inline constexpr std::string_view kScreenCaution =
    "En la pantalla, el asistente solo conoce el texto leído en este equipo y los clics registrados: conviene "
    "revisar cada resaltado y cada encuadre.";
inline constexpr std::string_view kScreenFailedLog = "no se pudo leer el mapa de pantalla";
inline constexpr std::string_view kContextLogModule = "media::assistant::context";

// One word on both clocks.
struct WordTl {
  std::string text;  // trimmed, never empty
  std::int64_t start_ns = 0;  // timeline, never below 0
  std::int64_t end_ns = 0;    // timeline
  std::int64_t session_start_ns = 0;
  std::int64_t session_end_ns = 0;
  friend bool operator==(const WordTl&, const WordTl&) = default;
};

// One transcript sentence (one segment) that still stands in the piece.
struct Sent {
  std::string id;    // "s1", "s2", ... by position
  std::string text;  // the whole segment text, trimmed
  std::vector<WordTl> words;  // the words that map onto the timeline; never empty
  std::size_t segment = 0;    // index into the transcript's segments
  std::int64_t start_ns = 0;  // timeline: the first word's start
  std::int64_t end_ns = 0;    // timeline: max(last word's end, start + 1)
  std::int64_t session_start_ns = 0;
  std::int64_t session_end_ns = 0;
  friend bool operator==(const Sent&, const Sent&) = default;
};

// One claim as seen from one source.
struct ClaimRef {
  std::optional<TimeRange> session_range;
  std::optional<TimeRange> range;  // timeline; only when it maps to a non-empty range
  std::string id;
  std::string text;
  friend bool operator==(const ClaimRef&, const ClaimRef&) = default;
};

// One source linked to the piece's claims.
struct SourceRef {
  std::string id;  // "f1", "f2", ...: the handle an AI answer names it by
  SourceRecord source;
  std::string label;  // its citation text
  std::vector<std::string> quotes;  // verified, at most 3 of at most 300 characters, no two equal
  std::vector<ClaimRef> claims;
};

// What the gathering reads, handed to build.
struct Parts {
  std::vector<Claim> claims;  // piece and script claims, merged and sorted
  std::vector<std::pair<SourceRecord, std::vector<std::string>>> sources;
  std::string brand_name;
  std::vector<std::string> vocabulary;
  ScreenMap screen;
  std::vector<std::string> notes;
  std::optional<TimecodedTranscript> transcript;
  std::optional<RecordingSession> session;  // only its markers are used
  std::optional<std::string> script_text;
  std::optional<std::string> brand_title;
  patient_data::Finder patient_data;
};

struct AssistantContext {
  EditDecisionList edl;
  std::vector<ReferenceItem> ranges;  // (session, timeline) of the reference items; not sorted
  std::vector<Sent> sentences;        // by start
  std::vector<std::size_t> topic_starts;
  std::vector<SourceRef> sources;
  std::vector<std::pair<std::int64_t, std::string>> markers;  // timeline, by time then label
  std::vector<std::int64_t> cuts;                             // timeline
  std::string brand_name;
  std::vector<std::string> vocabulary;
  ScreenMap screen;  // session clock
  std::vector<TimeRange> removed;  // session stretches left out between reference items
  std::vector<std::string> notes;  // at most two
  std::optional<TimecodedTranscript> transcript;
  std::optional<std::string> script_text;
  std::optional<std::string> brand_title;
  patient_data::Finder patient_data;  // what the patient-data scanner flags in a text; may be empty
  TimeRange session_span;  // smallest start, largest end over `ranges`
  bool has_screen_media = false;

  // Gathers the context of the edit from the store and the session folder, one read after
  // another; the first error ends it. `cached` is a screen map already read for this edit.
  static contracts::Result<AssistantContext> load(core::context::AppContext& app, EditDecisionList edl,
                                                  std::optional<ScreenMap> cached);
  // The context of the edit and the gathered parts. Pure; never fails.
  static AssistantContext build(EditDecisionList edl, Parts parts);
};

// The timeline time of a session time: through the first range whose session range holds it.
std::optional<std::int64_t> to_timeline(const std::vector<ReferenceItem>& ranges, std::int64_t t);
// The same, else the timeline end of the first range whose session range ends exactly at t.
std::optional<std::int64_t> to_timeline_or_end(const std::vector<ReferenceItem>& ranges, std::int64_t t);

namespace context {

// The share of the content words of `text` that match a content word of `corpus` (equal, or
// within one edit from five characters and two from nine); 0 when either has none.
double coverage(std::string_view text, std::string_view corpus);

}  // namespace context
}  // namespace media::assistant
