/*
 * Decides from its bytes whether a font face can be imported, and extracts its names, weight,
 * italic flag, embedding permission and, for TTF and OTF, the Spanish characters it lacks. inspect
 * chooses the path by the first four bytes: an sfnt file has its table directory checked by
 * read_sfnt before FreeType opens it, while a WOFF2 file has its directory walked and its tables
 * decompressed with Brotli under a size cap, without FreeType. Both paths then use the same name
 * and OS/2 readers and meet in assemble. The remaining functions convert enums to and from text
 * and tell the user where a face can be used.
 */
#include "brand/fonts.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <brotli/decode.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/proc/text.hpp"
#include "editorial/text/chars.hpp"

namespace brand::fonts {
namespace {

// Each byte goes through unsigned char so that values from 0x80 up are not sign-extended into the
// higher bits. The caller must make sure that four bytes exist at `at`; nothing is checked here.
std::uint32_t be32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

std::uint16_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) << 8 | static_cast<unsigned char>(b[at + 1]));
}

// Packs four characters in the order be32 reads them, so tags compare as integers: "OTTO" is
// 0x4F54544F. The text must have at least four characters.
constexpr std::uint32_t tag_of(std::string_view t) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(t[3]));
}

}  // namespace

FontFormat format_from_text(std::string_view text) {
  if (text == "WOFF2") return FontFormat::Woff2;
  if (text == "OTF") return FontFormat::Otf;
  // Any other text, "TTF" included, reads as TTF; there is no error.
  return FontFormat::Ttf;
}

Embedding embedding_from_text(std::string_view text) {
  if (text == "INSTALLABLE") return Embedding::Installable;
  if (text == "EDITABLE") return Embedding::Editable;
  if (text == "PREVIEW_AND_PRINT") return Embedding::PreviewAndPrint;
  if (text == "RESTRICTED") return Embedding::Restricted;
  return Embedding::Unknown;
}

std::string_view format_text(FontFormat format) {
  switch (format) {
    case FontFormat::Otf: return "OTF";
    case FontFormat::Woff2: return "WOFF2";
    case FontFormat::Ttf: break;
  }
  return "TTF";
}

std::string_view embedding_text(Embedding embedding) {
  switch (embedding) {
    case Embedding::Installable: return "INSTALLABLE";
    case Embedding::Editable: return "EDITABLE";
    case Embedding::PreviewAndPrint: return "PREVIEW_AND_PRINT";
    case Embedding::Restricted: return "RESTRICTED";
    case Embedding::Unknown: break;
  }
  return "UNKNOWN";
}

FontUsage usage(FontFormat format, Embedding embedding, std::string_view missing) {
  FontUsage u;
  // WOFF2 leaves early with this single note, and the flags keep their defaults; neither the
  // embedding permission nor the missing characters are mentioned.
  if (format == FontFormat::Woff2) {
    u.notes.emplace_back(
        "WOFF2 es un formato web comprimido: queda guardada con su licencia, pero Lumivale no puede incrustarla en "
        "PDF ni usarla en vídeo. Importa la versión TTF u OTF para usarla en tus contenidos.");
    return u;
  }
  u.selectable = true;
  u.video = true;
  // Only an explicit prohibition blocks PDF embedding; an undeclared permission allows it, and the
  // note then points to the licence the user stated.
  u.pdf = embedding != Embedding::Restricted;
  switch (embedding) {
    case Embedding::Installable:
    case Embedding::Editable:
      u.notes.emplace_back("Se incrusta en los PDF.");
      break;
    case Embedding::PreviewAndPrint:
      u.notes.emplace_back("La fuente permite incrustarse solo para ver e imprimir: es suficiente para un PDF.");
      break;
    case Embedding::Restricted:
      u.notes.emplace_back(
          "La propia fuente prohíbe incrustarse (permiso «restringido»): no se incrustará en los PDF; en su lugar se "
          "usará IBM Plex Sans.");
      break;
    case Embedding::Unknown:
      u.notes.emplace_back(
          "La fuente no declara permisos de incrustación: se incrustará en los PDF bajo la licencia que has indicado.");
      break;
  }
  u.notes.emplace_back(
      "En PPTX no se incrusta ninguna fuente: el archivo la nombra y el equipo que lo abra debe tenerla instalada.");
  u.notes.emplace_back("En Vazirud todavía se sustituye por IBM Plex Sans; en subtítulos y rótulos de vídeo sí se usa.");
  if (!missing.empty()) {
    // One blank between characters, not bytes.
    std::string list;
    for (std::size_t i = 0; i < missing.size();) {
      std::size_t n = 1;
      // The lead byte gives the length of the UTF-8 sequence: 0xC3 opens the two bytes of "á" and
      // 0xE2 the three of "€", so "á€" is listed as "á €".
      const auto lead = static_cast<unsigned char>(missing[i]);
      if (lead >= 0xF0) n = 4;
      else if (lead >= 0xE0) n = 3;
      else if (lead >= 0xC0) n = 2;
      if (!list.empty()) list += ' ';
      list.append(missing.substr(i, n));
      i += n;
    }
    u.notes.push_back("Le faltan caracteres del español: " + list +
                      ". Esos signos se verán con otra fuente o no se verán.");
  }
  return u;
}

