// Script structure repair, word and time figures, the pace from the brand voice, the content digest
// and the built-in templates.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/json/dialect.hpp"
#include "core/store/stored_brand.hpp"
#include "editorial/profile/profile.hpp"
#include "editorial/scripts/model.hpp"
#include "editorial/scripts/templates.hpp"
#include "editorial_fixture.hpp"

namespace script_model_test {

namespace {

namespace sc = editorial::scripts;
using contracts::Script;
using contracts::ScriptBlock;
using K = contracts::ScriptBlockKind;

// Only the fields given here are set; claim ids, hints and the pause keep their defaults. The id
// is taken as it comes, so a test can pass a blank or repeated one on purpose.
ScriptBlock block(std::string id, K kind, std::string text, std::vector<std::string> sources = {}) {
  ScriptBlock b;
  b.id = std::move(id);
  b.kind = kind;
  b.text = std::move(text);
  b.source_ids = std::move(sources);
  return b;
}

// The scene id is fixed at "sc1", so a block with that id collides with its scene. Neither
// normalize nor recompute runs here: each test calls the step it checks.
Script one_scene(std::vector<ScriptBlock> blocks, std::string title = "T", std::string scene_title = "Escena",
                 std::string notes = "") {
  Script s;
  s.title = std::move(title);
  contracts::Scene scene;
  scene.id = "sc1";
  scene.title = std::move(scene_title);
  scene.notes = std::move(notes);
  scene.blocks = std::move(blocks);
  s.scenes.push_back(std::move(scene));
  return s;
}

// Joins n words with single spaces and none at the ends, so the word count is exactly n; words(0)
// gives "".
std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " palabra" : "palabra");
  return out;
}

TEST(ScriptNormalize, AddsTheFirstSceneToAnEmptyScript) {
  Script s;
  // The no-break space between the two plain ones must be trimmed as well, or the title would not
  // count as blank and the default would not be used.
  s.title = " \u00a0 ";
  sc::normalize(s);
  ASSERT_EQ(s.scenes.size(), 1u);
  EXPECT_EQ(s.scenes[0].title, "Escena 1");
  EXPECT_EQ(s.scenes[0].id.size(), 36u);
  EXPECT_TRUE(s.scenes[0].blocks.empty());
  EXPECT_EQ(s.title, "Guion sin título");
}

TEST(ScriptNormalize, OneIdSetForScenesAndBlocks) {
  // Four id cases at once: a block that repeats its scene's id, a blank id, and two blocks sharing
  // " x ". Ids are claimed in order, scene before its blocks, so the first holder keeps the id and
  // a later one gets a new one.
  Script s = one_scene({block("sc1", K::Hook, "a", {"s1"}), block("   ", K::Thesis, "b"),
                        block(" x ", K::Free, "c"), block(" x ", K::Free, "d")},
                       "  Título  ", "  Apertura ");
  s.scenes[0].blocks[0].claim_ids = {"c1"};
  s.scenes[0].blocks[0].pronunciation = {{"OMS", "o eme ese"}};
  s.scenes[0].blocks[2].claim_ids = {"c2"};
  contracts::Scene second;
  second.id = "sc1";
  second.title = "   ";
  s.scenes.push_back(second);
  sc::normalize(s);

  EXPECT_EQ(s.title, "Título");
  EXPECT_EQ(s.scenes[0].id, "sc1");
  EXPECT_EQ(s.scenes[0].title, "Apertura");
  const auto& b = s.scenes[0].blocks;
  EXPECT_NE(b[0].id, "sc1");  // taken by the scene
  // A block that gets a new id loses its claims but keeps its sources and hints. b[2] keeps its id
  // and therefore its claims too.
  EXPECT_TRUE(b[0].claim_ids.empty());
  EXPECT_EQ(b[0].source_ids, std::vector<std::string>{"s1"});
  EXPECT_EQ(b[0].pronunciation.size(), 1u);
  EXPECT_NE(b[1].id, "   ");
  EXPECT_EQ(b[2].id, " x ");  // kept with its spaces
  EXPECT_EQ(b[2].claim_ids, std::vector<std::string>{"c2"});
  EXPECT_NE(b[3].id, " x ");
  EXPECT_NE(s.scenes[1].id, "sc1");
  // A blank scene title is trimmed to "" and stays that way; "Escena 1" is only for the scene that
  // normalize adds to a script with none.
  EXPECT_EQ(s.scenes[1].title, "");
  std::set<std::string> ids{s.scenes[0].id, s.scenes[1].id};
  for (const auto& x : b) ids.insert(x.id);
  // Two scenes and four blocks make six ids; one repeat anywhere would make the set smaller.
  EXPECT_EQ(ids.size(), 6u);
}

