/*
 * Draws a logo from a design and two fonts, as layers of path data and as finished SVG text.
 * `generate` opens both faces, `geometry` lays out the glyph outlines once for the chosen layout
 * and once for the mark alone, and `art` colours a geometry for a variant and has `to_svg` write
 * it. Text is first measured in font units as a `Run`; `path` then loads the same glyphs again and
 * scales them into place. Both faces hang on one FreeType library that must outlive them. The
 * number and escaping helpers also serve the check of imported SVG documents.
 */
#include "brand/monogram.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <fmt/format.h>

#include "brand/bytes.hpp"
#include "brand/color.hpp"
#include "editorial/text/chars.hpp"

namespace brand::logo {
namespace chars = editorial::text::chars;
using contracts::AppError;
using contracts::fail;

// Rounded to two decimals with trailing zeros cut, and with a dot in any locale: 12.5 gives
// "12.5", 3 gives "3" and -0.001 gives "0".
std::string num(double x) {
  double r = std::round(x * 100.0) / 100.0;
  if (r == 0) r = 0;  // no negative zero
  std::array<char, 64> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), r, std::chars_format::fixed, 2);
  std::string s(buf.data(), res.ptr);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

// Copies plain stretches whole: `from` marks where the pending one begins, and it is appended when
// an entity or the end is reached.
void append_xml_escaped(std::string& out, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i + 8 <= text.size()) {  // eight plain bytes at a time
      const auto w = bytes::load8(text.data() + i);
      if ((bytes::has_byte(w, '&') | bytes::has_byte(w, '<') | bytes::has_byte(w, '>') | bytes::has_byte(w, '"')) == 0) {
        i += 7;
        continue;
      }
    }
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      default: continue;
    }
    out.append(text.data() + from, i - from);
    out += entity;
    from = i + 1;
  }
  out.append(text.data() + from, text.size() - from);
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_xml_escaped(out, text);
  return out;
}

// Shifts the x coordinates of absolute commands; `V`, `Z` and lower-case commands pass unchanged.
// "M64 192A128 128 0 1 0 320 192" moved by 10 becomes "M74 192A128 128 0 1 0 330 192".
std::string translate_path(std::string_view d, double dx) {
  if (dx == 0) return std::string(d);
  std::string out;
  char cmd = 0;
  int index = 0;  // number index within the current command's argument group
  std::size_t i = 0;
  const auto is_num_start = [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '+'; };
  while (i < d.size()) {
    const char c = d[i];
    if (std::isalpha(static_cast<unsigned char>(c))) {
      cmd = c;
      index = 0;
      out += c;
      ++i;
      continue;
    }
    if (!is_num_start(c)) {
      out += c;
      ++i;
      continue;
    }
    // A sign is taken at the start alone, so "10-5" is two numbers. Exponents are not read, which
    // suits `num`, as it writes none.
    std::size_t j = i + 1;
    while (j < d.size() && ((d[j] >= '0' && d[j] <= '9') || d[j] == '.')) ++j;
    double v = 0;
    std::from_chars(d.data() + i, d.data() + j, v);
    bool is_x = false;
    switch (cmd) {
      case 'M': case 'L': is_x = index % 2 == 0; break;
      case 'Q': is_x = index % 2 == 0; break;
      case 'C': is_x = index % 2 == 0; break;
      case 'H': is_x = true; break;
      // An arc takes seven numbers, with its end point in places 5 and 6. `index` keeps counting
      // through repeated groups, hence the remainder.
      case 'A': is_x = index % 7 == 5; break;
      default: break;
    }
    out += is_x ? num(v + dx) : std::string(d.substr(i, j - i));
    ++index;
    i = j;
  }
  return out;
}

