/*
 * Checks what the application tells the user about a font, which heading and body pairs it
 * suggests, and how the sfnt table directory is validated. The usage and pair tests compare
 * returned values and Spanish texts word for word, so a change of wording has to be made here too.
 * The directory test starts from a built-in face, damages one spot at a time and expects a
 * particular error. The tests share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brand/fonts.hpp"
#include "brand/store.hpp"

namespace fonts_test {
using namespace brand::fonts;
using brand::kit::BuiltinFamily;

TEST(BrandFonts, UsageOfFormatsAndPermissions) {
  const std::string pptx =
      "En PPTX no se incrusta ninguna fuente: el archivo la nombra y el equipo que lo abra debe tenerla instalada.";
  struct Case {
    FontFormat format;
    Embedding embedding;
    std::string missing;
    bool selectable, pdf;
    std::string first;
    // The total number of notes. Only the first two are compared by position, and the
    // missing-glyph note is checked separately as the last.
    std::size_t notes;
  };
  // A restricted font can still be chosen and used in video; it just loses PDF embedding. Unknown
  // permissions do allow embedding. WOFF2 rules everything out and gets a single note, without the
  // PPTX one. Missing characters add a fourth note.
  const Case cases[] = {
      {FontFormat::Ttf, Embedding::Installable, "", true, true, "Se incrusta en los PDF.", 3},
      {FontFormat::Otf, Embedding::Editable, "", true, true, "Se incrusta en los PDF.", 3},
      {FontFormat::Ttf, Embedding::PreviewAndPrint, "",  true, true,
       "La fuente permite incrustarse solo para ver e imprimir: es suficiente para un PDF.", 3},
      {FontFormat::Ttf, Embedding::Restricted, "", true, false,
       "La propia fuente prohíbe incrustarse (permiso «restringido»): no se incrustará en los PDF; en su lugar se "
       "usará IBM Plex Sans.", 3},
      {FontFormat::Otf, Embedding::Unknown, "€ª", true, true,
       "La fuente no declara permisos de incrustación: se incrustará en los PDF bajo la licencia que has indicado.", 4},
      {FontFormat::Woff2, Embedding::Installable, "", false, false,
       "WOFF2 es un formato web comprimido: queda guardada con su licencia, pero Lumivale no puede incrustarla en PDF "
       "ni usarla en vídeo. Importa la versión TTF u OTF para usarla en tus contenidos.", 1},
  };
  for (const auto& c : cases) {
    const FontUsage u = usage(c.format, c.embedding, c.missing);
    EXPECT_EQ(u.selectable, c.selectable) << c.first;
    // Video follows selectable in all these cases, so it has no column of its own.
    EXPECT_EQ(u.video, c.selectable) << c.first;
    EXPECT_EQ(u.pdf, c.pdf) << c.first;
    // Stops the test on a wrong count, because the lines below index into the notes.
    ASSERT_EQ(u.notes.size(), c.notes) << c.first;
    EXPECT_EQ(u.notes[0], c.first);
    if (c.notes > 1) {
      EXPECT_EQ(u.notes[1], pptx);
    }
  }
  // The missing characters arrive as one string and are shown separated by spaces.
  EXPECT_EQ(usage(FontFormat::Otf, Embedding::Unknown, "€ª").notes.back(),
            "Le faltan caracteres del español: € ª. Esos signos se verán con otra fuente o no se verán.");
  EXPECT_EQ(format_from_text("OTF"), FontFormat::Otf);
  // Matching is case-sensitive, and text that is not recognised falls back to TrueType instead of
  // failing.
  EXPECT_EQ(format_from_text("otf"), FontFormat::Ttf);
  EXPECT_EQ(embedding_from_text("RESTRICTED"), Embedding::Restricted);
  EXPECT_EQ(embedding_from_text("NONE"), Embedding::Unknown);
}

TEST(BrandFonts, FiveSuggestedPairs) {
  std::vector<std::string> ids;
  for (const auto& p : pairs()) ids.push_back(p.id);
  // Order matters as well as content: the checks below reach pairs by position.
  EXPECT_EQ(ids, (std::vector<std::string>{"CLARA", "EDITORIAL", "ACADEMICA", "CLASICA", "TECNICA"}));
  EXPECT_EQ(pairs()[4].heading, BuiltinFamily::PlexMono);
  EXPECT_EQ(pairs()[2].body, BuiltinFamily::PlexSerif);
  // Pins the JSON form: keys in alphabetical order and families written as text names.
  EXPECT_EQ(contracts::json::to_value(pairs()[2]).dump(),
            R"({"body":"PLEX_SERIF","description":"Titulares sans y texto con serifa. Para láminas con lectura larga )"
            R"(y congresos.","heading":"PLEX_SANS","id":"ACADEMICA","label":"Académica"})");
}

TEST(BrandFonts, ChecksTheSfntTableDirectory) {
  const std::string plex(brand::builtin_face_bytes(BuiltinFamily::PlexSans, brand::kit::FontRole::Body));
  auto ok = read_sfnt(plex);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_GT(ok->num_glyphs, 100u);
  ASSERT_TRUE(ok->table(plex, "cmap"));

  // Breaking one table record: the tag (head, hhea, maxp no longer found) or its length.
  const auto broken = [&](std::string_view tag, bool rename) {
    std::string b = plex;
    // The table count is big-endian at bytes 4 and 5. The casts keep a byte of 0x80 or more from
    // turning negative.
    const std::size_t count = static_cast<unsigned char>(b[4]) << 8 | static_cast<unsigned char>(b[5]);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = 12 + i * 16;
      if (b.compare(at, 4, tag) != 0) continue;
      // Renaming turns "head" into "xead". The length is at byte 12 of the 16-byte record, and
      // 0x7FFFFFFF reaches far past the end of the file.
      if (rename) b[at] = 'x';
      else b.replace(at + 12, 4, std::string("\x7f\xff\xff\xff", 4));
    }
    return b;
  };
  struct Case {
    std::string bytes;
    std::string error;
  };
  // Forty bytes cut the directory inside its second record, which runs from 28 to 44. A bad length
  // in cmap fails the whole directory, whereas a lost head, hhea or maxp is reported by name.
  const Case cases[] = {
      {plex.substr(0, 11), "malformed font"},
      {"wOF2" + plex.substr(4), "unknown magic"},
      {plex.substr(0, 40), "malformed font"},
      {broken("cmap", false), "malformed font"},
      {broken("head", true), "the head table is missing or malformed"},
      {broken("hhea", true), "the hhea table is missing or malformed"},
      {broken("maxp", true), "the maxp table is missing or malformed"},
  };
  for (const auto& c : cases) {
    auto r = read_sfnt(c.bytes);
    ASSERT_FALSE(r) << c.error;
    // Some of these texts also reach the user as the detail of a refusal from inspect.
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace fonts_test
