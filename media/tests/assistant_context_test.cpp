/*
 * Checks how an edit of a recorded session becomes the context handed to the assistant: sentences,
 * cuts, removed stretches, markers, cited sources and screen notes. Much of it is about moving
 * between two clocks, session time (when something was recorded) and timeline time (where the edit
 * shows it). The first group of tests passes hand-made Parts straight to AssistantContext::build,
 * so no store is involved. The AssistantContextLoad group first writes records to a real store and
 * then calls AssistantContext::load, which has to find, order and trim them. Small builders shared
 * by both groups use the fixed ids S1, E1 and P1, and these must agree with the ids the fixture
 * stores.
 */
#include <gtest/gtest.h>

#include "analysis/db/db.hpp"
#include "contracts/brand_records.hpp"
#include "contracts/piece_records.hpp"
#include "contracts/script_records.hpp"
#include "core/projects/identity.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_brand.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_media.hpp"
#include "core/store/stored_script.hpp"
#include "core/tests/log_capture.hpp"
#include "core/tests/query_texts.hpp"
#include "media/assistant/context.hpp"
#include "media/tests/edl_builders.hpp"
#include "media/tests/media_fixture.hpp"

namespace assistant_context_test {

using contracts::media::TimeRange;

using contracts::evidence::Claim;
using contracts::evidence::ClaimLink;
using contracts::evidence::EvidenceSpan;
using contracts::evidence::SourceRecord;
using contracts::media::EditDecisionList;
using contracts::media::EdlTrackKind;
using contracts::media::Media;
using contracts::media::TimecodedTranscript;
using contracts::media::TranscriptSegment;
using contracts::media::Word;
using media::assistant::AssistantContext;
using media::assistant::Parts;
using media::assistant::ScreenMap;
namespace context = media::assistant::context;

// Times are whole nanoseconds, so a fraction of a second is written through milliseconds: 10.5 s
// is 10'500 * kMs. That keeps the expected values exact, with no rounding to allow for.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1'000'000'000;

// The first pair of times is the source range in session time, the second pair the place on the
// timeline. Swapping them still compiles, since all four are plain integers.
contracts::media::EdlItem media_item(std::int64_t s, std::int64_t e, std::int64_t ts, std::int64_t te, bool enabled = true) {
  Media m;
  m.session_id = "S1";
  m.track_id = "mic";
  m.source = {s, e};
  return edl_builders::item(ts, te, m, enabled);
}

// An edit of session S1 whose audio track shows the given (session start, end, timeline start).
EditDecisionList edit(std::vector<std::array<std::int64_t, 3>> items) {
  EditDecisionList edl;
  edl.id = "E1";
  edl.session_id = "S1";
  edl.piece_id = "P1";
  // Must start at zero because the loop only ever raises it. With items 8-10 s at 0 and 10.5-12 s
  // at 2 s it goes to 2 s and then 3.5 s.
  edl.duration_ns = 0;
  std::vector<contracts::media::EdlItem> list;
  for (const auto& [s, e, ts] : items) {
    // The timeline length is taken from the session length, so items play at normal speed: 10.5-12
    // s placed at 2 s covers 2-3.5 s.
    list.push_back(media_item(s, e, ts, ts + (e - s)));
    // Taking the maximum end rather than the last one lets tests list overlapping items or items
    // out of timeline order.
    edl.duration_ns = std::max(edl.duration_ns, ts + (e - s));
  }
  edl.tracks.push_back(edl_builders::track(EdlTrackKind::Audio, std::move(list)));
  return edl;
}

// Leaving out the words is meaningful: build then has to share the segment's time out among the
// words of its text.
TranscriptSegment segment(std::int64_t s, std::int64_t e, std::string text, std::vector<Word> words = {}) {
  TranscriptSegment seg;
  seg.start_ns = s;
  seg.end_ns = e;
  seg.text = std::move(text);
  seg.words = std::move(words);
  return seg;
}

// The session id matches the one given by the edit builder. Load tests that store several
// transcripts replace the id afterwards, so that one does not overwrite another.
TimecodedTranscript transcript(std::vector<TranscriptSegment> segments) {
  TimecodedTranscript t;
  t.id = "T1";
  t.session_id = "S1";
  t.language = "es";
  t.segments = std::move(segments);
  return t;
}

// A word is kept when its midpoint lies inside an item, with the item's end excluded, and a
// sentence is made from the words that remain. The segments are deliberately not in time order, so
// the test also covers sorting and the link back to the original segment index.
TEST(AssistantContextBuild, WordsAndSentences) {
  // 8-10 s at 0-2 s, 10.5-12 s at 2-3.5 s.
  auto edl = edit({{8 * kS, 10 * kS, 0}, {10'500 * kMs, 12 * kS, 2 * kS}});
  Parts parts;
  parts.transcript = transcript({
      segment(8 * kS, 9'100 * kMs, "hola mundo"),  // no words: weights 5 and 6 of 11
      segment(9 * kS, 9 * kS, "   "),               // blank: no sentence, still counted
      segment(9'500 * kMs, 11 * kS, " corta aquí  ",
              {Word{" corta ", 9'500 * kMs, 9'900 * kMs, {}}, Word{"  ", 9'900 * kMs, 9'950 * kMs, {}},
               Word{"nada", 10'100 * kMs, 10'400 * kMs, {}},  // midpoint in the removed stretch
               Word{"aquí", 10'600 * kMs, 10'800 * kMs, {}}}),
      segment(11'900 * kMs, 12'100 * kMs, "fin", {Word{"fin", 11'900 * kMs, 12'100 * kMs, {}}}),  // mid at the end
      segment(7'900 * kMs, 8'300 * kMs, "antes", {Word{"antes", 7'900 * kMs, 8'300 * kMs, {}}}),
      segment(8 * kS, 8 * kS, "cero", {Word{"cero", 8 * kS, 8 * kS, {}}}),
  });
  const auto ctx = AssistantContext::build(edl, std::move(parts));
  ASSERT_EQ(ctx.sentences.size(), 4u);
  // Sorted by start, equal starts keep segment order: "antes" and "hola mundo" and "cero" start at 0.
  EXPECT_EQ(ctx.sentences[0].text, "hola mundo");
  // Sentence ids are numbered from 1 after sorting, not by position in the transcript.
  EXPECT_EQ(ctx.sentences[0].id, "s1");
  ASSERT_EQ(ctx.sentences[0].words.size(), 2u);
  EXPECT_EQ(ctx.sentences[0].words[0].session_start_ns, 8 * kS);
  // The weights are word length plus one: "hola" 5, "mundo" 6. The segment lasts 1100 ms, so one
  // unit is 100 ms and the boundary falls at 8 s + 500 ms.
  EXPECT_EQ(ctx.sentences[0].words[0].session_end_ns, 8'500 * kMs);
  EXPECT_EQ(ctx.sentences[0].words[1].session_start_ns, 8'500 * kMs);
  EXPECT_EQ(ctx.sentences[0].words[1].session_end_ns, 9'100 * kMs);
  EXPECT_EQ(ctx.sentences[0].words[1].start_ns, 500 * kMs);
  // Its midpoint, 8.1 s, is inside the first item, so it is kept. Unclamped it would start at -100
  // ms and sort ahead of "hola mundo"; held at 0 it ties and falls back to segment order.
  EXPECT_EQ(ctx.sentences[1].text, "antes");  // 7.9-8.3 s: its start held at 0
  EXPECT_EQ(ctx.sentences[1].words[0].start_ns, 0);
  EXPECT_EQ(ctx.sentences[1].words[0].end_ns, 300 * kMs);
  EXPECT_EQ(ctx.sentences[2].text, "cero");  // a zero-length word ends 1 ns after its start
  EXPECT_EQ(ctx.sentences[2].start_ns, 0);
  EXPECT_EQ(ctx.sentences[2].end_ns, 1);
  // The index counts from zero over the original list, the blank segment included. Skipping blanks
  // in the count would give 4 here.
  EXPECT_EQ(ctx.sentences[2].segment, 5u);
  const auto& cut = ctx.sentences[3];
  EXPECT_EQ(cut.id, "s4");
  // The text is rebuilt from the surviving words, trimmed and joined with one space, so the blank
  // word leaves no trace.
  EXPECT_EQ(cut.text, "corta aquí");
  EXPECT_EQ(cut.segment, 2u);
  ASSERT_EQ(cut.words.size(), 2u);  // "nada" fell in the removed stretch
  EXPECT_EQ(cut.words[0].text, "corta");
  EXPECT_EQ(cut.words[1].text, "aquí");
  EXPECT_EQ(cut.start_ns, 1'500 * kMs);
  // 10.6 s is 100 ms into the second item, which starts at 2 s on the timeline, hence 2.1 s. The
  // sentence therefore runs across the cut.
  EXPECT_EQ(cut.words[1].start_ns, 2'100 * kMs);
  EXPECT_EQ(cut.end_ns, 2'300 * kMs);
  EXPECT_EQ(cut.session_start_ns, 9'500 * kMs);
  // The end comes from the last kept word, not from the segment, which runs on to 11 s.
  EXPECT_EQ(cut.session_end_ns, 10'800 * kMs);
  // "fin" has its midpoint at the session end of the second item: dropped, no sentence.
  ASSERT_EQ(ctx.removed.size(), 1u);
  EXPECT_EQ(ctx.removed[0], (TimeRange{10 * kS, 10'500 * kMs}));
  EXPECT_EQ(ctx.session_span, (TimeRange{8 * kS, 12 * kS}));
  EXPECT_EQ(ctx.cuts, (std::vector<std::int64_t>{2 * kS}));  // the items meet on the timeline
}

// Pins the tolerances on both clocks: neighbouring items make a cut when they are at most 2 ms
// apart on the timeline, and a session gap counts as removed once it exceeds 1 ms.
TEST(AssistantContextBuild, CutsGapsAndSpan) {
  struct Case {
    std::int64_t timeline_gap;
    std::int64_t session_gap;
    std::size_t cuts;
    std::size_t removed;
  };
  // The first case sits exactly on both limits and the second is 1 ns past them, so both results
  // flip. The third shows that a join with nothing removed is still a cut; the last that a 2 ms
  // overlap is one too.
  const Case cases[] = {{2 * kMs, 1 * kMs, 1, 0}, {2 * kMs + 1, 1 * kMs + 1, 0, 1}, {0, 0, 1, 0}, {-2 * kMs, 5 * kS, 1, 1}};
  for (const auto& c : cases) {
    auto edl = edit({{0, kS, 0}, {kS + c.session_gap, 2 * kS + c.session_gap, kS + c.timeline_gap}});
    const auto ctx = AssistantContext::build(edl, {});
    // The gap is streamed so that a failure tells which case of the loop it came from.
    EXPECT_EQ(ctx.cuts.size(), c.cuts) << c.timeline_gap;
    EXPECT_EQ(ctx.removed.size(), c.removed) << c.session_gap;
    if (c.cuts == 1) {
      // The cut is placed where the second item starts, not where the first ends: with the 2 ms
      // overlap that is 998 ms, not 1 s.
      EXPECT_EQ(ctx.cuts[0], kS + c.timeline_gap);
    }
  }
  // An edit without tracks must give an empty context and a zero span, not a minimum and maximum
  // left at their starting values.
  EditDecisionList empty;
  const auto none = AssistantContext::build(empty, {});
  EXPECT_TRUE(none.ranges.empty() && none.sentences.empty() && none.cuts.empty() && none.removed.empty());
  EXPECT_EQ(none.session_span, (TimeRange{0, 0}));
  // The span takes the smallest start and the largest end apart.
  const auto wide = AssistantContext::build(edit({{5 * kS, 20 * kS, 0}, {1 * kS, 2 * kS, 15 * kS}}), {});
  // The second item on the timeline is the earlier one in the session, so taking the first start
  // and the last end would give 5-2 s.
  EXPECT_EQ(wide.session_span, (TimeRange{1 * kS, 20 * kS}));
}

// Markers are moved to timeline time and sorted by time, then by label. Screen media counts only
// when an enabled screen item exists.
TEST(AssistantContextBuild, MarkersAndScreenMedia) {
  auto edl = edit({{8 * kS, 20 * kS, 0}});
  Media screen;
  screen.source = {0, kS};
  edl.tracks.push_back(edl_builders::track(EdlTrackKind::Screen, {edl_builders::item(0, kS, screen, false)}));
  Parts parts;
  parts.session.emplace();
  const auto marker = [](std::int64_t at, std::string label) {
    contracts::capture::SessionMarker m;
    m.at_ns = at;
    m.label = std::move(label);
    return m;
  };
  // At 20 s "fuera" sits on the item's excluded end and is dropped. The marker at 9 s is inside
  // the edit but goes too, as its label is only whitespace, the no-break space included.
  parts.session->markers = {marker(12 * kS, "b"), marker(12 * kS, "a "), marker(9 * kS, " \u00a0"),
                            marker(20 * kS, "fuera"), marker(10 * kS, "c")};
  auto ctx = AssistantContext::build(edl, std::move(parts));
  using M = std::pair<std::int64_t, std::string>;
  // 10 s and 12 s become 2 s and 4 s because the item starts at 8 s. The label "a " keeps its
  // trailing space: blankness is tested, but the stored text is not trimmed.
  EXPECT_EQ(ctx.markers, (std::vector<M>{{2 * kS, "c"}, {4 * kS, "a "}, {4 * kS, "b"}}));
  EXPECT_FALSE(ctx.has_screen_media);  // only a disabled screen item
  // Adds an enabled item beside the disabled one, so a single enabled item is enough to turn the
  // flag on.
  edl.tracks.push_back(edl_builders::track(EdlTrackKind::Screen, {edl_builders::item(0, kS, screen)}));
  EXPECT_TRUE(AssistantContext::build(edl, {}).has_screen_media);
}

// Coverage is the share of a text's content words that are found in the corpus, with some
// tolerance for word endings.
TEST(AssistantContextBuild, Coverage) {
  struct Case {
    const char* text;
    const char* corpus;
    double coverage;
  };
  // A plural can match its singular, as "cardiovasculares" does, while "piel" and "pies" share
  // three letters and still do not match. Repeated words count each time: "vacuna vacuna gripe"
  // gives 2 of 3, where distinct words would give 1 of 2. Text with no content words gives 0 and
  // not a division by zero.
  const Case cases[] = {
      {"vacunas eficaces", "la vacuna es eficaz", 0.5},
      {"enfermedades cardiovasculares", "las cardiovascular", 0.5},
      {"piel", "pies", 0.0},
      {"de la que", "de la que", 0.0},  // stop words only
      {"vacuna vacuna gripe", "vacuna", 2.0 / 3.0},
      {"vacuna", "", 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(context::coverage(c.text, c.corpus), c.coverage) << c.text;
}

// Makes one link per source in the order given and leaves the evidence span unset. Tests that need
// a span fill it in by link index, so that order matters.
Claim claim(std::string id, std::string text, std::vector<std::string> sources, std::optional<TimeRange> range = {}) {
  Claim c;
  c.id = std::move(id);
  c.text = std::move(text);
  c.media_time_range = range;
  for (auto& s : sources) c.links.push_back(ClaimLink{std::move(s), std::nullopt});
  return c;
}

// A claim with its own media range is mapped from it; one without is matched by wording against
// the sentences. The session range and the timeline range are kept apart because the first can
// exist without the second.
TEST(AssistantContextBuild, ClaimsPlacedOnTheTimeline) {
  auto edl = edit({{8 * kS, 10 * kS, 0}, {10'500 * kMs, 12 * kS, 2 * kS}});
  Parts parts;
  parts.transcript = transcript({
      segment(8 * kS, 9 * kS, "la vacuna de la gripe protege"),
      segment(9 * kS, 10 * kS, "ninguna relación"),
      segment(10'500 * kMs, 11 * kS, "vacuna gripe protege mucho"),
  });
  SourceRecord a, b;
  a.id = "A";
  a.title = "Vacunas";
  b.id = "B";
  b.title = "Gripe";
  parts.sources = {{a, {"cita"}}, {b, {}}};
  // c5 cites "C", which is not among the given sources, so it appears nowhere and source A ends up
  // with four claims rather than five.
  parts.claims = {
      claim("c1", "", {"A", "B"}, TimeRange{9 * kS, 10'200 * kMs}),  // end in the gap: through the midpoint
      claim("c2", "vacuna gripe protege", {"A"}),                    // 1.0 twice: the later sentence
      claim("c3", "nada que ver aquí", {"A"}),                        // placed nowhere
      claim("c4", "", {"A"}, TimeRange{10 * kS, 10'400 * kMs}),      // wholly removed
      claim("c5", "", {"C"}),
  };
  const auto ctx = AssistantContext::build(edl, std::move(parts));
  ASSERT_EQ(ctx.sources.size(), 2u);
  EXPECT_EQ(ctx.sources[0].id, "f1");
  EXPECT_EQ(ctx.sources[0].quotes, (std::vector<std::string>{"cita"}));
  EXPECT_FALSE(ctx.sources[0].label.empty());
  ASSERT_EQ(ctx.sources[0].claims.size(), 4u);
  const auto& c1 = ctx.sources[0].claims[0];
  // The range 9-10.2 s ends inside the removed 10-10.5 s, so its end has no timeline place. The
  // midpoint, 9.6 s, is still shown and maps to 1.6 s, which becomes the end.
  EXPECT_EQ(c1.range, (TimeRange{1 * kS, 1'600 * kMs}));
  const auto& c2 = ctx.sources[0].claims[1];
  // The first and third sentences both contain all three content words. The tie goes to the third,
  // at 10.5-11 s, which the second item shows at 2-2.5 s.
  EXPECT_EQ(c2.session_range, (TimeRange{10'500 * kMs, 11 * kS}));
  EXPECT_EQ(c2.range, (TimeRange{2 * kS, 2'500 * kMs}));
  EXPECT_FALSE(ctx.sources[0].claims[2].session_range);
  EXPECT_FALSE(ctx.sources[0].claims[2].range);
  // The claim keeps its session range though 10-10.4 s is wholly cut, so "was said but removed"
  // can be told from "never placed", as with c3.
  EXPECT_TRUE(ctx.sources[0].claims[3].session_range);
  EXPECT_FALSE(ctx.sources[0].claims[3].range);
  ASSERT_EQ(ctx.sources[1].claims.size(), 1u);  // c1 under both sources, same ranges
  EXPECT_EQ(ctx.sources[1].claims[0], c1);
}

// The threshold is inclusive, and the two claims lie on either side of it.
TEST(AssistantContextBuild, PlacementThreshold) {
  // Coverage exactly 0.7: 7 of 10 content words said in the sentence.
  auto edl = edit({{0, 10 * kS, 0}});
  Parts parts;
  parts.transcript = transcript({segment(1 * kS, 2 * kS, "alfa bravo charlie delta echo foxtrot golf")});
  SourceRecord a;
  a.id = "A";
  parts.sources = {{a, {}}};
  // The first claim shares "alfa" to "golf" with the sentence, 7 of 10, and is placed. The second
  // lacks "golf", so 6 of 10 gives 0.6 and it stays unplaced.
  parts.claims = {claim("c1", "alfa bravo charlie delta echo foxtrot golf hotel india juliet", {"A"}),
                  claim("c2", "alfa bravo charlie delta echo foxtrot hotel india juliet kilo", {"A"})};
  const auto ctx = AssistantContext::build(edl, std::move(parts));
  EXPECT_EQ(ctx.sources[0].claims[0].range, (TimeRange{1 * kS, 2 * kS}));
  EXPECT_FALSE(ctx.sources[0].claims[1].session_range);
}

// ---- gathering from a real store ---------------------------------------------------------------------

class ScriptedReader final : public contracts::traits::ScreenTextReader {
 public:
  // Succeeds with no lines for any image, so a test can register a screen reader without real text
  // recognition.
  contracts::Result<std::vector<contracts::traits::ScreenTextLine>> read_image(const std::filesystem::path&) override {
    return std::vector<contracts::traits::ScreenTextLine>{};
  }
};

// Fixture for load. Its helpers return void because the ASSERT macros used in them need a function
// without a return value.
class AssistantContextLoad : public media_test::ContextTest {
 protected:
  // The base set-up runs first, since the context, its store and its paths are used right after
  // it. The session S1 is stored because load fails when the edit's session is unknown.
  void SetUp() override {
    ContextTest::SetUp();
    auto project = core::projects::ensure_default(*ctx().db, *ctx().paths);
    ASSERT_TRUE(project);
    project_id_ = project->id;
    auto s = media_test::session("S1", root() / "sesion", {});
    ASSERT_TRUE(ctx().store->put(s));
  }
  // Both dates get the same value and the segment always covers 8-9 s, so transcripts stored this
  // way differ in id, text and age alone.
  void put_transcript(std::string id, std::string text, std::string updated_at) {
    auto t = transcript({segment(8 * kS, 9 * kS, std::move(text))});
    t.id = std::move(id);
    t.created_at = t.updated_at = std::move(updated_at);
    ASSERT_TRUE(ctx().store->put(t));
  }
  // The id must be P1, the piece id the edit builder writes, for load to reach the piece and
  // through it the script and claims.
  void put_piece(std::optional<std::string> script_id) {
    contracts::ContentPiece p;
    p.id = "P1";
    p.project_id = project_id_;
    p.title = "Pieza";
    p.script_id = std::move(script_id);
    p.created_at = p.updated_at = "2026-01-01T00:00:00Z";
    ASSERT_TRUE(core::store::put_piece(*ctx().store, p));
  }
  // The optional ids decide whether a claim is found through the piece, the script or both, and
  // created_at sets its place in the order.
  void put_claim(Claim c, std::string created_at, std::optional<std::string> piece, std::optional<std::string> script) {
    c.piece_id = std::move(piece);
    c.script_id = std::move(script);
    c.created_at = c.updated_at = std::move(created_at);
    ASSERT_TRUE(ctx().store->put(c));
  }
  // The title and URL are built from s.id, not from the parameter, which has already been moved
  // from.
  void put_source(std::string id) {
    SourceRecord s;
    s.id = std::move(id);
    s.title = "Fuente " + s.id;
    s.canonical_url = "https://example.org/" + s.id;
    ASSERT_TRUE(ctx().store->put(s));
  }
  void put_span(std::string id, std::string source, std::string quote, bool verified) {
    EvidenceSpan span;
    span.id = std::move(id);
    span.source_id = std::move(source);
    span.quote = std::move(quote);
    span.quote_verified = verified;
    span.created_at = "2026-01-01T00:00:00Z";
    ASSERT_TRUE(ctx().store->put(span));
  }
  std::string project_id_;
};

// One store holds the competing cases together: an older transcript, a script over the length
// limit, claims reachable by two routes, and quotes that are too long, repeated, unverified or
// without a stored source.
TEST_F(AssistantContextLoad, GathersInOrder) {
  put_transcript("T-old", "texto viejo", "2026-01-01T00:00:00Z");
  put_transcript("T-new", "texto nuevo", "2026-02-01T00:00:00Z");
  contracts::Script script;
  script.id = "G1";
  script.title = "Guion";
  contracts::ScriptBlock block;
  block.id = "b1";
  // One character over the limit, so the expected 6000 shows that the script text is cut and not
  // refused.
  block.text = std::string(6001, 'x');
  contracts::Scene scene;
  scene.id = "sc1";
  scene.blocks = {block};
  script.scenes = {scene};
  script.created_at = script.updated_at = "2026-01-01T00:00:00Z";
  ASSERT_TRUE(ctx().store->put(script));
  put_piece("G1");
  put_source("A");
  put_source("B");
  put_span("sp1", "B", "la cita de B", true);       // attached by the span's own source, not the link's
  put_span("sp2", "A", std::string(301, 'q'), true);
  put_span("sp3", "A", std::string(300, 'q') + "z", true);  // equal after the cut: dropped
  put_span("sp4", "A", "sin verificar", false);
  put_span("sp5", "A", "tercera", true);
  put_span("sp6", "A", "cuarta", true);
  put_span("sp7", "Z", "fuente ausente", true);
  // Source "Z" is never stored, so both this link and its span sp7 must vanish without making load
  // fail.
  auto c1 = claim("c1", "uno", {"A", "Z"});
  c1.links[0].evidence_span_id = "sp1";
  c1.links[1].evidence_span_id = "sp7";
  // Six links to one source give room for six spans, yet the claim must be listed once under A.
  auto c2 = claim("c2", "dos", {"A", "A", "A", "A", "A", "A"});
  const char* spans[] = {"sp2", "sp3", "sp4", "sp5", "sp6", "missing"};
  for (std::size_t i = 0; i < 6; ++i) c2.links[i].evidence_span_id = spans[i];
  auto c3 = claim("c3", "tres", {"B"});
  put_claim(c1, "2026-01-02T00:00:00Z", "P1", std::nullopt);
  put_claim(c2, "2026-01-01T00:00:00Z", std::nullopt, "G1");  // script claim, older
  put_claim(c3, "2026-01-01T00:00:00Z", "P1", "G1");          // in both lists: once
  ASSERT_TRUE(analysis::db::set_vocabulary(ctx(), {{"hipertensión", "LDL"}, {}}));

  auto loaded = AssistantContext::load(ctx(), edit({{8 * kS, 10 * kS, 0}}), std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error().log_text();
  const auto& c = *loaded;
  ASSERT_TRUE(c.transcript);
  EXPECT_EQ(c.transcript->id, "T-new");
  ASSERT_EQ(c.sentences.size(), 1u);
  EXPECT_EQ(c.sentences[0].text, "texto nuevo");
  ASSERT_TRUE(c.script_text);
  EXPECT_EQ(c.script_text->size(), 6000u);
  // Claims sorted c2, c3 (same time, by id), c1: sources in first-cited order A, then B.
  ASSERT_EQ(c.sources.size(), 2u);
  EXPECT_EQ(c.sources[0].source.id, "A");
  EXPECT_EQ(c.sources[1].source.id, "B");
  ASSERT_EQ(c.sources[0].claims.size(), 2u);
  EXPECT_EQ(c.sources[0].claims[0].id, "c2");
  EXPECT_EQ(c.sources[0].claims[1].id, "c1");
  // Of the six spans, sp3 equals sp2 once both are cut to 300 characters, sp4 is unverified and
  // the last does not exist. That leaves three quotes, in link order.
  EXPECT_EQ(c.sources[0].quotes, (std::vector<std::string>{std::string(300, 'q'), "tercera", "cuarta"}));
  EXPECT_EQ(c.sources[1].quotes, (std::vector<std::string>{"la cita de B"}));
  EXPECT_EQ(c.vocabulary, (std::vector<std::string>{"hipertensión", "LDL"}));
  EXPECT_TRUE(c.brand_name.empty());
  EXPECT_FALSE(c.brand_title);
  EXPECT_TRUE(c.notes.empty());  // no screen track
}

// The profile belongs to an identity, so the identity has to exist before the profile can be
// stored under its id.
TEST_F(AssistantContextLoad, BrandTitleFallbackAndIdentity) {
  auto identity = core::projects::ensure_identity(*ctx().db);  // the gathering would create it
  ASSERT_TRUE(identity);
  contracts::BrandProfile profile;
  profile.identity_id = identity->id;
  profile.full_name = "  Dra. Ana Ruiz\u00a0";
  // Nothing but whitespace, including a Unicode thin space, must count as no title. Load then
  // takes the specialty, trimmed the same way, and the name loses its no-break space.
  profile.professional_title = " \u2009 ";
  profile.specialty = " Cardiología ";
  ASSERT_TRUE(ctx().store->put(profile));
  auto loaded = AssistantContext::load(ctx(), edit({}), std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error().log_text();
  EXPECT_EQ(loaded->brand_name, "Dra. Ana Ruiz");
  EXPECT_EQ(loaded->brand_title, "Cardiología");
  EXPECT_TRUE(loaded->sentences.empty());  // no transcript, no piece
  EXPECT_FALSE(loaded->script_text);
}

// Load must survive a database without the vocabulary table, giving an empty list, and must create
// the identity itself when there is none.
TEST_F(AssistantContextLoad, MissingVocabularyTableIsSilentAndIdentityMade) {
  const std::string identities = "SELECT count(*) FROM identities";
  {
    // The inner block ends the lease before the database is queried again below.
    auto lease = ctx().db->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE(core::store::Statement::prepare(**lease, "DELETE FROM identities").value().run());
  }
  // Confirms the count really is zero first; otherwise the 1 found after load could be a row left
  // from set-up.
  ASSERT_EQ(test_support::query_texts(*ctx().db, identities), (std::vector<std::string>{"0"}));
  {
    auto lease = ctx().db->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE(core::store::Statement::prepare(**lease, "DROP TABLE analysis_vocabulary").value().run());
  }
  auto loaded = AssistantContext::load(ctx(), edit({}), std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error().log_text();
  EXPECT_TRUE(loaded->vocabulary.empty());
  EXPECT_EQ(test_support::query_texts(*ctx().db, identities), (std::vector<std::string>{"1"}));  // made on the way
}

// Goes through three outcomes for one screen map: it cannot be built, it is supplied by the
// caller, or the edit has no use for it. In none of them does load itself fail.
TEST_F(AssistantContextLoad, ScreenNotes) {
  // A session with a recorded screen whose derived folder cannot be made: the build fails.
  auto s = media_test::session("S2", root() / "sesion2",
                               {media_test::track("pantalla", media_test::TrackKind::Screen, "pantalla",
                                                  {media_test::segment(0, "seg_000.mkv", 0, 2 * kS)})});
  ASSERT_TRUE(ctx().store->put(s));
  ctx().services.set_screen_text(std::make_shared<ScriptedReader>());
  // A plain file now occupies the path where the session's folder would go, so creating that
  // folder fails.
  media_test::write_file(ctx().paths->cache_dir / "sesiones" / "S2", "un archivo en lugar de la carpeta");
  auto edl = edit({{0, 2 * kS, 0}});
  // The builder writes S1, so the id is changed to the session that has the recorded screen.
  edl.session_id = "S2";
  Media m;
  m.session_id = "S2";
  m.track_id = "pantalla";
  m.source = {0, 2 * kS};
  edl.tracks.push_back(edl_builders::track(EdlTrackKind::Screen, {edl_builders::item(0, 2 * kS, m)}));
  // Has to exist before load runs, or the warning would be written with nothing there to record
  // it.
  test_support::LogCapture log(media::assistant::kContextLogModule);
  auto failed = AssistantContext::load(ctx(), edl, std::nullopt);
  ASSERT_TRUE(failed) << failed.error().log_text();
  EXPECT_EQ(failed->screen.note, std::string(media::assistant::kScreenFailedNote));
  // size() counts bytes, so an accented letter adds more than one to these lengths. Changing
  // either text means updating the number.
  EXPECT_EQ(std::string(media::assistant::kScreenFailedNote).size(), 60u);
  EXPECT_EQ(std::string(media::assistant::kScreenCaution).size(), 145u);
  EXPECT_EQ(failed->notes, (std::vector<std::string>{std::string(media::assistant::kScreenFailedNote),
                                                     std::string(media::assistant::kScreenCaution)}));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 is a starts-with test: the fixed part of the message is checked, and the
  // error text after it is left open.
  EXPECT_EQ(lines[0].rfind("warning no se pudo leer el mapa de pantalla error=", 0), 0u) << lines[0];

  // A cached map is used unchanged and the caution added all the same.
  ScreenMap cached;
  cached.available = true;
  cached.frames_read = 3;
  auto with_cache = AssistantContext::load(ctx(), edl, cached);
  ASSERT_TRUE(with_cache);
  EXPECT_EQ(with_cache->screen, cached);
  // The blocking file is still in place, so the missing failure note shows that a supplied map
  // keeps load from building one.
  EXPECT_EQ(with_cache->notes, (std::vector<std::string>{std::string(media::assistant::kScreenCaution)}));

  // No screen track with items: the cached map is dropped, no note.
  auto bare = AssistantContext::load(ctx(), edit({{0, 2 * kS, 0}}), cached);
  ASSERT_TRUE(bare);
  // The supplied map had available set and three frames read, so equality with a default one
  // proves it was discarded.
  EXPECT_EQ(bare->screen, ScreenMap{});
  EXPECT_TRUE(bare->notes.empty());
}

// The session is the one record load cannot do without: a missing transcript, piece or vocabulary
// leaves a field empty, while this returns NotFound.
TEST_F(AssistantContextLoad, MissingSessionFails) {
  auto edl = edit({});
  edl.session_id = "nadie";
  auto loaded = AssistantContext::load(ctx(), edl, std::nullopt);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code, contracts::ErrorCode::NotFound);
}

}  // namespace assistant_context_test