TEST(ScriptNormalize, DropsAdjacentRepeatsAndBlankHints) {
  // Only neighbours are compared: s1 s1 s2 s1 becomes s1 s2 s1, so the later s1 survives and the
  // order holds.
  Script s = one_scene({block("b1", K::Free, "", {"s1", "s1", "s2", "s1"})});
  // A hint is dropped for a blank term, not for a missing reading: "ADN" with an empty reading
  // stays.
  s.scenes[0].blocks[0].pronunciation = {{"  ", "nada"}, {"ADN", ""}};
  sc::normalize(s);
  EXPECT_EQ(s.scenes[0].blocks[0].source_ids, (std::vector<std::string>{"s1", "s2", "s1"}));
  ASSERT_EQ(s.scenes[0].blocks[0].pronunciation.size(), 1u);
  EXPECT_EQ(s.scenes[0].blocks[0].pronunciation[0].term, "ADN");
}

// Every save goes through here: NUL, ESC and direction overrides never reach a stored title.
TEST(ScriptNormalize, TitlesLoseControlCharacters) {
  using namespace std::string_literals;
  // The s suffix keeps the whole literal; built from a plain char pointer, the string would end at
  // the \0. Only the ESC byte of the colour sequence is a control character, so its printable tail
  // "[0m" stays in the expected title.
  Script s = one_scene({block("b1", K::Free, "texto")}, " Gui\0on\x1b[0m \u202Efdp "s, "\u2067Apertura\t\x07");
  sc::normalize(s);
  EXPECT_EQ(s.title, "Guion[0m fdp");
  EXPECT_EQ(s.scenes[0].title, "Apertura");
  // With nothing but control characters the title ends up empty and gets the default, so the
  // stripping has to come before the check for a blank title.
  Script only = one_scene({block("b1", K::Free, "texto")}, "\0\x1b"s, "Escena");
  sc::normalize(only);
  EXPECT_EQ(only.title, "Guion sin título");
}

TEST(ScriptRecompute, WordsPausesAndPace) {
  struct Case {
    const char* name;
    std::uint16_t pace;
    std::vector<ScriptBlock> blocks;
    float seconds;
    std::uint32_t words;
  };
  // Takes the block by value and returns the changed copy, so a pause can be added inside the
  // table below.
  auto paused = [](ScriptBlock b, std::uint32_t ms) {
    b.pause_ms = ms;
    return b;
  };
  // Seconds are words * 60 / pace plus the pauses. The pace is held between 80 and 260: at 40 the
  // 150 words take 150 * 60 / 80 = 112.5 s. In the last case 15 words take 6 s and the 500 ms
  // pause makes 6.5 s, while the note adds neither words nor time, as a note's own pause does not
  // count either.
  const std::vector<Case> cases = {
      {"150 words at 150", 150, {block("a", K::Hook, words(150))}, 60.0f, 150},
      {"pace below the floor", 40, {block("a", K::Hook, words(150))}, 112.5f, 150},
      {"pace above the ceiling", 400, {block("a", K::Hook, words(150))}, 150.0f * 60.0f / 260.0f, 150},
      {"pause alone", 150, {paused(block("a", K::Free, ""), 1500)}, 1.5f, 0},
      {"notes count nothing", 150, {paused(block("a", K::Note, words(30)), 4000)}, 0.0f, 0},
      {"pause and words", 150, {paused(block("a", K::Thesis, words(15)), 500), block("b", K::Note, "x y")}, 6.5f, 15},
  };
  for (const auto& c : cases) {
    Script s = one_scene(c.blocks);
    // Stale totals go in first, to show that recompute replaces them and does not add to them.
    s.word_count = 999;
    s.estimated_seconds = 999;
    sc::recompute(s, c.pace);
    EXPECT_FLOAT_EQ(s.scenes[0].estimated_seconds, c.seconds) << c.name;
    EXPECT_EQ(s.word_count, c.words) << c.name;
    EXPECT_FLOAT_EQ(s.estimated_seconds, c.seconds) << c.name;
  }
}

