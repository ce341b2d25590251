// Cut detection on hand-written transcripts: long pauses, hesitations and filler phrases with
// their isolation rules, false starts and repeated takes, and identities kept across re-detection.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis/cuts/cuts.hpp"

namespace cuts_test {

namespace {

namespace c = analysis::cuts;
using c::CutReason;
using c::CutSuggestion;
using c::TimeRange;
using contracts::media::TimecodedTranscript;
using contracts::media::TranscriptSegment;
using contracts::media::Word;

// Nanoseconds in a millisecond. Transcript and cut times are in nanoseconds while the tables here
// are written in milliseconds, so 900 ms becomes 900 * kMs = 900,000,000.
constexpr std::int64_t kMs = 1'000'000;

struct W {
  const char* text;
  std::int64_t start_ms;
  std::int64_t end_ms;
};

// One segment per list; the segment's text is its words joined by spaces, its times those of its
// first and last word.
TimecodedTranscript transcript(const std::vector<std::vector<W>>& segments) {
  TimecodedTranscript t;
  for (const auto& words : segments) {
    TranscriptSegment s;
    for (const W& w : words) {
      if (!s.text.empty()) s.text += ' ';
      s.text += w.text;
      s.words.push_back(Word{w.text, w.start_ms * kMs, w.end_ms * kMs, std::nullopt});
    }
    // An empty list still adds a segment, with no words and its times left at their defaults;
    // front() and back() on an empty vector would be undefined.
    if (!words.empty()) {
      s.start_ns = words.front().start_ms * kMs;
      s.end_ns = words.back().end_ms * kMs;
    }
    t.segments.push_back(std::move(s));
  }
  return t;
}

// Words spoken one after another: each 200 ms long, 100 ms apart, from `start_ms`.
std::vector<W> spoken(const std::vector<const char*>& texts, std::int64_t start_ms = 0) {
  // start_ms serves as the running cursor: word k starts 300 * k ms after the first, so five words
  // from 0 end at 1400. The 100 ms gaps are too short to isolate a filler or to count as a long
  // pause, so tests that need a pause write the times out or start a second list later.
  std::vector<W> out;
  for (const char* text : texts) {
    out.push_back({text, start_ms, start_ms + 200});
    start_ms += 300;
  }
  return out;
}

struct Expected {
  CutReason reason;
  const char* text;
  std::int64_t start_ms;
  std::int64_t end_ms;
  float confidence;
};

// A failing ASSERT leaves only this helper, so the caller's loop goes on with its next case. It
// also protects the indexing below when the sizes differ.
void expect_cuts(const std::vector<CutSuggestion>& got, const std::vector<Expected>& want, const std::string& label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(label + " #" + std::to_string(k));
    EXPECT_EQ(got[k].reason, want[k].reason);
    EXPECT_EQ(got[k].text, std::optional<std::string>(want[k].text));
    EXPECT_EQ(got[k].range, (TimeRange{want[k].start_ms * kMs, want[k].end_ms * kMs}));
    EXPECT_FLOAT_EQ(got[k].confidence, want[k].confidence);
    EXPECT_EQ(got[k].detector, "rules");
    EXPECT_FALSE(got[k].accepted);
    // Expected carries no id, so only the length is checked: 36 characters, that of a UUID written
    // with hyphens.
    EXPECT_EQ(got[k].id.size(), 36u);
  }
}

// ---- silences ---------------------------------------------------------------------------------

TEST(SilenceCuts, MinimumPaddingAndConfidence) {
  struct Case {
    const char* label;
    std::int64_t start_ms, end_ms;
    std::int64_t min_ms, pad_ms;
    std::optional<TimeRange> cut;
    float confidence;
  };
  // The minimum is compared with the whole pause and the padding is taken off both ends
  // afterwards: 1000..1900 passes at 900 ms and becomes 1200..1700. What remains must be at least
  // 200 ms, so with 200 ms of padding a pause of 600 is kept and one of 599, leaving 199, is
  // dropped. Confidence rises with length, from 0.6 up to a ceiling of 0.95.
  const Case cases[] = {
      {"900 ms kept as 500", 1000, 1900, 900, 200, TimeRange{1200 * kMs, 1700 * kMs}, 0.6f},
      {"899 ms dropped", 1000, 1899, 900, 200, std::nullopt, 0},
      {"10 s at the ceiling", 0, 10000, 900, 200, TimeRange{200 * kMs, 9800 * kMs}, 0.95f},
      {"2.4 s in between", 0, 2400, 900, 200, TimeRange{200 * kMs, 2200 * kMs}, 0.75f},
      {"reversed range", 5000, 4000, 0, 0, std::nullopt, 0},
      {"under 200 ms left after padding", 0, 599, 0, 200, std::nullopt, 0},
      {"exactly 200 ms left", 0, 600, 0, 200, TimeRange{200 * kMs, 400 * kMs}, 0.6f},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.label);
    const auto cuts = c::silence_cuts({{cs.start_ms * kMs, cs.end_ms * kMs}}, cs.min_ms, cs.pad_ms, "silero");
    if (!cs.cut) {
      EXPECT_TRUE(cuts.empty());
      continue;
    }
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].range, *cs.cut);
    EXPECT_FLOAT_EQ(cuts[0].confidence, cs.confidence);
    EXPECT_EQ(cuts[0].reason, CutReason::Silence);
    // Nothing is said in a pause, so the text must be absent, which is not the same as an empty
    // string.
    EXPECT_EQ(cuts[0].text, std::nullopt);
    EXPECT_EQ(cuts[0].detector, "silero");
    EXPECT_FALSE(cuts[0].accepted);
  }
}

