// The upload store on a real folder (an injected clock and id source), the strict base64 decoder,
// image sniffing, stems and names, and placement that never replaces a file.
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/tests/temp_dir.hpp"
#include "slides/files/base64.hpp"
#include "slides/files/place.hpp"
#include "slides/files/sniff.hpp"
#include "slides/files/uploads.hpp"
#include "slides/tests/bytes.hpp"

namespace upload_files_test {

namespace fs = std::filesystem;
using slides_test::base64;
using slides_test::read_file;
using slides_test::sha256_hex;
using namespace slides::files;
using contracts::ErrorCode;

TEST(StrictBase64, AcceptsOnlyCanonicalStandardText) {
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  };
  // "QR==" and "QUK=" are refused because the bits that padding discards are not zero: R is 17
  // (010001), and its low four bits are lost. Accepting them would give one content several
  // spellings. "-" and "_" belong to the URL alphabet, while "+/+/" uses the last two standard
  // symbols and decodes to fb ff bf.
  const std::vector<Case> cases = {
      {"", true, ""},          {"QQ==", true, "A"},    {"QUI=", true, "AB"},    {"QUJD", true, "ABC"},
      {"QQ=", false, ""},      {"QR==", false, ""},    {"QUJD\n", false, ""},   {"QU JD", false, ""},
      {"QUJD====", false, ""}, {"QUJ-", false, ""},    {"QUI_", false, ""},     {"Q===", false, ""},
      {"QUK=", false, ""},     {"=QUJ", false, ""},    {"+/+/", true, "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << "'" << c.text << "'";
    if (r && c.ok) {
      EXPECT_EQ(*r, c.bytes) << c.text;
    }
    if (!r) {
      // A refusal has to carry a reason, not just a failed result.
      EXPECT_FALSE(r.error().empty());
    }
  }
}

// Time stands still unless a test adds to now_, and ids run t1, t2 and so on, so idle limits can
// be tested without waiting and part files can be named in advance.
class UploadStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both callbacks read the fixture through this, so a change to now_ takes effect on the
    // store's next look at the clock.
    auto s = Uploads::open(dir_.path(), [this] { return now_; }, [this] { return "t" + std::to_string(++ids_); });
    ASSERT_TRUE(s);
    store_ = std::move(*s);
  }
  static ImagePurpose image() { return ImagePurpose{"p", "a.png", "CC BY 4.0", std::nullopt}; }
  fs::path part(const std::string& id) const { return store_->folder() / (id + ".parte"); }

  test_support::TempDir dir_{"slides-uploads"};
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  int ids_ = 0;
  // Declared last so that it is destroyed first, while the folder, the clock and the counter that
  // it uses still exist.
  std::unique_ptr<Uploads> store_;
};

// With the first transfer opened at T, the other 31 follow at T+1. The attempts to open one more
// come at T+1800, when nothing has expired, and at T+1801, when only the first has.
TEST_F(UploadStore, IdleTransfersGoAfterMoreThan1800SecondsAndA33rdIsRefused) {
  auto first = store_->begin(image()).value();
  now_ += std::chrono::seconds(1);
  // Starting at 1 gives 31 more transfers, 32 with the first.
  for (int i = 1; i < 32; ++i) ASSERT_TRUE(store_->begin(image()));
  now_ += std::chrono::seconds(1799);  // the first is exactly 1800 s idle: kept
  auto refused = store_->begin(image());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::Conflict);
  EXPECT_TRUE(refused.error().retryable);
  EXPECT_EQ(refused.error().message, "Hay demasiadas transferencias de archivos abiertas.");
  EXPECT_TRUE(fs::exists(part(first)));
  now_ += std::chrono::seconds(1);  // 1801 s: dropped with its file
  // Nothing else runs between the clock change and the check below, so begin() itself drops the
  // expired transfers before it counts the open ones. The other 31 are now exactly 1800 s idle and
  // stay.
  ASSERT_TRUE(store_->begin(image()));
  EXPECT_FALSE(fs::exists(part(first)));
  EXPECT_EQ(store_->finish(first, "x").error().code, ErrorCode::NotFound);
  // 31 survivors and the new transfer fill the store again, so the next begin() is refused.
  EXPECT_EQ(store_->open_count(), 32u);
  EXPECT_FALSE(store_->begin(image()));
  // "t2" is the second transfer opened. Aborting it frees its place at once, without any wait for
  // the idle limit.
  store_->abort("t2");
  EXPECT_TRUE(store_->begin(image()));
}

