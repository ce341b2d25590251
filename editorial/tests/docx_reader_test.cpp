// DOCX bodies built here with libzip: styles, runs, nested paragraphs, entities, hostile sizes
// and archives that hold no readable body.
#include <zip.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "document_samples.hpp"
#include "editorial/scripts/readers.hpp"

namespace editorial::import {
void PrintTo(const Para& p, std::ostream* os);
}  // namespace editorial::import

namespace docx_reader_test {

namespace {

namespace im = editorial::import;
using Paras = std::vector<im::Para>;

using editorial_test::Entry;
using editorial_test::make_zip;

std::string docx(const std::string& body) {
  return make_zip({{"word/document.xml",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                        body + "</w:body></w:document>"}});
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string para(const std::string& style, const std::string& text) {
  std::string p = "<w:p>";
  if (!style.empty()) p += "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
  return p + "<w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

TEST(DocxReader, ReadsRunsBreaksAndStyles) {
  const std::string body =
      "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:r><w:t>Hola</w:t></w:r>"
      "<w:r><w:tab/><w:t xml:space=\"preserve\">mundo</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>uno</w:t><w:br/><w:t>dos</w:t></w:r></w:p>"
      "<w:p><w:r><w:instrText>PAGE</w:instrText><w:delText>borrado</w:delText><w:t>fin</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>  </w:t></w:r></w:p><w:p/>"
      "<w:p><w:hyperlink><w:r><w:t>A &amp; B &lt;c&gt; &#233;&#xF1;</w:t></w:r></w:hyperlink></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>celda</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:p>&bogus; fuera<w:r><w:t>dentro</w:t></w:r><!-- nota --><![CDATA[x]]></w:p>";
  const auto paras = im::parse_docx(docx(body));
  ASSERT_TRUE(paras) << paras.error().detail.value_or("");
  const Paras want = {{"Hola mundo", 2}, {"uno dos", 0}, {"fin", 0}, {"A & B <c> éñ", 0}, {"celda", 0}, {"dentro", 0}};
  EXPECT_EQ(*paras, want);
}

TEST(DocxReader, StyleNamesGiveHeadingLevels) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"Heading1", 1}, {"Heading2", 2}, {"Heading9", 6}, {"Heading0", 1}, {"Heading007", 6},
      {"Heading 1", 1}, {"Heading+3", 3}, {"Heading256", 0}, {"Heading-1", 0}, {"heading", 0},
      {"Title", 1}, {"Título", 1}, {"Título1", 1}, {"Título 2", 2}, {"Titulo2", 2}, {"Ttulo2", 2},
      {"Subtitle", 0}, {"Título principal", 0}, {"Normal", 0}, {"", 0},
  };
  for (const auto& [name, level] : cases) EXPECT_EQ(im::style_level(name), level) << name;
  // In a document the last "val" wins and the value is read raw, without entities.
  const auto paras = im::parse_docx(docx(
      "<w:p><w:pPr><w:pStyle w:val=\"Title\" x:val=\"Heading3\"/></w:pPr><w:r><w:t>a</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Heading&#50;\" broken/></w:pPr><w:r><w:t>b</w:t></w:r></w:p>"));
  ASSERT_TRUE(paras);
  EXPECT_EQ(*paras, (Paras{{"a", 3}, {"b", 0}}));
}

TEST(DocxReader, NestedParagraphTakesOverTheBuffer) {
  const auto paras = im::parse_docx(docx(
      "<w:p><w:r><w:t>fuera</w:t><w:pict><w:txbxContent><w:p><w:r><w:t>caja</w:t></w:r></w:p>"
      "</w:txbxContent></w:pict><w:t> sigue</w:t></w:r></w:p>"));
  ASSERT_TRUE(paras);
  EXPECT_EQ(*paras, (Paras{{"caja", 0}, {"caja sigue", 0}}));
}

TEST(DocxReader, MalformedXmlAndReferences) {
  struct Case {
    std::string body;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"<w:p><w:r><w:t>a &bogus; b</w:t></w:r></w:p>", false},
      {"<w:p><w:r><w:t>&#0;</w:t></w:r></w:p>", false},
      {"<w:p><w:r><w:t>&#xD800;</w:t></w:r></w:p>", false},
      {"<w:p><w:r><w:t>&#x110000;</w:t></w:r></w:p>", false},
      {"<w:p><w:r><w:t>a & b</w:t></w:r></w:p>", false},
      {"<w:p><w:r><w:t>a</w:r></w:p>", false},          // end tag does not match
      {"<w:p>&#0; &bogus; fuera de un texto</w:p>", true},
  };
  for (const auto& c : cases) EXPECT_EQ(im::parse_docx(docx(c.body)).has_value(), c.ok) << c.body;

