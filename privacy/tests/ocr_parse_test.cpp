// Tesseract's TSV table and language listing read from canned texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "privacy/ocr/engine.hpp"

namespace ocr_parse_test {

using namespace privacy::ocr;

namespace {

// Feeds hand-written Tesseract output to the parsers and compares what comes back, so no OCR
// program runs. Input is built from the header, a page row and word(), goes through parse_tsv or
// parse_tsv_pages, and is flattened by texts() into nested string lists. Further tests cover the
// language listing with the choice made from it, and the merging of two readings of one image. The
// tests share only constants and stateless helpers, so their order does not matter.
const std::string kHeader = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";
// Level 1 marks the page row; its width and height columns give the page size, here 1280 by 360.
const std::string kPageRow = "1\t1\t0\t0\t0\t0\t0\t0\t1280\t360\t-1\t\n";

// A word row: level 5 with the given key, box, confidence and text.
std::string word(const std::string& block, const std::string& par, const std::string& line, int left,
                 const std::string& conf, const std::string& text) {
  // Page, word number, top, width and height are fixed, so cases differ only in key, left edge,
  // confidence and text. The confidence is passed as text so that a case can hold something that
  // is no number.
  return "5\t1\t" + block + "\t" + par + "\t" + line + "\t1\t" + std::to_string(left) + "\t20\t50\t30\t" + conf + "\t" +
         text + "\n";
}

// Keeps one inner list per line, in page order, so a comparison checks both which words survive
// and which line each one landed in. Boxes and confidences are lost here and need checks of their
// own.
std::vector<std::vector<std::string>> texts(const OcrPage& page) {
  std::vector<std::vector<std::string>> out;
  for (const auto& l : page.lines) {
    out.emplace_back();
    for (const auto& w : l.words) out.back().push_back(w.text);
  }
  return out;
}

using Lines = std::vector<std::vector<std::string>>;

}  // namespace

TEST(OcrParseTsv, PageRowAndWords) {
  const OcrPage page =
      parse_tsv(kHeader + kPageRow + "2\t1\t1\t0\t0\t0\t10\t20\t300\t40\t-1\t\n" +
                "5\t1\t1\t1\t1\t1\t40\t120\t98.5\t44.25\t96.062561\t  Paciente \n" + word("1", "1", "1", 200, "91", "Juan"));
  EXPECT_EQ(page.width, 1280);
  EXPECT_EQ(page.height, 360);
  // The counts are asserted, not just expected, because the indexing below would run out of bounds
  // without them.
  ASSERT_EQ(page.lines.size(), 1u);
  ASSERT_EQ(page.lines[0].words.size(), 2u);
  const OcrWord& w = page.lines[0].words[0];
  EXPECT_EQ(w.text, "Paciente");
  EXPECT_EQ(w.left, 40);
  EXPECT_EQ(w.top, 120);
  // 98.5 and 44.25 have exact binary forms, so plain equality holds; the confidence has none and
  // is compared with a float tolerance.
  EXPECT_EQ(w.width, 98.5);
  EXPECT_EQ(w.height, 44.25);
  EXPECT_FLOAT_EQ(w.conf, 96.062561f);
}

TEST(OcrParseTsv, RowsKeptAndDropped) {
  struct Case {
    const char* name;
    std::string body;
    Lines lines;
  };
  const Case cases[] = {
      {"header only", "", {}},
      {"confidence floor", word("1", "1", "1", 0, "19.9", "bajo") + word("1", "1", "1", 60, "20", "justo") +
                               word("1", "1", "1", 120, "x", "nan") + word("1", "1", "1", 180, "", "vacio"),
       {{"justo"}}},
      {"a partial number is no number", word("1", "1", "1", 0, "95abc", "raro"), {}},
      {"no text column", "5\t1\t1\t1\t1\t1\t0\t0\t10\t10\t95\n" + word("1", "1", "1", 0, "95", "sí"), {{"sí"}}},
      {"blank text", word("1", "1", "1", 0, "95", "   "), {}},
      {"tab inside the text stays", word("1", "1", "1", 0, "95", "a\tb"), {{"a\tb"}}},
      {"other levels", "2\t1\t1\t0\t0\t0\t0\t0\t1\t1\t95\tx\n3\t1\t1\t1\t0\t0\t0\t0\t1\t1\t95\tx\n"
                       "4\t1\t1\t1\t1\t0\t0\t0\t1\t1\t95\tx\n10\t1\t1\t1\t1\t1\t0\t0\t1\t1\t95\tx\n",
       {}},
      {"level is not trimmed", " 5\t1\t1\t1\t1\t1\t0\t0\t1\t1\t95\tx\n", {}},
      {"keys compare as numbers", word("1", "1", "10", 0, "95", "diez") + word("1", "1", "2", 0, "95", "dos"),
       {{"dos"}, {"diez"}}},
      {"block before paragraph before line",
       word("2", "1", "1", 0, "95", "b2") + word("1", "2", "1", 0, "95", "p2") + word("1", "1", "3", 0, "95", "l3"),
       {{"l3"}, {"p2"}, {"b2"}}},
      {"bad and negative keys count as 0",
       word("0", "0", "1", 0, "95", "uno") + word("0", "0", "x", 0, "95", "equis") + word("0", "0", "-4", 0, "95", "menos"),
       {{"equis", "menos"}, {"uno"}}},
      {"far apart rows of one key form one line",
       word("1", "1", "1", 0, "95", "a") + word("2", "1", "1", 0, "95", "otro") + word("1", "1", "1", 90, "95", "b"),
       {{"a", "b"}, {"otro"}}},
      {"CRLF line ends", "5\t1\t1\t1\t1\t1\t0\t0\t1\t1\t95\tfin\r\n", {{"fin"}}},
  };
  for (const auto& c : cases) {
    const OcrPage page = parse_tsv(kHeader + kPageRow + c.body);
    // The loop goes on after a mismatch, so the name is what tells the failing case.
    EXPECT_EQ(texts(page), c.lines) << c.name;
  }
}

TEST(OcrParseTsv, PageSize) {
  // No page row: words, but no size.
  OcrPage page = parse_tsv(kHeader + word("1", "1", "1", 0, "95", "x"));
  EXPECT_EQ(page.width, 0);
  EXPECT_EQ(page.height, 0);
  EXPECT_EQ(page.lines.size(), 1u);
  // A later page row wins; a size that does not parse is 0.
  page = parse_tsv(kHeader + kPageRow + "1\t2\t0\t0\t0\t0\t0\t0\t640\tancho\t-1\t\n");
  // The later row has page number 2, yet parse_tsv takes its size. The height becomes 0 and does
  // not fall back to the 360 of the first page row.
  EXPECT_EQ(page.width, 640);
  EXPECT_EQ(page.height, 0);
  // The header line is never a row, even when it looks like one; what is not TSV is an empty page.
  EXPECT_EQ(parse_tsv(kPageRow), OcrPage{});
  EXPECT_EQ(parse_tsv("no es una tabla\n\x01\x02"), OcrPage{});
  EXPECT_EQ(parse_tsv(""), OcrPage{});
}

TEST(OcrLanguages, ListingAndChoice) {
  struct Case {
    const char* name;
    std::string listing;
    std::vector<std::string> codes;
    const char* lang;
  };
  // Spanish with English gives "spa+eng" and Spanish alone "spa"; the other listings give "eng",
  // even when no code is listed at all. Blanks around a code are trimmed, and the warning and
  // blank lines yield no code.
  const Case cases[] = {
      {"three", "List of available languages in \"/usr/share/tesseract-ocr/5/tessdata/\" (3):\neng\nosd\nspa\n",
       {"eng", "osd", "spa"}, "spa+eng"},
      {"spanish only", "List of available languages (1):\r\nspa\r\n", {"spa"}, "spa"},
      {"english and osd", "List (2):\n eng \nosd\n", {"eng", "osd"}, "eng"},
      {"empty", "List of available languages (0):\n", {}, "eng"},
      {"nothing at all", "", {}, "eng"},
      {"warning lines on standard error", "List (1):\nspa\nWarning: Invalid resolution 0 dpi.\n\n", {"spa"}, "spa"},
      {"the header is dropped even when it is a code", "spa\neng\n", {"eng"}, "eng"},
      {"codes compare exactly", "List:\nSPA\nspa_old\neng\n", {"SPA", "spa_old", "eng"}, "eng"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_language_listing(c.listing), c.codes) << c.name;
    // Chooses from the expected codes, not the parsed ones, so a parsing failure does not spill
    // into this check.
    EXPECT_EQ(choose_lang(c.codes), c.lang) << c.name;
  }
}


// A list run's output: each image's rows under its page number, read into its own page.
TEST(OcrParseTsv, PagesOfAListRun) {
  // Page 2 has a page row but no words, and the last row names page 9, beyond the three images, so
  // its word must not appear in any page.
  const std::string text = kHeader + "1\t1\t0\t0\t0\t0\t0\t0\t640\t360\t-1\t\n" +
                           "5\t1\t1\t1\t1\t1\t10\t20\t50\t30\t90\tuno\n" + "1\t2\t0\t0\t0\t0\t0\t0\t1280\t720\t-1\t\n" +
                           "1\t3\t0\t0\t0\t0\t0\t0\t320\t240\t-1\t\n" + "5\t3\t1\t1\t1\t1\t10\t20\t50\t30\t90\ttres\n" +
                           "5\t3\t1\t1\t2\t1\t10\t60\t50\t30\t90\tcuatro\n" +
                           "5\t9\t1\t1\t1\t1\t10\t20\t50\t30\t90\tfuera\n";
  const auto pages = parse_tsv_pages(text, 3);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].width, 640);
  EXPECT_EQ(texts(pages[0]), (Lines{{"uno"}}));
  EXPECT_EQ(pages[1].width, 1280);
  EXPECT_TRUE(pages[1].lines.empty());
  EXPECT_EQ(pages[2].height, 240);
  EXPECT_EQ(texts(pages[2]), (Lines{{"tres"}, {"cuatro"}}));
  // Fewer pages in the output than images: the missing ones are empty.
  const auto more = parse_tsv_pages(text, 4);
  ASSERT_EQ(more.size(), 4u);
  EXPECT_EQ(more[3], OcrPage{});
  // Empty output still gives one empty page per image, not an empty list.
  EXPECT_TRUE(parse_tsv_pages("", 2) == std::vector<OcrPage>(2));
}