TEST(SilenceCuts, InputOrderFreshIdsAndEmptyInput) {
  EXPECT_TRUE(c::silence_cuts({}, 900, 200, "vad-energy").empty());
  // The input is out of order on purpose and its 100 ms range falls under the minimum. The two
  // cuts left keep the order of the input, 5200 ms before 1200 ms; nothing here sorts them.
  const auto cuts = c::silence_cuts({{5000 * kMs, 7000 * kMs}, {0, 100 * kMs}, {1000 * kMs, 3000 * kMs}}, 900, 200,
                                    "transcript-gaps");
  ASSERT_EQ(cuts.size(), 2u);
  EXPECT_EQ(cuts[0].range.start_ns, 5200 * kMs);
  EXPECT_EQ(cuts[1].range.start_ns, 1200 * kMs);
  EXPECT_NE(cuts[0].id, cuts[1].id);
}

TEST(SilenceRanges, GapsBetweenWordsOnly) {
  // Only a positive gap between neighbouring words counts. "b" starts just as "a" ends and "c"
  // starts before "b" ends, so neither gives a range. The gap from 300 to 1000 crosses the segment
  // boundary, which shows that the words are treated as one list.
  const auto words = c::flat_words(transcript({{{"a", 0, 100}, {"b", 100, 200}, {"c", 150, 300}},
                                               {{"d", 1000, 1200}, {"e", 1500, 1600}}}));
  EXPECT_EQ(c::silence_ranges_from_words(words),
            (std::vector<TimeRange>{{300 * kMs, 1000 * kMs}, {1200 * kMs, 1500 * kMs}}));
  EXPECT_TRUE(c::silence_ranges_from_words({words[0]}).empty());
  EXPECT_TRUE(c::silence_ranges_from_words({}).empty());
}

TEST(SilenceRanges, ToSessionTimeThroughTheMapDroppingCollapsedRanges) {
  // Audio before 2 s maps onto 10 s and later; the stretch 2..3 s falls into a gap between runs.
  const auto to_session = [](std::int64_t ns) -> std::int64_t {
    if (ns <= 2000 * kMs) return ns + 10000 * kMs;
    if (ns <= 3000 * kMs) return 12000 * kMs;
    return ns + 9000 * kMs;
  };
  // 2000..3000 ms has both ends mapped to 12000 ms and is dropped, as is 900..900, which was empty
  // from the start. 3500..4000 ms lies past the gap and becomes 12500..13000 ms.
  const auto out = c::silences_to_session({{500, 1500}, {2000, 3000}, {3500, 4000}, {900, 900}}, to_session);
  EXPECT_EQ(out, (std::vector<TimeRange>{{10500 * kMs, 11500 * kMs}, {12500 * kMs, 13000 * kMs}}));
  // The input is in milliseconds but the map takes nanoseconds, and an offset of 7 exposes the
  // order: 1 ms has to become 1,000,007 ns. Mapping before converting would give 8 ms.
  const auto offset = [](std::int64_t ns) { return ns + 7; };
  EXPECT_EQ(c::silences_to_session({{1, 2}}, offset), (std::vector<TimeRange>{{kMs + 7, 2 * kMs + 7}}));
}

