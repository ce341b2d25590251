// Editorial safety review on hand-written transcripts: the expression tables and single tests,
// quoting, and every rule of the review with its exact Spanish message, range and blocking flag.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/safety/safety.hpp"

namespace safety_test {

namespace {

namespace s = analysis::safety;
using contracts::media::EditorialSafety;
using contracts::media::SafetyIssue;
using contracts::media::TimeRange;
using contracts::media::TranscriptSegment;
using contracts::media::Word;

// Factor from milliseconds to the nanoseconds stored in segments, words and ranges. Tests are
// written in milliseconds and scaled here, so 300 becomes 300'000'000.
constexpr std::int64_t kMs = 1'000'000;

// Both ends are scaled, so ms(300, 500) covers 300'000'000 to 500'000'000 ns. Keep arguments in
// milliseconds; passing a stored `_ns` value would scale it twice.
TimeRange ms(std::int64_t start, std::int64_t end) { return {start * kMs, end * kMs}; }

// A segment whose words are the stored text split at spaces, each 200 ms long and 300 ms after the
// one before, from `start_ms`: word k lies at [start + 300k, start + 300k + 200), midpoint +100.
// `words` overrides the transcribed words when the stored text was edited.
TranscriptSegment segment(const std::string& text, std::int64_t start_ms, const std::string& words = "") {
  TranscriptSegment seg;
  seg.text = text;
  // Only the word list and the timing come from `words`; `seg.text` keeps `text`. An empty `words`
  // means "same as the text", so a segment with stored text but an empty transcription cannot be
  // built with this helper.
  const std::string& said = words.empty() ? text : words;
  std::int64_t at = start_ms;
  std::size_t from = 0;
  // The `<=` lets the loop run once even for an empty string, which yields a single empty word and
  // keeps front() and back() below valid. After the last word `to` equals size(), so `from`
  // becomes size() + 1 and the loop ends. Two spaces in a row, or a trailing one, would add an
  // empty word and shift or extend the timing.
  while (from <= said.size()) {
    std::size_t to = said.find(' ', from);
    if (to == std::string::npos) to = said.size();
    seg.words.push_back(Word{said.substr(from, to - from), at * kMs, (at + 200) * kMs, 0.9f});
    at += 300;
    from = to + 1;
  }
  // The bounds come from the words, so n words starting at s end at s + 300(n - 1) + 200 ms. Five
  // words from 0 end at 1400 ms. Many ranges and gaps in the tests rely on this sum, so adding or
  // removing a word in a sentence can move a boundary case.
  seg.start_ns = seg.words.front().start_ns;
  seg.end_ns = seg.words.back().end_ns;
  return seg;
}

// A segment with empty text and no words. Its bounds must be passed in because there are no words
// to derive them from.
TranscriptSegment silent(std::int64_t start_ms, std::int64_t end_ms) {
  TranscriptSegment seg;
  seg.text = "";
  seg.start_ns = start_ms * kMs;
  seg.end_ns = end_ms * kMs;
  return seg;
}

// The expected range of an issue that points at a whole sentence, as opposed to one that points at
// the clip or at a cut.
TimeRange span(const TranscriptSegment& seg) { return {seg.start_ns, seg.end_ns}; }

// Uses EXPECT rather than ASSERT because ASSERT macros need a function returning void. With no
// issues it returns a default record instead of calling front() on an empty vector, so the test
// carries on and the caller's comparison can also report the mismatch. With several issues it
// records the failure and returns the first.
SafetyIssue expect_one(const EditorialSafety& r) {
  EXPECT_EQ(r.issues.size(), 1u);
  return r.issues.empty() ? SafetyIssue{} : r.issues.front();
}

// Pins only the sizes, so adding or removing an expression means updating its count here. The
// wording of the expressions is exercised by the tests below, for a sample of them.
TEST(SafetyTables, HoldEveryExpression) {
  EXPECT_EQ(s::kNegations.size(), 11u);
  EXPECT_EQ(s::kConditions.size(), 17u);
  EXPECT_EQ(s::kQualifiers.size(), 20u);
  EXPECT_EQ(s::kReferences.size(), 25u);
  EXPECT_EQ(s::kConclusions.size(), 16u);
  EXPECT_EQ(s::kNumberWords.size(), 19u);
  EXPECT_EQ(s::kRiskWords.size(), 11u);
  EXPECT_EQ(s::kRelativeEffects.size(), 14u);
  EXPECT_EQ(s::kAbsoluteData.size(), 11u);
  EXPECT_EQ(s::kConditionWords.size(), 8u);
}

// The pairs show where each check stops. "nota" contains "no" but is not a negation, and "a no ser
// que" counts as both negation and condition. For risk, a bare number ("30 pacientes") or a bare
// risk word ("El riesgo sube") is not enough, while "riesgo" together with "2" is, as are "mitad",
// "veces" and a percentage written with or without a space. The plurals "Riesgos" and "mitades" do
// not match.
TEST(SafetyTests, MatchWholeWordsOfFoldedText) {
  struct Case {
    const char* text;
    bool negation;
    bool condition;
    bool risk;
  };
  const Case cases[] = {
      {"Eso no funciona", true, false, false},
      {"Una nota al margen", false, false, false},
      {"NUNCA lo dejes", true, false, false},
      {"Jamás", true, false, false},
      {"Sólo si lo indica el médico", false, true, false},
      {"a no ser que duela", true, true, false},
      {"Con la excepción de los niños", false, true, false},
      {"Siempre que puedas", false, true, false},
      {"La mitad de los pacientes", false, false, true},
      {"Tres pacientes", false, false, false},
      {"Un 30 %", false, false, true},
      {"30 pacientes", false, false, false},
      {"El riesgo sube", false, false, false},
      {"El riesgo se multiplica por 2", false, false, true},
      {"Cinco veces más", false, false, true},
      {"Diez por ciento", false, false, true},
      {"Un 30%", false, false, true},
      {"Riesgos y mitades", false, false, false},
  };
  for (const Case& c : cases) {
    // Adds the case text to a failure message; without it, a failing loop iteration would not say
    // which sentence broke.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(s::has_negation(c.text), c.negation);
    EXPECT_EQ(s::has_condition(c.text), c.condition);
    EXPECT_EQ(s::has_risk_estimate(c.text), c.risk);
  }
}

TEST(SafetyTests, StartsReportTheFirstExpressionOfTheirTable) {
  using O = std::optional<std::string_view>;
  struct Case {
    const char* text;
    O qualifier;
    O reference;
    O conclusion;
  };
  const Case cases[] = {
      {"Esto no vale para todos", "esto no", "esto", std::nullopt},
      {"Y además conviene dormir", std::nullopt, "y", std::nullopt},
      {"Por lo tanto, camina", std::nullopt, std::nullopt, "por lo tanto"},
      {"Por tanto camina", std::nullopt, std::nullopt, "por tanto"},
      {"¡Entonces!", std::nullopt, std::nullopt, "entonces"},
      {"Sin embargo, no en todos", "sin embargo", std::nullopt, std::nullopt},
      {"Peronospora", std::nullopt, std::nullopt, std::nullopt},
      {"Ojo", "ojo", std::nullopt, std::nullopt},
      {"Tampoco", std::nullopt, "tampoco", std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"La conclusión es clara", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(s::is_qualifier_start(c.text), c.qualifier);
    EXPECT_EQ(s::is_reference_start(c.text), c.reference);
    EXPECT_EQ(s::is_conclusion_start(c.text), c.conclusion);
  }
  // These calls pass text that is already lower case and without accents, unlike the `has_` and
  // `is_` checks above, which are given raw sentences. "pasado" shows that the start of a longer
  // word is not a match.
  EXPECT_TRUE(s::contains_expr("eso no funciona", s::kNegations));
  EXPECT_FALSE(s::contains_expr("nota", s::kNegations));
  EXPECT_TRUE(s::contains_expr("pasa de 3 a 1", s::kAbsoluteData));
  EXPECT_FALSE(s::contains_expr("pasado", s::kAbsoluteData));
}

TEST(SafetyQuote, CountsCharactersNotBytes) {
  std::string ninety;
  // Each "áb" is 2 characters but 3 bytes, so a limit counted in bytes would shorten this string
  // and fail the next check.
  for (int i = 0; i < 45; ++i) ninety += "áb";  // 90 characters, 135 bytes
  EXPECT_EQ(s::quote(ninety), "«" + ninety + "»");
  // The 91st character triggers the shortening: 90 characters are kept and the ellipsis is added
  // on top of them. Exactly 90 characters are quoted whole.
  EXPECT_EQ(s::quote(ninety + "ñ"), "«" + ninety + "…»");
  EXPECT_EQ(s::quote(""), "«»");
}

TEST(SafetyIssueRecord, KeepsWhatItIsGiven) {
  const SafetyIssue i = s::issue("CUT_NEGATION", "m", ms(1, 2), true);
  EXPECT_EQ(i, (SafetyIssue{"CUT_NEGATION", "m", ms(1, 2), true}));
  // The range is optional, and an issue without one must keep it absent rather than turn it into a
  // zero range.
  EXPECT_EQ(s::issue("EMPTY_CLIP", "x", std::nullopt, false).range, std::nullopt);
}

TEST(SafetyEvaluate, RangeInASilenceIsOnlyEmpty) {
  // The first sentence ends at 800 ms and the next starts at 9000 ms, so no word midpoint falls
  // between 1000 and 9000.
  const std::vector<TranscriptSegment> segs = {segment("La dieta importa.", 0), silent(1000, 9000),
                                               segment("El sueño también.", 9000)};
  // A range inside the silence, a zero-length one at the very start of speech, and one that
  // touches the next sentence's start without reaching its first midpoint at 9100 ms.
  for (const TimeRange r : {ms(2000, 8000), ms(0, 0), ms(1000, 9000)}) {
    // The cut covers all the speech, yet it adds no issue: an empty clip is reported alone. The
    // issue carries the requested range and does not block, so the review still passes.
    const EditorialSafety result = s::evaluate(segs, r, {ms(0, 10000)});
    EXPECT_TRUE(result.passed);
    EXPECT_EQ(expect_one(result),
              (SafetyIssue{"EMPTY_CLIP",
                           "El intervalo no contiene ninguna palabra transcrita: no puede comprobarse su sentido.", r,
                           false}));
  }
}

TEST(SafetyEvaluate, WordsLieInARangeByTheirMidpoint) {
  // "No recomendamos este fármaco en niños": the second word's midpoint is at 400 ms.
  const std::vector<TranscriptSegment> segs = {segment("No recomendamos este fármaco en niños", 0)};
  // Ranges include their start and exclude their end. The midpoint at exactly 400 ms is out when
  // the range ends there, leaving one word of six and so a split sentence.
  EXPECT_EQ(s::evaluate(segs, ms(0, 400), {}).issues.size(), 1u);    // "No" only: split
  EXPECT_EQ(s::evaluate(segs, ms(0, 1700), {}).issues.size(), 1u);   // last midpoint 1600 in: open ending
  EXPECT_EQ(s::evaluate(segs, ms(1601, 5000), {}).issues.front().rule, "EMPTY_CLIP");
  // Here the range starts exactly on the last midpoint, 1600 ms, so "niños" is in and the sentence
  // is split. Starting 1 ms later, as in the line above, leaves no word at all.
  EXPECT_EQ(s::evaluate(segs, ms(1600, 5000), {}).issues.front().rule, "CUT_NEGATION");
}

// A split sentence raises a single issue even when several rules could apply, so the order of the
// checks matters. "No baja el riesgo un 30 %" holds a negation and a risk figure and is reported
// as negation; "Baja el riesgo un 30 % si caminas" holds a figure and a condition and is reported
// as risk. A sentence with none of the three gets the non-blocking CUT_MID_SENTENCE.
TEST(SafetyEvaluate, SplitSentencesByWhatTheyHold) {
  struct Case {
    const char* text;
    const char* words;  // the transcribed words when the stored text was edited
    const char* rule;
    const char* message;
    bool blocking;
  };
  const Case cases[] = {
      {"No recomendamos este fármaco en niños", "", "CUT_NEGATION",
       "El corte parte una frase que contiene una negación: «No recomendamos este fármaco en niños». Incluye la "
       "frase completa o exclúyela entera.",
       true},
      {"No baja el riesgo un 30 %", "", "CUT_NEGATION",
       "El corte parte una frase que contiene una negación: «No baja el riesgo un 30 %». Incluye la frase completa o "
       "exclúyela entera.",
       true},
      {"Baja el riesgo un 30 % si caminas", "", "CUT_RISK_ESTIMATE",
       "El corte parte una frase que contiene una cifra o estimación de riesgo: «Baja el riesgo un 30 % si caminas». "
       "Incluye la frase completa o exclúyela entera.",
       true},
      {"Tómalo solo si duele mucho", "", "CUT_CONDITION",
       "El corte parte una frase que contiene una condición: «Tómalo solo si duele mucho». Incluye la frase completa "
       "o exclúyela entera.",
       true},
      {"Vienen tres pacientes cada día", "", "CUT_MID_SENTENCE",
       "El corte parte una frase por la mitad: «Vienen tres pacientes cada día». Revisa que se entienda.", false},
      // The check reads the words as transcribed; the message quotes the stored text.
      {"Lo dejas de golpe", "Nunca lo dejes de golpe", "CUT_NEGATION",
       "El corte parte una frase que contiene una negación: «Lo dejas de golpe». Incluye la frase completa o "
       "exclúyela entera.",
       true},
      {"Nunca lo dejes de golpe", "Lo dejas de golpe", "CUT_MID_SENTENCE",
       "El corte parte una frase por la mitad: «Nunca lo dejes de golpe». Revisa que se entienda.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<TranscriptSegment> segs = {segment(c.text, 0, c.words)};
    // Midpoints at 100 and 400 ms are in and the one at 700 ms is out, so the clip keeps the first
    // two words. Each case therefore needs at least three transcribed words to be split.
    const EditorialSafety result = s::evaluate(segs, ms(0, 700), {});
    // The range is the whole sentence, not the part inside the clip. These texts have no closing
    // punctuation, yet no UNFINISHED_ENDING is added to the split.
    EXPECT_EQ(expect_one(result), (SafetyIssue{c.rule, c.message, span(segs[0]), c.blocking}));
    // An issue alone does not fail the review; `passed` turns false only when the issue blocks.
    EXPECT_EQ(result.passed, !c.blocking);
  }
}

TEST(SafetyEvaluate, BothEndsSplitReportEachSentenceInOrder) {
  const std::vector<TranscriptSegment> segs = {segment("La consulta abre temprano.", 0),
                                               segment("Nadie espera más de una hora.", 1500)};
  // The clip keeps the midpoints at 700 and 1000 ms of the first sentence and those at 1600 and
  // 1900 ms of the second, so it starts inside one sentence and ends inside the other.
  const EditorialSafety result = s::evaluate(segs, ms(500, 2000), {});
  // ASSERT stops the test here if the count is wrong, so the indexing below stays within the
  // vector.
  ASSERT_EQ(result.issues.size(), 2u);
  EXPECT_EQ(result.issues[0].rule, "CUT_MID_SENTENCE");
  EXPECT_EQ(result.issues[0].range, span(segs[0]));
  EXPECT_EQ(result.issues[1].rule, "CUT_NEGATION");
  EXPECT_EQ(result.issues[1].range, span(segs[1]));
  // One blocking issue is enough to fail the review, even next to a non-blocking one.
  EXPECT_FALSE(result.passed);
}

TEST(SafetyEvaluate, QualifierRightAfterTheClip) {
  // The first sentence ends at 1400 ms; the qualifier starts `gap` later.
  struct Case {
    // Milliseconds from the end of the first sentence (1400 ms), not from the end of the clip
    // (1500 ms), to the start of the qualifying sentence.
    std::int64_t gap_ms;
    bool raised;
  };
  // 3999 and 4000 fix the boundary: a sentence starting less than 4000 ms later is examined, and
  // one starting exactly 4000 ms later is not.
  for (const Case c : {Case{1600, true}, Case{3999, true}, Case{4000, false}, Case{5000, false}}) {
    SCOPED_TRACE(c.gap_ms);
    // The silent segment sits between the two sentences to show that it is passed over when
    // looking for what is said next.
    const std::vector<TranscriptSegment> segs = {segment("La dieta baja la tensión.", 0), silent(1400, 1500),
                                                 segment("Sin embargo, no en todos los pacientes.", 1400 + c.gap_ms),
                                                 segment("Pero ojo con la sal.", 1400 + c.gap_ms + 3000)};
    const EditorialSafety result = s::evaluate(segs, ms(0, 1500), {});
    EXPECT_EQ(result.passed, !c.raised);
    if (!c.raised) {
      EXPECT_TRUE(result.issues.empty());
      continue;
    }
    // The issue points at the sentence left outside the clip, because that is what the editor has
    // to include.
    EXPECT_EQ(expect_one(result),
              (SafetyIssue{"CUT_CONDITION",
                           "La frase siguiente matiza lo dicho («sin embargo…») y queda fuera del clip: «Sin embargo, no "
                           "en todos los pacientes.». Inclúyela para no cambiar el mensaje.",
                           span(segs[2]), true}));
  }
}

TEST(SafetyEvaluate, RelativeEffectWithoutItsAbsoluteFigure) {
  // Holds a relative effect ("a la mitad") with no absolute figure. The absolute sentence starts
  // 1700 ms after this one ends, inside the 4000 ms limit.
  const TranscriptSegment relative = segment("La estatina reduce el riesgo a la mitad.", 0);  // ends 2300 ms
  const TranscriptSegment absolute = segment("Son 3 de cada 100 pacientes.", 4000);          // ends 5700 ms
  {
    const std::vector<TranscriptSegment> segs = {relative, absolute};
    EXPECT_EQ(expect_one(s::evaluate(segs, ms(0, 2400), {})),
              (SafetyIssue{"CUT_RISK_ESTIMATE",
                           "El clip da un efecto relativo y deja fuera la frase con el dato absoluto o su "
                           "incertidumbre: «Son 3 de cada 100 pacientes.».",
                           span(absolute), true}));
  }
  {
    // After the clip, the clip's own absolute figure does not matter.
    const TranscriptSegment both = segment("Reduce el riesgo: 2 de cada 100.", 0);  // ends 2000 ms
    const std::vector<TranscriptSegment> segs = {both, absolute};
    EXPECT_EQ(expect_one(s::evaluate(segs, ms(0, 2100), {})).rule, "CUT_RISK_ESTIMATE");
  }
  {
    const TranscriptSegment before = segment("Son 3 de cada 100 pacientes.", 0);  // ends 1700 ms
    const TranscriptSegment after = segment("La estatina reduce el riesgo a la mitad.", 3000);
    const std::vector<TranscriptSegment> segs = {before, after};
    // The same rule looking backwards, with a different message. The earlier sentence ends at 1700
    // ms and the clip's starts at 3000 ms, a gap of 1300 ms.
    EXPECT_EQ(expect_one(s::evaluate(segs, ms(3000, 6000), {})),
              (SafetyIssue{"CUT_RISK_ESTIMATE",
                           "El clip da un efecto relativo y deja fuera la frase anterior con el dato absoluto: «Son 3 "
                           "de cada 100 pacientes.».",
                           span(before), true}));
    // Before the clip, an absolute figure inside it is enough.
    const std::vector<TranscriptSegment> own = {before, segment("La estatina reduce el riesgo en 2 de cada 100.", 3000)};
    // The two directions differ: "2 de cada 100" inside the clip silences the check on the
    // sentence before, whereas in the block above a similar figure did not silence the check on
    // the sentence after.
    EXPECT_TRUE(s::evaluate(own, ms(3000, 7000), {}).issues.empty());
    // Too far away.
    const std::vector<TranscriptSegment> far = {before, segment("La estatina reduce el riesgo a la mitad.", 5700)};
    EXPECT_TRUE(s::evaluate(far, ms(5700, 9000), {}).issues.empty());
  }
}

TEST(SafetyEvaluate, OnlyTheNextSpokenSentenceIsExamined) {
  // "Pero no siempre." starts 1000 ms after the clip's sentence ends, near enough to be raised if
  // the search went on. It stops at "Conviene caminar.", the first segment with speech, which is
  // harmless.
  const std::vector<TranscriptSegment> segs = {segment("La dieta baja la tensión.", 0), silent(1400, 1600),
                                               segment("Conviene caminar.", 1600), segment("Pero no siempre.", 2400)};
  EXPECT_TRUE(s::evaluate(segs, ms(0, 1500), {}).issues.empty());
}

TEST(SafetyEvaluate, OpenEndingOfAWholeLastSentence) {
  const std::vector<TranscriptSegment> segs = {segment("La tensión se mide sentado y", 0)};
  // The clip holds the whole sentence, so nothing is split. The issue comes from the missing
  // closing punctuation and does not block.
  const EditorialSafety result = s::evaluate(segs, ms(0, 5000), {});
  EXPECT_TRUE(result.passed);
  EXPECT_EQ(expect_one(result),
            (SafetyIssue{"UNFINISHED_ENDING",
                         "El clip termina en una frase que no parece cerrada: «La tensión se mide sentado y».",
                         span(segs[0]), false}));
}

TEST(SafetyEvaluate, OpenEndingQuotesAt91Characters) {
  // 91 characters: the quote keeps 90 and an ellipsis.
  const std::string text =
      "La tensión arterial se mide sentado, tranquilo, con la espalda apoyada y el brazo a la altu";
  // Guards the test's own input: if the text is edited, this fails first instead of leaving a
  // confusing message mismatch. The quote must drop just the final "u" of "altu".
  ASSERT_EQ(text.size(), 92u);  // one two-byte character
  const std::vector<TranscriptSegment> segs = {segment(text, 0)};
  EXPECT_EQ(expect_one(s::evaluate(segs, ms(0, 9000), {})).message,
            "El clip termina en una frase que no parece cerrada: «La tensión arterial se mide sentado, tranquilo, con "
            "la espalda apoyada y el brazo a la alt…».");
}

// Also settles which rule wins when an opening fits two: "Esto no" is reported as a qualifier
// although "esto" is a reference too. Conclusions and qualifiers block; a plain reference only
// asks for a check.
TEST(SafetyEvaluate, StartOfTheClipAfterEarlierSpeech) {
  struct Case {
    const char* first;
    const char* rule;
    const char* message;
    bool blocking;
  };
  const Case cases[] = {
      {"Por lo tanto, camina cada día.", "ORPHAN_CONCLUSION",
       "El clip empieza con una conclusión («por lo tanto…») sin la explicación que la sostiene: «Por lo tanto, camina "
       "cada día.».",
       true},
      {"Pero no en todos los casos.", "CUT_CONDITION",
       "El clip empieza con un matiz («pero…») de algo que queda fuera: «Pero no en todos los casos.».", true},
      {"Y además conviene dormir bien.", "ORPHAN_REFERENCE",
       "El clip empieza remitiendo a algo anterior («y…»): «Y además conviene dormir bien.». Comprueba que se "
       "entienda solo.",
       false},
      // A conclusion wins over the reference it also starts with.
      {"Entonces esto cambia.", "ORPHAN_CONCLUSION",
       "El clip empieza con una conclusión («entonces…») sin la explicación que la sostiene: «Entonces esto "
       "cambia.».",
       true},
      {"Esto no vale para todos.", "CUT_CONDITION",
       "El clip empieza con un matiz («esto no…») de algo que queda fuera: «Esto no vale para todos.».", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    // Ends at 1400 ms, 8600 ms before the clip's sentence. The issues are still raised, so the
    // 4000 ms limit of the neighbouring-sentence checks does not apply to the opening of the clip.
    const TranscriptSegment earlier = segment("El ejercicio baja la tensión.", 0);
    const TranscriptSegment first = segment(c.first, 10000);
    {
      const std::vector<TranscriptSegment> segs = {earlier, first};
      const EditorialSafety result = s::evaluate(segs, ms(10000, 20000), {});
      EXPECT_EQ(expect_one(result), (SafetyIssue{c.rule, c.message, span(first), c.blocking}));
      EXPECT_EQ(result.passed, !c.blocking);
    }
    {
      // At the very start of what was said nothing points back.
      const std::vector<TranscriptSegment> segs = {silent(0, 5000), first};
      // A silent segment does not count as earlier speech, so the same openings raise nothing
      // here.
      EXPECT_TRUE(s::evaluate(segs, ms(10000, 20000), {}).issues.empty());
    }
  }
}

TEST(SafetyEvaluate, InternalCuts) {
  struct Case {
    const char* text;
    // Part removed from inside the clip. Words belong to it by midpoint, as they do for clips, so
    // ms(250, 550) takes only the word at 300 to 500 ms, and the issue repeats the cut's own
    // bounds rather than the word's.
    TimeRange cut;
    // Empty when the cut must raise nothing.
    std::optional<SafetyIssue> expected;
  };
  // Word k of a sentence from 0 ms lies at [300k, 300k + 200).
  const Case cases[] = {
      {"Hoy no tomes el fármaco.", ms(300, 500),
       SafetyIssue{"CUT_NEGATION",
                   "Un corte interno elimina una negación («no») de la frase «Hoy no tomes el fármaco.». Deshaz ese "
                   "corte o elimina la frase entera.",
                   ms(300, 500), true}},
      // Another "no" stays: no negation is lost.
      {"No, hoy no tomes el fármaco.", ms(600, 800), std::nullopt},
      {"Baja 30 puntos en un mes.", ms(300, 500),
       SafetyIssue{"CUT_RISK_ESTIMATE",
                   "Un corte interno elimina una cifra («30») de la frase «Baja 30 puntos en un mes.». Deshaz ese "
                   "corte o elimina la frase entera.",
                   ms(300, 500), true}},
      // The same figure is still said: nothing is lost.
      {"Baja 30 puntos y luego otros 30.", ms(300, 500), std::nullopt},
      {"Baja un 30 % al mes.", ms(900, 1100),
       SafetyIssue{"CUT_RISK_ESTIMATE",
                   "Un corte interno elimina una cifra («%») de la frase «Baja un 30 % al mes.». Deshaz ese corte o "
                   "elimina la frase entera.",
                   ms(900, 1100), true}},
      {"Tómalo solo cuando duela.", ms(250, 550),
       SafetyIssue{"CUT_CONDITION",
                   "Un corte interno elimina una condición («solo») de la frase «Tómalo solo cuando duela.». Deshaz "
                   "ese corte o elimina la frase entera.",
                   ms(250, 550), true}},
      // Several words, joined as transcribed.
      {"Tómalo solo si, eh, duele.", ms(250, 1250),
       SafetyIssue{"CUT_CONDITION",
                   "Un corte interno elimina una condición («solo si, eh,») de la frase «Tómalo solo si, eh, duele.». "
                   "Deshaz ese corte o elimina la frase entera.",
                   ms(250, 1250), true}},
      // A filler removed: nothing.
      {"Tómalo, eh, cuando duela.", ms(300, 500), std::nullopt},
      // The cut takes the sentence's whole part of the clip.
      {"No lo sé.", ms(0, 5000), std::nullopt},
  };
  // The check compares what was removed with what stays in the sentence. In "No, hoy no tomes" the
  // first "No," remains, and in the sentence with two 30s the final "30." still counts despite its
  // full stop. A bare figure such as "30" is enough here, although has_risk_estimate() rejects "30
  // pacientes".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<TranscriptSegment> segs = {segment(c.text, 0)};
    // The range covers the whole sentence, so any issue comes from the cut. In the last case the
    // cut removes all the words and still nothing is raised, not even EMPTY_CLIP, so that rule
    // looks at the clip's range without subtracting cuts.
    const EditorialSafety result = s::evaluate(segs, ms(0, 5000), {c.cut});
    if (c.expected) {
      EXPECT_EQ(expect_one(result), *c.expected);
      // All the expected issues in this table block, so the review must fail whenever one is
      // present.
      EXPECT_FALSE(result.passed);
    } else {
      EXPECT_TRUE(result.issues.empty());
      EXPECT_TRUE(result.passed);
    }
  }
}

TEST(SafetyEvaluate, InternalCutsReadOnlyWhatTheClipLoses) {
  // The second sentence starts at 2000 ms, so its "no" lies at 2300 to 2500 ms with its midpoint
  // at 2400. The "no" of the first lies at 300 to 500 ms.
  const std::vector<TranscriptSegment> segs = {segment("Hoy no tomes el fármaco.", 0),
                                               segment("Mañana no lo tomes.", 2000)};
  // Outside the clip: the cut is ignored.
  EXPECT_TRUE(s::evaluate(segs, ms(0, 1500), {ms(2300, 2500)}).issues.empty());
  // A cut spanning both sentences raises one issue per sentence, in cut then sentence order.
  const EditorialSafety result = s::evaluate(segs, ms(0, 3500), {ms(2300, 2500), ms(300, 500)});
  ASSERT_EQ(result.issues.size(), 2u);
  // The later cut was passed first and is reported first: issues follow the order of the list of
  // cuts, not their time.
  EXPECT_EQ(result.issues[0].range, ms(2300, 2500));
  // Looks only for the quoted sentence, since the full wording is already checked in the test
  // above.
  EXPECT_NE(result.issues[0].message.find("«Mañana no lo tomes.»"), std::string::npos);
  EXPECT_EQ(result.issues[1].range, ms(300, 500));
  EXPECT_NE(result.issues[1].message.find("«Hoy no tomes el fármaco.»"), std::string::npos);
  // The whole second sentence removed from a clip of both: only the first keeps its part.
  EXPECT_TRUE(s::evaluate(segs, ms(0, 3500), {ms(1900, 3500)}).issues.empty());
}

}  // namespace

}  // namespace safety_test
