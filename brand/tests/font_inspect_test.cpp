/*
 * Exercises font inspection on files built in memory rather than on fixtures. A built-in face is
 * split into its tables, one or more of them are replaced by hand-made bytes, and the set is
 * written back as an sfnt file or a small WOFF2 file before it goes to inspect. The tests then
 * compare the fields of an accepted face, or the exact Spanish message of a refused one. Each test
 * works on its own copy of the tables, so the cases can run in any order.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brand/builtin_fonts.hpp"
#include "brand/fonts.hpp"

namespace font_inspect_test {
using namespace brand::fonts;

// Big-endian, as font files store numbers. The braces pick the character-list constructor, so the
// result is two bytes long even when one of them is zero.
std::string u16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v >> 16)) + u16(static_cast<std::uint16_t>(v)); }

// Callers need the face to be present: the empty string returned otherwise holds no tables to take
// apart.
std::string plex_regular() {
  for (const auto& f : brand::builtin_fonts())
    if (f.file_name == "IBMPlexSans-Regular.ttf") return std::string(f.data);
  return {};
}

// The tables of a face by tag, and an sfnt file written back from them (tags in sorted order).
std::map<std::string, std::string> tables_of(const std::string& font) {
  // The font must be one that read_sfnt accepts, because its result is used without a check.
  std::map<std::string, std::string> out;
  const auto dir = read_sfnt(font);
  for (const auto& t : dir->tables) {
    // The numeric tag becomes its four characters again, so tests can write keys such as "cmap" or
    // "OS/2".
    std::string tag = u32(t.tag);
    out[tag] = font.substr(t.offset, t.length);
  }
  return out;
}

std::string sfnt(const std::map<std::string, std::string>& tables, std::uint32_t magic = 0x00010000u) {
  // The three zero fields after the table count are binary-search hints, and the checksums below
  // are zero too; the accepted faces in these tests show that the reader does not depend on them.
  std::string head = u32(magic) + u16(static_cast<std::uint16_t>(tables.size())) + u16(0) + u16(0) + u16(0);
  std::string body;
  // The data starts after a 12-byte header and 16 bytes per table.
  std::size_t offset = 12 + tables.size() * 16;
  for (const auto& [tag, bytes] : tables) {
    // The record must be written before the bytes are appended, while body.size() is still this
    // table's start. With two tables of 5 and 8 bytes, the first is at 44 with length 5; padding
    // brings the body to 8, so the second is at 52. The declared length leaves the padding out.
    head += tag + u32(0) + u32(static_cast<std::uint32_t>(offset + body.size())) +
            u32(static_cast<std::uint32_t>(bytes.size()));
    body += bytes;
    while (body.size() % 4) body.push_back('\0');
  }
  return head + body;
}

struct NameRec {
  std::uint16_t platform, encoding, language, id;
  std::u16string text;
};
// Lays out a 6-byte header, 12 bytes per record and then the strings. With two records the strings
// start at byte 30, and each record gives its own offset from there.
std::string name_table(const std::vector<NameRec>& recs) {
  std::string storage;
  std::string out = u16(0) + u16(static_cast<std::uint16_t>(recs.size())) +
                    u16(static_cast<std::uint16_t>(6 + recs.size() * 12));
  for (const auto& r : recs) {
    std::string s;
    // Text is stored as UTF-16BE whatever the platform, so the length written below is in bytes:
    // "Nova" counts as 8.
    for (char16_t c : r.text) s += u16(c);
    out += u16(r.platform) + u16(r.encoding) + u16(r.language) + u16(r.id) + u16(static_cast<std::uint16_t>(s.size())) +
           u16(static_cast<std::uint16_t>(storage.size()));
    storage += s;
  }
  return out + storage;
}
// Platform 3 with encoding 1 is Windows Unicode, and language 0x0409 is US English.
NameRec win(std::uint16_t id, std::u16string text, std::uint16_t language = 0x0409) {
  return {3, 1, language, id, std::move(text)};
}

// An OS/2 table of `size` bytes: version, weight, fsType and fsSelection set, the rest zero.
std::string os2(std::uint16_t version, std::size_t size, std::uint16_t weight, std::uint16_t fs_type,
                std::uint16_t selection) {
  std::string t(size, '\0');
  // A field that would not fit is left out instead of growing the table, so `size` stays exact for
  // the cases that test the length.
  const auto put = [&](std::size_t at, std::uint16_t v) {
    if (at + 2 <= t.size()) t.replace(at, 2, u16(v));
  };
  put(0, version);
  put(4, weight);
  put(8, fs_type);
  put(62, selection);
  return t;
}

// A format 4 character map sending every listed character to glyph 1.
std::string cmap(std::u16string chars) {
  // Format 4 needs its segments in ascending order of end code, and the last one must end at
  // 0xFFFF.
  std::sort(chars.begin(), chars.end());
  chars.push_back(0xFFFF);
  const auto n = static_cast<std::uint16_t>(chars.size());
  std::string ends, starts, deltas, ranges;
  for (char16_t c : chars) {
    ends += u16(c);
    starts += u16(c);
    // Each character is a segment of its own, and the delta is added modulo 65536. For 'A' (0x41)
    // the delta is 0xFFC0, and 0x41 + 0xFFC0 wraps to glyph 1. The closing 0xFFFF with delta 1
    // wraps to 0, the missing glyph.
    deltas += u16(c == 0xFFFF ? 1 : static_cast<std::uint16_t>(1 - c));
    ranges += u16(0);
  }
  // The length is 14 bytes of fixed fields, 2 of padding between the ends and the starts, and 8
  // per segment. The format stores the segment count doubled.
  std::string sub = u16(4) + u16(static_cast<std::uint16_t>(16 + n * 8)) + u16(0) + u16(static_cast<std::uint16_t>(n * 2)) +
                    u16(0) + u16(0) + u16(0) + ends + u16(0) + starts + deltas + ranges;
  // One subtable, for Windows Unicode, placed at byte 12: after 4 bytes of header and one 8-byte
  // record.
  return u16(0) + u16(1) + u16(3) + u16(1) + u32(12) + sub;
}

// Enough for a face to pass the basic Latin check; leaving out the Z alone gets it refused.
const std::u16string kLatin = u"AaZz09";

// Returns nothing for an accepted font, so a comparison with an expected message fails in that
// case. The message and its optional detail are joined by " / ", and the recovery advice must be
// the same for whatever refusal comes through here.
std::optional<std::string> refusal(const std::string& bytes) {
  auto r = inspect(bytes);
  if (r) return std::nullopt;
  EXPECT_EQ(r.error().recovery,
            "Importa un archivo TTF, OTF o WOFF2 íntegro. La extensión no basta: se comprueba el contenido.");
  return r.error().message + (r.error().detail ? " / " + *r.error().detail : "");
}

TEST(BrandFontInspect, PlexFaceAndMagicNumbers) {
  const std::string plex = plex_regular();
  auto face = inspect(plex);
  ASSERT_TRUE(face) << face.error().message;
  EXPECT_EQ(face->family, "IBM Plex Sans");
  EXPECT_EQ(face->style, "Regular");
  EXPECT_EQ(face->display_name, "IBM Plex Sans Regular");
  EXPECT_EQ(face->weight, 400);
  EXPECT_FALSE(face->italic);
  EXPECT_EQ(face->format, FontFormat::Ttf);
  EXPECT_EQ(face->missing_glyphs, "");

  struct Case {
    std::string bytes;
    const char* want;
  };
  // Eleven bytes are one short of an sfnt header. The "true" row has a complete header that
  // declares no tables, so the head table is what is missed; the "OTTO" row promises 40 records
  // that are not there.
  const Case cases[] = {
      {std::string(11, 'x'), "El archivo está vacío o incompleto."},
      {"ttcf" + std::string(8, '\0'),
       "El archivo es una colección de fuentes (TTC). Importa cada estilo por separado."},
      {"wOFF" + plex.substr(4), "El archivo es WOFF (versión 1), que Lumivale no importa."},
      {"%PDF-1.7 abcd",
       "El archivo no es una fuente TTF, OTF ni WOFF2 (su contenido no corresponde a ninguno de esos formatos)."},
      {"true" + std::string(8, '\0'),
       "La fuente está dañada: no se han podido leer sus tablas. / the head table is missing or malformed"},
      {"OTTO" + u16(40) + std::string(6, '\0'),
       "La fuente está dañada: no se han podido leer sus tablas. / malformed font"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.bytes), c.want);
  // Same bytes under the "true" magic: still TrueType.
  EXPECT_EQ(inspect("true" + plex.substr(4))->format, FontFormat::Ttf);
}

TEST(BrandFontInspect, GlyphsLatinAndSpanishCoverage) {
  auto tables = tables_of(plex_regular());
  auto one_glyph = tables;
  // The glyph count sits at byte 4 of maxp, after the version. A font with one glyph has just the
  // missing-glyph shape, so it counts as empty.
  one_glyph["maxp"].replace(4, 2, u16(1));
  // This map also lacks most of the Latin sample, yet the expected message is about glyphs: that
  // check is reported first.
  one_glyph["cmap"] = cmap(u"Zz");
  EXPECT_EQ(refusal(sfnt(one_glyph)), "La fuente no contiene glifos.");

  auto no_z = tables;
  no_z["cmap"] = cmap(u"Aaz09");
  EXPECT_EQ(refusal(sfnt(no_z)), "La fuente no incluye el alfabeto latino básico: no sirve para tus textos.");

  auto no_map = tables;
  no_map.erase("cmap");
  EXPECT_FALSE(inspect(sfnt(no_map)));

  auto spanish = tables;
  // The euro sign and the feminine ordinal are left out on purpose. Gaps in Spanish are listed in
  // missing_glyphs and do not cause a refusal.
  spanish["cmap"] = cmap(kLatin + u"áéíóúüñÁÉÍÓÚÜÑ¿¡«»º");
  auto face = inspect(sfnt(spanish));
  ASSERT_TRUE(face) << face.error().message;
  EXPECT_EQ(face->missing_glyphs, "€ª");
}

TEST(BrandFontInspect, NamesPickedAndCleaned) {
  auto tables = tables_of(plex_regular());
  struct Case {
    std::vector<NameRec> recs;
    // An empty family means the font must be refused; style and display are then not looked at.
    std::optional<std::string> family, style, display;
  };
  const std::u16string hundred(100, u'x');
  // Spaces, no-break ones included, collapse to one, while a tab is dropped without leaving a gap.
  // The cut at 80 characters applies to the family, so the display name can be longer. US English
  // wins over an earlier French record. Names 16 and 17 feed the display name, while family still
  // comes from name 1. The last row gives its length, 17, because the text contains a zero
  // character that would otherwise end it.
  const Case cases[] = {
      {{win(1, u"  Nova,  Sans\u00A0 Pro  ")}, "Nova Sans Pro", "Regular", "Nova Sans Pro Regular"},
      {{win(1, u"Nova\tSans")}, "NovaSans", "Regular", "NovaSans Regular"},
      {{win(1, hundred)}, std::string(80, 'x'), "Regular", std::string(80, 'x') + " Regular"},
      {{{1, 0, 0, 1, u"Mac Only"}}, std::nullopt, {}, {}},
      {{win(1, u"Nova Francesa", 0x040C), win(1, u"Nova US")}, "Nova US", "Regular", "Nova US Regular"},
      {{win(16, u"Tipográfica"), win(1, u"Nova Light", 0x0C0A), win(2, u"Regular"), win(17, u"Light")},
       "Nova Light", "Regular", "Tipográfica Light"},
      {{{0, 3, 0, 1, u"Unicode \u00ABN\u00BB"}}, "Unicode «N»", "Regular", "Unicode «N» Regular"},
      {{win(1, u"<{\"}>")}, std::nullopt, {}, {}},
      {{win(1, std::u16string(u"Nova\u202E\0\x1B[31m Sans\u2066", 17))}, "Nova[31m Sans", "Regular", "Nova[31m Sans Regular"},
  };
  for (const auto& c : cases) {
    auto t = tables;
    t["name"] = name_table(c.recs);
    auto face = inspect(sfnt(t));
    if (!c.family) {
      ASSERT_FALSE(face);
      EXPECT_EQ(face.error().message, "La fuente no declara su nombre de familia.");
      continue;
    }
    ASSERT_TRUE(face) << face.error().message;
    EXPECT_EQ(face->family, *c.family);
    EXPECT_EQ(face->style, *c.style);
    EXPECT_EQ(face->display_name, *c.display);
  }
  // A record of a platform above 4 ends the walk: the later family is never read.
  auto t = tables;
  t["name"] = name_table({{7, 0, 0, 1, u"X"}, win(1, u"Tarde")});
  EXPECT_FALSE(inspect(sfnt(t)));
  // An unpaired surrogate is passed over; an odd length drops the last byte.
  const std::string surrogate = name_table({win(1, u"\xD800" u"A"), win(1, u"Buena")});
  auto names = parse_name_table(surrogate);
  ASSERT_TRUE(names);
  EXPECT_EQ(pick_name(*names, {1}), "Buena");
  std::string odd = name_table({win(1, u"Ab")});
  // Byte 8 of the first record, which starts at 6, is the string length. "Ab" takes 4 bytes;
  // declaring 3 leaves a whole A and half a character.
  odd.replace(6 + 8, 2, u16(3));
  EXPECT_EQ(pick_name(*parse_name_table(odd), {1}), "A");
}

// The OS/2 and post rules, on the TrueType path and on the same tables as WOFF2.
std::string woff2(const std::vector<std::pair<unsigned, std::string>>& tables, std::int64_t length_off = 0,
                  std::int64_t stream_off = 0, bool truncate = false, std::optional<std::uint16_t> count = {}) {
  // The optional arguments each spoil one thing: the declared file length, the amount of table
  // data, the end of the compressed stream, or the table count in the header.
  std::string dir, raw;
  std::uint32_t sum = 0;
  for (const auto& [index, bytes] : tables) {
    // Indexes below 63 stand for well-known tags: 5 is name, 6 is OS/2 and 7 is post. An index of
    // 63 means that a four-character tag follows.
    dir.push_back(static_cast<char>(index));
    if (index == 63) dir += "zzzz";
    std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
    std::string b128;
    do {
      // Lengths are base-128 numbers, high group first, with the top bit set on all but the last
      // byte. Groups come out low first and go in at the front: 200 gives 0x48, then 0x81 before
      // it, so the bytes are 81 48. A length of zero still yields one byte.
      b128.insert(b128.begin(), static_cast<char>((n & 0x7F) | (b128.empty() ? 0 : 0x80)));
      n >>= 7;
    } while (n);
    dir += b128;
    raw += bytes;
    sum += static_cast<std::uint32_t>(bytes.size());
  }
  // Done after the directory and the sum are complete, so the stream stops matching what they
  // declare.
  if (stream_off > 0) raw += std::string(static_cast<std::size_t>(stream_off), 'p');
  if (stream_off < 0) raw.resize(raw.size() - static_cast<std::size_t>(-stream_off));
  std::string packed(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  // Holds the buffer's capacity on the way in and the compressed size on the way out.
  std::size_t packed_size = packed.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                        reinterpret_cast<const std::uint8_t*>(raw.data()), &packed_size,
                        reinterpret_cast<std::uint8_t*>(packed.data()));
  packed.resize(packed_size);
  if (truncate) packed.resize(packed.size() / 2);
  const std::size_t total = 48 + dir.size() + packed.size();
  std::string head = "wOF2" + u32(0x00010000u) + u32(static_cast<std::uint32_t>(total + length_off)) +
                     u16(count.value_or(static_cast<std::uint16_t>(tables.size()))) + u16(0) + u32(sum + 12) +
                     u32(static_cast<std::uint32_t>(packed.size()));
  // The fields above fill 24 bytes; the rest of the 48-byte header, for version, metadata and
  // private data, stays zero.
  head.resize(48, '\0');
  return head + dir + packed;
}

TEST(BrandFontInspect, Os2PostAndEmbedding) {
  auto tables = tables_of(plex_regular());
  const std::string names = name_table({win(1, u"Nova")});
  // The two paths have separate expectations for subsetting and italic because they can differ on
  // the same tables.
  struct Case {
    std::string os2;
    std::optional<std::int32_t> italic_angle;
    std::uint16_t weight;
    Embedding embedding;
    bool subsetting_ttf, subsetting_woff2, italic_ttf, italic_woff2;
  };
  // Bits 4 and 8 together are ambiguous in version 4 but mean editable in version 2. The
  // no-subsetting bit, 0x0100, is ignored in version 1. At 95 bytes a version 4 table is one byte
  // short and is disregarded: weight falls back to 400 and embedding to unknown. The slant in post
  // counts on the TrueType path alone; the oblique bit, 0x0200, counts on the WOFF2 path alone,
  // and there from version 4.
  const Case cases[] = {
      {os2(4, 96, 700, 0x0004, 0), std::nullopt, 700, Embedding::PreviewAndPrint, true, true, false, false},
      {os2(4, 96, 400, 0x000C, 0), std::nullopt, 400, Embedding::Unknown, true, true, false, false},
      {os2(2, 96, 400, 0x000C, 0), std::nullopt, 400, Embedding::Editable, true, true, false, false},
      {os2(2, 96, 400, 0x0001, 0), std::nullopt, 400, Embedding::Restricted, true, true, false, false},
      {os2(1, 86, 333, 0x0100, 0), std::nullopt, 333, Embedding::Installable, true, true, false, false},
      {os2(4, 96, 400, 0x0100, 0), std::nullopt, 400, Embedding::Installable, false, false, false, false},
      {os2(4, 95, 700, 0x0008, 1), std::nullopt, 400, Embedding::Unknown, false, true, false, false},
      {os2(4, 96, 400, 0, 0), -12 << 16, 400, Embedding::Installable, true, true, true, false},
      {os2(4, 96, 400, 0, 0x0200), std::nullopt, 400, Embedding::Installable, true, true, false, true},
      {os2(3, 96, 400, 0, 0x0200), std::nullopt, 400, Embedding::Installable, true, true, false, false},
      {os2(5, 100, 400, 0x0008, 0x0001), std::nullopt, 400, Embedding::Editable, true, true, true, true},
  };
  for (const auto& c : cases) {
    auto t = tables;
    t["name"] = names;
    t["OS/2"] = c.os2;
    // The italic angle is at byte 4 of post, in 16.16 fixed point: -12 degrees is 0xFFF40000.
    if (c.italic_angle) t["post"].replace(4, 4, u32(static_cast<std::uint32_t>(*c.italic_angle)));
    auto ttf = inspect(sfnt(t));
    ASSERT_TRUE(ttf) << ttf.error().message;
    EXPECT_EQ(ttf->weight, c.weight);
    EXPECT_EQ(ttf->embedding, c.embedding) << c.weight;
    EXPECT_EQ(ttf->subsetting, c.subsetting_ttf);
    EXPECT_EQ(ttf->italic, c.italic_ttf);
    // Three tables are enough here: a WOFF2 file is accepted with no character map or glyph count.
    auto w = inspect(woff2({{5, names}, {6, c.os2}, {7, t["post"]}}));
    ASSERT_TRUE(w) << w.error().message << " " << w.error().detail.value_or("");
    EXPECT_EQ(w->format, FontFormat::Woff2);
    EXPECT_EQ(w->embedding, c.embedding);
    EXPECT_EQ(w->subsetting, c.subsetting_woff2);
    EXPECT_EQ(w->italic, c.italic_woff2);
  }
}

TEST(BrandFontInspect, Woff2Refusals) {
  const std::string names = name_table({win(1, u"Nova"), win(2, u"Bold")});
  const std::string os = os2(4, 96, 700, 0, 0);
  const std::string damaged = "El archivo WOFF2 está dañado o no es íntegro. / ";
  // The unknown table comes first, so its tag and its three bytes must be stepped over for the
  // names to be found.
  auto ok = inspect(woff2({{63, "xyz"}, {5, names}, {6, os}}));
  ASSERT_TRUE(ok) << ok.error().detail.value_or("");
  EXPECT_EQ(ok->family, "Nova");
  EXPECT_EQ(ok->style, "Bold");
  EXPECT_EQ(ok->weight, 700);
  EXPECT_EQ(ok->missing_glyphs, "");

  std::string collection = woff2({{5, names}});
  // Bytes 4 to 7 hold the flavor, where "ttcf" marks a collection.
  collection.replace(4, 4, "ttcf");
  std::string bad_dir = woff2({{5, names}});
  // Byte 48 is the table index and byte 49 begins its length. A base-128 number may not start with
  // 0x80, a leading zero group.
  bad_dir[49] = static_cast<char>(0x80);
  struct Case {
    std::string bytes;
    std::string want;
  };
  // One byte too few is noticed once the stream is unpacked, while one too many is stopped during
  // decompression, hence the different messages. A table count of 4097 is one above the limit. The
  // last two rows tell a file without a name table from one whose name table has no family.
  const Case cases[] = {
      {"wOF2" + std::string(19, '\0'), damaged + "cabecera"},
      {collection, "El archivo WOFF2 es una colección de fuentes. Importa cada estilo por separado."},
      {woff2({{5, names}}, 1), damaged + "la longitud declarada no coincide con el archivo"},
      {woff2({{5, names}}, 0, 0, false, 4097), damaged + "número de tablas o tamaño no admitidos"},
      {woff2({{5, names}}, 0, 0, false, 0), damaged + "número de tablas o tamaño no admitidos"},
      {bad_dir, damaged + "directorio"},
      {woff2({{5, names}}, 0, -1), damaged + "las tablas no ocupan lo que declara el directorio"},
      {woff2({{5, names}}, 0, 1), damaged + "descompresión Brotli: tamaño descomprimido excesivo"},
      {woff2({{5, names}}, 0, 0, true), damaged + "descompresión Brotli: unexpected end of input"},
      {woff2({{6, os}}), damaged + "sin tabla de nombres"},
      {woff2({{5, name_table({win(2, u"Bold")})}}), "La fuente no declara su nombre de familia."},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.bytes), c.want);
  // 4,096 tables pass the header check and fail later.
  EXPECT_NE(refusal(woff2({{5, names}}, 0, 0, false, 4096)), damaged + "número de tablas o tamaño no admitidos");

  // A write that would pass the limit is refused whole: "abc" would make 5 bytes, so none of it is
  // kept, and "cd" still fits to reach exactly 4.
  Capped cap(4);
  EXPECT_TRUE(cap.write("ab"));
  EXPECT_FALSE(cap.write("abc"));
  EXPECT_TRUE(cap.write("cd"));
  EXPECT_EQ(cap.bytes(), "abcd");
}

}  // namespace font_inspect_test