// ---- fillers ----------------------------------------------------------------------------------

TEST(FillerCuts, HesitationsAndPhrases) {
  // Hesitations are cut wherever they stand, at 0.9, with case and punctuation ignored for the
  // match but kept in the cut's text. Words such as "bueno" need isolation, and "vale" needs its
  // question mark as well.
  struct Case {
    const char* label;
    std::vector<std::vector<W>> segments;
    std::vector<Expected> cuts;
  };
  // A pause isolates only when it is longer than 250 ms, so a gap of 450 - 200 = 250 is not
  // enough. Punctuation can stand in for a pause: a colon works before the phrase but not after
  // it, while a comma after it does. For phrases that are cut either way, isolation adds 0.15:
  // "pues nada" goes from 0.6 to 0.75 and "o sea" from 0.55 to 0.7. The longer phrase wins, so
  // "pues nada" gives one cut.
  const std::vector<Case> cases = {
      {"no words", {{}}, {}},
      {"hesitation mid-sentence",
       {spoken({"es", "Eh,", "importante"})},
       {{CutReason::Filler, "Eh,", 300, 500, 0.9f}}},
      {"listed and drawn-out hesitations",
       {spoken({"ehm", "eeeh", "mmmm", "eeemm", "aaah"})},
       {{CutReason::Filler, "ehm", 0, 200, 0.9f},
        {CutReason::Filler, "eeeh", 300, 500, 0.9f},
        {CutReason::Filler, "mmmm", 600, 800, 0.9f},
        {CutReason::Filler, "eeemm", 900, 1100, 0.9f},
        {CutReason::Filler, "aaah", 1200, 1400, 0.9f}}},
      {"not hesitations", {spoken({"ehmm", "uhm", "ha", "hum", "mamá"})}, {}},
      {"question tag between pauses",
       {{{"bien", 0, 200}, {"¿vale?", 500, 700}, {"sigo", 1000, 1200}}},
       {{CutReason::Filler, "¿vale?", 500, 700, 0.55f}}},
      {"tag without a question mark", {{{"bien", 0, 200}, {"vale", 500, 700}, {"sigo", 1000, 1200}}}, {}},
      {"tag at a sentence end without a question mark", {{{"bien", 0, 200}, {"vale.", 500, 700}}}, {}},
      {"question tag without a pause before", {{{"bien", 0, 200}, {"¿vale?", 450, 700}, {"sigo", 1000, 1200}}}, {}},
      {"a gap of exactly 250 ms does not isolate",
       {{{"bien", 0, 200}, {"bueno", 450, 650}, {"sigo", 1000, 1200}}},
       {}},
      {"a colon before isolates",
       {{{"dijo:", 0, 200}, {"bueno", 210, 400}, {"sigo", 700, 900}}},
       {{CutReason::Filler, "bueno", 210, 400, 0.5f}}},
      {"a colon after does not",
       {{{"dijo", 0, 200}, {"bueno:", 500, 700}, {"sigo", 710, 900}}},
       {}},
      {"a comma after does",
       {{{"dijo", 0, 200}, {"bueno,", 500, 700}, {"sigo", 710, 900}}},
       {{CutReason::Filler, "bueno,", 500, 700, 0.5f}}},
      {"two-word phrase isolated",
       {{{"Pues", 0, 200}, {"nada,", 210, 400}, {"sigo", 410, 600}}},
       {{CutReason::Filler, "Pues nada,", 0, 400, 0.75f}}},
      {"two-word phrase inside a sentence",
       {spoken({"dijo", "y", "nada", "más"})},
       {{CutReason::Filler, "y nada", 300, 800, 0.5f}}},
      {"pues nada wins over pues",
       {spoken({"es", "eso", "pues", "nada", "más"})},
       {{CutReason::Filler, "pues nada", 600, 1100, 0.6f}}},
      {"isolated phrase",
       {{{"o", 0, 100}, {"sea", 110, 200}}},
       {{CutReason::Filler, "o sea", 0, 200, 0.7f}}},
      {"isolated at both list edges",
       {{{"En", 0, 100}, {"plan", 110, 200}}},
       {{CutReason::Filler, "En plan", 0, 200, 0.75f}}},
      {"phrase across a segment boundary",
       {spoken({"eso", "es", "o"}), spoken({"sea", "así"}, 900)},
       {{CutReason::Filler, "o sea", 600, 1100, 0.55f}}},
      {"failed condition lets a later phrase try",
       {spoken({"dice", "la", "verdad", "que", "sí"})},
       {}},
  };
  for (const auto& cs : cases) expect_cuts(c::filler_cuts(transcript(cs.segments)), cs.cuts, cs.label);
}

