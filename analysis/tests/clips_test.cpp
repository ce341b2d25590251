// Clip evaluation and proposal on hand-written transcripts: scores with their reasons and rounding,
// clean starts and ends, the spoken text with cuts left out, confidence, topic labels, topic starts,
// windows, weak openings, the qualification that follows, handles, titles, duplicates and ranking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/clips/clips.hpp"

namespace clips_test {

namespace {

namespace c = analysis::clips;
using contracts::capture::MarkerKind;
using contracts::capture::SessionMarker;
using contracts::media::ClipCandidate;
using contracts::media::ClipScores;
using contracts::media::EditorialSafety;
using contracts::media::SafetyIssue;
using contracts::media::TimecodedTranscript;
using contracts::media::TimeRange;
using contracts::media::TranscriptSegment;
using contracts::media::Word;

// Nanoseconds in one millisecond. The tests write times in ms and the contracts hold them in ns,
// so each bound handed over is multiplied by this, and ranges_ms divides by it on the way back.
constexpr std::int64_t kMs = 1'000'000;
using Strings = std::vector<std::string>;

// A segment over [start_ms, end_ms) whose words are its text split at spaces, sharing the span
// evenly (the last word ends at the segment's end).
TranscriptSegment seg(const std::string& id, const std::string& text, std::int64_t start_ms, std::int64_t end_ms,
                      float confidence = 0.9f) {
  TranscriptSegment s;
  s.id = id;
  s.text = text;
  s.start_ns = start_ms * kMs;
  s.end_ns = end_ms * kMs;
  Strings pieces;
  // Only the plain space splits, and a piece is kept only when it has characters, so repeated or
  // trailing spaces add no empty word. The last piece sets from to size() + 1, which is what ends
  // the loop; an empty text makes one pass and yields nothing.
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    if (to > from) pieces.push_back(text.substr(from, to - from));
    from = to + 1;
  }
  // At least 1, so that an empty text does not divide by zero below; such a segment simply ends up
  // with no words.
  const auto count = static_cast<std::int64_t>(std::max<std::size_t>(pieces.size(), 1));
  // Whole division drops the remainder, and the last word takes it up. Three words over 5000 ms
  // get a step of 1,666,666,666 ns, so the third runs from 3,333,333,332 to 5,000,000,000 ns.
  // Tests that cut by word choose spans that divide evenly.
  const std::int64_t step = (s.end_ns - s.start_ns) / count;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::int64_t ws = s.start_ns + step * static_cast<std::int64_t>(k);
    const std::int64_t we = k + 1 == pieces.size() ? s.end_ns : ws + step;
    s.words.push_back(Word{pieces[k], ws, we, confidence});
  }
  return s;
}

// Segments stay in the order given, with no sorting, so callers list them by time. The session id
// set here is the one the proposed clips are expected to carry.
TimecodedTranscript transcript(std::vector<TranscriptSegment> segments) {
  TimecodedTranscript t;
  t.id = "t1";
  t.session_id = "ses1";
  t.segments = std::move(segments);
  return t;
}

// A review that passed with no issues, so it takes nothing off narrative autonomy in the score
// tables.
EditorialSafety passed() { return EditorialSafety{true, {}}; }

// `n` times the same word, separated by spaces.
std::string words(std::size_t n, const std::string& word = "palabra") {
  // Repeating one word raises the word count while the distinct words stay at one. That lets the
  // length rules of the hook be tried alone, though educational value still moves because its
  // ratio is distinct words over all words.
  std::string out;
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0) out += ' ';
    out += word;
  }
  return out;
}

// ---- tables, sentences, count_any -----------------------------------------------------------------

TEST(ClipTables, HoldEveryPhrase) {
  // Only the sizes are pinned. Adding or removing a phrase fails here, while swapping one phrase
  // for another does not; the scores below depend on the phrases themselves.
  EXPECT_EQ(c::kHookCues.size(), 9u);
  EXPECT_EQ(c::kDirectAddress.size(), 8u);
  EXPECT_EQ(c::kExplanationCues.size(), 12u);
  EXPECT_EQ(c::kAdviceCues.size(), 10u);
  EXPECT_EQ(c::kSourceCues.size(), 12u);
  EXPECT_EQ(c::kHedgeCues.size(), 12u);
  EXPECT_EQ(c::kAbsoluteCues.size(), 15u);
  EXPECT_EQ(c::kTopicCues.size(), 23u);
}

TEST(ClipCountAny, CountsDistinctEntriesAsWholeWords) {
  struct Case {
    const char* folded;
    std::size_t count;
  };
  const Case cases[] = {
      {"no puede saberse", 1},          // "puede"
      {"pueden saberlo", 0},            // not the word "puede"
      {"puede puede puede", 1},         // one entry counts once
      {"en torno a diez y puede", 2},   // a phrase and a word
      {"entorno a diez", 0},            // the phrase needs its spaces
      {"", 0},
      {"todavia no esta claro depende", 3},
  };
  for (const Case& k : cases) EXPECT_EQ(c::count_any(k.folded, c::kHedgeCues), k.count) << k.folded;
}

TEST(ClipSentences, NeedWordsAndTextThatIsNotBlank) {
  // The text stays and only the words go, so this segment is left out for its missing words alone.
  // The blank one below is the reverse: it keeps a word and has nothing but white space as text,
  // including the no-break space and the em space.
  TranscriptSegment no_words = seg("a", "Hola.", 0, 1000);
  no_words.words.clear();
  TranscriptSegment blank = seg("b", "Hola.", 1000, 2000);
  blank.text = " \t\u00A0\u2003";
  const auto t = transcript({no_words, blank, seg("c", "Bien.", 2000, 3000), seg("d", "Ya.", 3000, 4000)});
  const auto s = c::sentences(t);
  ASSERT_EQ(s.size(), 2u);
  // Addresses are compared, not contents: sentences returns pointers into the transcript's own
  // segments, in their order. The transcript must therefore outlive the result; the calls further
  // down that pass a temporary work because it lives until the end of the full expression.
  EXPECT_EQ(s[0], &t.segments[2]);
  EXPECT_EQ(s[1], &t.segments[3]);
}

