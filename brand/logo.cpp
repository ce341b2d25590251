/*
 * Derives a monogram from a public name, checks one that is typed in, and picks the colours for
 * drawing it. Text is decoded to code points first, so lengths and cuts count characters, not
 * bytes. The colour functions only read the design and palette passed in, and the file keeps no
 * mutable state.
 */
#include "brand/logo.hpp"

#include <array>

#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "brand/color.hpp"
#include "editorial/text/chars.hpp"

namespace brand::logo {
namespace chars = editorial::text::chars;
namespace {

// Full case mapping can lengthen the text: "ß" becomes "SS". The root locale keeps the result
// independent of the machine's language.
std::string upper(std::u32string_view one) {
  std::string utf8 = chars::encode(one);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Compared with lowercased pieces holding only alphanumerics, so entries need lowercase and no
// punctuation.
constexpr std::array<std::u32string_view, 14> kParticles{U"d",   U"y",   U"e",   U"dr",  U"de",   U"la",  U"el",
                                                         U"dra", U"del", U"las", U"los", U"prof", U"dña", U"profa"};

}  // namespace

std::string default_initials(std::string_view public_name) {
  const std::u32string cps = chars::decode(public_name);
  std::vector<std::u32string_view> pieces;
  const std::u32string_view all(cps);
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is closed too. "María de la Cruz" gives
  // "MC"; a name of particles alone gives an empty string.
  for (std::size_t i = 0; i <= all.size(); ++i) {
    if (i == all.size() || !chars::alphanumeric(all[i])) {
      if (i > start) {
        const auto piece = all.substr(start, i - start);
        const std::u32string lowered = chars::to_lower(piece);
        bool particle = false;
        for (auto p : kParticles) particle = particle || lowered == p;
        if (!particle) pieces.push_back(piece);
      }
      start = i + 1;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < pieces.size() && i < 2; ++i) out += upper(pieces[i].substr(0, 1));
  return out;
}

contracts::Result<std::string> validate_initials(std::string_view initials) {
  const std::u32string cps = chars::decode(initials);
  const std::u32string_view t = chars::trim(cps);
  if (t.empty() || t.size() > 3)
    return contracts::fail(contracts::AppError::invalid("El monograma necesita entre una y tres letras o cifras."));
  for (char32_t c : t) {
    if (!chars::alphanumeric(c) && c != U'&' && c != U'+')
      return contracts::fail(
          contracts::AppError::invalid("El monograma solo admite letras, cifras y los signos & y +."));
  }
  return chars::encode(t);
}

// Returns a reference into the palette, which must outlive its use.
const std::string& mark_color(const LogoDesign& design, const palette::Palette& p) {
  switch (design.color) {
    case MarkColor::Accent: return p.accent;
    case MarkColor::Text: return p.text;
    case MarkColor::Primary: break;
  }
  return p.primary;
}

std::string on_mark_color(const LogoDesign& design, const palette::Palette& p) {
  const std::array<std::string, 2> candidates{p.background, p.text};
  return color::readable_on(mark_color(design, p), candidates, 3.0);
}

}  // namespace brand::logo