// The arguments are the index of the first word and the number of words. Both sides have to be set
// off, and an edge of the list counts as set off.
TEST(FillerCuts, IsIsolatedAtTheEdges) {
  const auto words = c::flat_words(transcript({spoken({"uno", "dos", "tres"})}));
  EXPECT_FALSE(c::is_isolated(words, 1, 1));
  EXPECT_FALSE(c::is_isolated(words, 0, 1));  // start of the list, but the next word follows closely
  // All three words together touch both edges, so no pause is needed.
  EXPECT_TRUE(c::is_isolated(words, 0, 3));
  // The last two words touch the end of the list, but only 100 ms lie between "uno" and "dos".
  EXPECT_FALSE(c::is_isolated(words, 1, 2));
  const auto tight = c::flat_words(transcript({{{"dijo.", 0, 100}, {"eso", 100, 200}}}));
  // There is no gap at all before "eso"; the full stop of "dijo." isolates it on the left and the
  // end of the list on the right.
  EXPECT_TRUE(c::is_isolated(tight, 1, 1));
  const auto quiet = c::flat_words(transcript({{{"", 0, 100}, {"eso", 100, 200}}}));
  EXPECT_FALSE(c::is_isolated(quiet, 1, 1));  // an empty text never ends in punctuation
}

// ---- repetitions and repeated takes -------------------------------------------------------------