// ---- score ------------------------------------------------------------------------------------------

TEST(ClipScore, FollowsEachRuleWithItsReason) {
  // One issue that does not block and one that does, with different costs: narrative autonomy goes
  // from 92 to 92 − 6 − 20 = 66. The hook, educational value and rigor of that row stay at their
  // base values.
  const EditorialSafety one_of_each{false,
                                    {SafetyIssue{"CUT_MID_SENTENCE", "m", std::nullopt, false},
                                     SafetyIssue{"CUT_NEGATION", "m", std::nullopt, true}}};
  struct Case {
    const char* name;
    std::string first;
    std::string spoken;
    std::uint64_t ms;
    EditorialSafety safety;
    bool clean_start;
    bool clean_end;
    // Order: hook, educational value, rigor, narrative autonomy. The last can be traced through
    // the rows: it starts at 50, a clean end adds 30 and a length of 15 to 90 s adds 12, giving
    // 92. An unclean start takes off 35, giving 57, and a length under 10 s takes off 15, which
    // leaves 35 for the row with nothing said.
    ClipScores scores;
    Strings reasons;
  };
  // Educational value starts at 30 and moves by (distinct content words / words − 0.25) × 60, held
  // between −10 and +16. Four equal words give 1/4 and stay at 30, three give 1/3 and 35, and 17
  // reach the floor at 20. "Tienes 3 opciones" has 2/3, which would add 25 but stops at 46. Each
  // explanation cue adds 9 and each advice cue 6. Rigor starts at 45, with 8 for each distinct
  // source cue up to 24.
  const Case cases[] = {
      {"nothing said", "", "", 0, passed(), true, false, {35, 20, 45, 35}, {"el final no cierra la idea"}},
      {"question replaces the base", "¿Sabías que la vacuna de la gripe protege cada invierno?",
       "¿Sabías que la vacuna de la gripe protege cada invierno?", 20'000, passed(), true, true,
       {85, 45, 45, 92}, {"abre con una pregunta"}},
      {"17 words: neither bonus nor penalty", words(17), words(17), 20'000, passed(), true, true,
       {35, 20, 45, 92}, {}},
      {"28 words: neither", words(28), words(28), 20'000, passed(), true, true, {35, 20, 45, 92}, {}},
      {"29 words: long", words(29), words(29), 20'000, passed(), true, true, {20, 20, 45, 92},
       {"la primera frase es larga"}},
      {"3 words: nothing", words(3), words(3), 20'000, passed(), true, true, {35, 35, 45, 92}, {}},
      {"4 words: +10", words(4), words(4), 20'000, passed(), true, true, {45, 30, 45, 92}, {}},
      {"digit and direct address", "Tienes 3 opciones", "Tienes 3 opciones", 20'000, passed(), true, true,
       {35 + 12 + 8, 46, 45, 92}, {"abre con un dato concreto"}},
      {"figures without a source", "Bien.", "Baja un 30 % el riesgo", 20'000, passed(), true, true,
       {35, 39, 37, 92}, {"da cifras sin indicar la fuente"}},
      {"figures with a source", "Bien.", "Baja un 30 % el riesgo según un estudio", 20'000, passed(), true, true,
       {35, 45, 61, 92}, {"menciona de dónde sale el dato"}},
      {"one source cue said five times", "Bien.", "estudio estudio estudio estudio estudio", 20'000, passed(),
       true, true, {35, 27, 53, 92}, {"menciona de dónde sale el dato"}},
      {"sources capped at 24", "Bien.", "según estudios ensayos guías datos", 20'000, passed(), true, true,
       {35, 46, 69, 92}, {"menciona de dónde sale el dato"}},
      {"hedges capped at 15", "Bien.", "puede podría suele depende todavía", 20'000, passed(), true, true,
       {35, 46, 60, 92}, {}},
      {"absolutes, clamped at 0", "Bien.",
       "siempre nunca cura milagro infalible garantiza demostrado", 20'000, passed(), true, true,
       {35, 46, 0, 92}, {"usa expresiones absolutas que conviene revisar"}},
      {"unclean start", "Por lo tanto es así.", "Por lo tanto es así.", 20'000, passed(), false, true,
       {35 + 10 - 25, 20, 45, 57}, {"el inicio depende de algo anterior"}},
      {"issues: -6 and -20", "Bien.", "", 20'000, one_of_each, true, true, {35, 20, 45, 66}, {}},
      {"hook clamped at 100", "¿Sabías que tienes un 30 % más de riesgo?", "", 20'000, passed(), true, true,
       {100, 20, 45, 92}, {"abre con una pregunta", "abre con un dato concreto"}},
      {"explanation and advice", "Bien.", "porque es decir conviene debes", 20'000, passed(), true, true,
       {35, 30 + 18 + 12 + 9, 45, 92}, {"explica el porqué o da ejemplos"}},
  };
  for (const Case& k : cases) {
    // The clean flags and the review are passed in, so score does not work them out from the text.
    // This is why a row can pair any sentence with any flag, and why evaluate_range has its own
    // tests for how the flags are found.
    const c::Scored got = c::score(k.first, k.spoken, k.ms, k.safety, k.clean_start, k.clean_end);
    EXPECT_EQ(got.scores, k.scores) << k.name << ": " << got.scores.hook << " " << got.scores.educational_value << " "
                                    << got.scores.rigor << " " << got.scores.narrative_autonomy;
    EXPECT_EQ(got.reasons, k.reasons) << k.name;
  }
}

TEST(ClipScore, DurationBoundsOfNarrativeAutonomy) {
  struct Case {
    std::uint64_t ms;
    float autonomy;
  };
  // Both ends of the 15 to 90 s band are inclusive. One millisecond outside loses only the 12
  // points of the bonus, and a clip over 90 s gets no further penalty. The 15 point penalty starts
  // strictly below 10,000 ms.
  const Case cases[] = {{15'000, 92}, {90'000, 92}, {90'001, 80}, {14'999, 80}, {10'000, 80}, {9'999, 65}, {0, 65}};
  for (const Case& k : cases) {
    EXPECT_EQ(c::score("Bien.", "Bien.", k.ms, passed(), true, true).scores.narrative_autonomy, k.autonomy) << k.ms;
  }
}

TEST(ClipScore, RoundsSinglePrecisionHalvesAwayFromZero) {
  // 24 words, 7 of them distinct content words, two advice cues: 30 + 12 + (7/24 − 0.25) × 60,
  // which is exactly 44.5 in single precision (44.4999… in double) and rounds to 45.
  const std::string spoken =
      "conviene debes vacuna gripe fiebre dolor riesgo de la el en y a de la el en y a de la el en y";
  // 8 words, 1 distinct: 30 − 7.5 = 22.5, which rounds to 23 (22 with halves to even).
  const std::string low = "vacuna de la el en y a de";
  // Exact comparison is right here because score gives whole numbers. Doing the sum in double, or
  // rounding halves to even, would turn one of these two results into the integer below it.
  EXPECT_EQ(c::score("", spoken, 0, passed(), true, true).scores.educational_value, 45.0f);
  EXPECT_EQ(c::score("", low, 0, passed(), true, true).scores.educational_value, 23.0f);
}

TEST(ClipScore, ReasonsKeepTheOrderOfTheRules) {
  // One sentence built to set off as many rules as can hold at once: a question, a digit and more
  // than 28 words, then an explanation, a source and an absolute in the added words, with both
  // flags false.
  const std::string first = "¿Sabías que " + words(28) + " un 30 % de riesgo?";
  const c::Scored got = c::score(first, first + " porque según dicen siempre", 0, passed(), false, false);
  EXPECT_EQ(got.reasons, (Strings{"abre con una pregunta", "abre con un dato concreto", "la primera frase es larga",
                                  "explica el porqué o da ejemplos", "menciona de dónde sale el dato",
                                  "usa expresiones absolutas que conviene revisar",
                                  "el inicio depende de algo anterior", "el final no cierra la idea"}));
  // The two reasons about sources exclude each other: "según" in the first text gives the figure a
  // source. A second call is needed to fix the place of the missing source reason, which also
  // comes before the one about the start.
  const c::Scored no_source = c::score("", "un 30 % de riesgo", 0, passed(), false, true);
  EXPECT_EQ(no_source.reasons, (Strings{"da cifras sin indicar la fuente", "el inicio depende de algo anterior"}));
}

// ---- evaluate_range ---------------------------------------------------------------------------------

TEST(ClipEvaluate, ARangeWithNoSentence) {
  const auto t = transcript({seg("a", "La vacuna protege.", 0, 3000)});
  // The range begins 7 s after the only sentence has ended, so it selects no words at all. The
  // start still counts as clean, since nothing is there to depend on earlier speech, but the end
  // does not.
  const c::RangeEvaluation ev = c::evaluate_range(t, 10'000 * kMs, 20'000 * kMs, {});
  EXPECT_TRUE(ev.editorial_safety.passed);
  EXPECT_TRUE(ev.transcript_segment_ids.empty());
  EXPECT_EQ(ev.source_text, "");
  EXPECT_EQ(ev.topic, "");
  EXPECT_EQ(ev.reasons, Strings{"el final no cierra la idea"});
  // Autonomy 50 before duration and issues; 10 000 ms change nothing; −6 for the empty-clip notice.
  EXPECT_EQ(ev.scores, (ClipScores{35, 20, 45, 44}));
  // With no word there is no mean confidence, and a fixed value stands in for it instead of 0 or a
  // division by zero. The other factor comes from the unclean end, as the review itself passed.
  EXPECT_EQ(ev.confidence, 0.6f * 0.85f);
  // A reversed range lasts 0 ms.
  EXPECT_EQ(c::evaluate_range(t, 20'000 * kMs, 10'000 * kMs, {}).scores.narrative_autonomy, 50 - 15 - 6);
}

TEST(ClipEvaluate, CutWordsLeaveTheSpokenTextButNotTheSentences) {
  // Six words over 6 s, so each lasts exactly one second and words[1] fills [1000, 2000) ms, the
  // very span of the cut below.
  TranscriptSegment a = seg("a", "La vacuna de la gripe protege.", 0, 6000, 0.5f);
  a.words[1].confidence = 1.0f;                         // "vacuna", cut below
  a.words[4].confidence = std::nullopt;                 // "gripe": no confidence
  const auto t = transcript({a, seg("b", "Vacuna, vacuna y gripe; sol 30.", 6000, 12000, 0.8f)});
  const std::vector<TimeRange> cuts = {{1000 * kMs, 2000 * kMs}};
  const c::RangeEvaluation ev = c::evaluate_range(t, 0, 12'000 * kMs, cuts);
  // Only the word inside the cut is missing, and the rest is joined by single spaces across the
  // two segments. A segment that loses a word is still listed among the ids.
  EXPECT_EQ(ev.source_text, "La de la gripe protege. Vacuna, vacuna y gripe; sol 30.");
  EXPECT_EQ(ev.transcript_segment_ids, (Strings{"a", "b"}));
  // The label counts whole sentences, cut words included: "vacuna" 3 times, "gripe" 2, "protege"
  // 1. Counting only the kept words would tie the first two at 2, and "gripe" would then come
  // first because its first kept use is earlier.
  EXPECT_EQ(ev.topic, "vacuna, gripe, protege");
  // Kept words with a confidence: four of 0.5 and six of 0.8.
  const float mean = (0.5f + 0.5f + 0.5f + 0.5f + 0.8f + 0.8f + 0.8f + 0.8f + 0.8f + 0.8f) / 10.0f;
  // Cutting a word that is no negation, figure or condition passes the review.
  EXPECT_TRUE(ev.editorial_safety.passed);
  // Compared exactly, so the expected mean is summed in single precision in the order the words
  // are spoken. The cut word at 1.0 and the one with no confidence count neither in the sum nor in
  // the 10; treating the missing value as 0 would lower the mean.
  EXPECT_EQ(ev.confidence, mean);
}

TEST(ClipEvaluate, CleanStartsAndEnds) {
  struct Case {
    const char* name;
    std::vector<TranscriptSegment> segments;
    std::int64_t from_ms;
    std::int64_t to_ms;
    // Neither flag is read directly: the loop infers each from the absence of its reason in the
    // evaluation, so the reason strings must match those of score letter by letter.
    bool clean_start;
    bool clean_end;
  };
  // An opening such as "Por lo tanto" is unclean only when something was said before it. In the
  // split case the words last 1 s each, so 1200 ms falls inside "vacuna". For the end, a closing
  // guillemet is looked through to the mark before it: a full stop or question mark closes the
  // idea, while an ellipsis, three dots or no mark at all does not.
  const Case cases[] = {
      {"conclusion after earlier speech",
       {seg("a", "La vacuna protege.", 0, 3000), seg("b", "Por lo tanto conviene ponerla.", 3000, 6000)},
       3000, 6000, false, true},
      {"conclusion opening the transcript", {seg("b", "Por lo tanto conviene ponerla.", 0, 3000)}, 0, 3000, true,
       true},
      {"range splitting the first sentence",
       {seg("a", "La vacuna protege.", 0, 3000), seg("b", "Conviene ponerla cada año.", 3000, 7000)}, 1200, 7000,
       false, true},
      {"ellipsis before a guillemet", {seg("a", "Dijo «ya veremos…»", 0, 3000)}, 0, 3000, true, false},
      {"full stop before a guillemet", {seg("a", "Dijo «ya veremos.»", 0, 3000)}, 0, 3000, true, true},
      {"three dots", {seg("a", "Y entonces...", 0, 3000)}, 0, 3000, true, false},
      {"question", {seg("a", "¿Y entonces?", 0, 3000)}, 0, 3000, true, true},
      {"end inside an unfinished sentence",
       {seg("a", "La vacuna protege.", 0, 3000), seg("b", "Conviene ponerla", 3000, 6000)}, 0, 6000, true, false},
  };
  for (const Case& k : cases) {
    const auto t = transcript(k.segments);
    const c::RangeEvaluation ev = c::evaluate_range(t, k.from_ms * kMs, k.to_ms * kMs, {});
    const bool start_reason = std::find(ev.reasons.begin(), ev.reasons.end(), "el inicio depende de algo anterior") !=
                              ev.reasons.end();
    const bool end_reason =
        std::find(ev.reasons.begin(), ev.reasons.end(), "el final no cierra la idea") != ev.reasons.end();
    EXPECT_EQ(!start_reason, k.clean_start) << k.name;
    EXPECT_EQ(!end_reason, k.clean_end) << k.name;
  }
}

TEST(ClipEvaluate, ConfidenceOfAFailedReviewWithAnUncleanEnd) {
  // Ending the range inside the sentence with "no" blocks; the product is clamped, not the mean.
  const auto t = transcript({seg("a", "La vacuna no protege a los niños pequeños", 0, 8000, 1.5f)});
  // Eight words over 8 s, so the range keeps "La vacuna no protege" and leaves out what the
  // negation applies to.
  const c::RangeEvaluation ev = c::evaluate_range(t, 0, 4000 * kMs, {});
  // An assertion and not an expectation, because the next line reads the first issue and that
  // would be undefined on an empty list.
  ASSERT_FALSE(ev.editorial_safety.passed);
  EXPECT_EQ(ev.editorial_safety.issues.front().rule, "CUT_NEGATION");
  // The product is 1.5 × 0.6 × 0.85 = 0.765, already under 1. Clamping the mean to 1 first would
  // give 0.51. The clean range below has no factor to bring 1.5 down, so there the clamp shows and
  // the result is 1.
  EXPECT_FLOAT_EQ(ev.confidence, 1.5f * 0.6f * 0.85f);
  const auto whole = transcript({seg("a", "La vacuna protege.", 0, 3000, 1.5f)});
  EXPECT_EQ(c::evaluate_range(whole, 0, 3000 * kMs, {}).confidence, 1.0f);
  const auto low = transcript({seg("a", "La vacuna no protege a los niños pequeños", 0, 8000, 0.5f)});
  EXPECT_FLOAT_EQ(c::evaluate_range(low, 0, 4000 * kMs, {}).confidence, 0.5f * 0.6f * 0.85f);
}

TEST(ClipEvaluate, InternalCutsThatRemoveANegationConditionOrFigureFailTheReview) {
  const auto t = transcript({seg("a", "Esta vacuna no se pone si hay fiebre alta.", 0, 9000),
                             seg("b", "Baja un 30 % el riesgo.", 9000, 15000)});
  struct Case {
    const char* name;
    TimeRange cut;
    const char* rule;
  };
  // Each word lasts 1 s: "no" is [2, 3) s, "si" [5, 6) s, "30" [11, 12) s.
  const Case cases[] = {
      {"negation", {2000 * kMs, 3000 * kMs}, "CUT_NEGATION"},
      {"condition", {5000 * kMs, 6000 * kMs}, "CUT_CONDITION"},
      {"figure", {11'000 * kMs, 12'000 * kMs}, "CUT_RISK_ESTIMATE"},
  };
  for (const Case& k : cases) {
    // The range covers both sentences from first to last word, so its own edges cut nothing and
    // the internal cut is the one thing that can fail the review.
    const c::RangeEvaluation ev = c::evaluate_range(t, 0, 15'000 * kMs, {k.cut});
    EXPECT_FALSE(ev.editorial_safety.passed) << k.name;
    // Stops the test before front() is called on an empty list; the expectations around it only
    // record a failure and let the loop go on to the next case.
    ASSERT_FALSE(ev.editorial_safety.issues.empty()) << k.name;
    EXPECT_EQ(ev.editorial_safety.issues.front().rule, k.rule) << k.name;
    EXPECT_TRUE(ev.editorial_safety.issues.front().blocking) << k.name;
  }
}

TEST(ClipEvaluate, TopicLabelCountsThenFirstPosition) {
  // Counts are "vacuna" 3, "gripe" 2 and "veces" 1, so the most repeated comes first although
  // "gripe" is spoken earlier. "sol" and "30" also appear once and before "veces", yet neither is
  // taken as a topic word. The other sentence has no usable word, which gives an empty label.
  const auto t = transcript({seg("a", "La gripe y la vacuna; sol, 30 veces.", 0, 5000),
                             seg("b", "Vacuna para la gripe: la vacuna.", 5000, 9000)});
  EXPECT_EQ(c::evaluate_range(t, 0, 9000 * kMs, {}).topic, "vacuna, gripe, veces");
  const auto none = transcript({seg("a", "Sí, es así y ya.", 0, 3000)});
  EXPECT_EQ(c::evaluate_range(none, 0, 3000 * kMs, {}).topic, "");
}

// ---- bag, cosine, topic starts ------------------------------------------------------------------------

TEST(ClipTopics, CosineOfBags) {
  const auto t = transcript({seg("a", "vacuna gripe vacuna", 0, 1000), seg("b", "sueño descanso", 1000, 2000),
                             seg("c", "de la", 2000, 3000)});
  const auto s = c::sentences(t);
  // The span looks into s and does not own it, so s has to be a named vector that outlives the
  // calls.
  const c::Bag a = c::bag(std::span(s).subspan(0, 1));
  EXPECT_EQ(a, (c::Bag{{"gripe", 1.0f}, {"vacuna", 2.0f}}));
  // (1 × 1 + 2 × 2) / (√5 × √5) is 1 on paper, but the square roots may be off in the last digit,
  // hence the tolerance. The zero results below can be compared exactly.
  EXPECT_NEAR(c::cosine(a, a), 1.0f, 1e-6f);
  EXPECT_EQ(c::cosine(a, c::bag(std::span(s).subspan(1, 1))), 0.0f);
  EXPECT_EQ(c::cosine(a, c::bag(std::span(s).subspan(2, 1))), 0.0f);
  // Two empty bags have zero length, and the plain formula would give 0 / 0. The result has to be
  // 0, not a NaN, since a NaN makes every later threshold comparison false.
  EXPECT_EQ(c::cosine(c::Bag{}, c::Bag{}), 0.0f);
}

TEST(ClipTopics, StartsFromCuesPausesAndMarkers) {
  // Five sentences: never a valley.
  const auto t = transcript({seg("a", "La vacuna protege.", 0, 2000), seg("b", "La vacuna protege.", 2000, 4000),
                             seg("c", "Por último, hablemos del sueño.", 4000, 6000),
                             seg("d", "El sueño repara.", 9001, 11000), seg("e", "El sueño repara.", 11000, 13000)});
  const auto s = c::sentences(t);
  const auto marker = [](MarkerKind kind, std::int64_t at_ms) {
    return SessionMarker{"m", at_ms * kMs, kind, "", std::nullopt, std::nullopt};
  };
  EXPECT_EQ(c::topic_starts(s, {}), (std::vector<std::size_t>{0, 2, 3}));
  // A marker before the first sentence leads to index 0, which is a start already and is not
  // repeated. One past the last sentence finds no sentence to start and adds nothing.
  EXPECT_EQ(c::topic_starts(s, {marker(MarkerKind::SceneStart, -5)}), (std::vector<std::size_t>{0, 2, 3}));
  EXPECT_EQ(c::topic_starts(s, {marker(MarkerKind::ScriptChange, 99'000)}), (std::vector<std::size_t>{0, 2, 3}));
  // At 1 ms sentence 0 has already begun, so the marker applies to the next sentence to begin,
  // index 1 at 2000 ms. The same instant marked as a pause has no effect: the kind of marker
  // matters, not just its time.
  EXPECT_EQ(c::topic_starts(s, {marker(MarkerKind::ScriptChange, 1)}), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(c::topic_starts(s, {marker(MarkerKind::Pause, 1)}), (std::vector<std::size_t>{0, 2, 3}));
  // A pause of exactly 3 s is not a start.
  const auto exact = transcript({seg("a", "La vacuna protege.", 0, 2000), seg("b", "La vacuna protege.", 5000, 7000)});
  EXPECT_EQ(c::topic_starts(c::sentences(exact), {}), (std::vector<std::size_t>{0}));
  // Even with no sentences the result holds index 0, so a caller must check that there are
  // sentences before it uses an index from here.
  EXPECT_EQ(c::topic_starts(c::sentences(transcript({})), {}), (std::vector<std::size_t>{0}));
}

TEST(ClipTopics, DeepValleysFromSixSentences) {
  std::vector<TranscriptSegment> segs;
  // The sentences run back to back and have no cue, so a change of vocabulary is the only thing
  // that can make a start. It falls between indices 3 and 4, where the two sides share no word.
  for (int k = 0; k < 8; ++k) {
    const char* text = k < 4 ? "vacuna gripe invierno" : "sueño descanso noche";
    segs.push_back(seg("s" + std::to_string(k), text, k * 1000, k * 1000 + 1000));
  }
  EXPECT_EQ(c::topic_starts(c::sentences(transcript(segs)), {}), (std::vector<std::size_t>{0, 4}));
  // The same change of words among five sentences is no start.
  segs.erase(segs.begin(), segs.begin() + 3);
  // Dropping the first three leaves one sentence on the first subject and four on the second. The
  // words change just as sharply, but five sentences are too few for valleys to be looked for.
  EXPECT_EQ(c::topic_starts(c::sentences(transcript(segs)), {}), (std::vector<std::size_t>{0}));
}

// ---- titles, duplicates, ranking ----------------------------------------------------------------------

TEST(ClipTitle, KeepsSeventyCharactersAndCutsSeventyOne) {
  const std::string seventy = "Añá " + std::string(66, 'x');  // 70 characters, 72 bytes
  // Checks that the accented letters take two bytes each in the built string. Without that, the
  // cases could not tell a limit in characters from a limit in bytes.
  ASSERT_EQ(seventy.size(), 72u);
  struct Case {
    std::string text;
    std::string title;
  };
  // Over the limit, the title goes back to the last space that fits and gets an ellipsis: one "y"
  // too many drops the whole long word and leaves "Añá…". A text with no space is cut at 67
  // characters. The "ñ" case keeps 66 characters, which are 71 bytes, so counting bytes would cut
  // it earlier. Trailing commas, stops, colons and semicolons go, but a question mark stays.
  const Case cases[] = {
      {seventy, seventy},
      {"  " + seventy + " ,.;: ", seventy},
      {seventy + "y", "Añá…"},
      {std::string(60, 'a') + " ñññññ ñññññ", std::string(60, 'a') + " ñññññ…"},
      {std::string(80, 'a'), std::string(67, 'a') + "…"},
      {"Hola, ¿qué tal?:;", "Hola, ¿qué tal?"},
      {"\u00A0Bien.\u2003", "Bien"},
  };
  for (const Case& k : cases) EXPECT_EQ(c::clip_title(k.text), k.title) << k.text;
}

TEST(ClipDuplicates, SeventyPercentOfTheShorterIsADuplicate) {
  const auto r = [](std::int64_t a, std::int64_t b) { return TimeRange{a * kMs, b * kMs}; };
  EXPECT_TRUE(c::near_duplicate(r(0, 100), r(30, 130)));    // 70 of 100
  EXPECT_FALSE(c::near_duplicate(r(0, 100), r(31, 131)));   // 69 of 100
  // The overlap is measured against the shorter range: 70 of 100 is a duplicate although it is
  // only 7 % of the longer one. A short clip lying inside a long one thus counts as a repeat of
  // it.
  EXPECT_TRUE(c::near_duplicate(r(0, 1000), r(930, 1030)));  // 70 of the shorter 100
  EXPECT_FALSE(c::near_duplicate(r(0, 1000), r(931, 1031)));
  EXPECT_FALSE(c::near_duplicate(r(0, 100), r(100, 200)));
}

TEST(ClipRanking, PassedFirstThenScoresThenStart) {
  const auto cand = [](const char* id, bool ok, float sum, std::int64_t start) {
    ClipCandidate k;
    k.id = id;
    k.editorial_safety.passed = ok;
    // The whole total sits in the hook so that one number sets the sum. The 400 is beyond what
    // score gives to a hook and only makes the failed clip the highest of all.
    k.scores = ClipScores{sum, 0, 0, 0};
    k.range = TimeRange{start, start + 1};
    return k;
  };
  // Given out of order on purpose. The failed clip with 400 must still end below the passed one
  // with 100, and the two clips tied at 200 are settled by their start, 10 before 50.
  std::vector<ClipCandidate> list = {cand("failed-best", false, 400, 0), cand("low", true, 100, 0),
                                     cand("late", true, 200, 50), cand("early", true, 200, 10),
                                     cand("failed", false, 10, 0)};
  c::rank(list);
  Strings order;
  for (const auto& k : list) order.push_back(k.id);
  EXPECT_EQ(order, (Strings{"early", "late", "low", "failed-best", "failed"}));
}

// ---- propose ----------------------------------------------------------------------------------------

// Sentences of 5 s each, back to back, from 0.
std::vector<TranscriptSegment> five_second_sentences(std::size_t n, const std::string& text = "La vacuna protege.") {
  // Equal texts without a gap give no cue, no pause and no change of words, so the sentences form
  // a single topic unless a test adds a marker or other segments. The default text ends in a full
  // stop, so any of them can close a window.
  std::vector<TranscriptSegment> out;
  for (std::size_t k = 0; k < n; ++k) {
    const auto at = static_cast<std::int64_t>(k) * 5000;
    out.push_back(seg("s" + std::to_string(k), text, at, at + 5000));
  }
  return out;
}

std::vector<std::pair<std::int64_t, std::int64_t>> ranges_ms(const std::vector<ClipCandidate>& list) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& k : list) out.emplace_back(k.range.start_ns / kMs, k.range.end_ns / kMs);
  // Sorting by time discards the ranking, so the tests on window limits do not depend on scores.
  // Order by rank is checked apart.
  std::sort(out.begin(), out.end());
  return out;
}

using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST(ClipPropose, OneSentenceOfTwentySeconds) {
  // The second text has no closing mark. An unclean end lowers the scores and confidence but does
  // not stop a lone sentence from being proposed.
  for (const char* text : {"La vacuna de la gripe protege a los mayores.", "La vacuna de la gripe protege"}) {
    const auto list = c::propose(transcript({seg("a", text, 1000, 21'000)}), {}, {});
    ASSERT_EQ(list.size(), 1u) << text;
    const ClipCandidate& k = list.front();
    EXPECT_EQ(k.session_id, "ses1");
    EXPECT_EQ(k.range, (TimeRange{1000 * kMs, 21'000 * kMs}));
    EXPECT_EQ(k.handle_before_ns, 400 * kMs);  // half of 1 s, clamped
    EXPECT_EQ(k.handle_after_ns, 200 * kMs);   // after the last sentence
    EXPECT_EQ(k.proposed_by, "rules");
    EXPECT_EQ(k.status, contracts::media::CandidateStatus::Proposed);
    EXPECT_TRUE(k.claim_ids.empty());
    // The id and the creation time are checked for length and presence only, so the test does not
    // rely on their values.
    EXPECT_EQ(k.id.size(), 36u);
    EXPECT_FALSE(k.created_at.empty());
    EXPECT_EQ(k.transcript_segment_ids, Strings{"a"});
    // In the first text four words are tied at one use, and "mayores" is the one left out: the
    // label holds three words at most, taken by first position.
    EXPECT_EQ(k.topic, "vacuna, gripe, protege");
  }
}

TEST(ClipPropose, TheMaximumOnlyLimitsGrowing) {
  // One sentence of 100 s is proposed; a section of 10 s is not.
  EXPECT_EQ(c::propose(transcript({seg("a", "Larga explicación.", 0, 100'000)}), {}, {}).size(), 1u);
  // Two sentences make 10 s, under the 12 s a clip needs, and there is nothing after them to join.
  // An empty transcript also gives an empty list instead of a clip with no sentence.
  EXPECT_TRUE(c::propose(transcript(five_second_sentences(2)), {}, {}).empty());
  EXPECT_TRUE(c::propose(transcript({}), {}, {}).empty());
}

TEST(ClipPropose, WindowsOfNineSentencesWithTheRemainderAbsorbed) {
  // 20 sentences: (0..8) = 45 s, (9..17) = 45 s, and the remaining 10 s join the second window.
  EXPECT_EQ(ranges_ms(c::propose(transcript(five_second_sentences(20)), {}, {})),
            (Ranges{{0, 45'000}, {45'000, 100'000}}));
  // An unfinished ninth sentence pulls the window back to the eighth.
  auto segs = five_second_sentences(18);
  // Without its full stop this sentence cannot close the window, so the first one ends at 40 s.
  // The next starts from it and takes nine sentences up to 85 s, and the last 5 s, too short
  // alone, are absorbed, giving 40 to 90 s.
  segs[8] = seg("s8", "La vacuna protege", 40'000, 45'000);
  EXPECT_EQ(ranges_ms(c::propose(transcript(segs), {}, {})), (Ranges{{0, 40'000}, {40'000, 90'000}}));
}

TEST(ClipPropose, WeakOpeningsAreDroppedOrGivenTheirContext) {
  // A section opening with "Por eso" (after a pause): the sentence is dropped when the rest lasts
  // 12 s or more.
  std::vector<TranscriptSegment> segs = five_second_sentences(2);
  // Starts 4 s after the second sentence ends, which makes it a topic start. The two sentences
  // before it form a 10 s section, too short to be proposed, so only the weak section shows in the
  // result.
  segs.push_back(seg("w", "Por eso conviene vacunarse.", 14'000, 19'000));
  for (int k = 0; k < 3; ++k) {
    segs.push_back(seg("r" + std::to_string(k), "La vacuna protege.", 19'000 + 5000 * k, 24'000 + 5000 * k));
  }
  // Without "Por eso" the rest runs from 19 to 34 s, 15 s in all, so it can stand without that
  // sentence.
  EXPECT_EQ(ranges_ms(c::propose(transcript(segs), {}, {})), (Ranges{{19'000, 34'000}}));
  // With less after it, the sentence before it is added, across the pause, and no more once the
  // opening is no longer weak.
  segs.pop_back();
  // Now only 10 s would remain after the weak opening, so it is kept and the sentence from 5 to 10
  // s goes in front. The clip spans the silence between 10 and 14 s.
  EXPECT_EQ(ranges_ms(c::propose(transcript(segs), {}, {})), (Ranges{{5000, 29'000}}));
  // At most three sentences are added, even when the third is weak too.
  const auto chain = transcript({seg("n", "La vacuna protege.", 0, 40'000),
                                 seg("y1", "Y además ayuda.", 40'000, 43'000),
                                 seg("y2", "Y eso importa.", 43'000, 46'000),
                                 seg("y3", "Y también cuenta.", 46'000, 49'000),
                                 seg("w", "Por eso conviene vacunarse.", 53'000, 58'000),
                                 seg("r", "La vacuna protege.", 58'000, 63'000)});
  // The additions stop at "y1", so the long sentence from 0 to 40 s stays out. The two clips share
  // 40 to 49 s, which is 9 of the shorter one's 23 s, or 39 %, and neither is dropped as a
  // duplicate.
  EXPECT_EQ(ranges_ms(c::propose(chain, {}, {})), (Ranges{{0, 49'000}, {40'000, 63'000}}));
}

TEST(ClipPropose, KeepsTheQualificationThatFollows) {
  // Three 5 s sentences, a topic change, then "Pero no en todos los casos." 3.999 s or 4 s later.
  for (const std::int64_t gap : {3999, 4000}) {
    auto segs = five_second_sentences(3);
    segs.push_back(seg("q", "Pero no en todos los casos.", 15'000 + gap, 18'000 + gap));
    // One nanosecond after the third sentence ends, so the next sentence to begin is the
    // qualification and it opens a topic of its own. The first window can then reach it only
    // through the rule under test, not by growing.
    const SessionMarker scene{"m", 15'000 * kMs + 1, MarkerKind::SceneStart, "", {}, {}};
    const auto list = c::propose(transcript(segs), {scene}, {});
    // The window of the first three sentences; the later one opening with "Pero" gets its context
    // and, when the first window took the qualification in, repeats it and is dropped.
    EXPECT_EQ(list.size(), gap < 4000 ? 1u : 2u) << gap;
    // Found by its start and not by position, since with two clips the ranking decides which comes
    // first.
    const auto first =
        std::find_if(list.begin(), list.end(), [](const ClipCandidate& k) { return k.range.start_ns == 0; });
    ASSERT_NE(first, list.end()) << gap;
    // With a gap of 3999 ms the clip runs on to the end of the qualification, at 21,999 ms. At
    // exactly 4000 ms the qualification is too far away and the clip ends at 15,000 ms.
    EXPECT_EQ(first->range.end_ns, (gap < 4000 ? 18'000 + gap : 15'000) * kMs) << gap;
  }
}

TEST(ClipPropose, ExtendsAWindowThatLeavesTheAbsoluteFigureOut) {
  auto segs = five_second_sentences(2);
  segs.push_back(seg("r", "Reduce el riesgo a la mitad.", 10'000, 15'000));
  segs.push_back(seg("x", "En términos absolutos pasa de dos a uno de cada cien.", 15'500, 20'000));
  // Makes the sentence with the absolute figure a separate topic, so ordinary growth would end the
  // window at 15 s with only the relative figure in it. That sentence lasts 4.5 s and is too short
  // to be a clip by itself, hence a single result.
  const SessionMarker scene{"m", 15'001 * kMs, MarkerKind::SceneStart, "", {}, {}};
  const auto list = c::propose(transcript(segs), {scene}, {});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front().range, (TimeRange{0, 20'000 * kMs}));
  EXPECT_TRUE(list.front().editorial_safety.passed);
}

TEST(ClipPropose, HandlesRationaleDuplicatesAndRanking) {
  // The gap between the sentences is 600 ms, and each clip may take half of it as its handle, so
  // the 300 ms on either side meet without overlapping. The pause is well under 3 s; the script
  // change is what separates the two topics.
  std::vector<TranscriptSegment> segs = {
      seg("a", "Sí, es así y ya.", 0, 14'000),
      seg("b", "¿Sabías que la vacuna de la gripe protege según los estudios?", 14'600, 30'000),
  };
  const SessionMarker change{"m", 14'000 * kMs, MarkerKind::ScriptChange, "", {}, {}};
  const auto list = c::propose(transcript(segs), {change}, {});
  ASSERT_EQ(list.size(), 2u);
  // The question ranks first: its scores are higher.
  EXPECT_EQ(list[0].range.start_ns, 14'600 * kMs);
  EXPECT_EQ(list[0].handle_before_ns, 300 * kMs);
  EXPECT_EQ(list[1].handle_after_ns, 300 * kMs);
  // The first sentence begins at 0, so there is no silence before it to take.
  EXPECT_EQ(list[1].handle_before_ns, 0);
  EXPECT_EQ(list[1].topic, "");
  // rfind from position 0 tests for a prefix, leaving the reasons after it free. An empty topic
  // label is put into words here instead of leaving a blank after the colon.
  EXPECT_EQ(list[1].rationale.rfind("Tema detectado: sin palabras clave claras.", 0), 0u) << list[1].rationale;
  // The topic shows the folded form, "sabias" with no accent or capital, while the reasons keep
  // their accents and are joined with semicolons in the order score gave them.
  EXPECT_EQ(list[0].rationale,
            "Tema detectado: sabias, vacuna, gripe. Por qué: abre con una pregunta; menciona de dónde sale el dato.");
  // At most max_candidates.
  EXPECT_EQ(c::propose(transcript(segs), {change}, c::ProposeLimits{12'000, 45'000, 95'000, 1}).size(), 1u);
}

TEST(ClipPropose, AFailedReviewIsNamedInTheRationaleAndRanksLast) {
  // "Por eso" after a pause cannot get its premise back within 95 s: the conclusion stays orphan.
  const auto t = transcript({seg("a", "La vacuna protege.", 0, 90'000),
                             seg("b", "Por eso conviene vacunarse.", 94'000, 114'000)});
  const auto list = c::propose(t, {}, {});
  // A clip that fails the review is still proposed; it goes last and carries its issue, so the
  // size must be 2 before either entry is read.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].editorial_safety.passed);
  EXPECT_EQ(list[0].range.start_ns, 0);
  EXPECT_FALSE(list[1].editorial_safety.passed);
  EXPECT_EQ(list[1].editorial_safety.issues.front().rule, "ORPHAN_CONCLUSION");
  // The reasons come first, as in a clip that passed, and the warning is added as a closing
  // sentence of its own. It does not name the rule, which is found only in the issues.
  EXPECT_EQ(list[1].rationale,
            "Tema detectado: conviene, vacunarse. Por qué: el inicio depende de algo anterior. No puede aprobarse "
            "tal cual: hay un problema de seguridad editorial que resolver.");
}

}  // namespace

}  // namespace clips_test
