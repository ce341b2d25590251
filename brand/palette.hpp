// The kit's five brand colours and the proposals made from one seed colour: five harmonies, each
// in a light and a dark scheme.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"

namespace brand::palette {

struct Palette {
  std::string primary;
  std::string secondary;
  std::string accent;
  std::string text;
  std::string background;

  // Each colour normalised, checked in field order; the first failure unchanged.
  contracts::Result<Palette> normalized() const;

  friend bool operator==(const Palette&, const Palette&) = default;
};
LUMI_JSON_RECORD(Palette, primary, secondary, accent, text, background)

enum class Harmony : std::uint8_t { Monochrome, Analogous, Complementary, SplitComplementary, Triadic };
LUMI_JSON_ENUM(Harmony, (Monochrome, "MONOCHROME"), (Analogous, "ANALOGOUS"), (Complementary, "COMPLEMENTARY"),
               (SplitComplementary, "SPLIT_COMPLEMENTARY"), (Triadic, "TRIADIC"))

enum class Scheme : std::uint8_t { Light, Dark };
LUMI_JSON_ENUM(Scheme, (Light, "LIGHT"), (Dark, "DARK"))

struct PaletteProposal {
  std::string id;  // "MONOCHROME_LIGHT"
  Harmony harmony = Harmony::Monochrome;
  Scheme scheme = Scheme::Light;
  std::string label;
  std::string description;
  Palette palette;
  bool primary_adjusted = false;  // the seed had to move to reach 3:1 on this background
};
LUMI_JSON_RECORD(PaletteProposal, id, harmony, scheme, label, description, palette, primary_adjusted)

struct SeedArg {
  std::string seed;
};
LUMI_JSON_RECORD(SeedArg, seed)

// At most ten proposals, the light ones first, each scheme in harmony order, repeats dropped; the
// colour parser's error for a seed that is not a colour.
contracts::Result<std::vector<PaletteProposal>> propose(std::string_view seed);

}  // namespace brand::palette
