#include "brand/fonts.hpp"

namespace brand::fonts {
namespace {

std::uint32_t be32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

std::uint16_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) << 8 | static_cast<unsigned char>(b[at + 1]));
}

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
  return FontFormat::Ttf;
}

Embedding embedding_from_text(std::string_view text) {
  if (text == "INSTALLABLE") return Embedding::Installable;
  if (text == "EDITABLE") return Embedding::Editable;
  if (text == "PREVIEW_AND_PRINT") return Embedding::PreviewAndPrint;
  if (text == "RESTRICTED") return Embedding::Restricted;
  return Embedding::Unknown;
}

FontUsage usage(FontFormat format, Embedding embedding, std::string_view missing) {
  FontUsage u;
  if (format == FontFormat::Woff2) {
    u.notes.emplace_back(
        "WOFF2 es un formato web comprimido: queda guardada con su licencia, pero Lumivale no puede incrustarla en "
        "PDF ni usarla en vídeo. Importa la versión TTF u OTF para usarla en tus contenidos.");
    return u;
  }
  u.selectable = true;
  u.video = true;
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
  if (12 + std::size_t{count} * 16 > b.size()) return tl::unexpected(std::string("malformed font"));
  SfntTables out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 12 + i * 16;
    SfntTables::Table t{be32(b, at), be32(b, at + 8), be32(b, at + 12)};
    if (std::uint64_t{t.offset} + t.length > b.size()) return tl::unexpected(std::string("malformed font"));
    out.tables.push_back(t);
  }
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
