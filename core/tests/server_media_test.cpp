// The media route: byte ranges, content types, refusals, and the files it never serves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

#include "core/server/media.hpp"
#include "server_fixture.hpp"

namespace server_media_test {

namespace {

using core::server::ByteRange;
using core::server::mime_for;
using core::server::parse_range;

TEST(MediaRange, ParsesOneRangeOfTheHeader) {
  struct Case {
    std::optional<std::string> header;
    std::uint64_t total;
    std::optional<ByteRange> want;
  };
  const Case cases[] = {
      {std::nullopt, 1000, std::nullopt},
      {"bytes=0-99", 1000, ByteRange{0, 99}},
      {"bytes=900-", 1000, ByteRange{900, 999}},
      {"bytes=-100", 1000, ByteRange{900, 999}},
      {"bytes=-5000", 1000, ByteRange{0, 999}},
      {"bytes=500-5000", 1000, ByteRange{500, 999}},
      {"bytes=+10-20", 1000, ByteRange{10, 20}},
      {"bytes=10-+20", 1000, ByteRange{10, 20}},
      {"bytes=999-999", 1000, ByteRange{999, 999}},
      {"bytes=0-18446744073709551615", 1000, ByteRange{0, 999}},
      {"bytes=0-18446744073709551616", 1000, std::nullopt},
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=5-2", 1000, std::nullopt},
      {"bytes=-0", 1000, std::nullopt},
      {"bytes=-", 1000, std::nullopt},
      {"bytes=0-1,5-9", 1000, std::nullopt},
      {"Bytes=0-1", 1000, std::nullopt},
      {"bytes= 0-1", 1000, std::nullopt},
      {" bytes=0-1", 1000, std::nullopt},
      {"items=0-1", 1000, std::nullopt},
      {"bytes=a-b", 1000, std::nullopt},
      {"bytes=++1-2", 1000, std::nullopt},
      {"bytes=+-2", 1000, std::nullopt},
      {"bytes=-1-2", 1000, std::nullopt},
      {"bytes=0", 1000, std::nullopt},
      {"bytes=0-1\x7F", 1000, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=-10", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("(sin cabecera)"));
    std::optional<std::string_view> h;
    if (c.header) h = *c.header;
    EXPECT_EQ(parse_range(h, c.total), c.want);
  }
}

TEST(MediaRange, ContentTypeFollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/Clip.MP4", "video/mp4"},
      {"/a/b.m4v", "video/mp4"},
      {"/a/b.webm", "video/webm"},
      {"/a/b.mkv", "video/x-matroska"},
      {"/a/b.mka", "audio/x-matroska"},
      {"/a/b.wav", "audio/wav"},
      {"/a/b.m4a", "audio/mp4"},
      {"/a/b.mp3", "audio/mpeg"},
      {"/a/b.ogg", "audio/ogg"},
      {"/a/b.OPUS", "audio/ogg"},
      {"/a/b.png", "image/png"},
      {"/a/b.jpg", "image/jpeg"},
      {"/a/b.jpeg", "image/jpeg"},
      {"/a/b.webp", "image/webp"},
      {"/a/b.svg", "image/svg+xml"},
      {"/a/b.vtt", "text/vtt; charset=utf-8"},
      {"/a/b.srt", "text/plain; charset=utf-8"},
      {"/a/b.txt", "text/plain; charset=utf-8"},
      {"/a/b.pdf", "application/pdf"},
      {"/a/b.json", "application/json"},
      {"/a/archivo.tar.gz", "application/octet-stream"},
      {"/a/.mp4", "application/octet-stream"},
      {"/a/..", "application/octet-stream"},
      {"/a/sin-extension", "application/octet-stream"},
      {"/a/punto.", "application/octet-stream"},
      {"/a/b.m\xFF", "application/octet-stream"},
      {"/a.mp4/b", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(mime_for(path), type) << path;
}

class ServerMedia : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    thousand_.resize(1000);
    for (std::size_t i = 0; i < thousand_.size(); ++i) thousand_[i] = static_cast<char>('a' + i % 26);
    file_ = write_file("proyectos/p/clip.mp4", thousand_);
  }
  std::string thousand_;
  fs::path file_;
};

TEST_F(ServerMedia, EveryRangeFormOnAThousandBytes) {
  struct Case {
    std::optional<std::string> range;
    int status;
    std::optional<std::string> content_range;
    std::uint64_t first = 0;
    std::uint64_t last = 999;
  };
  const Case cases[] = {
      {std::nullopt, 200, std::nullopt},
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 99},
      {"bytes=900-", 206, "bytes 900-999/1000", 900, 999},
      {"bytes=-100", 206, "bytes 900-999/1000", 900, 999},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 999},
      {"bytes=500-5000", 206, "bytes 500-999/1000", 500, 999},
      {"bytes=+10-20", 206, "bytes 10-20/1000", 10, 20},
      {"bytes=999-999", 206, "bytes 999-999/1000", 999, 999},
      {"bytes=1000-", 416, "bytes */1000"},
      {"bytes=5-2", 416, "bytes */1000"},
      {"bytes=-0", 416, "bytes */1000"},
      {"bytes=0-1,5-9", 416, "bytes */1000"},
      {"Bytes=0-1", 416, "bytes */1000"},
      {"bytes= 0-1", 416, "bytes */1000"},
      {"items=0-1", 416, "bytes */1000"},
      {"bytes=a-b", 416, "bytes */1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.value_or("(sin Range)"));
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.range) headers.emplace_back("Range", *c.range);
    auto r = get(media_target(file_), headers);
    ASSERT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Range"), c.content_range);
    if (c.status == 416) {
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.header("Accept-Ranges"));
      EXPECT_FALSE(r.header("Content-Type"));
      continue;
    }
    const std::uint64_t len = c.last - c.first + 1;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(len));
    EXPECT_EQ(r.body, thousand_.substr(c.first, len));
    EXPECT_EQ(r.header("Content-Type"), "video/mp4");
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(ServerMedia, EmptyFileIsAlways200) {
  auto empty = write_file("vacio.txt", "");
  for (std::optional<std::string> range : {std::optional<std::string>{}, std::optional<std::string>{"bytes=0-"},
                                           std::optional<std::string>{"bytes=-1"}}) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (range) headers.emplace_back("Range", *range);
    auto r = get(media_target(empty), headers);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.header("Content-Range"));
  }
}

