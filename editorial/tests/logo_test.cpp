// The profile logo on a real database and data directory: images made by FFmpeg, the size
// boundary, the SVG checks (the substring ones and the XML pass), the assets row, the licence
// entry and reading the logo back.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base64_text.hpp"
#include "editorial/profile/logo.hpp"
#include "editorial_fixture.hpp"

namespace logo_test {

namespace {

namespace fs = std::filesystem;
using contracts::ErrorCode;
using editorial_test::base64_text;
using editorial_test::json;
namespace profile = editorial::profile;

// Reads the whole file as bytes, in binary mode so that no line ending is translated and the
// result can be compared with what was imported. A file that cannot be opened gives an empty
// string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class LogoTest : public editorial_test::EditorialTest {
 protected:
  // A 16 by 16 red image encoded by FFmpeg's lavfi source ("png" or "webp").
  std::string ffmpeg_image(const std::string& ext) {
    const fs::path out = dir_ / ("gen." + ext);
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:s=16x16 -frames:v 1 '" +
                            out.string() + "'";
    // EXPECT is used because ASSERT needs a function that returns void; after a failed run the
    // returned bytes may be empty or stale.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file(out);
  }
  contracts::Result<json> import(const std::string& bytes, const std::string& name = "logo.png",
                                 const std::string& license = "Propio", const json& source = nullptr) {
    return call("editorial.logo_import",
                {{"file_name", name}, {"content_b64", base64_text(bytes)}, {"license", license}, {"source_url", source}});
  }
  // Imports bytes that should be refused and returns the message. The name «x» has no extension,
  // so it gives no hint of the type, and «<ok>» makes an unexpected success show up clearly in the
  // comparison.
  std::string import_error(const std::string& bytes, const std::string& license = "Propio") {
    auto r = import(bytes, "x", license);
    EXPECT_FALSE(r);
    return r ? std::string("<ok>") : r.error().message;
  }
};

// Detection returns an extension and a MIME type, or nothing. It works on the leading bytes: three
// are enough for JPEG, two are not. The SVG tag is found in any case and after spaces, but the
// 700-dash comment pushes it to offset 707, beyond what is searched.
TEST_F(LogoTest, RecognisesContentNotNames) {
  EXPECT_EQ(profile::sniff_image(ffmpeg_image("png"))->second, "image/png");
  EXPECT_EQ(profile::sniff_image(ffmpeg_image("webp"))->first, "webp");
  EXPECT_EQ(profile::sniff_image("\xFF\xD8\xFF")->first, "jpg");
  EXPECT_FALSE(profile::sniff_image("\xFF\xD8"));
  EXPECT_FALSE(profile::sniff_image("RIFF....WEBP"));  // 12 bytes: too short
  EXPECT_EQ(profile::sniff_image("  <SVG xmlns='x'/>")->second, "image/svg+xml");
  EXPECT_FALSE(profile::sniff_image("<!--" + std::string(700, '-') + "--><svg/>"));
  EXPECT_FALSE(profile::sniff_image("GIF89a"));

  // PNG bytes under an .svg name: both the stored extension and the MIME type follow the content.
  auto r = import(ffmpeg_image("png"), "logo.svg");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(fs::path((*r)["path"].get<std::string>()).extension(), ".png");
  EXPECT_EQ(text("SELECT mime FROM assets"), "image/png");
  // Three bytes are no complete picture, so accepting them shows that the import recognises the
  // signature without decoding the image.
  EXPECT_TRUE(import("\xFF\xD8\xFF", "min.jpg"));
  EXPECT_TRUE(import(ffmpeg_image("webp"), "logo.webp"));
}

TEST_F(LogoTest, ChecksRunInOrderBeforeAnythingIsWritten) {
  const std::string too_big = "El logotipo está vacío o supera los 5 MB.";
  // 5,242,880 is 5 × 1024 × 1024, the largest accepted size. The replacement puts a PNG signature
  // over the first four zeros and keeps the length, so adding one «x» goes exactly one byte over.
  std::string max(5'242'880, '\0');
  max.replace(0, 4, "\x89PNG", 4);
  EXPECT_EQ(import_error(max + "x"), too_big);
  EXPECT_EQ(import_error(""), too_big);
  EXPECT_EQ(import_error(max + "x", "  "), too_big);  // size before licence
  // The licence is asked for before the type is looked at: GIF bytes with a blank licence get the
  // licence message, and with a licence the type message.
  EXPECT_EQ(import_error("GIF89a", "  "), "Indica la licencia o la titularidad del logotipo (por ejemplo «Propio»).");
  EXPECT_EQ(import_error("GIF89a"), "El archivo no es una imagen PNG, JPEG, WebP o SVG.");
  // Three texts that strict Base64 refuses: a data URL prefix, a line break inside, and missing
  // padding at the end.
  for (const std::string& bad : std::vector<std::string>{"data:image/png;base64," + base64_text("\x89PNG"), "iVBO\nRw==", "iVBORw"}) {
    auto e = err("editorial.logo_import", {{"file_name", "x"}, {"content_b64", bad}, {"license", "Propio"}});
    EXPECT_EQ(e.message, "El contenido del archivo no se ha podido leer.") << bad;
  }
  // A text longer than any accepted file gets the size message without being decoded.
  auto e = err("editorial.logo_import",
               {{"file_name", "x"}, {"content_b64", std::string(profile::kMaxLogoBase64 + 1, '!')}, {"license", "P"}});
  EXPECT_EQ(e.message, too_big);
  EXPECT_EQ(count("assets"), 0);
  // The folder is not created by refused imports either, so it must be made after the last check.
  EXPECT_FALSE(fs::exists(dir_ / "marca"));

  // The same bytes without the extra one are accepted, which fixes the limit as inclusive.
  auto r = import(max);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(fs::file_size((*r)["path"].get<std::string>()), 5'242'880u);
}

TEST_F(LogoTest, SvgTable) {
  // Both namespaces are declared so that xlink:href is a bound name and a refused row fails for
  // its own content. Rows that do not open with this text test the root element itself or
  // something placed before it.
  const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">";
  struct Case {
    std::string body;
    bool safe;
  };
  // Some rows hide their meaning until parsed. «java&#x73;cript:» becomes javascript: once the
  // entity is decoded, and in CSS «\75 rl(» reads as url(, because 75 is the hexadecimal code of
  // «u» and the space ends the escape. The accepted rows mark the other side: links to # targets
  // within the file, animations of plain values, and a backslash in ordinary text.
  const std::vector<Case> cases = {
      {head + "<rect width=\"4\" height=\"4\" fill=\"red\"/></svg>", true},
      {head + "<defs><g id=\"a\"/></defs><use href=\"#a\"/><use xlink:href=\"#a\"/></svg>", true},
      {head + "<rect fill=\"url(#g)\" style=\"fill: url( '#g')\"/></svg>", true},
      {"<svg onload=\"alert(1)\"/>", false},
      {head + "<SCRIPT>alert(1)</SCRIPT></svg>", false},
      {head + "<foreignObject/></svg>", false},
      {head + "<image xlink:href=\"https://x.example/a.png\"/></svg>", false},
      // Bypasses of the substring checks, caught by the XML pass.
      {"<svg/onload=alert(1)>", false},
      {head + "<a href=\"java&#x73;cript:alert(1)\"><rect/></a></svg>", false},
      {head + "<image href=\"&#x68;ttp://x.example/a.png\"/></svg>", false},
      {head + "<image src=\"//x.example/a.png\"/></svg>", false},
      {head + "<rect style=\"fill:url(http://x.example/p.svg#a)\"/></svg>", false},
      {head + "<style>rect { fill: url(https://x.example/p.svg) }</style></svg>", false},
      {head + "<rect ONCLICK\n=\"x\"/></svg>", false},
      {"<!DOCTYPE svg [<!ENTITY x \"y\">]>" + head + "</svg>", false},
      {"<?xml-stylesheet href=\"https://x.example/s.css\"?>" + head + "</svg>", false},
      {"<?xml version=\"1.0\"?>" + head + "</svg>", true},
      {head + "<rect></svg>", false},  // not well-formed
      // CSS that fetches without url(, animations that set links, elements under a prefix.
      {head + "<style>@import \"https://x.example/s.css\";</style></svg>", false},
      {head + "<style><![CDATA[@IMPORT 'https://x.example/s.css';]]></style></svg>", false},
      {head + "<rect style=\"fill:image-set('https://x.example/a.png' 1x)\"/></svg>", false},
      {head + "<style>rect { fill: -webkit-image-set(\"//x.example/a.png\" 1x) }</style></svg>", false},
      {head + "<rect style=\"fill:\\75 rl(https://x.example/p.svg)\"/></svg>", false},
      {head + "<style>rect { fill: \\75 rl(https://x.example/p.svg) }</style></svg>", false},
      {head + "<a><set attributeName=\"href\" to=\"https://x.example/\"/><rect/></a></svg>", false},
      {head + "<image><set attributeName=\"xlink:href\" to=\"data:image/png;base64,AA\"/></image></svg>", false},
      {head + "<image><animate attributeName=\"href\" values=\"#a;x.png\"/></image></svg>", false},
      {head + "<rect><animate attributeName=\"fill\" values=\"red; https://x.example/p.svg#a\"/></rect></svg>",
       false},
      {head + "<rect><animate attributeName=\"fill\" from=\"red\" to=\"url(https://x.example/p.svg#a)\"/></rect></svg>",
       false},
      {head + "<svg:script xmlns:svg=\"http://www.w3.org/2000/svg\">alert(1)</svg:script></svg>", false},
      {head + "<h:iframe xmlns:h=\"http://www.w3.org/1999/xhtml\" src=\"#a\"/></svg>", false},
      {head + "<image srcset=\"https://x.example/a.png 1x\"/></svg>", false},
      // Animations within the file stay.
      {head + "<rect><animate attributeName=\"fill\" values=\"red;blue\" dur=\"2s\"/>"
              "<animateTransform attributeName=\"transform\" type=\"rotate\" from=\"0 5 5\" to=\"360 5 5\"/>"
              "<set attributeName=\"href\" to=\"#b\"/></rect></svg>",
       true},
      {head + "<style>rect { fill: url(#g) }</style><text>C:\\fotos</text></svg>", true},
  };
  for (const auto& c : cases) {
    // Each body goes through the check directly and then through the command, so a verdict the
    // import ignored would show up too.
    EXPECT_EQ(profile::svg_is_safe(c.body), c.safe) << c.body;
    auto r = import(c.body, "logo.svg");
    if (c.safe) {
      ASSERT_TRUE(r) << c.body << ": " << r.error().display();
      EXPECT_EQ(read_file((*r)["path"].get<std::string>()), c.body);  // stored unchanged
    } else {
      ASSERT_FALSE(r) << c.body;
      // Malformed XML gets this same message: whatever the parser cannot read is refused like a
      // script or an outside link.
      EXPECT_EQ(r.error().message, "El SVG contiene scripts o recursos externos y no se importa.");
      EXPECT_EQ(r.error().recovery, "Exporta el logotipo como SVG plano o como PNG.");
    }
  }
}

TEST_F(LogoTest, DeeplyNestedSvgIsWalkedWithoutRecursion) {
  // Half a million nested groups: a recursive walk would run out of stack.
  std::string deep = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
  for (int i = 0; i < 500'000; ++i) deep += "<g>";
  std::string tail = "<rect/>";
  for (int i = 0; i < 500'000; ++i) tail += "</g>";
  // The walk must also get to the bottom. The first document has a plain rectangle at the deepest
  // level and is accepted; the second has a link-setting animation there and must be refused.
  EXPECT_TRUE(profile::svg_is_safe(deep + tail + "</svg>"));
  EXPECT_FALSE(profile::svg_is_safe(deep + "<rect><set attributeName=\"href\" to=\"https://x.example/\"/></rect>" +
                                    tail.substr(7) + "</svg>"));
}

// Follows one logo through file, asset row, events and profile, then a second one that takes its
// place. The later steps remove the second logo's hash, file and row in turn, and reading the logo
// must cope with each state.
TEST_F(LogoTest, ImportWritesFileRowAndProfileAndReadsItBack) {
  EXPECT_TRUE(ok("editorial.logo").is_null());
  auto rx = ctx_->events.subscribe();
  const std::string png = ffmpeg_image("png");
  // The licence has outer spaces and the source is blank: the first is stored trimmed and the
  // second as null.
  auto first = import(png, "Mi logo.png", " CC BY 4.0 ", "  ");
  ASSERT_TRUE(first) << first.error().display();
  const std::string id = (*first)["asset_id"];
  const fs::path path = (*first)["path"].get<std::string>();
  // The temporary directory may be reached through a symbolic link, so it is resolved before
  // comparing with the stored path. The file is named after the asset id, not after the uploaded
  // name.
  EXPECT_EQ(path, fs::canonical(dir_) / "marca" / (id + ".png"));
  EXPECT_EQ(read_file(path), png);
  EXPECT_EQ((*first)["sha256"].get<std::string>().size(), 64u);
  // In SQL, joining text with NULL gives NULL for the whole expression, so the two columns
  // expected to be empty go through quote(), which writes the word NULL.
  EXPECT_EQ(text("SELECT class || '|' || kind || '|' || size_bytes || '|' || sha256 || '|' || license || '|' || present || "
                 "'|' || quote(project_id) || quote(width) FROM assets WHERE id = '" + id + "'"),
            "IMPORTED|IMAGE|" + std::to_string(png.size()) + "|" + (*first)["sha256"].get<std::string>() +
                "|CC BY 4.0|1|NULLNULL");
  auto events = changes(rx);
  // The asset is announced before the profile that points to it.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"asset", id}));
  EXPECT_EQ(events[1].first, "brand_profile");

  auto p = ok("editorial.profile_get");
  EXPECT_EQ(p["visual"]["logo_asset_id"], id);
  auto licenses = p["visual"]["asset_licenses"];
  ASSERT_EQ(licenses.size(), 2u);
  EXPECT_EQ(licenses[1], json({{"resource", "Logotipo (Mi logo.png)"}, {"license", "CC BY 4.0"}, {"source_url", nullptr}}));
  EXPECT_EQ(ok("editorial.logo"), *first);

  // A second import replaces the logo entry in the licence list instead of adding a third. The
  // empty file name becomes «sin-titulo», and the source address is trimmed.
  auto second = import("\xFF\xD8\xFF", "", "Propio", " https://x.example ");
  ASSERT_TRUE(second);
  licenses = ok("editorial.profile_get")["visual"]["asset_licenses"];
  ASSERT_EQ(licenses.size(), 2u);  // the font entry and the latest logo entry
  EXPECT_EQ(licenses[1]["resource"], "Logotipo (sin-titulo)");
  EXPECT_EQ(licenses[1]["source_url"], "https://x.example");
  EXPECT_EQ(count("assets"), 2);
  EXPECT_TRUE(fs::exists(path));  // the old logo stays

  sql("UPDATE assets SET sha256 = NULL WHERE id = '" + std::string((*second)["asset_id"]) + "'");
  // A row without a hash is still returned, with an empty string in its place.
  EXPECT_EQ(ok("editorial.logo")["sha256"], "");
  fs::remove((*second)["path"].get<std::string>());
  // With the file gone the logo reads as null, but the profile keeps its id: reading repairs
  // nothing.
  EXPECT_TRUE(ok("editorial.logo").is_null());
  EXPECT_EQ(ok("editorial.profile_get")["visual"]["logo_asset_id"], (*second)["asset_id"]);
  sql("DELETE FROM assets");
  // The profile now names an asset with no row, which also reads as null and not as an error.
  EXPECT_TRUE(ok("editorial.logo").is_null());
  // The licence field is absent here, which fails as invalid arguments, unlike a blank licence,
  // which gets its own message.
  expect_invalid_args("editorial.logo_import", {{"file_name", "x"}, {"content_b64", ""}});
}

}  // namespace

}  // namespace logo_test