TEST_F(UploadStore, ChunksInOrderWithinTheLimitThenAVerifiedFinish) {
  auto id = store_->begin(image()).value();
  const std::string a(1048576, 'a');
  const std::string b = "final";
  // The first index must be 0. The refusal does not end the transfer, as the next call shows by
  // sending chunk 0 successfully.
  EXPECT_EQ(store_->chunk(id, 1, base64(b)).error().code, ErrorCode::Integrity);
  // The returned value is the total received so far, not the size of this chunk.
  EXPECT_EQ(store_->chunk(id, 0, base64(a)).value(), 1048576u);
  auto big = store_->chunk(id, 1, base64(a + "x"));
  EXPECT_EQ(big.error().message, "El tramo recibido es demasiado grande.");
  // A full chunk of 1048576 bytes encodes to 1398104 characters. These 1398110 are too many and
  // also not a multiple of four, yet the error is about size: the length is checked before the
  // text is decoded.
  EXPECT_EQ(store_->chunk(id, 1, std::string(1398110, 'A')).error().message, "El tramo recibido es demasiado grande.");
  auto bad = store_->chunk(id, 1, "QQ=");
  EXPECT_EQ(bad.error().message, "El tramo recibido no es base64 válido.");
  EXPECT_TRUE(bad.error().detail.has_value());
  // Index 1 is still the expected one after three refusals. The empty chunk leaves the total
  // unchanged but moves the expected index on to 2.
  EXPECT_EQ(store_->chunk(id, 1, "").value(), 1048576u) << "an empty chunk is a chunk";
  EXPECT_EQ(store_->chunk(id, 2, base64(b)).value(), 1048581u);
  EXPECT_EQ(store_->chunk("nadie", 0, "").error().message, "No se ha encontrado: transferencia");

  std::string sha = sha256_hex(a + b);
  std::string shown = "  " + sha + "\t";
  // The digest is sent in upper case with blanks around it, and finish() must still match it. The
  // cast is needed because toupper is undefined for negative char values.
  for (auto& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto done = store_->finish(id, shown);
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->sha256, sha);
  EXPECT_EQ(done->size, 1048581u);
  EXPECT_EQ(read_file(done->path), a + b);
  // A successful finish consumes the transfer, so its id is unknown from then on.
  EXPECT_EQ(store_->finish(id, sha).error().code, ErrorCode::NotFound);
}

TEST_F(UploadStore, RefusedFinishesDeleteTheFile) {
  auto empty = store_->begin(image()).value();
  // "x" could never match a digest, but the message is about the empty file, so emptiness is
  // checked first.
  EXPECT_EQ(store_->finish(empty, "x").error().message, "El archivo recibido está vacío.");
  EXPECT_FALSE(fs::exists(part(empty)));

  auto id = store_->begin(image()).value();
  ASSERT_TRUE(store_->chunk(id, 0, base64("abc")));
  auto e = store_->finish(id, " 00 ");
  EXPECT_EQ(e.error().code, ErrorCode::Integrity);
  EXPECT_TRUE(e.error().retryable);
  // Blanks are ignored when comparing, but the detail quotes the expected value as it was sent,
  // which explains the double space before 00.
  EXPECT_EQ(e.error().detail.value_or(""), "esperado  00 , obtenido " + sha256_hex("abc"));
  EXPECT_FALSE(fs::exists(part(id)));
}

TEST_F(UploadStore, TheImageLimitIsExactly25MiB) {
  auto id = store_->begin(image()).value();
  const std::string mib(1048576, 'z');
  // Encoded once and reused, since all 25 chunks have the same content.
  const std::string text = base64(mib);
  for (std::uint32_t i = 0; i < 25; ++i) ASSERT_TRUE(store_->chunk(id, i, text)) << i;
  // 25 × 1048576 = 26214400 bytes have arrived, so a single further byte passes the limit.
  auto over = store_->chunk(id, 25, base64("z"));
  EXPECT_EQ(over.error().message, "El archivo supera el tamaño máximo admitido (25 MB).");
  // A second transfer can be open beside the full one, and aborting it deletes its own part file
  // without touching the other.
  auto ex = store_->begin(ExportPurpose{"b", "x.pdf", ExportFormat::Pdf}).value();
  ASSERT_TRUE(store_->chunk(ex, 0, text));
  store_->abort(ex);
  EXPECT_FALSE(fs::exists(part(ex)));
  // This finish shows that the refused byte was neither written nor counted, and that going over
  // the limit does not drop the transfer.
  EXPECT_TRUE(store_->finish(id, sha256_hex(std::string(26214400, 'z'))));
}

