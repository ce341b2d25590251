// Words and segments rebuilt from the recogniser's tokens (over a fake token source), and the
// small conversions of the speech program.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analysis/asr/recognition.hpp"

namespace asr_recognition_test {

namespace {

using namespace analysis::asr;
using analysis::asr_protocol::AsrSegment;
using analysis::asr_protocol::AsrWord;

// Tokens with this id or a higher one are kept out of words even when their text looks ordinary:
// the cases below use 50257, 50300 and 50365 for that.
constexpr std::int32_t kEot = 50257;

// Times are in centiseconds, as the source reports them, while the expected words are in
// milliseconds: a t1 of 54 becomes 540. The text may be null.
struct FakeToken {
  std::int32_t id;
  const char* text;
  float p;
  std::int64_t t0;
  std::int64_t t1;
};
struct FakeSegment {
  const char* text;
  std::int64_t t0;
  std::int64_t t1;
  float no_speech;
  std::vector<FakeToken> tokens;
};

// Serves the tables by index without checking bounds, so the code under test must stay below
// segment_count and token_count. The texts are string literals and outlive the object, which makes
// it fine to hand out bare pointers.
class FakeTokens final : public TokenSource {
 public:
  explicit FakeTokens(std::vector<FakeSegment> s) : segs_(std::move(s)) {}
  std::int32_t eot() const override { return kEot; }
  int segment_count() const override { return static_cast<int>(segs_.size()); }
  int token_count(int s) const override { return static_cast<int>(segs_[s].tokens.size()); }
  std::int32_t token_id(int s, int i) const override { return segs_[s].tokens[i].id; }
  const char* token_text(int s, int i) const override { return segs_[s].tokens[i].text; }
  TokenData token_data(int s, int i) const override {
    const auto& t = segs_[s].tokens[i];
    return {t.p, t.t0, t.t1};
  }
  const char* segment_text(int s) const override { return segs_[s].text; }
  std::int64_t segment_t0(int s) const override { return segs_[s].t0; }
  std::int64_t segment_t1(int s) const override { return segs_[s].t1; }
  float segment_no_speech_prob(int s) const override { return segs_[s].no_speech; }

 private:
  std::vector<FakeSegment> segs_;
};

// The segment text "x" keeps the segment even when its tokens give no word, so a case without
// words ends in an empty list. The check on segs avoids indexing an empty vector should that rule
// change.
std::vector<AsrWord> words_of(std::vector<FakeToken> tokens) {
  auto segs = build_segments(FakeTokens({{"x", 0, 100, 0.1f, std::move(tokens)}}));
  return segs.empty() ? std::vector<AsrWord>{} : segs[0].words;
}

TEST(AsrWords, BuildsWordsFromTokens) {
  struct Case {
    const char* name;
    std::vector<FakeToken> tokens;
    std::vector<AsrWord> words;
  };
  // A word's probability is the mean over its kept tokens: 0.5 for " hola" and 1.0 for the comma
  // give 0.75. It starts at its first token's t0 and ends at the latest t1, never before the
  // start. The bytes must be joined before they are checked as UTF-8, because C3 and B3 are each
  // invalid alone but form "ó" together. The probabilities are exact binary fractions, so plain
  // equality works.
  const std::vector<Case> cases = {
      {"comma joins the word before it",
       {{50364, "[_BEG_]", 0.9f, 0, 0}, {1, " hola", 0.5f, 0, 54}, {3, ",", 1.0f, 54, 54}, {2, " mundo", 0.25f, 54, 100}},
       {{"hola,", 0, 540, 0.75f}, {"mundo", 540, 1000, 0.25f}}},
      {"leading space begins a word, a piece without one joins it",
       {{10, " Ibu", 0.5f, 0, 10}, {11, "profeno", 0.5f, 10, 30}},
       {{"Ibuprofeno", 0, 300, 0.5f}}},
      {"the first kept token begins a word without a space",
       {{10, "hola", 0.5f, 2, 5}, {11, " y", 0.5f, 5, 6}},
       {{"hola", 20, 50, 0.5f}, {"y", 50, 60, 0.5f}}},
      {"special and marked tokens never reach a word",
       {{kEot, " eot", 1.0f, 0, 1}, {50365, " ts", 1.0f, 0, 1}, {5, "[_TT_50]", 1.0f, 0, 1}, {6, "<|es|>", 1.0f, 0, 1},
        {7, " sí", 0.5f, 1, 2}},
       {{"sí", 10, 20, 0.5f}}},
      {"one-byte texts are never taken for marks",
       {{8, "[", 0.5f, 0, 1}, {9, "]", 0.5f, 1, 2}},
       {{"[]", 0, 20, 0.5f}}},
      {"null and empty texts skipped",
       {{8, nullptr, 0.5f, 0, 1}, {9, "", 0.5f, 0, 1}, {10, " a", 0.5f, 3, 4}},
       {{"a", 30, 40, 0.5f}}},
      {"a character split over two tokens comes out whole",
       {{10, " canci\xC3", 0.5f, 0, 10}, {11, "\xB3n", 0.5f, 10, 20}},
       {{"canción", 0, 200, 0.5f}}},
      {"an invalid sequence becomes U+FFFD",
       {{10, " a\xFF", 0.5f, 0, 10}},
       {{"a\xEF\xBF\xBD", 0, 100, 0.5f}}},
      {"t1 before t0 gives t1 equal to t0",
       {{10, " a", 0.5f, 30, 20}},
       {{"a", 300, 300, 0.5f}}},
      {"a later token's earlier t1 does not shrink the word",
       {{10, " ab", 0.5f, 10, 40}, {11, "c", 0.5f, 20, 30}},
       {{"abc", 100, 400, 0.5f}}},
      {"a blank word is dropped",
       {{4, " ", 0.5f, 0, 1}, {10, " a", 0.5f, 1, 2}},
       {{"a", 10, 20, 0.5f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(words_of(c.tokens), c.words);
  }
}

TEST(AsrWords, FlushFinishesOnlyAWordUnderConstruction) {
  std::vector<AsrWord> words;
  std::optional<WordInProgress> none;
  flush(none, words);
  EXPECT_TRUE(words.empty());
  // The fields are the raw text, start and end in centiseconds, the sum of the probabilities and
  // the token count. Flushing trims the text, gives 10 and 20 ms, and divides 1.5 by 2 for 0.75.
  std::optional<WordInProgress> w = WordInProgress{"  hola ", 1, 2, 1.5f, 2};
  flush(w, words);
  // The word must be cleared after it is stored, or the next flush would add it again.
  EXPECT_FALSE(w);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0], (AsrWord{"hola", 10, 20, 0.75f}));
}

TEST(AsrSegments, KeepsSegmentsWithTextOrWords) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto segs = build_segments(FakeTokens({
      {" hola, mundo ", 0, 100, 0.25f, {{1, " hola", 0.5f, 0, 50}}},
      {"   ", 100, 200, 0.5f, {{kEot, " x", 1.0f, 0, 1}}},           // blank text, nothing kept: dropped
      {"", 200, 300, 0.5f, {{2, " sí", 1.0f, 20, 30}}},             // empty text, kept token: present
      {"[_extra_token_42019]", 300, 1038, nan, {{50300, "x", 1.0f, 0, 1}}},  // text without words: present
      {nullptr, 400, 500, 0.5f, {}},                                 // nothing at all: dropped
  }));
  // Three of the five remain: either a non-blank text or at least one word is enough to keep a
  // segment.
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0], (AsrSegment{0, 1000, "hola, mundo", 0.25f, {{"hola", 0, 500, 0.5f}}}));
  EXPECT_EQ(segs[1], (AsrSegment{2000, 3000, "", 0.5f, {{"sí", 200, 300, 1.0f}}}));
  // The end at 1038 becomes 10380 ms and the NaN probability becomes 0, while the text stays
  // although its one token is special.
  EXPECT_EQ(segs[2], (AsrSegment{3000, 10380, "[_extra_token_42019]", 0.0f, {}}));
}

