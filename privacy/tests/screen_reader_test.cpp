// Screen lines built from OCR pages: grouping by gaps, boxes, confidences and the two flag passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "privacy/screen_reader.hpp"

namespace screen_reader_test {

using namespace privacy::screen_reader;
using privacy::ocr::OcrLine;
using privacy::ocr::OcrPage;
using privacy::ocr::OcrWord;

namespace {

OcrWord w(std::string text, double left, double top = 100, double width = 100, double height = 20, float conf = 90) {
  return OcrWord{std::move(text), left, top, width, height, conf};
}

OcrPage page_of(std::vector<std::vector<OcrWord>> lines, double width = 1000, double height = 500) {
  OcrPage p;
  for (auto& l : lines) p.lines.push_back(OcrLine{std::move(l)});
  p.width = width;
  p.height = height;
  return p;
}

std::vector<std::string> texts(const std::vector<ScreenTextLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

using Texts = std::vector<std::string>;

}  // namespace

TEST(ScreenLines, Grouping) {
  struct Case {
    const char* name;
    std::vector<std::vector<OcrWord>> lines;
    Texts expected;
  };
  const Case cases[] = {
      // Words 20 px high: the limit is 32 px between one word's right edge and the next's left.
      {"gap equal to the limit joins", {{w("uno", 0), w("dos", 132)}}, {"uno dos"}},
      {"gap just above splits", {{w("uno", 0), w("dos", 132.001)}}, {"uno", "dos"}},
      {"the taller word sets the limit", {{w("uno", 0), w("dos", 160, 100, 100, 40)}}, {"uno dos"}},
      {"overlapping words join", {{w("uno", 0), w("dos", 50)}}, {"uno dos"}},
      {"sorted by left edge", {{w("dos", 110), w("uno", 0)}}, {"uno dos"}},
      {"equal left edges keep the engine's order", {{w("b", 0), w("a", 0)}}, {"b a"}},
      {"lines in page order, groups left to right", {{w("c", 900), w("a", 0)}, {w("d", 0)}}, {"a", "c", "d"}},
      {"a line without words", {{}, {w("x", 0)}}, {"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(screen_lines(page_of(c.lines))), c.expected) << c.name;
  // No page size, no lines.
  EXPECT_TRUE(screen_lines(page_of({{w("x", 0)}}, 0, 500)).empty());
  EXPECT_TRUE(screen_lines(page_of({{w("x", 0)}}, 1000, 0)).empty());
  EXPECT_TRUE(flag_lines(page_of({{w("12345678Z", 0)}}, 1000, 0)).empty());
}

TEST(ScreenLines, BoxesAndConfidence) {
  const auto lines = screen_lines(page_of({{w("a", 100, 100, 100, 20, 90), w("b", 210, 90, 50, 40, 80),
                                            w("c", 270, 110, 30, 10, 70)}}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_DOUBLE_EQ(lines[0].x, 0.1);
  EXPECT_DOUBLE_EQ(lines[0].y, 0.18);
  EXPECT_DOUBLE_EQ(lines[0].width, 0.2);
  EXPECT_DOUBLE_EQ(lines[0].height, 0.08);
  EXPECT_FLOAT_EQ(lines[0].confidence, 80.0f);
  EXPECT_FALSE(lines[0].flagged);

  // Each value clamps on its own: a group from 90 % of the width, 20 % wide.
  const auto edge = screen_lines(page_of({{w("x", 900, -10, 200, 20)}}));
  ASSERT_EQ(edge.size(), 1u);
  EXPECT_DOUBLE_EQ(edge[0].x, 0.9);
  EXPECT_DOUBLE_EQ(edge[0].width, 0.2);
  EXPECT_EQ(edge[0].y, 0.0);
  EXPECT_DOUBLE_EQ(edge[0].height, 0.04);
}

TEST(ScreenLines, FlagsOwnTextAndSecondPass) {
  // Engine line 1: a label far left and the identifier far right, split into two screen lines.
  // Engine line 2 (another block) at the same height shares the word "DNI"; engine line 3 holds
  // it too but lower down; engine line 4 shares no word.
  const auto page = page_of({
      {w("DNI", 0), w("12345678Z", 700, 100, 200)},
      {w("sin", 400), w("DNI", 510)},
      {w("DNI", 400, 300)},
      {w("Informe", 400, 105)},
  });
  const auto first = screen_lines(page);
  ASSERT_EQ(texts(first), (Texts{"DNI", "12345678Z", "sin DNI", "DNI", "Informe"}));
  EXPECT_FALSE(first[0].flagged);  // the label alone is no patient data
  EXPECT_TRUE(first[1].flagged);

  const auto flagged = flag_lines(page);
  ASSERT_EQ(texts(flagged), texts(first));
  EXPECT_TRUE(flagged[0].flagged);   // same height as the detected row, shares its word
  EXPECT_TRUE(flagged[1].flagged);
  EXPECT_TRUE(flagged[2].flagged);   // unrelated, but holds one of the row's words at its height
  EXPECT_FALSE(flagged[3].flagged);  // the same word lower down
  EXPECT_FALSE(flagged[4].flagged);  // at the height, but no shared word
}

TEST(ScreenLines, SecondPassBandIsInclusive) {
  // The row spans y 100..120 of 500 (0.2..0.24); a one-word line centred exactly on its bottom
  // edge is inside, one a little lower is not.
  const auto page = page_of({
      {w("DNI", 0), w("12345678Z", 120, 100, 200)},
      {w("DNI", 600, 110)},
      {w("DNI", 800, 111)},
  });
  const auto lines = flag_lines(page);
  ASSERT_EQ(texts(lines), (Texts{"DNI 12345678Z", "DNI", "DNI"}));
  EXPECT_TRUE(lines[0].flagged);
  EXPECT_TRUE(lines[1].flagged);
  EXPECT_FALSE(lines[2].flagged);
}

}  // namespace screen_reader_test
