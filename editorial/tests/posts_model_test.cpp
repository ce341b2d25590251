// Publication units and rules, normalisation and storage in the backing script, distribution and
// composition. The composition cases live in fixtures/publication_composition.json, which the front
// end's tests read too.
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/json/dialect.hpp"
#include "editorial/posts/model.hpp"
#include "contracts/testing/dirs.hpp"

namespace posts_model_test {

namespace {

namespace m = editorial::posts::model;
using contracts::PieceKind;
using contracts::Script;
using contracts::ScriptBlock;
using m::PublicationUnit;
using m::UnitRole;
using BK = contracts::ScriptBlockKind;

// The heading comes after the text here so that it can be left out, while the struct itself holds
// it before the text. Keep the two orders in mind when adding a field.
PublicationUnit unit(std::string id, UnitRole role, std::string text, std::optional<std::string> heading = {},
                     std::vector<std::string> sources = {}) {
  return PublicationUnit{std::move(id), role, std::move(heading), std::move(text), std::move(sources)};
}

// n counts copies, not bytes: 60000 copies of "á" take 120000 bytes, which the length tests rely
// on.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// Builds a user's platform specification. The label, hashtag count, reference setting and review
// date are fixed, so a test can recognise them when they come through in the resulting rules.
editorial::text::adapt::PlatformTextSpec spec(std::string id, std::uint32_t max_chars, std::string label = "Mía") {
  editorial::text::adapt::PlatformTextSpec s;
  s.id = std::move(id);
  s.label = std::move(label);
  s.max_chars = max_chars;
  s.max_hashtags = 3;
  s.include_references = false;
  s.reviewed_on = "2026-01-02";
  return s;
}

// ---- rules ----------------------------------------------------------------------------------

TEST(PublicationRules, BuiltInLimitsPerKind) {
  // One row for each kind and requested platform. A limit of 0 means that no such limit applies.
  struct Case {
    PieceKind kind;
    std::optional<std::string> asked;
    std::string platform;
    std::uint32_t max_chars, unit_max, heading_max, subject_max, preheader_max, max_units, short_goal;
    m::LimitOrigin origin;
    bool multi, headings;
  };
  using O = m::LimitOrigin;
  // The requested platform counts only where the kind allows a choice: a carousel accepts
  // facebook, but a thread ignores linkedin and a script ignores x. The short goal depends on the
  // kind as well as the limit, since the video caption has 2200 characters and still no goal.
  const std::vector<Case> cases{
      {PieceKind::PostLinkedin, {}, "linkedin", 3000, 0, 0, 0, 0, 0, 600, O::PlatformSpec, false, false},
      {PieceKind::PostInstagram, {}, "instagram", 2200, 0, 0, 0, 0, 0, 600, O::PlatformSpec, false, false},
      {PieceKind::PostX, {}, "x", 280, 0, 0, 0, 0, 0, 0, O::PlatformSpec, false, false},
      {PieceKind::PostFacebook, {}, "facebook", 5000, 0, 0, 0, 0, 0, 600, O::PlatformSpec, false, false},
      {PieceKind::Thread, std::string("linkedin"), "x_thread", 0, 280, 0, 0, 0, 25, 0, O::PlatformSpec, true, false},
      {PieceKind::Newsletter, {}, "newsletter", 0, 0, 0, 60, 100, 0, 0, O::EditorialGuide, true, true},
      {PieceKind::Carousel, {}, "instagram", 0, 280, 70, 0, 0, 10, 0, O::EditorialGuide, true, true},
      {PieceKind::Carousel, std::string("facebook"), "facebook", 0, 280, 70, 0, 0, 10, 0, O::EditorialGuide, true,
       true},
      {PieceKind::ResearchSummary, {}, "document", 0, 0, 0, 0, 0, 0, 0, O::None, true, true},
      {PieceKind::VideoCaption, {}, "video_caption", 2200, 0, 0, 0, 0, 0, 0, O::PlatformSpec, false, false},
      {PieceKind::SlideDeck, {}, "document", 0, 0, 0, 0, 0, 0, 0, O::None, false, false},
      {PieceKind::Script, std::string("x"), "document", 0, 0, 0, 0, 0, 0, 0, O::None, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(m::kind_label(c.kind)) + " " + c.asked.value_or("-"));
    // An empty specification list selects the built-in limits.
    const auto r = m::rules_for(c.kind, c.asked, {});
    EXPECT_EQ(r.platform, c.platform);
    EXPECT_EQ(r.max_chars, c.max_chars);
    EXPECT_EQ(r.unit_max_chars, c.unit_max);
    EXPECT_EQ(r.heading_max_chars, c.heading_max);
    EXPECT_EQ(r.subject_max_chars, c.subject_max);
    EXPECT_EQ(r.preheader_max_chars, c.preheader_max);
    EXPECT_EQ(r.max_units, c.max_units);
    EXPECT_EQ(r.short_goal_chars, c.short_goal);
    EXPECT_EQ(r.limit_origin, c.origin);
    EXPECT_EQ(r.multi_unit, c.multi);
    EXPECT_EQ(r.supports_headings, c.headings);
    // Asking twice must give equal rules, so the result depends on the arguments alone.
    EXPECT_EQ(r, m::rules_for(c.kind, c.asked, {}));
  }
  // A kind without a platform of its own falls back to the document rules, which have no limit and
  // therefore no note or review date. Its label is the generic one too.
  const auto doc = m::rules_for(PieceKind::SlideDeck, {}, {});
  EXPECT_EQ(doc.platform_label, "Documento");
  EXPECT_TRUE(doc.references_inline);
  EXPECT_EQ(doc.reviewed_on, "");
  EXPECT_EQ(doc.limit_note, "");
  EXPECT_EQ(m::kind_label(PieceKind::SlideDeck), "Pieza");
}

TEST(PublicationRules, NotesAndUserSpecifications) {
  // The note is assembled from parts: an opening that depends on what is measured, the whole text
  // or each thread item, and for X an extra closing warning about how the network counts.
  const auto x = m::rules_for(PieceKind::PostX, {}, {});
  EXPECT_TRUE(x.limit_note.starts_with("El texto completo, con referencias y declaración de conflictos, se mide según "
                                       "el límite configurado para "));
  EXPECT_TRUE(x.limit_note.ends_with(" X pondera enlaces y algunos caracteres de otra forma: comprueba el recuento "
                                     "final en la red."));
  EXPECT_FALSE(m::rules_for(PieceKind::PostLinkedin, {}, {}).limit_note.ends_with("en la red."));
  EXPECT_TRUE(m::rules_for(PieceKind::Thread, {}, {}).limit_note.starts_with("Cada elemento del hilo se mide"));
  // The figures in this sentence are the heading, unit and count limits from the table above: 70,
  // 280 and 10. A change to one has to reach the other.
  EXPECT_EQ(m::rules_for(PieceKind::Carousel, {}, {}).limit_note,
            "Recomendación editorial de Lumivale para que una lámina se lea de un vistazo: titular de hasta 70 "
            "caracteres, texto de hasta 280 y no más de 10 láminas. No es un límite de la red.");

  // The short goal appears only above 600; a limit of 0 leaves no origin and no note.
  for (auto [limit, goal] : {std::pair{600u, 0u}, {601u, 600u}}) {
    EXPECT_EQ(m::rules_for(PieceKind::PostLinkedin, {}, {spec("linkedin", limit)}).short_goal_chars, goal);
  }
  const auto none = m::rules_for(PieceKind::PostLinkedin, {}, {spec("linkedin", 0)});
  EXPECT_EQ(none.limit_origin, m::LimitOrigin::None);
  EXPECT_EQ(none.limit_note, "");

  // Everything the user's specification provides replaces the built-in value, and its review date
  // appears in the note. References are no longer inline because the specification turns them off.
  const auto own = m::rules_for(PieceKind::PostLinkedin, {}, {spec("linkedin", 900)});
  EXPECT_EQ(own.platform_label, "Mía");
  EXPECT_EQ(own.max_hashtags, 3u);
  EXPECT_FALSE(own.references_inline);
  EXPECT_NE(own.limit_note.find("(revisado el 2026-01-02)"), std::string::npos);

  // A list without the platform falls back to the built-in one; a user "document" is used.
  EXPECT_EQ(m::rules_for(PieceKind::Thread, {}, {spec("linkedin", 10)}).unit_max_chars, 280u);
  const auto deck = m::rules_for(PieceKind::SlideDeck, {}, {spec("document", 500, "Doc")});
  EXPECT_EQ(deck.max_chars, 500u);
  EXPECT_EQ(deck.platform_label, "Doc");
  // The research summary is also on the document platform, yet it ignores the user's 500 that the
  // slide deck accepted. Its note says it has no length limit, and the rules keep to that.
  const auto research = m::rules_for(PieceKind::ResearchSummary, {}, {spec("document", 500, "Doc")});
  EXPECT_EQ(research.max_chars, 0u);
  EXPECT_EQ(research.limit_origin, m::LimitOrigin::None);
  EXPECT_EQ(research.limit_note,
            "Sin límite de extensión. Prioriza qué se preguntó, qué se encontró y qué no se puede concluir.");
}

TEST(PublicationRules, UnitLabels) {
  struct Case {
    PieceKind kind;
    UnitRole role;
    std::size_t pos;
    std::string label;
  };
  // Positions start at 0 and labels at 1, so position 2 reads "Elemento 3". A body ignores its
  // position, the first slide is marked as the cover, and the word for a section depends on the
  // kind.
  const std::vector<Case> cases{
      {PieceKind::PostX, UnitRole::Body, 4, "Texto"},
      {PieceKind::Thread, UnitRole::Item, 2, "Elemento 3"},
      {PieceKind::Carousel, UnitRole::Slide, 0, "Lámina 1 \u00B7 Portada"},
      {PieceKind::Carousel, UnitRole::Slide, 1, "Lámina 2"},
      {PieceKind::Newsletter, UnitRole::Subject, 0, "Asunto"},
      {PieceKind::Newsletter, UnitRole::Preheader, 0, "Preencabezado"},
      {PieceKind::Newsletter, UnitRole::Section, 2, "Sección 3"},
      {PieceKind::ResearchSummary, UnitRole::Section, 2, "Apartado 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(m::unit_label(c.kind, c.role, c.pos), c.label);
}

TEST(PublicationUnits, FreshUnitsAndJson) {
  // The role decides the heading, not the caller: an item loses the one it was given, and a
  // section without one gets an empty string. Null therefore means that the role has no heading,
  // and empty means that nobody has written it yet.
  EXPECT_FALSE(PublicationUnit::fresh(UnitRole::Item, std::string("h"), "t").heading);
  EXPECT_EQ(PublicationUnit::fresh(UnitRole::Section, std::nullopt, "t").heading, std::string());
  // Each call makes a new id, so two otherwise equal units can still be told apart.
  EXPECT_NE(PublicationUnit::fresh(UnitRole::Body, {}, "").id, PublicationUnit::fresh(UnitRole::Body, {}, "").id);

  // A missing heading, a null heading and an unknown key all read the same way, and a null heading
  // is left out on writing. source_ids, by contrast, is required even when empty, and the error
  // names it.
  auto a = contracts::json::from_text<PublicationUnit>(R"({"id":"a","role":"ITEM","text":"t","source_ids":[]})");
  auto b = contracts::json::from_text<PublicationUnit>(
      R"({"id":"a","role":"ITEM","heading":null,"text":"t","source_ids":[],"other":1})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(contracts::json::to_text(*a), R"({"id":"a","role":"ITEM","text":"t","source_ids":[]})");
  auto missing = contracts::json::from_text<PublicationUnit>(R"({"id":"a","role":"ITEM","text":"t"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("source_ids"), std::string::npos);
  // Role names are case-sensitive, so "item" is not accepted for ITEM.
  EXPECT_FALSE(contracts::json::from_text<PublicationUnit>(R"({"id":"a","role":"item","text":"","source_ids":[]})"));
  // The array form follows the field order: id, role, heading, text, sources. Reordering the
  // fields of the struct would change what such input means.
  auto positional = contracts::json::from_text<PublicationUnit>(R"(["a","SLIDE","h","t",["s"]])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->heading, std::string("h"));
}

// ---- normalisation -------------------------------------------------------------------------------

TEST(NormalizeUnits, CountAndLengthLimits) {
  // Sixty units is the highest count accepted.
  std::vector<PublicationUnit> sixty(60, unit("", UnitRole::Item, "x"));
  EXPECT_TRUE(m::normalize_units(PieceKind::Thread, sixty));
  // 61 units are refused before any unit is examined (the over-long text is never reached).
  auto many = sixty;
  many.push_back(unit("", UnitRole::Item, repeat("x", 70000)));
  auto refused = m::normalize_units(PieceKind::Thread, many);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, contracts::ErrorCode::InvalidInput);
  EXPECT_EQ(refused.error().message, "Una publicación no puede tener más de 60 unidades.");
  EXPECT_EQ(refused.error().recovery, std::string("Divide el contenido en varias publicaciones."));

  struct Case {
    std::string text;
    bool ok;
  };
  // The limit is 60000 characters, not bytes, so 60000 copies of "á" pass. A lone carriage return
  // counts and is not trimmed before measuring: 59999 letters plus one make 60000 and pass, while
  // 60000 plus one make 60001 and fail.
  const std::vector<Case> cases{{repeat("a", 60000), true},
                                {repeat("a", 60001), false},
                                {repeat("á", 60000), true},
                                {repeat("á", 60001), false},
                                {repeat("a", 59999) + "\r", true},
                                {repeat("a", 60000) + "\r", false}};
  for (const auto& c : cases) {
    auto got = m::normalize_units(PieceKind::PostX, {unit("u", UnitRole::Body, c.text)});
    EXPECT_EQ(bool(got), c.ok) << c.text.size();
    if (!got) {
      EXPECT_EQ(got.error().message, "Una unidad de texto es demasiado larga para guardarla.");
      EXPECT_EQ(got.error().recovery, std::string("Divide el texto en varias unidades o publicaciones."));
    }
  }
}

TEST(NormalizeUnits, RolesHeadingsAndText) {
  // The kind imposes the role. Whatever roles came in, a thread turns them into items and drops
  // their headings, because items do not have any.
  auto thread = m::normalize_units(PieceKind::Thread, {unit("a", UnitRole::Body, "x", std::string("h")),
                                                       unit("b", UnitRole::Slide, "y", std::string("h"))});
  ASSERT_TRUE(thread);
  ASSERT_EQ(thread->size(), 2u);
  for (const auto& u : *thread) {
    EXPECT_EQ(u.role, UnitRole::Item);
    EXPECT_FALSE(u.heading);
  }

  // The input is deliberately out of order. The first subject and the preheader move to the front,
  // the sections keep their relative order, and a second subject is not lost but becomes a
  // section.
  auto news = m::normalize_units(
      PieceKind::Newsletter,
      {unit("s", UnitRole::Section, "cuerpo\r\nsegunda", std::string(" Un\r\ntítulo ")),
       unit("a1", UnitRole::Subject, "uno\r\ndos"), unit("a2", UnitRole::Subject, "otro"),
       unit("p", UnitRole::Preheader, "pre\nheader", std::string("fuera"))});
  ASSERT_TRUE(news);
  ASSERT_EQ(news->size(), 4u);
  EXPECT_EQ((*news)[0].id, "a1");
  EXPECT_EQ((*news)[0].role, UnitRole::Subject);
  // Subject and preheader are single lines, so a line break inside them becomes one space, whether
  // it was written as one character or two.
  EXPECT_EQ((*news)[0].text, "uno dos");
  EXPECT_EQ((*news)[1].id, "p");
  EXPECT_EQ((*news)[1].text, "pre header");
  EXPECT_FALSE((*news)[1].heading);
  EXPECT_EQ((*news)[2].id, "s");
  // Here the carriage return and the line feed are each replaced by a space, hence the two spaces,
  // and the ends are trimmed. The section text below keeps its line break, reduced to a plain line
  // feed.
  EXPECT_EQ((*news)[2].heading, std::string("Un  título"));
  EXPECT_EQ((*news)[2].text, "cuerpo\nsegunda");
  EXPECT_EQ((*news)[3].id, "a2");
  EXPECT_EQ((*news)[3].role, UnitRole::Section);
  // The demoted subject now has a role that supports headings, so it gets an empty one instead of
  // null.
  EXPECT_EQ((*news)[3].heading, std::string());

  // Empty texts survive in multi-unit kinds.
  auto blanks = m::normalize_units(PieceKind::Thread, std::vector<PublicationUnit>(3, unit("", UnitRole::Item, "")));
  ASSERT_TRUE(blanks);
  EXPECT_EQ(blanks->size(), 3u);
}

TEST(NormalizeUnits, IdsAndSources) {
  const std::string id64(64, 'k');
  const std::string id65(65, 'k');
  // Six units cover the id rules: a duplicate, exactly 64 characters, 65 characters, only white
  // space, and white space around a name.
  auto got = m::normalize_units(
      PieceKind::Thread, {unit("dup", UnitRole::Item, "1", {}, {" s1 ", "", "s1", "s2"}),
                          unit("dup", UnitRole::Item, "2"), unit(id64, UnitRole::Item, "3"),
                          unit(id65, UnitRole::Item, "4"), unit("   ", UnitRole::Item, "5"),
                          unit(" sp ", UnitRole::Item, "6")});
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)[0].id, "dup");
  // Sources are trimmed before the empty and repeated ones are dropped, so " s1 " and "s1" count
  // as one. The order of first appearance is kept.
  EXPECT_EQ((*got)[0].source_ids, (std::vector<std::string>{"s1", "s2"}));
  // The first holder of an id keeps it and the later one gets a new id, so existing references
  // still reach the first unit.
  EXPECT_NE((*got)[1].id, "dup");
  EXPECT_EQ((*got)[2].id, id64);
  EXPECT_NE((*got)[3].id, id65);
  EXPECT_FALSE(m::blank((*got)[4].id));
  // Unlike source ids, a unit id is kept as given. It is replaced only when it is blank, too long
  // or already taken.
  EXPECT_EQ((*got)[5].id, " sp ");
  std::set<std::string> ids;
  for (const auto& u : *got) ids.insert(u.id);
  EXPECT_EQ(ids.size(), got->size());
}

TEST(NormalizeUnits, SingleTextKindsMergeIntoOneBody) {
  auto merged = m::normalize_units(PieceKind::PostLinkedin,
                                   {unit("first", UnitRole::Item, "Uno  ", {}, {"a"}), unit("b", UnitRole::Body, "  \n "),
                                    unit("c", UnitRole::Body, "\nTres", {}, {"b", "a"})});
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->size(), 1u);
  EXPECT_EQ((*merged)[0].id, "first");
  EXPECT_EQ((*merged)[0].role, UnitRole::Body);
  // Each kept text loses its trailing spaces before the blank line is added, but leading white
  // space stays: "Uno", two line feeds, then "\nTres" gives three line feeds in a row. The blank
  // middle unit adds neither text nor separator.
  EXPECT_EQ((*merged)[0].text, "Uno\n\n\nTres");
  // Sources are merged in order of first appearance, so the second "a" adds nothing.
  EXPECT_EQ((*merged)[0].source_ids, (std::vector<std::string>{"a", "b"}));

  struct Case {
    PieceKind kind;
    UnitRole role;
    std::optional<std::string> heading;
  };
  // No input still gives one empty unit, so an editor has something to write in. Its role is the
  // usual one for the kind, and its heading is empty rather than null only where the role supports
  // headings.
  for (const auto& c : std::vector<Case>{{PieceKind::Carousel, UnitRole::Slide, std::string()},
                                         {PieceKind::Thread, UnitRole::Item, std::nullopt},
                                         {PieceKind::Newsletter, UnitRole::Section, std::string()},
                                         {PieceKind::ResearchSummary, UnitRole::Section, std::string()},
                                         {PieceKind::PostX, UnitRole::Body, std::nullopt}}) {
    auto empty = m::normalize_units(c.kind, {});
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->size(), 1u);
    EXPECT_EQ((*empty)[0].role, c.role);
    EXPECT_EQ((*empty)[0].heading, c.heading);
    EXPECT_EQ((*empty)[0].text, "");
  }
}

// ---- storage ---------------------------------------------------------------------------------------

ScriptBlock block(std::string id, BK kind, std::string text, std::vector<std::string> claims = {}) {
  ScriptBlock b;
  b.id = std::move(id);
  b.kind = kind;
  b.text = std::move(text);
  b.claim_ids = std::move(claims);
  // Each block starts with a pause, so a test can see which blocks keep it after being reused and
  // which lose it.
  b.pause_ms = 300;
  return b;
}

TEST(ApplyUnits, ReusesScenesAndBlocks) {
  Script s;
  s.editor_state = "{}";
  contracts::Scene old;
  old.id = "scene-old";
  old.notes = "notas";
  // One old scene holds a heading, two texts and a note. Two of the new units point into it by
  // block id, which tests who gets to reuse the scene.
  old.blocks = {block("h-old", BK::Hook, "titular viejo", {"c-h"}), block("u1", BK::Free, "viejo", {"c1"}),
                block("u2", BK::Free, "otro"), block("n", BK::Note, "nota")};
  s.scenes = {old};
  // A unit is matched to old content through its id, which is also the id of its text block. The
  // subject and the preheader match nothing and get new scenes.
  m::apply_units(PieceKind::Newsletter, s,
                 {unit("a", UnitRole::Subject, "Asunto"), unit("p", UnitRole::Preheader, "Pre"),
                  unit("u1", UnitRole::Section, "nuevo", std::string("Titular"), {"s"}),
                  unit("u2", UnitRole::Section, "dos", std::string(""))});
  // The saved editor state is dropped, because it belongs to the blocks that have just been
  // replaced.
  EXPECT_FALSE(s.editor_state);
  ASSERT_EQ(s.scenes.size(), 4u);
  EXPECT_EQ(s.scenes[0].title, "Asunto");
  // The block kind records the role: a subject is stored as Hook and a preheader as Context, and
  // the scene title is the unit's label.
  EXPECT_EQ(s.scenes[0].blocks.at(0).kind, BK::Hook);
  EXPECT_EQ(s.scenes[1].title, "Preencabezado");
  EXPECT_EQ(s.scenes[1].blocks.at(0).kind, BK::Context);
  EXPECT_EQ(s.scenes[2].title, "Sección 1");
  // u1 is the first unit found in the old scene, so it takes over that scene together with its
  // heading block.
  EXPECT_EQ(s.scenes[2].id, "scene-old");
  ASSERT_EQ(s.scenes[2].blocks.size(), 2u);
  EXPECT_EQ(s.scenes[2].blocks[0].id, "h-old");
  // Claims stay on reused blocks even though their text is replaced, so links made earlier survive
  // an edit.
  EXPECT_EQ(s.scenes[2].blocks[0].claim_ids, (std::vector<std::string>{"c-h"}));
  EXPECT_EQ(s.scenes[2].blocks[0].text, "Titular");
  EXPECT_EQ(s.scenes[2].blocks[0].pause_ms, 300u);  // a reused heading block keeps its pause
  // The unit's sources are written to the heading block as well as the text block. Reading back
  // merges the two lists without duplicates.
  EXPECT_EQ(s.scenes[2].blocks[0].source_ids, (std::vector<std::string>{"s"}));
  EXPECT_EQ(s.scenes[2].blocks[1].id, "u1");
  EXPECT_EQ(s.scenes[2].blocks[1].claim_ids, (std::vector<std::string>{"c1"}));
  // The text block loses its pause, unlike the heading block. The old scene's notes and its note
  // block are not carried over either.
  EXPECT_FALSE(s.scenes[2].blocks[1].pause_ms);
  EXPECT_EQ(s.scenes[2].notes, "");
  // The second unit of the same old scene gets a new scene and a new heading block.
  EXPECT_EQ(s.scenes[3].title, "Sección 2");
  EXPECT_NE(s.scenes[3].id, "scene-old");
  // The heading of this unit is an empty string, not null, so it still gets a heading block of its
  // own.
  ASSERT_EQ(s.scenes[3].blocks.size(), 2u);
  EXPECT_NE(s.scenes[3].blocks[0].id, "h-old");
  EXPECT_EQ(s.scenes[3].blocks[0].kind, BK::Hook);
  EXPECT_EQ(s.scenes[3].blocks[1].id, "u2");
}

// Store then read back: the same units for every kind, over generated inputs.
TEST(ApplyUnits, RoundTripOverGeneratedUnits) {
  // The seed is fixed, so a failing round can be repeated and is identified by its number.
  std::mt19937 rng(20251218);
  // The word list mixes blanks, line breaks of both kinds and characters of several bytes. The id
  // list repeats "a" and includes an overlong, an empty and a blank id, so normalisation has
  // something to repair in many rounds.
  const std::vector<std::string> words{"", " ", "hola", "ñandú", "😀", "\n", "\r\n", "  fin  ", "#tag", "12,5 %"};
  const std::vector<std::string> ids{"", "a", "b", "a", std::string(65, 'z'), " "};
  auto pick = [&](const auto& v) { return v[rng() % v.size()]; };
  for (int round = 0; round < 400; ++round) {
    const PieceKind kind = m::publication_kinds()[rng() % m::publication_kinds().size()];
    std::vector<PublicationUnit> units;
    const std::size_t n = rng() % 7;
    for (std::size_t i = 0; i < n; ++i) {
      PublicationUnit u;
      u.id = pick(ids);
      // Picks any of the six roles by number, which relies on the enum running from 0 to 5. The
      // role often does not fit the kind, which normalisation has to correct.
      u.role = static_cast<UnitRole>(rng() % 6);
      if (rng() % 2) u.heading = pick(words) + pick(words);
      for (int w = 0; w < 3; ++w) u.text += pick(words);
      for (std::size_t k = rng() % 3; k > 0; --k) u.source_ids.push_back(pick(ids));
      units.push_back(std::move(u));
    }
    // The comparison uses the normalised units, since raw ones may change role, id or text before
    // they are stored.
    auto normal = m::normalize_units(kind, units);
    ASSERT_TRUE(normal);
    Script s;
    // The script starts in one of three states: filled from the template, holding a body paragraph
    // by paragraph, or empty. Whatever was there before must not show up in the units read back.
    if (round % 3 == 0) {
      m::apply_units(kind, s, m::template_units(kind));
    } else if (round % 3 == 1) {
      // A body held paragraph by paragraph, as made from paragraphs citing different sources.
      const std::vector<m::SeedParagraph> seed{{"uno", {"a"}}, {"dos", {}}, {pick(words) + "tres", {"b"}}};
      m::apply_units(kind, s, m::distribute(kind, m::rules_for(kind, {}, {}), "T", seed));
      // Runs after the units have been applied and with the same paragraphs, because it works on
      // the body already stored in the script.
      m::hold_paragraphs(kind, s, seed);
    }
    m::apply_units(kind, s, *normal);
    EXPECT_EQ(m::units_from_script(kind, s), *normal) << "round " << round;
    // Normalising normalised units changes nothing.
    EXPECT_EQ(m::normalize_units(kind, *normal).value(), *normal);
  }
}

TEST(UnitsFromScript, ReadingRules) {
  auto one_scene = [](std::vector<ScriptBlock> blocks) {
    Script s;
    contracts::Scene sc;
    sc.id = "sc";
    sc.blocks = std::move(blocks);
    s.scenes.push_back(std::move(sc));
    return s;
  };
  // A lone text block in a newsletter reads as a section, with an empty heading because no heading
  // block precedes it.
  auto single = m::units_from_script(PieceKind::Newsletter, one_scene({block("f", BK::Free, "x")}));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].role, UnitRole::Section);
  EXPECT_EQ(single[0].heading, std::string());