TEST(RepetitionCuts, FalseStartsAndTakes) {
  // Two passes are covered: word groups said twice in a row, and whole segments said again as a
  // new take. In both the earlier copy goes and the later one stays. The cut runs up to the start
  // of the later copy and so takes the pause with it: "el el estudio" is cut from 0 to 300, not to
  // 200 where the first word ends.
  struct Case {
    const char* label;
    std::vector<std::vector<W>> segments;
    std::vector<Expected> cuts;
  };
  // Longer groups are tried first and score higher: 0.7, 0.8 and 0.85 for one, two and three
  // words. The pause before the repeat must stay under 900 ms: the first group ends at 500, so a
  // restart at 1399 is cut and one at 1400 is not. A restarted sentence must share at least 60 %
  // of its opening: three of five words pass, three of six do not. In that case's confidence, 3/7
  // is the three shared words over the seven of the later segment, which gives about 0.489.
  const std::vector<Case> cases = {
      {"no words", {}, {}},
      {"one short word", {spoken({"el", "el", "estudio"})}, {{CutReason::Repetition, "el", 0, 300, 0.7f}}},
      {"never-repeated words", {spoken({"no", "no", "sí", "sí", "Y", "y", "muy", "muy"})}, {}},
      {"two-word group before one-word",
       {spoken({"el", "estudio", "el", "estudio", "demuestra"})},
       {{CutReason::Repetition, "el estudio", 0, 600, 0.8f}}},
      {"three-word group",
       {spoken({"la", "dosis", "diaria", "la", "dosis", "diaria", "baja"})},
       {{CutReason::Repetition, "la dosis diaria", 0, 900, 0.85f}}},
      {"similar words", {spoken({"tratamiento", "tratamientos"})}, {{CutReason::Repetition, "tratamiento", 0, 300, 0.7f}}},
      {"too short to be similar", {spoken({"gato", "pato"})}, {}},
      {"punctuation only words never repeat", {spoken({"-", "-", "¿", "¿"})}, {}},
      {"seven then eight words: a repeated take",
       {spoken({"hoy", "vamos", "a", "hablar", "de", "la", "tensión"}, 0),
        spoken({"hoy", "vamos", "a", "hablar", "de", "la", "tensión", "arterial"}, 3000)},
       {{CutReason::BadTake, "hoy vamos a hablar de la tensión", 0, 3000, 0.6225f}}},
      {"four words said twice: the repetition covers the take",
       {spoken({"tome", "una", "pastilla", "diaria"}, 0), spoken({"tome", "una", "pastilla", "diaria"}, 1500)},
       {{CutReason::Repetition, "tome una pastilla diaria", 0, 1500, 0.85f}}},
      {"three-word segments are not compared as takes",
       {spoken({"tome", "la", "pastilla"}, 0), spoken({"tome", "la", "pastilla"}, 1000)},
       {{CutReason::Repetition, "tome la pastilla", 0, 1000, 0.85f}}},
      {"unfinished sentence restarted: prefix rule, sorted by start",
       {spoken({"el", "paciente", "tiene", "que", "tomar"}, 0),
        spoken({"el", "paciente", "tiene", "dolor", "dolor", "de", "cabeza"}, 2000)},
       {{CutReason::BadTake, "el paciente tiene que tomar", 0, 2000, (0.3f * (3.0f / 7.0f) + 0.6f) - 0.24f},
        {CutReason::Repetition, "dolor", 2900, 3200, 0.7f}}},
      {"finished sentence is not a restart",
       {spoken({"el", "paciente", "tiene", "que", "tomar."}, 0),
        spoken({"el", "paciente", "tiene", "dolor", "de", "cabeza"}, 2000)},
       {}},
      // A word group said again across a sentence end or a long pause is meant, not a stumble.
      {"across a sentence end", {spoken({"de", "la", "metformina.", "La", "metformina", "reduce"})}, {}},
      {"a sentence end after the repeat's last word",
       {spoken({"la", "metformina", "la", "metformina."})},
       {{CutReason::Repetition, "la metformina", 0, 600, 0.8f}}},
      {"a pause just under the shortest silence",
       {spoken({"la", "metformina"}, 0), spoken({"la", "metformina", "baja"}, 1399)},
       {{CutReason::Repetition, "la metformina", 0, 1399, 0.8f}}},
      {"a pause of the shortest silence", {spoken({"la", "metformina"}, 0), spoken({"la", "metformina", "baja"}, 1400)}, {}},
      {"a pause of 29 s", {spoken({"la", "metformina"}, 0), spoken({"la", "metformina", "baja"}, 29500)}, {}},
      {"a long pause inside the first group", {spoken({"el"}, 0), spoken({"estudio", "el", "estudio"}, 5000)}, {}},
      {"prefix under 60 %",
       {spoken({"el", "paciente", "tiene", "que", "tomar", "algo"}, 0),
        spoken({"el", "paciente", "tiene", "dolor", "de", "cabeza"}, 2000)},
       {}},
  };
  // The transcripts go through both passes at once, so each expected list also shows that the
  // other pass added nothing of its own.
  for (const auto& cs : cases) expect_cuts(c::repetition_cuts(transcript(cs.segments)), cs.cuts, cs.label);
}

TEST(RepetitionCuts, ShortEarlierCutDoesNotHideATake) {
  // A one-word repetition inside the first take overlaps the take's range but is far shorter
  // than half of it, so the take is still reported.
  const auto cuts = c::repetition_cuts(transcript(
      {spoken({"hoy", "hoy", "vamos", "a", "hablar", "de", "la", "tensión"}, 0),
       spoken({"hoy", "vamos", "a", "hablar", "de", "la", "tensión", "arterial"}, 3000)}));
  // Both start at 0: the stable sort keeps the first pass's cut first.
  ASSERT_EQ(cuts.size(), 2u);
  EXPECT_EQ(cuts[0].reason, CutReason::Repetition);
  // The cut ends where the second "hoy" starts. Its 300 ms are measured against half of the take's
  // 3000 ms, which is 1500.
  EXPECT_EQ(cuts[0].range, (TimeRange{0, 300 * kMs}));
  EXPECT_EQ(cuts[1].reason, CutReason::BadTake);
  // The result may therefore hold overlapping cuts: 0..300 ms lies wholly inside 0..3000 ms.
  EXPECT_EQ(cuts[1].range, (TimeRange{0, 3000 * kMs}));
  EXPECT_FLOAT_EQ(cuts[1].confidence, 0.66f);
}

// ---- carry-over ---------------------------------------------------------------------------------

