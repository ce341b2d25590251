// Which paragraph of a publication cites which source. A single-text body made from paragraphs that
// cite different sources is held paragraph by paragraph in the backing script (so the claims of a
// sentence see only its own paragraph's sources) and stays so through saves; newsletter sections
// gather only paragraphs that cite the same sources; creation from a script and variants keep
// each paragraph's own sources.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/stored_evidence.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/posts/model.hpp"
#include "editorial_fixture.hpp"

namespace posts_sources_test {

namespace {

namespace m = editorial::posts::model;
using contracts::PieceKind;
using contracts::Script;
using editorial_test::json;
using BK = contracts::ScriptBlockKind;

// The fixture's source check finds these texts by fragment: "Consulta" marks the advice and
// lowercase "metformina" the trial. Rewording them must keep those fragments, and none may contain
// a blank line, which would cut it into two paragraphs.
const std::string kAdvice = "Consulta siempre con tu médico antes de cambiar el tratamiento.";
const std::string kTrial = "La metformina reduce la glucemia en adultos con diabetes tipo 2.";
const std::string kExercise = "El ejercicio mejora la sensibilidad a la insulina.";

using Held = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The blocks that hold text, in order, each with its sources.
Held held(const Script& s) {
  Held out;
  for (const auto& scene : s.scenes) {
    for (const auto& b : scene.blocks) {
      // Notes and blank blocks are left out, so an expected list names body text only. An empty
      // source list stays in the pair, which lets a test tell "cites nothing" from "not there".
      if (b.kind != BK::Note && !m::blank(b.text)) out.emplace_back(b.text, b.source_ids);
    }
  }
  return out;
}

// Unlike held(), this counts blank blocks too, so an empty block left beside the text would show
// up.
std::size_t text_blocks(const Script& s) {
  std::size_t n = 0;
  for (const auto& scene : s.scenes) {
    for (const auto& b : scene.blocks) n += b.kind == BK::Note ? 0 : 1;
  }
  return n;
}

// A post made from the advice (no source), the trial (m) and the exercise (n), as creation stores it.
Script made_post() {
  const auto rules = m::rules_for(PieceKind::PostLinkedin, {}, {});
  const std::vector<m::SeedParagraph> paragraphs{{kAdvice, {}}, {kTrial, {"m"}}, {kExercise, {"n"}}};
  // distribute() joins the paragraphs into the units of the kind; for this post that is one unit
  // with the whole text and the sources of all three paragraphs.
  auto units = m::normalize_units(PieceKind::PostLinkedin, m::distribute(PieceKind::PostLinkedin, rules, "T", paragraphs));
  EXPECT_TRUE(units);
  Script s;
  m::apply_units(PieceKind::PostLinkedin, s, *units);
  // Has to follow apply_units(), which fills the script from the merged unit. The unit no longer
  // says which paragraph cites what, so the seed paragraphs are passed again to give each its own
  // block and sources.
  m::hold_paragraphs(PieceKind::PostLinkedin, s, paragraphs);
  return s;
}

// The rule is that joining the pieces with one blank line gives back the exact text. Each cut
// takes just two newlines and any extra ones open the next piece: "A.\n\n\nB." becomes "A." and
// "\nB.". Where a cut would lose a character, as with the space in "A. \n\nB.", the text stays
// whole.
TEST(BodyParagraphs, CutOnlyWhereTheTextComesBackWhole) {
  const struct {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"A.\n\nB.", {"A.", "B."}},
      {"A. \n\nB.", {"A. \n\nB."}},  // trailing space: reading the block back would drop it
      {"\n\nA.\n\nB.", {"\n\nA.", "B."}},
      {"A.\n\n\nB.", {"A.", "\nB."}},
      {"A.\n\n\n\nB.", {"A.", "\n\nB."}},
      {"A.\n\nB.\n\n", {"A.", "B.\n\n"}},
      {"A.\nB.", {"A.\nB."}},
      {"  ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const auto pieces = m::body_paragraphs(c.text);
    EXPECT_EQ(pieces, c.pieces) << c.text;
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) joined += (i ? "\n\n" : "") + pieces[i];
    // Blank text gives no pieces, so "  " cannot be rebuilt by joining and is exempt from the
    // round trip.
    if (!pieces.empty()) {
      EXPECT_EQ(joined, c.text);
    }
  }
}

TEST(HeldBody, ParagraphsMadeFromASourceCiteOnlyTheirOwn) {
  const Script s = made_post();
  EXPECT_EQ(held(s), (Held{{kAdvice, {}}, {kTrial, {"m"}}, {kExercise, {"n"}}}));
  // Reading back goes the other way: the three blocks become one unit again, with blank lines
  // between the texts and the union of the sources.
  const auto read = m::units_from_script(PieceKind::PostLinkedin, s);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].text, kAdvice + "\n\n" + kTrial + "\n\n" + kExercise);
  EXPECT_EQ(read[0].source_ids, (std::vector<std::string>{"m", "n"}));  // the post still cites both
  // The unit takes its id from the first block, so splitting the body must not leave the post
  // without a stable id.
  EXPECT_EQ(m::units_from_script(PieceKind::PostLinkedin, s)[0].id, s.scenes.at(0).blocks.at(0).id);

  // Paragraphs that all cite the same: one block, as before.
  const std::vector<m::SeedParagraph> same{{kAdvice, {"m"}}, {kTrial, {"m"}}};
  auto units = m::normalize_units(PieceKind::PostX, m::distribute(PieceKind::PostX, {}, "T", same));
  Script one;
  m::apply_units(PieceKind::PostX, one, *units);
  m::hold_paragraphs(PieceKind::PostX, one, same);
  // Counted with text_blocks() rather than held(), so that a blank leftover block would fail the
  // test.
  EXPECT_EQ(text_blocks(one), 1u);

  // Multi-unit kinds hold one unit per scene already.
  const std::vector<m::SeedParagraph> mixed{{kAdvice, {}}, {kTrial, {"m"}}};
  const auto items = m::distribute(PieceKind::Thread, m::rules_for(PieceKind::Thread, {}, {}), "T", mixed);
  Script thread;
  m::apply_units(PieceKind::Thread, thread, items);
  // The copy proves hold_paragraphs() leaves a thread entirely untouched, not merely that the
  // texts and sources still match.
  const Script before = thread;
  m::hold_paragraphs(PieceKind::Thread, thread, mixed);
  EXPECT_EQ(thread, before);
  EXPECT_EQ(held(thread), (Held{{kAdvice, {}}, {kTrial, {"m"}}}));
}