  auto h = block("h", BK::Hook, "Titular");
  h.source_ids = {"hs", "a"};
  auto f1 = block("f1", BK::Free, "uno");
  f1.source_ids = {"a"};
  // A heading block belongs only to the text that follows it, so the second text gets an empty
  // heading. The text's own sources come first and the heading's are added after them: "a" is in
  // both lists and appears once, giving a, hs.
  auto two = m::units_from_script(PieceKind::Newsletter, one_scene({h, f1, block("f2", BK::Free, "dos")}));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].heading, std::string("Titular"));
  EXPECT_EQ(two[0].source_ids, (std::vector<std::string>{"a", "hs"}));
  EXPECT_EQ(two[1].heading, std::string());

  // A single text block is returned untouched, including its trailing spaces.
  auto post = m::units_from_script(PieceKind::PostLinkedin, one_scene({block("b", BK::Free, "uno  ")}));
  EXPECT_EQ(post[0].text, "uno  ");
  // Notes and blank blocks are skipped. "uno  " loses its trailing spaces because another text
  // follows it, and the merged unit takes the id of the first block.
  auto post2 = m::units_from_script(PieceKind::PostLinkedin,
                                    one_scene({block("b", BK::Free, "uno  "), block("n", BK::Note, "nota"),
                                               block("c", BK::Free, " "), block("d", BK::Free, "dos  ")}));
  EXPECT_EQ(post2[0].id, "b");
  EXPECT_EQ(post2[0].text, "uno\n\ndos  ");  // the last text block keeps its trailing white space

  // A script without scenes still gives one usable unit with a generated id.
  auto empty = m::units_from_script(PieceKind::Thread, Script{});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].role, UnitRole::Item);
  EXPECT_FALSE(empty[0].id.empty());
}

