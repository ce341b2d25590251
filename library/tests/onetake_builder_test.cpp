/*
 * Checks how a recorded session turns into proposed derived pieces, and how one proposal turns
 * into a draft script. Passages come from clip candidates or, when none is usable, from blocks of
 * the transcript; they are ranked, stripped of near duplicates and shaped into videos, posts, a
 * thread, a newsletter and a carousel. Some tests call a single step directly, others run the
 * chain through plan_of and look at the proposals and notes. The expected values sit on both sides
 * of the limits, so a change from "less than" to "at most" shows up. The tests share no state:
 * each builds its own input with the small builders at the top.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/onetake/onetake.hpp"
#include "library/textutil/textutil.hpp"

namespace library_test {
namespace onetake_builder_test {

namespace ot = library::onetake;
using contracts::ConflictDisclosure;
using contracts::PieceKind;
using contracts::capture::MarkerKind;
using contracts::capture::RecordingSession;
using contracts::evidence::Claim;
using contracts::media::CandidateStatus;
using contracts::media::ClipCandidate;
using contracts::media::TimecodedTranscript;
using library::types::DerivedProposal;
using library::types::OneTakePlan;
using library::types::PlatformLimits;
using library::types::ProvenanceSpan;
using library::types::TimeRange;

// Stored times are in nanoseconds. candidate() takes seconds and multiplies by this; passage(),
// transcript() and spans_at() take nanoseconds as they are, so their callers write 5 * kSec.
constexpr std::int64_t kSec = 1'000'000'000;

// A sentence of exactly `n` characters: "Frase <tag>" padded with distinct words, then a period.
std::string sentence(std::size_t n, const std::string& tag = "a") {
  std::string s = "Frase " + tag;
  std::size_t i = 0;
  // The + 1 keeps room for the period. For n = 15 and tag "j": "Frase j" has 7 characters, two
  // words bring it to 15, one is popped, and the period makes 15 again: "Frase j w0j w1." Tags
  // must be ASCII, since pop_back drops a byte, and n must be at least 2.
  while (library::textutil::char_count(s) + 1 < n) {
    s += " w" + std::to_string(i++) + tag;
  }
  while (library::textutil::char_count(s) + 1 > n) s.pop_back();
  // A cut just after a space would leave that space before the period, where trimming or sentence
  // splitting could change the length; an x keeps the count exact.
  if (s.back() == ' ') s.back() = 'x';
  return s + ".";
}

// Start and end are in seconds. The defaults describe a candidate that passes the filters:
// proposed, with editorial safety passed.
ClipCandidate candidate(const std::string& id, std::int64_t start_s, std::int64_t end_s, std::string text,
                        float each_score = 60, CandidateStatus status = CandidateStatus::Proposed,
                        bool passed = true) {
  ClipCandidate c;
  c.id = id;
  c.session_id = "s";
  c.title = "Clip " + id;
  c.range = {start_s * kSec, end_s * kSec};
  c.transcript_segment_ids = {"seg-" + id};
  c.source_text = std::move(text);
  // The four scores are equal, so their mean, on which ranking rests, is each_score itself.
  c.scores = {each_score, each_score, each_score, each_score};
  c.editorial_safety.passed = passed;
  c.status = status;
  return c;
}

// Start and end are in nanoseconds here. The default score of 40 is also what a transcript block
// gets without a good take.
ot::Passage passage(std::int64_t start_ns, std::int64_t end_ns, std::string text, float score = 40,
                    bool from_clip = false) {
  ot::Passage p;
  p.text = std::move(text);
  p.range = {start_ns, end_ns};
  p.title = "T" + std::to_string(start_ns);
  p.score = score;
  p.from_clip = from_clip;
  // The clip id is set only for passages marked as coming from a clip; otherwise the optional
  // stays empty.
  if (from_clip) p.clip_candidate_id = "c" + std::to_string(start_ns);
  return p;
}

// Good takes are given in nanoseconds and keep the order of the argument.
RecordingSession session_with(std::vector<std::int64_t> good_take_ns = {}) {
  RecordingSession s;
  s.id = "s";
  s.title = "Charla";
  for (auto at : good_take_ns) {
    contracts::capture::SessionMarker m;
    m.id = "m" + std::to_string(at);
    m.at_ns = at;
    m.kind = MarkerKind::GoodTake;
    s.markers.push_back(m);
  }
  // Each session also carries a bad take at 0, so the marker list holds another kind even when no
  // good take is asked for.
  contracts::capture::SessionMarker bad;
  bad.at_ns = 0;
  bad.kind = MarkerKind::BadTake;
  s.markers.push_back(bad);
  return s;
}

// Segments keep the order of the argument, even when their times do not rise; one case below
// relies on that.
TimecodedTranscript transcript(std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> segs) {
  TimecodedTranscript t;
  t.id = "t";
  t.session_id = "s";
  int i = 0;
  for (auto& [a, b, text] : segs) {
    contracts::media::TranscriptSegment s;
    // Ids count from g0 and include blank segments, so an expected {"g0", "g2"} shows that g1 was
    // skipped.
    s.id = "g" + std::to_string(i++);
    s.start_ns = a;
    s.end_ns = b;
    s.text = text;
    t.segments.push_back(std::move(s));
  }
  return t;
}

// Runs the whole chain on a session without good takes, so the scores depend on the candidates
// alone. A null transcript means that the session has none yet.
OneTakePlan plan_of(std::vector<ClipCandidate> cands, PlatformLimits limits = {}, std::vector<Claim> claims = {},
                    std::vector<ConflictDisclosure> disclosures = {}, const TimecodedTranscript* t = nullptr) {
  return ot::build_plan(session_with(), t, cands, claims, disclosures, limits);
}

std::vector<PieceKind> kinds(const OneTakePlan& plan) {
  std::vector<PieceKind> out;
  for (const auto& p : plan.proposals) out.push_back(p.kind);
  return out;
}

// Returns the first proposal of that kind, or null when there is none. The pointer goes into the
// plan, which must outlive it, so tests keep the plan in a local variable.
const DerivedProposal* find_kind(const OneTakePlan& plan, PieceKind kind) {
  for (const auto& p : plan.proposals) {
    if (p.kind == kind) return &p;
  }
  return nullptr;
}

// The spans share one text and differ only in their times, which are in nanoseconds.
std::vector<ProvenanceSpan> spans_at(std::vector<std::pair<std::int64_t, std::int64_t>> ranges,
                                     std::string text = "texto") {
  std::vector<ProvenanceSpan> out;
  for (auto [a, b] : ranges) out.push_back({{a, b}, text, std::nullopt, {}});
  return out;
}

// ---- labels -------------------------------------------------------------------------------------------

TEST(OneTakeLabel, ClockTimesOfEachSpan) {
  // Fractions are cut off, not rounded: 3599.9 s reads 59:59. Negative times count as 0, and hours
  // appear from 3600 s on, so 3723 s reads 1:02:03. INT64_MAX is 9,223,372,036 whole seconds:
  // 2,562,047 hours, 47 minutes and 16 seconds. Several spans keep their given order, and no spans
  // give an empty label.
  const std::vector<std::pair<std::vector<std::pair<std::int64_t, std::int64_t>>, std::string>> cases = {
      {{{5 * kSec, 40 * kSec}}, "00:05\u201300:40"},
      {{{3'599'900'000'000, 3600 * kSec}}, "59:59\u20131:00:00"},
      {{{-7 * kSec, 3723 * kSec}}, "00:00\u20131:02:03"},
      {{{INT64_MIN, INT64_MAX}}, "00:00\u20132562047:47:16"},
      {{{307 * kSec, 308 * kSec}, {0, 1}}, "05:07\u201305:08, 00:00\u201300:00"},
      {{}, ""},
  };
  for (const auto& [ranges, want] : cases) EXPECT_EQ(ot::span_label(spans_at(ranges)), want);
}

// ---- passages from clip candidates ----------------------------------------------------------------------

TEST(OneTakePassages, CandidateScoresFiltersAndRanking) {
  // A good take within a range adds 10 points, and the range's end does not belong to it: 25 s
  // lies in "take" (20 to 30), which rises from 60 to 70, while 40 s is just the end of "edge" (30
  // to 40), which stays at 60.
  const auto session = session_with({25 * kSec, 40 * kSec});  // one inside c4, one at c5's end
  // The last four score 99 and would lead the ranking if they got through; they fall out for
  // failed safety, for being rejected, for being merged, and for text that is blank once the
  // ideographic space is trimmed.
  std::vector<ClipCandidate> cands = {
      candidate("late", 100, 110, "  Texto tardío.  ", 60),
      candidate("early", 50, 60, "Texto temprano.", 60),
      candidate("acc", 200, 210, "Aceptado.", 60, CandidateStatus::Accepted),
      candidate("edit", 300, 310, "Editado.", 60, CandidateStatus::Edited),
      candidate("take", 20, 30, "Buena toma.", 60),
      candidate("edge", 30, 40, "Marca al final.", 60),
      candidate("unsafe", 0, 5, "No pasa.", 99, CandidateStatus::Proposed, false),
      candidate("rej", 0, 5, "Rechazado.", 99, CandidateStatus::Rejected),
      candidate("merged", 0, 5, "Fusionado.", 99, CandidateStatus::Merged),
      candidate("blank", 0, 5, " \u3000\n", 99),
  };
  cands[0].scores = {10, 20, 30, 41};  // (10 + 20 + 30 + 41) * 0.25 = 25.25
  auto passages = ot::passages_from_candidates(cands, ot::good_takes(session));
  // Ten go in and six come out, still in input order, which is why "late" is at index 0 before
  // ranking.
  ASSERT_EQ(passages.size(), 6u);
  EXPECT_EQ(passages[0].text, "Texto tardío.");
  EXPECT_EQ(passages[0].clip_candidate_id, "late");
  EXPECT_EQ(passages[0].transcript_segment_ids, std::vector<std::string>{"seg-late"});
  EXPECT_TRUE(passages[0].from_clip);
  EXPECT_EQ(passages[0].title, "Clip late");
  // Sorts in place, highest score first, with ties going to the earlier start: "edge" (30 s) comes
  // before "early" (50 s) although it was listed after it.
  ot::rank(passages);
  std::vector<std::pair<std::string, float>> got;
  for (const auto& p : passages) got.emplace_back(*p.clip_candidate_id, p.score);
  // Accepted and edited candidates gain 15 points, 60 to 75. "late" keeps its plain mean, and
  // 25.25 has an exact float value, so comparing with == is sound.
  const std::vector<std::pair<std::string, float>> want = {
      {"acc", 75.0f}, {"edit", 75.0f}, {"take", 70.0f}, {"edge", 60.0f}, {"early", 60.0f}, {"late", 25.25f}};
  EXPECT_EQ(got, want);
}

// ---- de-duplication ---------------------------------------------------------------------------------------

TEST(OneTakeDedupe, HalfOverlapAndSimilarWordsDropTheLowerRanked) {
  // `second` is tried against the first passage, and `kept` tells whether it survives. From 5 to
  // 30 s it shares 5 s with a first passage of 10 s, exactly half the shorter one, and is dropped;
  // starting 1 ns later it stays. For words, "uno dos tres cinco" shares 3 of 5 distinct words,
  // 0.6, and is dropped; 2 of 6 stays.
  struct Case {
    const char* name;
    ot::Passage second;
    bool kept;
  };
  // The first passage: 0 to 10 s, "uno dos tres cuatro".
  const std::vector<Case> cases = {
      {"overlap of exactly half the shorter", passage(5 * kSec, 30 * kSec, "alfa beta"), false},
      {"overlap just under half", passage(5 * kSec + 1, 30 * kSec, "alfa beta"), true},
      {"touching ranges", passage(10 * kSec, 12 * kSec, "alfa beta"), true},
      {"Jaccard exactly 0.6", passage(50 * kSec, 60 * kSec, "uno dos tres cinco"), false},
      {"Jaccard 2/6", passage(50 * kSec, 60 * kSec, "uno dos cinco seis"), true},
      {"a negative duration counts as 0", passage(9 * kSec, 1 * kSec, "alfa beta"), true},
  };
  for (const auto& c : cases) {
    // The first text has a capital and punctuation that the second lacks, so the 0.6 case holds
    // only if words are compared without them.
    auto kept = ot::dedupe({passage(0, 10 * kSec, "Uno, dos, tres; cuatro.", 50), c.second});
    EXPECT_EQ(kept.size(), c.kept ? 2u : 1u) << c.name;
    // The scores are 50 and 40, so the front one shows which passage survived: dedupe favours the
    // one that comes first and expects its input already ranked.
    EXPECT_EQ(kept.front().score, 50) << c.name;
  }
  // Extreme stored times do not overflow.
  auto extreme = ot::dedupe({passage(INT64_MIN, INT64_MAX, "a b"), passage(INT64_MIN, INT64_MAX, "c d")});
  // The span from INT64_MIN to INT64_MAX is longer than a signed 64-bit number can hold. The texts
  // share no word, so only the overlap in time can drop the second.
  EXPECT_EQ(extreme.size(), 1u);
}

// ---- passages from the transcript -------------------------------------------------------------------------

TEST(OneTakeBlocks, PausesLengthsWordsAndEmptySegments) {
  // A block needs twelve words: six and six make a passage, six and five make eleven and give
  // nothing. Cases that expect a split double `six`, so each half has its twelve words and is not
  // lost for being short.
  const std::string six = "uno dos tres cuatro cinco seis";
  const std::string five = "uno dos tres cuatro cinco";
  struct Case {
    const char* name;
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> segs;
    std::vector<std::vector<std::string>> blocks;  // the segment ids of each passage
  };
  // The pause runs from one segment's end to the next one's start: 1 s to 3.5 s is 2.5 s and
  // joins. The length runs from the block's first start to its last end; in the 75 s cases the
  // pause is just 1 s, so length alone causes the split. The blank g1 lies at 100 to 200 s and
  // would break the block if its times counted.
  const std::vector<Case> cases = {
      {"a pause of exactly 2.5 s joins", {{0, kSec, six}, {3'500'000'000, 4 * kSec, six}}, {{"g0", "g1"}}},
      {"2.5 s and 1 ns splits", {{0, kSec, six + " " + six}, {3'500'000'001, 4 * kSec, six + " " + six}},
       {{"g0"}, {"g1"}}},
      {"a block of exactly 75 s keeps its segment", {{0, kSec, six}, {2 * kSec, 75 * kSec, six}}, {{"g0", "g1"}}},
      {"75 s and 1 ns opens a new block",
       {{0, kSec, six + " " + six}, {2 * kSec, 75 * kSec + 1, six + " " + six}}, {{"g0"}, {"g1"}}},
      {"eleven words give nothing", {{0, kSec, six}, {kSec, 2 * kSec, five}}, {}},
      {"twelve words give a passage", {{0, kSec, six}, {kSec, 2 * kSec, six}}, {{"g0", "g1"}}},
      {"empty segments neither extend nor break a block",
       {{0, kSec, six}, {100 * kSec, 200 * kSec, " \u00a0 "}, {2 * kSec, 3 * kSec, six}}, {{"g0", "g2"}}},
      {"extreme times do not overflow", {{INT64_MIN, INT64_MIN, six + " " + six}, {INT64_MAX, INT64_MAX, six + " " + six}},
       {{"g0"}, {"g1"}}},
  };
  for (const auto& c : cases) {
    // No good takes are passed, since this test looks only at which segments are grouped together.
    auto got = ot::passages_from_transcript(transcript(c.segs), {});
    std::vector<std::vector<std::string>> ids;
    for (const auto& p : got) ids.push_back(p.transcript_segment_ids);
    EXPECT_EQ(ids, c.blocks) << c.name;
  }
}

TEST(OneTakeBlocks, TextTitleRangeAndScore) {
  const std::string first = "Esta primera frase del bloque es bastante larga para superar setenta caracteres sin duda.";
  // The good take at 3 s lies in the block, which runs from 1 to 4 s. The first segment has spaces
  // around it that must not reach the joined text.
  auto t = transcript({{kSec, 2 * kSec, "  " + first + " "}, {3 * kSec, 4 * kSec, "Y sigue otra."}});
  auto got = ot::passages_from_transcript(t, std::vector<std::int64_t>{3 * kSec});
  ASSERT_EQ(got.size(), 1u);
  // Segments are trimmed and then joined with a single space.
  EXPECT_EQ(got[0].text, first + " Y sigue otra.");
  // The title is the first 70 characters of the text. `first` has 89, so the cut falls in the
  // middle of a word, after "setenta c".
  EXPECT_EQ(got[0].title, std::string(library::textutil::take_chars(first, 70)));
  EXPECT_EQ(got[0].range, (TimeRange{kSec, 4 * kSec}));
  // 40 for a transcript block plus 10 for the good take in it.
  EXPECT_EQ(got[0].score, 50.0f);
  EXPECT_FALSE(got[0].from_clip);
  EXPECT_FALSE(got[0].clip_candidate_id);
  // At 4 s the good take sits on the block's end, which does not belong to it, so the score stays
  // at 40, the same rule as for clips.
  EXPECT_EQ(ot::passages_from_transcript(t, std::vector<std::int64_t>{4 * kSec})[0].score, 40.0f);
}

// ---- the plan's notes -------------------------------------------------------------------------------------

TEST(OneTakePlanNotes, WhatCannotBeProposedIsSaid) {
  // Thirteen words, enough for the twelve a block needs; the three words of `thin` are not.
  const std::string words12 = "Hoy hablamos de la tensión arterial y de cómo medirla bien en casa.";
  const auto usable = transcript({{0, 5 * kSec, words12}});
  const auto thin = transcript({{0, 5 * kSec, "Pocas palabras aquí."}});
  // All three fail editorial safety, each with a different status, and all three are counted in
  // the note, the rejected and the accepted one included.
  std::vector<ClipCandidate> unsafe = {
      candidate("a", 0, 5, "x", 50, CandidateStatus::Proposed, false),
      candidate("b", 0, 5, "x", 50, CandidateStatus::Rejected, false),
      candidate("c", 0, 5, "x", 50, CandidateStatus::Accepted, false)};

  // With neither transcript nor candidates there is nothing to work from, so a single note is
  // given and none about the separate kinds.
  const auto none = plan_of({});
  EXPECT_EQ(none.notes, std::vector<std::string>{
                            "La sesión todavía no tiene transcripción: ejecuta el montaje para obtenerla."});
  EXPECT_TRUE(none.proposals.empty());
  EXPECT_FALSE(none.has_transcript);

  // No candidate is usable, so the plan falls back on the transcript, which gives pieces but no
  // short videos: those need a clip.
  const auto blocks = plan_of(unsafe, {}, {}, {}, &usable);
  // Notes about kinds that were left out may follow these three. The ASSERT also stops the test
  // before it would index past the end.
  ASSERT_GE(blocks.notes.size(), 3u);
  EXPECT_EQ(blocks.notes[0], "3 propuesta(s) de clip no superan la seguridad editorial y no generan piezas derivadas.");
  EXPECT_EQ(blocks.notes[1], "Aún no hay propuestas de clip: se usan bloques contiguos de la transcripción.");
  EXPECT_EQ(blocks.notes[2],
            "Los vídeos cortos se proponen a partir de las propuestas de clip del montaje; todavía no hay ninguna.");
  EXPECT_EQ(blocks.clip_candidates_used, 0u);
  EXPECT_TRUE(blocks.has_transcript);
  EXPECT_EQ(find_kind(blocks, PieceKind::ShortVideoVertical), nullptr);

  // There is a transcript, but no block reaches twelve words. Only the last note is checked, since
  // the fallback notes may come before it.
  const auto empty = plan_of({}, {}, {}, {}, &thin);
  EXPECT_TRUE(empty.proposals.empty());
  EXPECT_EQ(empty.notes.back(), "No hay pasajes con contenido suficiente para proponer piezas.");
  EXPECT_TRUE(empty.has_transcript);
}

// ---- the kinds ----------------------------------------------------------------------------------------------

TEST(OneTakeKinds, FiveShortVideosInRankingOrder) {
  std::vector<ClipCandidate> cands;
  for (int i = 0; i < 7; ++i) {
    // The scores run from 10 to 16, so c6 ranks first although it comes last in time. The numbered
    // words differ from text to text, which keeps de-duplication from dropping one of the seven.
    cands.push_back(candidate("c" + std::to_string(i), i * 100, i * 100 + 20,
                              "Idea" + std::to_string(i) + " clave" + std::to_string(i) + " sobre salud" + std::to_string(i) + ".",
                              static_cast<float>(10 + i)));
  }
  const auto plan = plan_of(cands);
  // Counts the seven usable candidates, not the five that became videos.
  EXPECT_EQ(plan.clip_candidates_used, 7u);
  std::vector<std::string> titles;
  for (const auto& p : plan.proposals) {
    if (p.kind == PieceKind::ShortVideoVertical) titles.push_back(p.title);
  }
  // The cap of five is applied after ranking, so c1 and c0, the two lowest scores, are left out.
  EXPECT_EQ(titles, (std::vector<std::string>{"Clip c6", "Clip c5", "Clip c4", "Clip c3", "Clip c2"}));
  const auto& first = plan.proposals.front();
  EXPECT_EQ(first.body, std::vector<std::string>{cands[6].source_text});
  // c6 runs from 600 to 620 s, hence 10:00 to 10:20.
  EXPECT_EQ(first.rationale, "Clip 10:00\u201310:20 de la sesión con seguridad editorial superada.");
  EXPECT_FALSE(first.char_limit);
  EXPECT_EQ(first.provenance.at(0).clip_candidate_id, "c6");
  // Proposals come grouped by kind in a fixed order, with the videos first.
  const std::vector<PieceKind> order = {PieceKind::ShortVideoVertical, PieceKind::ShortVideoVertical,
                                        PieceKind::ShortVideoVertical, PieceKind::ShortVideoVertical,
                                        PieceKind::ShortVideoVertical, PieceKind::PostLinkedin,
                                        PieceKind::PostInstagram,      PieceKind::PostX,
                                        PieceKind::Newsletter,         PieceKind::Carousel};
  EXPECT_EQ(kinds(plan), order);  // seven short sentences fill fewer than three thread messages
  EXPECT_EQ(plan.notes, std::vector<std::string>{"No se propone hilo: no hay contenido para tres mensajes."});
}

TEST(OneTakeKinds, PostsFitWholeSentencesToEachPlatform) {
  // One passage whose first sentence has 2 201 characters: LinkedIn only.
  const auto long_plan = plan_of({candidate("a", 5, 40, sentence(2201) + " " + sentence(30, "b"))});
  // The whole text has 2201 + 1 + 30 = 2232 characters and fits LinkedIn's 3000. On the other two
  // platforms the first sentence is already too long, and the short second one is not used in its
  // place.
  const auto* linkedin = find_kind(long_plan, PieceKind::PostLinkedin);
  ASSERT_NE(linkedin, nullptr);
  EXPECT_EQ(linkedin->title, "LinkedIn: Clip a");
  EXPECT_EQ(linkedin->char_limit, 3000u);
  EXPECT_EQ(linkedin->rationale,
            "Extracto literal del pasaje 00:05\u201300:40 adaptado al límite de LinkedIn (3000 caracteres).");
  EXPECT_EQ(find_kind(long_plan, PieceKind::PostInstagram), nullptr);
  EXPECT_EQ(find_kind(long_plan, PieceKind::PostX), nullptr);
  // Just the first two notes are compared, because notes about other kinds follow them.
  const std::vector<std::string> post_notes(long_plan.notes.begin(), long_plan.notes.begin() + 2);
  EXPECT_EQ(post_notes, (std::vector<std::string>{
                            "El pasaje 00:05\u201300:40 no cabe en Instagram sin partir una frase: no se propone.",
                            "El pasaje 00:05\u201300:40 no cabe en X sin partir una frase: no se propone."}));

  // 100, 200 and 40 characters with the X limit at 280: only the first, although the third fits.
  const std::string s1 = sentence(100, "p"), s2 = sentence(200, "q"), s3 = sentence(40, "r");
  PlatformLimits limits;
  limits.x = 280;
  const auto fit = plan_of({candidate("a", 0, 10, s1 + " " + s2 + " " + s3)}, limits);
  const auto* x = find_kind(fit, PieceKind::PostX);
  ASSERT_NE(x, nullptr);
  // s1 and s2 with a space make 301 characters, over 280, and the fitting stops there. s1 and s3
  // would make 141, but skipping s2 would join two sentences that were not said one after the
  // other.
  EXPECT_EQ(x->body, std::vector<std::string>{s1});
  EXPECT_EQ(x->char_limit, 280u);

  // Two passages: LinkedIn and X quote the first, Instagram the second.
  const auto two = plan_of({candidate("a", 0, 10, "Primer pasaje breve.", 90),
                            candidate("b", 20, 30, "Segundo pasaje distinto.", 50)});
  // "a" ranks first, 90 against 50. The platforms take the passages in turn, so with two passages
  // the third platform comes back to the first.
  EXPECT_EQ(find_kind(two, PieceKind::PostLinkedin)->provenance.at(0).clip_candidate_id, "a");
  EXPECT_EQ(find_kind(two, PieceKind::PostInstagram)->provenance.at(0).clip_candidate_id, "b");
  EXPECT_EQ(find_kind(two, PieceKind::PostX)->provenance.at(0).clip_candidate_id, "a");
}

TEST(OneTakeKinds, ThreadBudgetsAndNumbering) {
  // Two sentences that fill the budget exactly share a message; one character more splits them.
  struct Case {
    // The budget is the X limit less 8 characters, which leaves room for the numbering, and at
    // least 40: 280 gives 272 and 50 gives 42, while 45 and 47 would give 37 and 39 and are
    // raised. Limits of 7 and 0 check that the subtraction does not wrap around below zero.
    std::uint32_t x;
    std::size_t budget;
  };
  for (const auto& c : std::vector<Case>{{280, 272}, {50, 42}, {45, 40}, {47, 40}, {7, 40}, {0, 40}}) {
    // The first sentence has 15 characters and a space follows, so the second gets budget - 16 to
    // fill the message exactly. With a budget of 40 that is 15 + 1 + 24 = 40, one message; a
    // second sentence of 25 makes 41 and gives two.
    const std::size_t a = 15;
    const std::string joined = sentence(a, "j") + " " + sentence(c.budget - a - 1, "k");
    EXPECT_EQ(ot::thread_parts(joined, c.x).size(), 1u) << c.x;
    const std::string split = sentence(a, "j") + " " + sentence(c.budget - a, "k");
    EXPECT_EQ(ot::thread_parts(split, c.x), (std::vector<std::string>{sentence(a, "j") + " 1/2",
                                                                      sentence(c.budget - a, "k") + " 2/2"}))
        << c.x;
  }
  // A sentence longer than the budget stands alone, never cut.
  const std::string big = sentence(300, "z");
  EXPECT_EQ(ot::thread_parts(big + " Corta.", 280), (std::vector<std::string>{big + " 1/2", "Corta. 2/2"}));

  // 272 characters as the first of ten messages: 277, within 280; a 277-character sentence is over.
  std::string ten = sentence(272, "a");
  // Two sentences of 200 characters make 401 with their space, over the budget of 272, so each one
  // gets its own message and the thread has ten.
  for (int i = 0; i < 9; ++i) ten += " " + sentence(200, "n" + std::to_string(i));
  const auto ok = plan_of({candidate("a", 0, 10, ten)});
  const auto* thread = find_kind(ok, PieceKind::Thread);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(thread->body.size(), 10u);
  // 272 characters plus the five of " 1/10".
  EXPECT_EQ(library::textutil::char_count(thread->body[0]), 277u);
  EXPECT_EQ(thread->body[9].substr(thread->body[9].size() - 6), " 10/10");
  EXPECT_EQ(thread->title, "Hilo: Charla");
  EXPECT_EQ(thread->char_limit, 280u);
  // One passage: no newsletter, but a thread.
  EXPECT_NE(std::find(ok.notes.begin(), ok.notes.end(), "No se propone newsletter: hace falta más de un pasaje distinto."),
            ok.notes.end());

  // 277 characters exceed the budget of 272, so this sentence stands alone. With four messages its
  // number " 1/4" brings it to 281, one over the limit of 280, and the whole thread is refused
  // rather than the sentence cut.
  std::string over = sentence(277, "a");
  for (int i = 0; i < 3; ++i) over += " " + sentence(200, "n" + std::to_string(i));
  const auto refused = plan_of({candidate("a", 0, 10, over)});
  EXPECT_EQ(find_kind(refused, PieceKind::Thread), nullptr);
  EXPECT_NE(std::find(refused.notes.begin(), refused.notes.end(),
                      "No se propone hilo: alguna frase supera el límite de un mensaje y no se parte automáticamente."),
            refused.notes.end());
}

TEST(OneTakeKinds, NewsletterSectionsAndTheOnlyCutSentence) {
  const std::string long_first = sentence(700, "l");
  // "late" has the higher score but "early" comes first in the body, because sections follow time
  // and not rank. Its second sentence has 600 characters and no longer fits a section of 600 after
  // the first one.
  const auto plan = plan_of({candidate("late", 100, 110, "Pasaje tardío sobre el sueño. " + sentence(600, "s"), 90),
                             candidate("early", 0, 10, long_first, 50)});
  const auto* n = find_kind(plan, PieceKind::Newsletter);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->title, "Newsletter: Charla");
  // A section holds whole sentences up to 600 characters. The opening sentence of "early" has 700,
  // and it is cut to its first 600 characters so that the section is not left empty.
  EXPECT_EQ(n->body, (std::vector<std::string>{"Clip early\n" + std::string(library::textutil::take_chars(long_first, 600)),
                                               "Clip late\nPasaje tardío sobre el sueño."}));
  EXPECT_EQ(n->provenance.size(), 2u);
  EXPECT_EQ(n->provenance[0].clip_candidate_id, "early");  // chronological
  EXPECT_FALSE(n->char_limit);
}

TEST(OneTakeKinds, CarouselSlides) {
  // Lengths: 24 never, 25 and 160 may, 161 never.
  const std::vector<std::pair<std::size_t, bool>> lengths = {{24, false}, {25, true}, {160, true}, {161, false}};
  for (const auto& [len, slide] : lengths) {
    // A carousel needs three slides. "Corta." is too short for one, and b and c give one each, so
    // the carousel exists only if the sentence under test qualifies.
    const auto plan = plan_of({candidate("a", 0, 10, sentence(len, "x") + " Corta."),
                               candidate("b", 20, 30, "Segunda frase de longitud suficiente."),
                               candidate("c", 40, 50, "Tercera frase con palabras diferentes.")});
    const auto* car = find_kind(plan, PieceKind::Carousel);
    if (!slide) {
      EXPECT_EQ(car, nullptr) << len;
      continue;
    }
    ASSERT_NE(car, nullptr) << len;
    EXPECT_EQ(car->body.front(), sentence(len, "x"));
    // The limit shown is the longest sentence a slide may hold, the same 160 as in the table.
    EXPECT_EQ(car->char_limit, 160u);
  }

  // Ten passages with a candidate each: the eight earliest, in time order.
  std::vector<ClipCandidate> ten;
  // Times fall as i rises: c9 starts at 100 s and c0 at 1000 s. The input is thus in reverse time
  // order, and the two latest, c1 at 900 s and c0 at 1000 s, are the ones left out.
  for (int i = 0; i < 10; ++i) {
    ten.push_back(candidate("c" + std::to_string(i), (10 - i) * 100, (10 - i) * 100 + 20,
                            "Lámina" + std::to_string(i) + " sobre asunto" + std::to_string(i) + " y detalle" + std::to_string(i) + " final.", static_cast<float>(i)));
  }
  const auto ten_plan = plan_of(ten);
  const auto* eight = find_kind(ten_plan, PieceKind::Carousel);
  ASSERT_NE(eight, nullptr);
  ASSERT_EQ(eight->body.size(), 8u);
  EXPECT_EQ(eight->body.front(), "Lámina9 sobre asunto9 y detalle9 final.");
  EXPECT_EQ(eight->body.back(), "Lámina2 sobre asunto2 y detalle2 final.");

  // Two passages with a slide each: the second pass takes the rest from the full text.
  const auto second = plan_of({candidate("a", 0, 10, "Primera lámina bien distinta aquí. Y otra frase sobre vacunas."),
                               candidate("b", 20, 30, "Segunda lámina sobre el sueño.")});
  const auto* car = find_kind(second, PieceKind::Carousel);
  ASSERT_NE(car, nullptr);
  // The first pass takes one sentence from each passage, which gives two slides. The third, 27
  // characters long, comes from the second pass and goes to the end, not next to its own passage's
  // first slide.
  EXPECT_EQ(car->body, (std::vector<std::string>{"Primera lámina bien distinta aquí.", "Segunda lámina sobre el sueño.",
                                                 "Y otra frase sobre vacunas."}));

  // A sentence of stop words and numbers resembles nothing, not even itself: still taken once only.
  const std::string empty_words = "Y de la 1 2 3 en el a y o de la 4.";
  // empty_words has 34 characters, so its length allows a slide. Comparing words cannot detect the
  // repeat, since no meaningful word is left to compare; if it were taken twice, there would be
  // three slides and a carousel.
  const auto repeated = plan_of({candidate("a", 0, 10, empty_words), candidate("b", 20, 30, empty_words + " Vale."),
                                 candidate("c", 40, 50, "Tercera lámina sobre la tensión.")});
  EXPECT_EQ(find_kind(repeated, PieceKind::Carousel), nullptr);
  EXPECT_NE(std::find(repeated.notes.begin(), repeated.notes.end(),
                      "No se propone carrusel: no hay tres frases breves y distintas."),
            repeated.notes.end());
}

// ---- assembly -------------------------------------------------------------------------------------------------

Claim claim(const std::string& id, std::optional<TimeRange> range, std::vector<std::string> sources = {}) {
  Claim c;
  c.id = id;
  // Without a range the claim has no place in the recording and cannot be matched to a span by
  // time.
  c.media_time_range = range;
  // Links keep the order of the sources, which the expected source list depends on.
  for (auto& s : sources) {
    contracts::evidence::ClaimLink l;
    l.source_id = s;
    c.links.push_back(l);
  }
  return c;
}

// Empty products leave just the entity's name to look for. Sponsored content needs no mention in
// the text to apply.
ConflictDisclosure disclosure(std::string entity, std::vector<std::string> products, std::string statement,
                              bool sponsored = false) {
  ConflictDisclosure d;
  d.entity = std::move(entity);
  d.products = std::move(products);
  d.statement = std::move(statement);
  d.sponsored_content = sponsored;
  return d;
}

TEST(OneTakeAssembly, ClaimsSourcesAndTouchingRanges) {
  const std::vector<Claim> claims = {
      claim("touch", TimeRange{0, 10 * kSec}, {"s0"}),           // ends where the span starts
      claim("late", TimeRange{0, 10 * kSec + 1}, {"s2", "s1"}),  // one nanosecond inside
      claim("none", std::nullopt, {"s9"}),
      claim("inside", TimeRange{12 * kSec, 13 * kSec}, {"s1", "s3"}),
      claim("after", TimeRange{20 * kSec, 30 * kSec}, {"s4"}),
  };
  // The span runs from 10 to 20 s, and ends do not count as overlap: "touch" ends at 10 s and
  // "after" starts at 20 s, so both stay out, while "late" reaches 1 ns into the span and counts.
  const auto shared = ot::Shared::for_spans(spans_at({{10 * kSec, 20 * kSec}}), {claims, {}});
  EXPECT_EQ(shared.claim_ids, (std::vector<std::string>{"late", "inside"}));
  // s1 is linked by both "late" and "inside" and is listed once, at its first position.
  EXPECT_EQ(shared.source_ids, (std::vector<std::string>{"s2", "s1", "s3"}));
}

TEST(OneTakeAssembly, ConflictStatements) {
  // The first and last entries carry the same statement, which must come out once. The third has
  // only spaces for a statement and must add nothing, and the sponsored one applies to each text
  // below.
  const std::vector<ConflictDisclosure> disclosures = {
      disclosure("Farma SA", {"Cardiolín"}, "Asesoro a Farma SA."),
      disclosure("Otra SL", {"Vita"}, "Trabajo con Otra SL."),
      disclosure("Nadie", {}, "   "),
      disclosure("Patrocinio", {}, "Contenido patrocinado.", true),
      disclosure("Farma SA", {}, "Asesoro a Farma SA."),
  };
  // Names match whole words without regard to case or accents: "CARDIOLIN," finds Cardiolín, but
  // "cardiolína" does not, and "vitamina" does not find Vita. An entity of several words, such as
  // "farma sa", is found as well.
  const struct {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"Tomo CARDIOLIN, cada día.", {"Asesoro a Farma SA.", "Contenido patrocinado."}},
      {"El cardiolína no existe; vitamina tampoco.", {"Contenido patrocinado."}},
      {"Hablo de farma sa y nadie más.", {"Asesoro a Farma SA.", "Contenido patrocinado."}},
      {"Una frase sin nombres.", {"Contenido patrocinado."}},
  };
  for (const auto& c : cases) {
    // The names are looked for in the span's text; its times do not matter here, as there are no
    // claims.
    const auto shared = ot::Shared::for_spans(spans_at({{0, 1}}, c.text), {{}, disclosures});
    EXPECT_EQ(shared.coi_statements, c.want) << c.text;
  }
}

TEST(OneTakeAssembly, UncertaintyAndWarnings) {
  // The X post keeps the first sentence; the left-out one holds "sugieren".
  const std::string text = "La dieta mediterránea protege el corazón de muchas personas adultas. "
                           "Los estudios sugieren que también ayuda al sueño pero con datos limitados y escasos.";
  PlatformLimits limits;
  // The sentences have 68 and 84 characters, 153 with the space, so a limit of 100 keeps just the
  // first.
  limits.x = 100;
  const auto plan = plan_of({candidate("a", 0, 10, text)}, limits);
  const auto* x = find_kind(plan, PieceKind::PostX);
  ASSERT_NE(x, nullptr);
  const std::string left = "Los estudios sugieren que también ayuda al sueño pero con datos limitados y escasos.";
  EXPECT_EQ(x->uncertainty_statements, std::vector<std::string>{left});
  // The order is fixed: first the warning about what the cut left out, then the one about missing
  // reviewed claims.
  EXPECT_EQ(x->warnings, (std::vector<std::string>{
                             "El recorte deja fuera 1 frase(s) de incertidumbre o condición del pasaje original: "
                             "revísalo para no cambiar la certeza del mensaje.",
                             "El pasaje todavía no tiene afirmaciones revisadas: pásalo por Revisión antes de "
                             "aprobarlo."}));
  // The other pieces hold both sentences, so nothing uncertain is lost and just the warning about
  // missing claims remains.
  for (const auto& p : plan.proposals) {
    if (p.kind == PieceKind::PostX) continue;
    EXPECT_EQ(p.warnings.size(), 1u) << library::textutil::enum_text(p.kind);  // nothing left out
  }
  // The claim at 5 to 6 s falls within the clip's 0 to 10 s, which removes the second warning. The
  // one about the left-out sentence stays, since a claim does not bring it back.
  const auto with_claim = plan_of({candidate("a", 0, 10, text)}, limits, {claim("c", TimeRange{5 * kSec, 6 * kSec})});
  EXPECT_EQ(find_kind(with_claim, PieceKind::PostX)->warnings.size(), 1u);
  EXPECT_EQ(find_kind(with_claim, PieceKind::PostX)->claim_ids, std::vector<std::string>{"c"});
  EXPECT_EQ(find_kind(with_claim, PieceKind::PostX)->status, "PROPOSED");
  // A new proposal is not yet tied to a piece, so the id is empty.
  EXPECT_FALSE(find_kind(with_claim, PieceKind::PostX)->piece_id);
}

// ---- draft script ---------------------------------------------------------------------------------------------

TEST(OneTakeScript, BlocksWordCountAndNote) {
  DerivedProposal p;
  p.kind = PieceKind::Thread;
  p.title = "Hilo: Charla";
  p.provenance = spans_at({{5 * kSec, 40 * kSec}, {3600 * kSec, 3601 * kSec}});
  p.claim_ids = {"c1", "c2"};
  p.source_ids = {"s1"};
  struct Case {
    std::vector<std::string> body;
    std::uint32_t words;
  };
  // Words are split at Unicode white space, not just ASCII: U+0085, U+3000, U+00A0 and U+2028 make
  // five words out of one string. Runs of spaces count once, punctuation stays with its word, and
  // a block of tab and newline adds none.
  const std::vector<Case> cases = {
      {{}, 0},
      {{"dos palabras", "  otra  vez  "}, 4},
      {{"uno\u0085dos\u3000tres\u00a0cuatro\u2028cinco"}, 5},
      {{"¿De verdad?  ¡Sí!", "\t\n"}, 3},
  };
  for (const auto& c : cases) {
    p.body = c.body;
    const auto s = ot::script_from_proposal(p, "proj", "Charla");
    EXPECT_EQ(s.word_count, c.words);
    // Even an empty body gives one scene, with no blocks in it.
    ASSERT_EQ(s.scenes.size(), 1u);
    ASSERT_EQ(s.scenes[0].blocks.size(), c.body.size());
    for (std::size_t i = 0; i < c.body.size(); ++i) {
      // Text is copied as it stands, spaces included, and blank entries keep their block, so
      // blocks and body lines match by index.
      EXPECT_EQ(s.scenes[0].blocks[i].text, c.body[i]);
      EXPECT_EQ(s.scenes[0].blocks[i].kind, contracts::ScriptBlockKind::Free);
      // Each block carries the proposal's full lists of claims and sources, not a share of them.
      EXPECT_EQ(s.scenes[0].blocks[i].claim_ids, p.claim_ids);
      EXPECT_EQ(s.scenes[0].blocks[i].source_ids, p.source_ids);
      EXPECT_FALSE(s.scenes[0].blocks[i].pause_ms);
    }
  }
  const auto s = ot::script_from_proposal(p, "proj", "Charla");
  EXPECT_EQ(s.project_id, "proj");
  EXPECT_EQ(s.kind, PieceKind::Thread);
  EXPECT_EQ(s.status, contracts::ScriptStatus::Draft);
  EXPECT_EQ(s.audience, contracts::Audience::GeneralPublic);
  EXPECT_EQ(s.version, 1u);
  // The estimate is left at zero, for the script and for its scene, although the words are
  // counted.
  EXPECT_EQ(s.estimated_seconds, 0.0f);
  EXPECT_EQ(s.scenes[0].estimated_seconds, 0.0f);
  EXPECT_EQ(s.scenes[0].title, "Texto");
  // One reading of the clock must fill both fields; two readings could differ.
  EXPECT_EQ(s.created_at, s.updated_at);
  // The provenance uses the same labels as span_label, with hours from 3600 s on.
  const std::string head =
      "Derivado de la sesión «Charla». Procedencia: 00:05\u201300:40, 1:00:00\u20131:00:01. El texto son extractos "
      "literales de la transcripción; edítalo sin cambiar su certeza ni sus condiciones.";
  EXPECT_EQ(s.scenes[0].notes, head);

  // Without uncertainty or conflict statements the note is the head alone. Each extra part brings
  // its own line break, and its statements are joined with " | ".
  p.uncertainty_statements = {"U1", "U2"};
  EXPECT_EQ(ot::script_from_proposal(p, "proj", "Charla").scenes[0].notes,
            head + "\nFrases de incertidumbre del pasaje original que debes conservar: U1 | U2");
  p.coi_statements = {"C1"};
  EXPECT_EQ(ot::script_from_proposal(p, "proj", "Charla").scenes[0].notes,
            head + "\nFrases de incertidumbre del pasaje original que debes conservar: U1 | U2"
                   "\nConflictos de intereses aplicables: C1");
  // With the uncertainty gone, the conflict part follows the head directly, with no empty line or
  // heading left behind.
  p.uncertainty_statements.clear();
  EXPECT_EQ(ot::script_from_proposal(p, "proj", "Charla").scenes[0].notes,
            head + "\nConflictos de intereses aplicables: C1");
}

}  // namespace onetake_builder_test
}  // namespace library_test