// A save brings one text and one source list for the whole post, so apply_units() has to work out
// each paragraph's sources from the blocks the script already holds.
TEST(HeldBody, SavesKeepWhatEachParagraphCites) {
  const std::string edited_trial = "La metformina reduce mucho la glucemia en adultos con diabetes tipo 2.";
  // A paragraph split in two passes its sources to both halves, and a merged one takes the union.
  // A source dropped from the unit leaves its paragraph, while a new one such as "k" is pinned to
  // none. When two old paragraphs give way to three unrelated ones, no match is made and all three
  // cite nothing.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> sources;
    Held expected;
  } cases[] = {
      {"sin cambios", kAdvice + "\n\n" + kTrial + "\n\n" + kExercise, {"m", "n"},
       {{kAdvice, {}}, {kTrial, {"m"}}, {kExercise, {"n"}}}},
      {"un párrafo editado", kAdvice + "\n\n" + edited_trial + "\n\n" + kExercise, {"m", "n"},
       {{kAdvice, {}}, {edited_trial, {"m"}}, {kExercise, {"n"}}}},
      {"el párrafo sin fuente editado", "Consulta a tu médico.\n\n" + kTrial + "\n\n" + kExercise, {"m", "n"},
       {{"Consulta a tu médico.", {}}, {kTrial, {"m"}}, {kExercise, {"n"}}}},
      {"párrafos reordenados", kExercise + "\n\n" + kAdvice + "\n\n" + kTrial, {"m", "n"},
       {{kExercise, {"n"}}, {kAdvice, {}}, {kTrial, {"m"}}}},
      {"párrafo borrado", kAdvice + "\n\n" + kExercise, {"m", "n"}, {{kAdvice, {}}, {kExercise, {"n"}}}},
      {"párrafo añadido", kAdvice + "\n\n" + kTrial + "\n\n" + kExercise + "\n\nNuevo.", {"m", "n"},
       {{kAdvice, {}}, {kTrial, {"m"}}, {kExercise, {"n"}}, {"Nuevo.", {}}}},
      {"párrafo partido", kAdvice + "\n\nLa metformina.\n\nRedujo la glucemia.\n\n" + kExercise, {"m", "n"},
       {{kAdvice, {}}, {"La metformina.", {"m"}}, {"Redujo la glucemia.", {"m"}}, {kExercise, {"n"}}}},
      {"párrafos unidos", kAdvice + "\n\n" + kTrial + " " + kExercise, {"m", "n"},
       {{kAdvice, {}}, {kTrial + " " + kExercise, {"m", "n"}}}},
      {"fuente quitada de la unidad", kAdvice + "\n\n" + kTrial + "\n\n" + kExercise, {"m"},
       {{kAdvice, {}}, {kTrial, {"m"}}, {kExercise, {}}}},
      {"fuente nueva en la unidad", kAdvice + "\n\n" + kTrial + "\n\n" + kExercise, {"m", "n", "k"},
       {{kAdvice, {}}, {kTrial, {"m"}}, {kExercise, {"n"}}}},
      {"demasiado cambiado a la vez", kAdvice + "\n\nUno.\n\nDos.\n\nTres.", {"m", "n"},
       {{kAdvice, {}}, {"Uno.", {}}, {"Dos.", {}}, {"Tres.", {}}}},
      {"líneas en blanco al final", kAdvice + "\n\n" + kTrial + "\n\n" + kExercise + "\n\n", {"m", "n"},
       {{kAdvice, {}}, {kTrial, {"m"}}, {kExercise + "\n\n", {"n"}}}},
      {"un solo párrafo", kTrial, {"m", "n"}, {{kTrial, {"m"}}}},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh post, because the result depends on the blocks held before the
    // save.
    Script s = made_post();
    auto u = m::units_from_script(PieceKind::PostLinkedin, s);
    u[0].text = c.text;
    u[0].source_ids = c.sources;
    auto normal = m::normalize_units(PieceKind::PostLinkedin, u);
    ASSERT_TRUE(normal);
    m::apply_units(PieceKind::PostLinkedin, s, *normal);
    EXPECT_EQ(held(s), c.expected) << c.name;
    // The unit must read back complete even when no paragraph carries one of its sources: with "k"
    // added, or with only the trial left and "n" still listed, the unit keeps citing it.
    EXPECT_EQ(m::units_from_script(PieceKind::PostLinkedin, s), *normal) << c.name;
    // Saving the same again changes no block.
    const Script once = s;
    m::apply_units(PieceKind::PostLinkedin, s, *normal);
    EXPECT_EQ(s, once) << c.name;
  }
}

