/*
 * Turns one seed colour into sets of five brand colours, working in OKLCH so that the scheme sets
 * lightness and the harmony sets hue. propose parses the seed, then crosses the two tables below,
 * scheme outside and harmony inside, measuring contrast as it builds a palette and skipping one it
 * already has. Palette::normalized stands apart and passes the five colour strings of an existing
 * palette through the shared normaliser.
 */
#include "brand/palette.hpp"

#include <algorithm>
#include <array>

#include "brand/color.hpp"

namespace brand::palette {
namespace {

struct HarmonyRow {
  Harmony harmony;
  std::string_view id;
  std::string_view name;
  double secondary_offset;
  double accent_offset;
  std::string_view description;
};

// Offsets are degrees added to the seed's hue, and the sum is passed on without wrapping: a seed
// hue of 200 gives TRIADIC an accent at 440. Row order is the order of the proposals within a
// scheme.
constexpr std::array<HarmonyRow, 5> kHarmonies{{
    {Harmony::Monochrome, "MONOCHROME", "Monocromática", 0, 0,
     "Un solo tono en varias luminosidades. Sobria y fácil de mantener."},
    {Harmony::Analogous, "ANALOGOUS", "Análoga", 30, -30, "Tonos vecinos en el círculo cromático. Armónica y tranquila."},
    {Harmony::Complementary, "COMPLEMENTARY", "Complementaria", 0, 180,
     "El acento va en el tono opuesto: destaca mucho en llamadas y cifras."},
    {Harmony::SplitComplementary, "SPLIT_COMPLEMENTARY", "Complementaria dividida", 150, 210,
     "Dos apoyos a ambos lados del tono opuesto. Contraste con menos tensión."},
    {Harmony::Triadic, "TRIADIC", "Triádica", 120, 240,
     "Tres tonos equidistantes. Viva; conviene usar el acento con mesura."},
}};

struct Tone {
  double l, c;
  bool masked;
};
struct SchemeRows {
  Scheme scheme;
  std::string_view id;
  std::string_view name;
  Tone background, text, secondary, secondary_fallback;
  double mono_accent_l, accent_l;
};
constexpr std::array<SchemeRows, 2> kSchemes{{
    {Scheme::Light, "LIGHT", "fondo claro", {0.985, 0.008, true}, {0.22, 0.025, true}, {0.93, 0.035, true},
     {0.95, 0.02, true}, 0.40, 0.55},
    {Scheme::Dark, "DARK", "fondo oscuro", {0.19, 0.015, true}, {0.96, 0.008, true}, {0.27, 0.035, true},
     {0.24, 0.02, true}, 0.85, 0.75},
}};

}  // namespace

contracts::Result<Palette> Palette::normalized() const {
  Palette out;
  for (auto [from, to] : {std::pair{&primary, &out.primary}, std::pair{&secondary, &out.secondary},
                          std::pair{&accent, &out.accent}, std::pair{&text, &out.text},
                          std::pair{&background, &out.background}}) {
    auto n = color::normalize(*from);
    if (!n) return contracts::fail(std::move(n.error()));
    *to = std::move(*n);
  }
  return out;
}

contracts::Result<std::vector<PaletteProposal>> propose(std::string_view seed_text) {
  auto parsed = color::parse_hex(seed_text);
  if (!parsed) return contracts::fail(std::move(parsed.error()));
  const std::string seed = color::to_hex(*parsed);
  const color::Oklch s = color::to_oklch(*parsed);
  // Below this chroma the seed counts as grey and its hue means little, so t and the masked tones
  // drop to zero chroma.
  const bool chromatic = s.c >= 0.02;
  // Bounds the accent's chroma: a seed at 0.04 is raised to 0.09, one at 0.30 is cut to 0.19.
  const double t = chromatic ? std::clamp(s.c, 0.09, 0.19) : 0.0;
  const auto tone = [&](Tone row, double hue) {
    return color::to_hex(color::from_oklch({row.l, row.masked && !chromatic ? 0.0 : row.c, hue}));
  };

  std::vector<PaletteProposal> out;
  for (const auto& sch : kSchemes) {
    for (const auto& h : kHarmonies) {
      Palette p;
      p.background = tone(sch.background, s.h);
      p.text = tone(sch.text, s.h);
      p.secondary = tone(sch.secondary, s.h + h.secondary_offset);
      // The fallback tone lies nearer the background in lightness and has less chroma, which
      // favours the text; its contrast is not measured again.
      if (color::contrast_hex(p.text, p.secondary) < 4.5) p.secondary = tone(sch.secondary_fallback, s.h + h.secondary_offset);
      p.accent = h.harmony == Harmony::Monochrome
                     ? tone({sch.mono_accent_l, 0.6 * t, false}, s.h)
                     : tone({sch.accent_l, t, false}, s.h + h.accent_offset);
      if (color::contrast_hex(p.accent, p.background) < 3.0)
        p.accent = color::fix_contrast(p.accent, p.background, 3.0).value_or(p.accent);
      bool adjusted = false;
      p.primary = seed;
      if (color::contrast_hex(seed, p.background) < 3.0) {
        p.primary = color::fix_contrast(seed, p.background, 3.0).value_or(seed);
        adjusted = true;
      }
      // Compares the five colours only, not the harmony. With a grey seed hue has no effect, so
      // within a scheme the last four harmonies come out equal: ANALOGOUS stays, the later three
      // are dropped, and at most four proposals remain.
      if (std::any_of(out.begin(), out.end(), [&](const PaletteProposal& q) { return q.palette == p; })) continue;
      PaletteProposal prop;
      prop.id = std::string(h.id) + "_" + std::string(sch.id);
      prop.harmony = h.harmony;
      prop.scheme = sch.scheme;
      prop.label = std::string(h.name) + " · " + std::string(sch.name);
      prop.description = std::string(h.description);
      prop.palette = std::move(p);
      prop.primary_adjusted = adjusted;
      out.push_back(std::move(prop));
    }
  }
  return out;
}

}  // namespace brand::palette
