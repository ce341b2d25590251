/*
 * Pins the operations that `rules::propose` derives from a context, along with the helpers behind
 * chapter titles, emphasis words and number handling. `sentence()` lays words on a timeline and
 * `context()` places such sentences as topic starts; each test then adds cuts, a brand, sources or
 * clicks. Many checks index into the result, so they depend on the order in which operations are
 * proposed, which `kinds()` verifies first. Contexts are in nanoseconds and proposed operations in
 * milliseconds.
 */
#include <gtest/gtest.h>

#include "media/assistant/rules.hpp"
#include "media/assistant/util.hpp"

namespace assistant_rules_test {

using contracts::media::TimeRange;

using media::assistant::AssistantContext;
using media::assistant::ClaimRef;
using media::assistant::RawOp;
using media::assistant::ScreenClick;
using media::assistant::ScreenElement;
using media::assistant::Sent;
using media::assistant::SourceRef;
using media::assistant::WordTl;
namespace rules = media::assistant::rules;
namespace util = media::assistant::util;

// Both constants count nanoseconds, so `10 * kS + 120 * kMs` is 10.12 s.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1'000'000'000;

// Each row goes through the whole title path: opening words and fillers are skipped, the length is
// limited, weak endings are dropped and the first letter is raised. A change to one step can
// therefore move rows that seem to be about another.
TEST(AssistantChapterTitle, Cases) {
  struct Case {
    const char* text;
    const char* title;
  };
  // In the "dosis 2 cada semana" row, the title up to "cada" has 44 characters and "semana" would
  // make it 51, so the title is cut; "cada" and then "2" are removed from the end. The later row
  // with the same words and nothing after "cada" fits whole and keeps them. The ß row shows that
  // raising the first letter can lengthen the text.
  const Case cases[] = {
      {"hoy vamos a ver tres cosas importantes", "Tres cosas importantes"},
      {"hoy vamos a ver hipertensión", "Hoy vamos a ver hipertensión"},  // fewer than two words would remain
      {"y luego el tratamiento", "Luego el tratamiento"},
      {"y tratamiento", "Y tratamiento"},
      {"eh la dieta mediterránea", "La dieta mediterránea"},  // leading fillers skipped
      {"o sea la dieta mediterránea", "La dieta mediterránea"},
      {"eh dieta", "Eh dieta"},
      {"entonces, y ahora bien el riesgo cardiovascular", "El riesgo cardiovascular"},
      {"el ejercicio para la", "El ejercicio"},  // "para" and "la" dropped
      {"ejercicio para la", "Ejercicio para"},   // never below two words
      {"¿Qué es la presión arterial?", "Qué es la presión arterial"},
      {"¡Cuidado con el sol!", "Cuidado con el sol"},
      {"la dieta, el ejercicio, el sueño y el estrés. Y más", "La dieta, el ejercicio"},
      {"ßtraße", "SStraße"},
      {"éxito…", "Éxito"},
      {"...", ""},
      {"", ""},
      // the 48-character limit: the next word is refused when the title would reach 48 characters
      {"uno dos tres cuatro cinco seis siete ocho nueve diez once doce", "Uno dos tres cuatro cinco seis siete ocho nueve"},
      // cut short: a trailing figure or "cada" goes too
      {"pacientes con tensión toman una dosis 2 cada semana durante meses", "Pacientes con tensión toman una dosis"},
      {"tratamientos 1234 dosis diaria recomendada por el médico de cabecera", "Tratamientos 1234 dosis diaria recomendada"},
      {"pacientes con tensión toman una dosis 2 cada", "Pacientes con tensión toman una dosis 2 cada"},  // not cut short
  };
  for (const auto& c : cases) EXPECT_EQ(rules::chapter_title(c.text), c.title) << c.text;
  const std::string long_word(60, 'a');
  // The limit refuses a further word but does not split one, so a single word of 60 letters stays
  // whole.
  EXPECT_EQ(rules::chapter_title(long_word), "A" + long_word.substr(1));
}

TEST(AssistantChapterTitle, OpeningsAndFillers) {
  // Both helpers return how many leading words to drop, with 0 for none. Matching ignores case, as
  // "Hoy" shows, and a trailing comma, as "Además," shows.
  EXPECT_EQ(rules::skip_opening({"Hoy", "vamos", "a", "ver", "x"}), 4u);
  EXPECT_EQ(rules::skip_opening({"Además,", "x"}), 1u);
  EXPECT_EQ(rules::skip_opening({"vamos", "a"}), 0u);  // "vamos a ver" has more words than given
  EXPECT_EQ(rules::skip_opening({"tensión"}), 0u);
  EXPECT_EQ(rules::leading_fillers({"eh", "la", "dieta"}), 1u);
  EXPECT_EQ(rules::leading_fillers({"o", "sea", "la", "dieta"}), 2u);
  EXPECT_EQ(rules::leading_fillers({"la", "dieta"}), 0u);
}

// Words last 300 ms each and follow one another without gaps, with the same times on both clocks.
// The end is thus the start plus 300 ms for each word, which later checks rely on: four words from
// 2 s end at 3.2 s.
Sent sentence(std::vector<std::string> words, std::int64_t start = 0) {
  Sent s;
  std::int64_t t = start;
  for (auto& w : words) {
    s.words.push_back(WordTl{w, t, t + 300 * kMs, t, t + 300 * kMs});
    s.text += (s.text.empty() ? "" : " ") + w;
    t += 300 * kMs;
  }
  s.start_ns = start;
  s.end_ns = t;
  return s;
}

TEST(AssistantEmphasis, Cases) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> vocabulary;
    std::vector<std::string> phrases;
  };
  // Results keep the spelling of the sentence, so the term "  ldl  " gives "LDL", and blank or
  // punctuation-only terms are ignored. In the "Metformina" row all three terms occur, but only
  // the first two of the vocabulary are taken, in vocabulary order rather than sentence order,
  // which leaves no place for the figure 7.
  const Case cases[] = {
      // the two-part term takes its words; the one-part term finds its first word marked
      {{"la", "presión", "arterial", "sube"}, {"presión", "presión arterial"}, {"presión arterial"}},
      {{"uno", "de", "cada", "tres", "adultos"}, {}, {}},  // figures in words are no figures
      {{"1", "de", "cada", "3", "adultos"}, {}, {"1 de cada 3"}},
      {{"baja", "un", "40 %,", "y", "12,5"}, {}, {"40", "12,5"}},
      {{"«Metformina»", "e", "insulina", "y", "dieta", "7"}, {"dieta", "insulina", "metformina"}, {"dieta", "insulina"}},
      {{"tensión"}, {"tensión arterial"}, {}},  // a term longer than the sentence
      {{"el", "LDL", "baja"}, {"  ldl  ", "", " . "}, {"LDL"}},
  };
  for (const auto& c : cases) {
    // The first word of the row labels a failure, so each case must have at least one word.
    EXPECT_EQ(rules::emphasis_words(sentence(c.words), c.vocabulary), c.phrases) << c.words.front();
  }
}

