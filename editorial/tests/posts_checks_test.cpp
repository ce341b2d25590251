// The publication records, the stored texts of their vocabularies, the checks of a publication's
// text, the variant comparison and the small text functions of the publication service.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "contracts/json/dialect.hpp"
#include "editorial/posts/checks.hpp"
#include "editorial/posts/records.hpp"
#include "editorial/posts/texts.hpp"

namespace posts_checks_test {

namespace {

namespace m = editorial::posts::model;
namespace sv = editorial::posts::service;
namespace posts = editorial::posts;
using contracts::PieceKind;
using m::PublicationUnit;
using m::UnitRole;

// The parameter order differs from the aggregate's: text comes before heading here, so cases
// without a heading can stop early. A heading left out is nullopt, which the tests keep apart from
// a heading that is present but blank.
PublicationUnit unit(std::string id, UnitRole role, std::string text, std::optional<std::string> heading = {},
                     std::vector<std::string> sources = {}) {
  return PublicationUnit{std::move(id), role, std::move(heading), std::move(text), std::move(sources)};
}

// The count is in copies, not bytes. repeat("á", 70) gives 70 characters in 140 bytes, which lets
// the tests tell a limit counted in characters from one counted in bytes.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// Starts from the rules of the kind with both override arguments empty, so the limits named in the
// expected messages are the built-in ones. Every other field keeps its CheckInputs default until a
// test changes it.
sv::CheckInputs inputs(PieceKind kind, std::vector<PublicationUnit> units) {
  sv::CheckInputs in;
  in.kind = kind;
  in.rules = m::rules_for(kind, {}, {});
  in.units = std::move(units);
  return in;
}

// Keeps the order and the repeats of the warnings, so comparing the result with a list also proves
// that nothing else was reported.
std::vector<std::string> codes(const posts::PublicationCheck& c) {
  std::vector<std::string> out;
  for (const auto& w : c.warnings) out.push_back(w.code);
  return out;
}

// ---- records and stored texts -----------------------------------------------------------------

TEST(PublicationRecords, StoredEnumTexts) {
  // Parsing is exact. Lower case, a leading or trailing space and the empty text each give no
  // value instead of being normalised.
  EXPECT_EQ(sv::enum_parse<posts::LengthGoal>("LONG"), posts::LengthGoal::Long);
  for (const char* bad : {"long", " LONG", "", "LONG "}) EXPECT_FALSE(sv::enum_parse<posts::LengthGoal>(bad)) << bad;
  EXPECT_FALSE(sv::enum_parse<posts::PublicationOriginKind>("blank"));
  EXPECT_FALSE(sv::enum_parse<posts::VariantAxis>("OTRO"));
  // Every origin kind must survive text and back, since both directions have to know the same
  // spelling.
  for (auto k : {posts::PublicationOriginKind::Blank, posts::PublicationOriginKind::Source,
                 posts::PublicationOriginKind::Idea, posts::PublicationOriginKind::Script,
                 posts::PublicationOriginKind::Transcript, posts::PublicationOriginKind::Variant}) {
    EXPECT_EQ(sv::enum_parse<posts::PublicationOriginKind>(sv::enum_text(k)), k);
  }
  // The round trip above would still pass if both directions changed together, so these literals
  // pin the spelling itself. Rows already stored depend on it.
  EXPECT_EQ(sv::enum_text(posts::LengthGoal::Short), "SHORT");
  EXPECT_EQ(sv::enum_text(posts::VariantAxis::Platform), "PLATFORM");
  EXPECT_EQ(sv::enum_text(posts::PublicationOriginKind::Transcript), "TRANSCRIPT");
  EXPECT_EQ(sv::enum_text(contracts::WorkflowStatus::Archived), "ARCHIVED");
}

// An unset optional is written as no key at all, not as null. Once set, each one has a fixed place
// among the other keys, which is why the second half searches the text instead of a parsed value.
TEST(PublicationRecords, OptionalKeysLeftOut) {
  posts::Publication p;
  auto bare = contracts::json::to_value(p);
  for (const char* key : {"line_id", "variant_axis", "deck_id"}) EXPECT_FALSE(bare.contains(key)) << key;
  EXPECT_FALSE(bare.at("origin").contains("id"));
  p.line_id = "l";
  p.variant_axis = posts::VariantAxis::Audience;
  p.deck_id = "d";
  p.origin.id = "o";
  const std::string text = contracts::json::to_text(p);
  // Top-level keys only: the piece before them has keys of the same names and ends with updated_at.
  const auto top = text.find("\"script_id\":", text.find("\"updated_at\":"));
  // A key that is not found gives npos, the largest size, so it fails any comparison where it
  // stands on the left. line_id, variant_axis and deck_id each stand there once, which proves that
  // they were written.
  const auto at = [&](std::string_view key) { return text.find(fmt::format("\"{}\":", key), top); };
  EXPECT_LT(at("script_id"), at("line_id"));
  EXPECT_LT(at("line_id"), at("audience"));
  EXPECT_LT(at("brief"), at("variant_axis"));
  EXPECT_LT(at("variant_axis"), at("include_references"));
  EXPECT_LT(at("number_units"), at("deck_id"));
  EXPECT_LT(at("deck_id"), at("units"));
}

// Null and absent are different things to the reader. An optional field such as title takes null,
// while brief and summary may be absent and then get their default, but refuse null.
TEST(PublicationRecords, ArgumentReading) {
  using contracts::json::from_value;
  using contracts::json::parse_value;
  // The JSON is parsed and unwrapped first, so a false result comes from reading the fields and
  // not from malformed text.
  auto read_create = [](std::string_view text) {
    return from_value<posts::PublicationCreateArgs>(parse_value(text).value());
  };
  EXPECT_TRUE(read_create(R"({"kind":"THREAD","title":null,"audience":null})"));
  EXPECT_FALSE(read_create(R"({"kind":"THREAD","brief":null})"));
  auto no_kind = read_create(R"({"title":"x"})");
  ASSERT_FALSE(no_kind);
  // The error has to name the missing key, or the caller could not tell which argument to supply.
  EXPECT_NE(no_kind.error().text().find("kind"), std::string::npos);
  EXPECT_FALSE(read_create(R"({"kind":"THREAD","length_goal":"long"})"));

  // Arguments may also come as an array, read by position: the first element fills piece_id and
  // the fields after it stay unset.
  auto variant = from_value<posts::PublicationVariantArgs>(parse_value(R"(["p"])").value());
  ASSERT_TRUE(variant);
  EXPECT_EQ(variant->piece_id, "p");
  EXPECT_FALSE(variant->units);
  auto snapshot = from_value<posts::PublicationSnapshotArgs>(parse_value(R"({"piece_id":"p"})").value());
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->summary, "");
  EXPECT_FALSE(from_value<posts::PublicationSnapshotArgs>(parse_value(R"({"piece_id":"p","summary":null})").value()));
}

// ---- checks -------------------------------------------------------------------------------------

TEST(PublicationCheck, EmptyPublications) {
  // Two shapes of nothing: no units at all, and slides whose heading and text are blank or absent.
  // Both must give the single EMPTY warning, without EMPTY_UNIT or HEADING_MISSING for each slide.
  for (auto units : {std::vector<PublicationUnit>{},
                     std::vector<PublicationUnit>{unit("a", UnitRole::Slide, " ", std::string(" ")),
                                                  unit("b", UnitRole::Slide, "")}}) {
    const auto c = sv::check_units(inputs(PieceKind::Carousel, units));
    EXPECT_EQ(codes(c), (std::vector<std::string>{"EMPTY"}));
    EXPECT_FALSE(c.opening);
    EXPECT_EQ(c.words, 0u);
  }
}

// Each list of codes is complete, so it also shows what stays silent, such as the section whose
// heading is present but blank.
TEST(PublicationCheck, PerUnitWarnings) {
  // Newsletter: a blank subject is missing, a blank preheader is fine.
  auto news = sv::check_units(inputs(PieceKind::Newsletter, {unit("s", UnitRole::Subject, " "),
                                                             unit("p", UnitRole::Preheader, ""),
                                                             unit("x", UnitRole::Section, "Cuerpo", std::string())}));
  // ASSERT is needed here because the next line indexes the first warning.
  ASSERT_EQ(codes(news), (std::vector<std::string>{"SUBJECT_MISSING"}));
  EXPECT_EQ(news.warnings[0].unit_id, std::string("s"));

  // Carousel: headings over and at the limit, missing titles, empty slides; labels count every slide.
  auto carousel = sv::check_units(
      inputs(PieceKind::Carousel, {unit("1", UnitRole::Slide, "", std::string("")),
                                   unit("2", UnitRole::Slide, "texto", std::string("")),
                                   unit("3", UnitRole::Slide, "", std::string(repeat("a", 71))),
                                   unit("4", UnitRole::Slide, "t", std::string(repeat("á", 70)))}));
  // Slide 1 has neither heading nor text and gets EMPTY_UNIT alone, not HEADING_MISSING as well.
  // Slide 3 has a heading but no text and does not count as empty. Slide 4 has 70 characters in
  // 140 bytes and passes, so the limit is counted in characters.
  ASSERT_EQ(codes(carousel), (std::vector<std::string>{"EMPTY_UNIT", "HEADING_MISSING", "HEADING_OVER_LIMIT"}));
  EXPECT_EQ(carousel.warnings[0].message,
            "«Lámina 1 · Portada» está vacía: no se incluirá al copiar ni al exportar.");
  EXPECT_EQ(carousel.warnings[1].message, "«Lámina 2» no tiene titular: en un carrusel es lo primero que se lee.");
  EXPECT_EQ(carousel.warnings[2].message,
            "El titular de «Lámina 3» tiene 71 caracteres; la recomendación es no pasar de 70.");

  // Thread: the second item is "Elemento 2" even when the first is blank.
  auto thread = inputs(PieceKind::Thread, {unit("1", UnitRole::Item, " "), unit("2", UnitRole::Item, "x")});
  // A limit of 0 means no limit. Read as a number, it would make the one-character item too long
  // and add OVER_LIMIT to the list.
  thread.rules.unit_max_chars = 0;
  thread.number_units = false;
  auto t = sv::check_units(thread);
  ASSERT_EQ(codes(t), (std::vector<std::string>{"EMPTY_UNIT"}));
  EXPECT_EQ(t.warnings[0].message, "«Elemento 1» está vacía: no se incluirá al copiar ni al exportar.");
  auto over = inputs(PieceKind::Thread, {unit("1", UnitRole::Item, " "), unit("2", UnitRole::Item, repeat("x", 300))});
  // With numbering off, the length reported is that of the text alone, exactly 300.
  over.number_units = false;
  auto o = sv::check_units(over);
  // This message numbers the items that are left once blank ones are dropped, so the second unit
  // is called "Elemento 1" here. The EMPTY_UNIT message above counts every unit instead.
  ASSERT_EQ(o.warnings.at(0).code, "OVER_LIMIT");
  EXPECT_EQ(o.warnings[0].message,
            "Elemento 1 supera el límite: 300 de 280 caracteres. Recorta tú el texto: Lumivale no elimina frases por "
            "su cuenta.");
}

TEST(PublicationCheck, PublicationWideWarnings) {
  // Too many items: 26 filled items over 25; blank ones do not count; 25 pass.
  std::vector<PublicationUnit> items;
  // Twenty-six filled items plus a blank one make 27 units, yet the message must say 26.
  for (int i = 0; i < 26; ++i) items.push_back(unit(std::to_string(i), UnitRole::Item, "x"));
  items.push_back(unit("b", UnitRole::Item, " "));
  auto many = sv::check_units(inputs(PieceKind::Thread, items));
  // Searched by message, because other warnings may stand before or after it.
  EXPECT_NE(std::find_if(many.warnings.begin(), many.warnings.end(),
                         [](const auto& w) {
                           return w.message == "Tiene 26 unidades; la recomendación editorial es no pasar de 25.";
                         }),
            many.warnings.end());
  // Leaves 25 filled items and the blank one. Counting all 26 units would still exceed the limit,
  // so this also proves that blanks are skipped.
  items.erase(items.begin());
  const auto at_limit = codes(sv::check_units(inputs(PieceKind::Thread, items)));
  EXPECT_EQ(std::count(at_limit.begin(), at_limit.end(), "TOO_MANY_UNITS"), 0);

  // One row of the table. The codes must match in full and in order; last_message is compared with
  // the final warning and is ignored when no code is expected.
  struct Case {
    std::string name;
    sv::CheckInputs in;
    std::vector<std::string> codes;
    std::string last_message;
  };
  // A LinkedIn post with one body unit, the smallest input that reaches the warnings about the
  // whole publication.
  auto post = [](std::string text, std::vector<std::string> sources = {}) {
    return inputs(PieceKind::PostLinkedin, {unit("u", UnitRole::Body, std::move(text), {}, std::move(sources))});
  };
  std::vector<Case> cases;
  {
    auto in = post("#a #b #c #d");
    in.rules.max_hashtags = 3;
    cases.push_back({"hashtags", in, {"HASHTAGS"}, "Usa 4 etiquetas; para LinkedIn hay configurado un máximo de 3."});
    // The row pushed before holds its own copy of the inputs, so they can be changed here and used
    // again for the next row.
    in.units[0].text = "#a #b #c";
    cases.push_back({"hashtags at the limit", in, {}, ""});
  }
  {
    // One character over the 600 of the short goal. The same 601 characters give no warning with
    // the long goal below.
    auto in = post(repeat("a", 601));
    in.length_goal = posts::LengthGoal::Short;
    cases.push_back({"short goal", in, {"SHORT_GOAL"},
                     "Has marcado esta pieza como corta (objetivo editorial de 600 caracteres) y tiene 601."});
    in.length_goal = posts::LengthGoal::Long;
    cases.push_back({"long goal never checked", in, {}, ""});
  }
  // A year and a small whole number are not figures that need a source.
  cases.push_back({"plain numbers", post("En 2024 atendimos 3 casos"), {}, ""});
  // The comma becomes a point and the blank before the percent sign goes, so "12,5 %" is listed as
  // "12.5%", while "1.000" stays as written. The text holds five figures and the message stops
  // after four, leaving out 5,5.
  cases.push_back({"figures", post("Mejora un 12,5 % de los pacientes, 1.000 casos, 3,2, 4,4 y 5,5."),
                   {"FIGURES_WITHOUT_SOURCE"},
                   "El texto incluye cifras (12.5%, 1.000, 3.2, 4.4) y no hay ninguna fuente vinculada. Vincula la "
                   "fuente de la que proceden."});
  {
    // The linked id counts as a citation even though the library no longer holds it. The 12,5 %
    // therefore raises no FIGURES_WITHOUT_SOURCE, and the lost source is reported on its own.
    auto in = post("Un 12,5 % mejora.", {"gone"});
    in.unresolved_sources = 1;
    cases.push_back({"missing source still cites", in, {"UNRESOLVED_SOURCES"},
                     "1 fuente(s) vinculada(s) ya no están en tu biblioteca y no se incluyen."});
  }
  {
    auto in = post("Texto.");
    in.conflicts.statements = {"Asesoro a X."};
    in.include_coi = false;
    cases.push_back({"coi disabled", in, {"COI_DISABLED"}, std::string(sv::kCoiDisabled)});
    // With the statements switched on again, COI_DISABLED goes away. What remains is the
    // sponsorship notice, whose own text is the message.
    in.include_coi = true;
    in.conflicts.sponsorship_notice = "Contenido patrocinado por X.";
    cases.push_back({"sponsored", in, {"SPONSORED"}, "Contenido patrocinado por X."});
  }
  {
    auto in = inputs(PieceKind::PostX, {unit("u", UnitRole::Body, "Hola.", {}, {"s"})});
    in.references = {"Ref."};
    cases.push_back({"references in a reply", in, {"REFERENCES_IN_REPLY"},
                     "En X (publicación) las referencias no van dentro del texto: se preparan como respuesta aparte."});
    // Switching the references off replaces REFERENCES_IN_REPLY; the two are not reported
    // together.
    in.include_references = false;
    cases.push_back({"references disabled", in, {"REFERENCES_DISABLED"},
                     "Hay fuentes vinculadas y las referencias están desactivadas: no acompañarán al texto."});
    auto thread = inputs(PieceKind::Thread, {unit("u", UnitRole::Item, "Hola.", {}, {"s"})});
    thread.references = {"Ref."};
    cases.push_back({"thread carries its references", thread, {}, ""});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = sv::check_units(c.in);
    EXPECT_EQ(codes(got), c.codes);
    // The rows that expect no warning have no last one to look at, and back() on an empty vector
    // is undefined.
    if (!c.codes.empty()) {
      EXPECT_EQ(got.warnings.back().message, c.last_message);
      // Among the warnings that end a row, COI_DISABLED is the one that must block; the others
      // merely inform.
      EXPECT_EQ(got.warnings.back().blocking, c.codes.back() == "COI_DISABLED");
    }
  }
}

TEST(PublicationCheck, FiguresAndOpening) {
  auto in = inputs(PieceKind::Newsletter, {unit("s", UnitRole::Subject, "Asunto claro."),
                                           unit("x", UnitRole::Section, "Dos frases. Segunda.", std::string(" Titular "))});
  in.conflicts.statements = {"A.", "B."};
  const auto c = sv::check_units(in);
  ASSERT_TRUE(c.opening);
  EXPECT_EQ(c.opening->text, "Asunto claro.");
  EXPECT_EQ(c.opening->origin, "user");
  // The three terms are the subject, the section text and its heading. " Titular " has nine
  // characters and counts as 7, so blanks around a heading are not counted.
  EXPECT_EQ(c.body_chars, 13u + 20u + 7u);
  EXPECT_EQ(c.coi_statements, (std::vector<std::string>{"A.", "B."}));
  // Adds up the total by hand from the composed items. An item's chars leave out its heading,
  // which has to be added apart.
  std::uint32_t total = 0;
  for (const auto& it : c.items) total += it.chars + (it.heading ? m::chars(*it.heading) : 0);
  EXPECT_EQ(c.total_chars, total);
}

TEST(PublicationCheck, MisleadingOpening) {
  // The opening is the first filled unit's heading when it has one, else its text.
  auto in = inputs(PieceKind::Newsletter, {unit("s", UnitRole::Subject, " "),
                                           unit("x", UnitRole::Section, "Un texto sereno.", std::string("El secreto que siempre funciona."))});
  const auto c = sv::check_units(in);
  ASSERT_TRUE(c.opening);
  EXPECT_EQ(c.opening->text, "El secreto que siempre funciona.");
  const auto misleading = std::find_if(c.warnings.begin(), c.warnings.end(),
                                       [](const auto& w) { return w.code == "OPENING_MISLEADING"; });
  // Without this check, a missing warning would make the next lines dereference the end iterator.
  ASSERT_NE(misleading, c.warnings.end());
  EXPECT_TRUE(misleading->message.starts_with("La apertura puede resultar engañosa: Fórmulas de cebo ("));
  // The leading blank shows that the second finding follows the first inside one message, so an
  // opening that breaks two rules gives one warning.
  EXPECT_NE(misleading->message.find(" Afirmaciones absolutas ("), std::string::npos);
  EXPECT_FALSE(misleading->blocking);
  // The warning belongs to the publication as a whole and names no unit.
  EXPECT_FALSE(misleading->unit_id);

  // The bait words stand in the second sentence, behind a calm first one, and must not raise the
  // warning.
  auto calm = inputs(PieceKind::PostX, {unit("u", UnitRole::Body, "Un texto sereno. El secreto va después.")});
  const auto codes_calm = codes(sv::check_units(calm));
  EXPECT_EQ(std::count(codes_calm.begin(), codes_calm.end(), "OPENING_MISLEADING"), 0);
}

// The texts are identical, so the result depends on the sources alone. s1 is in both units; s2 and
// s3 are new, hence "2 fuente(s)", and they are enough to block and to clear preserved.
TEST(VariantComparison, AddedSourcesBlock) {
  const std::vector<PublicationUnit> original{unit("a", UnitRole::Body, "Texto igual.", {}, {"s1"})};
  const std::vector<PublicationUnit> variant{unit("b", UnitRole::Body, "Texto igual.", {}, {"s1", "s2", "s3"})};
  const auto check = sv::check_variant(original, variant);
  ASSERT_FALSE(check.warnings.empty());
  const auto& last = check.warnings.back();
  EXPECT_EQ(last.rule, "SOURCE_ADDED");
  EXPECT_EQ(last.items, (std::vector<std::string>{"2 fuente(s)"}));
  EXPECT_TRUE(last.blocking);
  EXPECT_FALSE(check.preserved);
  // Comparing a text with itself is the control: without added sources the variant counts as
  // preserved.
  EXPECT_TRUE(sv::check_variant(original, original).preserved);
}

TEST(PublicationTexts, ValidDate) {
  // Year 0000 is accepted. 2024 is a leap year as a multiple of 4, and 2000 as a multiple of 400.
  for (const char* good : {"2025-12-01", "0000-01-01", "2024-02-29", "2000-02-29", "2025-04-30", "2025-12-31"}) {
    EXPECT_TRUE(sv::valid_date(good)) << good;
  }
  // 1900 is a multiple of 100 but not of 400, so it has no 29 February. The full-width digit and
  // the trailing blank show that the text must have the exact form; nothing is trimmed here.
  for (const char* bad : {"2025-13-01", "2025-00-10", "2025-1-01", "2025/12/01", "2025-12-01 ", "2025-12-32",
                          "2025-12-00", "２025-12-01", "2025-02-31", "2025-02-29", "1900-02-29", "2025-04-31",
                          "2025-11-31"}) {
    EXPECT_FALSE(sv::valid_date(bad)) << bad;
  }
}

TEST(PublicationTexts, ExportBlocked) {
  // The detail carries just the number of reasons. The recovery joins the reasons themselves with
  // blanks and ends with what to do next.
  const auto e = sv::export_blocked({"Uno.", "Dos."});
  EXPECT_EQ(e.code, contracts::ErrorCode::ReviewRequired);
  EXPECT_EQ(e.message, "No se puede exportar ni copiar: hay puntos bloqueantes sin resolver.");
  EXPECT_EQ(e.detail, std::string("2 motivo(s)"));
  EXPECT_EQ(e.recovery, std::string("Uno. Dos. Resuélvelos en la pestaña Revisión y vuelve a intentarlo."));
  EXPECT_FALSE(e.retryable);
}

TEST(PublicationTexts, ClipAndExcerpt) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  };
  // Blanks are collapsed before the length is measured, and the ellipsis counts towards the
  // maximum. "a b c" with a maximum of 3 keeps "a ", loses the trailing blank and becomes "a…". A
  // maximum of 0 still gives the ellipsis.
  for (const auto& c : std::vector<Case>{{"a  b\n c", 10, "a b c"},
                                         {"a  b\n c", 3, "a…"},
                                         {"ñandú azul", 6, "ñandú…"},
                                         {"abc", 0, "…"},
                                         {"\u00A0 x \u2028", 5, "x"}}) {
    EXPECT_EQ(sv::clip(c.text, c.max), c.want) << c.text;
  }
  const std::string t160 = repeat("é", 160);
  EXPECT_EQ(sv::excerpt({unit("a", UnitRole::Body, t160)}), t160);
  // One character over 160 cuts the text to 157 plus the ellipsis, 158 in all, rather than filling
  // the 160.
  const auto long_one = sv::excerpt({unit("a", UnitRole::Body, repeat("é", 161))});
  EXPECT_EQ(long_one, repeat("é", 157) + "…");
  EXPECT_EQ(sv::excerpt({unit("a", UnitRole::Section, "cuerpo", std::string("Título"))}), "Título cuerpo");
}

