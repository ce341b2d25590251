/*
 * Tests the checker that judges operations an assistant proposes for an edited piece: cards, cuts,
 * screen regions and, more briefly, chapters, transitions and subtitle emphasis. A test builds a
 * small edit in memory with its transcript and, where needed, sources or a screen map, passes raw
 * operations to a checker and compares the proposal or the refusal that comes back. Transcript,
 * clicks and screen elements are in session time and operations in timeline time; the items of the
 * edit map one to the other. Accepted cards, zooms and highlights add to a checker's density, so
 * table rows get a fresh checker while crowding tests reuse one.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <variant>

#include "analysis/safety/safety.hpp"
#include "media/assistant/validate.hpp"
#include "media/tests/assistant_outcomes.hpp"
#include "media/tests/edl_builders.hpp"

namespace assistant_checks_test {

namespace v = media::assistant::validate;
namespace p = media::assistant::params;
using contracts::media::EditDecisionList;
using contracts::media::EdlTrackKind;
using contracts::media::NormRect;
using contracts::media::TimeRange;
using contracts::media::TranscriptSegment;
using contracts::media::Word;
using media::assistant::AssistantContext;
using media::assistant::AssistantParams;
using media::assistant::AssistantProposal;
using media::assistant::AssistantRejection;
using media::assistant::CardVariant;
using media::assistant::Parts;
using media::assistant::RawOp;
using media::assistant::ScreenClick;
using media::assistant::ScreenElement;

// Nanoseconds in a millisecond and, below, in a second. Ranges and transcript times are held in
// nanoseconds while operations give plain milliseconds such as 4'000, so expected ranges are
// multiplied by one of these.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1'000'000'000;

// One sentence said at `at_ms` of the session, its words `word_ms` long and back to back.
struct Line {
  // At 300 ms a word, a sentence of 8 words said at 104'000 ends at 106'400. Many cut times in the
  // tests come from this sum, so changing the number of words in a sentence moves the boundaries
  // they rely on.
  std::int64_t at_ms;
  std::string text;
  std::int64_t word_ms = 300;
};
// A reference item: session start and end, timeline start (milliseconds).
struct Shown {
  // The timeline end is not given because an item lasts as long there as in the session: {135'000,
  // 165'000, 31'000} runs from 31 s to 61 s.
  std::int64_t session_start_ms, session_end_ms, timeline_ms;
};

// Splits the text at single spaces and gives the words equal lengths with no gap between them.
// Punctuation stays on its word, so a sentence ends in «mayores.» with the point. Two spaces in a
// row would make an empty word that still takes up its time.
TranscriptSegment segment(const Line& line) {
  TranscriptSegment seg;
  seg.text = line.text;
  std::int64_t at = line.at_ms * kMs;
  seg.start_ns = at;
  std::size_t from = 0;
  while (from < line.text.size()) {
    auto to = line.text.find(' ', from);
    // The last word has no space after it and ends with the text; `from` then passes the size and
    // the loop stops.
    if (to == std::string::npos) to = line.text.size();
    seg.words.push_back(Word{line.text.substr(from, to - from), at, at + line.word_ms * kMs, {}});
    at += line.word_ms * kMs;
    from = to + 1;
  }
  // `at` is now the end of the last word. With an empty text it is still the start, which gives a
  // segment without words or length.
  seg.end_ns = at;
  return seg;
}

// The context of an edit of session S1 whose audio track shows `items`, over a transcript of
// `segments`; with `screen`, a screen track over the whole piece.
AssistantContext gathered(std::vector<TranscriptSegment> segments, const std::vector<Shown>& items, Parts parts = {},
                          bool screen = false) {
  EditDecisionList edl;
  edl.id = "E1";
  edl.session_id = "S1";
  edl.piece_id = "P1";
  std::vector<contracts::media::EdlItem> audio;
  for (const auto& it : items) {
    contracts::media::Media m;
    m.session_id = "S1";
    m.track_id = "mic";
    m.source = {it.session_start_ms * kMs, it.session_end_ms * kMs};
    // Start plus the length taken from the session: {108'300, 160'000, 8'000} ends at 59'700 ms.
    const auto end = (it.timeline_ms + it.session_end_ms - it.session_start_ms) * kMs;
    audio.push_back(edl_builders::item(it.timeline_ms * kMs, end, m));
    // The piece lasts until the latest end, so the items may come in any order and a gap between
    // two of them counts in its length.
    edl.duration_ns = std::max(edl.duration_ns, end);
  }
  edl.tracks.push_back(edl_builders::track(EdlTrackKind::Audio, std::move(audio)));
  if (screen) {
    contracts::media::Media m;
    m.session_id = "S1";
    m.track_id = "screen";
    // One unbroken stretch as long as the piece, from where the first item starts in the session;
    // it does not follow gaps between the audio items. `items` must not be empty here, since
    // `front()` is read.
    m.source = {items.front().session_start_ms * kMs, items.front().session_start_ms * kMs + edl.duration_ns};
    edl.tracks.push_back(edl_builders::track(EdlTrackKind::Screen, {edl_builders::item(0, edl.duration_ns, m)}));
  }
  contracts::media::TimecodedTranscript t;
  t.id = "T1";
  t.session_id = "S1";
  t.language = "es";
  t.segments = std::move(segments);
  // Replaces any transcript the caller put in `parts`; its sources and screen map go through as
  // given.
  parts.transcript = std::move(t);
  return AssistantContext::build(std::move(edl), std::move(parts));
}

// Calls with a braced list of sentences spell out `std::vector<Line>` so that this overload is
// chosen; a bare `{}` would fit both.
AssistantContext gathered(const std::vector<Line>& lines, const std::vector<Shown>& items, Parts parts = {},
                          bool screen = false) {
  std::vector<TranscriptSegment> segments;
  for (const auto& l : lines) segments.push_back(segment(l));
  return gathered(std::move(segments), items, std::move(parts), screen);
}

// A 60-s talk on vaccines: session 100 s..160 s shown from 0 s, a sentence about every 4 s.
const std::vector<Line>& talk() {
  // Starts and word counts are picked for the boundaries tested below, so an edit here shifts
  // expected times and texts. The sentence at 135'900 has words of 100 ms, which puts word starts
  // at both 35.9 s and 36.0 s of the timeline, one on each side of the size limit for cuts. The
  // others supply a negation, a condition, a figure, cautions and a conclusion that opens with
  // «Por eso».
  static const std::vector<Line> lines = {
      {100'000, "Hoy hablamos de la vacuna de la gripe."},
      {104'000, "La vacuna reduce los ingresos hospitalarios en mayores."},
      {108'000, "No protege a quien ya está enfermo."},
      {112'000, "Se pone cada otoño en el centro de salud."},
      {116'000, "Si tienes alergia al huevo, consulta antes."},
      {120'000, "La protección dura unos 3,5 meses."},
      {124'000, "El brazo puede doler un poco."},
      {128'000, "Vacunarse a tiempo evita muchas complicaciones."},
      {132'000, "Por eso la campaña empieza en octubre."},
      {135'900, "Hablamos también del calendario infantil.", 100},
      {140'000, "Los síntomas pueden durar varios días."},
      {144'000, "Gracias por escucharnos."},
      {146'100, "Hasta la próxima semana."},  // 1.2 s after the previous sentence
      {148'900, "Un saludo para todos."},     // 1.6 s after the previous sentence
      {156'000, "Y por eso la vacuna se pone cada otoño en mayores."},
  };
  return lines;
}

// With one item from the start of the talk, the timeline is the session minus 100 s: the sentence
// said at 104 s is at 4'000 in an operation.
AssistantContext clinic(Parts parts = {}) { return gathered(talk(), {{100'000, 160'000, 0}}, std::move(parts)); }

using assistant_outcomes::accepted;
using assistant_outcomes::op;
using assistant_outcomes::refused;

// A table row: refused with `rule` and `text` as its reason, or (empty rule) accepted with `text` as
// its summary.
struct Row {
  const char* name;
  RawOp op;
  // `expect_rows` reads the first character, so a row that expects acceptance must hold an empty
  // string and not a null pointer.
  const char* rule;
  std::string text;
};

// Each row on a fresh checker; a refusal leaves the batch's density as seeded.
void expect_rows(const AssistantContext& ctx, const std::vector<Row>& rows) {
  // With a shared checker, a card accepted at 4 s in one row would refuse the next card at 4 s for
  // density.
  for (const auto& row : rows) {
    v::Checker checker(ctx);
    const auto out = checker.check(row.op);
    if (*row.rule) {
      const auto r = refused(out);
      // A failed `ASSERT_` returns from this helper alone: the remaining rows are skipped and the
      // calling test goes on.
      ASSERT_TRUE(r) << row.name << ": accepted as " << accepted(out)->summary;
      EXPECT_EQ(r->rule, row.rule) << row.name;
      EXPECT_EQ(r->reason, row.text) << row.name;
      EXPECT_EQ(checker.density, v::seed(ctx.edl)) << row.name;
    } else {
      const auto a = accepted(out);
      ASSERT_TRUE(a) << row.name << ": " << refused(out)->rule << " " << refused(out)->reason;
      EXPECT_EQ(a->summary, row.text) << row.name;
    }
  }
}

// ---- context cards --------------------------------------------------------------------------------

RawOp card(std::optional<double> s, std::optional<double> e, std::string title, std::optional<std::string> body,
           std::optional<std::string> variant = std::nullopt) {
  // A card without a variant is taken as a side card, as the row «side without variant» shows.
  auto o = op("CONTEXT_CARD", s, e);
  o.title = std::move(title);
  o.body = std::move(body);
  o.variant = std::move(variant);
  return o;
}

// Quote and abstract are written so that some pieces stay and some go. Text is cut after a point
// or a semicolon, and short pieces such as «Corta;», «IC 0.6-0.9).» and «Fin.» are dropped. The
// points in 0.75 and 1.200 stand between digits and cut nothing. «Vacunas» and «Sí.» are short
// too, but titles and spoken sentences are exempt.
TEST(AssistantCardCorpus, SentencesWholeThenEachSourcesTitleQuotesAndAbstract) {
  contracts::evidence::SourceRecord rec;
  rec.id = "src-1";
  rec.title = "Vacunas";
  rec.year = 2021;
  rec.abstract_text = "El riesgo bajó (HR 0.75; IC 0.6-0.9). Sin efectos graves en 1.200 adultos.  Fin.";
  Parts parts;
  parts.sources = {{rec, {"Primera cita verificada. Corta; ¿Y esta pregunta larga?"}}};
  auto ctx = gathered(std::vector<Line>{{100'000, "Sí."}, {101'000, "Hola a todos."}}, {{100'000, 110'000, 0}},
                      std::move(parts));
  ASSERT_EQ(ctx.sources.size(), 1u);
  // Read from the context instead of written out, so the test does not depend on how a label is
  // formed.
  const std::string label = ctx.sources[0].label;
  const std::vector<v::CorpusEntry> expected = {
      {"transcripción", "Sí."},  // sentences count whatever their length
      {"transcripción", "Hola a todos."},
      {label, "Vacunas"},  // the title whole
      {label, "Primera cita verificada."},
      {label, "¿Y esta pregunta larga?"},
      {label, "El riesgo bajó (HR 0.75;"},  // no cut at a point between two digits
      {label, "Sin efectos graves en 1.200 adultos."},
  };
  EXPECT_EQ(v::card_corpus(ctx), expected);
  // A card quoting the hazard ratio, in Spanish notation, is grounded in the abstract.
  const auto hr = v::ground_card("Riesgo", "El riesgo bajó con HR 0,75.", v::card_corpus(ctx));
  ASSERT_TRUE(std::holds_alternative<v::Grounding>(hr)) << std::get<v::Refusal>(hr).reason;
  // The card's 0,75 is matched with the abstract's 0.75, and the grounding returns the passage as
  // the source has it, in its own notation.
  EXPECT_EQ(std::get<v::Grounding>(hr), (v::Grounding{"El riesgo bajó (HR 0.75;", label}));
}

// A row meant for certainty, negation or recommendation takes its words from the corpus or close
// to them, so that the refusal for unknown terms does not get in first. The added recommendation
// borrows «repetir» and «debe» from a third passage: the words are known, yet the comparison is
// with the passage the card rests on, which recommends nothing.
TEST(AssistantCardGrounding, EachStepOfTheTable) {
  const std::vector<v::CorpusEntry> corpus = {
      {"transcripción", "La vacuna reduce los ingresos hospitalarios en mayores."},
      {"transcripción", "Los síntomas pueden durar varios días."},
      {"transcripción", "Cada paciente debe repetir la prueba."},
      {"Pérez, 2020", "Participaron 12 hospitales europeos."},
  };
  const std::vector<v::CorpusEntry> decimals = {{"Gómez, 2019", "El riesgo bajó (HR 0.75;"}};
  // Both passages hold «vacuna» and «ingresos», the words of the card that count, so the match is
  // equal and the order in the corpus decides.
  const std::vector<v::CorpusEntry> tie = {
      {"transcripción", "La vacuna reduce los ingresos."},
      {"Ruiz, 2022", "Vacuna frente a ingresos."},
  };
  const std::vector<v::CorpusEntry> empty;
  const std::string vaccine = "«La vacuna reduce los ingresos hospitalarios en mayores.»";
  const std::string symptoms = "«Los síntomas pueden durar varios días.»";
  struct Case {
    const char* name;
    std::string title, body;
    const std::vector<v::CorpusEntry>* corpus;
    std::variant<v::Grounding, v::Refusal> expected;
  };
  // In the first row the figure 12 stands in the hospital passage while the text comes from the
  // vaccine one: a figure may come from another entry than the passage named as origin. Of unknown
  // words, one in eight (12.5 %) passes, while one in seven (14.3 %) and two in eight (25 %) are
  // refused. One wrong letter is forgiven in a word of six, «Vacuno» for «vacuna», but not in one
  // of four, «Diaz» for «días».
  const Case cases[] = {
      {"figure only in an abstract", "Vacuna e ingresos", "La vacuna reduce los ingresos hospitalarios en 12 hospitales.",
       &corpus, v::Grounding{corpus[0].passage, "transcripción"}},
      {"new figure", "Vacuna e ingresos", "La vacuna reduce los ingresos hospitalarios un 30 % y 2,5 veces.", &corpus,
       v::Refusal{"CARD_NEW_FIGURE",
                  "La tarjeta introduce cifras que no están ni en la transcripción ni en las fuentes vinculadas: 30%, "
                  "2.5."}},
      {"decimal passage", "Riesgo", "El riesgo bajó con HR 0,75.", &decimals, v::Grounding{decimals[0].passage, "Gómez, 2019"}},
      {"8 words, one unknown", "vacuna reduce ingresos hospitalarios mayores sintomas durar zapatos", "", &corpus,
       v::Grounding{corpus[0].passage, "transcripción"}},
      {"8 words, two unknown", "vacuna reduce ingresos hospitalarios mayores sintomas zapatos camisas", "", &corpus,
       v::Refusal{"CARD_NOT_GROUNDED",
                  "La tarjeta usa términos que no aparecen en la transcripción ni en las fuentes: zapatos, camisas."}},
      {"7 words, one unknown", "vacuna reduce ingresos hospitalarios mayores sintomas zapatos", "", &corpus,
       v::Refusal{"CARD_NOT_GROUNDED",
                  "La tarjeta usa términos que no aparecen en la transcripción ni en las fuentes: zapatos."}},
      {"6 letters, one off", "Vacuno", "", &corpus, v::Grounding{corpus[0].passage, "transcripción"}},
      {"4 letters, one off", "Diaz", "", &corpus,
       v::Refusal{"CARD_NOT_GROUNDED", "La tarjeta usa términos que no aparecen en la transcripción ni en las fuentes: diaz."}},
      {"nothing to ground, no words", "Y de la", "", &empty,
       v::Refusal{"CARD_NOT_GROUNDED",
                  "El texto de la tarjeta no procede de ninguna frase concreta de la transcripción ni de una fuente "
                  "vinculada."}},
      {"nothing to ground, words", "Vacuna", "", &empty,
       v::Refusal{"CARD_NOT_GROUNDED", "La tarjeta usa términos que no aparecen en la transcripción ni en las fuentes: vacuna."}},
      {"known words from all over, no one passage", "Vacuna y síntomas",
       "Pacientes europeos: repetir síntomas en hospitales.", &corpus,
       v::Refusal{"CARD_NOT_GROUNDED",
                  "El texto de la tarjeta no procede de ninguna frase concreta de la transcripción ni de una fuente "
                  "vinculada."}},
      {"a tie goes to the later passage", "Vacuna e ingresos", "", &tie, v::Grounding{tie[1].passage, "Ruiz, 2022"}},
      {"certainty lost", "Síntomas", "Los síntomas duran varios días.", &corpus,
       v::Refusal{"CARD_CHANGES_CERTAINTY",
                  "El original expresa incertidumbre y la adaptación no. Simplificar no es afirmar con más certeza. "
                  "Frase de origen: " + symptoms + "."}},
      {"negation added", "Síntomas", "Los síntomas no pueden durar varios días.", &corpus,
       v::Refusal{"CARD_CHANGES_CERTAINTY", "La tarjeta niega algo que la frase de origen no niega: " + symptoms + "."}},
      {"recommendation added", "Vacuna", "La vacuna reduce los ingresos hospitalarios; repetir se debe.", &corpus,
       v::Refusal{"CARD_NEW_RECOMMENDATION",
                  "La tarjeta introduce una recomendación («debe») que la frase de origen no hace: " + vaccine + "."}},
      {"recommendation the origin makes", "Prueba", "Cada paciente debe repetir la prueba.", &corpus,
       v::Grounding{corpus[2].passage, "transcripción"}},
  };
  // Turns either outcome into one string, so a single comparison covers both alternatives and a
  // mismatch shows the rule, reason or passage in words.
  const auto text = [](const std::variant<v::Grounding, v::Refusal>& g) {
    if (const auto* r = std::get_if<v::Refusal>(&g)) return r->rule + " " + r->reason;
    return "grounded in " + std::get<v::Grounding>(g).grounded_in + " (" + std::get<v::Grounding>(g).origin + ")";
  };
  for (const auto& c : cases) EXPECT_EQ(text(v::ground_card(c.title, c.body, *c.corpus)), text(c.expected)) << c.name;
}

TEST(AssistantCardCheck, EveryRowOfTheReasons) {
  const auto ctx = clinic();
  const char* grounded = "La vacuna reduce los ingresos hospitalarios.";
  const char* params = "Una tarjeta necesita un título de 3 a 60 caracteres y un cuerpo de hasta 160.";
  // The title of 60 has 60 characters but 61 bytes in UTF-8, because of the «í»: the limit counts
  // characters. The titles and bodies that are refused for length are one character outside it.
  // The full card at 6'000 falls inside the sentence of 4.0-6.4 s, 2 s away from the nearest
  // sentence start.
  expect_rows(ctx, {
      {"title of 2", card(4'000, 8'000, "Ab", grounded), "INVALID_PARAMS", params},
      {"title of 61", card(4'000, 8'000, std::string(61, 'a'), grounded), "INVALID_PARAMS", params},
      {"body of 161", card(4'000, 8'000, "Vacuna", std::string(161, 'b')), "INVALID_PARAMS", params},
      {"title of 60, no body", card(4'000, 5'000, "Así, la vacuna reduce los ingresos hospitalarios en mayores.", {}, "FULL"),
       "", "Tarjeta a pantalla completa en 0:04: «Así, la vacuna reduce los ingresos hospitalarios en mayores.»"},
      {"variant in lower case", card(4'000, 8'000, "Vacuna", grounded, "full"), "INVALID_PARAMS",
       "«full» no es una variante de tarjeta."},
      {"grounding refuses", card(4'000, 8'000, "Vacuna", "La vacuna reduce un 30 % los ingresos."), "CARD_NEW_FIGURE",
       "La tarjeta introduce cifras que no están ni en la transcripción ni en las fuentes vinculadas: 30%."},
      {"side of 1.9 s", card(58'100, 60'000, "Vacuna", grounded), "INVALID_PARAMS",
       "Una tarjeta debe verse al menos 2 segundos."},
      {"side without variant", card(4'000, 8'000, "Vacuna", grounded), "", "Tarjeta lateral en 0:04: «Vacuna»"},
      {"full not aligned", card(6'000, 7'000, "Vacuna", grounded, "FULL"), "TIME_NOT_ALIGNED",
       "El instante 0:06 no coincide con el inicio de ninguna frase."},
  });
}

TEST(AssistantCardCheck, LengthsAndParameters) {
  const auto ctx = clinic();
  const auto grounded = "La vacuna reduce los ingresos hospitalarios.";
  struct Case {
    const char* name;
    RawOp op;
    // A full card uses up no session time, so its session range is a point, 104 s to 104 s, where
    // it is put in. A side card lies over running material and gets a session range as long as its
    // own.
    TimeRange range, session;
  };
  // Lengths outside the limits are adjusted here instead of refused: a full card of 1 s becomes
  // 2.5 s and one of 9 s becomes 6 s, while a side card of 12 s becomes 8 s. The full card asked
  // for at 4'100 moves back to the sentence start at 4'000. The end of the piece is a valid place
  // too, although no sentence starts there.
  const Case cases[] = {
      {"full of 1 s", card(4'100, 5'100, "Vacuna", grounded, "FULL"), {4 * kS, 6'500 * kMs}, {104 * kS, 104 * kS}},
      {"full of 9 s", card(4'000, 13'000, "Vacuna", grounded, "FULL"), {4 * kS, 10 * kS}, {104 * kS, 104 * kS}},
      {"full at the end: past it", card(60'000, 60'000, "Vacuna", grounded, "FULL"), {60 * kS, 62'500 * kMs},
       {160 * kS, 160 * kS}},
      {"side of 12 s", card(4'000, 16'000, "Vacuna", grounded, "SIDE"), {4 * kS, 12 * kS}, {104 * kS, 112 * kS}},
      {"side of 2.4 s", card(4'000, 6'400, "Vacuna", grounded), {4 * kS, 6'400 * kMs}, {104 * kS, 106'400 * kMs}},
  };
  for (const auto& c : cases) {
    v::Checker checker(ctx);
    auto o = c.op;
    // Blanks at the ends are dropped and runs of them become one before the reason is kept as the
    // rationale.
    o.reason = " Sitúa   el dato ";
    const auto a = accepted(checker.check(o));
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->range, c.range) << c.name;
    EXPECT_EQ(a->session_range, c.session) << c.name;
    EXPECT_EQ(a->rationale, "Sitúa el dato");
    EXPECT_FALSE(a->needs_manual_review);
    const auto variant = *c.op.variant == "FULL" ? CardVariant::Full : CardVariant::Side;
    EXPECT_EQ(a->params, AssistantParams(p::ContextCard{"Vacuna", grounded, variant, c.range.end_ns - c.range.start_ns,
                                                        talk()[1].text, "transcripción"}))
        << c.name;
    // The start is recorded without the end, and it is the adjusted start, not the one asked for.
    EXPECT_EQ(checker.density.cards, (std::vector<std::int64_t>{c.range.start_ns}));
  }
}

TEST(AssistantCardCheck, TwentySecondsBetweenCards) {
  // With a card at 0.1 s the new one comes 19.9 s later and is refused; with one at 0 s it comes
  // exactly 20 s later and passes. The existing card lasts 3 s, so counted from its end the
  // distance would be under 17 s in both cases: the rule runs from start to start.
  // `std::int64_t{0}` gives both pairs the same type, which the braced list of the loop requires.
  for (const auto& [existing, passes] : {std::pair{100 * kMs, false}, std::pair{std::int64_t{0}, true}}) {
    auto ctx = clinic();
    // Added before the checker is made, because its starting density comes from the edit.
    ctx.edl.tracks.push_back(edl_builders::track(
        EdlTrackKind::Titles,
        {edl_builders::item(existing, existing + 3 * kS, contracts::media::Title{"t", std::nullopt, "CONTEXT_CARD"})}));
    v::Checker checker(ctx);
    const auto out = checker.check(card(20'000, 23'000, "Protección", "La protección dura unos meses.", "FULL"));
    if (passes) {
      EXPECT_TRUE(accepted(out)) << "20 s after";
    } else {
      ASSERT_TRUE(refused(out)) << "19.9 s after";
      EXPECT_EQ(refused(out)->rule, "CARD_DENSITY");
      EXPECT_EQ(refused(out)->reason, "Ya hay una tarjeta a menos de 20 segundos de esta.");
    }
  }
  const auto same = clinic();
  v::Checker batch(same);
  EXPECT_TRUE(accepted(batch.check(card(4'000, 8'000, "Vacuna", "La vacuna reduce los ingresos hospitalarios."))));
  // This card is 16 s after the first. Its refusal must leave no trace: the next one, at 24'000,
  // is 4 s from it but 20 s from the accepted card, and passes.
  EXPECT_EQ(refused(batch.check(card(20'000, 23'000, "Protección", "La protección dura unos meses.", "FULL")))->rule,
            "CARD_DENSITY");
  EXPECT_TRUE(accepted(batch.check(card(24'000, 27'000, "Brazo", "El brazo puede doler un poco.", "FULL"))));
}

// ---- cuts -------------------------------------------------------------------------------------------

RawOp cut(double s, double e) { return op("CUT", s, e); }

TEST(AssistantCutCheck, EveryRowOfTheReasons) {
  const auto ctx = clinic();
  // Refusals have two wordings. «El corte elimina una…» is for a sentence that goes whole; «Un
  // corte interno elimina…» is for a part of one and quotes the lost words before the sentence. A
  // part may go if the words that carry the meaning stay: the cut at 9'200 starts at «ya», four
  // words of 300 ms after «No».
  const std::string removes = "El corte elimina una ";
  // A pause of 1.2 s after the cut is taken along, 44.9 s to 46.1 s, and one of 1.6 s is not. A
  // cut of 24 s is exactly 40 % of the piece and gets past the size rule, so the lost caution is
  // what refuses it; 24.1 s is over. Cutting 28'000-29'800 leaves «Por eso» with nothing before
  // it, while taking that sentence too is accepted. The summary then quotes 80 characters of the
  // text before the ellipsis.
  expect_rows(ctx, {
      {"extended over a pause of 1.2 s", cut(44'000, 44'900), "",
       "Cortar 2.1 s en 0:44: «Gracias por escucharnos.»"},
      {"not over a pause of 1.6 s", cut(46'100, 47'300), "", "Cortar 1.2 s en 0:46: «Hasta la próxima semana.»"},
      {"24 s of 60 s: not too large", cut(36'000, 60'000), "CUT_REMOVES_CAUTION",
       "El corte elimina una cautela («pueden»): «Los síntomas pueden durar varios días.»."},
      {"24.1 s of 60 s", cut(35'900, 60'000), "CUT_TOO_LARGE", "El corte eliminaría demasiado de la pieza."},
      {"a whole sentence with a negation", cut(8'000, 10'100), "CUT_REMOVES_NEGATION",
       removes + "frase con una negación: «No protege a quien ya está enfermo.»."},
      {"only its second half", cut(9'200, 10'100), "", "Cortar 0.9 s en 0:09: «ya está enfermo.»"},
      {"its negation alone, for the review", cut(8'000, 8'600), "CUT_REMOVES_NEGATION",
       "Un corte interno elimina una negación («No protege») de la frase «No protege a quien ya está enfermo.». "
       "Deshaz ese corte o elimina la frase entera."},
      {"a whole condition", cut(16'000, 18'100), "CUT_REMOVES_CONDITION",
       removes + "condición o un matiz: «Si tienes alergia al huevo, consulta antes.»."},
      {"its condition word, for the review", cut(16'000, 16'600), "CUT_REMOVES_CONDITION",
       "Un corte interno elimina una condición («Si tienes») de la frase «Si tienes alergia al huevo, consulta "
       "antes.». Deshaz ese corte o elimina la frase entera."},
      {"a whole sentence with 3,5", cut(20'000, 21'800), "CUT_REMOVES_FIGURE",
       removes + "frase con cifras: «La protección dura unos 3,5 meses.»."},
      {"the figure alone, for the review", cut(21'200, 21'800), "CUT_REMOVES_FIGURE",
       "Un corte interno elimina una cifra («3,5 meses.») de la frase «La protección dura unos 3,5 meses.». Deshaz "
       "ese corte o elimina la frase entera."},
      {"a whole sentence with puede", cut(24'000, 25'800), "CUT_REMOVES_CAUTION",
       "El corte elimina una cautela («puede»): «El brazo puede doler un poco.»."},
      {"an orphan conclusion", cut(28'000, 29'800), "CUT_ORPHAN_CONCLUSION",
       "Tras el corte, la frase siguiente («por eso…») se quedaría sin lo que la sostiene: «Por eso la campaña empieza "
       "en octubre.»."},
      {"the conclusion with what it rests on", cut(28'000, 34'100), "", 
       "Cortar 6.1 s en 0:28: «Vacunarse a tiempo evita muchas complicaciones. Por eso la campaña empieza en oc…»"},
      {"not aligned", cut(2'900, 3'500), "TIME_NOT_ALIGNED", "El inicio (0:02) no coincide con el límite de ninguna palabra."},
  });
  // Just the transcript is taken from this copy, and the range is one accepted in the table above,
  // so its absence is what refuses the cut.
  auto bare = ctx;
  bare.transcript.reset();
  expect_rows(bare, {{"no transcript", cut(46'100, 47'300), "CUT_UNSAFE",
                      "Sin transcripción no se puede comprobar qué se corta."}});
}

TEST(AssistantCutCheck, RangesAndParameters) {
  const auto ctx = clinic();
  v::Checker checker(ctx);
  const auto extended = accepted(checker.check(cut(44'000, 44'900)));
  ASSERT_TRUE(extended);
  // The request ended at 44.9 s; the range runs on to the next word at 46.1 s. The session range
  // is extended with it, 100 s further on, while the text kept in the parameters is still the one
  // sentence, since the pause holds no words.
  EXPECT_EQ(extended->range, (TimeRange{44 * kS, 46'100 * kMs}));
  EXPECT_EQ(extended->session_range, (TimeRange{144 * kS, 146'100 * kMs}));
  EXPECT_EQ(extended->params, AssistantParams(p::Cut{"Gracias por escucharnos."}));
  EXPECT_FALSE(extended->needs_manual_review);
  // Two overlapping cuts of one batch are not measured against each other.
  const auto overlapping = accepted(checker.check(cut(44'300, 44'900)));
  ASSERT_TRUE(overlapping);
  EXPECT_EQ(overlapping->params, AssistantParams(p::Cut{"por escucharnos."}));
  // After two accepted cuts the density is still that of the edit alone, so cuts do not count
  // against later cards or regions.
  EXPECT_EQ(checker.density, v::seed(ctx.edl));
}

TEST(AssistantCutCheck, AcrossTheEditsOwnCuts) {
  // Session 100-130 s at 0-30 s, then 135-165 s from 31 s: a gap in both clocks. The last word of
  // the first sentence runs past its item's end, so its end has no session time.
  const auto edit = [](std::int64_t second_at_ms) {
    // With words of 400 ms the last one runs from 129.7 to 130.1 s, while its item stops at 130 s:
    // on the timeline it ends at 30.1 s, inside the gap of 30-31 s. In the second item the
    // timeline is the session minus 104 s, so a sentence at 136 s lands at 32.0 s and one at 135.5
    // s at 31.5 s.
    return gathered(std::vector<Line>{{128'500, "Primera parte del vídeo.", 400},
                                      {second_at_ms, "Segunda parte del vídeo."},
                                      {140'000, "Tercera parte del vídeo."}},
                    {{100'000, 130'000, 0}, {135'000, 165'000, 31'000}});
  };
  const auto far = edit(136'000);  // the next sentence 1.9 s after that word on the timeline
  // Checks the setup: the words in `sentences` carry timeline times, and this end must lie in the
  // gap for the rows below to test what they say.
  ASSERT_EQ(far.sentences[0].words.back().end_ns, 30'100 * kMs);
  const std::string crosses = "El corte cruza otro corte ya hecho: propón cada tramo por separado.";
  // A pause of 1.9 s is too long to be taken along, so the cut still ends at 30.1 s, where no item
  // shows anything.
  expect_rows(far, {{"ends off the material", cut(28'500, 30'100), "TIME_OUT_OF_RANGE",
                     "El corte no cae sobre material de la pieza."}});
  const auto near = edit(135'500);  // 1.4 s after it
  // The pause is now short enough to be taken along: the same request, 28'500-30'100, reaches 31.5
  // s across the gap and is refused as a crossing. The last row stops at 29'700, the end of the
  // third word, and so stays within the first item.
  expect_rows(near, {
      {"holds a cut already made", cut(28'500, 32'700), "TIME_OUT_OF_RANGE", crosses},
      {"runs on to a word past that cut", cut(28'500, 30'100), "TIME_OUT_OF_RANGE", crosses},
      {"the first part alone", cut(28'500, 29'700), "", "Cortar 1.2 s en 0:28: «Primera parte del»"},
  });
  const auto small = gathered(std::vector<Line>{{104'900, "Seguimos con el resto del tema principal ahora.", 100}},
                              {{100'000, 108'000, 0}});
  // 3.1 s is 38.75 % of 8 s, less than the 40 % that gets past the size rule in the longer talk.
  // The share alone therefore does not decide: on a short piece like this one, where 4.9 s would
  // be left, a smaller share is already too much.
  expect_rows(small, {{"3.1 s of 8 s", cut(4'900, 8'000), "CUT_TOO_LARGE", "El corte eliminaría demasiado de la pieza."}});
}

TEST(AssistantCutCheck, ReviewBeforeAndAfter) {
  // The edit already left out the "No" of the third sentence: the review of the piece as it stands
  // blocks on that, and a new cut elsewhere is not refused for it.
  const auto ctx = gathered(talk(), {{100'000, 108'000, 0}, {108'300, 160'000, 8'000}});
  // Checks the setup: the review must fail before any new cut, or the rows would not show that a
  // problem already in the edit is kept apart from one the cut adds.
  ASSERT_FALSE(analysis::safety::evaluate(ctx.transcript->segments, ctx.session_span, ctx.removed).passed);
  // After the missing 0.3 s the timeline is the session minus 100.3 s. So «ya está enfermo.», said
  // at 109.2-110.1 s, is cut as 8'900-9'800, and the figure said at 121.2 s is cut from 20'900.
  expect_rows(ctx, {
      {"a cut elsewhere", cut(8'900, 9'800), "", "Cortar 0.9 s en 0:08: «ya está enfermo.»"},
      {"a new problem", cut(20'900, 21'500), "CUT_REMOVES_FIGURE",
       "Un corte interno elimina una cifra («3,5 meses.») de la frase «La protección dura unos 3,5 meses.». Deshaz "
       "ese corte o elimina la frase entera."},
  });
}

TEST(AssistantCutCheck, APauseWithoutWords) {
  // Recognisers give overlapping word times: between the second word's start and the first one's
  // end no word has its middle.
  TranscriptSegment seg;
  // Built by hand because `segment` lays words end to end and cannot make them overlap.
  seg.text = "Bueno pues";
  seg.start_ns = 110 * kS;
  seg.end_ns = 110'600 * kMs;
  seg.words = {Word{"Bueno", 110 * kS, 110'400 * kMs, {}}, Word{"pues", 110'300 * kMs, 110'600 * kMs, {}}};
  const auto ctx = gathered({seg, segment({112'000, "Empezamos ya con el tema."})}, {{100'000, 130'000, 0}});
  v::Checker checker(ctx);
  // This is 110.3-110.4 s of the session. The middles of the two words are at 110.2 s and 110.45
  // s, both outside, so neither counts as cut although the range touches both. The times are still
  // aligned: they are the start of «pues» and the end of «Bueno».
  const auto a = accepted(checker.check(cut(10'300, 10'400)));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->summary, "Cortar 0.1 s en 0:10: pausa sin palabras");
  EXPECT_EQ(a->params, AssistantParams(p::Cut{""}));
}

// ---- screen regions ---------------------------------------------------------------------------------

ScreenElement element(const char* id, const char* text, NormRect rect, std::int64_t first_s, std::int64_t last_s,
                      bool sensitive = false) {
  // Takes seconds of session time, unlike the operations, which give milliseconds of the timeline.
  return ScreenElement{id, text, rect, first_s * kS, last_s * kS, sensitive};
}

// A tutorial: session 100-140 s at 0-40 s, 145-160 s from 45 s (nothing shown at 40-45 s), with a
// screen track, and a screen map in session time.
AssistantContext tutorial() {
  Parts parts;
  parts.screen.available = true;
  parts.screen.frames_read = 3;
  // Rectangles are x, y, width and height as fractions of the screen. Sizes lie around the limits:
  // e3 is too narrow, e4 almost as wide as the screen, e5 covers 0.64 of its area, and e6 and e7
  // pass. e3 and e6 are visible from 100 to 160 s, so a refusal on them does not come from their
  // time on screen.
  parts.screen.elements = {
      element("e1", "Guardar cambios", {0.1, 0.2, 0.3, 0.25}, 110, 112),
      element("e2", "Historia clínica 12345678Z", {0.3, 0.6, 0.4, 0.06}, 110, 120, true),
      element("e3", "x", {0.5, 0.5, 0.011, 0.05}, 100, 160),
      element("e4", "Barra", {0.0, 0.0, 0.96, 0.1}, 150, 155),
      element("e5", "Ventana", {0.1, 0.1, 0.8, 0.8}, 150, 155),
      element("e6", "Menú", {0.6, 0.3, 0.2, 0.1}, 100, 160),
      element("e7", "Panel", {0.5, 0.6, 0.4, 0.3}, 150, 160),
  };
  // The two first clicks lie near opposite corners, where a box centred on them would leave the
  // screen. The third falls in e2, which spans 0.3-0.7 across and 0.6-0.66 down and is visible
  // from 110 to 120 s.
  parts.screen.clicks = {
      ScreenClick{"c1", 130 * kS, 0.05, 0.02},
      ScreenClick{"c2", 132 * kS, 0.95, 0.97},
      ScreenClick{"c3", 115 * kS, 0.5, 0.63},  // on the sensitive element
  };
  return gathered(std::vector<Line>{{101'000, "Abrimos la ficha."}, {110'000, "Pulsamos en guardar."}},
                  {{100'000, 140'000, 0}, {145'000, 160'000, 45'000}}, std::move(parts), true);
}

RawOp on_screen(const char* type, double s, double e, std::optional<std::string> element,
                std::optional<std::string> click = std::nullopt) {
  auto o = op(type, s, e);
  o.element_ref = std::move(element);
  o.click_ref = std::move(click);
  return o;
}

TEST(AssistantRegionCheck, EveryRowOfTheReasons) {
  const auto ctx = tutorial();
  ASSERT_TRUE(ctx.has_screen_media);
  // The screen track stays in this copy's edit; the flag alone is turned off, and it is what the
  // check goes by.
  auto flat = ctx;
  flat.has_screen_media = false;
  const char* hl = "REGION_HIGHLIGHT";
  const char* frame = "SECTION_FRAME";
  const std::string out_of_time = " ese elemento no está en pantalla (o el clic queda lejos).";
  expect_rows(flat, {{"no screen track", on_screen(frame, 10'000, 12'000, "e1"), "NO_SCREEN",
                      "La pieza no tiene pista de pantalla."}});
  // e1 is seen at 10-12 s of the timeline. A span from 1.5 s before to 4 s after that passes, and
  // 0.1 s more at either end is refused. The span of 10.1 s ends later still, yet its length is
  // reported first. At 41-43 s e6 is visible and the screen item runs on, so the gap between the
  // audio items is what refuses it. References are trimmed, « c9 » to «c9», and an unknown click
  // does no harm when an element is given.
  expect_rows(ctx, {
      {"unknown element", on_screen(hl, 10'000, 12'000, "e9"), "UNKNOWN_REGION",
       "«e9» no es un elemento del mapa de pantalla: el asistente no puede inventar coordenadas."},
      {"sensitive element", on_screen(hl, 10'000, 12'000, "e2"), "REGION_SENSITIVE",
       "Ese texto de la pantalla parece un dato personal: no se propone resaltarlo."},
      {"unknown click", on_screen(hl, 10'000, 12'000, std::nullopt, " c9 "), "UNKNOWN_REGION",
       "«c9» no es un clic registrado."},
      {"click on a sensitive element", on_screen(hl, 14'000, 16'000, std::nullopt, "c3"), "REGION_SENSITIVE",
       "El texto pulsado parece un dato personal: no se propone resaltarlo."},
      {"no reference", on_screen(hl, 10'000, 12'000, std::nullopt), "UNKNOWN_REGION",
       "La operación no referencia ningún elemento del mapa de pantalla ni ningún clic."},
      {"1.1 s", on_screen(hl, 10'000, 11'100, "e1"), "INVALID_PARAMS",
       "Un resaltado o un encuadre dura entre 1,2 y 10 segundos."},
      {"10.1 s", on_screen(hl, 8'500, 18'600, "e1"), "INVALID_PARAMS",
       "Un resaltado o un encuadre dura entre 1,2 y 10 segundos."},
      {"1.2 s", on_screen(hl, 10'000, 11'200, "e1"), "", "Resaltar «Guardar cambios» en 0:10"},
      {"over the gap", on_screen(hl, 41'000, 43'000, "e6"), "TIME_OUT_OF_RANGE",
       "El intervalo no cae sobre material de la pieza."},
      {"window 8.5-15 s, span 8.5-16 s", on_screen(hl, 8'500, 16'000, "e1"), "", "Resaltar «Guardar cambios» en 0:08"},
      {"starting at 8.4 s", on_screen(hl, 8'400, 16'000, "e1"), "REGION_OUT_OF_TIME", "Entre 0:08 y 0:16" + out_of_time},
      {"ending at 16.1 s", on_screen(hl, 8'500, 16'100, "e1"), "REGION_OUT_OF_TIME", "Entre 0:08 y 0:16" + out_of_time},
      {"click far away", on_screen(hl, 20'000, 22'000, std::nullopt, "c1"), "REGION_OUT_OF_TIME",
       "Entre 0:20 y 0:22" + out_of_time},
      {"0.011 wide", on_screen(frame, 10'000, 12'000, "e3"), "REGION_SIZE",
       "La región es demasiado pequeña para resaltarla con seguridad."},
      {"0.96 wide", on_screen(frame, 50'000, 52'000, "e4"), "REGION_SIZE",
       "La región ocupa casi toda la pantalla: resaltarla no aporta nada."},
      {"0.8 by 0.8", on_screen(frame, 50'000, 52'000, "e5"), "REGION_SIZE",
       "La región ocupa casi toda la pantalla: resaltarla no aporta nada."},
      {"both references: the element wins", on_screen(frame, 10'000, 12'000, "e1", "c9"), "",
       "Encuadrar «Guardar cambios» en 0:10"},
  });
}

TEST(AssistantRegionCheck, RectanglesScalesAndParameters) {
  const auto ctx = tutorial();
  struct Case {
    const char* name;
    RawOp op;
    AssistantParams params;
    const char* summary;
  };
  auto focused = on_screen("REGION_HIGHLIGHT", 10'000, 12'000, "e1");
  focused.focus = true;
  auto scaled = on_screen("SECTION_FRAME", 10'000, 12'000, "e6");
  scaled.scale = 1.3;  // not read: the region decides
  // A click gets a box of 0.18 by 0.1 around it, which is moved and not shrunk at the edges:
  // centred on 0.95 it would span 0.86-1.04, so it starts at 0.82. The expected scales fit 0.5
  // divided by the width: 0.5 / 0.3 gives 1.67 and 0.5 / 0.4 gives 1.25, while 0.5 / 0.2 would
  // give 2.5 and is held at 2.2.
  const Case cases[] = {
      {"click in a corner", on_screen("REGION_HIGHLIGHT", 29'000, 31'000, std::nullopt, "c1"),
       p::RegionHighlight{{0, 0, 0.18, 0.1}, false, "", "c1"}, "Resaltar la zona del clic en 0:29"},
      {"click in the other corner", on_screen("SECTION_FRAME", 31'000, 33'000, std::nullopt, "c2"),
       p::SectionFrame{{0.82, 0.9, 0.18, 0.1}, 2.2, "", "c2"}, "Encuadrar la zona del clic en 0:31"},
      {"focus", focused, p::RegionHighlight{{0.1, 0.2, 0.3, 0.25}, true, "Guardar cambios", "e1"},
       "Foco sobre «Guardar cambios» en 0:10"},
      {"0.2 by 0.1", scaled, p::SectionFrame{{0.6, 0.3, 0.2, 0.1}, 2.2, "Menú", "e6"}, "Encuadrar «Menú» en 0:10"},
      {"0.4 by 0.3", on_screen("SECTION_FRAME", 50'000, 52'000, "e7"), p::SectionFrame{{0.5, 0.6, 0.4, 0.3}, 1.25, "Panel", "e7"},
       "Encuadrar «Panel» en 0:50"},
      {"0.3 by 0.25", on_screen("SECTION_FRAME", 10'000, 12'000, "e1"),
       p::SectionFrame{{0.1, 0.2, 0.3, 0.25}, 1.67, "Guardar cambios", "e1"}, "Encuadrar «Guardar cambios» en 0:10"},
  };
  for (const auto& c : cases) {
    v::Checker checker(ctx);
    const auto a = accepted(checker.check(c.op));
    ASSERT_TRUE(a) << c.name << ": " << refused(checker.check(c.op))->reason;
    EXPECT_EQ(a->params, c.params) << c.name;
    EXPECT_EQ(a->summary, c.summary) << c.name;
    // Times in an operation are optional doubles. The cases set both and use whole milliseconds,
    // so neither the dereference nor the cast loses anything.
    const auto ms = [](std::optional<double> v) { return static_cast<std::int64_t>(*v) * kMs; };
    EXPECT_EQ(a->range, (TimeRange{ms(c.op.start_ms), ms(c.op.end_ms)})) << c.name;
    // Both items show the session 100 s behind the timeline.
    EXPECT_EQ(a->session_range, (TimeRange{ms(c.op.start_ms) + 100 * kS, ms(c.op.end_ms) + 100 * kS})) << c.name;
    // Regions ask for a manual review even when accepted; the tests for cards and cuts expect the
    // opposite.
    EXPECT_TRUE(a->needs_manual_review);
  }
}

TEST(AssistantRegionCheck, HighlightsAndZoomsDoNotPileUp) {
  auto ctx = tutorial();
  // Added before the checker is made, so that the edit's own zoom is part of the starting density.
  ctx.edl.tracks.push_back(edl_builders::track(
      EdlTrackKind::Overlays, {edl_builders::item(20 * kS, 22 * kS, contracts::media::Zoom{})}));
  v::Checker checker(ctx);
  // Both helpers use e6, which is visible throughout and of a size that passes, so a refusal here
  // comes from crowding.
  const auto frame = [](double s, double e) { return on_screen("SECTION_FRAME", s, e, "e6"); };
  const auto mark = [](double s, double e) { return on_screen("REGION_HIGHLIGHT", s, e, "e6"); };
  EXPECT_EQ(refused(checker.check(frame(21'000, 23'000)))->reason, "Ya hay un zoom en ese tramo.");  // the edit's own
  EXPECT_TRUE(accepted(checker.check(frame(22'000, 24'000))));
  // Overlaps by 0.1 s the zoom accepted just before, which must already be in the density. That
  // one started at 22'000, exactly where the edit's own ends, and ranges that merely touch do not
  // clash.
  EXPECT_EQ(refused(checker.check(frame(23'900, 26'000)))->rule, "ZOOM_DENSITY");
  EXPECT_TRUE(accepted(checker.check(mark(10'000, 12'000))));
  const auto again = refused(checker.check(mark(11'000, 13'000)));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->rule, "REGION_DENSITY");
  EXPECT_EQ(again->reason, "Ya hay otro resaltado en ese tramo.");
  EXPECT_EQ(again->summary, "e6");
  EXPECT_TRUE(accepted(checker.check(mark(12'000, 14'000)))) << "starts where the first ends";
  // The edit's own zoom comes first, then the accepted one. Highlights are kept in a separate
  // list, and the refused operations are in neither.
  EXPECT_EQ(checker.density.zooms, (std::vector<TimeRange>{{20 * kS, 22 * kS}, {22 * kS, 24 * kS}}));
  EXPECT_EQ(checker.density.regions, (std::vector<TimeRange>{{10 * kS, 12 * kS}, {12 * kS, 14 * kS}}));
}

// ---- the whole answer -------------------------------------------------------------------------------

TEST(AssistantBatch, OrderOfCheckingAndOfResults) {
  // An empty answer is valid and gives two empty lists.
  EXPECT_TRUE(v::validate_all(clinic(), {}).proposals.empty());
  EXPECT_TRUE(v::validate_all(clinic(), {}).rejections.empty());

  auto ctx = clinic();
  ctx.topic_starts.clear();  // so that only a chapter makes 0:12 a change of idea
  auto lower = op("chapter", 12'000);
  lower.title = "Segundo tema";
  auto chapter = lower;
  chapter.type = "CHAPTER";
  // Covers the whole second sentence, 4.0-6.4 s, in which «vacuna» is said. It shares its start
  // with the card below, to show how ties are ordered.
  auto emphasis = op("SUBTITLE_EMPHASIS", 4'000, 6'400);
  emphasis.words = std::vector<std::string>{"vacuna"};
  const std::vector<RawOp> answer = {
      lower,                                                                     // 0: no kind, stays in place
      op("TRANSITION", 12'000),                                                  // 1: needs the chapter
      cut(44'300, 44'900),                                                       // 2
      cut(44'000, 44'900),                                                       // 3: overlaps 2
      op("x", 1'000, 2'000),                                                     // 4
      chapter,                                                                   // 5: checked first
      emphasis,                                                                  // 6: starts with 7
      card(4'000, 8'000, "Vacuna", "La vacuna reduce los ingresos hospitalarios."),  // 7
  };
  const auto batch = v::validate_all(ctx, answer);
  std::vector<std::pair<media::assistant::AssistantOpKind, std::int64_t>> got;
  for (const auto& a : batch.proposals) got.emplace_back(a.kind, a.range.start_ns);
  using K = media::assistant::AssistantOpKind;
  // Proposals are sorted by start, and equal starts keep the order of the answer, so emphasis (6)
  // precedes card (7). The transition starts at 11.85 s, 150 ms before the instant it was given,
  // and so comes ahead of the chapter at 12 s although it was checked after it. The two cuts
  // change places.
  EXPECT_EQ(got, (std::vector<std::pair<K, std::int64_t>>{{K::SubtitleEmphasis, 4 * kS},
                                                           {K::ContextCard, 4 * kS},
                                                           {K::Transition, 11'850 * kMs},
                                                           {K::Chapter, 12 * kS},
                                                           {K::Cut, 44 * kS},
                                                           {K::Cut, 44'300 * kMs}}));
  // Rejections keep the order of the answer. Kinds are matched with their case: «chapter» is
  // refused, and comes back spelled as it was given with its title as the summary.
  ASSERT_EQ(batch.rejections.size(), 2u);
  EXPECT_EQ(batch.rejections[0].kind, "chapter");
  EXPECT_EQ(batch.rejections[0].rule, "UNKNOWN_KIND");
  EXPECT_EQ(batch.rejections[0].summary, "Segundo tema");
  EXPECT_EQ(batch.rejections[1].kind, "x");

  // In answer order the transition comes before any chapter and has no change of idea to stand on.
  v::Checker in_order(ctx);
  // A checker used directly judges operations in the order it gets them; putting chapters first is
  // the work of `validate_all`. A caller that goes through `check` has to do the same for a
  // transition that rests on a chapter.
  EXPECT_EQ(refused(in_order.check(answer[1]))->rule, "TRANSITION_NOT_AT_TOPIC_CHANGE");
}

TEST(AssistantFrame, FadeOutOnAPieceShorterThanTheFade) {
  const auto ctx = gathered(std::vector<Line>{}, {{100'000, 100'200, 0}});
  v::Checker checker(ctx);
  auto fade = op("TRANSITION", 200);
  fade.style = "FADE";
  const auto a = accepted(checker.check(fade));
  ASSERT_TRUE(a);
  // A fade of 300 ms that ends at 0.2 s would begin at -0.1 s. The range is held at 0 and lasts
  // 200 ms, while the summary still names the full 300 ms.
  EXPECT_EQ(a->range, (TimeRange{0, 200 * kMs}));
  EXPECT_EQ(a->summary, "Fundido de salida de 300 ms en 0:00");
}

}  // namespace assistant_checks_test
