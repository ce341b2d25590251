// The dossier DOCX: reopened with libzip, its parts parsed with pugixml, its zip headers read byte
// by byte (method, DOS time, extra fields, permissions), and two builds compared.
#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "evidence/export/docx.hpp"

namespace export_docx_test {

namespace {

namespace ex = evidence::export_;
using K = ex::BlockKind;

// One archive member as unzip returns it: name and compression method from the zip directory,
// bytes after decompression, in archive order.
struct Entry {
  std::string name;
  std::uint16_t method = 0;
  std::string bytes;
};

// ZIP_CHECKCONS makes libzip refuse an archive whose headers contradict one another. The list then
// comes back empty, besides the recorded failure, so callers assert its size before they index it.
std::vector<Entry> unzip(const std::string& archive) {
  std::vector<Entry> out;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads from archive itself, which must stay
  // unchanged until zip_close.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  EXPECT_NE(src, nullptr);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(za, nullptr) << zip_error_strerror(&error);
  zip_error_fini(&error);
  if (za == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    // st.name belongs to the open archive, so it is copied; bytes is sized beforehand because
    // zip_fread fills existing storage.
    Entry e{st.name, st.comp_method, std::string(st.size, '\0')};
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(f, e.bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  zip_close(za);
  return out;
}

// Zip integers are little-endian: the bytes 21 00 read as 0x0021. The unsigned char casts keep a
// byte of 0x80 or more from spreading its sign bit into the high half.
std::uint16_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
// The high half is widened before the shift: a uint16_t promotes to int, and 0x8000 << 16 would
// not fit one.
std::uint32_t u32(const std::string& b, std::size_t at) {
  return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

const std::vector<ex::Block> kBlocks{
    {"Dossier de evidencia — «Sal» & <sodio>", K::Title},
    {"Limitaciones", K::Heading},
    {"• Dijo \"no\" y 'sí'…", K::Paragraph},
    {"Estado: VERIFICADO · Vídeo: 0:05–1:15", K::Detail},
    {"«línea uno\r\nlínea\ndos\tcon tab»", K::Quote},
};

TEST(DossierDocx, ThreeDeflatedPartsThatParse) {
  const auto bytes = ex::to_docx(kBlocks);
  ASSERT_TRUE(bytes) << bytes.error().log_text();
  const auto entries = unzip(*bytes);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "[Content_Types].xml");
  EXPECT_EQ(entries[1].name, "_rels/.rels");
  EXPECT_EQ(entries[2].name, "word/document.xml");
  for (const auto& e : entries) EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
  EXPECT_EQ(entries[0].bytes.size(), 429u);
  EXPECT_EQ(entries[1].bytes.size(), 297u);
  EXPECT_EQ(entries[0].bytes, ex::docx_content_types());
  EXPECT_EQ(entries[1].bytes, ex::docx_relationships());

  for (const auto& e : entries) {
    pugi::xml_document doc;
    const auto r = doc.load_buffer(e.bytes.data(), e.bytes.size());
    EXPECT_TRUE(r) << e.name << ": " << r.description();
    EXPECT_EQ(e.bytes.find('\n'), std::string::npos) << e.name;
    // rfind at position 0 tests only the start of the string. The pattern ends with the root
    // element's '<', so nothing may stand between it and the declaration.
    EXPECT_EQ(e.bytes.rfind(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><)", 0), 0u) << e.name;
  }
  pugi::xml_document types;
  types.load_string(entries[0].bytes.c_str());
  EXPECT_STREQ(types.child("Types").child("Override").attribute("PartName").value(), "/word/document.xml");
  pugi::xml_document rels;
  rels.load_string(entries[1].bytes.c_str());
  // A missing pugixml node gives an empty handle whose attribute value is "", so a wrong structure
  // fails the comparisons instead of crashing.
  const auto rel = rels.child("Relationships").child("Relationship");
  EXPECT_STREQ(rel.attribute("Type").value(),
               "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument");
  EXPECT_STREQ(rel.attribute("Target").value(), "word/document.xml");

  pugi::xml_document doc;
  doc.load_buffer(entries[2].bytes.data(), entries[2].bytes.size());
  const auto body = doc.child("w:document").child("w:body");
  std::vector<std::string> texts;
  std::vector<std::string> shape;  // before/indent/bold/italic/size per paragraph
  for (auto p = body.child("w:p"); p; p = p.next_sibling("w:p")) {
    texts.emplace_back(p.child("w:r").child("w:t").text().get());
    const auto ppr = p.child("w:pPr");
    const auto rpr = p.child("w:r").child("w:rPr");
    // Spacing and indent are in twentieths of a point, w:sz in half-points: "20/240///17" means 1
    // pt before, 12 pt indent, neither bold nor italic, 8.5 pt type.
    shape.push_back(std::string(ppr.child("w:spacing").attribute("w:before").value()) + "/" +
                    ppr.child("w:ind").attribute("w:left").value() + "/" + (rpr.child("w:b") ? "b" : "") + "/" +
                    (rpr.child("w:i") ? "i" : "") + "/" + rpr.child("w:sz").attribute("w:val").value());
    EXPECT_STREQ(ppr.child("w:spacing").attribute("w:after").value(), "40");
    EXPECT_STREQ(rpr.child("w:rFonts").attribute("w:cs").value(), "Arial");
    EXPECT_STREQ(rpr.child("w:lang").attribute("w:val").value(), "es-ES");
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Dossier de evidencia — «Sal» & <sodio>", "Limitaciones",
                                             "• Dijo \"no\" y 'sí'…", "Estado: VERIFICADO · Vídeo: 0:05–1:15",
                                             "«línea uno línea dos\tcon tab»"}));
  EXPECT_EQ(shape, (std::vector<std::string>{"0/0/b//32", "240/0/b//24", "60/0///20", "20/240///17", "20/480//i/18"}));
  EXPECT_STREQ(body.child("w:sectPr").child("w:pgSz").attribute("w:w").value(), "11906");
  // Entities and raw UTF-8 in the markup itself.
  EXPECT_NE(entries[2].bytes.find("«Sal» &amp; &lt;sodio&gt;"), std::string::npos);
  // pugixml decoded the entities in texts, so only the raw bytes show that the double quote is
  // escaped and the apostrophe is not.
  EXPECT_NE(entries[2].bytes.find("Dijo &quot;no&quot; y 'sí'…"), std::string::npos);
}

TEST(DossierDocx, ZipHeadersAreFixedAndBuildsIdentical) {
  const auto a = ex::to_docx(kBlocks);
  const auto b = ex::to_docx(kBlocks);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);

  // Local headers: method 8, DOS time 0 and date 0x0021, no extra field.
  std::size_t at = 0;
  int locals = 0;
  // Each step skips the 30 fixed bytes, the name and the compressed data: for "_rels/.rels", 30 +
  // 11 + the size at offset 18. The extra field is left out of the sum because it is expected to
  // be empty. The loop stops at the first other signature, with at on the central directory.
  while (u32(*a, at) == 0x04034b50u) {
    EXPECT_EQ(u16(*a, at + 8), 8) << "method";
    EXPECT_EQ(u16(*a, at + 10), 0) << "time";
    // The low five bits are the day and the next four the month, so 0x0021 is day 1 of month 1.
    EXPECT_EQ(u16(*a, at + 12), 0x0021) << "date";
    EXPECT_EQ(u16(*a, at + 28), 0) << "extra length";
    at += 30 + u16(*a, at + 26) + u32(*a, at + 18);
    ++locals;
  }
  EXPECT_EQ(locals, 3);
  // Central directory: the same, made on Unix with mode 0100644, no comment.
  int centrals = 0;
  // at carries over from the local headers, so the directory must follow the last member's data
  // without a gap.
  while (u32(*a, at) == 0x02014b50u) {
    EXPECT_EQ(u16(*a, at + 4) >> 8, 3) << "made on Unix";
    EXPECT_EQ(u16(*a, at + 10), 8);
    EXPECT_EQ(u16(*a, at + 12), 0);
    EXPECT_EQ(u16(*a, at + 14), 0x0021);
    EXPECT_EQ(u16(*a, at + 30), 0) << "extra length";
    EXPECT_EQ(u16(*a, at + 32), 0) << "comment length";
    // The high 16 bits hold the Unix mode: 0100644 is 0x81A4, a regular file with rw-r--r--,
    // giving 0x81A40000.
    EXPECT_EQ(u32(*a, at + 38), 0100644u << 16);
    at += 46 + u16(*a, at + 28) + u16(*a, at + 30) + u16(*a, at + 32);
    ++centrals;
  }
  EXPECT_EQ(centrals, 3);
  EXPECT_EQ(u32(*a, at), 0x06054b50u);
}

TEST(DossierDocx, EmptyListHoldsOnlyTheSectionProperties) {
  const auto bytes = ex::to_docx({});
  ASSERT_TRUE(bytes);
  const auto entries = unzip(*bytes);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].bytes,
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
            R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
            R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1134" w:right="1134" w:bottom="1134" )"
            R"(w:left="1134" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr></w:body></w:document>)");
}

TEST(DossierDocx, XmlEscape) {
  // CR LF gives one space, but two LFs give two. Vertical tab and form feed become spaces, the
  // other control characters here vanish, and tab stays. The explicit length 7 is needed because
  // the input holds a NUL, where a plain literal would end.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c'"},
      {"uno\r\ndos\rtres\ncuatro\n\nfin", "uno dos tres cuatro  fin"},
      {"uno\vdos\ftres", "uno dos tres"},
      {std::string("a\0b\x01\x1F\x7F", 7) + "\xC2\x85\xC2\x9F" + "c\td", "abc\td"},
      {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz"},
      {"😀 ñ « — …", "😀 ñ « — …"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ex::xml_escape(in), out) << in;
}

}  // namespace

}  // namespace export_docx_test