// The title is the last resort, used when authors, journal and year are all missing. That is why
// the final case gives the bare year although the title is still set.
TEST(PublicationTexts, CitationLabel) {
  contracts::evidence::SourceRecord s;
  s.title = "Título";
  EXPECT_EQ(sv::citation_label(s), "Título");
  s.authors = {{"García", {}, {}}};
  EXPECT_EQ(sv::citation_label(s), "García");
  s.authors.push_back({"Pérez", {}, {}});
  s.authors.push_back({"Ruiz", {}, {}});
  s.journal = "J";
  s.year = 2021;
  EXPECT_EQ(sv::citation_label(s), "García et al., J 2021");
  s.authors.clear();
  s.journal.reset();
  EXPECT_EQ(sv::citation_label(s), "2021");
}

TEST(PublicationTexts, StemKeepsTheExtension) {
  EXPECT_EQ(sv::stem("  ", true), "sin-titulo-BORRADOR");
  EXPECT_EQ(sv::stem("Mi post", false), "Mi post");
  for (bool draft : {false, true}) {
    const std::string s = sv::stem(repeat("a", 117) + ". " + repeat("b", 50), draft);
    // Five characters are kept free for the extension within 120, so a stem has at most 115. The
    // draft mark takes nine of them, leaving at most 106 for the title.
    EXPECT_LE(m::scalars(s) + 5, 120u) << s;
    EXPECT_FALSE(s.ends_with(".") || s.ends_with(" ") || s.ends_with(". -BORRADOR"));
    EXPECT_EQ(s.ends_with("-BORRADOR"), draft);
  }
  // The cut lands on "…a. b": the full stop and the blank before the cut are trimmed.
  EXPECT_EQ(sv::stem(repeat("a", 114) + ". b", false), repeat("a", 114));
}

