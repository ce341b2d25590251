// The hand-written dossier PDF: its cross-reference table, stream lengths and object count are
// recomputed from the bytes, the layout is checked at known coordinates, and poppler's tools
// (pdftotext, pdfinfo, pdffonts) read the file back.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/temp_dir.hpp"
#include "evidence/export/pdf.hpp"

namespace export_pdf_test {

namespace {

namespace ex = evidence::export_;
using K = ex::BlockKind;

// What parse recovers. Object n is bodies[n - 1], the text between its "obj" and "endobj" lines.
// streams keeps only the contents of objects that open with a /Length dictionary, in object order,
// which the tests read as page order.
struct Parsed {
  std::size_t objects = 0;        // N
  std::vector<std::string> bodies;  // by object number - 1
  std::vector<std::string> streams;
};

std::size_t to_size(const std::string& s) { return static_cast<std::size_t>(std::stoull(s)); }

// Reads the file the way a viewer does: from startxref to the table, then each object at its
// offset; every check the structure allows is asserted on the way.
Parsed parse(const std::string& pdf) {
  // The checks are EXPECT because ASSERT needs a function that returns void; after a failure,
  // parsing goes on with whatever was read.
  Parsed p;
  EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  const std::string tail = "\n%%EOF\n";
  EXPECT_EQ(pdf.substr(pdf.size() - tail.size()), tail);
  const auto sx = pdf.rfind("startxref\n");
  EXPECT_NE(sx, std::string::npos);
  const std::size_t xref = to_size(pdf.substr(sx + 10, pdf.find('\n', sx + 10) - sx - 10));
  EXPECT_EQ(pdf.compare(xref, 5, "xref\n"), 0) << "startxref points at the table";
  std::size_t at = xref + 5;
  const auto line_end = pdf.find('\n', at);
  const std::string count_line = pdf.substr(at, line_end - at);
  EXPECT_EQ(count_line.substr(0, 2), "0 ");
  // The count includes the free entry 0, so "0 8" means seven real objects.
  const std::size_t size = to_size(count_line.substr(2));
  p.objects = size - 1;
  at = line_end + 1;
  EXPECT_EQ(pdf.substr(at, 20), "0000000000 65535 f \n");
  at += 20;
  // The first object comes right after the 15 header bytes. From there each offset must equal the
  // end of the object before it, and the last end must equal the table's position.
  std::size_t previous_end = 15;
  for (std::size_t n = 1; n <= p.objects; ++n) {
    // A table entry is exactly 20 bytes, a ten-digit offset and ten more for generation, type and
    // line end, so at moves by a fixed step.
    const std::string entry = pdf.substr(at, 20);
    at += 20;
    EXPECT_EQ(entry.substr(10), " 00000 n \n");
    const std::size_t off = to_size(entry.substr(0, 10));
    EXPECT_EQ(off, previous_end) << "objects follow one another without gaps";
    const std::string head = std::to_string(n) + " 0 obj\n";
    EXPECT_EQ(pdf.compare(off, head.size(), head), 0) << "object " << n;
    const auto end = pdf.find("\nendobj\n", off);
    std::string body = pdf.substr(off + head.size(), end - off - head.size());
    previous_end = end + 8;
    if (body.rfind("<< /Length ", 0) == 0) {
      const auto close = body.find(" >>\nstream\n");
      // The opening "<< /Length " and the closing dictionary plus "stream" line are 11 bytes each,
      // and "endstream" is 9. The content must reach right up to "endstream", so /Length also
      // counts the newline after the last drawing line.
      const std::size_t length = to_size(body.substr(11, close - 11));
      const std::size_t content = close + 11;
      EXPECT_EQ(body.size() - content - 9, length) << "/Length of object " << n;
      EXPECT_EQ(body.substr(body.size() - 9), "endstream");
      p.streams.push_back(body.substr(content, length));
    }
    p.bodies.push_back(std::move(body));
  }
  EXPECT_EQ(previous_end, xref);
  // at now stands just past the table and the comparison runs to the end of the file, so an extra
  // trailer key would fail here.
  EXPECT_EQ(pdf.substr(at), "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R /Info 5 0 R >>\nstartxref\n" +
                                std::to_string(xref) + "\n%%EOF\n");
  return p;
}

// popen captures standard output only, so callers add 2>&1 to see the tools' errors. The exit
// status is dropped: a tool that cannot start shows up as text missing from the result.
std::string run(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (f == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// Two opening blocks and three for each of 60 items, 182 in all, to fill several pages. The β
// checks the conversion to "beta".
std::vector<ex::Block> long_dossier() {
  std::vector<ex::Block> blocks{{"Dossier: β-bloqueantes", K::Title},
                                {"Afirmaciones (60)", K::Heading}};
  for (int i = 1; i <= 60; ++i) {
    blocks.push_back({std::to_string(i) + ". La presión arterial baja con el tratamiento según el ensayo número " +
                          std::to_string(i) + ", que incluyó pacientes de España y Portugal.",
                      K::Paragraph});
    blocks.push_back({"«extracto literal» (resumen, extracto literal comprobado)", K::Quote});
    blocks.push_back({"Estado: VERIFICADO · Nivel de comprobación: Texto completo", K::Detail});
  }
  return blocks;
}

TEST(DossierPdf, EmptyBlocksGiveOnePageWithItsFooter) {
  const std::string pdf = ex::to_pdf({}, "T", "");
  const Parsed p = parse(pdf);
  // Five shared objects (catalog, page tree, two fonts, info), then a content stream and a page
  // object for the single page.
  EXPECT_EQ(p.objects, 7u);
  ASSERT_EQ(p.streams.size(), 1u);
  EXPECT_EQ(p.streams[0],
            "BT /F1 8 Tf 56.00 34.00 Td (Lumivale \xB7 Dossier de evidencia \xB7 p\xE1gina 1 de 1) Tj ET\n");
  EXPECT_EQ(p.bodies[0], "<< /Type /Catalog /Pages 2 0 R /Lang (es-ES) >>");
  EXPECT_EQ(p.bodies[1], "<< /Type /Pages /Count 1 /Kids [7 0 R] >>");
  EXPECT_EQ(p.bodies[2], "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  EXPECT_EQ(p.bodies[3], "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  // The title is UTF-16BE in hex behind the byte order mark FEFF, so "T" is 0054. An empty
  // timestamp leaves only the Z in the date.
  EXPECT_EQ(p.bodies[4], "<< /Title <FEFF0054> /Producer (Lumivale) /CreationDate (D:Z) >>");
  EXPECT_EQ(p.bodies[6],
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> "
            "/Contents 6 0 R >>");
}

TEST(DossierPdf, LayoutCoordinatesAndSpacing) {
  const std::vector<ex::Block> blocks{
      {"Dossier (a\\b)", K::Title}, {"   ", K::Paragraph}, {"Limitaciones", K::Heading},
      {"• Una", K::Paragraph},      {"d", K::Detail},       {"q", K::Quote},
  };
  // A line takes 1.38 times its type size. Going on from 723.36: 4 after the heading, 3 before the
  // paragraph and 13.8 for its line give 702.56; the detail then takes 2 + 11.73 and the quote 2 +
  // 12.42. Indents add 12 and 24 to the left edge of 56.
  const Parsed p = parse(ex::to_pdf(blocks, "T", "2025-03-04T05:06:07.123Z"));
  ASSERT_EQ(p.streams.size(), 1u);
  // 786 − 22.08 = 763.92 for the title, then 8 after; the blank paragraph still takes 3 + 1; the
  // heading 12 before and 16.56 for its line: 751.92 − 12 − 16.56 = 723.36; and so on.
  EXPECT_EQ(p.streams[0],
            "BT /F2 16 Tf 56.00 763.92 Td (Dossier \\(a\\\\b\\)) Tj ET\n"
            "BT /F2 12 Tf 56.00 723.36 Td (Limitaciones) Tj ET\n"
            "BT /F1 10 Tf 56.00 702.56 Td (\x95 Una) Tj ET\n"
            "BT /F1 8.5 Tf 68.00 688.83 Td (d) Tj ET\n"
            "BT /F1 9 Tf 80.00 674.41 Td (q) Tj ET\n"
            "BT /F1 8 Tf 56.00 34.00 Td (Lumivale \xB7 Dossier de evidencia \xB7 p\xE1gina 1 de 1) Tj ET\n");
  EXPECT_NE(p.bodies[4].find("/CreationDate (D:20250304050607Z)"), std::string::npos);
}

TEST(DossierPdf, ManyPagesCarryTheFinalCountInEveryFooter) {
  const std::string pdf = ex::to_pdf(long_dossier(), "Dossier de evidencia — Hipertensión", "2025-03-04T05:06:07Z");
  const Parsed p = parse(pdf);
  const std::size_t pages = p.streams.size();
  ASSERT_GE(pages, 3u);
  EXPECT_EQ(p.objects, 5 + 2 * pages);
  std::string kids;
  for (std::size_t i = 1; i <= pages; ++i) {
    // Page i is object 5 + 2i and its content object 4 + 2i: page 2 is object 9, found at
    // bodies[8], and draws from object 8.
    kids += (i > 1 ? " " : "") + std::to_string(5 + 2 * i) + " 0 R";
    EXPECT_NE(p.bodies[5 + 2 * i - 1].find("/Contents " + std::to_string(4 + 2 * i) + " 0 R"), std::string::npos);
    const std::string footer = "BT /F1 8 Tf 56.00 34.00 Td (Lumivale \xB7 Dossier de evidencia \xB7 p\xE1gina " +
                               std::to_string(i) + " de " + std::to_string(pages) + ") Tj ET\n";
    const std::string& s = p.streams[i - 1];
    ASSERT_GE(s.size(), footer.size());
    EXPECT_EQ(s.substr(s.size() - footer.size()), footer) << "footer last on page " << i;
    // No line below the bottom limit; each page starts again at the top.
    static const std::regex td(R"(Tf (\d+\.\d\d) (\d+\.\d\d) Td)");
    bool first = true;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), td); it != std::sregex_iterator(); ++it) {
      const double y = std::stod((*it)[2]);
      if (y == 34.0) continue;
      EXPECT_GE(y, 72.0);
      // Page 1 opens with the title, checked below. On later pages a 10 pt line, even with 3
      // points before it, sits at 786 − 3 − 13.8 = 769.2, so 760 tells a fresh start from a
      // position carried over.
      if (first && i > 1) {
        EXPECT_GT(y, 760.0) << "page " << i;
      }
      first = false;
    }
  }
  EXPECT_EQ(p.bodies[1], "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
  EXPECT_EQ(p.streams[0].substr(0, 37), "BT /F2 16 Tf 56.00 763.92 Td (Dossier");
  EXPECT_EQ(pdf, ex::to_pdf(long_dossier(), "Dossier de evidencia — Hipertensión", "2025-03-04T05:06:07Z"));
}

TEST(DossierPdf, OverlongWordsAreCutAtTheLongestPrefixThatFits) {
  // 'W' is 944/1000 of 10 pt: 51 fit in 483 pt (481.44), 52 do not.
  const std::string word(120, 'W');
  const Parsed p = parse(ex::to_pdf({{"ab " + word, K::Paragraph}, {"WWWWWWWW", K::Title}}, "T", ""));
  std::vector<std::string> lines;
  // '.' does not match a newline, so a match stays within one drawing line. The footer matches too
  // and is the sixth.
  static const std::regex tj(R"(Td \((.*)\) Tj ET)");
  const std::string& s = p.streams[0];
  for (auto it = std::sregex_iterator(s.begin(), s.end(), tj); it != std::sregex_iterator(); ++it) {
    lines.push_back((*it)[1]);
  }
  ASSERT_EQ(lines.size(), 6u);
  // The usable width is 595 − 2 × 56 = 483. The long word cannot share a line with "ab", so it
  // starts its own and splits 120 as 51 + 51 + 18.
  EXPECT_EQ(lines[0], "ab");
  EXPECT_EQ(lines[1], std::string(51, 'W'));
  EXPECT_EQ(lines[2], std::string(51, 'W'));
  EXPECT_EQ(lines[3], std::string(18, 'W'));
  EXPECT_EQ(lines[4], "WWWWWWWW");
}

TEST(DossierPdf, WinAnsiConversion) {
  // Characters without a mapping become ?, as do 0x7F and U+0085, while NUL, 0x01 and 0x1B vanish.
  // One literal is split before its c because \x1Bc would be read as a single hex escape.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"β-bloqueante ≤ 5 µg, α γ ≥ μ", "beta-bloqueante <= 5 \xB5g, alfa gamma >= \xB5"},
      {"«á» · ¿¡ñ", "\xAB\xE1\xBB \xB7 \xBF\xA1\xF1"},
      {"“x” ‘y’ – — • … € −", "\x93x\x94 \x91y\x92 \x96 \x97 \x95 \x85 \x80 -"},
      {"a\tb\nc\rd\u2009e\u202Ff", "a b c d e f"},
      {"uno\vdos\ftres", "uno dos tres"},
      {std::string("a\0b\x01\x1B" "c", 6), "abc"},
      {"→ 中 \x7F \u0085 ‰ Œ", "? ? ? ? ? ?"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ex::to_winansi(in), out) << in;
  // The title pasted with a vertical tab and a control character: a space, nothing.
  EXPECT_EQ(parse(ex::to_pdf({}, "A\vB\x01", "")).bodies[4], "<< /Title <FEFF004100200042> /Producer (Lumivale) /CreationDate (D:Z) >>");
  // Only parentheses and the backslash gain a backslash; the byte 0xE9 and the newline pass
  // through.
  EXPECT_EQ(ex::pdf_escape("a(b)c\\d\xE9\n"), "a\\(b\\)c\\\\d\xE9\n");
}

TEST(DossierPdf, PopplerReadsTheFile) {
  test_support::TempDir dir("lumivale-pdf");
  const auto file = dir.path() / "dossier.pdf";
  const std::string title = "Dossier de evidencia — Hipertensión";
  {
    // The inner block closes and so flushes the stream before the tools open the file. Binary mode
    // keeps line ends untranslated, which would shift the offsets.
    std::ofstream out(file, std::ios::binary);
    out << ex::to_pdf(long_dossier(), title, "2025-03-04T05:06:07Z");
  }
  const std::string quoted = "'" + file.string() + "'";
  const std::string info = run("pdfinfo " + quoted + " 2>&1");
  // title enters the pattern unescaped, which works because it has no regex metacharacters; one
  // with a dot or parenthesis would need escaping.
  EXPECT_TRUE(std::regex_search(info, std::regex("Title: +" + title + "\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Producer: +Lumivale\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page size: +595 x 842 pts \\(A4\\)"))) << info;
  EXPECT_EQ(info.find("Syntax Error"), std::string::npos) << info;
  const std::string fonts = run("pdffonts " + quoted + " 2>&1");
  EXPECT_NE(fonts.find("Helvetica-Bold"), std::string::npos) << fonts;
  // The two "no" are the embedded and subset columns: the font is named but not carried in the
  // file. The whitespace after the name keeps the Helvetica-Bold row from matching.
  std::regex helvetica(R"(Helvetica\s+Type 1\s+WinAnsi\s+no\s+no)");
  EXPECT_TRUE(std::regex_search(fonts, helvetica)) << fonts;
  const std::string text = run("pdftotext -enc UTF-8 " + quoted + " - 2>&1");
  EXPECT_NE(text.find("Dossier: beta-bloqueantes"), std::string::npos) << text;
  EXPECT_NE(text.find("«extracto literal» (resumen, extracto literal comprobado)"), std::string::npos);
  EXPECT_NE(text.find("60. La presión arterial"), std::string::npos);
  EXPECT_NE(text.find("Lumivale · Dossier de evidencia · página 1 de"), std::string::npos);
  EXPECT_EQ(text.find("Error"), std::string::npos) << text;
}

}  // namespace

}  // namespace export_pdf_test
