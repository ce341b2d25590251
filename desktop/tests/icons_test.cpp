// The application's icons in desktop/icons/: the three PNG sizes, the Windows and macOS containers
// with PNG entries of the sizes they claim, the window's embedded 32 by 32 pixels, and files that
// are what the icons tool draws today.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "core/tests/temp_dir.hpp"
#include "desktop/window_icon.hpp"
#include "contracts/testing/dirs.hpp"

namespace icons_test {

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

const fs::path kIcons = fs::path(test_paths::source_dir()) / "desktop" / "icons";

static_assert(desktop::kWindowIconBytes == 4096, "32 by 32 pixels of 4 bytes");

// A file that cannot be opened gives an empty string, which the decoders below refuse by their
// size checks, so a missing icon fails as a malformed one does.
Bytes read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Big-endian, as .icns lengths are stored. Each byte goes through unsigned char first: where char
// is signed, 0x89 would otherwise widen to 0xFFFFFF89 and spoil the higher bytes. The caller makes
// sure that four bytes follow `at`.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{static_cast<unsigned char>(b[at])} << 24 | std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16 |
         std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8 | std::uint32_t{static_cast<unsigned char>(b[at + 3])};
}

// Little-endian value of n bytes, at most 4, built from the last byte down: 00 01 with n = 2 gives
// 1, then 1 << 8 | 0 = 256. Bounds are the caller's to check.
std::uint32_t le(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

struct Image {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<unsigned char> rgba;
  // No bounds check: x and y must lie inside the picture. In a 32 by 32 image, (31, 31) is (31 *
  // 32 + 31) * 4 = 4092, the last pixel of 4096 bytes.
  const unsigned char* at(unsigned x, unsigned y) const { return &rgba[(std::size_t{y} * width + x) * 4]; }
};

// A PNG stored as 8-bit RGBA (colour type 6, depth 8), decoded; nullopt for anything else.
std::optional<Image> decode_rgba_png(const Bytes& file) {
  static const Bytes signature("\x89PNG\r\n\x1a\n", 8);
  // 33 bytes are the 8 of the signature and the whole IHDR chunk: length 4, type 4, data 13,
  // checksum 4. The type therefore sits at 12, and the depth and colour type at 24 and 25, after
  // width and height.
  if (file.size() < 33 || file.compare(0, 8, signature) != 0 || file.compare(12, 4, "IHDR") != 0) return std::nullopt;
  // Read from the stored header because libpng converts whatever it finds to the format asked for
  // below; a palette PNG would decode just as well and hide that it is not RGBA.
  if (file[24] != 8 || file[25] != 6) return std::nullopt;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
  // Set after the header is read, since that call fills in the file's own format, and before
  // PNG_IMAGE_SIZE, which computes the buffer from it.
  image.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

// The PNG entries of an .ico file by pixel size; empty when the directory is malformed.
std::map<unsigned, Bytes> ico_entries(const Bytes& f) {
  std::map<unsigned, Bytes> out;
  // The 6-byte header is three 16-bit fields: zero, type 1 for icons, and the number of entries.
  if (f.size() < 6 || le(f, 0, 2) != 0 || le(f, 2, 2) != 1) return {};
  const std::size_t count = le(f, 4, 2);
  // The first image may not start before the directory ends: with 4 entries, 6 + 16 * 4 = 70.
  std::size_t end_of_previous = 6 + 16 * count;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t d = 6 + 16 * k;
    if (d + 16 > f.size()) return {};
    // One byte cannot hold 256, so the format writes that side as 0.
    const unsigned w = static_cast<unsigned char>(f[d]) ? static_cast<unsigned char>(f[d]) : 256;
    const unsigned h = static_cast<unsigned char>(f[d + 1]) ? static_cast<unsigned char>(f[d + 1]) : 256;
    const std::size_t size = le(f, d + 8, 4), offset = le(f, d + 12, 4);
    // Entries follow the directory in order, without overlapping or running past the end.
    if (w != h || offset < end_of_previous || offset + size > f.size() || out.count(w)) return {};
    end_of_previous = offset + size;
    out[w] = f.substr(offset, size);
  }
  return out;
}

// The entries of an .icns file by type; empty when the lengths do not add up to the file.
std::map<std::string, Bytes> icns_entries(const Bytes& f) {
  std::map<std::string, Bytes> out;
  if (f.size() < 8 || f.compare(0, 4, "icns") != 0 || be32(f, 4) != f.size()) return {};
  for (std::size_t at = 8; at < f.size();) {
    if (at + 8 > f.size()) return {};
    const std::size_t len = be32(f, at + 4);
    // The length counts the entry's own 8-byte header. Anything smaller is malformed, and a zero
    // would leave the loop at the same place for ever.
    if (len < 8 || at + len > f.size()) return {};
    out[f.substr(at, 4)] = f.substr(at + 8, len - 8);
    at += len;
  }
  return out;
}

struct PngCase {
  const char* file;
  unsigned size;
};

// GoogleTest finds this by argument-dependent lookup and names the file in its messages instead of
// dumping the struct's bytes.
void PrintTo(const PngCase& c, std::ostream* os) { *os << c.file; }

class IconPng : public ::testing::TestWithParam<PngCase> {};

// Each size is an RGBA image of its size: transparent corners, the #101114 field around a light mark.
TEST_P(IconPng, IsTheFieldWithALightMark) {
  const auto [file, size] = GetParam();
  auto image = decode_rgba_png(read(kIcons / file));
  ASSERT_TRUE(image) << file << " no es un PNG RGBA de 8 bits";
  ASSERT_EQ(image->width, size);
  ASSERT_EQ(image->height, size);
  EXPECT_EQ(image->at(0, 0)[3], 0) << "las esquinas del campo son redondeadas";
  EXPECT_EQ(image->at(size - 1, size - 1)[3], 0);
  // Two points just inside the left and bottom edges, clear of the rounded corners and scaled with
  // the size: (2, 16) and (16, 29) at 32 pixels, (21, 128) and (128, 234) at 256.
  for (auto [x, y] : {std::pair{size / 12, size / 2}, std::pair{size / 2, size - 1 - size / 12}}) {
    const unsigned char* p = image->at(x, y);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{16, 17, 20, 255})) << x << "," << y;
  }
  // Mean of the three colour channels. The field alone gives (16 + 17 + 20) / 3 = 17, so passing
  // 180 takes pixels of a light mark.
  int brightest = 0;
  for (std::size_t k = 0; k < image->rgba.size(); k += 4) {
    brightest = std::max(brightest, (image->rgba[k] + image->rgba[k + 1] + image->rgba[k + 2]) / 3);
  }
  EXPECT_GT(brightest, 180) << "el campo no lleva la marca clara";
}