// A heading is joined to its label with a dash, and a blank body leaves the label alone. Closing
// items keep their order: the references and the conflict statement lose their opening words,
// which become a section title, while the plain one gets no title.
TEST(PublicationTexts, Markdown) {
  std::vector<m::ComposedItem> items{m::item("Sección 1", std::string("u"), std::string_view("Tít"), "Cuerpo", 0),
                                     m::item("Sección 2", std::string("v"), std::nullopt, " ", 0)};
  auto refs = m::item("Cierre", {}, {}, "Referencias:\n1. A.\n2. B.", 0);
  // The kind is set by hand because item() takes no kind among its arguments.
  refs.kind = m::ComposedItemKind::Closing;
  auto coi = m::item("Cierre", {}, {}, "Conflictos de intereses: Uno.", 0);
  coi.kind = m::ComposedItemKind::Closing;
  auto plain = m::item("Cierre", {}, {}, "3. C.", 0);
  plain.kind = m::ComposedItemKind::Closing;
  items.insert(items.end(), {refs, plain, coi});
  EXPECT_EQ(sv::markdown("Título", "Newsletter · Newsletter · Pacientes", PieceKind::Newsletter, items, true),
            "# Título\n\n_Newsletter · Newsletter · Pacientes_\n\n"
            "> BORRADOR DE TRABAJO: sin firma de revisión vigente.\n\n"
            "## Sección 1 — Tít\n\nCuerpo\n\n## Sección 2\n\n"
            "## Referencias\n\n1. A.\n2. B.\n\n3. C.\n\n## Conflictos de intereses\n\nUno.\n");
  // A single-text post has no "## Texto" title, and without the draft flag the notice is left out.
  EXPECT_EQ(sv::markdown("T", "M", PieceKind::PostX, {m::item("Texto", {}, {}, "Hola", 0)}, false),
            "# T\n\n_M_\n\nHola\n");
}

TEST(PublicationTexts, BlankScriptAndLinkSources) {
  // The title is stored as given, blanks included, so a caller that wants it trimmed must do that
  // first.
  const auto s = sv::blank_script(PieceKind::Thread, " T ", contracts::Audience::Patients, "p");
  EXPECT_EQ(s.title, " T ");
  EXPECT_EQ(s.version, 1u);
  EXPECT_EQ(s.status, contracts::ScriptStatus::Draft);
  EXPECT_TRUE(s.scenes.empty());
  EXPECT_EQ(s.word_count, 0u);
  EXPECT_EQ(s.created_at, s.updated_at);
  EXPECT_EQ(s.project_id, std::string("p"));

  std::vector<PublicationUnit> units{unit("1", UnitRole::Section, "", {}, {"B"}), unit("2", UnitRole::Section, ""),
                                     unit("3", UnitRole::Subject, "")};
  // Missing ids are added after those already there and none is repeated: {"B"} with {"A", "B"}
  // becomes {"B", "A"}. The subject takes no sources.
  sv::link_sources(units, {"A", "B"});
  EXPECT_EQ(units[0].source_ids, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(units[1].source_ids, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(units[2].source_ids.empty());
}

}  // namespace

}  // namespace posts_checks_test
