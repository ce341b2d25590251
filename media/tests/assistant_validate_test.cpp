/*
 * Checks how proposed editing operations are validated against a piece: each raw operation goes
 * through a Checker and comes back either as a proposal, with its range, session range, parameters
 * and summary, or as a rejection with a rule and a Spanish reason. Most tests share one synthetic
 * piece whose sentences and words fall on whole seconds, so snapping and spacing can be worked out
 * by hand. A Checker remembers what it has accepted, so tests of a single rule use a fresh one,
 * while tests of density and duplicates depend on the order of calls on the same one.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>

#include "media/assistant/validate.hpp"
#include "media/tests/assistant_outcomes.hpp"

namespace assistant_validate_test {

namespace v = media::assistant::validate;
using contracts::media::TimeRange;
using media::assistant::AssistantContext;
using media::assistant::AssistantOpKind;
using media::assistant::AssistantParams;
using media::assistant::AssistantProposal;
using media::assistant::AssistantRejection;
using media::assistant::RawOp;
using media::assistant::Sent;
using media::assistant::WordTl;
namespace p = media::assistant::params;

// Raw operations give times in milliseconds as doubles, while the context and the proposals use
// whole nanoseconds: chapter(12'300) means 12.3 s.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1'000'000'000;

// A 60-s piece showing session 100 s..160 s, with a sentence every 4 s (words of 1 s each).
AssistantContext piece(std::int64_t duration = 60 * kS) {
  AssistantContext ctx;
  ctx.edl.duration_ns = duration;
  // Pairs the session range with the piece range, so session time is piece time plus 100 s
  // throughout.
  ctx.ranges = {{{100 * kS, 100 * kS + duration}, {0, duration}}};
  int n = 0;
  // A sentence is added only if its full 3 s fit: 60 s gives fifteen, 16 s gives four and 4 s
  // gives one. A silent second separates neighbours.
  for (std::int64_t t = 0; t + 3 * kS <= duration; t += 4 * kS) {
    Sent s;
    s.id = "s" + std::to_string(++n);
    // The sentence at 4 s holds the only figures said in the piece, 40 % and 1.5, which the
    // chapter title cases rely on.
    s.text = n == 2 ? "El 40 % de los casos y 1.5 veces más." : "Una frase normal aquí.";
    for (int w = 0; w < 3; ++w)
      s.words.push_back(WordTl{"w", t + w * kS, t + (w + 1) * kS, 100 * kS + t + w * kS, 100 * kS + t + (w + 1) * kS});
    s.start_ns = t;
    s.end_ns = t + 3 * kS;
    s.session_start_ns = 100 * kS + t;
    s.session_end_ns = 100 * kS + t + 3 * kS;
    ctx.sentences.push_back(s);
  }
  return ctx;
}

using assistant_outcomes::accepted;
using assistant_outcomes::op;
using assistant_outcomes::refused;

// Whitespace is collapsed before the text is cut, so a limit of 4 keeps "dos " with its trailing
// space. The clock rounds down, never rolls minutes into hours and shows negative times as 0:00.
TEST(AssistantTextHelpers, CleanClockQuoteContainsAny) {
  EXPECT_EQ(v::clean(std::nullopt, 10), "");
  EXPECT_EQ(v::clean("  dos \t  palabras  ", 80), "dos palabras");
  EXPECT_EQ(v::clean("  dos   palabras", 4), "dos ");
  EXPECT_EQ(v::clock(5 * kS), "0:05");
  EXPECT_EQ(v::clock(90 * kS), "1:30");
  EXPECT_EQ(v::clock(75 * 60 * kS), "75:00");
  EXPECT_EQ(v::clock(59'999'999'999), "0:59");
  EXPECT_EQ(v::clock(-5 * kS), "0:00");
  const std::string eighty(80, 'a');
  EXPECT_EQ(v::quote(eighty), "«" + eighty + "»");
  EXPECT_EQ(v::quote(eighty + "b"), "«" + eighty + "…»");
  EXPECT_EQ(v::quote("áéíóú"), "«áéíóú»");
  // Matches are on whole words: "toma" is not found in "tomar". Spacing must match exactly too, so
  // text with double spaces has to be cleaned first.
  EXPECT_EQ(v::contains_any("usted debe tomar", {"hay que", "debe", "toma"}), "debe");
  EXPECT_EQ(v::contains_any("deberes", {"debe"}), std::nullopt);
  EXPECT_EQ(v::contains_any("hay  que", {"hay que"}), std::nullopt);
}

// A batch starts from what the edit already holds, so new operations are spaced against existing
// ones as well. Disabled items are skipped and styles are matched by exact case, which leaves out
// "chapter".
TEST(AssistantDensity, SeededFromEnabledItems) {
  namespace c = contracts::media;
  c::EditDecisionList edl;
  c::EdlTrack track;
  // Hiding the track does not hide its items from the count; only an item's own enabled flag does.
  track.hidden = true;
  const auto title = [](const char* style) { return c::Title{"t", std::nullopt, style}; };
  track.items = {
      c::EdlItem{"a", {1 * kS, 2 * kS}, title("CHAPTER"), true},
      c::EdlItem{"b", {3 * kS, 4 * kS}, title("CHAPTER"), false},
      c::EdlItem{"c", {5 * kS, 6 * kS}, title("CONTEXT_CARD_SIDE"), true},
      c::EdlItem{"d", {7 * kS, 8 * kS}, title("chapter"), true},
      c::EdlItem{"e", {1, 4}, c::Transition{}, true},
      c::EdlItem{"f", {9, 10}, c::Citation{"src", std::nullopt, "L"}, true},
      c::EdlItem{"g", {0, 1}, title("LOWER_THIRD"), true},
  };
  edl.tracks = {track};
  const auto d = v::seed(edl);
  EXPECT_EQ(d.chapters, (std::vector<std::int64_t>{1 * kS}));
  EXPECT_EQ(d.cards, (std::vector<std::int64_t>{5 * kS}));
  // A transition is stored by the middle of its range in integer arithmetic: 1 to 4 gives 2.
  EXPECT_EQ(d.transitions, (std::vector<std::int64_t>{2}));
  ASSERT_EQ(d.citations.size(), 1u);
  EXPECT_EQ(d.citations[0].first, "src");
  EXPECT_TRUE(d.lower_third);
}

// Milliseconds are rounded to the nearest nanosecond, with halves away from zero: 2.5 ns becomes 3
// and -0.4 ns becomes 0, which is still inside the piece. An end 40 ms past the piece is pulled
// back to 60 s, while 60 ms past is refused.
TEST(AssistantFrame, ResolvingTimes) {
  const auto ctx = piece();
  const auto range = [&](std::optional<double> s, std::optional<double> e, bool point) {
    // With point set, an operation needs no end time. Without it, both ends must be given and must
    // differ.
    return v::Checker::raw_range(ctx, op("CUT", s, e), point);
  };
  EXPECT_EQ(std::get<TimeRange>(range(1.0000006, std::nullopt, true)).start_ns, 1'000'001);
  EXPECT_EQ(std::get<TimeRange>(range(0.0000025, std::nullopt, true)).start_ns, 3);
  EXPECT_EQ(std::get<TimeRange>(range(-0.0000004, std::nullopt, true)).start_ns, 0);
  EXPECT_EQ(std::get<TimeRange>(range(1000, 60'040, false)), (TimeRange{1 * kS, 60 * kS}));
  EXPECT_EQ(std::get<v::Refusal>(range(1000, 60'060, false)),
            (v::Refusal{"TIME_OUT_OF_RANGE", "El intervalo 0:01–1:00 queda fuera de la pieza (dura 1:00)."}));
  EXPECT_EQ(std::get<v::Refusal>(range(std::nullopt, 1, false)).reason, "La operación no indica su intervalo de tiempo.");
  EXPECT_EQ(std::get<v::Refusal>(range(std::numeric_limits<double>::quiet_NaN(), 1, false)).reason,
            "El intervalo de tiempo no es un número válido.");
  EXPECT_EQ(std::get<v::Refusal>(range(1000, 1000, false)).rule, "TIME_OUT_OF_RANGE");
}

// A refusal must still describe the operation, even when its kind is unknown: the kind is cut to
// 40 characters, the summary falls back to the words joined by commas, and the range is kept as
// asked.
TEST(AssistantFrame, RejectionCarriesTheOperationsOwnFields) {
  auto ctx = piece();
  v::Checker checker(ctx);
  auto o = op("chapter_of_a_very_long_kind_name_beyond_forty_chars", 1000, 2000);
  o.words = std::vector<std::string>{"uno", "dos"};
  const auto r = refused(checker.check(o));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rule, "UNKNOWN_KIND");
  EXPECT_EQ(r->kind, "chapter_of_a_very_long_kind_name_beyond_");
  EXPECT_EQ(r->summary, "uno, dos");
  EXPECT_EQ(r->range, (TimeRange{1 * kS, 2 * kS}));
  const auto empty = refused(checker.check(RawOp{}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->reason, "«» no es un tipo de operación conocido.");
  // Without times there is no range to report, so it stays empty instead of becoming 0 to 0.
  EXPECT_EQ(empty->range, std::nullopt);
}

// The last field is compared with the reason when a rule is named and with the proposal's summary
// otherwise.
struct Case {
  const char* name;
  RawOp op;
  const char* rule;  // empty: accepted
  const char* reason_or_summary;
};

RawOp chapter(double at, const char* title = "Tema nuevo") {
  auto o = op("CHAPTER", at);
  o.title = title;
  return o;
}
// A missing style or duration is passed on as missing, so the cases can show the checker's
// defaults: a fade to black and 300 ms.
RawOp transition(double at, std::optional<std::string> style, std::optional<double> ms = std::nullopt) {
  auto o = op("TRANSITION", at);
  o.style = style;
  o.duration_ms = ms;
  return o;
}
RawOp zoom(double s, double e, std::optional<double> scale = std::nullopt) {
  auto o = op("ZOOM_EMPHASIS", s, e);
  o.scale = scale;
  return o;
}

// Each row breaks or meets one rule, and the exact wording is checked along with the rule name.
// Several rows also fix the order of the checks, as when a time near the end is refused for its
// position before its alignment is looked at.
TEST(AssistantChecks, OneOperationOnAFreshBatch) {
  auto ctx = piece();
  ctx.brand_name = "Dra. Ruiz";
  // The marker makes 20 s a change of idea, so the transition rows there test only style and
  // duration. At 8 s a sentence starts, but that alone is not enough.
  ctx.markers = {{20 * kS, "idea"}};
  ctx.cuts = {32'120 * kMs};
  // A chapter at 12.3 s snaps to the sentence at 12 s, while 14.401 s is 1.599 s from the nearest
  // start and is refused. Figures are compared without regard to spacing or decimal sign, so "40%"
  // and "1,5" count as said. Duration limits apply before rounding: 99.6 ms is refused although it
  // rounds to 100, and 999.5 ms passes and becomes 1000. The zoom from 5.9 to 6.1 s has both ends
  // snapped to the word edge at 6 s, leaving nothing.
  const Case cases[] = {
      {"chapter snaps", chapter(12'300), "", "Capítulo en 0:12: «Tema nuevo»"},
      {"chapter too far", chapter(14'401), "TIME_NOT_ALIGNED", "El instante 0:14 no coincide con el inicio de ninguna frase."},
      {"chapter short title", chapter(12'000, "Ab"), "INVALID_PARAMS", "El título de un capítulo debe tener entre 3 y 60 caracteres."},
      {"chapter in the last 2 s", chapter(59'800), "TIME_OUT_OF_RANGE",
       "Un capítulo no puede empezar en los dos últimos segundos de la pieza."},
      {"chapter new figure", chapter(12'000, "El 30 % de todo"), "CHAPTER_NEW_FIGURE",
       "El título introduce cifras que no se dicen en la pieza: 30%."},
      {"chapter said figure", chapter(12'000, "El 40% de todo"), "", "Capítulo en 0:12: «El 40% de todo»"},
      {"chapter decimal comma", chapter(12'000, "1,5 veces"), "", "Capítulo en 0:12: «1,5 veces»"},
      {"transition default", transition(0, std::nullopt), "TRANSITION_FADE_POSITION",
       "Al inicio y al final de la pieza solo cabe un fundido de entrada o de salida."},
      {"fade in", transition(0, "FADE"), "", "Fundido de entrada de 300 ms en 0:00"},
      {"fade out", transition(60'000, "FADE"), "", "Fundido de salida de 300 ms en 1:00"},
      {"fade inside", transition(20'000, "FADE"), "TRANSITION_FADE_POSITION",
       "El fundido de entrada o salida solo se usa al inicio o al final de la pieza."},
      {"style", transition(20'000, "fade"), "INVALID_PARAMS", "«fade» no es un tipo de transición."},
      {"99.6 ms", transition(20'000, std::nullopt, 99.6), "INVALID_PARAMS",
       "Una transición debe durar entre 100 y 1000 milisegundos."},
      {"100.4 ms at marker", transition(20'000, std::nullopt, 100.4), "", "Fundido a negro de 100 ms en 0:20"},
      {"999.5 ms", transition(20'000, std::nullopt, 999.5), "", "Fundido a negro de 1000 ms en 0:20"},
      {"no idea change", transition(8'000, std::nullopt), "TRANSITION_NOT_AT_TOPIC_CHANGE",
       "En 0:08 no hay un cambio de idea (tema, capítulo o marcador): una transición ahí distrae."},
      {"zoom default", zoom(4'000, 7'000), "", "Zoom de énfasis (1.15×) en 0:04"},
      {"zoom 1.04", zoom(4'000, 7'000, 1.04), "INVALID_PARAMS", "El zoom de énfasis debe estar entre 1,05× y 1,4×."},
      {"zoom 1.41", zoom(4'000, 7'000, 1.41), "INVALID_PARAMS", "El zoom de énfasis debe estar entre 1,05× y 1,4×."},
      {"zoom short", zoom(4'000, 5'000), "INVALID_PARAMS", "Un zoom de énfasis dura entre 1,5 y 10 segundos."},
      {"zoom backwards", zoom(6'000, 5'100), "TIME_OUT_OF_RANGE", "El intervalo 0:06–0:05 queda fuera de la pieza (dura 1:00)."},
      {"zoom empty after snap", zoom(5'900, 6'100), "TIME_OUT_OF_RANGE", "El intervalo queda vacío o cruza un corte ya hecho."},
      {"lower third", op("LOWER_THIRD", 2'000, 3'000), "", "Rótulo inferior con tu nombre: Dra. Ruiz"},
      {"lower third late", op("LOWER_THIRD", 15'001), "TIME_OUT_OF_RANGE", "El rótulo con el nombre va en los primeros 15 segundos."},
  };
  for (const auto& c : cases) {
    // A new checker per row keeps an accepted operation from making a later row a duplicate or too
    // dense.
    v::Checker checker(ctx);
    const auto out = checker.check(c.op);
    if (*c.rule) {
      const auto r = refused(out);
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(r->rule, c.rule) << c.name;
      EXPECT_EQ(r->reason, c.reason_or_summary) << c.name;
      // Comparing with a fresh seed proves that a refused operation uses up none of the batch's
      // allowance.
      EXPECT_EQ(checker.density, v::seed(ctx.edl)) << c.name << ": a refusal changes nothing";
    } else {
      const auto a = accepted(out);
      ASSERT_TRUE(a) << c.name << ": " << (refused(out) ? refused(out)->reason : "");
      EXPECT_EQ(a->summary, c.reason_or_summary) << c.name;
      // The text form of a UUID has 36 characters.
      EXPECT_EQ(a->id.size(), 36u);
    }
  }
}

// The marker at 32 s already meets the change-of-idea rule, so only the distance to the cut
// decides: 120 ms is close enough and 160 ms is not.
TEST(AssistantChecks, CrossfadeNeedsACut) {
  auto ctx = piece();
  ctx.markers = {{32 * kS, "corte"}};
  ctx.cuts = {32'120 * kMs};
  v::Checker near(ctx);
  EXPECT_TRUE(accepted(near.check(transition(32'000, "CROSSFADE"))));
  ctx.cuts = {32'160 * kMs};
  v::Checker far(ctx);
  const auto r = refused(far.check(transition(32'000, "CROSSFADE")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rule, "CROSSFADE_NEEDS_CUT");
}

// A proposal carries two ranges, one in piece time and one in session time. The 4 s piece shows
// how a range is fitted near the end, and the longer one shows the limits and defaults.
TEST(AssistantChecks, ProposalsCarryTheirParameters) {
  auto ctx = piece(4 * kS);
  ctx.brand_name = "Dra. Ruiz";
  ctx.brand_title = "Cardióloga";
  v::Checker checker(ctx);
  const auto lt = accepted(checker.check(op("LOWER_THIRD", 3'000)));
  ASSERT_TRUE(lt);
  // The request at 3 s has no end and gets a length of 3 s. That would run past the piece, so the
  // start moves back to 1 s instead of the label being shortened.
  EXPECT_EQ(lt->range, (TimeRange{1 * kS, 4 * kS}));
  EXPECT_EQ(lt->session_range, (TimeRange{101 * kS, 104 * kS}));
  EXPECT_EQ(lt->params, AssistantParams(p::LowerThird{"Dra. Ruiz", "Cardióloga"}));
  // A piece takes one name label per batch, even at another time.
  EXPECT_EQ(refused(checker.check(op("LOWER_THIRD", 0)))->rule, "DUPLICATE");

  auto long_piece = piece();
  long_piece.brand_name = "X";
  v::Checker second(long_piece);
  // Sixteen seconds are asked for and the label is cut to 6 s from its start.
  EXPECT_EQ(accepted(second.check(op("LOWER_THIRD", 14'000, 30'000)))->range, (TimeRange{14 * kS, 20 * kS}));
  auto fade = transition(0, "FADE");
  fade.reason = "  Abre   suave ";
  const auto f = accepted(second.check(fade));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->range, (TimeRange{0, 300 * kMs}));
  // A transition marks a moment in the session, so its session range is empty while its piece
  // range lasts 300 ms.
  EXPECT_EQ(f->session_range, (TimeRange{100 * kS, 100 * kS}));
  EXPECT_EQ(f->rationale, "Abre suave");
  EXPECT_EQ(f->params, AssistantParams(p::Transition{contracts::media::TransitionStyle::Fade, 300}));
  auto ch = chapter(12'000);
  ch.show_label = true;
  const auto c = accepted(second.check(ch));
  ASSERT_TRUE(c);
  // A chapter is given as a point and shown for 2.5 s from the snapped start.
  EXPECT_EQ(c->range, (TimeRange{12 * kS, 14'500 * kMs}));
  EXPECT_EQ(c->session_range, (TimeRange{112 * kS, 114'500 * kMs}));
  EXPECT_EQ(c->params, AssistantParams(p::Chapter{"Tema nuevo", true}));
  EXPECT_FALSE(c->needs_manual_review);
  const auto z = accepted(second.check(zoom(4'000, 7'000, 1.2)));
  ASSERT_TRUE(z);
  // A zoom is flagged for manual review, unlike the chapter above.
  EXPECT_TRUE(z->needs_manual_review);
  EXPECT_EQ(z->session_range, (TimeRange{104 * kS, 107 * kS}));
}

// Spacing is measured against the seeded items and those accepted so far. Refused operations are
// not recorded: after 16 s is refused, 20 s is still measured from 12 s.
TEST(AssistantChecks, DensityWithinOneBatch) {
  const auto ctx = piece();
  {
    // chapters 7.9 s / 8 s apart: seeded from the edit so that the times stand as given
    auto edl_ctx = ctx;
    contracts::media::EdlTrack t;
    t.items = {contracts::media::EdlItem{"x", {100 * kMs, 1 * kS}, contracts::media::Title{"t", std::nullopt, "CHAPTER"}, true}};
    edl_ctx.edl.tracks = {t};
    v::Checker c(edl_ctx);
    EXPECT_EQ(refused(c.check(chapter(8'000)))->rule, "CHAPTER_DENSITY");   // 7.9 s after
    EXPECT_TRUE(accepted(c.check(chapter(12'000))));                         // 11.9 s after
    EXPECT_EQ(refused(c.check(chapter(16'000)))->rule, "CHAPTER_DENSITY");  // 4 s after 12 s
    EXPECT_TRUE(accepted(c.check(chapter(20'000))));                         // 8 s after 12 s
  }
  {
    v::Checker c(ctx);
    // The gap between zooms runs from the end of one to the start of the next, so it is counted
    // from 7 s and not from 4 s.
    EXPECT_TRUE(accepted(c.check(zoom(4'000, 7'000))));
    EXPECT_EQ(refused(c.check(zoom(12'000, 15'000)))->rule, "ZOOM_DENSITY");  // 5 s after
    EXPECT_TRUE(accepted(c.check(zoom(13'000, 15'000))));                     // 6 s after: passes
  }
  {
    v::Checker c(ctx);
    EXPECT_TRUE(accepted(c.check(transition(0, "FADE"))));
    // The accepted chapter makes 4 s a change of idea, so the transition there gets past that rule
    // and fails on its distance from the fade at 0.
    EXPECT_TRUE(accepted(c.check(chapter(4'000))));
    EXPECT_EQ(refused(c.check(transition(4'000, std::nullopt)))->rule, "TRANSITION_DENSITY");
    EXPECT_TRUE(accepted(c.check(chapter(12'000))));
    EXPECT_TRUE(accepted(c.check(transition(12'000, std::nullopt)))) << "an accepted chapter is a change of idea";
  }
}

// A citation must name a linked source and fall within a second of a claim from it that has a
// time. The span from 24 s starts 2 s after the claim ends at 22 s, so it is refused.
TEST(AssistantChecks, CitationOnlyWhereTheClaimIsSaid) {
  auto ctx = piece();
  media::assistant::SourceRef src;
  src.id = "f1";
  src.label = "OMS, 2023";
  src.source.id = "source-uuid";
  // A claim without a range cannot be placed in the piece; it comes first in the list to show that
  // it is passed over and c1 is chosen.
  media::assistant::ClaimRef untimed;
  untimed.id = "c0";
  media::assistant::ClaimRef said;
  said.id = "c1";
  said.range = TimeRange{20 * kS, 22 * kS};
  src.claims = {untimed, said};
  ctx.sources = {src};
  const auto cite = [](const char* ref, double s, double e) {
    auto o = op("CITATION_LABEL", s, e);
    o.source_ref = ref;
    return o;
  };
  v::Checker c(ctx);
  const auto unknown = refused(c.check(cite("f2", 20'000, 23'000)));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->reason,
            "La fuente «f2» no está entre las 1 vinculadas a esta pieza: no se cita nada que no esté en tu biblioteca.");
  const auto far = refused(c.check(cite("f1", 24'000, 27'000)));
  ASSERT_TRUE(far);
  EXPECT_EQ(far->rule, "CITATION_NOT_WHERE_SAID");
  EXPECT_EQ(far->reason, "Entre 0:24 y 0:27 no se dice ninguna afirmación enlazada a OMS, 2023.");
  const auto ok = accepted(c.check(cite(" f1 ", 22'000, 23'000)));  // within a second of the claim; 1 s grows to 4 s
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->range, (TimeRange{22 * kS, 26 * kS}));
  EXPECT_EQ(ok->session_range, (TimeRange{122 * kS, 126 * kS}));
  // The operation names the source by its short reference f1, but the parameters carry the id of
  // the source itself.
  EXPECT_EQ(ok->params, AssistantParams(p::CitationLabel{"source-uuid", "c1", "OMS, 2023"}));
  EXPECT_EQ(ok->summary, "Rótulo bibliográfico en 0:22: OMS, 2023");
  EXPECT_EQ(refused(c.check(cite("f1", 20'000, 23'000)))->rule, "DUPLICATE");
  // A new checker is needed because the source already counts as cited in the first. The 19 s
  // asked for are cut to 8 s, and 12 to 20 s still touches the claim.
  v::Checker long_span(ctx);
  EXPECT_EQ(accepted(long_span.check(cite("f1", 12'000, 31'000)))->range, (TimeRange{12 * kS, 20 * kS}));
}

// Emphasised words must be spoken in the given span. They are compared without case or surrounding
// punctuation, so "Ácido" matches the spoken "ácido,".
TEST(AssistantChecks, EmphasisOnWordsSaidInTheSpan) {
  auto ctx = piece(16 * kS);
  const std::vector<std::string> said = {"El", "ácido,", "3,5", "mg", "de", "la", "dosis", "alta", "final"};
  // Nine texts are spread over twelve word slots, so the last sentence repeats the first: "ácido"
  // is said from 1 to 2 s and again from 13 to 14 s.
  for (std::size_t i = 0; i < ctx.sentences.size(); ++i)
    for (std::size_t w = 0; w < 3; ++w) ctx.sentences[i].words[w].text = said[(i * 3 + w) % said.size()];
  const auto emph = [](std::vector<std::string> words, double s, double e) {
    auto o = op("SUBTITLE_EMPHASIS", s, e);
    o.words = std::move(words);
    return o;
  };
  struct Row {
    std::vector<std::string> words;
    double s, e;
    const char* rule;
    const char* text;
  };
  // Blank entries are dropped before counting, so the second row has four words and exceeds three.
  // "de la" is said between 4 and 7 s, yet it is refused for holding only filler words. "dosis" is
  // said from 8 s, outside the span asked for.
  const Row rows[] = {
      {{}, 0, 3000, "INVALID_PARAMS", "El énfasis necesita entre 1 y 3 palabras o cifras."},
      {{"  ", "uno", "dos", "tres", "cuatro"}, 0, 3000, "INVALID_PARAMS", "El énfasis necesita entre 1 y 3 palabras o cifras."},
      {{"de la"}, 4000, 7000, "INVALID_PARAMS", "«de la» no es una palabra clave que destacar."},
      {{"Ácido"}, 0, 3000, "", "Destacar en los subtítulos: Ácido"},
      {{"ácido 3,5", " "}, 0, 3000, "", "Destacar en los subtítulos: ácido 3,5"},
      {{"dosis"}, 0, 3000, "EMPHASIS_WORD_NOT_SPOKEN", "«dosis» no se dice entre 0:00 y 0:03."},
      {{"mg ácido"}, 0, 3000, "EMPHASIS_WORD_NOT_SPOKEN", "«mg ácido» no se dice entre 0:00 y 0:03."},
  };
  for (const auto& r : rows) {
    v::Checker c(ctx);
    const auto out = c.check(emph(r.words, r.s, r.e));
    if (*r.rule) {
      ASSERT_TRUE(refused(out)) << r.text;
      EXPECT_EQ(refused(out)->rule, r.rule);
      EXPECT_EQ(refused(out)->reason, r.text);
    } else {
      ASSERT_TRUE(accepted(out)) << r.text << (refused(out) ? refused(out)->reason : "");
      EXPECT_EQ(accepted(out)->summary, r.text);
    }
  }
  // Shares one checker to test overlap and the total. The refused overlap at 1 to 3 s does not
  // count, so four are accepted before the last call.
  v::Checker batch(ctx);
  EXPECT_TRUE(accepted(batch.check(emph({"ácido"}, 1000, 2000))));
  EXPECT_EQ(refused(batch.check(emph({"3,5"}, 1000, 3000)))->reason, "Ese tramo ya tiene palabras destacadas.");
  EXPECT_TRUE(accepted(batch.check(emph({"3,5"}, 2000, 3000)))) << "touching spans do not overlap";
  EXPECT_TRUE(accepted(batch.check(emph({"dosis"}, 8000, 9000))));
  EXPECT_TRUE(accepted(batch.check(emph({"final"}, 10000, 11000))));
  // "ácido" is said here and the span is free, so only the total can refuse it.
  EXPECT_EQ(refused(batch.check(emph({"ácido"}, 13000, 14000)))->reason,  // 4 on a piece of 16 s
            "Demasiados énfasis para la duración de la pieza: si todo destaca, nada destaca.");
}

}  // namespace assistant_validate_test