const std::vector<FontPair>& pairs() {
  using kit::BuiltinFamily;
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::vector<FontPair> rows = {
      {"CLARA", "Clara", "Sans en titulares y en texto. Neutra y muy legible en pantalla y en vídeo.",
       BuiltinFamily::PlexSans, BuiltinFamily::PlexSans},
      {"EDITORIAL", "Editorial",
       "Titulares con serifa y texto sans. Tono de revista científica sin perder legibilidad.",
       BuiltinFamily::PlexSerif, BuiltinFamily::PlexSans},
      {"ACADEMICA", "Académica", "Titulares sans y texto con serifa. Para láminas con lectura larga y congresos.",
       BuiltinFamily::PlexSans, BuiltinFamily::PlexSerif},
      {"CLASICA", "Clásica", "Serifa en todo. Sobria; funciona mejor en láminas que en subtítulos pequeños.",
       BuiltinFamily::PlexSerif, BuiltinFamily::PlexSerif},
      {"TECNICA", "Técnica", "Titulares monoespaciados y texto sans. Para datos, métodos y cifras.",
       BuiltinFamily::PlexMono, BuiltinFamily::PlexSans},
  };
  return rows;
}

// `bytes` must be the buffer that read_sfnt checked, because offsets are not checked again, and
// the view returned points into it. With a repeated tag the first record wins.
std::optional<std::string_view> SfntTables::table(std::string_view bytes, std::string_view tag) const {
  const std::uint32_t want = tag_of(tag);
  for (const auto& t : tables)
    if (t.tag == want) return bytes.substr(t.offset, t.length);
  return std::nullopt;
}

tl::expected<SfntTables, std::string> read_sfnt(std::string_view b) {
  if (b.size() < 12) return tl::unexpected(std::string("malformed font"));
  const std::uint32_t magic = be32(b, 0);
  if (magic != 0x00010000u && magic != tag_of("true") && magic != tag_of("OTTO"))
    return tl::unexpected(std::string("unknown magic"));
  const std::uint16_t count = be16(b, 4);
  // The header takes 12 bytes and each record 16, so ten tables need at least 172.
  if (12 + std::size_t{count} * 16 > b.size()) return tl::unexpected(std::string("malformed font"));
  SfntTables out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 12 + i * 16;
    // The four bytes after the tag are the table's checksum, which is skipped and not verified.
    SfntTables::Table t{be32(b, at), be32(b, at + 8), be32(b, at + 12)};
    // The sum is made in 64 bits: in 32, an offset of 0xFFFFFFF0 plus a length of 0x20 would wrap
    // to 0x10 and pass.
    if (std::uint64_t{t.offset} + t.length > b.size()) return tl::unexpected(std::string("malformed font"));
    out.tables.push_back(t);
  }
  // FreeType has not seen the file yet, so these checks give a precise detail for the tables a
  // face cannot do without. The minimum sizes also cover the fixed reads at 12 and 4.
  const auto head = out.table(b, "head");
  if (!head || head->size() < 54 || be32(*head, 12) != 0x5F0F3CF5u)
    return tl::unexpected(std::string("the head table is missing or malformed"));
  const auto hhea = out.table(b, "hhea");
  if (!hhea || hhea->size() < 36) return tl::unexpected(std::string("the hhea table is missing or malformed"));
  const auto maxp = out.table(b, "maxp");
  if (!maxp || maxp->size() < 6) return tl::unexpected(std::string("the maxp table is missing or malformed"));
  out.num_glyphs = be16(*maxp, 4);
  return out;
}

}  // namespace brand::fonts