// A context of D seconds with sentences at the given starts (seconds), all of them topic starts.
AssistantContext context(double d_s, std::vector<double> starts, std::vector<std::string> texts = {}) {
  // Seconds are given as doubles so that limits such as 8.4 and 8.5 can be tested on either side.
  AssistantContext ctx;
  ctx.edl.duration_ns = static_cast<std::int64_t>(d_s * kS);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const auto at = static_cast<std::int64_t>(starts[i] * kS);
    auto s = sentence({"la", "dieta", "mediterránea"}, at);
    // Replaces only the text; the timed words stay as they were. Titles change with `texts`, while
    // the sentence's length and its words do not.
    if (i < texts.size()) s.text = texts[i];
    s.id = "s" + std::to_string(i + 1);
    ctx.sentences.push_back(s);
    // Topic starts are positions in `sentences` counted from 0, while the ids above count from 1.
    ctx.topic_starts.push_back(i);
  }
  return ctx;
}

// Reduces a proposal to its operation names in order, so one comparison checks how many there are,
// which kinds and in what sequence before any indexing.
std::vector<std::string> kinds(const std::vector<RawOp>& ops) {
  std::vector<std::string> out;
  for (const auto& o : ops) out.push_back(o.type);
  return out;
}

TEST(AssistantRules, ChapterSpacingAndEnd) {
  // 0 s, 5 s and 12 s keep 0 s and 12 s; 27 s is 3 s before the end.
  auto ctx = context(30, {0, 5, 12, 27});
  const auto ops = rules::propose(ctx);
  // The sentence at 5 s is too close to the one at 0 s and is dropped; 12 s is measured from the
  // last one kept. The single transition belongs to the chapter at 12 s, since the one at 0 s has
  // nothing before it.
  ASSERT_EQ(kinds(ops), (std::vector<std::string>{"CHAPTER", "CHAPTER", "TRANSITION"}));
  EXPECT_EQ(ops[0].start_ms, 0.0);
  EXPECT_EQ(ops[1].start_ms, 12000.0);
  EXPECT_EQ(ops[1].title, "La dieta mediterránea");
  EXPECT_EQ(ops[1].show_label, true);
  EXPECT_EQ(ops[1].reason, std::string(rules::kChapterReason));
  EXPECT_EQ(ops[2].style, "DIP_TO_BLACK");
  EXPECT_EQ(ops[2].duration_ms, 300.0);

  // Exactly 8.5 s apart is kept; one start only gives nothing.
  EXPECT_EQ(rules::propose(context(30, {0, 8.5})).size(), 3u);
  // At 8.4 s the second start is dropped, and a single remaining start gives no chapter at all,
  // not even at 0 s.
  EXPECT_TRUE(rules::propose(context(30, {0, 8.4})).empty());
  EXPECT_TRUE(rules::propose(context(3.9, {0})).empty());
}