// Writes to /dev/full fail with "no space left", which gives a real disk error without filling a
// disk. The link has to exist before begin(), under the name that the first id will produce.
TEST_F(UploadStore, AFailedAppendDropsTheTransferWithDiskFull) {
  // The next transfer's part file is a link to a device that is always full.
  fs::create_symlink("/dev/full", part("t1"));
  auto id = store_->begin(image()).value();
  // If the id were another, the link would not be used and the rest of the test would prove
  // nothing.
  ASSERT_EQ(id, "t1");
  auto e = store_->chunk(id, 0, base64("datos"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::DiskFull);
  // Index 1 gives NotFound, not an order error: after a failed write the whole transfer is gone,
  // and the client has to begin again.
  EXPECT_EQ(store_->chunk(id, 1, base64("x")).error().code, ErrorCode::NotFound);
  EXPECT_EQ(store_->finish(id, sha256_hex("datos")).error().code, ErrorCode::NotFound);
  // is_symlink examines the link itself, not the device behind it, so this checks that the part
  // file's own entry was removed.
  EXPECT_FALSE(fs::is_symlink(part("t1")));
}

TEST_F(UploadStore, APartFileRemovedBeforeTheLastChunkFailsTheFinish) {
  auto id = store_->begin(image()).value();
  ASSERT_TRUE(store_->chunk(id, 0, base64("uno")));
  fs::remove(part(id));
  // The chunk after the removal is still accepted; the loss is only found at the end. The digest
  // sent below is that of the full content, so the failure comes from what is on disk.
  ASSERT_TRUE(store_->chunk(id, 1, base64("dos")));
  auto e = store_->finish(id, sha256_hex("unodos"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::Integrity);
  EXPECT_EQ(e.error().message, "El archivo se ha alterado durante la transferencia y se ha descartado.");
}

TEST_F(UploadStore, TwoChunksAtOnceNeverBothLand) {
  for (int round = 0; round < 20; ++round) {
    // Both threads send index 0 of the same transfer. Whichever lands first moves the expected
    // index to 1, so the other must get the order error.
    auto id = store_->begin(image()).value();
    const std::string text = base64(std::string(1048576, 'q'));
    contracts::Result<std::uint64_t> r1, r2;
    {
      std::jthread t1([&] { r1 = store_->chunk(id, 0, text); });
      std::jthread t2([&] { r2 = store_->chunk(id, 0, text); });
    }
    // Comparing the two outcomes for inequality demands exactly one success; two successes or two
    // failures both stop the test.
    ASSERT_NE(r1.has_value(), r2.has_value());
    EXPECT_EQ((r1 ? r2 : r1).error().message, "Los tramos del archivo han llegado desordenados.");
    auto done = store_->finish(id, sha256_hex(std::string(1048576, 'q')));
    ASSERT_TRUE(done);
    // One chunk's length shows that the losing thread appended nothing to the file.
    EXPECT_EQ(fs::file_size(done->path), 1048576u);
    fs::remove(done->path);
  }
}

// Braces close each stream, so the files are complete before the folder is opened again. By the
// standard path rules ".parte" is a bare name with no extension, and it must survive like the text
// file.
TEST_F(UploadStore, OpeningRemovesOnlyLeftoverPartFiles) {
  { std::ofstream(store_->folder() / "viejo.parte") << "x"; }
  { std::ofstream(store_->folder() / "nota.txt") << "x"; }
  { std::ofstream(store_->folder() / ".parte") << "x"; }
  // A second store on the same directory plays the part of a restart, this time with the default
  // clock and ids.
  auto again = Uploads::open(dir_.path());
  ASSERT_TRUE(again);
  EXPECT_FALSE(fs::exists(store_->folder() / "viejo.parte"));
  EXPECT_TRUE(fs::exists(store_->folder() / "nota.txt"));
  EXPECT_TRUE(fs::exists(store_->folder() / ".parte"));
}

// ---- sniffing ----------------------------------------------------------------------------------

std::string png_header(std::uint32_t w, std::uint32_t h) {
  // The length is given because the literal contains NUL bytes. With the sizes and five zeros the
  // header comes to 29 bytes; the table below cuts one to 23, just short of the end of the height
  // at byte 24.
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>((v >> s) & 0xFF));
  }
  return b + std::string(5, '\0');
}