TEST_F(ServerMedia, LargeFileArrivesWhole) {
  std::string big(3 * core::server::kMediaChunk + 12345, '\0');
  std::mt19937 rng(7);
  for (auto& ch : big) ch = static_cast<char>(rng());
  auto p = write_file("proyectos/p/grande.bin", big);
  auto whole = get(media_target(p));
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == big);
  const std::uint64_t a = core::server::kMediaChunk - 10;
  const std::uint64_t b = 2 * core::server::kMediaChunk + 10;
  auto part = get(media_target(p), {{"Range", "bytes=" + std::to_string(a) + "-" + std::to_string(b)}});
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == big.substr(a, b - a + 1));
}

TEST_F(ServerMedia, RefusalsAnswerTheirErrors) {
  fs::create_directories(data_ / "proyectos" / "carpeta");
  auto outside = root_ / "fuera.mp4";
  std::ofstream(outside) << "x";
  ASSERT_EQ(::mkfifo((data_ / "tuberia.mp4").c_str(), 0600), 0);

  struct Case {
    std::string name;
    std::string target;
    int status;
    std::string body_has;
  };
  const std::string t = token();
  const Case cases[] = {
      {"sin path", "/media/" + t, 400, ""},
      {"otra clave", "/media/" + t + "?ruta=/x", 400, ""},
      {"path repetido", "/media/" + t + "?path=" + file_.string() + "&path=" + file_.string(), 400, ""},
      {"relativa", "/media/" + t + "?path=clip.mp4", 400, "La ruta debe ser absoluta."},
      {"con ..", media_target(data_ / "proyectos" / ".." / "proyectos" / "p" / "clip.mp4"), 403,
       "La ruta no est"},
      {"fuera", media_target(outside), 403, "La ruta queda fuera de las carpetas autorizadas."},
      {"carpeta", media_target(data_ / "proyectos" / "carpeta"), 404, "No se ha encontrado: archivo"},
      {"tuberia", media_target(data_ / "tuberia.mp4"), 404, "No se ha encontrado: archivo"},
      {"no existe", media_target(data_ / "proyectos" / "nada.mp4"), 404, "NOT_FOUND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = get(c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.body.find(c.body_has), std::string::npos) << r.body;
    if (c.status != 400 || !c.body_has.empty()) {
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
  }
}

TEST_F(ServerMedia, DatabaseAndKeyFilesAreNeverServed) {
  for (const char* name : {"lumivale.sqlite", "lumivale.sqlite-wal", "lumivale.sqlite-shm", "revision-firma.key"}) {
    SCOPED_TRACE(name);
    auto p = write_file(name, "secreto");
    auto r = get(media_target(p));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body.find("secreto"), std::string::npos);
    EXPECT_NE(r.body.find("PERMISSION_DENIED"), std::string::npos);
  }
  // A link elsewhere in the data directory leads to the same refusal.
  fs::create_symlink(data_ / "lumivale.sqlite", data_ / "proyectos" / "copia.mp4");
  EXPECT_EQ(get(media_target(data_ / "proyectos" / "copia.mp4")).status, 403);
  // The same names below the top of the data directory are ordinary files.
  auto nested = write_file("proyectos/p/lumivale.sqlite", "de un proyecto");
  EXPECT_EQ(get(media_target(nested)).body, "de un proyecto");
  // The copies of the database in backups: below "copias", and beside a manifest elsewhere.
  for (const char* name : {"copias/copia-20250101-000000/lumivale.sqlite", "copias/otra/lumivale.sqlite-wal",
                           "proyectos/p/respaldo/lumivale.sqlite"}) {
    SCOPED_TRACE(name);
    auto p = write_file(name, "secreto");
    write_file("proyectos/p/respaldo/manifest.json", "{}");
    auto r = get(media_target(p));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body.find("secreto"), std::string::npos);
  }
  EXPECT_EQ(get(media_target(write_file("copias/copia-20250101-000000/proyectos/p/toma.bin", "toma"))).body, "toma");
}