TEST(AssistantRules, TransitionAfterUntitledFirstChapter) {
  auto ctx = context(30, {0, 10}, {"y", "la dieta mediterránea"});  // "Y" is under three characters
  // Two starts pass the spacing rule before titles are looked at, so losing one title still leaves
  // the other chapter standing. The one that remains is at 10 s, and it keeps its transition
  // although no chapter comes before it.
  EXPECT_EQ(kinds(rules::propose(ctx)), (std::vector<std::string>{"CHAPTER", "TRANSITION"}));
  auto two = context(30, {0, 10}, {"la dieta", "y"});
  // Here the chapter that remains is the one at 0 s, and the opening of the piece gets no
  // transition.
  EXPECT_EQ(kinds(rules::propose(two)), (std::vector<std::string>{"CHAPTER"}));
}

TEST(AssistantRules, TransitionStyleByNearCut) {
  struct Case {
    std::int64_t cut;
    const char* style;
  };
  // The chapter starts at 10 s, and a cut counts as near on either side of it: 120 ms after and
  // 150 ms before give a crossfade, while 200 ms after is already too far.
  for (const Case c : {Case{10 * kS + 120 * kMs, "CROSSFADE"}, Case{10 * kS - 150 * kMs, "CROSSFADE"},
                       Case{10 * kS + 200 * kMs, "DIP_TO_BLACK"}}) {
    auto ctx = context(30, {0, 10});
    ctx.cuts = {c.cut};
    const auto ops = rules::propose(ctx);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[2].style, c.style) << c.cut;
  }
}