TEST(ScriptRecompute, ScriptTotalsAddTheScenes) {
  Script s = one_scene({block("a", K::Hook, words(10))});
  // The copy repeats the scene and block ids, which does not matter here: recompute only adds up.
  // At 150 words a minute, 10 words take 4 s and 20 take 8 s.
  s.scenes.push_back(s.scenes[0]);
  s.scenes[1].blocks[0].text = words(20);
  sc::recompute(s, 150);
  EXPECT_EQ(s.word_count, 30u);
  EXPECT_FLOAT_EQ(s.estimated_seconds, 4.0f + 8.0f);
  // Without scenes there is nothing to add, and the old count must still drop to zero.
  Script empty;
  empty.word_count = 5;
  sc::recompute(empty, 150);
  EXPECT_EQ(empty.word_count, 0u);
  EXPECT_EQ(empty.estimated_seconds, 0.0f);
}

TEST(ScriptFingerprint, GoldenAndWhatItCovers) {
  const Script base = one_scene({block("b1", K::Hook, "Hola", {"s1", "s2"})});
  // The exact digest is pinned, so a change in which fields are hashed, or in their order, fails
  // here even if every comparison between two scripts would still agree.
  const std::string golden = "a000eed1ab2dc5ca5415d14aaac4eff7e0bbec1178545b99cd52e5c76b920eea";
  EXPECT_EQ(sc::content_fingerprint(base), golden);

  // Each edit works on its own copy of base, so the checks do not build on one another.
  auto same = [&](auto edit) {
    Script s = base;
    edit(s);
    return sc::content_fingerprint(s) == golden;
  };
  // The first six edits touch what the digest leaves out: pause, claims, hints, status, kind and
  // scene id.
  EXPECT_TRUE(same([](Script& s) { s.scenes[0].blocks[0].pause_ms = 700; }));
  EXPECT_TRUE(same([](Script& s) { s.scenes[0].blocks[0].claim_ids = {"c"}; }));
  EXPECT_TRUE(same([](Script& s) { s.scenes[0].blocks[0].pronunciation = {{"Hola", "ola"}}; }));
  EXPECT_TRUE(same([](Script& s) { s.status = contracts::ScriptStatus::Approved; }));
  EXPECT_TRUE(same([](Script& s) { s.kind = contracts::PieceKind::Thread; }));
  EXPECT_TRUE(same([](Script& s) { s.scenes[0].id = "other"; }));
  // no separators: moving the end of the scene title into its notes is invisible
  EXPECT_TRUE(same([](Script& s) {
    // "Esce" followed by "na" hashes the same characters as "Escena" followed by the empty notes
    // of base.
    s.scenes[0].title = "Esce";
    s.scenes[0].notes = "na";
  }));
  // Notes, block kind, sources and block id are all covered. The block id counts although the
  // scene id above does not.
  EXPECT_FALSE(same([](Script& s) { s.scenes[0].notes = "n"; }));
  EXPECT_FALSE(same([](Script& s) { s.scenes[0].blocks[0].kind = K::Thesis; }));
  EXPECT_FALSE(same([](Script& s) { s.scenes[0].blocks[0].source_ids = {"s1"}; }));
  EXPECT_FALSE(same([](Script& s) { s.scenes[0].blocks[0].id = "b2"; }));
}

