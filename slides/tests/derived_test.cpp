// Data derived from a deck: plain text, cited sources, image references, review blocks, the
// content fingerprint and the removal of images a project has not imported.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "contracts/ai.hpp"
#include "slides/model/derived.hpp"
#include "slides/tests/sample_deck.hpp"
#include "contracts/testing/dirs.hpp"

namespace derived_test {

using namespace slides::model;
using slides_test::sample_deck;
using slides_test::title_element;
using slides_test::title_style;

namespace {

// Every element fills the whole slide and is unlocked, so the tests differ only in id and content.
// Any of the content kinds can be passed directly, as it converts to ElementContent.
SlideElement element(std::string id, ElementContent c) {
  return SlideElement{std::move(id), Frame{0.0f, 0.0f, 1.0f, 1.0f}, std::move(c), false};
}

// The fixed name "nombre" is why that word appears once for each slide in the expected plain text.
Slide slide(std::string id, std::vector<SlideElement> elements, std::string notes = "", bool hidden = false) {
  return Slide{std::move(id), "nombre", std::nullopt, std::move(elements), std::move(notes), hidden};
}

// A deck with one element of each kind that carries text, spread over visible and hidden slides.
Deck rich_deck() {
  // The values are chosen for their edges: a title padded with spaces, a blank table cell, notes
  // of only whitespace and a bullet made of a no-break space and a line separator. Source H is
  // cited only on the hidden slide s2, while A is cited several times on s1.
  Deck d = sample_deck();
  d.title = "  Título ";
  d.theme.footer_text = "Pie";
  d.theme.logo_path = "/logo.png";
  kind::Chart chart;
  chart.title = "Presión";
  chart.categories = {"2023", "2024"};
  chart.series = {ChartSeries{"Serie", {1.0, 2.0}}};
  chart.unit = "mmHg";
  chart.data_source_note = "Registro";
  chart.source_id = "A";
  chart.style = title_style();
  d.slides = {
      slide("s1",
            {element("q", kind::Quote{"«Cita»", "Autora", std::string("A"), title_style()}), element("c", chart),
             element("t", kind::Table{true, {{"a", "b"}, {"c", " "}}, "Tabla", title_style()}),
             element("f", kind::Figure{std::string("i1"), std::string("/img/1.png"), "Alt", "Pie fig", ImageFit::Cover}),
             element("b", kind::Bibliography{"Refs", {"B", "A"}, title_style()}),
             element("k", kind::Callout{"Etiqueta", "Llamada", CalloutTone::Accent, title_style()}),
             element("o", kind::Coi{"Conflictos", false, {"X"}, title_style()}),
             element("sh", kind::Shape{ShapeKind::Ellipse, std::nullopt, std::nullopt, 1.0f})},
            " nota "),
      slide("s2",
            {element("h1", kind::Text{"Oculto", title_style()}),
             element("hf", kind::Figure{std::nullopt, std::string("/img/2.png"), "", "", ImageFit::Contain}),
             element("hq", kind::Quote{"q", "", std::string("H"), title_style()})},
            "", true),
      slide("s3", {element("l", kind::Bullets{{"uno", "\u00A0\u2028", "dos"}, true, title_style()})}, "\n \t"),
  };
  return d;
}

TEST(DeckDerived, PlainTextTakesEveryTextOfEverySlide) {
  // The order is title, footer, then for each slide its name, its notes and its elements. Pieces
  // are trimmed and blank ones dropped, so the cell " " and the whitespace bullet leave no empty
  // line. Hidden slides count here, which is why "Oculto" appears. Source ids are left out, and so
  // is the "X" of the Coi block.
  EXPECT_EQ(deck_plain_text(rich_deck()),
            "Título\nPie\nnombre\nnota\n«Cita»\nAutora\nPresión\n2023\n2024\nSerie\nmmHg\nRegistro\na\nb\nc\nTabla\nAlt\n"
            "Pie fig\nRefs\nEtiqueta\nLlamada\nConflictos\nnombre\nOculto\nq\nnombre\nuno\ndos");
  Deck empty = sample_deck();
  empty.slides.clear();
  EXPECT_EQ(deck_plain_text(empty), "Hipertensión");
  empty.theme.footer_text = " pie ";
  EXPECT_EQ(deck_plain_text(empty), "Hipertensión\npie");
  // With a blank title the footer comes first and no line break precedes it, so separators go only
  // between pieces that are kept.
  empty.title = " ";
  EXPECT_EQ(deck_plain_text(empty), "pie");
}

TEST(DeckDerived, CitedSourcesSkipHiddenSlidesAndRepeats) {
  // Sources come in order of first use. The quote gives A, the chart repeats it, and the
  // bibliography's B, A adds only B, so the result is A, B. H stays out because its slide is
  // hidden.
  EXPECT_EQ(deck_source_ids(rich_deck()), (std::vector<std::string>{"A", "B"}));
  Deck d = sample_deck();
  d.slides = {slide("s", {element("q", kind::Quote{"q", "", std::string(""), title_style()})})};
  // An id that is present but empty still counts as a citation; only an absent one is skipped.
  EXPECT_EQ(deck_source_ids(d), (std::vector<std::string>{""}));
}

TEST(DeckDerived, ImageReferencesIncludeHiddenSlides) {
  const Deck d = rich_deck();
  // The views point into the deck's own strings, so the deck must outlive them and is held in a
  // named variable. The logo comes first, then the figures in slide order.
  const auto refs = deck_image_refs(d);
  EXPECT_EQ(refs, (std::vector<std::string_view>{"/logo.png", "/img/1.png", "/img/2.png"}));
  EXPECT_EQ(refs[0].data(), d.theme.logo_path->data());  // a view, not a copy
}

TEST(DeckDerived, ReviewBlocksOfVisibleSlides) {
  const auto blocks = deck_review_blocks(rich_deck());
  // The last number counts visible slides only, so s3 gets 2 because s2 is hidden. Each table cell
  // that is not blank is a block of its own, followed by the caption, and slide notes come after
  // the elements under the id "notas". The quote's author, the chart's labels, the figure's alt
  // text, the callout's label, the bibliography and the Coi block give no block.
  const std::vector<ReviewBlock> expected = {
      {"s1", "q", "«Cita»", {"A"}, 1},   {"s1", "c", "Presión", {"A"}, 1}, {"s1", "t", "a", {}, 1},
      {"s1", "t", "b", {}, 1},           {"s1", "t", "c", {}, 1},          {"s1", "t", "Tabla", {}, 1},
      {"s1", "f", "Pie fig", {}, 1},     {"s1", "k", "Llamada", {}, 1},    {"s1", "notas", "nota", {}, 1},
      {"s3", "l", "uno", {}, 2},         {"s3", "l", "dos", {}, 2},
  };
  EXPECT_EQ(blocks, expected);
}

TEST(DeckDerived, StripUnknownImages) {
  Deck d = rich_deck();
  d.theme.show_logo = true;
  // The list holds the paths to keep. The logo and /img/1.png are missing from it, which gives 2.
  // Removing the logo also turns show_logo off, and the figure loses both its path and its id but
  // keeps its alt text.
  EXPECT_EQ(strip_unknown_images(d, {"/img/2.png"}), 2u);
  EXPECT_FALSE(d.theme.logo_path);
  EXPECT_FALSE(d.theme.show_logo);
  const auto& f1 = std::get<kind::Figure>(d.slides[0].elements[3].content);
  EXPECT_FALSE(f1.image_path);
  EXPECT_FALSE(f1.image_id);
  EXPECT_EQ(f1.alt, "Alt");
  EXPECT_EQ(std::get<kind::Figure>(d.slides[1].elements[1].content).image_path, "/img/2.png");

  Deck only_id = sample_deck();
  // A figure with an id but no path has nothing to look up, so it is neither counted nor changed,
  // even with an empty list.
  only_id.slides[0].elements = {element("f", kind::Figure{std::string("i"), std::nullopt, "", "", ImageFit::Cover})};
  EXPECT_EQ(strip_unknown_images(only_id, {}), 0u);
  EXPECT_EQ(std::get<kind::Figure>(only_id.slides[0].elements[0].content).image_id, "i");
  Deck all = rich_deck();
  // With nothing to keep, the logo and both figures go, including the one on the hidden slide: 1 +
  // 2 = 3.
  EXPECT_EQ(strip_unknown_images(all, {}), 3u);
}

// Binary mode keeps the bytes exactly as stored, which a digest depends on. A file that cannot be
// opened gives an empty string rather than an error, so the caller has to check for that.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The canonical text in tests/data was written by hand; its digest comes from sha256sum.
constexpr const char* kCanonicalSha256 = "279560afd0d6efda3f4c5c7051861b5639f9a92df06d0d0e5e242ace3f6100fc";
// Digest of the same deck with its only slide hidden; it differs from the one above, so hiding a
// slide changes the fingerprint.
constexpr const char* kHiddenSha256 = "2951998eb4ce82e02e16ef789f0d80841f9a905833726282579e9376132c6f95";

TEST(DeckContentHash, MatchesTheCanonicalTextDigest) {
  const std::string canonical = read_file(test_paths::source_dir() + "/slides/tests/data/deck_canonical.json");
  ASSERT_FALSE(canonical.empty());
  // The text is compared before the digest, so a failure shows which characters differ and not
  // just that two digests do.
  EXPECT_EQ(deck_content_text(sample_deck()), canonical);
  EXPECT_EQ(deck_content_hash(sample_deck()).value(), kCanonicalSha256);

  Deck hidden = sample_deck();
  hidden.slides[0].hidden = true;
  EXPECT_EQ(deck_content_hash(hidden).value(), kHiddenSha256);
}

// The fingerprint hashes the text in pieces as it is written: a deck whose text runs over many
// pieces (and slides that end just before, at and after a piece's end) gives the digest of the
// whole text at once, and every slide counts.
TEST(DeckContentHash, LongDecksHashAsTheirWholeText) {
  for (const std::size_t notes : {std::size_t{0}, std::size_t{65'000}, std::size_t{65'536}, std::size_t{70'000}}) {
    SCOPED_TRACE(notes);
    Deck deck = sample_deck();
    // A copy, not a reference, because push_back may move the vector's storage and leave a
    // reference to its first slide dangling.
    const Slide model = deck.slides.front();
    for (int i = 0; i < 12; ++i) {
      Slide s = model;
      s.id = "extra-" + std::to_string(i);
      // Lengths grow by 977 from slide to slide so that slides end at varied offsets. With notes
      // at 65,000 the base is 65,000 / 12 = 5416, and slide i = 3 gets 5416 + 2931 = 8347
      // characters.
      s.notes = std::string(notes / 12 + static_cast<std::size_t>(i) * 977, 'n');
      deck.slides.push_back(std::move(s));
    }
    const std::string whole = deck_content_text(deck);
    EXPECT_EQ(deck_content_hash(deck).value(), contracts::ai::sha256_hex(whole));
    Deck last_changed = deck;
    // A change of one character at the very end must alter the digest, which catches hashing that
    // stops before the last piece.
    last_changed.slides.back().notes += "x";
    EXPECT_NE(deck_content_hash(last_changed).value(), deck_content_hash(deck).value());
  }
}

TEST(DeckContentHash, WhatLeavesAndWhatChangesTheFingerprint) {
  const std::string base = deck_content_hash(sample_deck()).value();
  // Revision, project, piece, timestamps and schema version stay out of the fingerprint. The last
  // edit writes the 0.1 that the frame already holds, so it is no change at all.
  const std::vector<std::function<void(Deck&)>> same = {
      [](Deck& d) { d.revision = 99; },
      [](Deck& d) { d.project_id = "otro"; },
      [](Deck& d) { d.piece_id = "pieza"; },
      [](Deck& d) { d.created_at = "2030-01-01T00:00:00Z"; d.updated_at = "2030-01-01T00:00:01Z"; },
      [](Deck& d) { d.schema_version = 7; },
      [](Deck& d) { d.slides[0].elements[0].frame.x = 0.1f; },
  };
  for (std::size_t i = 0; i < same.size(); ++i) {
    Deck d = sample_deck();
    same[i](d);
    EXPECT_EQ(deck_content_hash(d).value(), base) << i;
  }
  // Each edit touches something the fingerprint covers, down to a lock flag or one margin. Setting
  // w to negative zero replaces 0.8 and must still give a well-formed digest, and repeating a
  // slide counts even though its id is then a duplicate.
  const std::vector<std::function<void(Deck&)>> different = {
      [](Deck& d) { d.id = "d2"; },
      [](Deck& d) { d.title = "Otro"; },
      [](Deck& d) { d.kind = DeckKind::Carousel; },
      [](Deck& d) { d.format.safe.top = 0.06f; },
      [](Deck& d) { d.theme.show_logo = true; },
      [](Deck& d) { d.slides[0].name = "x"; },
      [](Deck& d) { d.slides[0].elements[0].locked = true; },
      [](Deck& d) { d.slides[0].elements[0].frame.w = -0.0f; },
      [](Deck& d) { d.slides.push_back(d.slides[0]); },
  };
  for (std::size_t i = 0; i < different.size(); ++i) {
    // A fresh deck for each edit keeps the changes from adding up, so a failing index points to a
    // single edit.
    Deck d = sample_deck();
    different[i](d);
    const std::string h = deck_content_hash(d).value();
    EXPECT_NE(h, base) << i;
    // SHA-256 gives 32 bytes, written as 64 hex digits, and these must be lowercase.
    EXPECT_EQ(h.size(), 64u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

}  // namespace

}  // namespace derived_test