namespace {

// Two half arcs, because one arc that ends where it starts draws nothing. Both shapes fill the
// square from 64 to 320, which `geometry` counts on when it centres the initials at 192.
constexpr std::string_view kCircle = "M64 192A128 128 0 1 0 320 192A128 128 0 1 0 64 192Z";
constexpr std::string_view kRoundedSquare =
    "M120.32 64H263.68A56.32 56.32 0 0 1 320 120.32V263.68A56.32 56.32 0 0 1 263.68 320H120.32A56.32 56.32 0 0 1 64 "
    "263.68V120.32A56.32 56.32 0 0 1 120.32 64Z";

AppError font_error(std::string detail) {
  return AppError::invalid("No se ha podido leer la tipografía de titulares para dibujar el logotipo.")
      .with_detail(std::move(detail));
}

struct Library {
  FT_Library lib = nullptr;
  Library() { FT_Init_FreeType(&lib); }
  ~Library() {
    if (lib) FT_Done_FreeType(lib);
  }
};

struct Run {
  std::vector<std::pair<FT_UInt, double>> glyphs;
  double left = 0, right = 0;
};

// Turns font units into the drawing's: `s` scales, `dx` shifts, and `y0` is the baseline, from
// which y is subtracted because fonts count upwards and SVG downwards. With `s` 0.1 and `y0` 200,
// a height of 700 lands at 130.
struct PathSink {
  std::string* out;
  double s, dx, y0;
  bool open = false;
  void point(double x, double y) {
    *out += num(x * s + dx);
    *out += ' ';
    *out += num(y0 - y * s);
  }
};

// FreeType announces where a contour starts but not where it ends, so the open one is closed here,
// and `path` closes the last. Returning 0 keeps the decomposition going.
int sink_move(const FT_Vector* to, void* user) {
  auto* k = static_cast<PathSink*>(user);
  if (k->open) *k->out += 'Z';
  k->open = true;
  *k->out += 'M';
  k->point(static_cast<double>(to->x), static_cast<double>(to->y));
  return 0;
}
int sink_line(const FT_Vector* to, void* user) {
  auto* k = static_cast<PathSink*>(user);
  *k->out += 'L';
  k->point(static_cast<double>(to->x), static_cast<double>(to->y));
  return 0;
}
int sink_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* k = static_cast<PathSink*>(user);
  *k->out += 'Q';
  k->point(static_cast<double>(c->x), static_cast<double>(c->y));
  *k->out += ' ';
  k->point(static_cast<double>(to->x), static_cast<double>(to->y));
  return 0;
}
int sink_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* k = static_cast<PathSink*>(user);
  *k->out += 'C';
  k->point(static_cast<double>(c1->x), static_cast<double>(c1->y));
  *k->out += ' ';
  k->point(static_cast<double>(c2->x), static_cast<double>(c2->y));
  *k->out += ' ';
  k->point(static_cast<double>(to->x), static_cast<double>(to->y));
  return 0;
}