TEST(ScriptTemplates, TheTenTemplates) {
  const auto list = sc::templates();
  // Must stop the test on a mismatch, because the loop indexes ids and shapes by position in the
  // list.
  ASSERT_EQ(list.size(), 10u);
  const std::vector<std::string> ids = {"video_corto", "video_largo", "tutorial_pantalla", "post_linkedin", "hilo",
                                        "newsletter",  "carrusel",    "congreso",          "resumen_investigacion",
                                        "en_blanco"};
  // Blocks per scene, in order: "3 2 2 2" is four scenes, the first with three blocks.
  const std::vector<std::string> shapes = {"7", "3 2 2 2", "2 4 2", "5", "6", "2 3 2", "1 4 2", "2 3 1 1", "5", "1"};
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].id, ids[i]);
    std::string shape;
    for (const auto& scene : list[i].scenes) {
      shape += (shape.empty() ? "" : " ") + std::to_string(scene.blocks.size());
      for (const auto& b : scene.blocks) EXPECT_EQ(b.guidance, sc::guidance(b.kind)) << list[i].id;
    }
    EXPECT_EQ(shape, shapes[i]) << list[i].id;
    EXPECT_FALSE(list[i].publication_kind);
  }
  // The literal is split after \x93 because a hex escape takes every hex digit that follows, and
  // the 9 and 0 of "90" would be read as part of it.
  EXPECT_EQ(list[0].description,
            "60\xe2\x80\x93" "90 s. Gancho, contexto, tesis, explicación, límites, cierre y llamada a la acción.");
  EXPECT_EQ(list[6].scenes[1].title, "Vazirud");
  EXPECT_EQ(list[9].kind, contracts::PieceKind::Script);
  EXPECT_EQ(sc::guidance(K::Note), "Nota para improvisar: no se lee en el teleprompter.");
  const auto value = contracts::json::to_value(list[0]);
  // An unset optional is left out of the JSON altogether, not written as null.
  EXPECT_FALSE(value.contains("publication_kind"));
}

TEST(ScriptTemplates, InstantiationGivesFreshEmptyBlocks) {
  const auto list = sc::templates();
  std::set<std::string> ids;
  std::size_t blocks = 0;
  // The second template has the shape "3 2 2 2": 9 blocks in 4 scenes, so 13 different ids are
  // expected below. A reused id would make the set smaller.
  for (const auto& tpl : list[1].scenes) {
    const auto scene = sc::instantiate(tpl);
    EXPECT_EQ(scene.title, tpl.title);
    EXPECT_EQ(scene.notes, "");
    ids.insert(scene.id);
    for (std::size_t i = 0; i < scene.blocks.size(); ++i) {
      const auto& b = scene.blocks[i];
      EXPECT_EQ(b.kind, tpl.blocks[i].kind);
      EXPECT_TRUE(b.text.empty() && b.claim_ids.empty() && b.source_ids.empty() && b.pronunciation.empty());
      EXPECT_FALSE(b.pause_ms);
      ids.insert(b.id);
      ++blocks;
    }
  }
  EXPECT_EQ(blocks, 9u);
  EXPECT_EQ(ids.size(), 13u);
}

class ScriptPaceTest : public editorial_test::EditorialTest {};

TEST_F(ScriptPaceTest, PaceFromTheBrandVoice) {
  EXPECT_EQ(sc::pace_wpm(*ctx_), 150);  // no profile yet
  // A stored 79 is below the lowest accepted pace and gives the default 150; it is not raised to
  // 80. The 300 comes back unchanged, since the ceiling of 260 belongs to recompute.
  for (auto [stored, expected] : std::vector<std::pair<int, int>>{{79, 150}, {80, 80}, {300, 300}}) {
    // Succeeds in the first round too, when no profile has been stored yet.
    auto p = editorial::profile::get(*ctx_);
    ASSERT_TRUE(p);
    p->voice.pace_wpm = static_cast<std::uint16_t>(stored);
    ASSERT_TRUE(ctx_->store->put(*p));  // stored as is, past the profile's own checks
    EXPECT_EQ(sc::pace_wpm(*ctx_), expected) << stored;
  }
  // Uses the 300 left in the store by the last round of the loop, so that value has to stay last
  // in the list.
  Script s = one_scene({block("a", K::Hook, words(260))});
  sc::recompute(s, sc::pace_wpm(*ctx_));  // 300 is used as 260
  EXPECT_FLOAT_EQ(s.estimated_seconds, 60.0f);
}

}  // namespace

}  // namespace script_model_test