// ---- distribution ---------------------------------------------------------------------------------

TEST(Distribution, PackSentences) {
  const std::string s20 = "Frase de veinte car.";  // 20 characters
  // Confirms the length the next case depends on: two sentences and a space make 41 characters and
  // fit in 50, while a third would make 62.
  ASSERT_EQ(m::scalars(s20), 20u);
  EXPECT_EQ(m::pack_sentences(s20 + " " + s20 + " " + s20, 50),
            (std::vector<std::string>{s20 + " " + s20, s20}));
  // The text has 9 characters, yet a limit of 5 gives the same result as 20. Very small limits do
  // not break it into single sentences.
  EXPECT_EQ(m::pack_sentences("Uno. Dos.", 5), m::pack_sentences("Uno. Dos.", 20));
  // A blank line separates pieces even when both would fit together within the limit.
  EXPECT_EQ(m::pack_sentences("Uno.\n\nDos.", 200), (std::vector<std::string>{"Uno.", "Dos."}));
  const std::string long_sentence = repeat("palabra ", 37) + "fin.";
  // This sentence has 300 characters against a limit of 100 and stays whole. Sentences are never
  // cut here, so a caller must expect pieces over the limit.
  EXPECT_EQ(m::pack_sentences(long_sentence, 100), (std::vector<std::string>{long_sentence}));
  EXPECT_TRUE(m::pack_sentences("  ", 100).empty());
}