TEST(AsrConversions, VadTimesRoundHalvesAwayFromZero) {
  struct Case {
    float cs;
    std::int64_t ms;
  };
  // 12.25 is exact in binary, so 122.5 ms is a true half and goes to 123, or to -123 below zero.
  // NaN gives 0. Values too large for 64 bits stop at the limits, because converting them directly
  // is undefined in C++.
  const std::vector<Case> cases = {
      {12.25f, 123}, {12.2f, 122}, {0.0f, 0}, {102.0f, 1020}, {-12.25f, -123},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<std::int64_t>::max()},
      {1e30f, std::numeric_limits<std::int64_t>::max()},
      {-std::numeric_limits<float>::infinity(), std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(centiseconds_to_ms(c.cs), c.ms) << c.cs;
}

TEST(AsrConversions, ShortWindowContextDurationAndTexts) {
  // The table fits samples / 320 + 128, held between 256 and 1500. With 41279 samples the whole
  // division gives 128, so 256; one sample more gives 129, so 257. For 160000 it is 500 + 128 =
  // 628, and 480000 would give 1628 and stops at 1500.
  for (auto [samples, ctx] : std::vector<std::pair<std::size_t, int>>{
           {0, 256}, {32000, 256}, {41279, 256}, {41280, 257}, {160000, 628}, {480000, 1500}, {10000000, 1500}})
    EXPECT_EQ(short_window_audio_ctx(samples), ctx) << samples;
  // At 16000 samples a second, the remainder is cut off and not rounded: 8 samples are half a
  // millisecond and give 0, and 15999 give 999.
  EXPECT_EQ(duration_ms(16000), 1000);
  EXPECT_EQ(duration_ms(8), 0);
  EXPECT_EQ(duration_ms(15999), 999);
  EXPECT_EQ(clamp_percent(127), 100);
  EXPECT_EQ(clamp_percent(-1), 0);
  EXPECT_EQ(clamp_percent(46), 46);
  EXPECT_EQ(inference_error_text(-1), "Failed to calculate the spectrogram for some reason.");
  EXPECT_EQ(inference_error_text(7), "Failed to run the encoder.");
  EXPECT_EQ(inference_error_text(8), "Failed to run the decoder.");
  // Codes without a text of their own fall back to a general one that carries the number.
  EXPECT_EQ(inference_error_text(-7), "Generic whisper error. Varies depending on the function. Error code: -7");
}

TEST(AsrConversions, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim(" \t\nhola\r\n"), "hola");
  // The literal is split because a hex escape takes in each hex digit that follows: without the
  // gap, the "a" would become part of \xA0.
  EXPECT_EQ(trim("\xC2\xA0" "a b" "\xE3\x80\x80"), "a b");  // no-break space, ideographic space
  // Two bytes, C3 B1, that must survive together: white space is judged by character and not by
  // byte.
  EXPECT_EQ(trim("ñ"), "ñ");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
}

}  // namespace

}  // namespace asr_recognition_test
