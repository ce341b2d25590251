// The two import paths of the brand studio against the bare work they stand on, timed in turns in
// the same run: `sanitize_svg` against a bare pugixml parse with the same flags, of a 2 MB drawing
// of 21,000 small paths (target within 12x) and of a 2 MB traced logo of long outlines (within 5x);
// and `Uploads::chunk` over 16 MiB in 737,280-byte pieces against OpenSSL
// SHA-256 of the same bytes plus one write of the file (target within 2x).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/sha.h>
#include <pugixml.hpp>

#include "bench/temp_dir.hpp"
#include "bench/timing.hpp"
#include "brand/logo.hpp"
#include "brand/tests/base64.hpp"
#include "brand/uploads.hpp"

namespace {

namespace fs = std::filesystem;

std::string drawing() {
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1000 1000"><g fill="#1F5FA8">)";
  for (int i = 0; svg.size() < 2'000'000; ++i)
    svg += fmt::format(R"~(<path d="M{} {}L{} {}Q{} {} {} {}Z" stroke="url(#g)" stroke-width="1.5"/>)~", i % 997,
                       i % 991, i % 983, i % 977, i % 971, i % 967, i % 953, i % 947);
  return svg + "</g></svg>";
}

// A traced logo: two hundred paths of long outline data.
std::string traced() {
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1000 1000">)";
  for (int p = 0; svg.size() < 2'000'000; ++p) {
    svg += R"(<path fill="#1F5FA8" d="M0 0)";
    for (int i = 0; i < 800; ++i) svg += fmt::format("C{} {} {} {} {} {}", (p + i) % 997, i % 991, i % 983, (p * i) % 977, i % 971, i % 967);
    svg += R"(Z"/>)";
  }
  return svg + "</svg>";
}

bench::Turns sanitize_vs_parse(const std::string& svg, std::size_t& sink) {
  return bench::in_turns(
      15, [&] { sink += brand::logo::sanitize_svg(svg).has_value() ? 1 : 0; },
      [&] {
        pugi::xml_document doc;
        sink += doc.load_buffer(svg.data(), svg.size(), pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata,
                                pugi::encoding_utf8)
                    ? 1
                    : 0;
      });
}

int run(const fs::path& dir) {
  std::size_t sink = 0;
  const bench::Turns s = sanitize_vs_parse(drawing(), sink);
  const bench::Turns l = sanitize_vs_parse(traced(), sink);

  auto uploads = brand::uploads::Uploads::open(dir / "cache");
  if (!uploads) return 1;
  std::string file(16 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 131) ^ (i >> 7));
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < file.size(); at += 737'280) pieces.push_back(brand_test::b64(file.substr(at, 737'280)));
  const fs::path plain = dir / "plano.bin";
  const bench::Turns u = bench::in_turns(
      9,
      [&] {
        auto id = (*uploads)->begin(brand::FontUpload{}, brand::kFontUploadLimit);
        std::uint32_t index = 0;
        for (const auto& p : pieces) sink += (*uploads)->chunk(*id, index++, p).value_or(0);
        (*uploads)->abort(*id);
      },
      [&] {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(file.data()), file.size(), digest);
        std::ofstream(plain, std::ios::binary | std::ios::trunc).write(file.data(), static_cast<std::streamsize>(file.size()));
        sink += digest[0];
      });

  const double sanitize = bench::median(s.a), parse = bench::median(s.b);
  const double sanitize_long = bench::median(l.a), parse_long = bench::median(l.b);
  const double chunks = bench::median(u.a), bare = bench::median(u.b);
  std::printf("traced logo: sanitize_svg %.1f ms, pugixml %.1f ms\n", sanitize_long * 1e3, parse_long * 1e3);
  std::printf("sanitize_svg %.1f ms, pugixml %.1f ms; chunks %.1f ms, sha256 + write %.1f ms (%zu)\n", sanitize * 1e3,
              parse * 1e3, chunks * 1e3, bare * 1e3, sink);
  // A drawing of many small elements costs most per element (every node of the parsed tree visited
  // once, its attributes checked and written); long outlines cost per byte.
  bool ok = bench::report("brand_sanitize_svg_vs_pugixml", sanitize / parse, 12.0);
  ok = bench::report("brand_sanitize_traced_svg_vs_pugixml", sanitize_long / parse_long, 5.0) && ok;
  ok = bench::report("brand_upload_chunks_vs_sha256_write", chunks / bare, 2.0) && ok;
  return ok ? 0 : 1;
}

}  // namespace

int main() { return bench::in_temp_dir("brand-imports", run); }