TEST(AssistantRules, LowerThirdEmphasisCitations) {
  // A 1 s piece without sentences leaves the brand as the only thing to propose from.
  auto ctx = context(1, {});
  ctx.brand_name = "Dra. Ana Ruiz";
  auto ops = rules::propose(ctx);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].type, "LOWER_THIRD");
  // Shortened to fit: the 60 s piece below starts its label at 500 ms and shows it for 4 s, while
  // here it starts at 250 ms and stops where the piece ends.
  EXPECT_EQ(ops[0].start_ms, 250.0);
  EXPECT_EQ(ops[0].end_ms, 1000.0);
  // The operation carries no name of its own; the title stays unset even though the context has a
  // brand.
  EXPECT_FALSE(ops[0].title);

  ctx = context(60, {});
  ctx.brand_name = "Ana";
  // Added without a topic start, so it can give an emphasis but no chapter.
  ctx.sentences.push_back(sentence({"baja", "un", "40", "%"}, 2 * kS));
  SourceRef a, b, c;
  a.id = "f1";
  a.claims = {ClaimRef{TimeRange{0, 1}, std::nullopt, "c0", "x"}};  // no timeline range: no label
  b.id = "f2";
  // The claims are out of time order on purpose. The one at 20 s is passed over, and of the two
  // that start at 5 s the first listed wins, which its end at 7 s and not 6 s reveals. One source
  // gives one label, however many claims it has.
  b.claims = {ClaimRef{{}, TimeRange{20 * kS, 30 * kS}, "c1", "x"}, ClaimRef{{}, TimeRange{5 * kS, 7 * kS}, "c2", "x"},
              ClaimRef{{}, TimeRange{5 * kS, 6 * kS}, "c3", "x"}};
  c.id = "f3";
  c.claims = {ClaimRef{{}, TimeRange{40 * kS, 50 * kS}, "c4", "x"}};
  ctx.sources = {a, b, c};
  ops = rules::propose(ctx);
  ASSERT_EQ(kinds(ops), (std::vector<std::string>{"LOWER_THIRD", "SUBTITLE_EMPHASIS", "CITATION_LABEL", "CITATION_LABEL"}));
  EXPECT_EQ(ops[0].start_ms, 500.0);
  EXPECT_EQ(ops[0].end_ms, 4500.0);
  EXPECT_EQ(ops[1].words, (std::vector<std::string>{"40"}));
  EXPECT_EQ(ops[1].start_ms, 2000.0);
  EXPECT_EQ(ops[1].end_ms, 3200.0);
  EXPECT_EQ(ops[2].source_ref, "f2");
  EXPECT_EQ(ops[2].start_ms, 5000.0);  // the earliest start, the first on ties: a 2 s label
  EXPECT_EQ(ops[2].end_ms, 7000.0);
  EXPECT_EQ(ops[3].end_ms, 46000.0);  // a 10 s claim gives a 6 s label
  EXPECT_FALSE(ops[2].title);
}

// A click is moved from session time to the timeline and then gives a framing and a highlight.
// Clicks outside every range, or on an element marked as sensitive, give neither.
TEST(AssistantRules, ClickFramings) {
  auto ctx = context(10, {});
  // Session time 20–30 s becomes 0–10 s, so the click at 20.2 s lands at 0.2 s and the one at 29 s
  // at 9 s.
  ctx.ranges = {{TimeRange{20 * kS, 30 * kS}, TimeRange{0, 10 * kS}}};
  ctx.screen.elements = {ScreenElement{"e1", "Guardar", {0.1, 0.1, 0.2, 0.05}, 20 * kS, 30 * kS, false},
                         ScreenElement{"e2", "DNI 12345678Z", {0.5, 0.5, 0.2, 0.05}, 20 * kS, 30 * kS, true}};
  ctx.screen.clicks = {ScreenClick{"c1", 20 * kS + 200 * kMs, 0.15, 0.12},  // on e1, T = 0.2 s
                       ScreenClick{"c2", 25 * kS, 0.55, 0.52},              // on the sensitive e2
                       ScreenClick{"c3", 19 * kS, 0.9, 0.9},                // outside every range
                       ScreenClick{"c4", 29 * kS, 0.9, 0.9}};               // near the end, no text near
  const auto ops = rules::propose(ctx);
  ASSERT_EQ(kinds(ops), (std::vector<std::string>{"SECTION_FRAME", "REGION_HIGHLIGHT", "SECTION_FRAME", "REGION_HIGHLIGHT"}));
  // A framing runs from 400 ms before the click to 2600 ms after it, held inside the piece. For c1
  // at 200 ms that is -200, raised to 0, up to 2800; for c4 at 9000 ms it is 8600 up to 11600, cut
  // to 10000.
  EXPECT_EQ(ops[0].start_ms, 0.0);
  EXPECT_EQ(ops[0].end_ms, 2800.0);
  EXPECT_EQ(ops[0].click_ref, "c1");
  EXPECT_EQ(ops[0].reason, std::string(rules::kFrameNearTextReason));
  // The highlight starts at the click itself and lasts 2500 ms, with the same cut at the end of
  // the piece for c4.
  EXPECT_EQ(ops[1].start_ms, 200.0);
  EXPECT_EQ(ops[1].end_ms, 2700.0);
  // The highlight sets focus to an explicit false, while the framing leaves it unset, as checked
  // further down; the two are different values in a raw operation.
  EXPECT_EQ(ops[1].focus, false);
  EXPECT_EQ(ops[2].click_ref, "c4");
  EXPECT_EQ(ops[2].start_ms, 8600.0);
  EXPECT_EQ(ops[2].end_ms, 10000.0);
  EXPECT_EQ(ops[2].reason, std::string(rules::kFrameNoTextReason));
  EXPECT_EQ(ops[3].end_ms, 10000.0);
  EXPECT_FALSE(ops[2].focus);

  // Without ranges no click can be placed on the timeline, so the same clicks and elements propose
  // nothing.
  ctx.ranges.clear();
  EXPECT_TRUE(rules::propose(ctx).empty());
}