TEST(Distribution, SplitLines) {
  // The first two lines and their line break make 9 characters and are packed together. The third
  // has 12, which is over the limit, but a single line is not cut.
  EXPECT_EQ(m::split_lines("abcd\nefgh\n123456789012", 10),
            (std::vector<std::string>{"abcd\nefgh", "123456789012"}));
  // Once the text is split, line endings become plain line feeds, and a final one does not produce
  // an empty piece.
  EXPECT_EQ(m::split_lines("abcd\r\nefgh\r\n123456789012\r\n", 10),
            (std::vector<std::string>{"abcd\nefgh", "123456789012"}));
  // A limit of 0 means no limit. An empty text gives one empty piece, whereas pack_sentences gives
  // none for blank input.
  EXPECT_EQ(m::split_lines("largo largo", 0), (std::vector<std::string>{"largo largo"}));
  EXPECT_EQ(m::split_lines("", 3), (std::vector<std::string>{""}));
  // The two-character line ending counts as one, so the text fits, and text that fits is returned
  // with its original line endings.
  EXPECT_EQ(m::split_lines("a\r\nb", 3), (std::vector<std::string>{"a\r\nb"}));  // 3 characters: fits whole
}

TEST(Distribution, ByKind) {
  const auto thread_rules = m::rules_for(PieceKind::Thread, {}, {});
  std::vector<m::SeedParagraph> paragraphs{{"Primera frase. Segunda frase.", {"s1"}}, {"  ", {"x"}}, {"Otra.", {"s2"}}};
  // Each paragraph becomes its own item although both would fit in one. The blank paragraph
  // disappears together with its source.
  auto items = m::distribute(PieceKind::Thread, thread_rules, "T", paragraphs);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "Primera frase. Segunda frase.");
  EXPECT_EQ(items[0].source_ids, (std::vector<std::string>{"s1"}));
  EXPECT_EQ(items[1].source_ids, (std::vector<std::string>{"s2"}));

  auto tiny = thread_rules;
  tiny.unit_max_chars = 5;
  auto whole = m::distribute(PieceKind::Thread, tiny, "T", {{"  Una. Dos. Tres.  ", {}}});
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].text, "Una. Dos. Tres.");
  // Blank paragraphs alone count as no material, so the thread falls back to its five template
  // units.
  EXPECT_EQ(m::distribute(PieceKind::Thread, thread_rules, "T", {{" ", {}}}).size(), 5u);

  // Without paragraphs a carousel gives only the cover, with the trimmed title as its heading, and
  // not the six slides of the template.
  const auto carousel = m::distribute(PieceKind::Carousel, m::rules_for(PieceKind::Carousel, {}, {}), " Portada ", {});
  ASSERT_EQ(carousel.size(), 1u);
  EXPECT_EQ(carousel[0].heading, std::string("Portada"));

  auto words = [](std::size_t n) { return repeat("palabra ", n); };
  // The 30-word and 10-word paragraphs cite the same sources and share a section, while the
  // 100-word one, which cites another, has its own. With the subject and the preheader that makes
  // four units.
  const auto news = m::distribute(PieceKind::Newsletter, m::rules_for(PieceKind::Newsletter, {}, {}), " Asunto ",
                                  {{words(100), {"a"}}, {words(30), {"b", "c"}}, {words(10), {"b", "c"}}});
  ASSERT_EQ(news.size(), 4u);
  EXPECT_EQ(news[0].role, UnitRole::Subject);
  EXPECT_EQ(news[0].text, "Asunto");
  EXPECT_EQ(news[1].role, UnitRole::Preheader);
  EXPECT_EQ(news[2].text, m::trim(words(100)));
  EXPECT_EQ(news[3].text, m::trim(words(30)) + "\n\n" + m::trim(words(10)));
  EXPECT_EQ(news[3].source_ids, (std::vector<std::string>{"b", "c"}));
  // One long paragraph stays in a single section, and no paragraphs at all still give one section,
  // so both cases end with three units.
  EXPECT_EQ(m::distribute(PieceKind::Newsletter, {}, "A", {{words(200), {}}}).size(), 3u);
  EXPECT_EQ(m::distribute(PieceKind::Newsletter, {}, "A", {}).size(), 3u);

  const auto research = m::distribute(PieceKind::ResearchSummary, {}, "T", paragraphs);
  ASSERT_EQ(research.size(), 4u);
  EXPECT_EQ(research[3].heading, std::string("Qué significa en la práctica"));

  // The first paragraph alone has 359 characters, more than the 280 allowed. A post is still one
  // body: nothing is cut here to fit the limit, and sources are merged in order of first
  // appearance.
  const auto x = m::distribute(PieceKind::PostX, m::rules_for(PieceKind::PostX, {}, {}), "T",
                               {{repeat("larga ", 60), {"s1"}}, {" dos ", {"s2", "s1"}}});
  ASSERT_EQ(x.size(), 1u);
  EXPECT_EQ(x[0].text, m::trim(repeat("larga ", 60)) + "\n\ndos");
  EXPECT_EQ(x[0].source_ids, (std::vector<std::string>{"s1", "s2"}));
}