TEST(Distribution, NewsletterSectionsGatherOnlyParagraphsCitingTheSame) {
  const auto news = m::distribute(PieceKind::Newsletter, m::rules_for(PieceKind::Newsletter, {}, {}), "Asunto",
                                  {{kAdvice, {}}, {kTrial, {"m", "n"}}, {kExercise, {"n", "m"}}, {"Cierre.", {}}});
  // Four paragraphs give three sections, found from index 2 on. The trial and the exercise share
  // one because {"m", "n"} and {"n", "m"} count as the same sources, and the first order is kept.
  // The advice and "Cierre." both cite nothing but stay apart, since gathering them would move
  // text past the cited section.
  ASSERT_EQ(news.size(), 5u);
  EXPECT_EQ(news[2].text, kAdvice);
  EXPECT_TRUE(news[2].source_ids.empty());
  EXPECT_EQ(news[3].text, kTrial + "\n\n" + kExercise);
  EXPECT_EQ(news[3].source_ids, (std::vector<std::string>{"m", "n"}));
  EXPECT_EQ(news[4].text, "Cierre.");
  EXPECT_TRUE(news[4].source_ids.empty());
}

// ---- through the commands ---------------------------------------------------------------------

class PublicationSourcesTest : public editorial_test::EditorialTest {
 protected:
  void SetUp() override {
    // Runs first because the lines below write through ctx_, which this class does not set up
    // itself.
    EditorialTest::SetUp();
    contracts::evidence::SourceRecord trial;
    trial.id = "ensayo";
    trial.title = "Metformina frente a placebo";
    trial.journal = "Diabetes Care";
    trial.year = 2019;
    trial.retrieved_at = trial.last_checked_at = "2025-01-01T00:00:00Z";
    ASSERT_TRUE(ctx_->store->put(trial));

    // Two blocks: the trial cites the source, the advice cites nothing.
    Script s;
    s.id = "guion";
    s.title = "Metformina";
    contracts::Scene scene;
    scene.id = "escena";
    contracts::ScriptBlock a;
    a.id = "b-ensayo";
    a.text = kTrial;
    a.source_ids = {"ensayo"};
    contracts::ScriptBlock b;
    b.id = "b-consejo";
    b.text = kAdvice;
    // The trial comes first here, the reverse of made_post(), so the post's text is expected to
    // start with it.
    scene.blocks = {a, b};
    s.scenes = {scene};
    s.created_at = s.updated_at = "2025-01-01T00:00:00Z";
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
    // half-filled store.
    ASSERT_TRUE(ctx_->store->put(s));
  }

