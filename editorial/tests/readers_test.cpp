// Plain-text and Markdown readers and the text clean-up they share.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editorial/scripts/readers.hpp"

namespace editorial::import {
// Feeds literal strings to the plain-text reader, the Markdown reader and their text clean-up, and
// compares what comes back with tables of expected paragraphs. A paragraph is a text and a level:
// 0 for body text, 1 to 6 for headings. The tests share no state, so the tables can grow in any
// order. This printer sits in the paragraph's own namespace because googletest finds it by
// argument-dependent lookup; failed comparisons then show text and level instead of raw bytes.
void PrintTo(const Para& p, std::ostream* os) { *os << "{\"" << p.text << "\", " << int(p.level) << "}"; }
}  // namespace editorial::import

namespace readers_test {

namespace {

namespace im = editorial::import;
using Paras = std::vector<im::Para>;

im::Para body(std::string text) { return {std::move(text), 0}; }

// Dropped characters must not keep the spaces around them apart: in "a \x01 b" the control goes
// and its two neighbours still merge into one. A carriage return is dropped here without leaving a
// space, so "b\rc" becomes "bc".
TEST(Sanitize, RemovesInvisiblesMergesSpacesAndTrims) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"  hola  \t mundo ", "hola mundo"},
      {"a\xC2\xA0\xC2\xA0" "b", "a b"},                       // no-break spaces
      {"in\xC2\xAD" "vi\xE2\x80\x8Bsi\xEF\xBB\xBF" "ble", "invisible"},  // soft hyphen, ZWSP, BOM
      {"a \x01 b\rc\x7F\xC2\x85", "a bc"},                   // C0, CR, DEL, C1
      {"\xE2\x80\xAE" "abc\xE2\x81\xA6", "abc"},              // override, isolate
      {"uno\ndos", "uno\ndos"},                               // line feeds stay
      {"uno\n\n  dos", "uno\n\n dos"},                        // only spaces merge
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},                     // U+2028/2029 kept but trimmed as white space
      {"\xE3\x80\x80texto\xE3\x80\x80", "texto"},             // ideographic space trimmed
      {"\x01\t\x02", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(im::sanitize(c.in), c.out) << c.in;
}

TEST(ParseText, ShortLinesSplitLongLinesJoin) {
  // The two lengths sit on either side of the limit. One line of 60 makes its whole block a
  // wrapped paragraph whose lines join with spaces; with 59 as the longest, each line stays its
  // own paragraph.
  const std::string l59(59, 'x'), l60(60, 'y');
  struct Case {
    std::string in;
    Paras out;
  };
  const std::vector<Case> cases = {
      {"uno\ndos", {body("uno"), body("dos")}},
      {"uno\ndos\n" + l60, {body("uno dos " + l60)}},
      {"uno\n" + l59, {body("uno"), body(l59)}},
      {"uno\n" + l60, {body("uno " + l60)}},
      {l60, {body(l60)}},
      {"a\n\n\nb", {body("a"), body("b")}},            // three line feeds are one break
      {"a\n\n   \n\nb", {body("a"), body("b")}},        // a white-space block gives nothing
      {"uno\r\ndos\r\n\r\ntres", {body("uno"), body("dos"), body("tres")}},
      {"Hola\rMundo", {body("Hola"), body("Mundo")}},   // old Mac line ends
      {"a\tb\xC2\xA0" "c", {body("a b c")}},
      {"\xEF\xBB\xBFHola", {body("Hola")}},
      {"   \n\t\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(im::parse_text(c.in), c.out) << c.in;
}

// Unlike plain text, short lines join here until a blank line, a list item or a quote mark ends
// the paragraph. Inside a code fence marks stay literal, yet a blank line still splits.
TEST(ParseMarkdown, ReadsHeadingsItemsLinksAndMarks) {
  struct Case {
    std::string in;
    Paras out;
    // Cases that leave this out assert that no link was counted; images never add to it.
    unsigned links = 0;
  };
  const std::vector<Case> cases = {
      {"Hola [dos palabras](http://x) ![img](y.png)", {body("Hola dos palabras")}, 1},
      {"# palabra #", {{"palabra", 1}}},
      {"# C#", {{"C", 1}}},
      {"###### seis", {{"seis", 6}}},
      {"####### siete", {body("####### siete")}},
      {"#palabra", {body("#palabra")}},
      {"###", {body("###")}},
      {"## [enlace](u) **fuerte**", {{"enlace fuerte", 2}}, 1},
      {"**negrita** _cursiva_ snake_case ~~tachado~~ `code`", {body("negrita cursiva snakecase tachado code")}},
      {"<b>tag</b> y <br/> 3 < 4 > 2", {body("tag y 3 < 4 > 2")}},  // "< 4" opens no tag
      {"a <1b> c", {body("a <1b> c")}},
      {"2020. Texto", {body("Texto")}},
      {"1. 2020 fue", {body("2020 fue")}},
      {"- uno\n  sigue", {body("uno"), body("sigue")}},
      {"* a\n+ b\n> c", {body("a"), body("b"), body("c")}},
      {"Título\n======", {body("Título ======")}},
      {"uno\ndos\n\ntres", {body("uno dos"), body("tres")}},
      {"```\n[x](y) <b>z</b> **w**\n\n# no\n```\ndespués",
       {body("[x](y) <b>z</b> **w**"), body("# no"), body("después")}},
      {"antes\n```js\n# código\n- sin cerrar", {body("antes"), body("# código - sin cerrar")}},
      {"uno\r\ndos\rtres", {body("uno dos tres")}},
      {"[a](b)[c](d) [sin cierre](x", {body("ac [sin cierre](x")}, 2},
      {"![solo imagen](x.png)", {}},
      {"[a]](b)", {body("[a]](b)")}},
      {"!![a](b)", {body("!")}},  // the second "!" starts an image
  };
  for (const auto& c : cases) {
    const auto read = im::parse_markdown(c.in);
    EXPECT_EQ(read.paragraphs, c.out) << c.in;
    EXPECT_EQ(read.links, c.links) << c.in;
  }
}

TEST(ParseMarkdown, HostileBracketsAndTagsStayLinear) {
  // Hundreds of thousands of unclosed openers are read in one pass and come back as text.
  const std::string brackets(300'000, '[');
  const auto read = im::parse_markdown(brackets + "(" + std::string(300'000, '<') + "a");
  // Must stop the test on failure, since the next line indexes the first paragraph.
  ASSERT_EQ(read.paragraphs.size(), 1u);
  // 300,000 brackets, one parenthesis, 300,000 angle signs and one letter make 600,002 bytes, so
  // nothing was swallowed.
  EXPECT_EQ(read.paragraphs[0].text.size(), 600'002u);
  EXPECT_EQ(read.links, 0u);
}

}  // namespace

}  // namespace readers_test
