// The script aligner on hand-made scripts: token numbering around punctuation-only tokens, the
// acceptance thresholds, the search window, jumps back and forward, the reading-rate estimate
// and which of two equal matches wins.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/align/align.hpp"

namespace align_test {

namespace {

using analysis::align::AlignStep;
using analysis::align::AlignUpdate;
using analysis::align::ScriptAligner;
using Heard = std::vector<std::string>;

// A script of `n` distinct short words "w0 w1 ... w(n-1)"; words under five characters are only
// ever similar to themselves, so every entry matches exactly one recognised word.
std::string script(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) s += ' ';
    s += "w" + std::to_string(i);
  }
  return s;
}

// Script words `from` to `to` - 1.
Heard said(std::size_t from, std::size_t to) {
  Heard h;
  for (std::size_t i = from; i < to; ++i) h.push_back("w" + std::to_string(i));
  return h;
}

// `n` recognised words found nowhere in the script.
Heard noise(std::size_t n) {
  Heard h;
  for (std::size_t i = 0; i < n; ++i) h.push_back("zz" + std::to_string(i));
  return h;
}

Heard operator+(Heard a, const Heard& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ScriptAligner, NumbersEveryTokenButKeepsOnlyWordsThatNormalise) {
  const ScriptAligner a("¿Qué tal? — Bien.");
  ASSERT_EQ(a.words().size(), 3U);
  EXPECT_EQ(a.words()[0].text, "que");
  EXPECT_EQ(a.words()[0].token, 0U);
  EXPECT_EQ(a.words()[1].text, "tal");
  EXPECT_EQ(a.words()[1].token, 1U);
  EXPECT_EQ(a.words()[2].text, "bien");
  EXPECT_EQ(a.words()[2].token, 3U);
  EXPECT_EQ(a.total(), 4U);
  EXPECT_EQ(a.word_index_at(2), 3U);
  EXPECT_EQ(a.word_index_at(3), 4U);

  // Runs of white space of any kind separate; leading and trailing ones give no token.
  const ScriptAligner b("\u00A0 uno\t\n dos\u2003 ");
  EXPECT_EQ(b.total(), 2U);
  EXPECT_EQ(b.words()[1].token, 1U);
}

TEST(ScriptAligner, NoInputWithoutScriptWordsOrRecognisedWords) {
  struct Case {
    const char* script;
    Heard heard;
    std::uint32_t word_index;
  };
  const Case cases[] = {
      {"", {"hola"}, 0},
      {"— ... ¿ !", {"hola"}, 4},
      {"Hola a todos", {}, 0},
      {"Hola a todos", {"¿", "...", "—", ""}, 0},
  };
  for (const auto& c : cases) {
    ScriptAligner a(c.script);
    const AlignUpdate u = a.update(c.heard, 1.0);
    EXPECT_EQ(u.step, AlignStep::NoInput) << c.script;
    EXPECT_EQ(u.word_index, c.word_index) << c.script;
    EXPECT_EQ(u.confidence, 0.0F) << c.script;
    EXPECT_EQ(a.cursor(), 0U);
    EXPECT_FALSE(a.last_accept().has_value());
  }
}

// One recognised word has m - 2 below zero, so every row may end the alignment; it is trusted
// only at the start of the script.
TEST(ScriptAligner, SingleWordIsTrustedOnlyAtTheStart) {
  ScriptAligner a("— Hola, buenos días.");
  AlignUpdate u = a.update({"HOLA"}, 1.0);
  EXPECT_EQ(u.step, AlignStep::Follow);
  EXPECT_EQ(a.cursor(), 1U);
  EXPECT_EQ(u.word_index, 2U);  // "buenos", after the dash and "Hola,"
  EXPECT_EQ(u.confidence, 1.0F);
  ASSERT_TRUE(a.last_accept().has_value());
  EXPECT_EQ(*a.last_accept(), 1.0);

  ScriptAligner b(script(20));
  b.seek(5);
  u = b.update({"w5"}, 1.0);
  EXPECT_EQ(u.step, AlignStep::NoMatch);
  EXPECT_EQ(u.confidence, 1.0F);
  EXPECT_EQ(b.cursor(), 5U);
  EXPECT_FALSE(b.last_accept().has_value());

  ScriptAligner c(script(20));
  u = c.update({"zz"}, 1.0);
  EXPECT_EQ(u.step, AlignStep::NoMatch);
  EXPECT_EQ(u.confidence, 0.0F);
}