  Script backing(const json& publication) {
    // Reads the script from the store instead of trusting the command's reply, so the checks see
    // what was really saved. If it is missing, the empty script returned also fails
    // expect_own_sources().
    auto s = ctx_->store->get<Script>(publication["script_id"].get<std::string>());
    EXPECT_TRUE(s);
    return s ? *s : Script{};
  }

  // Every block that holds the advice cites nothing, every one that holds the trial cites it.
  void expect_own_sources(const Script& s, const std::string& what) {
    // Without these flags a script that had lost both texts would pass, as the loop would have
    // nothing to check.
    bool advice = false;
    bool trial = false;
    for (const auto& scene : s.scenes) {
      for (const auto& b : scene.blocks) {
        // Matching a fragment lets the check work on edited text too. A block holding both texts
        // fails, since it would have to cite nothing and "ensayo" at once.
        if (b.text.find("Consulta") != std::string::npos) {
          advice = true;
          EXPECT_TRUE(b.source_ids.empty()) << what << ": " << b.text;
        }
        if (b.text.find("metformina") != std::string::npos) {
          trial = true;
          EXPECT_EQ(b.source_ids, std::vector<std::string>{"ensayo"}) << what << ": " << b.text;
        }
      }
    }
    EXPECT_TRUE(advice && trial) << what;
  }
};

TEST_F(PublicationSourcesTest, CreationFromAScriptKeepsEachBlocksOwnSources) {
  for (const char* kind : {"POST_LINKEDIN", "POST_X", "NEWSLETTER", "THREAD", "CAROUSEL"}) {
    auto p = ok("editorial.publication_create", {{"kind", kind}, {"origin_kind", "SCRIPT"}, {"origin_id", "guion"}});
    expect_own_sources(backing(p), kind);
    // The publication as a whole still cites the source, for its references.
    std::vector<std::string> cited;
    // The citation may sit on any unit, as kinds with several units keep the advice and the trial
    // apart.
    for (const auto& u : p["units"]) {
      for (const auto& id : u["source_ids"]) cited.push_back(id);
    }
    EXPECT_NE(std::find(cited.begin(), cited.end(), "ensayo"), cited.end()) << kind;
  }
}

TEST_F(PublicationSourcesTest, SavesAndVariantsOfAPostKeepThem) {
  auto post = ok("editorial.publication_create", {{"kind", "POST_LINKEDIN"}, {"origin_kind", "SCRIPT"}, {"origin_id", "guion"}});
  ASSERT_EQ(post["units"].size(), 1u);
  EXPECT_EQ(post["units"][0]["text"], kTrial + "\n\n" + kAdvice);
  EXPECT_EQ(post["units"][0]["source_ids"], json({"ensayo"}));

  auto units = post["units"];
  // Only the advice changes, while the unit still lists "ensayo". The save must therefore
  // recognise the edited paragraph as the uncited one and not give it the unit's source.
  units[0]["text"] = kTrial + "\n\nConsulta siempre con tu médico o farmacéutico antes de cambiar el tratamiento.";
  auto saved = ok("editorial.publication_save", {{"piece_id", post["piece"]["id"]},
                                                 {"title", post["piece"]["title"]},
                                                 {"audience", post["audience"]},
                                                 {"length_goal", post["length_goal"]},
                                                 {"brief", post["brief"]},
                                                 {"include_references", post["include_references"]},
                                                 {"include_coi", post["include_coi"]},
                                                 {"number_units", post["number_units"]},
                                                 {"units", units}});
  EXPECT_EQ(saved["units"], units);
  expect_own_sources(backing(saved), "guardado");

  auto patients = ok("editorial.publication_variant_create", {{"piece_id", post["piece"]["id"]}, {"audience", "PATIENTS"}});
  expect_own_sources(backing(patients), "variante de audiencia");
  // The variant is made after the save, so it must carry the edited advice and not the text from
  // creation.
  EXPECT_EQ(patients["units"][0]["text"], units[0]["text"]);
  // Changing the kind redistributes the post's one unit over several, which works only if the
  // sources are taken paragraph by paragraph; the unit's own list would make the advice cite the
  // trial's source.
  auto thread = ok("editorial.publication_variant_create", {{"piece_id", post["piece"]["id"]}, {"kind", "THREAD"}});
  expect_own_sources(backing(thread), "variante en hilo");
}

}  // namespace

}  // namespace posts_sources_test