// The cases are named by size (px32, px128, px256) because test names cannot hold the dots and the
// @ of the file names.
INSTANTIATE_TEST_SUITE_P(Sizes, IconPng,
                         ::testing::Values(PngCase{"32x32.png", 32}, PngCase{"128x128.png", 128},
                                           PngCase{"128x128@2x.png", 256}),
                         [](const auto& info) { return "px" + std::to_string(info.param.size); });

TEST(IconContainers, IcoHoldsPngEntriesOfTheSizesItNames) {
  auto entries = ico_entries(read(kIcons / "icon.ico"));
  ASSERT_FALSE(entries.empty()) << "directorio de icon.ico mal formado";
  // These sizes are required. Others are allowed, but the loop below holds them to the same rule:
  // the decoded picture must measure what the directory says.
  for (unsigned size : {16u, 32u, 48u, 256u}) EXPECT_TRUE(entries.count(size)) << size;
  for (const auto& [size, png] : entries) {
    auto image = decode_rgba_png(png);
    ASSERT_TRUE(image) << size;
    EXPECT_EQ(image->width, size);
    EXPECT_EQ(image->height, size);
  }
}

TEST(IconContainers, IcnsHoldsPngEntriesOfTheSizesOfTheirTypes) {
  auto entries = icns_entries(read(kIcons / "icon.icns"));
  ASSERT_FALSE(entries.empty()) << "longitudes de icon.icns incoherentes";
  // Pixel side that each entry type stands for. Only ic07 and ic08 must be present; a type outside
  // this table fails the test, so a new one has to be added here.
  const std::map<std::string, unsigned> sizes = {{"icp4", 16}, {"icp5", 32}, {"ic07", 128}, {"ic08", 256}};
  EXPECT_TRUE(entries.count("ic07") && entries.count("ic08"));
  for (const auto& [type, png] : entries) {
    ASSERT_TRUE(sizes.count(type)) << "tipo inesperado " << type;
    auto image = decode_rgba_png(png);
    ASSERT_TRUE(image) << type;
    EXPECT_EQ(image->width, sizes.at(type)) << type;
    EXPECT_EQ(image->height, sizes.at(type)) << type;
  }
}

TEST(WindowIcon, IsThePixelsOfThe32PixelFile) {
  auto image = decode_rgba_png(read(kIcons / "32x32.png"));
  ASSERT_TRUE(image);
  const auto& embedded = desktop::window_icon_rgba();
  // Must stop the test on a mismatch: the comparison after it takes its length from the embedded
  // pixels alone and would read past a shorter image.
  ASSERT_EQ(image->rgba.size(), embedded.size());
  EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), image->rgba.begin()));
}

// The committed files are the tool's drawing: someone who changes the mark draws them again
// (target desktop_icons). Pixels are compared, not bytes, so another zlib does not matter.
TEST(IconFiles, AreWhatTheIconsToolDraws) {
  test_support::TempDir dir("lumivale-icons");
  const std::string tool = test_paths::binary_dir() + "/tools/icons";
  const std::string command = "'" + tool + "' draw '" + dir.path().string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // Two files that do not decode are not the same. The sides are compared too, since equal byte
  // counts can come from different shapes.
  auto same_pixels = [](const Bytes& a, const Bytes& b) {
    auto x = decode_rgba_png(a), y = decode_rgba_png(b);
    return x && y && x->width == y->width && x->height == y->height && x->rgba == y->rgba;
  };
  for (const char* file : {"32x32.png", "128x128.png", "128x128@2x.png"}) {
    EXPECT_TRUE(same_pixels(read(kIcons / file), read(dir / file))) << file;
  }
  auto ico_now = ico_entries(read(kIcons / "icon.ico")), ico_drawn = ico_entries(read(dir / "icon.ico"));
  ASSERT_EQ(ico_now.size(), ico_drawn.size());
  // A size missing from the committed file makes operator[] add an empty entry, which does not
  // decode and so fails. With the equal counts above, both files must hold the same sizes.
  for (const auto& [size, png] : ico_drawn) EXPECT_TRUE(same_pixels(ico_now[size], png)) << "icon.ico " << size;
  auto icns_now = icns_entries(read(kIcons / "icon.icns")), icns_drawn = icns_entries(read(dir / "icon.icns"));
  ASSERT_EQ(icns_now.size(), icns_drawn.size());
  for (const auto& [type, png] : icns_drawn) EXPECT_TRUE(same_pixels(icns_now[type], png)) << "icon.icns " << type;
}

}  // namespace

}  // namespace icons_test
