// Clips of a recording session: judging one time range against the timed transcript (covered
// sentences, the text spoken once the cuts are left out, the editorial safety review, four scores
// from 0 to 100 with their Spanish reasons, a confidence and a topic label), and proposing the
// clips worth publishing (topic sections, windows that end on a finished sentence, handles,
// titles, rationales, duplicates dropped, best first). Pure functions on borrowed data; nothing is
// stored and nothing fails. All score arithmetic is single precision.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/capture_records.hpp"
#include "contracts/media_records.hpp"

namespace analysis::clips {

using contracts::capture::SessionMarker;
using contracts::media::ClipCandidate;
using contracts::media::ClipScores;
using contracts::media::EditorialSafety;
using contracts::media::TimecodedTranscript;
using contracts::media::TimeRange;
using contracts::media::TranscriptSegment;

using Table = std::span<const std::string_view>;

// Phrase tables of the scores, in normalised form, matched as whole words against folded text.
inline constexpr std::array<std::string_view, 9> kHookCues = {
    "sabias", "imagina", "te has preguntado", "mito", "error", "verdad", "nadie te", "lo que no", "por que"};
inline constexpr std::array<std::string_view, 8> kDirectAddress = {"tu",     "te",      "tus",     "ti",
                                                                   "usted", "tienes", "puedes", "sabes"};
inline constexpr std::array<std::string_view, 12> kExplanationCues = {
    "porque",      "es decir",  "significa", "por ejemplo", "esto quiere decir", "se debe a",
    "funciona",    "sirve para", "consiste en", "la razon",  "como",              "para que"};
inline constexpr std::array<std::string_view, 10> kAdviceCues = {
    "conviene", "recomienda", "puedes", "debes", "hay que", "consulta", "evita", "revisa", "mide", "lee"};
inline constexpr std::array<std::string_view, 12> kSourceCues = {
    "segun", "estudio", "estudios", "ensayo",       "ensayos",  "guia",
    "guias", "evidencia", "metaanalisis", "revision", "publicado", "datos"};
inline constexpr std::array<std::string_view, 12> kHedgeCues = {
    "aproximadamente", "en torno a",    "puede",         "podria",  "suele",        "en general",
    "en la mayoria",   "intervalo de confianza", "no esta claro", "depende", "limitaciones", "todavia"};
inline constexpr std::array<std::string_view, 15> kAbsoluteCues = {
    "siempre",       "nunca",    "cura",          "curar",     "garantiza",
    "garantizado",   "milagro",  "milagroso",     "sin riesgo", "sin riesgos",
    "definitivamente", "cien por cien", "todo el mundo", "infalible", "demostrado"};

// Openings of a sentence that announce a new topic, matched as byte prefixes of its folded text.
inline constexpr std::array<std::string_view, 23> kTopicCues = {
    "otro tema",         "cambiando de tema", "pasemos a",        "pasamos a",        "hablemos ahora",
    "hablemos de",       "tercer punto",      "la siguiente",     "veamos ahora",     "vamos con otro",
    "para terminar",     "por ultimo",        "ahora vamos con",  "vamos ahora con",  "segundo punto",
    "por otro lado",     "en segundo lugar",  "en tercer lugar",  "siguiente pregunta", "otra cuestion",
    "otra pregunta",     "ahora bien hablemos", "el segundo tema"};

// ---- evaluation of one range ---------------------------------------------------------------------

// What evaluate_range finds for one range.
struct RangeEvaluation {
  EditorialSafety editorial_safety;
  std::vector<std::string> reasons;  // in the fixed order of the scoring rules
  std::string source_text;           // the words spoken in the range, cuts left out
  std::vector<std::string> transcript_segment_ids;
  std::string topic;  // up to three content words joined by ", "
  ClipScores scores;
  float confidence = 0;
};

struct Scored {
  ClipScores scores;
  std::vector<std::string> reasons;
};

// The segments that count as sentences (at least one word and text that is not blank), in
// transcript order.
std::vector<const TranscriptSegment*> sentences(const TimecodedTranscript& transcript);

// How many entries of `table` occur in `folded` as whole words or phrases, each counted once.
std::size_t count_any(std::string_view folded, Table table);

// The four scores and their reasons. `first_sentence` may be empty.
Scored score(std::string_view first_sentence, std::string_view spoken_text, std::uint64_t duration_ms,
             const EditorialSafety& safety, bool clean_start, bool clean_end);

// Up to three normalised words of at least four characters that are not stop words, the most
// frequent first (ties by first occurrence), joined by ", ".
std::string topic_label(std::span<const TranscriptSegment* const> covered);

// Judges [start_ns, end_ns) of the transcript with the cut ranges left out of the spoken text.
RangeEvaluation evaluate_range(const TimecodedTranscript& transcript, std::int64_t start_ns, std::int64_t end_ns,
                               const std::vector<TimeRange>& cuts);

// ---- proposal -------------------------------------------------------------------------------------

// The `proposed_by` of the candidates the rules propose.
inline constexpr std::string_view kRulesAuthor = "rules";

struct ProposeLimits {
  std::int64_t min_ms = 12'000;
  std::int64_t target_ms = 45'000;
  std::int64_t max_ms = 95'000;
  std::uint64_t max_candidates = 12;
};

// Content-word counts of a run of sentences.
using Bag = std::map<std::string, float, std::less<>>;

Bag bag(std::span<const TranscriptSegment* const> run);
// 0 when either bag is empty.
float cosine(const Bag& a, const Bag& b);

// Indexes of the sentences that open a topic: 0, the first sentence at or after each script-change
// or scene-start marker, sentences opening with a topic cue or after a pause of more than 3 s, and
// (from six sentences on) deep valleys of similarity between neighbouring sentences. Ascending.
std::vector<std::size_t> topic_starts(std::span<const TranscriptSegment* const> sentences,
                                      const std::vector<SessionMarker>& markers);

// A clip's title from the text of its first sentence: trimmed, trailing commas, full stops, colons
// and semicolons dropped, trimmed again; from 71 characters on, the first 67 cut at their last
// space, followed by "…".
std::string clip_title(std::string_view sentence_text);

// Whether the later of two clips repeats the earlier: they share at least 70 % of the shorter one
// (10 x overlap >= 7 x shorter, durations below 0 counting as 0).
bool near_duplicate(const TimeRange& a, const TimeRange& b);

// Orders candidates best first, stably: those that pass the safety review, then by the sum of the
// four scores (times 10, truncated), highest first, then by start.
void rank(std::vector<ClipCandidate>& candidates);

// Proposed clips of the session, best first, at most limits.max_candidates.
std::vector<ClipCandidate> propose(const TimecodedTranscript& transcript, const std::vector<SessionMarker>& markers,
                                   const ProposeLimits& limits);

}  // namespace analysis::clips