class Typeface {
 public:
  static contracts::Result<std::unique_ptr<Typeface>> open(FT_Library lib, std::string_view bytes) {
    // FreeType reads from `bytes` without copying them, so they have to stay in place as long as
    // the face.
    FT_Face face = nullptr;
    const FT_Error e = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                          static_cast<FT_Long>(bytes.size()), 0, &face);
    if (e) return fail(font_error(e == FT_Err_Unknown_File_Format ? "unknown magic" : "malformed font"));
    auto t = std::unique_ptr<Typeface>(new Typeface(face));
    // Three sources for the height of capitals: the OS/2 table, whose field exists from version 2,
    // then the top of "H", then 0.7 of the em, 700 for a font of 1000 units. `geometry` divides by
    // it, so a zero from the first two is passed over.
    t->cap_ = 0.7 * face->units_per_EM;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->version >= 2 && os2->sCapHeight > 0) {
      t->cap_ = os2->sCapHeight;
    } else if (FT_UInt h = FT_Get_Char_Index(face, 'H'); h != 0 && t->load(h)) {
      FT_BBox box;
      FT_Outline_Get_CBox(&face->glyph->outline, &box);
      if (face->glyph->outline.n_points > 0 && box.yMax > 0) t->cap_ = static_cast<double>(box.yMax);
    }
    return t;
  }
  ~Typeface() { FT_Done_Face(face_); }
  double cap() const { return cap_; }

  contracts::Result<Run> run(std::string_view text) {
    Run r;
    // The impossible starting values let the first box set both edges. If no glyph has an outline
    // they stay crossed, and the run is then measured from 0 to the pen.
    double pen = 0, left = std::numeric_limits<double>::max(), right = std::numeric_limits<double>::lowest();
    for (char32_t c : chars::decode(text)) {
      const FT_UInt g = FT_Get_Char_Index(face_, c);
      // Index 0 means the font has no glyph for it. White space then advances a quarter of an em;
      // another character fails and is shown in the message.
      if (g == 0) {
        if (chars::space(c)) {
          pen += face_->units_per_EM / 4.0;
          continue;
        }
        return fail(AppError::invalid(fmt::format(
            "La tipografía de titulares no tiene el carácter «{}». Cámbialo o elige otra tipografía.",
            chars::encode(std::u32string(1, c)))));
      }
      if (load(g)) {
        if (face_->glyph->outline.n_points > 0) {
          FT_BBox box;
          FT_Outline_Get_CBox(&face_->glyph->outline, &box);
          left = std::min(left, pen + static_cast<double>(box.xMin));
          right = std::max(right, pen + static_cast<double>(box.xMax));
        }
        r.glyphs.emplace_back(g, pen);
        pen += static_cast<double>(face_->glyph->advance.x);
      } else {
        r.glyphs.emplace_back(g, pen);
      }
    }
    if (left <= right) {
      r.left = left;
      r.right = right;
    } else {
      r.left = 0;
      r.right = pen;
    }
    return r;
  }

  std::string path(const Run& r, double s, double x, double y0) {
    std::string out;
    FT_Outline_Funcs funcs{sink_move, sink_line, sink_conic, sink_cubic, 0, 0};
    for (const auto& [g, pen] : r.glyphs) {
      if (!load(g) || face_->glyph->outline.n_points == 0) continue;
      // A new sink per glyph, as `dx` changes with the pen. Subtracting `r.left` puts the leftmost
      // ink at `x`, without the font's side bearing.
      PathSink sink{&out, s, x + (pen - r.left) * s, y0};
      FT_Outline_Decompose(&face_->glyph->outline, &funcs, &sink);
      if (sink.open) out += 'Z';
    }
    return out;
  }

 private:
  explicit Typeface(FT_Face face) : face_(face) {}
  // Unscaled outlines come in font units, like `cap_` and the em, and no size has to be set first.
  // Each load overwrites the face's one glyph slot.
  bool load(FT_UInt g) { return FT_Load_Glyph(face_, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0; }
  FT_Face face_;
  double cap_ = 0;
};

struct Geometry {
  std::string initials;
  std::optional<std::string> shape, name, tagline;
  double width = 0, height = 0;
};

double max_kept(double held, double v) { return v > held ? v : held; }