TEST(AssistantUtil, NumbersAndTime) {
  // Milliseconds become the nearest nanosecond: 1.0000006 ms is 1000000.6 ns and gives 1000001. A
  // half goes up, as 2.5 gives 3.
  EXPECT_EQ(util::ms_to_ns(1.0000006), 1'000'001);
  EXPECT_EQ(util::ms_to_ns(0.0000025), 3);
  EXPECT_EQ(util::ms_to_ns(-0.0000004), 0);
  // Values beyond 64 bits stop at the nearest limit and NaN becomes 0, because converting such a
  // double directly to an integer is undefined in C++.
  EXPECT_EQ(util::ms_to_ns(1e300), INT64_MAX);
  EXPECT_EQ(util::ms_to_ns(-1e300), INT64_MIN);
  EXPECT_EQ(util::ms_to_ns(std::nan("")), 0);
  EXPECT_EQ(util::trunc_sat(-1.9), -1);
  EXPECT_EQ(util::trunc_sat(1e19), INT64_MAX);
  EXPECT_EQ(util::trunc_sat(std::nan("")), 0);
  // Adding these two values first would overflow, so the result must be reached without forming
  // the sum. For -3 and 0 the middle is -1.5, cut towards zero to -1.
  EXPECT_EQ(util::midpoint(INT64_MAX, INT64_MAX - 2), INT64_MAX - 1);
  EXPECT_EQ(util::midpoint(-3, 0), -1);
  // The full span is 2^64 - 1, which does not fit in a signed 64-bit integer, but half of it,
  // rounded down, is exactly INT64_MAX.
  EXPECT_EQ(util::half_span(INT64_MIN, INT64_MAX), INT64_MAX);
  // 0.125 is exact in binary and so a true tie, which goes to the even digit: 0.12 and not 0.13.
  EXPECT_EQ(util::fixed(0.125, 2), "0.12");
  EXPECT_EQ(util::fixed(12.5, 6), "12.500000");
  EXPECT_EQ(util::parse_double("0.75"), 0.75);
  // Only a point is accepted as the decimal mark, although figures in the sentences may use a
  // comma, as in "12,5".
  EXPECT_FALSE(util::parse_double("0,75"));
  EXPECT_FALSE(util::parse_double(""));
  // Unicode spaces are removed at the ends, but the wide space between the words is kept.
  // `collapse` goes further and turns each inner run of spaces into one plain space.
  EXPECT_EQ(util::trim("\u00a0 hola\u3000mundo \u2009"), "hola\u3000mundo");
  EXPECT_EQ(util::collapse(" Guardar \u00a0 Cambios "), "Guardar Cambios");
  // The count is in characters, not bytes: ñ takes two bytes in UTF-8, so this result is three
  // bytes long and no character is split.
  EXPECT_EQ(util::first_chars("añoñ", 2), "añ");
}

}  // namespace assistant_rules_test