// Builds the start marker, then the given segments, then optionally a frame header. Passing false
// for with_sof leaves the file without dimensions, which is how the damaged cases are made.
std::string jpeg(std::string_view segments, bool with_sof = true, std::uint16_t w = 10, std::uint16_t h = 7,
                 unsigned char sof = 0xC0) {
  std::string b("\xFF\xD8", 2);
  b += segments;
  if (with_sof) {
    b += std::string("\xFF", 1);
    b.push_back(static_cast<char>(sof));
    // The frame header's length, 0x0011, is 17 and counts its own two bytes; the 8 after it is the
    // sample precision.
    b += std::string("\x00\x11\x08", 3);
    // JPEG puts the height before the width, the reverse of PNG. Swapping them here would go
    // unnoticed in the square case but not in 10 × 7.
    b.push_back(static_cast<char>(h >> 8));
    b.push_back(static_cast<char>(h & 0xFF));
    b.push_back(static_cast<char>(w >> 8));
    b.push_back(static_cast<char>(w & 0xFF));
    b += std::string(12, '\0');
  }
  return b;
}

TEST(ImageSniffing, KnowsPngAndJpegAndRefusesTheRest) {
  // The literal is split because the E of "Exif" is a hex digit and would be read as part of the
  // \x08 escape. The length 8 covers its own two bytes and the six that follow.
  const std::string app1("\xFF\xE1\x00\x08" "Exif\0\0", 10);
  // The marker C4 lies between C0 and C2, which do carry dimensions, next to other frame markers,
  // but it holds Huffman tables. The reader must step over it instead of taking a size from it.
  const std::string dht("\xFF\xC4\x00\x04\x00\x00", 6);
  const std::string unsupported = "Solo se pueden importar imágenes PNG o JPEG.";
  const std::string damaged = "El archivo JPEG está dañado o incompleto.";
  const std::string dims = "La imagen tiene unas dimensiones no admitidas (máx. 16 384 px por lado).";
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;  // empty: accepted with w x h
    std::uint32_t w = 0, h = 0;
    ImageKind kind = ImageKind::Png;
  };
  // 8000 × 5000 is exactly 40,000,000 pixels and passes; one more row makes 40,008,000 and fails.
  // A segment length of 1 is impossible, as the length includes its own two bytes. The 11-byte
  // JPEG is recognised and called damaged, whereas three bytes are too few to be recognised at
  // all. With fill bytes, a run of three FF comes before the marker code.
  const std::vector<Case> cases = {
      {"png 16384x1", png_header(16384, 1), "", 16384, 1, ImageKind::Png},
      {"png 16385x1", png_header(16385, 1), dims},
      // The decoded size counts, not only the sides: 40 megapixels at most.
      {"png 16384x16384", png_header(16384, 16384), "La imagen tiene demasiados píxeles (16384 × 16384; máx. 40 megapíxeles)."},
      {"png 8000x5000", png_header(8000, 5000), "", 8000, 5000, ImageKind::Png},
      {"png 8000x5001", png_header(8000, 5001), "La imagen tiene demasiados píxeles (8000 × 5001; máx. 40 megapíxeles)."},
      {"jpeg 16384x16384", jpeg("", true, 16384, 16384), "La imagen tiene demasiados píxeles (16384 × 16384; máx. 40 megapíxeles)."},
      {"png 0x10", png_header(0, 10), dims},
      {"png without IHDR", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIDAT", 16) + std::string(8, '\0'), unsupported},
      {"png too short", png_header(1, 1).substr(0, 23), unsupported},
      {"jpeg sof0 after app1 and dht", jpeg(app1 + dht), "", 10, 7, ImageKind::Jpeg},
      {"jpeg sof2", jpeg("", true, 640, 480, 0xC2), "", 640, 480, ImageKind::Jpeg},
      {"jpeg with fill bytes", jpeg(std::string("\xFF\xFF", 2)), "", 10, 7, ImageKind::Jpeg},
      {"jpeg cut before sof", jpeg(app1 + dht + std::string(8, '\0'), false), damaged},
      {"jpeg segment length 1", jpeg(std::string("\xFF\xE0\x00\x01", 4) + std::string(12, '\0'), false), damaged},
      {"jpeg of 11 bytes", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\0", 11), damaged},
      {"jpeg 0 wide", jpeg("", true, 0, 7), dims},
      {"gif", "GIF89a\x02\x00\x02\x00\x00\x00\x00", unsupported},
      {"webp", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), unsupported},
      {"three bytes", "\xFF\xD8\xFF", unsupported},
  };
  for (const auto& c : cases) {
    auto r = sniff_image(c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      // Kind, width and height are compared as one value, so swapped sides fail too.
      EXPECT_EQ(*r, (SniffedImage{c.kind, c.w, c.h})) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
    }
  }
  EXPECT_EQ(sniff_image("GIF89a").error().recovery.value_or(""),
            "Convierte la imagen a PNG o JPEG y vuelve a importarla.");
}

// ---- names and placement -------------------------------------------------------------------------