contracts::Result<Geometry> geometry(const LogoDesign& design, LogoLayout layout, std::string_view name,
                                     std::string_view tagline, Typeface& heading, Typeface& body) {
  auto i = validate_initials(design.initials);
  if (!i) return fail(std::move(i.error()));
  const double c = heading.cap(), b = body.cap();
  auto R = heading.run(*i);
  if (!R) return fail(std::move(R.error()));
  const double w = R->right - R->left;
  // At least 1, because a limit is divided by it below and a run without width would give
  // infinity.
  const double o = std::max(w, 1.0);
  const std::size_t n = chars::decode(*i).size();
  Geometry g;
  double m = 256;
  if (design.shape == LogoShape::None) {
    // Capitals 179.2 high, with the baseline half of that below 192, are centred on that height.
    // The mark is then as wide as its ink.
    const double s = 179.2 / c;
    g.initials = heading.path(*R, s, 64, 192 + c * s / 2);
    m = o * s;
  } else {
    const double t = n == 1 ? 117.76 : 102.4;
    const double limit = design.shape == LogoShape::Circle ? 153.6 : 168.96;
    // The scale fits the height of the capitals unless the ink gets too wide. Two letters 1400
    // wide with capitals of 700 in a circle: 102.4 / 700 = 0.146 against 153.6 / 1400 = 0.110, so
    // they end 76.8 high.
    double s = t / c;
    if (limit / o < s) s = limit / o;
    g.initials = heading.path(*R, s, 64 + (256 - o * s) / 2, 192 + s * c / 2);
    g.shape = std::string(design.shape == LogoShape::Circle ? kCircle : kRoundedSquare);
  }
  const std::string trimmed_name = chars::encode(chars::trim(chars::decode(name)));
  const std::string trimmed_tag = chars::encode(chars::trim(chars::decode(tagline)));
  if (layout == LogoLayout::Mark || trimmed_name.empty()) {
    g.width = m + 128;
    g.height = 384;
    return g;
  }
  const bool show = design.show_tagline && !trimmed_tag.empty();
  auto N = heading.run(trimmed_name);
  if (!N) return fail(std::move(N.error()));
  const double nw = std::max(N->right - N->left, 1.0);
  Run T;
  double tw = 0;
  if (show) {
    auto t = body.run(trimmed_tag);
    if (!t) return fail(std::move(t.error()));
    T = std::move(*t);
    tw = T.right - T.left;
  }
  if (layout == LogoLayout::Horizontal) {
    const double a = show ? 51.2 : 61.44;
    const double h = show ? 51.2 + 21.76 + 24.32 : 61.44;
    // The text block is centred against the mark. With a tagline `h` is 97.28 and `top` 143.36,
    // and the baselines fall at 194.56 and 240.64.
    const double top = 64 + (256 - h) / 2;
    const double tx = 64 + m + 56.32;
    g.name = heading.path(*N, a / c, tx, top + a);
    double right = tx + nw * a / c;
    if (show) {
      g.tagline = body.path(T, 24.32 / b, tx, top + h);
      right = max_kept(right, tx + tw * 24.32 / b);
    }
    g.width = right + 64;
    g.height = 384;
    return g;
  }
  const double nW = nw * 43.52 / c;
  const double tW = show ? tw * 21.76 / b : 0;
  const double W = max_kept(max_kept(m, nW), tW);
  g.name = heading.path(*N, 43.52 / c, 64 + (W - nW) / 2, 409.6);
  if (show) g.tagline = body.path(T, 21.76 / b, 64 + (W - tW) / 2, 451.84);
  // The mark was laid out from x = 64 before `W` was known, so it is moved now: `W` 400 and `m`
  // 256 give 72.
  const double shift = (W - m) / 2;
  if (g.shape) g.shape = translate_path(*g.shape, shift);
  g.initials = translate_path(g.initials, shift);
  g.width = W + 128;
  g.height = show ? 515.84 : 473.6;
  return g;
}

double lum(std::string_view c) { return color::luminance(color::rgb(c)); }

std::string to_svg(const LogoArt& art, std::string_view label) {
  const std::string W = num(art.width), H = num(art.height);
  const std::string esc = xml_escape(label);
  std::string out = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {} {}\" width=\"{}\" height=\"{}\" role=\"img\" "
      "aria-label=\"{}\">\n<title>{}</title>\n",
      W, H, W, H, esc, esc);
  // Knocked-out initials are holes: the white of the mask keeps the shape, the black glyphs cut
  // it, and the background shows through. Such layers are not painted themselves. `backdrop` is
  // not drawn either.
  const bool knockout = std::any_of(art.layers.begin(), art.layers.end(), [](const LogoLayer& l) { return l.knockout; });
  if (knockout) {
    out += fmt::format(
        "<defs><mask id=\"calado\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"{}\" height=\"{}\"><rect "
        "width=\"{}\" height=\"{}\" fill=\"#fff\"/>",
        W, H, W, H);
    for (const auto& l : art.layers)
      if (l.knockout) out += fmt::format("<path d=\"{}\" fill=\"#000\"/>", l.d);
    out += "</mask></defs>\n";
  }
  for (const auto& l : art.layers) {
    if (l.knockout) continue;
    if (knockout && l.role == LogoLayerRole::Shape) {
      out += fmt::format("<path d=\"{}\" fill=\"{}\" mask=\"url(#calado)\"/>\n", l.d, l.fill);
    } else {
      out += fmt::format("<path d=\"{}\" fill=\"{}\"/>\n", l.d, l.fill);
    }
  }
  out += "</svg>\n";
  return out;
}