TEST(ScriptAligner, AcceptsOnlyEnoughMatchedWords) {
  struct Case {
    const char* name;
    Heard heard;
    AlignStep step;
    float confidence;
    std::size_t cursor;
  };
  const Case cases[] = {
      {"2 of 5", said(0, 2) + noise(3), AlignStep::NoMatch, 0.4F, 0},
      {"7 of 14", said(0, 7) + noise(7), AlignStep::Follow, 0.5F, 9},
      {"6 of 14", said(0, 6) + noise(8), AlignStep::NoMatch, 6.0F / 14.0F, 0},
      {"2 of 2", said(0, 2), AlignStep::Follow, 1.0F, 2},
      {"1 of 2", said(0, 1) + noise(1), AlignStep::NoMatch, 0.5F, 0},
      // Only the last 14 words count: the six leading unknown words are dropped.
      {"last 14 of 20", noise(6) + said(0, 14), AlignStep::Follow, 1.0F, 14},
  };
  for (const auto& c : cases) {
    ScriptAligner a(script(200));
    const AlignUpdate u = a.update(c.heard, 1.0);
    EXPECT_EQ(u.step, c.step) << c.name;
    EXPECT_FLOAT_EQ(u.confidence, c.confidence) << c.name;
    EXPECT_EQ(a.cursor(), c.cursor) << c.name;
    EXPECT_EQ(a.last_accept().has_value(), c.step != AlignStep::NoMatch) << c.name;
  }
}

TEST(ScriptAligner, MovesByWhereTheMatchEnds) {
  struct Case {
    const char* name;
    std::uint32_t seek;
    Heard heard;
    AlignStep step;
    std::size_t cursor;
  };
  const Case cases[] = {
      {"just ahead", 6, said(7, 9), AlignStep::Follow, 9},
      {"words said after the match move the target on", 6, said(7, 10) + noise(1), AlignStep::Follow, 11},
      {"far behind", 60, said(40, 45), AlignStep::JumpBack, 45},
      {"four behind", 10, said(3, 6), AlignStep::JumpBack, 6},
      {"three behind stays", 10, said(4, 7), AlignStep::Follow, 10},
      {"one behind stays", 10, said(6, 9), AlignStep::Follow, 10},
      // Limit at cursor 0 and rate 2.5: 0 + 10 + 12 = 22.
      {"at the forward limit", 0, said(19, 22), AlignStep::Follow, 22},
      {"past the forward limit", 0, said(20, 23), AlignStep::JumpForward, 23},
      // The window holds 25 words behind the cursor and 90 from it on.
      {"last words of the window behind", 60, said(35, 38), AlignStep::JumpBack, 38},
      {"before the window", 60, said(31, 34), AlignStep::NoMatch, 60},
      {"last words of the window ahead", 0, said(87, 90), AlignStep::JumpForward, 90},
      {"after the window", 0, said(90, 93), AlignStep::NoMatch, 0},
      {"target beyond the end is the end", 195, said(197, 200) + noise(1), AlignStep::Follow, 200},
  };
  for (const auto& c : cases) {
    ScriptAligner a(script(200));
    a.seek(c.seek);
    const AlignUpdate u = a.update(c.heard, 5.0);
    EXPECT_EQ(u.step, c.step) << c.name;
    EXPECT_EQ(a.cursor(), c.cursor) << c.name;
    EXPECT_EQ(u.word_index, a.word_index_at(c.cursor)) << c.name;
    if (c.step == AlignStep::NoMatch) {
      EXPECT_FALSE(a.last_accept().has_value()) << c.name;
    } else {
      EXPECT_EQ(a.last_accept(), std::optional<double>(5.0)) << c.name;
    }
    EXPECT_EQ(a.rate(), 2.5F) << c.name;
  }
}

// The same three words at entries 10-12 and 30-32: equal scores, so the end nearer the cursor
// wins, and at equal distance the one met first.
TEST(ScriptAligner, EqualMatchesPreferTheEndNearerTheCursor) {
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < 60; ++i) tokens.push_back("w" + std::to_string(i));
  for (std::size_t at : {10U, 30U}) {
    tokens[at] = "uno";
    tokens[at + 1] = "dos";
    tokens[at + 2] = "tres";
  }
  std::string text;
  for (const auto& t : tokens) text += t + " ";
  struct Case {
    std::uint32_t seek;
    AlignStep step;
    std::size_t cursor;
  };
  const Case cases[] = {
      {20, AlignStep::JumpBack, 13},  // ends at 13 and 33: 7 against 13 away
      {26, AlignStep::Follow, 33},    // 13 against 7 away
      {23, AlignStep::JumpBack, 13},  // 10 and 10: the first met stays
  };
  for (const auto& c : cases) {
    ScriptAligner a(text);
    a.seek(c.seek);
    const AlignUpdate u = a.update({"Uno,", "dos,", "tres."}, 1.0);
    EXPECT_EQ(u.step, c.step) << c.seek;
    EXPECT_EQ(a.cursor(), c.cursor) << c.seek;
  }
}