TEST(FileNames, StemsAndFittedNames) {
  // Only the last extension is cut, so "Guía 2.0.pdf" keeps its "2.0". Folders are dropped, which
  // keeps "../../x.png" from reaching outside the destination. "." and ".." give an empty stem, so
  // the caller has to supply a name. ".bashrc" is all stem.
  const std::vector<std::pair<std::string, std::string>> stems = {
      {"mapa de calor.png", "mapa de calor"}, {"Foto final.JPEG", "Foto final"}, {"../../x.png", "x"},
      {"a/", "a"},                             {"..", ""},                        {".", ""},
      {"", ""},                                {".bashrc", ".bashrc"},            {"sin extension", "sin extension"},
      {"Guía 2.0.pdf", "Guía 2.0"},
  };
  for (const auto& [in, out] : stems) EXPECT_EQ(file_stem(in), out) << in;

  std::string four_byte;
  for (int i = 0; i < 120; ++i) four_byte += "\xF0\x9F\x98\x80";  // 480 bytes
  std::string name = fitted_name(four_byte, " [0123abcd]", "png");
  // The 4 is for ".png", which fitted_name leaves room for but does not append.
  EXPECT_LE(name.size() + 4, kMaxNameBytes);
  // The suffix takes 11 bytes and each symbol 4, so a remainder would mean that a symbol had been
  // cut in half.
  EXPECT_EQ((name.size() - 11) % 4, 0u) << "cut at a code-point boundary";
  EXPECT_EQ(fitted_name("corto", "-BORRADOR", "pptx"), "corto-BORRADOR");
}

TEST(FilePlacement, FreeNamesAndNoReplacement) {
  test_support::TempDir dir("slides-place");
  const fs::path folder = dir.path() / "destino" / "sub";
  // The folder does not exist yet, and asking for a free name must work all the same.
  EXPECT_EQ(unique_path(folder, "a", "png"), folder / "a.png");
  fs::create_directories(folder);
  { std::ofstream(folder / "a.png") << "1"; }
  { std::ofstream(folder / "a-2.png") << "2"; }
  // Numbering starts at 2 for the second file, so with "a" and "a-2" taken the first free name is
  // "a-3".
  EXPECT_EQ(unique_path(folder, "a", "png"), folder / "a-3.png");

  auto stage = [&](const std::string& text) {
    fs::path p = dir.path() / ("staged-" + text);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is returned.
    std::ofstream(p) << text;
    return p;
  };
  // Two placements under one name keep both files, whatever was there.
  fs::path s1 = stage("x");
  fs::path s2 = stage("y");
  auto p1 = materialize(s1, folder, "a", "png", {});
  auto p2 = materialize(s2, folder, "a", "png", {});
  ASSERT_TRUE(p1 && p2);
  // The names a and a-2 were already taken, so the two placements get the next numbers and the
  // older files keep their content.
  EXPECT_EQ(*p1, folder / "a-3.png");
  EXPECT_EQ(*p2, folder / "a-4.png");
  EXPECT_EQ(read_file(folder / "a.png"), "1");
  EXPECT_EQ(read_file(*p1), "x");
  EXPECT_EQ(read_file(*p2), "y");
  // Placing moves the staged file: the source no longer exists afterwards.
  EXPECT_FALSE(fs::exists(s1));

  // Concurrent placements under one name never share a file.
  std::vector<contracts::Result<fs::path>> placed(8);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      // i is captured by value because the loop changes it while threads run. Each thread writes
      // only its own slot in a vector sized beforehand, so the results need no lock.
      threads.emplace_back([&, i] { placed[i] = place_bytes(std::to_string(i), folder, "m", "json", {}); });
    }
  }
  std::set<fs::path> seen;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(placed[i]);
    // Each file must hold its own thread's number; if one placement had overwritten another, some
    // index would read the wrong text.
    EXPECT_EQ(read_file(*placed[i]), std::to_string(i));
    seen.insert(*placed[i]);
  }
  EXPECT_EQ(seen.size(), 8u);
  for (const auto& e : fs::directory_iterator(folder)) {
    EXPECT_NE(e.path().filename().string().front(), '.') << "no hidden copy is left: " << e.path();
  }
  // A refused path places nothing.
  auto refused = place_bytes("z", folder, "n", "json", [](const fs::path&) -> contracts::Result<fs::path> {
    return contracts::fail(contracts::AppError::make(ErrorCode::PermissionDenied, "no"));
  });
  EXPECT_EQ(refused.error().code, ErrorCode::PermissionDenied);
  EXPECT_FALSE(fs::exists(folder / "n.json"));
}

}  // namespace upload_files_test