TEST(Distribution, TemplatesAndScriptParagraphs) {
  struct Case {
    PieceKind kind;
    std::size_t count;
  };
  for (const auto& c : std::vector<Case>{{PieceKind::Thread, 5}, {PieceKind::Newsletter, 5}, {PieceKind::Carousel, 6},
                                         {PieceKind::ResearchSummary, 4}, {PieceKind::PostX, 1}}) {
    const auto t = m::template_units(c.kind);
    EXPECT_EQ(t.size(), c.count);
    for (const auto& u : t) EXPECT_EQ(u.text, "");
  }
  Script s;
  contracts::Scene sc;
  // Only the first block yields a paragraph, trimmed and with its sources. The note and the blank
  // text are left out.
  sc.blocks = {block("a", BK::Free, "  uno  "), block("n", BK::Note, "nota"), block("b", BK::Free, " ")};
  sc.blocks[0].source_ids = {"s"};
  s.scenes = {sc};
  EXPECT_EQ(m::script_paragraphs(s), (std::vector<m::SeedParagraph>{{"uno", {"s"}}}));
}

// ---- composition ---------------------------------------------------------------------------------

TEST(Composition, SharedCases) {
  std::ifstream in(test_paths::source_dir() + "/editorial/tests/fixtures/publication_composition.json");
  ASSERT_TRUE(in);
  std::stringstream buf;
  buf << in.rdbuf();
  auto cases = contracts::json::parse_value(buf.str());
  ASSERT_TRUE(cases);
  // Guards against a truncated or empty case file, with which the loop below would check little or
  // nothing and still pass.
  ASSERT_GE(cases->size(), 10u);
  for (const auto& c : *cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    auto kind = contracts::json::from_value<PieceKind>(c.at("kind"));
    auto units = contracts::json::from_value<std::vector<PublicationUnit>>(c.at("units"));
    ASSERT_TRUE(kind && units);
    // Only the rule fields present in the case file are filled in and the rest keep their
    // defaults, so a case can depend only on those.
    m::PublicationRules rules;
    rules.kind = *kind;
    const auto& r = c.at("rules");
    rules.max_chars = r.at("max_chars").get<std::uint32_t>();
    rules.unit_max_chars = r.at("unit_max_chars").get<std::uint32_t>();
    rules.subject_max_chars = r.at("subject_max_chars").get<std::uint32_t>();
    rules.preheader_max_chars = r.at("preheader_max_chars").get<std::uint32_t>();
    rules.references_inline = r.at("references_inline").get<bool>();
    const auto items = m::compose(*kind, rules, *units, c.at("references").get<std::vector<std::string>>(),
                                  c.at("coi").get<std::vector<std::string>>(), c.at("include_references").get<bool>(),
                                  c.at("include_coi").get<bool>(), c.at("number_units").get<bool>());
    // Both sides go through the same writer, so the layout of the case file does not affect the
    // comparison.
    EXPECT_EQ(contracts::json::write_value(contracts::json::to_value(items)), contracts::json::write_value(c.at("items")));
  }
}

