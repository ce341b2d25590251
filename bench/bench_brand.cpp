// The derivation of a brand kit with a generated monogram (validation, identity, colours, audit,
// tokens, the monogram drawn from the built-in faces and two video styles), median of 200 calls,
// against two bare FreeType loads of the same faces with the initials' outlines decomposed, timed
// in turns in the same run. Targets: within 25x of the bare loads and under 10 ms.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "bench/context.hpp"
#include "bench/temp_dir.hpp"
#include "bench/timing.hpp"
#include "brand/kit.hpp"
#include "brand/store.hpp"
#include "contracts/brand_records.hpp"
#include "core/context/context.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kRuns = 200;

// Loads the face and walks the outlines of the given characters; the point count keeps the work.
std::size_t bare_load(FT_Library lib, std::string_view bytes, std::u32string_view chars) {
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()), 0,
                         &face) != 0)
    return 0;
  std::size_t points = 0;
  FT_Outline_Funcs funcs{};
  funcs.move_to = [](const FT_Vector*, void* u) { ++*static_cast<std::size_t*>(u); return 0; };
  funcs.line_to = funcs.move_to;
  funcs.conic_to = [](const FT_Vector*, const FT_Vector*, void* u) { ++*static_cast<std::size_t*>(u); return 0; };
  funcs.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector*, void* u) {
    ++*static_cast<std::size_t*>(u);
    return 0;
  };
  for (char32_t c : chars) {
    const FT_UInt g = FT_Get_Char_Index(face, c);
    if (FT_Load_Glyph(face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
      FT_Outline_Decompose(&face->glyph->outline, &funcs, &points);
  }
  FT_Done_Face(face);
  return points;
}

int run(const fs::path& dir) {
  auto ctx = bench::open_context(dir);
  if (!ctx) return 1;
  const brand::kit::BrandKit kit = brand::kit::kit_from_visual("Ana Ruiz", contracts::VisualIdentity{});
  const auto* generated = std::get_if<brand::kit::GeneratedLogo>(&kit.logo);
  if (!generated) return 1;
  if (auto d = brand::derive(**ctx, kit); !d || !d->logos) {
    std::fprintf(stderr, "la derivación ha fallado\n");
    return 1;
  }
  const std::u32string initials = U"AR";
  const auto* heading = std::get_if<brand::kit::BuiltinFont>(&kit.typography.heading);
  const auto* body = std::get_if<brand::kit::BuiltinFont>(&kit.typography.body);
  const std::string_view heading_bytes = brand::builtin_face_bytes(heading->family, brand::kit::FontRole::Heading);
  const std::string_view body_bytes = brand::builtin_face_bytes(body->family, brand::kit::FontRole::Body);

  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return 1;
  std::size_t sink = 0;
  const bench::Turns t = bench::in_turns(
      kRuns, [&] { sink += brand::derive(**ctx, kit).has_value() ? 1 : 0; },
      [&] { sink += bare_load(lib, heading_bytes, initials) + bare_load(lib, body_bytes, initials); });
  FT_Done_FreeType(lib);

  const double derive_s = bench::median(t.a);
  const double bare_s = bench::median(t.b);
  std::printf("brand::derive %.3f ms, two bare FreeType loads %.3f ms (%zu)\n", derive_s * 1e3, bare_s * 1e3, sink);
  bool ok = bench::report("brand_derive_vs_freetype", derive_s / bare_s, 25.0);
  ok = bench::report("brand_derive_of_10ms", derive_s / 0.010, 1.0) && ok;
  return ok ? 0 : 1;
}

}  // namespace

int main() { return bench::in_temp_dir("brand", run); }
