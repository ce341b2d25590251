// The application's icons: draws them, and embeds the window's icon in the program.
//
//   icons draw <folder>           writes 32x32.png, 128x128.png, 128x128@2x.png, icon.icns and
//                                 icon.ico into the folder (desktop/icons/ holds the result)
//   icons embed <png> <out.cpp>   turns a 32 by 32 PNG into desktop::window_icon_rgba()
//
// The mark: on a field of #101114 with rounded corners, a light valley (a wide V) holding a warm
// disc of light with a soft glow. It is drawn from distances to its shapes, so every size is
// drawn, not scaled, and the output is the same byte for byte on every run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <png.h>

namespace {

using Bytes = std::vector<unsigned char>;

struct Rgb {
  double r, g, b;
};

constexpr Rgb kField{16, 17, 20};     // #101114, the window's background
constexpr Rgb kValley{236, 234, 226};  // warm white
constexpr Rgb kLight{244, 197, 66};    // #F4C542, the page icon's gold

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Signed distance (negative inside) to a square of side 1 with corner radius r, in unit units.
double rounded_square(double x, double y, double r) {
  double qx = std::abs(x - 0.5) - (0.5 - r);
  double qy = std::abs(y - 0.5) - (0.5 - r);
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - r;
}

double segment(double x, double y, double ax, double ay, double bx, double by) {
  double px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  double t = clamp01((px * dx + py * dy) / (dx * dx + dy * dy));
  return std::hypot(px - dx * t, py - dy * t);
}

// Coverage of a shape from its signed distance, anti-aliased over one pixel.
double cover(double distance, int size) { return clamp01(0.5 - distance * size); }

// RGBA pixels, 8 bits a channel, not premultiplied.
Bytes draw(int size) {
  Bytes px(static_cast<std::size_t>(size) * size * 4);
  // Small sizes get a heavier stroke so the mark stays legible.
  const double stroke = size <= 32 ? 0.105 : 0.085;
  for (int j = 0; j < size; ++j) {
    for (int i = 0; i < size; ++i) {
      const double x = (i + 0.5) / size, y = (j + 0.5) / size;
      const double field = cover(rounded_square(x, y, 0.22), size);
      Rgb c = kField;
      // Glow of the light, fading with the distance from its centre.
      const double d_light = std::hypot(x - 0.5, y - 0.43);
      c = mix(c, kLight, 0.30 * std::exp(-std::pow((d_light - 0.08) / 0.13, 2.0)));
      // The valley: two arms meeting below the light.
      const double d_valley = std::min(segment(x, y, 0.19, 0.31, 0.5, 0.75), segment(x, y, 0.5, 0.75, 0.81, 0.31));
      c = mix(c, kValley, cover(d_valley - stroke / 2, size));
      c = mix(c, kLight, cover(d_light - 0.1, size));
      unsigned char* p = &px[(static_cast<std::size_t>(j) * size + i) * 4];
      p[0] = static_cast<unsigned char>(std::lround(c.r));
      p[1] = static_cast<unsigned char>(std::lround(c.g));
      p[2] = static_cast<unsigned char>(std::lround(c.b));
      p[3] = static_cast<unsigned char>(std::lround(field * 255));
    }
  }
  return px;
}

void fail(const std::string& what) {
  std::cerr << "icons: " << what << "\n";
  std::exit(1);
}

Bytes png_encode(const Bytes& rgba, int size) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) fail("libpng no arranca");
  Bytes out;
  if (setjmp(png_jmpbuf(png))) fail("no se ha podido escribir el PNG");
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      [](png_structp) {});
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int j = 0; j < size; ++j) png_write_row(png, &rgba[static_cast<std::size_t>(j) * size * 4]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes png_of_size(int size) { return png_encode(draw(size), size); }

void put_le(Bytes& b, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void put_be32(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Windows icon: a directory of PNG images (accepted since Windows Vista).
Bytes ico() {
  const int sizes[] = {16, 24, 32, 48, 64, 256};
  std::vector<Bytes> images;
  for (int s : sizes) images.push_back(png_of_size(s));
  Bytes out;
  put_le(out, 0, 2);  // reserved
  put_le(out, 1, 2);  // icon
  put_le(out, static_cast<std::uint32_t>(images.size()), 2);
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t k = 0; k < images.size(); ++k) {
    const int s = sizes[k];
    out.push_back(static_cast<unsigned char>(s >= 256 ? 0 : s));  // 0 stands for 256
    out.push_back(static_cast<unsigned char>(s >= 256 ? 0 : s));
    out.push_back(0);  // no palette
    out.push_back(0);
    put_le(out, 1, 2);   // colour planes
    put_le(out, 32, 2);  // bits a pixel
    put_le(out, static_cast<std::uint32_t>(images[k].size()), 4);
    put_le(out, offset, 4);
    offset += static_cast<std::uint32_t>(images[k].size());
  }
  for (const auto& img : images) out.insert(out.end(), img.begin(), img.end());
  return out;
}

// macOS icon: PNG entries for 16, 32, 128 and 256 pixels.
Bytes icns() {
  const std::pair<const char*, int> entries[] = {{"icp4", 16}, {"icp5", 32}, {"ic07", 128}, {"ic08", 256}};
  Bytes body;
  for (const auto& [type, size] : entries) {
    Bytes img = png_of_size(size);
    body.insert(body.end(), type, type + 4);
    put_be32(body, static_cast<std::uint32_t>(img.size() + 8));
    body.insert(body.end(), img.begin(), img.end());
  }
  Bytes out{'i', 'c', 'n', 's'};
  put_be32(out, static_cast<std::uint32_t>(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void write(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) fail("no se puede escribir " + path);
}

int draw_all(const std::string& folder) {
  write(folder + "/32x32.png", png_of_size(32));
  write(folder + "/128x128.png", png_of_size(128));
  write(folder + "/128x128@2x.png", png_of_size(256));
  write(folder + "/icon.ico", ico());
  write(folder + "/icon.icns", icns());
  return 0;
}

int embed(const std::string& png_path, const std::string& out_path) {
  std::ifstream in(png_path, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) fail("no se puede leer " + png_path);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) fail(png_path + ": " + image.message);
  if (image.width != 32 || image.height != 32) fail(png_path + ": el icono de la ventana debe medir 32 por 32");
  image.format = PNG_FORMAT_RGBA;
  Bytes rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) fail(png_path + ": " + image.message);
  std::ofstream out(out_path);
  out << "// Generated by the icons tool from " << png_path << ". Do not edit.\n"
      << "#include \"desktop/window_icon.hpp\"\n\nnamespace desktop {\n"
      << "const std::array<unsigned char, kWindowIconBytes>& window_icon_rgba() {\n"
      << "  static const std::array<unsigned char, kWindowIconBytes> pixels = {";
  for (std::size_t k = 0; k < rgba.size(); ++k) out << (k % 16 ? " " : "\n    ") << int{rgba[k]} << ",";
  out << "\n  };\n  return pixels;\n}\n}  // namespace desktop\n";
  if (!out) fail("no se puede escribir " + out_path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "draw" && argc == 3) return draw_all(argv[2]);
  if (mode == "embed" && argc == 4) return embed(argv[2], argv[3]);
  std::cerr << "uso: icons draw <carpeta> | icons embed <32x32.png> <salida.cpp>\n";
  return 2;
}
