// Deck validation: one mutation of a valid deck per row, with the message it must give.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "slides/model/validate.hpp"
#include "slides/tests/sample_deck.hpp"

namespace validate_test {

using namespace slides::model;
using slides_test::sample_deck;
using slides_test::title_element;
using slides_test::title_style;

namespace {

// Appends whole strings, so n counts copies and not bytes. repeat("é", 20000) gives 20000
// characters that take 40000 bytes in UTF-8, which is how the rows show that text limits count
// characters. With n at 0 the result is empty.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Wraps a fragment in the fixed opening and the closing full stop, so callers pass it without
// either. reason("supera las 200 láminas") becomes "El mazo no es válido: supera las 200 láminas."
// The blank title row skips this helper because its expected message is a complete sentence of its
// own.
std::string reason(std::string_view r) { return "El mazo no es válido: " + std::string(r) + "."; }

// Needs a deck with at least one slide whose first slide has at least one element, since front()
// on an empty vector is undefined. The reference points into the deck's own vector, so adding
// elements to that slide can invalidate it; call this again instead of keeping the result.
SlideElement& first_element(Deck& d) { return d.slides.front().elements.front(); }

// Swaps only the content of the first element and leaves its id and frame as the sample set them,
// so a failure can come only from the new content. Taking ElementContent by value lets a row pass
// any element kind directly.
void set_content(Deck& d, ElementContent c) { first_element(d).content = std::move(c); }

// Builds a chart whose shape is consistent: each series holds exactly one value of 1.0 per
// category, so rows can break a single rule afterwards. The sizes also probe a joint limit:
// chart(50, 8) holds 400 values and must pass, while chart(51, 8) holds 408 and must fail although
// 51 and 8 are each within the 60 and 8 named in the message.
kind::Chart chart(std::size_t categories, std::size_t series) {
  kind::Chart c;
  c.style = title_style();
  for (std::size_t i = 0; i < categories; ++i) c.categories.push_back("c");
  // The value count comes from the categories argument; a different count would trigger the rule
  // of one value per category instead of the rule a row is aimed at.
  for (std::size_t s = 0; s < series; ++s) c.series.push_back(ChartSeries{"s", std::vector<std::optional<double>>(categories, 1.0)});
  return c;
}

// Each entry of row_lengths is the cell count of one row, so uneven tables can be built: {3, 4}
// gives two rows that disagree on columns, {401} one row just over 400 cells, {0, 0} two rows
// without cells. The 20 by 20 row uses vector's parentheses form, meaning twenty entries of 20 and
// so 400 cells; braces would mean two rows.
kind::Table table(std::vector<std::size_t> row_lengths) {
  kind::Table t;
  t.style = title_style();
  // Constructs the row in place as n copies of "x"; a length of 0 adds an empty row rather than
  // none.
  for (auto n : row_lengths) t.rows.emplace_back(n, "x");
  return t;
}

// Keeps the sample's format, theme and title and replaces its slides with n slides that have no
// elements. That leaves the slide count as the only thing that varies between the rows of 200 and
// 201.
Deck with_slides(std::size_t n) {
  Deck d = sample_deck();
  d.slides.clear();
  for (std::size_t i = 0; i < n; ++i) {
    Slide s;
    // Ids must differ, because repeated slide ids are rejected with another message and the row of
    // 201 slides has to fail on the count.
    s.id = "s" + std::to_string(i);
    d.slides.push_back(s);
  }
  return d;
}

// One row of the table. The name is printed with each failed check, since all rows run inside a
// single test.
struct Case {
  const char* name;
  // Receives the deck by reference and may change one field or assign a whole new deck, as the
  // slide count rows do.
  std::function<void(Deck&)> mutate;
  // The full expected text, compared exactly, including the wrapper that reason() adds.
  std::string message;  // empty: the deck passes
};

TEST(ValidateDeck, OneMutationPerRow) {
  // Sits exactly on the 20000 character limit, so adding "a" makes the smallest text that must
  // fail. It is declared before the table because the lambdas capture it by reference and run
  // later, in the loop.
  const std::string kText20000 = repeat("é", 20000);
  // Limits are mostly tested in pairs, the last accepted value and one just beyond. Rows that
  // break two rules fix the order of the checks: schema before title, muted colour before accent,
  // theme colours before element counts. The two id rows show that slides and elements share one
  // set of ids, with the message naming whichever kind repeats an id already seen.
  const std::vector<Case> cases = {
      {"sample", [](Deck&) {}, ""},
      {"schema 2 before an empty title", [](Deck& d) { d.schema_version = 2; d.title = " "; },
       reason("versión de esquema 2 no admitida")},
      {"blank title", [](Deck& d) { d.title = " \u00A0\n"; }, "El mazo necesita un título."},
      {"title of 20000 two-byte characters", [&](Deck& d) { d.title = kText20000; }, ""},
      {"title of 20001 characters", [&](Deck& d) { d.title = kText20000 + "a"; }, reason("el título supera los 20000 caracteres")},
      {"untrimmed title counted", [&](Deck& d) { d.title = " " + kText20000; }, reason("el título supera los 20000 caracteres")},
      {"format 64 by 8192", [](Deck& d) { d.format.width = 64; d.format.height = 8192; }, ""},
      {"format 63 wide", [](Deck& d) { d.format.width = 63; }, reason("el formato debe medir entre 64 y 8192 px por lado")},
      {"format 8193 high", [](Deck& d) { d.format.height = 8193; }, reason("el formato debe medir entre 64 y 8192 px por lado")},
      {"safe 0 and 0.4", [](Deck& d) { d.format.safe = Insets{0.0f, 0.4f, 0.4f, 0.0f}; }, ""},
      {"safe -0.01", [](Deck& d) { d.format.safe.left = -0.01f; }, reason("la zona segura debe estar entre 0 y 0,4")},
      {"safe 0.41", [](Deck& d) { d.format.safe.bottom = 0.41f; }, reason("la zona segura debe estar entre 0 y 0,4")},
      {"safe infinite", [](Deck& d) { d.format.safe.top = INFINITY; }, reason("la zona segura debe estar entre 0 y 0,4")},
      {"safe NaN", [](Deck& d) { d.format.safe.right = std::nanf(""); }, reason("la zona segura debe estar entre 0 y 0,4")},
      {"lower-case colour", [](Deck& d) { d.theme.background = "#abcdef"; }, ""},
      {"three-digit colour", [](Deck& d) { d.theme.background = "#FFF"; }, reason("el color de fondo debe tener el formato #RRGGBB")},
      {"colour without #", [](Deck& d) { d.theme.surface = "FFFFFF0"; }, reason("el color de superficie debe tener el formato #RRGGBB")},
      {"eight-digit colour", [](Deck& d) { d.theme.text = "#FFFFFF00"; }, reason("el color de texto debe tener el formato #RRGGBB")},
      {"colour with a space", [](Deck& d) { d.theme.accent = " #FFFFF"; }, reason("el color de acento debe tener el formato #RRGGBB")},
      {"colour beyond F", [](Deck& d) { d.theme.accent_text = "#FFFFFG"; },
       reason("el color de texto sobre acento debe tener el formato #RRGGBB")},
      {"muted reported before accent", [](Deck& d) { d.theme.muted = "x"; d.theme.accent = "y"; },
       reason("el color de texto secundario debe tener el formato #RRGGBB")},
      {"footer too long", [&](Deck& d) { d.theme.footer_text = kText20000 + "a"; }, reason("el pie supera los 20000 caracteres")},
      {"absolute logo", [](Deck& d) { d.theme.logo_path = "/p/logo.png"; }, ""},
      {"empty logo", [](Deck& d) { d.theme.logo_path = ""; }, reason("la ruta del logotipo no es válida")},
      {"relative logo", [](Deck& d) { d.theme.logo_path = "p/logo.png"; }, reason("la ruta del logotipo no es válida")},
      {"logo with ..", [](Deck& d) { d.theme.logo_path = "/p/../logo.png"; }, reason("la ruta del logotipo no es válida")},
      {"logo with .. in a name", [](Deck& d) { d.theme.logo_path = "/p/logo..png"; }, reason("la ruta del logotipo no es válida")},
      {"200 slides", [](Deck& d) { d = with_slides(200); }, ""},
      {"201 slides", [](Deck& d) { d = with_slides(201); }, reason("supera las 200 láminas")},
      {"slide id of an earlier element", [](Deck& d) { d.slides.push_back(Slide{"e1", "", {}, {}, "", false}); },
       reason("hay identificadores de lámina repetidos")},
      {"element id of its slide", [](Deck& d) { first_element(d).id = "s1"; }, reason("hay identificadores de componente repetidos")},
      {"two empty slide ids", [](Deck& d) { d.slides.front().id = ""; d.slides.push_back(Slide{}); },
       reason("hay identificadores de lámina repetidos")},
      {"slide background by name", [](Deck& d) { d.slides.front().background = "red"; },
       reason("el color de fondo de lámina debe tener el formato #RRGGBB")},
      {"notes too long", [&](Deck& d) { d.slides.front().notes = kText20000 + "a"; }, reason("las notas supera los 20000 caracteres")},
      {"slide name too long", [&](Deck& d) { d.slides.front().name = kText20000 + "a"; },
       reason("el nombre de una lámina supera los 20000 caracteres")},
      {"60 elements", [](Deck& d) {
         // The sample's own element has to go first, or the slide would end up with more than 60.
         d.slides.front().elements.clear();
         // Numbered ids keep the elements distinct, so no repeated id can fail a row that is about
         // the count.
         for (int i = 0; i < 60; ++i) d.slides.front().elements.push_back(title_element("e" + std::to_string(i), "t"));
       }, ""},
      {"61 elements", [](Deck& d) {
         // Starting from an empty slide makes the total exactly 61, the first count that must be
         // refused.
         d.slides.front().elements.clear();
         for (int i = 0; i < 61; ++i) d.slides.front().elements.push_back(title_element("e" + std::to_string(i), "t"));
       }, reason("una lámina supera los 60 componentes")},
      {"theme colour before too many elements", [](Deck& d) {
         // Breaks a second rule on purpose: the expected message is the colour one, so theme
         // colours must be checked before the elements of a slide are counted.
         d.theme.background = "";
         // The sample's element stays here, and the "x" prefix keeps the new ids apart from its
         // id. The total passes 60 either way.
         for (int i = 0; i < 61; ++i) d.slides.front().elements.push_back(title_element("x" + std::to_string(i), "t"));
       }, reason("el color de fondo debe tener el formato #RRGGBB")},
      {"frame w 2, x -1 and 2", [](Deck& d) { first_element(d).frame = Frame{-1.0f, 2.0f, 2.0f, 2.0f}; }, ""},
      {"frame w 0", [](Deck& d) { first_element(d).frame.w = 0.0f; }, reason("la posición o el tamaño de un componente no son válidos")},
      {"frame x 2.01", [](Deck& d) { first_element(d).frame.x = 2.01f; }, reason("la posición o el tamaño de un componente no son válidos")},
      {"frame y infinite", [](Deck& d) { first_element(d).frame.y = INFINITY; }, reason("la posición o el tamaño de un componente no son válidos")},
      {"frame h NaN", [](Deck& d) { first_element(d).frame.h = std::nanf(""); }, reason("la posición o el tamaño de un componente no son válidos")},
      {"sizes 6 and 600", [](Deck& d) {
         // std::get throws if the element holds another kind, so this and the other style rows
         // rely on the sample's first element being a title. Both ends of the range, 6 and 600,
         // are accepted and tested in one deck.
         std::get<kind::Title>(first_element(d).content).style.size = 6.0f;
         d.slides.front().elements.push_back(title_element("e2", "t"));
         // Reaches the new element through the deck after the push, as growth of the vector may
         // have moved the elements.
         std::get<kind::Title>(d.slides.front().elements.back().content).style.size = 600.0f;
       }, ""},
      {"size 5.9", [](Deck& d) { std::get<kind::Title>(first_element(d).content).style.size = 5.9f; },
       reason("el cuerpo de letra debe estar entre 6 y 600 px")},
      {"size 600.5", [](Deck& d) { std::get<kind::Title>(first_element(d).content).style.size = 600.5f; },
       reason("el cuerpo de letra debe estar entre 6 y 600 px")},
      {"style colour by name", [](Deck& d) { std::get<kind::Title>(first_element(d).content).style.color = "blue"; },
       reason("el color de texto debe tener el formato #RRGGBB")},
      {"text too long", [&](Deck& d) { std::get<kind::Title>(first_element(d).content).text = kText20000 + "a"; },
       reason("un texto supera los 20000 caracteres")},
      {"100 items", [](Deck& d) { set_content(d, kind::Bullets{std::vector<std::string>(100, "i"), false, title_style()}); }, ""},
      {"101 items", [](Deck& d) { set_content(d, kind::Bullets{std::vector<std::string>(101, "i"), false, title_style()}); },
       reason("una lista supera las 100 viñetas")},
      {"long item", [&](Deck& d) { set_content(d, kind::Bullets{{kText20000 + "a"}, false, title_style()}); },
       reason("una viñeta supera los 20000 caracteres")},
      {"table 20 by 20", [](Deck& d) { set_content(d, table(std::vector<std::size_t>(20, 20))); }, ""},
      {"row of 401 cells", [](Deck& d) { set_content(d, table({401})); }, reason("una tabla supera las 400 celdas")},
      {"rows of 3 and 4", [](Deck& d) { set_content(d, table({3, 4})); },
       reason("todas las filas de una tabla deben tener las mismas columnas")},
      {"table without rows", [](Deck& d) { set_content(d, table({})); }, ""},
      {"table of empty rows", [](Deck& d) { set_content(d, table({0, 0})); }, ""},
      {"8 series of 50", [](Deck& d) { set_content(d, chart(50, 8)); }, ""},
      {"8 series of 51", [](Deck& d) { set_content(d, chart(51, 8)); },
       reason("un gráfico tiene demasiados datos (máx. 60 categorías y 8 series)")},
      {"9 series", [](Deck& d) { set_content(d, chart(1, 9)); },
       reason("un gráfico tiene demasiados datos (máx. 60 categorías y 8 series)")},
      {"60 categories, no series", [](Deck& d) { set_content(d, chart(60, 0)); }, ""},
      {"61 categories", [](Deck& d) { set_content(d, chart(61, 0)); },
       reason("un gráfico tiene demasiados datos (máx. 60 categorías y 8 series)")},
      {"3 values for 4 categories", [](Deck& d) {
         auto c = chart(4, 1);
         // Leaves 3 values against 4 categories while both counts stay within their limits.
         c.series[0].values.pop_back();
         set_content(d, c);
       }, reason("cada serie de un gráfico necesita un valor por categoría")},
      {"null value", [](Deck& d) {
         auto c = chart(4, 1);
         // Empties the optional but keeps its place, so the series still has 4 entries. A missing
         // value is allowed, unlike a value that is present and not finite.
         c.series[0].values[1].reset();
         set_content(d, c);
       }, ""},
      {"infinite value", [](Deck& d) {
         auto c = chart(4, 1);
         // The entry is present, so it is checked as a number and refused, where the empty one in
         // the row above passes.
         c.series[0].values[1] = INFINITY;
         set_content(d, c);
       }, reason("un gráfico contiene un valor no numérico")},
      {"long category", [&](Deck& d) {
         auto c = chart(1, 1);
         c.categories[0] = kText20000 + "a";
         set_content(d, c);
       }, reason("una categoría supera los 20000 caracteres")},
      {"figure path relative", [](Deck& d) { set_content(d, kind::Figure{"i", "img.png", "", "", ImageFit::Cover}); },
       reason("la ruta de una imagen no es válida")},
      {"figure without image", [](Deck& d) { set_content(d, kind::Figure{"i", std::nullopt, "", "", ImageFit::Cover}); }, ""},
      {"long caption", [&](Deck& d) { set_content(d, kind::Figure{std::nullopt, std::nullopt, "", kText20000 + "a", ImageFit::Cover}); },
       reason("el pie de figura supera los 20000 caracteres")},
      {"long attribution", [&](Deck& d) { set_content(d, kind::Quote{"q", kText20000 + "a", std::nullopt, title_style()}); },
       reason("la atribución de una cita supera los 20000 caracteres")},
      {"long callout label", [&](Deck& d) { set_content(d, kind::Callout{kText20000 + "a", "", CalloutTone::Accent, title_style()}); },
       reason("una etiqueta supera los 20000 caracteres")},
      {"201 references", [](Deck& d) { set_content(d, kind::Bibliography{"", std::vector<std::string>(201, "s"), title_style()}); },
       reason("la bibliografía supera las 200 referencias")},
      {"201 conflicts", [](Deck& d) { set_content(d, kind::Coi{"", true, std::vector<std::string>(201, "c"), title_style()}); },
       reason("demasiadas declaraciones de conflicto")},
      {"stroke 0 and no fill", [](Deck& d) { set_content(d, kind::Shape{ShapeKind::Line, std::nullopt, std::nullopt, 0.0f}); }, ""},
      {"stroke 200", [](Deck& d) { set_content(d, kind::Shape{ShapeKind::Line, std::nullopt, std::nullopt, 200.0f}); }, ""},
      {"stroke 200.5", [](Deck& d) { set_content(d, kind::Shape{ShapeKind::Line, std::nullopt, std::nullopt, 200.5f}); },
       reason("el grosor de trazo no es válido")},
      {"stroke -1", [](Deck& d) { set_content(d, kind::Shape{ShapeKind::Line, std::nullopt, std::nullopt, -1.0f}); },
       reason("el grosor de trazo no es válido")},
      {"stroke colour", [](Deck& d) { set_content(d, kind::Shape{ShapeKind::Line, "#000000", "black", 1.0f}); },
       reason("el color de trazo debe tener el formato #RRGGBB")},
  };
  for (const auto& c : cases) {
    // Each row starts from a fresh sample, so mutations never add up across rows.
    Deck d = sample_deck();
    c.mutate(d);
    // Taken after the mutation, so the later comparison detects changes made by validation and not
    // those made by the row. Comparing text also suits the rows with NaN, which is unequal to
    // itself even in an untouched deck.
    const std::string before = contracts::json::to_text(d);
    const auto st = validate_deck(d);
    EXPECT_EQ(contracts::json::to_text(d), before) << c.name;
    if (c.message.empty()) {
      // The streamed error is evaluated only when the check fails, which is when there is an error
      // to read.
      EXPECT_TRUE(st) << c.name << ": " << st.error().message;
      // A passing deck has no error, so the checks below must not run for it.
      continue;
    }
    // ASSERT leaves the test at once, which keeps the lines below from reading the error of a
    // successful result. The cost is that later rows do not run; the EXPECT checks let them
    // continue.
    ASSERT_FALSE(st) << c.name;
    // An exact match also proves which rule fired first when a row breaks more than one.
    EXPECT_EQ(st.error().message, c.message) << c.name;
    EXPECT_EQ(st.error().code, contracts::ErrorCode::InvalidInput) << c.name;
    // The message has to carry the whole explanation: detail and recovery stay unset, and
    // retryable is false since the same deck would fail again.
    EXPECT_FALSE(st.error().detail) << c.name;
    EXPECT_FALSE(st.error().recovery) << c.name;
    EXPECT_FALSE(st.error().retryable) << c.name;
  }
}

// Tries each format with each theme, so a built-in value outside the limits tested above, such as
// a safe area over 0.4 or a malformed colour, shows up here.
TEST(ValidateDeck, EveryBuiltinFormatAndThemePasses) {
  for (const auto& f : builtin_formats())
    for (const auto& t : builtin_themes()) {
      Deck d = sample_deck();
      // Replaces the entire format, safe insets included, so nothing of the sample's own format
      // hides a bad built-in one.
      d.format = f;
      d.theme = t;
      // The two ids identify the failing pair, and EXPECT lets the remaining pairs run.
      EXPECT_TRUE(validate_deck(d)) << f.id << " " << t.id;
    }
}

}  // namespace

}  // namespace validate_test
