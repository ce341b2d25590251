// Chunk planning and word composition of the cloud transcription: the boundary cases of the plan,
// the pause skipping and its mapping back, the relay answer's two forms and the joining of chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/cloud/chunk.hpp"
#include "analysis/cloud/compose.hpp"

namespace cloud_plan_test {

namespace {

using analysis::cloud::Chunk;
using analysis::cloud::MsRange;
using analysis::cloud::SentAudio;
using namespace analysis::cloud::chunk;
using namespace analysis::cloud::compose;

// Builds a chunk with index 0 whose sent range equals its cut range. Tests that need an overlap at
// a seam set the cut afterwards.
Chunk chunk_of(std::int64_t s, std::int64_t e, bool fs = false, bool fe = false) {
  Chunk c;
  c.send_start_ms = s;
  c.send_end_ms = e;
  c.cut_start_ms = s;
  c.cut_end_ms = e;
  c.forced_start = fs;
  c.forced_end = fe;
  return c;
}

// Takes milliseconds for readable tests and stores nanoseconds, the unit of Word.
Word w(std::string text, std::int64_t start_ms, std::int64_t end_ms) {
  return Word{std::move(text), start_ms * 1'000'000, end_ms * 1'000'000, std::nullopt};
}

TEST(CloudPlan, EmptyWithoutSpeechOrDuration) {
  EXPECT_TRUE(plan_chunks(0, {{0, 1000}}, 60'000).empty());
  EXPECT_TRUE(plan_chunks(10'000, {}, 60'000).empty());
}

TEST(CloudPlan, ShortSpeechIsOneChunkOverTheWholeAudio) {
  const auto plan = plan_chunks(30'000, {{1000, 5000}, {6000, 20'000}}, 60'000);
  ASSERT_EQ(plan.size(), 1u);
  // The fields are index, sent start and end, cut start and end, then the two forced flags. Speech
  // from 1000 to 20 000 is sent with 200 ms of margin, 800 to 20 200, while the cut range covers
  // the whole audio.
  EXPECT_EQ(plan[0], (Chunk{0, 800, 20'200, 0, 30'000, false, false}));
  // Speech from 0 to the end: the sent range cannot leave the audio.
  const auto edge = plan_chunks(5000, {{100, 5000}}, 60'000);
  ASSERT_EQ(edge.size(), 1u);
  // The margin would reach from -100 to 5200 and is clamped to the audio's 0 to 5000.
  EXPECT_EQ(edge[0].send_start_ms, 0);
  EXPECT_EQ(edge[0].send_end_ms, 5000);
}

TEST(CloudPlan, OneHundredFiftySecondsWithOnePause) {
  const std::vector<MsRange> speech{{0, 49'800}, {50'200, 150'000}};
  const auto plan = plan_chunks(150'000, speech, 60'000);
  ASSERT_EQ(plan.size(), 3u);
  // The cut falls on the midpoint of the pause between 49 800 and 50 200. Nothing is spoken there,
  // so the two chunks need no overlap.
  EXPECT_EQ(plan[0], (Chunk{0, 0, 50'000, 0, 50'000, false, false}));
  // No pause follows, so the cut is forced 58 000 ms on, at 108 000. A forced cut can split a
  // word, so both neighbours send one second beyond it: this one up to 109 000, the next from 107
  // 000.
  EXPECT_EQ(plan[1], (Chunk{1, 50'000, 109'000, 50'000, 108'000, false, true}));
  EXPECT_EQ(plan[2], (Chunk{2, 107'000, 150'000, 108'000, 150'000, true, false}));
}

TEST(CloudPlan, PauseOf300IsACandidateAnd299IsNot) {
  struct Case {
    std::int64_t pause;
    std::int64_t first_cut;
    bool forced;
  };
  // With 300 ms the cut is the midpoint, 20 000 + 150. With 299 ms the pause is ignored and the
  // cut is forced at 58 000, which with a second of overlap on either side makes up the limit of
  // 60 000.
  for (const Case c : {Case{300, 20'150, false}, Case{299, 58'000, true}}) {
    const std::vector<MsRange> speech{{0, 20'000}, {20'000 + c.pause, 100'000}};
    const auto plan = plan_chunks(100'000, speech, 60'000);
    ASSERT_GE(plan.size(), 2u) << c.pause;
    EXPECT_EQ(plan[0].cut_end_ms, c.first_cut) << c.pause;
    EXPECT_EQ(plan[0].forced_end, c.forced) << c.pause;
  }
}

TEST(CloudPlan, ForcedCutOnTheEdgeOfSpeechIsNotForced) {
  // g = 58 000 falls exactly where a range ends (the pause there is too short to be a candidate).
  const std::vector<MsRange> speech{{0, 58'000}, {58'100, 100'000}};
  const auto plan = plan_chunks(100'000, speech, 60'000);
  ASSERT_GE(plan.size(), 2u);
  EXPECT_EQ(plan[0].cut_end_ms, 58'000);
  // Forced means that the cut runs through speech. Here it touches the end of a range, so no
  // overlap is needed.
  EXPECT_FALSE(plan[0].forced_end);
}

TEST(CloudPlan, StretchWithoutSpeechYieldsNoChunkAndNoIndex) {
  // Boundaries 0, 58 000, 105 000, 163 000, 205 000: the two middle stretches hold no speech.
  const std::vector<MsRange> speech{{0, 10'000}, {200'000, 205'000}};
  const auto plan = plan_chunks(205'000, speech, 60'000);
  // The long pause has its midpoint at 105 000, out of reach of the first chunk, which therefore
  // ends at 58 000. The two chunks that remain are numbered 0 and 1 without a gap, though they are
  // the first and last stretches.
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0], (Chunk{0, 0, 10'200, 0, 58'000, false, false}));
  EXPECT_EQ(plan[1], (Chunk{1, 199'800, 205'000, 163'000, 205'000, false, false}));
}

TEST(CloudSplit, LengthThresholdAndGapChoice) {
  EXPECT_FALSE(split_chunk(chunk_of(0, 11'999), {{0, 11'999}}));
  // 12 000 ms is the shortest chunk that can be split. Without a gap the cut is the middle, 6000,
  // and the halves overlap from 5000 to 7000.
  const auto forced = split_chunk(chunk_of(0, 12'000), {{0, 12'000}});
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->first.send_end_ms, 7000);
  EXPECT_EQ(forced->first.cut_end_ms, 6000);
  EXPECT_TRUE(forced->first.forced_end);
  EXPECT_EQ(forced->second.send_start_ms, 5000);
  EXPECT_TRUE(forced->second.forced_start);

  // A gap whose midpoint is exactly a quarter away from the middle still counts.
  const auto quarter = split_chunk(chunk_of(0, 40'000), {{0, 9'800}, {10'200, 40'000}});
  ASSERT_TRUE(quarter);
  // The middle is 20 000 and a quarter of the length is 10 000, so a midpoint at 10 000 lies
  // exactly on the limit.
  EXPECT_EQ(quarter->first.cut_end_ms, 10'000);
  EXPECT_EQ(quarter->first.send_end_ms, 10'000);
  EXPECT_FALSE(quarter->first.forced_end);

  // Two gaps equally near the middle: the earlier wins. A 299 ms gap at the middle does not count.
  const auto tie = split_chunk(chunk_of(0, 40'000),
                               {{0, 14'800}, {15'200, 19'900}, {20'199, 24'800}, {25'200, 40'000}});
  ASSERT_TRUE(tie);
  // The midpoints 15 000 and 25 000 are both 5000 from the middle.
  EXPECT_EQ(tie->first.cut_end_ms, 15'000);
  // The second half keeps its parent's index instead of taking the next number.
  EXPECT_EQ(tie->second.index, 0u);
}

TEST(CloudSentAudio, PauseSkippingThresholds) {
  // The pauses last 600 and 599 ms, one on each side of the threshold used first. A skipped pause
  // keeps 180 ms at either end, so 1000 to 1600 loses the part from 1180 to 1420.
  const std::vector<MsRange> speech{{0, 1000}, {1600, 2000}, {2599, 3000}};
  const Chunk c = chunk_of(0, 3000);
  // 600 ms is skipped, 599 ms is kept.
  EXPECT_EQ(SentAudio::plan(c, speech, 600).pieces, (std::vector<MsRange>{{0, 1180}, {1420, 3000}}));
  // A threshold of zero turns skipping off altogether.
  EXPECT_EQ(SentAudio::plan(c, speech, 0).pieces, (std::vector<MsRange>{{0, 3000}}));
  // Below 362 the threshold is 361.
  EXPECT_EQ(SentAudio::plan(c, {{0, 1000}, {1361, 2000}}, 100).pieces,
            (std::vector<MsRange>{{0, 1180}, {1181, 3000}}));
  // A pause of 360 ms is entirely used up by the two kept ends of 180 ms, so there is nothing to
  // remove. One of 361 ms loses a single millisecond, as above.
  EXPECT_EQ(SentAudio::plan(c, {{0, 1000}, {1360, 2000}}, 100).pieces, (std::vector<MsRange>{{0, 3000}}));
}

TEST(CloudSentAudio, MappingBack) {
  const SentAudio sent{{{1000, 3000}, {5000, 6000}}};
  struct Case {
    std::int64_t t;
    bool is_end;
    std::int64_t want;
  };
  // The pieces last 2000 and 1000 ms. Upload time 2000 is the joint: a word's end belongs to the
  // first piece, 3000, and a start to the second, 5000. Time 2500 is 500 ms into the second piece,
  // so 5500. Times outside the upload are clamped to its first or last real moment.
  for (const Case c : {Case{2000, true, 3000}, Case{2000, false, 5000}, Case{9999, false, 6000}, Case{-5, false, 1000},
                       Case{0, false, 1000}, Case{2500, true, 5500}}) {
    EXPECT_EQ(sent.to_real_ms(c.t, c.is_end), c.want) << c.t << " " << c.is_end;
  }
  // With nothing sent there is no time to map to, and the result is 0 instead of an access to a
  // missing piece.
  EXPECT_EQ(SentAudio{}.to_real_ms(5, true), 0);
}

TEST(CloudGoodTakes, MarkersSelectTakes) {
  // The 1 s pause stays inside a take, while the 3 s pauses separate takes.
  const std::vector<MsRange> speech{{0, 1000}, {2000, 3000}, {6000, 7000}, {10'000, 11'000}};
  // takes: (0,3000), (6000,7000), (10000,11000)
  EXPECT_EQ(good_takes(speech, {4000}), (std::vector<MsRange>{{0, 3000}}));
  // The start of a take belongs to it; a marker there does not select the take before.
  EXPECT_EQ(good_takes(speech, {6000}), (std::vector<MsRange>{{6000, 7000}}));
  // A marker before the first take selects nothing.
  EXPECT_EQ(good_takes(speech, {-1}), std::vector<MsRange>{});
  // Markers need not be sorted. The late one selects the last take, and the result still comes in
  // time order.
  EXPECT_EQ(good_takes(speech, {99'000, 500}), (std::vector<MsRange>{{0, 3000}, {10'000, 11'000}}));
  // The take from 0 to 3000 is reduced to the speech inside it, without the pause.
  EXPECT_EQ(speech_within(speech, {{0, 3000}}), (std::vector<MsRange>{{0, 1000}, {2000, 3000}}));
}

TEST(CloudAnswer, BothFormsAndRefusals) {
  const auto obj = read_answer(R"({"text":"hola","segments":[{"start":0.5,"end":1,"text":"hola"}],"extra":[1,{"a":2}]})");
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->text, "hola");
  // Fields that are missing stay absent instead of becoming empty, and the unknown "extra" is
  // skipped.
  EXPECT_FALSE(obj->language);
  EXPECT_FALSE(obj->words);
  // The positional form lists text, language, segments and words in that order. A word given
  // without times gets zeros.
  const auto pos = read_answer(R"(["hola", null, [[0.5, 1, "hola"]], [["hola"]]])");
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->segments, obj->segments);
  EXPECT_EQ((*pos->words)[0], (RelayWord{"hola", 0, 0}));

  struct Bad {
    const char* body;
    AnswerFault fault;
  };
  // Incomplete means the body ends too early, Syntax that it is not JSON or has something after
  // it, and Data that it is valid JSON of the wrong shape: a wrong type, a repeated key, a null
  // time or a fifth position.
  for (const Bad b : {Bad{"{\"text\":\"a\"", AnswerFault::Incomplete}, Bad{"{\"text\":}", AnswerFault::Syntax},
                      Bad{"<html></html>", AnswerFault::Syntax}, Bad{"{\"text\":1}", AnswerFault::Data},
                      Bad{"{\"text\":\"a\",\"text\":\"b\"}", AnswerFault::Data},
                      Bad{"{\"segments\":[{\"start\":null}]}", AnswerFault::Data},
                      Bad{"[\"a\",null,null,null,1]", AnswerFault::Data}, Bad{"{} x", AnswerFault::Syntax}}) {
    const auto r = read_answer(b.body);
    ASSERT_FALSE(r) << b.body;
    EXPECT_EQ(r.error(), b.fault) << b.body;
  }
}

TEST(CloudAnswer, WrittenInFixedOrderWithNulls) {
  RelayTranscription t;
  t.text = "a";
  t.segments = std::vector<RelaySegment>{{0.25, 1.0, "a"}};
  EXPECT_EQ(write_answer(t), R"({"text":"a","language":null,"segments":[{"start":0.25,"end":1.0,"text":"a"}],"words":null})");
  // The written form has to read back as an equal value, absent fields included.
  EXPECT_EQ(*read_answer(write_answer(t)), t);
}

TEST(CloudCompose, RelayNumbersSaturate) {
  // NaN compares false with everything and cannot be converted to an integer meaningfully, so it
  // becomes 0. Values out of range stop at the limits, and half a millisecond is rounded away from
  // zero.
  EXPECT_EQ(seconds_to_ms(std::nan("")), 0);
  EXPECT_EQ(seconds_to_ms(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(seconds_to_ms(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(seconds_to_ms(0.0005), 1);
  EXPECT_EQ(seconds_to_ms(-0.0005), -1);
  // Multiplying this value by a million would overflow, which is undefined for signed integers, so
  // the result stops at the maximum.
  EXPECT_EQ(ms_to_ns(std::numeric_limits<std::int64_t>::max() / 1000), std::numeric_limits<std::int64_t>::max());
}

TEST(CloudCompose, EmptyAndTextOnlyAnswers) {
  const Chunk c = chunk_of(0, 2000);
  const SentAudio sent{{{0, 2000}}};
  for (const auto* body : {"{}", R"({"text":"   ","segments":[{"start":0,"end":1,"text":" "}]})"}) {
    const auto r = words_for_sent(*read_answer(body), c, sent, {{0, 2000}});
    EXPECT_TRUE(r.words.empty()) << body;
    // No words also means nothing was estimated; a silent chunk must not mark the transcription as
    // having estimated times.
    EXPECT_FALSE(r.estimated) << body;
  }
  const auto r = words_for_sent(*read_answer(R"({"text":"uno dos"})"), c, sent, {{0, 2000}});
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_TRUE(r.estimated);
  // Both words weigh the same, so each gets half of the 2000 ms of speech.
  EXPECT_EQ(r.words[0], w("uno", 0, 1000));
  EXPECT_EQ(r.words[1], w("dos", 1000, 2000));
}

TEST(CloudCompose, DerivedWordsByWeightAndPauses) {
  // The weights are 4, 1 and 5, ten in total over 1000 ms, so the words get 400, 100 and 500 ms.
  EXPECT_EQ(derive_words("abcd e fghij", 0, 1000, {{0, 1000}}),
            (std::vector<Word>{w("abcd", 0, 400), w("e", 400, 500), w("fghij", 500, 1000)}));
  // Two spans: the middle word would cross the pause and goes to the side holding more of it.
  const auto split = derive_words("aaaa bbbb cccc", 0, 2000, {{0, 500}, {1500, 2000}});
  ASSERT_EQ(split.size(), 3u);
  // Each word gets a third of the 1000 ms of speech, so the middle one runs from about 333 to 667
  // and crosses the pause at 500. The test accepts either side but no word that reaches into the
  // pause.
  for (const auto& word : split) {
    const bool first = word.end_ns <= 500'000'000;
    const bool second = word.start_ns >= 1'500'000'000;
    EXPECT_TRUE(first || second) << word.text;
  }
  // Less than 60 ms of speech per word: spread over the whole span, pause included.
  EXPECT_EQ(derive_words("a b", 0, 1000, {{0, 100}}), (std::vector<Word>{w("a", 0, 500), w("b", 500, 1000)}));
  EXPECT_EQ(weight("—"), 1.0);
  // Letters are counted as characters, not bytes, and the comma adds nothing. A lone dash still
  // weighs 1, so its share cannot be zero.
  EXPECT_EQ(weight("niño,"), 4.0);
}

TEST(CloudCompose, ShortSegmentSpreadsToTheEndOfTheSentRange) {
  const Chunk c = chunk_of(0, 3000);
  const SentAudio sent{{{0, 3000}}};
  const auto r = words_for_sent(*read_answer(R"({"segments":[{"start":1,"end":1.02,"text":"uno dos"}]})"), c, sent,
                                {{0, 3000}});
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(r.words[0].start_ns, 1'000'000'000);
  // The segment offers 20 ms for two words, too little to be real, so its end is ignored and the
  // words spread from 1 s to the end of the sent range.
  EXPECT_EQ(r.words[1].end_ns, 3'000'000'000);
}

// Builds an answer whose segment has ten tokens but whose word list holds the first few, so the
// share of matches can be set exactly. Word i runs from i to i.5 seconds; matched may be at most
// 10, the size of the table.
std::string ten_tokens_answer(int matched) {
  static const char* tokens[] = {"uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve", "diez"};
  std::string words;
  for (int i = 0; i < matched; ++i) {
    if (i) words += ",";
    words += "{\"word\":\"" + std::string(tokens[i]) + "\",\"start\":" + std::to_string(i) + ",\"end\":" +
             std::to_string(i) + ".5}";
  }
  return R"({"segments":[{"start":0,"end":10,"text":"uno dos tres cuatro cinco seis siete ocho nueve diez"}],"words":[)" +
         words + "]}";
}

TEST(CloudCompose, SeventyPercentOfTokensMustMatch) {
  const Chunk c = chunk_of(0, 10'000);
  const SentAudio sent{{{0, 10'000}}};
  const auto seven = words_for_sent(*read_answer(ten_tokens_answer(7)), c, sent, {{0, 10'000}});
  // Seven matches out of ten are just enough to use the relay's own times; six make it fall back
  // to estimated ones.
  EXPECT_FALSE(seven.estimated);
  ASSERT_EQ(seven.words.size(), 10u);
  EXPECT_EQ(seven.words[0], w("uno", 0, 500));
  // The three unmatched tokens after the last match sit at its end.
  EXPECT_EQ(seven.words[9].start_ns, 6'500'000'000);
  const auto six = words_for_sent(*read_answer(ten_tokens_answer(6)), c, sent, {{0, 10'000}});
  EXPECT_TRUE(six.estimated);
}

TEST(CloudCompose, AlignmentLookAheadAndPunctuation) {
  const SentAudio sent{{{0, 10'000}}};
  // "c" is five places after the cursor: not matched; the dash joins "a".
  std::vector<RelayWord> words{{"x", 0, 0.1}, {"x", 0.1, 0.2}, {"x", 0.2, 0.3}, {"x", 0.3, 0.4}, {"c", 0.4, 0.5},
                               {"a", 1, 2}};
  auto r = align_provider_words({{0, 10, "a — c"}}, words, sent);
  // The list has "c" before "a", so at most one of the two tokens can match in order, and half is
  // below the required share.
  EXPECT_FALSE(r);
  words = {{"a", 1, 2}, {"c", 3, 4}};
  r = align_provider_words({{0, 10, "— a — c"}}, words, sent);
  ASSERT_TRUE(r);
  // A dash has no time of its own and is attached to the word before it. The leading one has no
  // such word and is dropped.
  EXPECT_EQ(*r, (std::vector<Word>{w("a —", 1000, 2000), w("c", 3000, 4000)}));
  // Times go through the shrunk pauses: 1.5 s of uploaded audio is 2 s later in the session.
  const SentAudio shrunk{{{0, 1000}, {1500, 3000}}};
  r = align_provider_words({{0, 3, "a"}}, {{"a", 1.5, 2.0}}, shrunk);
  ASSERT_TRUE(r);
  // The first piece holds 1000 ms, so 1.5 s is 500 ms into the piece starting at 1500, giving
  // 2000; the end at 2.0 s gives 2500.
  EXPECT_EQ(r->front(), w("a", 2000, 2500));
}

TEST(CloudMerge, OrdinarySeamDropsTheRepeatedWord) {
  const auto out = merge_chunks({{chunk_of(0, 5000), {w("hola", 0, 500), w("mundo", 4000, 4900)}},
                                 {chunk_of(4800, 9000), {w("Mundo,", 4800, 5200), w("adiós", 5300, 6000)}}},
                                1000);
  // The words are compared without capitals or punctuation, so "Mundo," starting at 4800 repeats
  // "mundo", which ends at 4900. The copy from the earlier chunk stays.
  EXPECT_EQ(out, (std::vector<Word>{w("hola", 0, 500), w("mundo", 4000, 4900), w("adiós", 5300, 6000)}));
}

TEST(CloudMerge, ForcedSeamMatchesOrCutsAtMidpoints) {
  // The two chunks meet at the forced cut of 10 000, and both sent the audio from 9000 to 11 000.
  Chunk a = chunk_of(0, 11'000, false, true);
  a.cut_end_ms = 10'000;
  Chunk b = chunk_of(9000, 20'000, true, false);
  b.cut_start_ms = 10'000;
  // Both chunks heard the overlapping second the same way: each word once.
  auto out = merge_chunks({{a, {w("uno", 8000, 9000), w("dos", 9500, 10'200), w("tres", 10'300, 10'900)}},
                           {b, {w("dos", 9550, 10'250), w("tres", 10'350, 10'950), w("cuatro", 11'000, 12'000)}}},
                          1000);
  // Matched words keep the first chunk's times. "tres" stays there although its midpoint, 10 600,
  // lies past the cut.
  EXPECT_EQ(out, (std::vector<Word>{w("uno", 8000, 9000), w("dos", 9500, 10'200), w("tres", 10'300, 10'900),
                                    w("cuatro", 11'000, 12'000)}));
  // Nothing matches: the cut decides by midpoints.
  out = merge_chunks({{a, {w("uno", 8000, 9000), w("dos", 9900, 10'400)}},
                      {b, {w("tos", 9400, 9800), w("tres", 10'300, 10'900)}}},
                     1000);
  // "dos" has its midpoint at 10 150, past the cut, and leaves the first chunk; "tos", at 9600,
  // lies before it and leaves the second. Both disappear, while "tres" at 10 600 stays.
  EXPECT_EQ(out, (std::vector<Word>{w("uno", 8000, 9000), w("tres", 10'300, 10'900)}));
}

}  // namespace

}  // namespace cloud_plan_test
