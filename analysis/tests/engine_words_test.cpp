// Recognised words to transcript words and segments: times, clamping, spreading, confidences,
// replacements, segment cuts and the vocabulary prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/engine/words.hpp"

namespace engine_words_test {

namespace {

namespace engine = analysis::engine;
using analysis::asr_protocol::AsrSegment;
using analysis::asr_protocol::AsrWord;
using contracts::media::Word;
using contracts::traits::Replacement;

// Recogniser times go in as milliseconds and transcript times come out as nanoseconds, so each
// expected time below is scaled by this factor.
constexpr std::int64_t kMs = 1'000'000;

AsrSegment seg(std::int64_t t0, std::int64_t t1, std::string text, std::vector<AsrWord> words = {}) {
  AsrSegment s;
  s.t0_ms = t0;
  s.t1_ms = t1;
  s.text = std::move(text);
  s.words = std::move(words);
  return s;
}

TEST(WordsFromSegments, TextWithoutWordTimesIsSpreadAndNotReplaced) {
  // The segment starts and ends at 1000 ms, yet its words still get time: the text is spread over
  // at least 1 ms in equal shares, here 500,000 ns for each of two words. The rule for "hola" is
  // passed on purpose, and the word must come out untouched.
  const auto words = engine::words_from_segments({seg(1000, 1000, "hola mundo")}, 0, {{"hola", "Ola"}});
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "hola");
  EXPECT_EQ(words[0].start_ns, 1000 * kMs);
  EXPECT_EQ(words[0].end_ns, 1000 * kMs + kMs / 2);
  EXPECT_EQ(words[1].end_ns, 1001 * kMs);
  EXPECT_FALSE(words[0].confidence);
}

TEST(WordsFromSegments, TimesClampedOrderedAndOffset) {
  // Clamping and ordering happen in segment time, and the -10 ms offset is added last. "b" asks
  // for 200 to 1200 ms: its start rises to 300, where "a" ends, its end drops to 900, and it comes
  // out as 290 to 890. The blank word and the blank segment give no output.
  const auto words = engine::words_from_segments(
      {seg(100, 900, "", {{" a", 50, 300, 1.3f}, {"b", 200, 1200, -0.2f}, {"   ", 0, 1, 1}, {"c", 950, 600, 0.5f}}),
       seg(0, 0, "   ")},
      -10 * kMs, {});
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].text, "a");
  EXPECT_EQ(words[0].start_ns, 90 * kMs);  // clamped to the segment's start, then shifted
  EXPECT_EQ(words[0].confidence, 1.0f);
  EXPECT_EQ(words[1].start_ns, 290 * kMs);  // not before the previous end
  EXPECT_EQ(words[1].end_ns, 890 * kMs);    // clamped to the segment's end
  EXPECT_EQ(words[1].confidence, 0.0f);
  EXPECT_EQ(words[2].start_ns, 890 * kMs);
  EXPECT_EQ(words[2].end_ns, 890 * kMs);  // an end before the start ends at the start
}

TEST(Replacements, Table) {
  struct Case {
    const char* word;
    std::vector<Replacement> reps;
    const char* want;  // nullptr: unchanged
  };
  // Matching ignores case, accents, edge punctuation and inner hyphens or spaces, and the edge
  // punctuation survives the swap. A rule has to cover the whole word, so "ácido" is not half of
  // "ácido fólico". The first matching rule wins, and a word or rule with no letters or digits
  // matches nothing.
  const Case cases[] = {
      {"¡Hola!", {{"hola", "Ola"}}, "¡Ola!"},
      {"covid-19,", {{"COVID 19", "COVID-19"}}, "COVID-19,"},
      {"ácido", {{"ácido fólico", "AF"}}, nullptr},
      {"acidofolico", {{"ácido fólico", "AF"}}, "AF"},
      {"eh,", {{"eh", ""}}, ","},
      {"tsh", {{"TSH", "uno"}, {"tsh", "dos"}}, "uno"},
      {"...", {{"...", "x"}}, nullptr},
      {"palabra", {{"  ", "x"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    std::vector<Word> words{{c.word, 0, 1, std::nullopt}};
    engine::apply_replacements(words, c.reps);
    EXPECT_EQ(words[0].text, c.want ? c.want : c.word);
  }
}

// Every word lasts 100 ms, and gap_ns is the exact silence between one word's end and the next
// one's start.
std::vector<Word> plain(int n, std::int64_t gap_ns = 0) {
  std::vector<Word> w;
  std::int64_t at = 0;
  for (int i = 0; i < n; ++i) {
    w.push_back({"w" + std::to_string(i), at, at + 100 * kMs, std::nullopt});
    at += 100 * kMs + gap_ns;
  }
  return w;
}

TEST(Resegment, CutsAtSizePauseAndSentenceEnd) {
  // A segment closes at 45 words, so 100 words without pauses give 45, 45 and 10.
  const auto hundred = engine::resegment(plain(100));
  ASSERT_EQ(hundred.size(), 3u);
  EXPECT_EQ(hundred[0].words.size(), 45u);
  EXPECT_EQ(hundred[2].words.size(), 10u);
  EXPECT_EQ(hundred[0].text.substr(0, 6), "w0 w1 ");
  EXPECT_FALSE(hundred[0].edited);
  EXPECT_NE(hundred[0].id, hundred[1].id);

  // A pause of exactly 1.2 s keeps the words together; one nanosecond more cuts.
  EXPECT_EQ(engine::resegment(plain(2, 1'200'000'000)).size(), 1u);
  EXPECT_EQ(engine::resegment(plain(2, 1'200'000'001)).size(), 2u);
  EXPECT_TRUE(engine::resegment({}).empty());

  auto words = plain(6);
  // The full stops of "Dr." and "etc." do not end a sentence, but the question mark of "etc?"
  // does, so the cut falls after the fifth word.
  const char* texts[] = {"El", "Dr.", "dijo", "etc.", "etc?", "dijo."};
  for (int i = 0; i < 6; ++i) words[i].text = texts[i];
  const auto segs = engine::resegment(words);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].text, "El Dr. dijo etc. etc?");
  EXPECT_EQ(segs[1].text, "dijo.");
  EXPECT_EQ(segs[0].start_ns, 0);
  EXPECT_EQ(segs[0].end_ns, words[4].end_ns);
}

TEST(BuildPrompt, Table) {
  EXPECT_EQ(engine::build_prompt({"  ", "ácido fólico", "TSH"}), "Vocabulario: ácido fólico, TSH.");
  EXPECT_EQ(engine::build_prompt({}), "");
  EXPECT_EQ(engine::build_prompt({" ", ""}), "");
  // The first term that does not fit ends the list: 599 bytes is refused and the short "b" after
  // it is not tried, while 598 bytes still fits.
  EXPECT_EQ(engine::build_prompt({std::string(599, 'a'), "b"}), "");
  EXPECT_EQ(engine::build_prompt({std::string(598, 'a'), "b"}), "Vocabulario: " + std::string(598, 'a') + ".");
  // 590 + 8 = 598 passes the test, and the ", " brings the list to 600 bytes, which leaves no room
  // for "c".
  const auto p = engine::build_prompt({std::string(590, 'a'), "bbbbbbbb", "c"});
  // The separator is not counted in the test: the list may reach 600 bytes, then nothing more fits.
  EXPECT_EQ(p, "Vocabulario: " + std::string(590, 'a') + ", bbbbbbbb.");
}

}  // namespace

}  // namespace engine_words_test