// ---- inspection of an uploaded face ---------------------------------------------------------------

namespace brand::fonts {
namespace {

using contracts::AppError;

constexpr std::string_view kImportRecovery =
    "Importa un archivo TTF, OTF o WOFF2 íntegro. La extensión no basta: se comprueba el contenido.";
constexpr std::string_view kDamaged = "La fuente está dañada: no se han podido leer sus tablas.";
constexpr std::string_view kWoff2Damaged = "El archivo WOFF2 está dañado o no es íntegro.";
constexpr std::string_view kNoFamily = "La fuente no declara su nombre de familia.";
constexpr std::size_t kMaxSfntBytes = 67'108'864;

// The user reads the same message for every damaged WOFF2; the detail tells which check failed.
AppError damaged_woff2(std::string detail) {
  return invalid_font(std::string(kWoff2Damaged)).with_detail(std::move(detail));
}

// Controls, direction overrides (a family name reversed on screen) and the characters that would
// break a style sheet, an ASS style line or a list.
bool dropped_from_name(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || core::proc::is_bidi_control(c) || c == U'"' || c == U',' ||
         c == U'<' || c == U'>' || c == U'\\' || c == U'{' || c == U'}';
}

// UTF-16BE to code points; an odd last byte is dropped, an unpaired surrogate fails.
std::optional<std::u32string> utf16be(std::string_view b) {
  std::u32string out;
  const std::size_t n = b.size() / 2 * 2;
  for (std::size_t i = 0; i < n; i += 2) {
    const char32_t u = be16(b, i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 4 > n) return std::nullopt;
      const char32_t lo = be16(b, i + 2);
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      // Each half carries ten bits: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
      // Skips the low half; the loop's own step skips the high one.
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

// Unwanted characters go first, so a tab disappears instead of turning into a space. Then each run
// of spaces becomes one, written only when another character follows, which trims both ends: "
// IBM   Plex " becomes "IBM Plex".
std::u32string clean_name(const std::u32string& raw) {
  std::u32string kept;
  for (char32_t c : raw)
    if (!dropped_from_name(c)) kept.push_back(c);
  std::u32string out;
  bool gap = false;
  for (char32_t c : kept) {
    if (editorial::text::chars::space(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(U' ');
    gap = false;
    out.push_back(c);
  }
  // Counted in code points before encoding, so the cut cannot split a UTF-8 sequence.
  if (out.size() > 80) out.resize(80);
  return out;
}

std::string utf8(const std::u32string& cps) { return editorial::text::chars::encode(cps); }

// The OS/2 facts both paths share; `post_italic` is the post table's rule (sfnt path only).
struct Os2Facts {
  std::uint16_t weight = 400;
  bool italic = false;
  bool subsetting = false;
  Embedding embedding = Embedding::Unknown;
};

// A table that is absent, too short or of an unknown version is not an error: the face keeps
// weight 400, unknown embedding and the italic flag of its post table.
Os2Facts os2_facts(std::optional<std::string_view> os2, bool woff2, bool post_italic) {
  Os2Facts f;
  f.subsetting = woff2;
  f.italic = post_italic;
  if (!os2 || os2->size() < 2) return f;
  const std::uint16_t version = be16(*os2, 0);
  // Smallest table size for versions 0 to 5. The version is tested first so that the index stays
  // inside the array, and 78 bytes already cover the reads below, the last of which is at 62.
  static constexpr std::size_t kMinimum[] = {78, 86, 96, 96, 96, 100};
  if (version > 5 || os2->size() < kMinimum[version]) return f;
  f.weight = be16(*os2, 4);
  const std::uint16_t fs_type = be16(*os2, 8);
  const std::uint16_t selection = be16(*os2, 62);
  // WOFF2 has no post result to lean on, so from version 4 on it also accepts the oblique bit
  // 0x0200.
  if (woff2)
    f.italic = (selection & 0x0001) != 0 || ((selection & 0x0200) != 0 && version >= 4);
  else
    f.italic = (selection & 0x0001) != 0 || post_italic;
  // Bit 0x0100 forbids subsetting, but versions 0 and 1 are taken to allow it whatever the bit
  // says.
  f.subsetting = version <= 1 || (fs_type & 0x0100) == 0;
  const unsigned bits = fs_type & 0x000F;
  // From version 3 on exactly one bit may be set, so 0x0C is unknown. In older tables bits can be
  // combined and the most permissive wins: 0x0C reads as editable and 0x06 as preview and print.
  if (version >= 3) {
    f.embedding = bits == 0   ? Embedding::Installable
                  : bits == 2 ? Embedding::Restricted
                  : bits == 4 ? Embedding::PreviewAndPrint
                  : bits == 8 ? Embedding::Editable
                              : Embedding::Unknown;
  } else {
    f.embedding = bits == 0            ? Embedding::Installable
                  : (bits & 0x8) != 0 ? Embedding::Editable
                  : (bits & 0x4) != 0 ? Embedding::PreviewAndPrint
                                      : Embedding::Restricted;
  }
  return f;
}

FontInspection assemble(FaceNames names, const Os2Facts& f, FontFormat format, std::string missing) {
  FontInspection out;
  out.family = std::move(names.family);
  out.style = std::move(names.style);
  out.display_name = std::move(names.display_name);
  out.missing_glyphs = std::move(missing);
  out.weight = f.weight;
  out.italic = f.italic;
  out.subsetting = f.subsetting;
  out.format = format;
  out.embedding = f.embedding;
  return out;
}

// Owns both FreeType handles, so every early return in inspect_sfnt releases what was opened.
// Copying is off because two owners would release the same handles twice.
struct FreeTypeFace {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  FreeTypeFace() = default;
  FreeTypeFace(const FreeTypeFace&) = delete;
  FreeTypeFace& operator=(const FreeTypeFace&) = delete;
  ~FreeTypeFace() {
    // The face goes first: closing the library destroys its remaining faces, and the handle would
    // then dangle.
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

// WOFF2 table directory reader.
struct Cursor {
  std::string_view bytes;
  std::size_t at = 0;
  std::optional<std::uint8_t> byte() {
    // The comparison also covers a start beyond the end: inspect_woff2 begins at 48 and has
    // checked for just 24 bytes.
    if (at >= bytes.size()) return std::nullopt;
    return static_cast<std::uint8_t>(bytes[at++]);
  }
  // Reads seven bits per byte, highest first, while the top bit says that more follow: 0x81 0x00
  // is 1·128 + 0 = 128. Running out of bytes, or a fifth byte that still asks for more, fails.
  std::optional<std::uint32_t> base128() {
    std::uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
      auto b = byte();
      if (!b) return std::nullopt;
      // A leading 0x80 adds nothing but zeros, and the format forbids such padding.
      if (i == 0 && *b == 0x80) return std::nullopt;
      // If any of the top seven bits is in use, the next shift would push it out of the 32-bit
      // value.
      if (value & 0xFE000000u) return std::nullopt;
      value = value << 7 | (*b & 0x7Fu);
      if ((*b & 0x80) == 0) return value;
    }
    return std::nullopt;
  }
};

}  // namespace

// Adds the same recovery advice to each rejection, so callers supply just the reason.
AppError invalid_font(std::string message) {
  return AppError::invalid(std::move(message)).with_recovery(std::string(kImportRecovery));
}

// The reservation stops at 8'388'608 bytes, so a file that merely declares a large size does not
// claim that memory up front; the buffer grows as data arrives.
Capped::Capped(std::size_t limit) : limit_(limit) { buffer_.reserve(std::min<std::size_t>(limit, 8'388'608)); }

bool Capped::write(std::string_view bytes) {
  // This test keeps the buffer within limit_, so the subtraction cannot wrap. A piece that does
  // not fit is refused whole and nothing is appended.
  if (bytes.size() > limit_ - buffer_.size()) return false;
  buffer_.append(bytes);
  return true;
}

// Checks the header and the record array, 6 + 12 bytes per record, but not where each string lies:
// pick_name does that. Empty input gives nothing, which is how an absent table is handled.
std::optional<NameTable> parse_name_table(std::string_view t) {
  if (t.size() < 6) return std::nullopt;
  const std::uint16_t count = be16(t, 2);
  const std::uint16_t storage = be16(t, 4);
  if (6 + std::size_t{count} * 12 > t.size() || storage > t.size()) return std::nullopt;
  NameTable out;
  out.storage = t.substr(storage);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + i * 12;
    out.records.push_back({be16(t, at), be16(t, at + 2), be16(t, at + 4), be16(t, at + 6), be16(t, at + 8),
                           be16(t, at + 10)});
  }
  return out;
}

// The ids are in order of preference, and a later one is tried only when the earlier gave no
// usable name. Within an id, US English on the Windows platform wins at once; otherwise the first
// usable record does.
std::optional<std::string> pick_name(const NameTable& names, std::initializer_list<std::uint16_t> ids) {
  for (std::uint16_t id : ids) {
    std::optional<std::u32string> remembered;
    for (const auto& r : names.records) {
      // A record out of bounds ends the scan for this id, though a name remembered before it still
      // counts.
      if (r.platform > 4 || std::size_t{r.offset} + r.length > names.storage.size()) break;
      if (r.name_id != id) continue;
      // These platform and encoding pairs store UTF-16BE, which is what utf16be expects; other
      // records are passed over.
      if (!(r.platform == 0 || (r.platform == 3 && (r.encoding == 0 || r.encoding == 1)))) continue;
      auto raw = utf16be(names.storage.substr(r.offset, r.length));
      if (!raw) continue;
      auto text = clean_name(*raw);
      // A name made up entirely of dropped characters or spaces counts as absent.
      if (text.empty()) continue;
      if (r.platform == 3 && r.language == 0x0409) return utf8(text);
      if (!remembered) remembered = std::move(text);
    }
    if (remembered) return utf8(*remembered);
  }
  return std::nullopt;
}

std::optional<FaceNames> names_of(const NameTable& names) {
  // Ids 1 and 2 are the classic family and style, 16 and 17 the typographic ones. With 1 "IBM Plex
  // Sans SemiBold", 2 "Regular", 16 "IBM Plex Sans" and 17 "SemiBold", the family is "IBM Plex
  // Sans SemiBold", the style "Regular" and the display name "IBM Plex Sans SemiBold".
  auto family = pick_name(names, {1, 16});
  if (!family) return std::nullopt;
  FaceNames out;
  out.family = std::move(*family);
  out.style = pick_name(names, {2, 17}).value_or("Regular");
  out.display_name =
      pick_name(names, {16}).value_or(out.family) + " " + pick_name(names, {17}).value_or(out.style);
  return out;
}

contracts::Result<FontInspection> inspect(std::string_view bytes) {
  if (bytes.size() < 12) return contracts::fail(invalid_font("El archivo está vacío o incompleto."));
  const std::uint32_t magic = be32(bytes, 0);
  if (magic == 0x00010000u || magic == tag_of("true")) return inspect_sfnt(bytes, FontFormat::Ttf);
  if (magic == tag_of("OTTO")) return inspect_sfnt(bytes, FontFormat::Otf);
  // Font formats that are recognised but not imported get their own message, so the user knows
  // what to convert.
  if (magic == tag_of("ttcf"))
    return contracts::fail(
        invalid_font("El archivo es una colección de fuentes (TTC). Importa cada estilo por separado."));
  if (magic == tag_of("wOFF"))
    return contracts::fail(invalid_font("El archivo es WOFF (versión 1), que Lumivale no importa."));
  if (magic == tag_of("wOF2")) return inspect_woff2(bytes);
  return contracts::fail(invalid_font(
      "El archivo no es una fuente TTF, OTF ni WOFF2 (su contenido no corresponde a ninguno de esos formatos)."));
}

contracts::Result<FontInspection> inspect_sfnt(std::string_view bytes, FontFormat format) {
  auto tables = read_sfnt(bytes);
  if (!tables) return contracts::fail(invalid_font(std::string(kDamaged)).with_detail(tables.error()));
  // FreeType reads from `bytes` without copying it, so the face must not outlive the buffer; as a
  // local it ends with this call.
  FreeTypeFace ft;
  if (FT_Init_FreeType(&ft.lib) != 0) return contracts::fail(AppError::internal("FreeType no arranca"));
  if (FT_New_Memory_Face(ft.lib, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()),
                         0, &ft.face) != 0)
    return contracts::fail(invalid_font(std::string(kDamaged)).with_detail("malformed font"));
  // Glyph 0 is the one drawn for missing characters, so a face with a single glyph has no real
  // ones.
  if (tables->num_glyphs < 2) return contracts::fail(invalid_font("La fuente no contiene glifos."));
  // FreeType makes up a Unicode map from glyph names when the font has none; that is not the
  // font's own character map.
  const bool has_cmap = tables->table(bytes, "cmap") && FT_Select_Charmap(ft.face, FT_ENCODING_UNICODE) == 0;
  // Index 0 means that the face has no glyph for the character.
  const auto maps = [&](char32_t c) { return has_cmap && FT_Get_Char_Index(ft.face, c) != 0; };
  // The ends of each range stand in for the whole alphabet and the digits; one absence rejects the
  // face.
  for (char32_t c : {U'A', U'a', U'Z', U'z', U'0', U'9'})
    if (!maps(c))
      return contracts::fail(
          invalid_font("La fuente no incluye el alfabeto latino básico: no sirve para tus textos."));
  const auto name_bytes = tables->table(bytes, "name");
  // An absent name table becomes an empty view, which the parser refuses, so absence and damage
  // both end as a missing family name.
  const auto names = parse_name_table(name_bytes.value_or(std::string_view{}));
  auto face_names = names ? names_of(*names) : std::nullopt;
  if (!face_names) return contracts::fail(invalid_font(std::string(kNoFamily)));
  std::u32string missing;
  // Unlike the basic alphabet, these do not reject the face: they are collected for the note that
  // usage writes.
  for (char32_t c : std::u32string_view(U"áéíóúüñÁÉÍÓÚÜÑ¿¡«»€ºª"))
    if (!maps(c)) missing.push_back(c);
  const auto post = tables->table(bytes, "post");
  // The field at 4 is the italic angle; whether it leans left or right, a slanted face has a
  // non-zero value.
  const bool post_italic = post && post->size() >= 8 && be32(*post, 4) != 0;
  return assemble(std::move(*face_names), os2_facts(tables->table(bytes, "OS/2"), false, post_italic), format,
                  utf8(missing));
}

contracts::Result<FontInspection> inspect_woff2(std::string_view bytes) {
  // Covers the fixed header reads below, the last of which takes four bytes at 20.
  if (bytes.size() < 24) return contracts::fail(damaged_woff2("cabecera"));
  if (be32(bytes, 4) == tag_of("ttcf"))
    return contracts::fail(
        invalid_font("El archivo WOFF2 es una colección de fuentes. Importa cada estilo por separado."));
  // Catches a truncated file as well as one with extra bytes at the end.
  if (be32(bytes, 8) != bytes.size())
    return contracts::fail(damaged_woff2("la longitud declarada no coincide con el archivo"));
  const std::uint16_t num_tables = be16(bytes, 12);
  if (num_tables == 0 || num_tables > 4096 || be32(bytes, 16) > kMaxSfntBytes)
    return contracts::fail(damaged_woff2("número de tablas o tamaño no admitidos"));
  // One directory entry; `length` is the space the table takes in the decompressed stream, which
  // for a transformed table differs from its original size.
  struct Entry {
    bool known = false;
    unsigned index = 0;
    std::uint32_t length = 0;
  };
  std::vector<Entry> entries;
  Cursor cur{bytes, 48};
  for (std::size_t i = 0; i < num_tables; ++i) {
    auto flags = cur.byte();
    if (!flags) return contracts::fail(damaged_woff2("directorio"));
    // The low six bits index the format's list of known tags and the top two give the transform:
    // 0xCA is index 10 with transform 3.
    const unsigned index = *flags & 0x3F;
    const unsigned transform = *flags >> 6;
    if (index == 63) {
      if (cur.at + 4 > bytes.size()) return contracts::fail(damaged_woff2("directorio"));
      // Index 63 means that the tag is spelled out in the next four bytes. It is skipped, and the
      // entry is marked as not known.
      cur.at += 4;
    }
    auto orig = cur.base128();
    if (!orig) return contracts::fail(damaged_woff2("directorio"));
    std::uint32_t length = *orig;
    // Indexes 10 and 11 are glyf and loca, where version 3 means untransformed; for other tables
    // that is version 0. So 0x0A is followed by a second length and 0xCA is not.
    const bool has_transform_length = (index == 10 || index == 11) ? transform != 3 : transform != 0;
    if (has_transform_length) {
      auto t = cur.base128();
      if (!t) return contracts::fail(damaged_woff2("directorio"));
      length = *t;
    }
    entries.push_back({index != 63, index, length});
  }
  // Summed in 64 bits so that a large declared size cannot wrap past the check that follows.
  const std::uint64_t block_end = std::uint64_t{cur.at} + be32(bytes, 20);
  if (block_end > bytes.size()) return contracts::fail(damaged_woff2("el bloque comprimido se sale del archivo"));
  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.length;
  if (total > kMaxSfntBytes) return contracts::fail(damaged_woff2("tamaño descomprimido no admitido"));

  // The limit is the exact sum of the table lengths, so a stream that expands beyond what its
  // directory declares is stopped at the first excess piece.
  Capped out(static_cast<std::size_t>(total));
  {
    // The deleter frees the decoder on each of the returns inside the loop.
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> dec(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!dec) return contracts::fail(AppError::internal("Brotli no arranca"));
    std::string_view block = bytes.substr(cur.at, static_cast<std::size_t>(be32(bytes, 20)));
    std::array<std::uint8_t, 4096> in_buf{};
    std::array<std::uint8_t, 4096> out_buf{};
    std::size_t fed = 0;
    std::size_t avail_in = 0;
    const std::uint8_t* next_in = in_buf.data();
    for (;;) {
      // Refills only once Brotli has consumed the whole input buffer; refilling earlier would
      // overwrite bytes it has yet to read.
      if (avail_in == 0 && fed < block.size()) {
        const std::size_t n = std::min(in_buf.size(), block.size() - fed);
        std::memcpy(in_buf.data(), block.data() + fed, n);
        fed += n;
        avail_in = n;
        next_in = in_buf.data();
      }
      std::size_t avail_out = out_buf.size();
      std::uint8_t* next_out = out_buf.data();
      const auto r = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
      const std::size_t produced = out_buf.size() - avail_out;
      // Output is stored before the result is examined, because the last piece can arrive together
      // with success.
      if (produced && !out.write({reinterpret_cast<const char*>(out_buf.data()), produced}))
        return contracts::fail(damaged_woff2("descompresión Brotli: tamaño descomprimido excesivo"));
      if (r == BROTLI_DECODER_RESULT_SUCCESS) break;
      if (r == BROTLI_DECODER_RESULT_ERROR)
        return contracts::fail(damaged_woff2(std::string("descompresión Brotli: ") +
                                             BrotliDecoderErrorString(BrotliDecoderGetErrorCode(dec.get()))));
      // All input is spent and the decoder still wants more; without this exit a truncated stream
      // would loop forever.
      if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0 && fed == block.size())
        return contracts::fail(damaged_woff2("descompresión Brotli: unexpected end of input"));
    }
  }
  // The slicing below relies on this: with fewer bytes, an offset could pass the end of the
  // buffer.
  if (out.bytes().size() != total)
    return contracts::fail(damaged_woff2("las tablas no ocupan lo que declara el directorio"));

  std::optional<std::string_view> name_table, os2_table;
  std::size_t offset = 0;
  // Tables lie one after another in directory order, without padding, so each starts at the sum of
  // the lengths before it: after tables of 100 and 60 bytes the third starts at 160.
  for (const auto& e : entries) {
    const std::string_view t = std::string_view(out.bytes()).substr(offset, e.length);
    // In the format's list of known tags, 5 is the name table and 6 is OS/2. Both are read
    // directly from the stream, with no need to rebuild the font.
    if (e.known && e.index == 5) name_table = t;
    if (e.known && e.index == 6) os2_table = t;
    offset += e.length;
  }
  const auto names = name_table ? parse_name_table(*name_table) : std::nullopt;
  if (!names) return contracts::fail(damaged_woff2("sin tabla de nombres"));
  auto face_names = names_of(*names);
  if (!face_names) return contracts::fail(invalid_font(std::string(kNoFamily)));
  // Glyph coverage is not examined on this path, so the list of missing characters stays empty
  // whatever the face contains.
  return assemble(std::move(*face_names), os2_facts(os2_table, true, false), FontFormat::Woff2, {});
}

}  // namespace brand::fonts