LogoArt art(LogoVariant variant, const Geometry& g, const LogoDesign& design, const palette::Palette& p,
            std::string_view label) {
  const std::string& M = mark_color(design, p);
  // `K` starts as the darker of text and background, `G` as the lighter. Each gives way to a fixed
  // colour if its contrast is too low: `K` under 7 against white, `G` under 12 against near-black.
  const bool dark_bg = lum(p.background) < lum(p.text);
  std::string K = dark_bg ? p.background : p.text;
  if (color::contrast_hex(K, "#FFFFFF") < 7) K = "#101114";
  std::string G = dark_bg ? p.text : p.background;
  if (color::contrast_hex(G, "#101114") < 12) G = "#FFFFFF";
  std::string S = color::mix(p.text, p.background, 0.3);
  if (color::contrast_hex(S, p.background) < 4.5) S = p.text;
  const bool shape = g.shape.has_value();
  std::string backdrop, shape_fill, initials_fill, name_fill, tag_fill;
  bool knock = false;
  switch (variant) {
    case LogoVariant::Color:
      backdrop = p.background;
      shape_fill = M;
      initials_fill = shape ? on_mark_color(design, p) : M;
      name_fill = p.text;
      tag_fill = S;
      break;
    case LogoVariant::Mono:
      backdrop = "#FFFFFF";
      shape_fill = initials_fill = name_fill = tag_fill = K;
      // Shape and initials share one colour here and would merge, so the initials are cut out of
      // the shape. Without a shape they are painted.
      knock = shape;
      break;
    case LogoVariant::Negative:
      backdrop = K;
      shape_fill = initials_fill = name_fill = tag_fill = G;
      knock = shape;
      break;
  }
  LogoArt a;
  a.variant = variant;
  if (shape) a.layers.push_back({LogoLayerRole::Shape, *g.shape, shape_fill, false});
  a.layers.push_back({LogoLayerRole::Initials, g.initials, initials_fill, knock});
  if (g.name) a.layers.push_back({LogoLayerRole::Name, *g.name, name_fill, false});
  if (g.tagline) a.layers.push_back({LogoLayerRole::Tagline, *g.tagline, tag_fill, false});
  // Through `num` and back, so the numbers equal those printed in the SVG.
  a.width = std::stod(num(g.width));
  a.height = std::stod(num(g.height));
  a.clear_space = 64;
  a.backdrop = std::move(backdrop);
  a.svg = to_svg(a, label);
  return a;
}

}  // namespace

contracts::Result<LogoSet> generate(const LogoDesign& design, std::string_view public_name, std::string_view tagline,
                                    const palette::Palette& palette, std::string_view heading_font,
                                    std::string_view body_font) {
  // Declared before the faces and so destroyed after them.
  Library lib;
  auto heading = Typeface::open(lib.lib, heading_font);
  if (!heading) return fail(std::move(heading.error()));
  auto body = Typeface::open(lib.lib, body_font);
  if (!body) return fail(std::move(body.error()));
  const std::string name = chars::encode(chars::trim(chars::decode(public_name)));
  const std::string initials = chars::encode(chars::trim(chars::decode(design.initials)));
  LogoSet set;
  // A note and not an error: `geometry` falls back to the mark when the name is empty.
  if (design.layout != LogoLayout::Mark && name.empty())
    set.notes.emplace_back(
        "Sin nombre público solo se puede dibujar el monograma. Escribe tu nombre para usar esta composición.");
  if (design.layout != LogoLayout::Mark && design.show_tagline && chars::trim(chars::decode(tagline)).empty())
    set.notes.emplace_back("No hay lema que añadir bajo el nombre.");
  const std::string label = name.empty() ? "Monograma " + initials : "Logotipo de " + name;
  // One geometry serves the three variants, which differ in colours and in cutting the initials
  // out. The mark is laid out apart, since the design may ask for another layout. `geometry`
  // validates the initials, and a refusal ends the whole call.
  auto main = geometry(design, design.layout, name, tagline, **heading, **body);
  if (!main) return fail(std::move(main.error()));
  auto mark = geometry(design, LogoLayout::Mark, name, tagline, **heading, **body);
  if (!mark) return fail(std::move(mark.error()));
  for (auto v : {LogoVariant::Color, LogoVariant::Mono, LogoVariant::Negative})
    set.variants.push_back(art(v, *main, design, palette, label));
  set.mark = art(LogoVariant::Color, *mark, design, palette, "Monograma " + initials);
  return set;
}

}  // namespace brand::logo