TEST_F(ServerMedia, TypeFollowsTheCanonicalPath) {
  auto bin = write_file("proyectos/p/clip.bin", "binario");
  fs::create_symlink(bin, data_ / "proyectos" / "p" / "enlace.mp4");
  auto r = get(media_target(data_ / "proyectos" / "p" / "enlace.mp4"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(r.body, "binario");
}

TEST_F(ServerMedia, SvgIsServedUnderAPolicyThatRunsNothing) {
  auto svg = write_file("marca/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  for (const auto& range : {std::optional<std::string>(), std::optional<std::string>("bytes=0-3")}) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (range) headers.emplace_back("Range", *range);
    auto r = get(media_target(svg), headers);
    EXPECT_EQ(r.header("Content-Type"), "image/svg+xml");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.header("Content-Security-Policy"), "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  }
  auto png = write_file("marca/logo.png", "\x89PNG");
  EXPECT_FALSE(get(media_target(png)).header("Content-Security-Policy"));
}

TEST_F(ServerMedia, PlusInTheQueryIsASpace) {
  auto spaced = write_file("proyectos/p/con espacio.txt", "hola");
  std::string plus = "/media/" + token() + "?path=" + (data_ / "proyectos" / "p").string() + "/con+espacio.txt";
  auto r = get(plus);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hola");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(get(media_target(spaced)).body, "hola");
}

}  // namespace

}  // namespace server_media_test