// Follows from entry 20 with last_accept 10.0 (words 17-19 end at the cursor), then hears the
// words up to `target`.
TEST(ScriptAligner, ReestimatesTheRateOnlyAfterMoreThanThreeTenths) {
  struct Case {
    double now;
    std::size_t target;
    float rate;
  };
  const Case cases[] = {
      {12.0, 26, 2.7F},  // 0.4 * 6 / 2 + 0.6 * 2.5
      {10.25, 26, 2.5F},
      // 10.3 - 10.0 is 0.3000000000000007 in double, still not above 0.3 taken as a float.
      {10.3, 21, 2.5F},
      {10.30000003, 21, 0.4F / static_cast<float>(10.30000003 - 10.0) + 0.6F * 2.5F},
  };
  for (const auto& c : cases) {
    ScriptAligner a(script(200));
    a.seek(20);
    ASSERT_EQ(a.update(said(17, 20), 10.0).step, AlignStep::Follow);
    ASSERT_EQ(a.cursor(), 20U);
    ASSERT_EQ(a.rate(), 2.5F);
    const AlignUpdate u = a.update(said(c.target - 3, c.target), c.now);
    EXPECT_EQ(u.step, AlignStep::Follow) << c.now;
    EXPECT_EQ(a.cursor(), c.target) << c.now;
    EXPECT_FLOAT_EQ(a.rate(), c.rate) << c.now;
    EXPECT_EQ(a.last_accept(), std::optional<double>(c.now));
  }
}

TEST(ScriptAligner, RateStaysBetweenOneAndFive) {
  ScriptAligner slow(script(200));
  ASSERT_EQ(slow.update(said(0, 3), 0.0).step, AlignStep::Follow);
  // One word in 100 s: 0.4 * 0.01 + 0.6 * 2.5, then 0.4 * 0.01 + 0.6 * 1.504, below 1.
  ASSERT_EQ(slow.update(said(1, 4), 100.0).step, AlignStep::Follow);
  EXPECT_FLOAT_EQ(slow.rate(), 1.504F);
  ASSERT_EQ(slow.update(said(2, 5), 200.0).step, AlignStep::Follow);
  EXPECT_EQ(slow.rate(), 1.0F);
  // At rate 1.0, half a word per second: 0.8, raised to 1.0.
  ASSERT_EQ(slow.update(said(3, 6), 202.0).step, AlignStep::Follow);
  EXPECT_EQ(slow.rate(), 1.0F);

  ScriptAligner fast(script(200));
  ASSERT_EQ(fast.update(said(0, 3), 0.0).step, AlignStep::Follow);
  // Nine words in half a second: 7.2 + 1.5, lowered to 5.0; then nine words per second at 5.0:
  // 3.6 + 3.0 = 6.6, lowered again.
  ASSERT_EQ(fast.update(said(9, 12), 0.5).step, AlignStep::Follow);
  EXPECT_EQ(fast.rate(), 5.0F);
  ASSERT_EQ(fast.update(said(18, 21), 1.5).step, AlignStep::Follow);
  EXPECT_EQ(fast.rate(), 5.0F);
  EXPECT_EQ(fast.cursor(), 21U);
  // The forward limit now uses rate 5: 21 + 20 + 12 = 53.
  ScriptAligner copy = fast;
  EXPECT_EQ(copy.update(said(50, 53), 3.0).step, AlignStep::Follow);
  EXPECT_EQ(fast.update(said(51, 54), 3.0).step, AlignStep::JumpForward);
  // A jump never touches the rate.
  EXPECT_EQ(fast.rate(), 5.0F);
}

TEST(ScriptAligner, SeekGoesToTheFirstWordAtOrAfterTheIndex) {
  ScriptAligner a("¿Qué tal? — Bien.");
  ASSERT_EQ(a.update({"que"}, 3.0).step, AlignStep::Follow);
  ASSERT_TRUE(a.last_accept().has_value());
  struct Case {
    std::uint32_t n;
    std::size_t cursor;
    std::uint32_t word_index;
  };
  const Case cases[] = {{0, 0, 0}, {2, 2, 3}, {3, 2, 3}, {4, 3, 4}, {99, 3, 4}};
  for (const auto& c : cases) {
    a.seek(c.n);
    EXPECT_EQ(a.cursor(), c.cursor) << c.n;
    EXPECT_EQ(a.word_index_at(a.cursor()), c.word_index) << c.n;
    EXPECT_FALSE(a.last_accept().has_value());
  }
  EXPECT_EQ(a.rate(), 2.5F);
}

}  // namespace

}  // namespace align_test