CutSuggestion cut(const char* id, CutReason reason, std::int64_t start_ms, std::int64_t end_ms, bool accepted) {
  // Detector and confidence are the same for every cut built here, so a test that wants to see
  // which side they come from has to set them itself.
  CutSuggestion s;
  s.id = id;
  s.reason = reason;
  s.range = {start_ms * kMs, end_ms * kMs};
  s.accepted = accepted;
  s.detector = "silero";
  s.confidence = 0.7f;
  return s;
}

// A new cut takes over the id and the accepted flag of an earlier one when the reasons match and
// the overlap is at least half of the longer of the two.
TEST(CarryOver, SameReasonAndHalfOfTheLongerCut) {
  struct Case {
    const char* label;
    CutSuggestion fresh;
    const char* id;
    bool accepted;
  };
  // s1 and s2 cover the same range and differ only in the flag, so a match that returns s1 with
  // true shows that the first earlier cut wins. z1 has no length.
  const std::vector<CutSuggestion> earlier = {
      cut("s1", CutReason::Silence, 0, 1000, true),
      cut("s2", CutReason::Silence, 0, 1000, false),
      cut("f1", CutReason::Filler, 5000, 5400, false),
      cut("z1", CutReason::Repetition, 8000, 8000, true),
  };
  // Against 0..1000, a new 500..1500 overlaps by 500 of 1000 and matches, while 501..1500 overlaps
  // by 499 and does not. With 0..2001 the new cut is the longer one, and 1000 of 2001 is just
  // under half. Two cuts of zero length at the same place would divide 0 by 0, so they must count
  // as no match.
  const std::vector<Case> cases = {
      {"60 % of the longer", cut("new", CutReason::Silence, 400, 1400, false), "s1", true},
      {"exactly half", cut("new", CutReason::Silence, 500, 1500, false), "s1", true},
      {"just under half", cut("new", CutReason::Silence, 501, 1500, false), "new", false},
      {"half of the new, longer cut decides", cut("new", CutReason::Silence, 0, 2001, false), "new", false},
      {"another reason at the same place", cut("new", CutReason::Filler, 0, 1000, false), "new", false},
      {"filler onto filler", cut("new", CutReason::Filler, 5000, 5300, false), "f1", false},
      {"zero lengths never match", cut("new", CutReason::Repetition, 8000, 8000, false), "new", false},
      {"reversed new range", cut("new", CutReason::Silence, 1000, 0, false), "new", false},
  };
  for (const auto& cs : cases) {
    const auto out = c::carry_over(earlier, {cs.fresh});
    ASSERT_EQ(out.size(), 1u) << cs.label;
    EXPECT_EQ(out[0].id, cs.id) << cs.label;
    // Every new cut goes in unaccepted, so a true here can only have come from the earlier cut.
    EXPECT_EQ(out[0].accepted, cs.accepted) << cs.label;
    // The range always stays that of the new detection, even when the identity is the earlier
    // one's.
    EXPECT_EQ(out[0].range, cs.fresh.range) << cs.label;
  }
}

TEST(CarryOver, OneEarlierIdMayPassToSeveralNewCutsInOrder) {
  // This cut differs from the earlier one in range, confidence and detector, which makes visible
  // what is carried over and what is not. It overlaps by 800 of 1000 ms and therefore matches.
  auto a = cut("a", CutReason::Silence, 100, 900, false);
  a.confidence = 0.9f;
  a.detector = "vad-energy";
  const auto out = c::carry_over({cut("old", CutReason::Silence, 0, 1000, true)},
                                 {a, cut("b", CutReason::Silence, 0, 1000, false), cut("c", CutReason::Silence, 3000, 4000, false)});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].id, "old");
  EXPECT_TRUE(out[0].accepted);
  // Only the id and the accepted flag are taken over; confidence and detector describe the new
  // detection and stay as it set them.
  EXPECT_FLOAT_EQ(out[0].confidence, 0.9f);
  EXPECT_EQ(out[0].detector, "vad-energy");
  // An earlier cut is not used up by its first match, so two results can carry the same id. Code
  // that looks up cuts by id after a new detection cannot count on ids being unique.
  EXPECT_EQ(out[1].id, "old");
  // 3000..4000 does not touch the earlier cut, so it keeps its own id and stays unaccepted.
  EXPECT_EQ(out[2].id, "c");
  EXPECT_FALSE(out[2].accepted);
  EXPECT_TRUE(c::carry_over({}, {}).empty());
}

}  // namespace

}  // namespace cuts_test