TEST(Composition, TextHelpers) {
  const std::vector<PublicationUnit> units{unit("a", UnitRole::Section, " uno ", std::string(" T ")),
                                           unit("b", UnitRole::Section, " ", std::string(" ")),
                                           unit("c", UnitRole::Body, "dos", {}, {"b", "a", "c"})};
  // Headings and texts are trimmed and joined by blank lines. The second unit has only white space
  // in both, so it leaves no gap.
  EXPECT_EQ(m::full_text(units), "T\n\nuno\n\ndos");

  std::vector<m::ComposedItem> items{m::item("x", {}, std::string_view("H"), "texto", 0),
                                     m::item("y", {}, std::string_view("Solo"), "", 0),
                                     m::item("z", {}, std::nullopt, "  ", 0), m::item("w", {}, {}, " sin ", 0)};
  // A heading is followed by one line feed and items are separated by two. The item with neither
  // heading nor visible text is skipped, but the last one keeps its surrounding spaces, so texts
  // are not trimmed here.
  EXPECT_EQ(m::plain_text(items), "H\ntexto\n\nSolo\n\n sin ");

  std::vector<PublicationUnit> cited{unit("1", UnitRole::Item, "", {}, {"a", "b"}),
                                     unit("2", UnitRole::Item, "", {}, {"b", "a", "c"})};
  // The order is that of first citation across all units, so "c" comes last although its unit
  // lists "b" first.
  EXPECT_EQ(m::linked_source_ids(cited), (std::vector<std::string>{"a", "b", "c"}));

  struct Case {
    std::string text;
    std::vector<std::string> tags;
  };
  // Tags are lowercased, accented letters included, so "#Salud" and "#salud" count once. A tag of
  // digits alone is not one, nor is a sign inside a word such as a#b. Punctuation ends a tag, and
  // a doubled sign gives a single tag.
  for (const auto& c : std::vector<Case>{
           {"#Salud y #salud, #COVID19 #2024 a#b #_x", {"salud", "covid19", "_x"}},
           {"#Ñandú.#ÁRBOL", {"ñandú", "árbol"}},
           {"##doble #", {"doble"}},
           {"", {}},
       }) {
    EXPECT_EQ(m::hashtags(c.text), c.tags) << c.text;
  }
}

TEST(Composition, CharacterCounting) {
  // Counts characters rather than bytes, with a carriage return and line feed together as one. The
  // emoji takes four bytes in UTF-8 and counts as one as well.
  EXPECT_EQ(m::chars("a\r\nb"), 3u);
  EXPECT_EQ(m::chars("😀é"), 2u);
  // Trimming covers Unicode white space such as the no-break space and the line separator, not
  // just ASCII.
  EXPECT_EQ(m::trim("\u00A0 x y\u2028 "), "x y");
  EXPECT_EQ(m::trim_end("  x  "), "  x");
  EXPECT_TRUE(m::blank("\u00A0\t"));
  // The cut falls between characters: the first three take five bytes here, so cutting by bytes
  // would return the wrong text.
  EXPECT_EQ(m::first_chars("ñañá", 3), "ñañ");
}

}  // namespace

}  // namespace posts_model_test