// The two readings merged: the same text at the same place once, anything else from both, each
// line with the boxes of its own reading.
TEST(OcrMergePages, SameTextAtTheSamePlaceOnce) {
  // All words get the same size and confidence, so only text and place can decide the merge.
  auto line = [](std::vector<std::pair<std::string, double>> words, double top) {
    OcrLine l;
    for (const auto& [text, left] : words) l.words.push_back(OcrWord{text, left, top, 40, 20, 90});
    return l;
  };
  OcrPage sparse;
  sparse.width = 1280;
  sparse.height = 720;
  sparse.lines = {line({{"Consulta", 40}, {"de", 90}}, 300), line({{"12:00", 1000}}, 10)};
  OcrPage page;
  page.width = 1280;
  page.height = 720;
  page.lines = {line({{"Paciente", 20}, {"DNI", 70}, {"12345678Z", 120}}, 18),  // only the page reading has it
                line({{"Consulta", 41}, {"de", 91}}, 301),                      // read twice: dropped
                line({{"Consulta", 40}, {"de", 90}}, 600),                      // same text elsewhere: kept
                line({{"Consu1ta", 40}, {"de", 90}}, 300)};                     // read otherwise: kept
  const OcrPage merged = merge_pages(sparse, page);
  // The sparse lines come first, then the kept lines of the page reading. "Consulta" at 41, 301 is
  // one unit away from 40, 300 and still counts as the same place; at top 600 it does not.
  EXPECT_EQ(texts(merged), (Lines{{"Consulta", "de"}, {"12:00"}, {"Paciente", "DNI", "12345678Z"}, {"Consulta", "de"},
                                  {"Consu1ta", "de"}}));
  EXPECT_EQ(merged.lines[2].words[2].left, 120);
  EXPECT_EQ(merged.lines[3].words[0].top, 600);
  EXPECT_EQ(merged.width, 1280);
  // A first reading without a page row takes the second's size.
  OcrPage blank;
  const OcrPage sized = merge_pages(blank, page);
  EXPECT_EQ(sized.height, 720);
  // With nothing in the first reading to match, all four lines of the second come through.
  EXPECT_EQ(sized.lines.size(), 4u);
}

}  // namespace ocr_parse_test