  // A tag cut in the middle is an error; the end of input with elements open is not.
  const auto cut = im::parse_docx(make_zip({{"word/document.xml", "<w:document><w:p><w:r><w:t>a</w:t></w:r></w:p><w:p"}}));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "El archivo no es un documento DOCX legible.");
  const auto open = im::parse_docx(make_zip({{"word/document.xml", "<w:document><w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b"}}));
  ASSERT_TRUE(open);
  EXPECT_EQ(*open, (Paras{{"a", 0}}));
  // No DTD is processed: a declared entity stays unknown.
  const auto dtd = im::parse_docx(make_zip({{"word/document.xml",
      "<!DOCTYPE d [<!ENTITY x \"boom\"> <!ENTITY y \"&x;&x;\">]><d><p><t>hola</t></p><p><t>&y;</t></p></d>"}}));
  EXPECT_FALSE(dtd);
}

TEST(DocxReader, StopsAfterMoreThanFourThousandParagraphs) {
  std::string body;
  for (int i = 0; i < 5000; ++i) body += para("", "párrafo " + std::to_string(i));
  body += "<w:p><w:r><w:t>&bogus;</w:t></w:r></w:p>";  // never reached
  const auto paras = im::parse_docx(docx(body));
  ASSERT_TRUE(paras);
  ASSERT_EQ(paras->size(), 4001u);
  EXPECT_EQ(paras->back().text, "párrafo 4000");
}

TEST(DocxReader, NestingIsBoundedAsItIsRead) {
  // The document and body elements of `docx` are two levels; a paragraph and its run and text
  // three more.
  const auto nested = [](std::size_t depth) {
    return docx(repeat("<w:sdt>", depth) + para("", "hondo") + repeat("</w:sdt>", depth));
  };
  const auto deepest = im::parse_docx(nested(im::kDocxMaxDepth - 5));
  ASSERT_TRUE(deepest) << deepest.error().detail.value_or("");
  EXPECT_EQ(*deepest, (Paras{{"hondo", 0}}));
  const auto deeper = im::parse_docx(nested(im::kDocxMaxDepth - 4));
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().code, contracts::ErrorCode::InvalidInput);
  EXPECT_EQ(deeper.error().message, im::kDocxTooDeep);
}

TEST(DocxReader, EmptyBodiesGiveNoParagraphs) {
  for (const std::string body : {"", "<w:p/>", "<w:p><w:r><w:t> \t </w:t></w:r></w:p>"}) {
    const auto paras = im::parse_docx(docx(body));
    ASSERT_TRUE(paras) << body;
    EXPECT_TRUE(paras->empty()) << body;
  }
}

TEST(DocxReader, RefusesArchivesWithoutAReadableBody) {
  const std::string unreadable = "El archivo no es un documento DOCX legible.";
  struct Case {
    std::string what;
    std::string bytes;
    std::string message;
  };
  std::string bomb_body = "<w:document>" + std::string(im::kDocxBodyLimit, ' ') + "</w:document>";
  const std::vector<Case> cases = {
      {"not a zip", "PK\x03\x04 esto no es un zip", unreadable},
      {"empty", "", unreadable},
      {"no document.xml", make_zip({{"content.xml", "<office:document/>"}}), unreadable},
      {"other case", make_zip({{"Word/Document.xml", "<w:p/>"}}), unreadable},
      {"encrypted", make_zip({{"word/document.xml", "<w:p><w:r><w:t>x</w:t></w:r></w:p>", "clave"}}), unreadable},
      {"declared over 40 MiB", make_zip({{"word/document.xml", bomb_body}}), "El documento es demasiado grande para importarlo."},
      {"not UTF-8", make_zip({{"word/document.xml", "<p><t>Canci\xf3n</t></p>"}}), unreadable},
      {"a million nested elements", docx(repeat("<w:sdt>", 1'000'000)), std::string(im::kDocxTooDeep)},
  };
  for (const auto& c : cases) {
    const auto paras = im::parse_docx(c.bytes);
    ASSERT_FALSE(paras) << c.what;
    EXPECT_EQ(paras.error().code, contracts::ErrorCode::InvalidInput) << c.what;
    EXPECT_EQ(paras.error().message, c.message) << c.what;
    EXPECT_LT(c.bytes.size(), 200'000u) << c.what;
  }
}

TEST(DocxReader, CorruptDeflateDataIsUnreadable) {
  std::string bytes = docx(para("", std::string(2000, 'x') + " fin"));
  auto u16 = [&](std::size_t at) { return std::size_t(std::uint8_t(bytes[at])) | std::size_t(std::uint8_t(bytes[at + 1])) << 8; };
  const std::size_t data = 30 + u16(26) + u16(28);  // after the first local header, its name and extra field
  for (std::size_t i = data + 4; i < data + 24; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  const auto paras = im::parse_docx(bytes);
  ASSERT_FALSE(paras);
  EXPECT_EQ(paras.error().message, "El archivo no es un documento DOCX legible.");
  EXPECT_TRUE(paras.error().detail.has_value());
}

}  // namespace

}  // namespace docx_reader_test
