/*
 * Drives the upload store through whole lives of an upload: begin, numbered base64 pieces, then a
 * finish with a SHA-256 digest or an abort. The fixture gives each test a fresh store in a
 * temporary folder and a clock that moves only when the test moves it, so idle expiry is checked
 * without waiting. Counting the part files on disk shows whether an ended upload cleaned up after
 * itself. The last two tests do without the fixture and check folder start-up, free file names and
 * the licence and link rules.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "brand/tests/base64.hpp"
#include "brand/uploads.hpp"
#include "contracts/ai.hpp"
#include "core/tests/temp_dir.hpp"

namespace uploads_test {
using namespace brand;
using namespace brand::uploads;
using namespace std::chrono_literals;
using contracts::ErrorCode;
using brand_test::b64;

class BrandUploads : public ::testing::Test {
 protected:
  // The store reads time through a lambda that captures this, so adding to now_ in a test shows at
  // the store's next clock call. A failed open stops the test before anything dereferences
  // uploads_.
  void SetUp() override {
    auto u = Uploads::open(dir_.path(), [this] { return now_; });
    ASSERT_TRUE(u) << u.error().display();
    uploads_ = std::move(*u);
  }
  std::size_t part_files() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(uploads_->dir())) n += e.path().extension() == ".parte";
    return n;
  }
  // Dereferences the result of begin unchecked, so use it only where begin must succeed, not with
  // sixteen uploads already open.
  std::string font_upload(std::uint64_t limit = kFontUploadLimit) {
    return *uploads_->begin(FontUpload{{"a.ttf", "Propio", std::nullopt}}, limit);
  }
  // Declared before uploads_ and so destroyed after it: the store's destructor can still remove
  // its part files from the folder.
  test_support::TempDir dir_{"lumivale-uploads"};
  std::chrono::steady_clock::time_point now_{std::chrono::hours(10)};
  std::unique_ptr<Uploads> uploads_;
};

// The rows share one upload and build on each other: a refused piece must leave index and count
// untouched, or later rows fail. The 10-byte limit divided by 1,048,576 gives the 0 MB in the
// messages.
TEST_F(BrandUploads, SequenceOfPieces) {
  const std::string id = font_upload(10);
  struct Step {
    std::uint32_t index;
    std::string data;
    std::optional<std::uint64_t> received;
    std::string error;  // the message when refused
  };
  // As (next index, bytes received): "abc" moves (0, 0) to (1, 3), the empty piece to (2, 3), and
  // the bad rows stay there; 3 + 8 = 11 is over the limit, 3 + 7 = 10 fits and gives (3, 10).
  // Among the bad base64, two rows have lengths 5 and 3, QR== has non-zero bits left after its one
  // byte, and Y=Jj has the padding sign in the middle.
  const Step steps[] = {
      {1, b64("abc"), {}, "Los tramos del archivo han llegado desordenados."},
      {0, b64("abc"), 3, ""},
      {0, b64("abc"), {}, "Los tramos del archivo han llegado desordenados."},
      {1, "", 3, ""},  // an empty piece advances the index only
      {2, "YWJj\n", {}, "El tramo recibido no es base64 válido."},
      {2, "YWI", {}, "El tramo recibido no es base64 válido."},
      {2, "QR==", {}, "El tramo recibido no es base64 válido."},
      {2, "Y=Jj", {}, "El tramo recibido no es base64 válido."},
      {2, b64("12345678"), {}, "El archivo supera el tamaño máximo admitido (0 MB)."},
      {2, b64("1234567"), 10, ""},  // exactly the limit
      {3, b64("x"), {}, "El archivo supera el tamaño máximo admitido (0 MB)."},
  };
  for (const auto& s : steps) {
    auto r = uploads_->chunk(id, s.index, s.data);
    if (s.received) {
      ASSERT_TRUE(r) << s.data << ": " << r.error().display();
      EXPECT_EQ(*r, *s.received);
    } else {
      ASSERT_FALSE(r) << s.data;
      EXPECT_EQ(r.error().message, s.error) << s.data;
    }
  }
  // Index 3 is expected now, so even an empty piece numbered 2 is out of order; the upload stays
  // open, hence retryable.
  EXPECT_EQ(uploads_->chunk(id, 2, "").error().code, ErrorCode::Integrity);
  EXPECT_TRUE(uploads_->chunk(id, 2, "").error().retryable);
  // Upper case with blanks around it is the same digest.
  std::string digest = contracts::ai::sha256_hex("abc1234567");
  for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto done = uploads_->finish(id, " \n" + digest + "\t");
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->sha256(), contracts::ai::sha256_hex("abc1234567"));
  EXPECT_EQ(done->size(), 10u);
  EXPECT_EQ(uploads_->finish(id, digest).error().message, "No se ha encontrado: transferencia");
  EXPECT_EQ(std::move(*done).take_bytes().value(), "abc1234567");
  EXPECT_EQ(part_files(), 0u);
  // Limits in whole megabytes.
  const std::string logo = *uploads_->begin(LogoUpload{}, kLogoUploadLimit);
  // The length check runs before decoding and before the id lookup, so an open upload and an
  // unknown id get the same message.
  EXPECT_EQ(uploads_->chunk(logo, 0, std::string(Uploads::kMaxChunkText + 1, 'A')).error().message,
            "El tramo recibido es demasiado grande.");
  EXPECT_EQ(uploads_->chunk("nadie", 0, std::string(Uploads::kMaxChunkText + 1, 'A')).error().message,
            "El tramo recibido es demasiado grande.");
}

TEST_F(BrandUploads, LimitsOfFontsAndLogos) {
  struct Case {
    std::uint64_t limit;
    const char* mb;
  };
  for (const auto& c : {Case{kFontUploadLimit, "16"}, Case{kLogoUploadLimit, "5"}}) {
    const std::string id = font_upload(c.limit);
    // A multiple of 3, so a full piece encodes without padding, to 737,280 / 3 * 4 = 983,040
    // characters, which must fit in kMaxChunkText.
    const std::string piece(737'280, 'z');
    std::uint64_t sent = 0;
    std::uint32_t index = 0;
    std::string hashed;
    while (sent < c.limit) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), c.limit - sent));
      auto r = uploads_->chunk(id, index++, b64(piece.substr(0, n)));
      ASSERT_TRUE(r) << r.error().display();
      sent = *r;
    }
    auto over = uploads_->chunk(id, index, b64("z"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, fmt::format("El archivo supera el tamaño máximo admitido ({} MB).", c.mb));
    EXPECT_TRUE(uploads_->finish(id, contracts::ai::sha256_hex(std::string(c.limit, 'z'))));
  }
}

TEST_F(BrandUploads, DigestsEmptyFilesAborts) {
  const std::string empty = font_upload();
  // The digest is right for an empty file, but a count of zero is refused before any digests are
  // compared.
  EXPECT_EQ(uploads_->finish(empty, contracts::ai::sha256_hex("")).error().message, "El archivo recibido está vacío.");
  const std::string wrong = font_upload();
  ASSERT_TRUE(uploads_->chunk(wrong, 0, b64("abc")));
  // The file is intact and only the digest sent is wrong. The failed finish still uses up the id,
  // so a second try finds nothing.
  auto r = uploads_->finish(wrong, "cafe");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Integrity);
  EXPECT_EQ(r.error().detail, "esperado cafe, obtenido " + contracts::ai::sha256_hex("abc"));
  EXPECT_EQ(uploads_->finish(wrong, "cafe").error().code, ErrorCode::NotFound);
  uploads_->abort("nunca");
  const std::string gone = font_upload();
  uploads_->abort(gone);
  uploads_->abort(gone);
  EXPECT_EQ(uploads_->chunk(gone, 0, b64("a")).error().code, ErrorCode::NotFound);
  EXPECT_EQ(part_files(), 0u);
  // A verified upload dropped unread takes its file with it.
  const std::string dropped = font_upload();
  ASSERT_TRUE(uploads_->chunk(dropped, 0, b64("abc")));
  { auto done = uploads_->finish(dropped, contracts::ai::sha256_hex("abc")); ASSERT_TRUE(done); }
  EXPECT_EQ(part_files(), 0u);
}

TEST_F(BrandUploads, SeventeenthBeginAndExpiry) {
  std::vector<std::string> ids;
  for (int i = 0; i < 16; ++i) ids.push_back(font_upload());
  now_ += 600s;
  const std::string late = ids.back();
  ASSERT_TRUE(uploads_->chunk(late, 0, b64("abc")));  // touched 600 s later than the others
  auto refused = uploads_->begin(LogoUpload{}, kLogoUploadLimit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::Conflict);
  EXPECT_TRUE(refused.error().retryable);
  EXPECT_EQ(refused.error().recovery, "Espera a que terminen y vuelve a intentarlo.");
  now_ += 600s;  // exactly 1200 s for the first fifteen: kept
  EXPECT_FALSE(uploads_->begin(LogoUpload{}, kLogoUploadLimit));
  now_ += 1s;
  // Idle but not yet swept: the upload still works until a begin runs.
  ASSERT_TRUE(uploads_->chunk(ids[0], 0, b64("x")));
  // At 1201 s this begin sweeps ids[1] to ids[14], which have been idle for more than 1200 s;
  // ids[0] was touched just now and the late one 601 s ago. So 16 - 14 + 1 leaves three files.
  auto fresh = uploads_->begin(LogoUpload{}, kLogoUploadLimit);
  ASSERT_TRUE(fresh) << fresh.error().display();
  EXPECT_EQ(part_files(), 3u);  // ids[0] (touched again), the late one and the new one
  EXPECT_EQ(uploads_->chunk(ids[1], 0, b64("x")).error().code, ErrorCode::NotFound);
  EXPECT_TRUE(uploads_->chunk(late, 1, b64("d")));
  EXPECT_TRUE(uploads_->finish(late, contracts::ai::sha256_hex("abcd")));
}

TEST_F(BrandUploads, PartFileRemovedMidUpload) {
  const std::string id = font_upload();
  ASSERT_TRUE(uploads_->chunk(id, 0, b64("abc")));
  // The store's descriptor stays open, so a plain write would still succeed, into a file without a
  // name. chunk checks the link count first and reports a missing file.
  std::filesystem::remove(uploads_->dir() / (id + ".parte"));
  auto r = uploads_->chunk(id, 1, b64("def"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No se ha encontrado el archivo o la carpeta.");
  // The upload is closed and nothing is made again.
  EXPECT_EQ(uploads_->finish(id, contracts::ai::sha256_hex("abc")).error().code, ErrorCode::NotFound);
  EXPECT_EQ(part_files(), 0u);
}

// A file put in the part file's place keeps its size but not its inode: refused at the finish,
// and a verified upload reads back its own bytes even when its name is taken afterwards.
TEST_F(BrandUploads, PartFileSwappedByName) {
  // The rename leads the part name to a new inode while the store's descriptor stays on the old
  // one. Both cases swap six bytes for six, so the size alone would not show it.
  const auto swap_in = [&](const std::string& id, const std::string& bytes) {
    const auto other = uploads_->dir() / "otro.bin";
    std::ofstream(other, std::ios::binary) << bytes;
    std::filesystem::rename(other, uploads_->dir() / (id + ".parte"));
  };
  {
    const std::string id = font_upload();
    ASSERT_TRUE(uploads_->chunk(id, 0, b64("abcdef")));
    swap_in(id, "XXXXXX");
    auto r = uploads_->finish(id, contracts::ai::sha256_hex("abcdef"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Integrity);
    EXPECT_EQ(r.error().message, "El archivo se ha alterado durante la transferencia y se ha descartado.");
    // The stranger is not the store's to delete; the store's own descriptor is closed.
    std::ifstream in(uploads_->dir() / (id + ".parte"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "XXXXXX");
  }
  {
    const std::string id = font_upload();
    ASSERT_TRUE(uploads_->chunk(id, 0, b64("ghijkl")));
    auto done = uploads_->finish(id, contracts::ai::sha256_hex("ghijkl"));
    ASSERT_TRUE(done) << done.error().display();
    swap_in(id, "YYYYYY");
    auto bytes = std::move(*done).take_bytes();
    ASSERT_TRUE(bytes) << bytes.error().display();
    EXPECT_EQ(*bytes, "ghijkl");
  }
}

TEST_F(BrandUploads, TwoThreadsOnOneUpload) {
  const std::string id = font_upload();
  std::atomic<int> accepted{0};
  const auto send = [&](char c) {
    // Each thread offers every index once and moves on after an Integrity refusal. By the time it
    // offers i, its offer of i - 1 was either accepted or came too late, so the store expects at
    // least i. No piece runs ahead, and each of the 200 indexes is accepted from just one thread.
    for (std::uint32_t i = 0; i < 200; ++i)
      for (;;) {
        auto r = uploads_->chunk(id, i, b64(std::string(1, c)));
        if (r) {
          ++accepted;
          break;
        }
        if (r.error().code != ErrorCode::Integrity) return;
        break;
      }
  };
  std::thread a(send, 'a'), b(send, 'b');
  a.join();
  b.join();
  // Every accepted piece is in the file in index order, and the digest covers exactly those bytes.
  std::ifstream in(uploads_->dir() / (id + ".parte"), std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(file.size(), static_cast<std::size_t>(accepted.load()));
  EXPECT_EQ(accepted.load(), 200);
  EXPECT_TRUE(uploads_->finish(id, contracts::ai::sha256_hex(file)));
}

TEST(BrandUploadFolder, StartClearsPartsAndNamesFreeFiles) {
  test_support::TempDir dir{"lumivale-uploads"};
  std::filesystem::create_directories(dir.path() / "marca-subidas");
  // Both files exist before the store opens: the .parte one counts as a leftover and goes, the
  // other stays.
  std::ofstream(dir.path() / "marca-subidas" / "viejo.parte") << "x";
  std::ofstream(dir.path() / "marca-subidas" / "nota.txt") << "x";
  auto u = Uploads::open(dir.path());
  ASSERT_TRUE(u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "marca-subidas" / "viejo.parte"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "marca-subidas" / "nota.txt"));
  const auto d = dir.path();
  // unique_path only proposes a name, so each file must be created before the next call moves on.
  EXPECT_EQ(unique_path(d, "hoja", "pdf"), d / "hoja.pdf");
  std::ofstream(d / "hoja.pdf") << "x";
  EXPECT_EQ(unique_path(d, "hoja", "pdf"), d / "hoja-2.pdf");
  std::ofstream(d / "hoja-2.pdf") << "x";
  EXPECT_EQ(unique_path(d, "hoja", "pdf"), d / "hoja-3.pdf");
}

TEST(BrandImportMeta, LicencesAndLinks) {
  // The message is built from the article in what: "la tipografía" becomes "de la tipografía", "el
  // logotipo" becomes "del logotipo". An empty error means accepted.
  struct Case {
    ImportBeginArgs args;
    const char* what;
    std::string error;
  };
  // Both sides of each limit are tried: 200 and 201 characters for the licence, and for the link 8
  // + 493 = 501 against 8 + 492 = 500, counted after trimming. A link that is too long gets the
  // same message as a wrong scheme, the scheme must be lower case, and a blank link counts as
  // none.
  const Case cases[] = {
      {{"a.ttf", "   ", std::nullopt}, "la tipografía",
       "Indica la licencia o la titularidad de la tipografía (por ejemplo «Propio» o «SIL OFL 1.1»)."},
      {{"a.svg", "", std::nullopt}, "el logotipo",
       "Indica la licencia o la titularidad del logotipo (por ejemplo «Propio» o «SIL OFL 1.1»)."},
      {{"a", std::string(200, 'l'), std::nullopt}, "el logotipo", ""},
      {{"a", std::string(201, 'l'), std::nullopt}, "el logotipo",
       "La licencia declarada no puede pasar de 200 caracteres."},
      {{"a", "OFL", "   "}, "la tipografía", ""},
      {{"a", "OFL", "ftp://x"}, "la tipografía", "El enlace de origen debe empezar por https:// o http://."},
      {{"a", "OFL", "HTTPS://x"}, "la tipografía", "El enlace de origen debe empezar por https:// o http://."},
      {{"a", "OFL", "https://" + std::string(493, 'x')}, "la tipografía",
       "El enlace de origen debe empezar por https:// o http://."},
      {{"a", "OFL", " https://" + std::string(492, 'x') + " "}, "la tipografía", ""},
  };
  for (const auto& c : cases) {
    auto r = import_meta(c.args, c.what);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  auto clean = import_meta({"", "  Propio ", " http://x.org "}, "el logotipo");
  ASSERT_TRUE(clean);
  EXPECT_FALSE(clean->resource.empty());
  EXPECT_EQ(clean->license, "Propio");
  EXPECT_EQ(clean->source_url, "http://x.org");
}

}  // namespace uploads_test
