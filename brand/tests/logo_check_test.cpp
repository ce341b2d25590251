/*
 * Pins down how imported logos are checked: SVG text goes through sanitize_svg, which returns
 * either a rewritten document with notes for the user or an error, and PNG bytes through two
 * header readers that return the dimensions or an error. Small builders produce the inputs, and
 * tables pair each one with its expected result, so a new rule usually means a new row. Texts are
 * compared exactly, so changing a Spanish message or the form of the written root breaks these
 * tests. The last test runs the same documents through the profile's own logo filter, which must
 * agree.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "brand/logo.hpp"
#include "editorial/profile/logo.hpp"

namespace logo_check_test {
using namespace brand::logo;

const std::string kOpen = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)";
// The root as the sanitiser writes it: the xlink namespace is declared whether or not the input
// had it, and width and height are filled in from the viewBox that kOpen gives, here 10 and 10.
const std::string kRoot =
    R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 10 10" width="10" height="10">)";
std::string doc(const std::string& body) { return kOpen + body + "</svg>"; }
// The written document ends in a newline, which the input from doc() lacks; the comparison is
// exact, so it has to be here.
std::string out(const std::string& body) { return kRoot + body + "</svg>\n"; }

struct Case {
  const char* name;
  std::string input;
  std::string want;  // the document, or the refusal's message
  // Compared for accepted documents; the loop moves on after a refusal's message, so refused rows
  // leave this empty.
  std::vector<std::string> notes;
};

// Names are matched without regard to case, so onclick and ONload count as two handlers, while
// xmlns:onx passes as a namespace declaration although it starts with "on". Attribute values are
// judged after their character references are decoded: java&#9;script:x holds a tab by then and
// still counts as an external link. Elements in a foreign namespace, and metadata, go without a
// note.
TEST(BrandLogoCheck, SanitizedDocuments) {
  std::string deep;
  // The 65 groups are closed again below, so the document is well formed and the nesting is what
  // gets it refused, not the message in bad.
  for (int i = 0; i < 65; ++i) deep += "<g>";
  deep += "<path d=\"M0 0\"/>";
  for (int i = 0; i < 65; ++i) deep += "</g>";
  std::string many;
  // These are siblings, not nested, so this document meets the limit on the number of elements and
  // not the one on depth.
  for (int i = 0; i < 50001; ++i) many += "<g/>";
  // One message answers input that is no well-formed SVG at all: a wrong or missing namespace,
  // repeated attributes, unbound prefixes, forbidden characters, broken UTF-8 or the bytes of
  // another format.
  const std::string bad = "El archivo no es un SVG válido ni un PNG.";
  const std::string size = "El SVG no declara su tamaño (atributo viewBox o ancho y alto).";
  const std::string nothing = "Tras quitar el contenido no admitido, el SVG no contiene ningún dibujo.";
  // The size rows show the order of choice. A usable viewBox wins over width and height:
  // "0,0,120,60" with width="9mm" gives 120 by 60. Words that are no number are skipped, so "0 0
  // abc 100 50" reads as 0 0 100 50. A viewBox with a zero side falls back to the attributes,
  // where " 300px" counts as 300. Millimetres are not converted, so a document sized by them alone
  // is refused as having no size.
  const Case cases[] = {
      {"bom", "\xEF\xBB\xBF\xEF\xBB\xBF" + doc("<path d=\"M0 0\"/>"), out("<path d=\"M0 0\"/>"), {}},
      {"comma viewBox",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0,0,120,60" width="9mm"><path d="M0 0"/></svg>)",
       R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 120 60" width="120" height="60"><path d="M0 0"/></svg>)"
       "\n",
       {}},
      {"viewBox skips a word",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 abc 100 50"><path/></svg>)",
       R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 100 50" width="100" height="50"><path/></svg>)"
       "\n",
       {}},
      {"zero viewBox, px sizes",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 0 50" width=" 300px" height="150"><path/></svg>)",
       R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 300 150" width="300" height="150"><path/></svg>)"
       "\n",
       {}},
      {"infinite viewBox", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 inf 50"><path/></svg>)", size, {}},
      {"millimetres", R"(<svg xmlns="http://www.w3.org/2000/svg" width="30mm" height="10"><path/></svg>)", size, {}},
      {"doctype",
       "<!DOCTYPE svg [<!ENTITY x \"y\">]>" + doc("<path/>"),
       "El SVG declara un DTD (entidades), que puede ocultar contenido activo, y no se importa.",
       {}},
      {"no namespace", R"(<svg viewBox="0 0 10 10"><path/></svg>)", bad, {}},
      {"prefixed root",
       R"(<s:svg xmlns:s="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><s:path d="M1 1"/></s:svg>)",
       out("<path d=\"M1 1\"/>"),
       {}},
      {"xmlns:onx is a declaration",
       R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:onx="urn:x" viewBox="0 0 10 10"><path onx:k="1"/></svg>)",
       out("<path/>"),
       {}},
      {"other namespace vanishes",
       doc(R"(<g xmlns="http://www.w3.org/1999/xhtml"><path/></g><rect/>)"),
       out("<rect/>"),
       {}},
      {"script, handlers, image",
       doc(R"(<script>alert(1)</script><rect onclick="x" ONload="y" width="2"/><image href="a.png"/>)"),
       out(R"(<rect width="2"/>)"),
       {"Se ha quitado 1 script.", "Se han quitado 2 manejadores de eventos.",
        "Se ha quitado 1 imagen incrustada: un logotipo SVG debe ser vectorial."}},
      {"unsupported names once, metadata silent",
       doc("<animate/><foo/><foo/><metadata><x/></metadata><path/>"),
       out("<path/>"),
       {"Elementos no admitidos que se han quitado: animate, foo."}},
      {"links",
       doc(R"(<use xlink:href="#a" xmlns:xlink="http://www.w3.org/1999/xlink"/><use href="otro.svg#a"/><a href="java&#9;script:x"><path/></a>)"),
       out(R"(<use xlink:href="#a"/><use/><a><path/></a>)"),
       {"Se han quitado 2 enlaces o recursos externos."}},
      {"paint references",
       doc(R"~(<path fill="url( '#g')"/><path fill="url(otro.svg#g)"/><path style="fill:url(DATA:x)"/><path d="a\b"/><path xml:base="http://x/" xml:lang="es"/>)~"),
       out(R"~(<path fill="url( '#g')"/><path/><path/><path/><path xml:lang="es"/>)~"),
       {"Se han quitado 4 enlaces o recursos externos."}},
      {"stylesheets",
       doc(R"(<style>@font-face{src:x}</style><style>.a{fill:url(#g)}</style><style><![CDATA[.b{fill:red}]]></style><path class="b"/>)"),
       out(R"(<style>.b{fill:red}</style><path class="b"/>)"),
       {"Se ha quitado una hoja de estilos con referencias externas; revisa los colores."}},
      {"text kept where it belongs",
       doc(R"(<g> sueltos <text>a &lt; b <tspan>uno</tspan> <tspan>dos</tspan></text></g><desc>it's</desc><path title="it's &amp; &quot;"/>)"),
       out(R"(<g><text>a &lt; b <tspan>uno</tspan> <tspan>dos</tspan></text></g><desc>it's</desc><path title="it's &amp; &quot;"/>)"),
       {}},
      {"only an image", doc(R"(<image href="a.png"/><foreignObject><path/></foreignObject>)"), nothing, {}},
      {"defs count", doc(R"(<defs><path id="p"/></defs>)"), out(R"(<defs><path id="p"/></defs>)"), {}},
      {"too deep", doc(deep), "El SVG tiene demasiados niveles anidados y no se importa.", {}},
      {"too many", doc(many + "<path/>"), "El SVG es demasiado complejo y no se importa.", {}},
      {"repeated attribute", doc(R"(<path d="1" d="2"/>)"), bad, {}},
      {"repeated by namespace",
       doc(R"(<use xmlns:a="http://www.w3.org/1999/xlink" xmlns:b="http://www.w3.org/1999/xlink" a:href="#x" b:href="#y"/>)"),
       bad, {}},
      {"unbound prefix", doc(R"(<path q:d="1"/>)"), bad, {}},
      // The namespace rules hold inside what is left out too.
      {"unbound prefix in metadata", doc(R"(<metadata><q:rdf/></metadata><path/>)"), bad, {}},
      {"repeated attribute in a script", doc(R"(<script a="1" a="2"/><path/>)"), bad, {}},
      {"reference in a foreign element",
       doc(R"(<i:x xmlns:i="urn:i"><i:y v="&#2;"/></i:x><path/>)"), bad, {}},
      {"bad declaration under a left-out style", doc(R"(<style>url(x)<b xmlns:xml="urn:x"/></style><path/>)"), bad, {}},
      {"foreign elements left out",
       doc(R"(<i:x xmlns:i="urn:i" i:v="1"><i:y/></i:x><metadata><rdf:RDF xmlns:rdf="urn:r"/></metadata><path/>)"),
       out("<path/>"), {}},
      {"second root", doc("<path/>") + "<svg/>", bad, {}},
      {"forbidden character", doc("<text>\x01</text><path/>"), bad, {}},
      {"forbidden reference", doc("<text>&#1;</text><path/>"), bad, {}},
      {"not utf-8", doc("<text>\xC3</text><path/>"), bad, {}},
      {"jpeg", "\xFF\xD8\xFF\xE0 JFIF", bad, {}},
  };
  for (const auto& c : cases) {
    auto r = sanitize_svg(c.input);
    // The expected text chooses the branch: rfind with position 0 matches at the very start, so a
    // want beginning with "<svg" is a document and another text is a refusal's message.
    if (c.want.rfind("<svg", 0) != 0) {
      // GoogleTest evaluates the streamed text when the assertion fails, and here that means r
      // holds a value, so r->svg can be read. The ASSERT_TRUE below relies on the same for
      // r.error().
      ASSERT_FALSE(r) << c.name << ": " << r->svg;
      EXPECT_EQ(r.error().message, c.want) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message << " " << r.error().detail.value_or("");
    EXPECT_EQ(r->svg, c.want) << c.name;
    EXPECT_EQ(r->notes, c.notes) << c.name;
    // The output is a fixed point: sanitised again it comes back the same, with no notes.
    auto again = sanitize_svg(r->svg);
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(again->svg, r->svg) << c.name;
    EXPECT_TRUE(again->notes.empty()) << c.name;
  }
}

TEST(BrandLogoCheck, SizesRoundAndClamp) {
  struct Case {
    std::string root;
    std::uint32_t w, h;
  };
  // The reported size is in whole pixels from 1 to 100000: 0.4 comes out as 1, 10.5 as 11 and
  // 250000 as 100000. The sides are treated separately, so 250000 by 10 keeps its height of 10 and
  // loses its proportions.
  const Case cases[] = {
      {R"(width="0.4" height="10.5")", 1, 11},
      {R"(viewBox="0 0 250000 10")", 100000, 10},
      {R"(viewBox="0 0 120 60")", 120, 60},
  };
  for (const auto& c : cases) {
    auto r = sanitize_svg(R"(<svg xmlns="http://www.w3.org/2000/svg" )" + c.root + "><path/></svg>");
    ASSERT_TRUE(r) << c.root;
    EXPECT_EQ(r->width, c.w) << c.root;
    EXPECT_EQ(r->height, c.h) << c.root;
  }
  // Rounding touches the width and height fields of the result; the attribute in the document
  // keeps the fraction, 0.4 here.
  EXPECT_NE(sanitize_svg(R"(<svg xmlns="http://www.w3.org/2000/svg" width="0.4" height="1"><path/></svg>)")->svg.find(
                R"(width="0.4")"),
            std::string::npos);
  // Blanks around the number and even a repeated px suffix are dropped. Percentages, negative
  // numbers and nan give no length instead of zero, so a caller can tell them from a real size.
  EXPECT_EQ(svg_length(" 12pxpx "), 12.0);
  EXPECT_EQ(svg_length("12%"), std::nullopt);
  EXPECT_EQ(svg_length("-3"), std::nullopt);
  EXPECT_EQ(svg_length("nan"), std::nullopt);
  // References to a fragment of the same document pass with or without quotes. The next line adds
  // an unfinished url( after a good one, so checking just the first reference in a value would not
  // be enough.
  EXPECT_TRUE(value_is_safe("url(#g) url(\"#h\")"));
  EXPECT_FALSE(value_is_safe("url(#g) url("));
  // A tab inside the word, mixed case or a space before the bracket must not hide the scheme or
  // the function name.
  EXPECT_FALSE(value_is_safe("Java\tScript:alert(1)"));
  EXPECT_FALSE(value_is_safe("EXPRESSION (x)"));
  // Compacting lowers the case and drops blanks, control characters such as 0x7F and the two-byte
  // no-break space. The literal is split before "C " because a hexadecimal escape would otherwise
  // take the C as one more digit.
  EXPECT_EQ(compact(" A\tB\x7F\xC2\xA0" "C "), "abc");
}

// Builds the first 24 bytes of a PNG: 8 of signature, 4 of chunk length, 4 of chunk type, then
// width and height with 4 each. That is as much as the accepted rows supply, and no image data
// follows.
std::string png(std::uint32_t w, std::uint32_t h) {
  std::string b = "\x89PNG\r\n\x1A\n";
  // The length is given explicitly because the text starts with NUL bytes, which would end it at
  // once if it were read as a C string.
  b += std::string("\0\0\0\x0D", 4) + "IHDR";
  // PNG stores numbers with the highest byte first, hence the shifts 24, 16, 8 and 0: 8192 is
  // 0x2000 and becomes 00 00 20 00.
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>((v >> s) & 0xFF));
  return b;
}

TEST(BrandLogoCheck, PngHeaders) {
  const std::string dims = "El PNG tiene unas dimensiones no admitidas (máx. 8192 px por lado).";
  const std::string notpng = "El archivo no es una imagen PNG válida.";
  struct Case {
    std::string bytes;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    std::string error;
  };
  std::string wrong_chunk = png(10, 10);
  // The chunk type starts at byte 12, after the signature and the length. The dimensions stay
  // valid, so the wrong type is the one reason for refusal.
  wrong_chunk.replace(12, 4, "IDAT");
  // A side may be 1 to 8192, both included. A header cut to 23 bytes lacks the last byte of the
  // height and is reported as no PNG, not as a bad size.
  const Case cases[] = {
      {png(1, 1), std::pair{1u, 1u}, ""},          {png(8192, 20), std::pair{8192u, 20u}, ""},
      {png(8193, 20), std::nullopt, dims},         {png(0, 20), std::nullopt, dims},
      {png(20, 8193), std::nullopt, dims},         {png(10, 10).substr(0, 23), std::nullopt, notpng},
      {wrong_chunk, std::nullopt, notpng},
  };
  for (const auto& c : cases) {
    auto r = png_size(c.bytes);
    if (c.size) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.size);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // An imported logo: sides within bounds, but the decoded size counts too.
  const Case logos[] = {
      {png(4096, 4096), std::pair{4096u, 4096u}, ""},
      {png(8192, 2048), std::pair{8192u, 2048u}, ""},
      {png(8192, 8192), std::nullopt, "El PNG tiene demasiados píxeles (8192 × 8192; máx. 16,8 megapíxeles)."},
      {png(4097, 4096), std::nullopt, "El PNG tiene demasiados píxeles (4097 × 4096; máx. 16,8 megapíxeles)."},
      {png(8193, 20), std::nullopt, dims},
  };
  // The pixel limit includes 4096 × 4096 = 16,777,216, and 8192 × 2048 comes to the same number.
  // 4097 × 4096 is 4,096 pixels more and is refused. The limit on each side still holds: 8193 × 20
  // has few pixels but gets the message about dimensions.
  for (const auto& c : logos) {
    auto r = logo_png_size(c.bytes);
    if (c.size) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.size);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

// Nested <use> repeats multiply: ten levels of ten copies draw ten thousand million paths from a
// file of 2 KB. A use naming its own ancestor never ends.
std::string use_bomb(int levels, int copies) {
  std::string defs = R"(<defs><path id="l0" d="M0 0h1v1z"/>)";
  // Group l1 repeats the path, l2 repeats l1 and so on, so the number of drawn paths is copies to
  // the power of levels: use_bomb(2, 10) draws 100 of them with 21 use elements in the whole
  // document.
  for (int l = 1; l <= levels; ++l) {
    defs += "<g id=\"l" + std::to_string(l) + "\">";
    for (int c = 0; c < copies; ++c) defs += "<use href=\"#l" + std::to_string(l - 1) + "\"/>";
    defs += "</g>";
  }
  // What stands in defs is not drawn by itself; this last use of the top group sets the whole
  // chain going.
  return doc(defs + "</defs><use href=\"#l" + std::to_string(levels) + "\"/>");
}

TEST(BrandLogoCheck, SharedFilterUseExpansionAndSizes) {
  const std::string expansion = "El SVG repite sus elementos (<use>) demasiadas veces y no se importa.";
  const std::string cycle = "El SVG tiene elementos <use> que se repiten a sí mismos y no se importa.";
  const std::string range = "El SVG declara un tamaño fuera de rango (viewBox, ancho o alto) y no se importa.";
  struct Refused {
    const char* name;
    std::string svg;
    std::string message;
  };
  // A cycle has its own message, whether a group uses itself or two groups use each other. The
  // values 1e308 and -1e300 are finite doubles, so they do parse and are refused for their range,
  // the origin included, unlike the "inf" viewBox of the first test, which counts as no size.
  const Refused refused[] = {
      {"use bomb", use_bomb(10, 10), expansion},
      {"use cycle", doc(R"(<g id="a"><path d="M0 0"/><use href="#a"/></g>)"), cycle},
      {"mutual uses", doc(R"(<g id="a"><use xlink:href="#b" xmlns:xlink="http://www.w3.org/1999/xlink"/></g>)"
                          R"(<g id="b"><use href="#a"/></g>)"),
       cycle},
      {"viewBox 1e308", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1e308 1e308"><path d="M0 0"/></svg>)",
       range},
      {"width 1e308", R"(<svg xmlns="http://www.w3.org/2000/svg" width="1e308" height="10"><path d="M0 0"/></svg>)",
       range},
      {"viewBox origin 1e300",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="-1e300 0 10 10"><path d="M0 0"/></svg>)", range},
  };
  for (const auto& c : refused) {
    auto r = sanitize_svg(c.svg);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
    // The profile's filter answers just yes or no, so the reason can be checked for sanitize_svg
    // alone.
    EXPECT_FALSE(editorial::profile::svg_is_safe(c.svg)) << c.name << " (profile logo)";
  }
  // A logo that reuses a symbol a few times, and one as large as the limit allows, pass both.
  for (const auto& ok : {use_bomb(2, 10), use_bomb(1, 3), doc(R"(<path id="p" d="M0 0"/><use href="#p"/><use href="#nada"/>)")}) {
    // These draw 100 and 3 copies. The third document also points a use at an id that does not
    // exist, and that is no reason to refuse it.
    auto r = sanitize_svg(ok);
    ASSERT_TRUE(r) << ok << ": " << r.error().message;
    EXPECT_EQ(r->svg.find("inf"), std::string::npos);
    EXPECT_TRUE(editorial::profile::svg_is_safe(ok)) << ok;
  }
  // Style that fetches on its own, in a style sheet or a style attribute: removed here, refused
  // for the profile's logo, as one filter decides for both.
  const std::string fetching[] = {
      "fill:image-set('https://x.example/a.png' 1x)",
      "fill: -webkit-image-set(\"//x.example/a.png\" 1x)",
      "cursor:image-set(\"https://x.example/c.png\" 1x),auto",
      "fill:src(\"https://x.example/a.png\")",
      "fill:cross-fade(url(#a),url(#b))",
  };
  for (const auto& css : fetching) {
    const std::string sheet = doc("<style>rect { " + css + " }</style><rect width=\"1\" height=\"1\"/>");
    std::string quoted;
    // The style attribute is itself in double quotes, so the ones in the CSS must become &quot; or
    // the document would not be well formed and would be refused before its style was looked at.
    // Single quotes can stay.
    for (const char ch : css) quoted += ch == '"' ? std::string("&quot;") : std::string(1, ch);
    const std::string attr = doc("<rect width=\"1\" height=\"1\" style=\"" + quoted + "\"/>");
    for (const auto& svg : {sheet, attr}) {
      // The document is accepted because the rect remains as a drawing once its style is gone.
      auto r = sanitize_svg(svg);
      ASSERT_TRUE(r) << svg;
      EXPECT_EQ(r->svg.find("image-set"), std::string::npos) << svg;
      EXPECT_EQ(r->svg.find("src("), std::string::npos) << svg;
      EXPECT_EQ(r->svg.find("x.example"), std::string::npos) << svg;
      // The profile's filter removes nothing: it refuses the whole document. That holds for
      // cross-fade as well, although both its references are fragments.
      EXPECT_FALSE(editorial::profile::svg_is_safe(svg)) << svg;
    }
  }
}

}  // namespace logo_check_test
