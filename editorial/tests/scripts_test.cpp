// Scripts through their commands on a real database with a fixed clock: creation from templates,
// saving with the approval demotion and the throttled automatic version, named versions, version
// reads and restores, duplicates, status changes and deletion with the rows that go with it.
#include <algorithm>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/ids.hpp"
#include "contracts/json/dialect.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/scripts/scripts.hpp"
#include "editorial_fixture.hpp"

namespace scripts_test {

namespace {

using contracts::ErrorCode;
using contracts::Script;
using editorial_test::json;
namespace sc = editorial::scripts;

// The time that the replaced clock reports. A test moves time by assigning a new string here;
// nothing advances on its own.
std::string g_now;
std::string fixed_clock() { return g_now; }

class ScriptsTest : public editorial_test::EditorialTest {
 protected:
  // The time is set before the clock is installed, so no command in a test sees the value left by
  // the one before.
  void SetUp() override {
    EditorialTest::SetUp();
    g_now = "2025-03-01T10:00:00Z";
    sc::set_clock(&fixed_clock);
  }
  void TearDown() override {
    // A null clock brings back the system time, so the frozen one does not reach tests that run
    // later in the same process.
    sc::set_clock(nullptr);
    EditorialTest::TearDown();
  }

  json create(json args) { return ok("editorial.script_create", args); }
  // A parse failure is recorded and an empty script returned, so the helper can be used inside
  // expressions without dereferencing a missing value.
  Script read(const json& value) {
    auto s = contracts::json::from_value<Script>(value);
    EXPECT_TRUE(s) << value.dump();
    return s ? *s : Script{};
  }
  // Reads the row straight from the store, past the commands, to compare what was written with
  // what a command answered.
  Script stored(const std::string& id) {
    auto s = ctx_->store->get<Script>(id);
    EXPECT_TRUE(s);
    return s ? *s : Script{};
  }
  // Returns the script as the command answered it, with the repaired structure and new figures.
  // Tests carry on from this copy, because the one they sent is then out of date.
  Script save(Script s) { return read(ok("editorial.script_save", {{"script", contracts::json::to_value(s)}})); }
  // Summaries of the history, oldest first.
  std::vector<std::string> summaries(const std::string& id) {
    // Ordered by entry number, which starts at 1, while the vector starts at 0: element i is entry
    // i + 1.
    return texts("SELECT summary FROM entity_history WHERE entity_type = 'script' AND entity_id = '" + id +
                 "' ORDER BY version");
  }
  // Moves all entries of the script to one time, the newest among them. This sets the age that the
  // automatic version rule sees without waiting.
  void history_at(const std::string& id, const std::string& at) {
    sql("UPDATE entity_history SET created_at = '" + at + "' WHERE entity_type = 'script' AND entity_id = '" + id + "'");
  }
  // A stored script with one spoken block of `text`.
  Script with_text(const std::string& text, const std::string& title = "Guion") {
    // The "en_blanco" template has one scene with one block, so the index below is valid. The save
    // runs at the same clock time as the creation, too soon for an automatic version: the history
    // holds only "Creación", with the text still empty.
    Script s = read(create({{"title", title}, {"template_id", "en_blanco"}}));
    s.scenes[0].blocks[0].text = text;
    return save(s);
  }
};

TEST_F(ScriptsTest, CreateWithOnlyATitle) {
  // With neither template nor kind, the script gets the short video with its single scene of seven
  // blocks. Their texts are empty, hence zero words and zero seconds.
  auto s = read(create({{"title", "Vacunas"}}));
  EXPECT_EQ(s.title, "Vacunas");
  ASSERT_EQ(s.scenes.size(), 1u);
  EXPECT_EQ(s.scenes[0].title, "Toma única");
  ASSERT_EQ(s.scenes[0].blocks.size(), 7u);
  EXPECT_EQ(s.scenes[0].blocks[0].kind, contracts::ScriptBlockKind::Hook);
  EXPECT_EQ(s.scenes[0].blocks[6].kind, contracts::ScriptBlockKind::CallToAction);
  EXPECT_EQ(s.kind, contracts::PieceKind::ShortVideoVertical);
  EXPECT_EQ(s.audience, contracts::Audience::GeneralPublic);
  EXPECT_EQ(s.status, contracts::ScriptStatus::Draft);
  EXPECT_EQ(s.version, 1u);
  EXPECT_EQ(s.word_count, 0u);
  EXPECT_EQ(s.estimated_seconds, 0.0f);
  EXPECT_EQ(s.created_at, "2025-03-01T10:00:00Z");
  EXPECT_EQ(s.updated_at, s.created_at);
  EXPECT_FALSE(s.line_id);
  // The answer and the stored row must agree in every field, so the caller can go on editing the
  // answer without loading the script again.
  EXPECT_EQ(stored(s.id), s);
  EXPECT_EQ(summaries(s.id), std::vector<std::string>{"Creación"});
}

TEST_F(ScriptsTest, CreateChoosesTheTemplate) {
  struct Case {
    json args;
    const char* first_scene;
    contracts::PieceKind kind;
  };
  // A kind alone picks the matching template, and POST_X gets a scene called "Escena 1". When
  // template and kind are both given, the scenes come from the template and the kind from the
  // argument; a template alone brings its own kind. The last case passes the arguments by
  // position, with null for those left out.
  const std::vector<Case> cases = {
      {{{"title", "a"}, {"kind", "NEWSLETTER"}}, "Entradilla", contracts::PieceKind::Newsletter},
      {{{"title", "a"}, {"kind", "POST_X"}}, "Escena 1", contracts::PieceKind::PostX},
      {{{"title", "a"}, {"template_id", "congreso"}, {"kind", "POST_LINKEDIN"}}, "Pregunta",
       contracts::PieceKind::PostLinkedin},
      {{{"title", "a"}, {"template_id", "congreso"}}, "Pregunta", contracts::PieceKind::SlideDeck},
      {json::array({"a", nullptr, "THREAD", "PATIENTS", nullptr, "", nullptr}), "Hilo", contracts::PieceKind::Thread},
  };
  for (const auto& c : cases) {
    auto s = read(create(c.args));
    EXPECT_EQ(s.scenes.at(0).title, c.first_scene) << c.args.dump();
    EXPECT_EQ(s.kind, c.kind) << c.args.dump();
    EXPECT_FALSE(s.line_id) << c.args.dump();
  }
  // Template ids are matched by exact case, so "Congreso" is refused although "congreso" exists.
  auto e = err("editorial.script_create", {{"title", "a"}, {"template_id", "Congreso"}});
  EXPECT_EQ(e.code, ErrorCode::InvalidInput);
  EXPECT_EQ(e.message, "La plantilla no existe.");
  // An empty project id is looked up like any other and not found; it does not mean "no project".
  e = err("editorial.script_create", {{"title", "a"}, {"project_id", ""}});
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "No se ha encontrado: proyecto");
  expect_invalid_args("editorial.script_create", {{"template_id", "congreso"}});
  // One row for each of the five cases above: the three refused calls stored nothing.
  EXPECT_EQ(count("scripts"), 5);
}

TEST_F(ScriptsTest, CreateTitleSeedAndLine) {
  // Blank text counts as absent: the title gets the default, and the seed adds no block to the
  // template's seven.
  auto s = read(create({{"title", "   "}, {"seed_text", "  \n "}, {"line_id", "l1"}}));
  EXPECT_EQ(s.title, "Guion sin título");
  EXPECT_EQ(s.scenes[0].blocks.size(), 7u);
  EXPECT_EQ(s.line_id, "l1");
  s = read(create({{"title", "a"}, {"seed_text", "  idea  "}}));
  // The trimmed seed goes in as a note ahead of the seven template blocks, making eight. Notes are
  // not spoken, so the word count stays at 0.
  ASSERT_EQ(s.scenes[0].blocks.size(), 8u);
  EXPECT_EQ(s.scenes[0].blocks[0].kind, contracts::ScriptBlockKind::Note);
  EXPECT_EQ(s.scenes[0].blocks[0].text, "idea");
  EXPECT_EQ(s.word_count, 0u);
}

TEST_F(ScriptsTest, SaveKeepsWhatTheEditorMayNotChange) {
  auto s = read(create({{"title", "a"}}));
  Script edited = s;
  // Each of these fields is owned by the command. The values sent are ignored in favour of the
  // stored ones, or worked out again in the case of the word count.
  edited.version = 9;
  edited.created_at = "2000-01-01T00:00:00Z";
  edited.variant_of = "otro";
  edited.word_count = 77;
  // Saving goes through the same repair as normalize, so a script sent without scenes is stored
  // with one empty scene.
  edited.scenes.clear();
  g_now = "2025-03-01T10:00:05Z";
  auto saved = save(edited);
  EXPECT_EQ(saved.version, 1u);
  EXPECT_EQ(saved.created_at, s.created_at);
  EXPECT_FALSE(saved.variant_of);
  EXPECT_EQ(saved.word_count, 0u);
  EXPECT_EQ(saved.updated_at, "2025-03-01T10:00:05Z");
  ASSERT_EQ(saved.scenes.size(), 1u);
  EXPECT_EQ(saved.scenes[0].title, "Escena 1");
  EXPECT_EQ(stored(s.id), saved);

  // Saving never creates: an id with no stored row is an error, not a new script.
  Script unknown = s;
  unknown.id = "nadie";
  auto e = err("editorial.script_save", {{"script", contracts::json::to_value(unknown)}});
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "No se ha encontrado: script");
}

TEST_F(ScriptsTest, SaveStatusRules) {
  Script s = with_text("Una frase corta.");
  ASSERT_EQ(s.word_count, 3u);
  // approving with no content change keeps APPROVED
  s.status = contracts::ScriptStatus::Approved;
  // Here the status is the only difference from the stored script, so the approval sent by the
  // editor is accepted.
  s = save(s);
  EXPECT_EQ(s.status, contracts::ScriptStatus::Approved);
  // unchanged content: no demotion
  s = save(s);
  EXPECT_EQ(s.status, contracts::ScriptStatus::Approved);
  // a content change on an approved script demotes it
  s.scenes[0].blocks[0].text = "Otra frase.";
  // The copy still says APPROVED when it is sent; it is the save that compares the content and
  // turns it into a draft.
  s = save(s);
  EXPECT_EQ(s.status, contracts::ScriptStatus::Draft);
  // archived stays archived: refused, nothing stored
  ASSERT_TRUE(sc::set_status(*ctx_, s.id, contracts::ScriptStatus::Archived));
  Script archived = stored(s.id);
  Script again = archived;
  // The copy still carries ARCHIVED, so this is an edit of an archived script and not a request to
  // take it out.
  again.title = "nuevo";
  auto e = err("editorial.script_save", {{"script", contracts::json::to_value(again)}});
  EXPECT_EQ(e.code, ErrorCode::Conflict);
  EXPECT_EQ(e.message, "El guion está archivado. Restáuralo para editarlo.");
  EXPECT_EQ(stored(s.id), archived);
  // sending another status takes it out of the archive
  again.status = contracts::ScriptStatus::Draft;
  // This copy was taken after the archiving, so its DRAFT is a deliberate change. The next test
  // sends DRAFT from a copy taken before the archiving, and there it is refused.
  EXPECT_EQ(save(again).title, "nuevo");
}

TEST_F(ScriptsTest, ACopyOlderThanTheStoredScriptKeepsItsStatusAndItsContent) {
  using St = contracts::ScriptStatus;
  struct Case {
    std::optional<St> stored;  // set through the status command after the copy was taken; none:
                               // a named version was taken instead
    St carried;                // the status the old copy sends
    bool new_text;             // whether the old copy also changes the text
    bool refused;              // CONFLICT, nothing stored
    St result;
    std::size_t new_entries;  // history entries the save adds
  };
  // A status carried by an old copy is not applied, whichever way it differs: DRAFT does not undo
  // an archive or an approval, and ARCHIVED does not archive a draft. Only new text has an effect,
  // and on an archived script not even that. A changed text adds two entries when the stored text
  // is not in the history yet.
  const std::vector<Case> cases = {
      {St::Archived, St::Draft, false, true, St::Archived, 0},
      {St::Archived, St::Draft, true, true, St::Archived, 0},
      {St::Approved, St::Draft, false, false, St::Approved, 0},
      {St::Approved, St::Draft, true, false, St::Draft, 2},  // a changed text still loses the approval
      {St::Draft, St::Archived, true, false, St::Draft, 2},
      // The stored text is already in the history: nothing to keep, the 300 s rule as usual.
      {std::nullopt, St::Draft, true, false, St::Draft, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string label = "case " + std::to_string(n++);
    // The clock goes back to the same start for each case: creation at 10:00, the other change at
    // 10:01 and the late save at 10:02. All of it falls within 300 s, so the two entries expected
    // in some cases cannot come from the age rule.
    g_now = "2025-03-01T10:00:00Z";
    Script old = with_text("El texto que vio la otra ventana.");
    g_now = "2025-03-01T10:01:00Z";
    if (c.stored) {
      ASSERT_TRUE(sc::set_status(*ctx_, old.id, *c.stored)) << label;
    } else {
      ASSERT_TRUE(sc::snapshot(*ctx_, old.id, "Para grabar")) << label;
    }
    // Taken after the other change, this is the state that a refused save must leave alone and
    // that an accepted one must keep in the history.
    const Script current = stored(old.id);
    const auto entries = summaries(old.id).size();
    // Only the status and perhaps the text change; the rest of the copy stays as it was loaded,
    // and that is what makes it old.
    old.status = c.carried;
    if (c.new_text) old.scenes[0].blocks[0].text = "Lo que escribió la otra ventana.";
    g_now = "2025-03-01T10:02:00Z";
    if (c.refused) {
      auto e = err("editorial.script_save", {{"script", contracts::json::to_value(old)}});
      EXPECT_EQ(e.code, ErrorCode::Conflict) << label;
      EXPECT_EQ(e.message, "El guion está archivado. Restáuralo para editarlo.") << label;
      EXPECT_EQ(stored(old.id), current) << label;
      EXPECT_EQ(summaries(old.id).size(), entries) << label;
      continue;
    }
    const Script saved = save(old);
    EXPECT_EQ(saved.status, c.result) << label;
    // The stored number stands, not the one in the copy: after the named version the script is at
    // 2, while the old copy still says 1.
    EXPECT_EQ(saved.version, current.version) << label;
    EXPECT_EQ(stored(old.id), saved) << label;
    const auto sums = summaries(old.id);
    ASSERT_EQ(sums.size(), entries + c.new_entries) << label;
    if (c.new_entries == 0) continue;
    // The replaced text (never versioned: its save came within 300 s of the creation) and the new
    // one both go to the history at once.
    EXPECT_EQ(sums[entries], "Antes de una edición simultánea") << label;
    EXPECT_EQ(sums[entries + 1], "Autoguardado") << label;
    // Entry numbers are one above the index in sums. With one entry beforehand, the replaced state
    // is entry 2 and the new one entry 3, so the order of writing can be checked too.
    auto kept = sc::version_get(*ctx_, old.id, static_cast<std::uint32_t>(entries + 1));
    ASSERT_TRUE(kept) << label;
    EXPECT_EQ(*kept, current) << label;
    EXPECT_EQ(*sc::version_get(*ctx_, old.id, static_cast<std::uint32_t>(entries + 2)), saved) << label;
  }
}

TEST_F(ScriptsTest, AutomaticVersionsAreThrottled) {
  auto s = read(create({{"title", "a"}}));
  const std::string id = s.id;
  // unchanged content: no version whatever the age
  history_at(id, "2025-03-01T09:00:00Z");
  // The newest entry is an hour old, so age alone would allow a version; it is the unchanged
  // content that prevents it.
  s = save(s);
  EXPECT_EQ(summaries(id).size(), 1u);
  // changed, newest entry 10 minutes old: one version; 10 s later: none
  g_now = "2025-03-01T10:10:00Z";
  history_at(id, "2025-03-01T10:00:00Z");
  s.scenes[0].blocks[0].text = "uno";
  s = save(s);
  EXPECT_EQ(summaries(id), (std::vector<std::string>{"Creación", "Autoguardado"}));
  // Makes the newest entry 10 s older than the next save, well inside the 300 s.
  history_at(id, "2025-03-01T10:10:00Z");
  g_now = "2025-03-01T10:10:10Z";
  s.scenes[0].blocks[0].text = "dos";
  s = save(s);
  EXPECT_EQ(summaries(id).size(), 2u);
  // the edges: 299.9 s none, 300 s one; a newest entry in the future counts as recent
  struct Edge {
    const char* entry;
    const char* now;
    bool writes;
  };
  // Fractions of a second count: from 0.5 to 5 min 0.4 s is 299.9 s, which whole seconds would
  // round to a full 300. A date that cannot be read does not block the version, so a damaged entry
  // cannot stop the history from growing.
  const std::vector<Edge> edges = {{"2025-03-01T10:00:00.5Z", "2025-03-01T10:05:00.4Z", false},
                                   {"2025-03-01T10:00:00.5Z", "2025-03-01T10:05:00.5Z", true},
                                   {"2025-03-01T10:00:00Z", "2025-03-01T10:05:00Z", true},
                                   {"2025-03-01T11:00:00Z", "2025-03-01T10:05:00Z", false},
                                   {"no es una fecha", "2025-03-01T10:05:00Z", true}};
  int n = 0;
  for (const auto& e : edges) {
    history_at(id, e.entry);
    g_now = e.now;
    const auto before = summaries(id).size();
    // The text has to differ in every round, since an unchanged one would write no version at any
    // age.
    s.scenes[0].blocks[0].text = "texto " + std::to_string(++n);
    s = save(s);
    EXPECT_EQ(summaries(id).size(), before + (e.writes ? 1 : 0)) << e.entry << " -> " << e.now;
  }
  EXPECT_EQ(summaries(id).back(), "Autoguardado");
  // Automatic versions add entries but leave the script's own number at 1; only named versions and
  // restores raise it in these tests.
  EXPECT_EQ(stored(id).version, 1u);
}

TEST_F(ScriptsTest, NamedVersionsAndTheirReads) {
  auto s = read(create({{"title", "a"}}));
  // A summary of white space gets the default name, and the next call shows that a real one is
  // trimmed.
  auto v1 = read(ok("editorial.script_snapshot", {{"id", s.id}, {"summary", " \n "}}));
  auto v2 = read(ok("editorial.script_snapshot", json::array({s.id, "  Antes de grabar  "})));
  EXPECT_EQ(v1.version, 2u);
  EXPECT_EQ(v2.version, 3u);
  EXPECT_EQ(summaries(s.id), (std::vector<std::string>{"Creación", "Versión guardada", "Antes de grabar"}));
  // entry numbers are not the script's version
  auto entry2 = read(ok("editorial.script_version_get", {{"id", s.id}, {"version", 2}}));
  // The entry holds the script as the snapshot answered it, with the number already raised to 2.
  EXPECT_EQ(entry2, v1);
  auto entry1 = read(ok("editorial.script_version_get", {{"id", s.id}, {"version", 1}}));
  EXPECT_EQ(entry1.version, 1u);
  // Reading an entry adds nothing to the history.
  EXPECT_EQ(summaries(s.id).size(), 3u);

  // The number must be a whole one that fits in 32 unsigned bits: 4294967296 is one more than the
  // largest. These are argument errors, raised before any lookup.
  for (json bad : {json{{"id", s.id}, {"version", -1}}, json{{"id", s.id}, {"version", 1.5}},
                   json{{"id", s.id}, {"version", 4294967296LL}}, json{{"id", s.id}}}) {
    expect_invalid_args("editorial.script_version_get", bad);
  }
  // Both are valid numbers with no entry behind them, since entries start at 1, so the answer is
  // "not found" and not an argument error.
  for (int v : {0, 9}) {
    auto e = err("editorial.script_version_get", {{"id", s.id}, {"version", v}});
    EXPECT_EQ(e.code, ErrorCode::NotFound);
    EXPECT_EQ(e.message, "No se ha encontrado: versión");
  }
  auto e = err("editorial.script_snapshot", {{"id", "nadie"}});
  EXPECT_EQ(e.message, "No se ha encontrado: script");
}

TEST_F(ScriptsTest, RestoreAppendsBothStates) {
  Script s = with_text("Primera versión del texto.");  // history: Creación (the save is too recent)
  // Each named version adds one entry and raises the script's number: with the creation, entries 1
  // to 5 and number 5.
  ASSERT_TRUE(sc::snapshot(*ctx_, s.id, "dos"));
  ASSERT_TRUE(sc::snapshot(*ctx_, s.id, "tres"));
  ASSERT_TRUE(sc::snapshot(*ctx_, s.id, "cuatro"));
  ASSERT_TRUE(sc::snapshot(*ctx_, s.id, "cinco"));
  // Approving adds no entry, so the approved state is not in the history until the restore puts it
  // there.
  ASSERT_TRUE(sc::set_status(*ctx_, s.id, contracts::ScriptStatus::Approved));
  const Script current = stored(s.id);
  ASSERT_EQ(summaries(s.id).size(), 5u);
  g_now = "2025-03-01T12:00:00Z";
  // Goes back to the creation, whose block was still empty. The current state is appended first as
  // entry 6 and the restored one as entry 7, so a restore can itself be undone.
  auto restored = read(ok("editorial.script_restore", {{"id", s.id}, {"version", 1}}));
  const auto sums = summaries(s.id);
  ASSERT_EQ(sums.size(), 7u);
  EXPECT_EQ(sums[5], "Antes de restaurar la versión 1");
  EXPECT_EQ(sums[6], "Restaurada la versión 1");
  EXPECT_EQ(restored.id, current.id);
  EXPECT_EQ(restored.created_at, current.created_at);
  // The number goes on from the current script, from 5 to 6, and does not fall back to that of the
  // restored entry.
  EXPECT_EQ(restored.version, current.version + 1);
  // An approval does not pass to the restored text; it has to be given again.
  EXPECT_EQ(restored.status, contracts::ScriptStatus::Draft);
  EXPECT_EQ(restored.updated_at, "2025-03-01T12:00:00Z");
  EXPECT_EQ(restored.scenes[0].blocks[0].text, "");
  EXPECT_EQ(restored.word_count, 0u);
  EXPECT_EQ(read(ok("editorial.script_version_get", {{"id", s.id}, {"version", 6}})), current);
  EXPECT_EQ(read(ok("editorial.script_version_get", {{"id", s.id}, {"version", 7}})), restored);
  EXPECT_EQ(stored(s.id), restored);

  // Entry 8 does not exist. The failed call must not leave an "Antes de restaurar" entry behind,
  // which is why the count is checked again.
  auto e = err("editorial.script_restore", {{"id", s.id}, {"version", 8}});
  EXPECT_EQ(e.message, "No se ha encontrado: versión");
  EXPECT_EQ(summaries(s.id).size(), 7u);
  EXPECT_EQ(stored(s.id), restored);
}

TEST_F(ScriptsTest, RestoreOfAnEntryWithoutScenes) {
  auto s = read(create({{"title", "a"}}));
  Script bare = s;
  bare.scenes.clear();
  // Written straight through the store, because a save would have added the missing scene.
  ASSERT_TRUE(ctx_->store->snapshot("script", s.id, "a mano", bare));
  auto entry = read(ok("editorial.script_version_get", {{"id", s.id}, {"version", 2}}));
  // Reading shows the entry exactly as stored. The repair happens only on restoring, when the
  // content becomes the live script again.
  EXPECT_TRUE(entry.scenes.empty());
  auto restored = read(ok("editorial.script_restore", {{"id", s.id}, {"version", 2}}));
  ASSERT_EQ(restored.scenes.size(), 1u);
  EXPECT_EQ(restored.scenes[0].title, "Escena 1");
}

TEST_F(ScriptsTest, DuplicatesAndVariants) {
  Script s = with_text("Texto de partida.", "Vacunas");
  s.scenes[0].blocks[0].claim_ids = {"c1"};
  s.scenes[0].blocks[0].source_ids = {"s1"};
  s.editor_state = "{}";
  // Put directly in the store, so the duplicate starts from a row that has claims, sources and
  // editor state.
  ASSERT_TRUE(ctx_->store->put(s));
  g_now = "2025-03-02T08:00:00Z";
  // A null audience means the same as none: a plain copy with no link to its source.
  auto copy = read(ok("editorial.script_duplicate", {{"id", s.id}, {"audience", nullptr}}));
  EXPECT_EQ(copy.title, "Vacunas (copia)");
  EXPECT_NE(copy.id, s.id);
  EXPECT_EQ(copy.status, contracts::ScriptStatus::Draft);
  EXPECT_EQ(copy.version, 1u);
  EXPECT_FALSE(copy.variant_of);
  EXPECT_FALSE(copy.editor_state);
  EXPECT_EQ(copy.created_at, "2025-03-02T08:00:00Z");
  EXPECT_EQ(copy.updated_at, copy.created_at);
  EXPECT_EQ(copy.word_count, s.word_count);
  const auto& ob = s.scenes[0].blocks[0];
  const auto& cb = copy.scenes[0].blocks[0];
  // Scenes and blocks get new ids, so the two scripts share none. Claims are dropped with the old
  // block ids, as in normalize, while sources and text are carried over.
  EXPECT_NE(copy.scenes[0].id, s.scenes[0].id);
  EXPECT_NE(cb.id, ob.id);
  EXPECT_EQ(cb.id.size(), 36u);
  EXPECT_TRUE(cb.claim_ids.empty());
  EXPECT_EQ(cb.source_ids, ob.source_ids);
  EXPECT_EQ(cb.text, ob.text);
  EXPECT_EQ(summaries(copy.id), std::vector<std::string>{"Creación (duplicado)"});

  // Giving an audience makes a variant: its label is added to the title and variant_of points to
  // the source.
  auto patients = read(ok("editorial.script_duplicate", {{"id", s.id}, {"audience", "PATIENTS"}}));
  EXPECT_EQ(patients.title, "Vacunas \u2014 Pacientes");
  EXPECT_EQ(patients.audience, contracts::Audience::Patients);
  EXPECT_EQ(patients.variant_of, s.id);
  auto press = read(ok("editorial.script_duplicate", {{"id", patients.id}, {"audience", "PRESS"}}));
  EXPECT_EQ(press.title, "Vacunas \u2014 Pacientes \u2014 Prensa");
  // A variant of a variant points to the first script, not to the one it was made from, so the
  // links stay one level deep. The title does not follow that rule and collects both labels.
  EXPECT_EQ(press.variant_of, s.id);
  // Without an audience the copy stands alone, even when its source is a variant.
  auto copy_of_variant = read(ok("editorial.script_duplicate", {{"id", patients.id}}));
  EXPECT_FALSE(copy_of_variant.variant_of);
  EXPECT_EQ(sc::audience_label(contracts::Audience::Residents), "Residentes");
  expect_invalid_args("editorial.script_duplicate", {{"id", s.id}, {"audience", "NINOS"}});
}

TEST_F(ScriptsTest, StatusChanges) {
  auto empty = read(create({{"title", "a"}}));
  // The script has blocks but no spoken words, and that is what counts as empty here. The loop
  // below shows that the other statuses need no text.
  auto e = err("editorial.script_set_status", {{"id", empty.id}, {"status", "APPROVED"}});
  EXPECT_EQ(e.code, ErrorCode::InvalidInput);
  EXPECT_EQ(e.message, "No se puede aprobar un guion vacío.");
  // ARCHIVED comes twice because setting the status a script already has must work and still renew
  // updated_at.
  for (const char* st : {"DRAFT", "ARCHIVED", "ARCHIVED"}) {
    // Switches between two times so that every round expects a value different from the one
    // stored: 11:00:00, then 11:00:01, then 11:00:00 again.
    g_now = g_now == "2025-03-01T11:00:00Z" ? "2025-03-01T11:00:01Z" : "2025-03-01T11:00:00Z";
    auto s = read(ok("editorial.script_set_status", {{"id", empty.id}, {"status", st}}));
    EXPECT_EQ(contracts::script_status_text(s.status), st);
    EXPECT_EQ(s.updated_at, g_now);
    EXPECT_EQ(s.version, 1u);
  }
  // Status changes leave no trace in the history: only the creation is there.
  EXPECT_EQ(summaries(empty.id).size(), 1u);
  Script full = with_text("Dos palabras");
  EXPECT_EQ(read(ok("editorial.script_set_status", {{"id", full.id}, {"status", "APPROVED"}})).status,
            contracts::ScriptStatus::Approved);
  expect_invalid_args("editorial.script_set_status", {{"id", full.id}, {"status", "approved"}});
}

class ScriptDeleteTest : public ScriptsTest {
 protected:
  // Puts one row in each of the three tables that belong to a script. The provenance row is
  // inserted by position, so a change to that table's columns has to be matched here.
  void side_rows(const std::string& id) {
    sql("INSERT INTO script_comments(id, script_id, body, created_at, updated_at) VALUES ('c-" + id + "', '" + id +
        "', 'ojo', 'x', 'x')");
    sql("INSERT INTO script_provenance VALUES ('" + id + "', 'b', 's', 't', 0, 1)");
    sql("INSERT INTO script_imports(script_id, format, file_name, sha256, chars, imported_at) VALUES ('" + id +
        "', 'TEXT', 'a.txt', 'h', 1, 'x')");
  }
  // Adds up the three tables, so 3 means all the rows are there and 0 means none is left.
  std::int64_t side_count(const std::string& id) {
    return count("script_comments WHERE script_id = '" + id + "'") +
           count("script_provenance WHERE script_id = '" + id + "'") +
           count("script_imports WHERE script_id = '" + id + "'");
  }
};

TEST_F(ScriptDeleteTest, OnlyArchivedScriptsGo) {
  Script s = with_text("Algo que decir.");
  side_rows(s.id);
  // Draft and approved are both refused, and the counts show that a refusal removes nothing, not
  // even the side rows.
  for (const char* st : {"DRAFT", "APPROVED"}) {
    ASSERT_TRUE(ok("editorial.script_set_status", {{"id", s.id}, {"status", st}}).is_object());
    auto e = err("editorial.script_delete", {{"id", s.id}});
    EXPECT_EQ(e.code, ErrorCode::Conflict);
    EXPECT_EQ(e.message, "Archiva el guion antes de eliminarlo.");
    EXPECT_EQ(e.recovery, "Archivar es reversible; eliminar no.");
    EXPECT_FALSE(e.retryable);
    EXPECT_EQ(side_count(s.id), 3);
    EXPECT_EQ(count("scripts"), 1);
  }
  ASSERT_TRUE(sc::set_status(*ctx_, s.id, contracts::ScriptStatus::Archived));
  // Subscribed after the archiving, so the only change expected is that of the deletion.
  auto rx = ctx_->events.subscribe();
  EXPECT_EQ(ok("editorial.script_delete", json::array({s.id})), json(true));
  EXPECT_EQ(changes(rx), (std::vector<std::pair<std::string, std::string>>{{"script", s.id}}));
  EXPECT_EQ(count("scripts"), 0);
  EXPECT_EQ(side_count(s.id), 0);
  // The search entries must go with the row, or a search could still find a script that can no
  // longer be opened.
  EXPECT_EQ(count("search_keys WHERE entity_type = 'script'"), 0);
  // the history stays readable
  EXPECT_EQ(read(ok("editorial.script_version_get", {{"id", s.id}, {"version", 1}})).id, s.id);
  // The remaining history does not bring a script back: a restore needs the live row to replace.
  auto e = err("editorial.script_restore", {{"id", s.id}, {"version", 1}});
  EXPECT_EQ(e.message, "No se ha encontrado: script");
}

TEST_F(ScriptDeleteTest, UnknownIdsAndArguments) {
  Script other = with_text("Otro guion.");
  // These rows belong to an id with no script. The delete must stop at the missing script and
  // leave them as they are.
  side_rows("nadie");
  // The extra argument is ignored, so the answer is about the id and not about the arguments.
  auto e = err("editorial.script_delete", {{"id", "nadie"}, {"extra", 1}});
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "No se ha encontrado: script");
  EXPECT_EQ(side_count("nadie"), 3);
  // An object without the id and values that are neither object nor list are refused as arguments,
  // before any script is looked up.
  for (json bad : {json::object(), json(nullptr), json("x"), json(3), json(true)}) {
    expect_invalid_args("editorial.script_delete", bad);
  }
  EXPECT_EQ(count("scripts"), 1);
}

TEST_F(ScriptDeleteTest, InsideACallersTransaction) {
  Script s = with_text("Se va con la publicación.");
  side_rows(s.id);
  ASSERT_TRUE(sc::set_status(*ctx_, s.id, contracts::ScriptStatus::Archived));
  // a failing caller rolls everything back
  auto st = core::store::with_write_transaction(*ctx_->db, [&](core::store::Connection& conn) -> contracts::Status {
    // The deletion runs on the caller's connection and opens no transaction of its own, so it
    // stands or falls with the caller's other writes. The value true says that a row was removed.
    auto r = sc::remove_in(conn, s.id);
    EXPECT_TRUE(r && *r);
    // Returning a failure is what makes the surrounding transaction roll back, although the
    // deletion inside it had succeeded.
    return contracts::fail(contracts::AppError::invalid("no"));
  });
  EXPECT_FALSE(st);
  EXPECT_EQ(count("scripts"), 1);
  EXPECT_EQ(side_count(s.id), 3);
  // The same steps with a successful return commit. The script is still there to be deleted only
  // because the first attempt was undone in full.
  st = core::store::with_write_transaction(*ctx_->db, [&](core::store::Connection& conn) -> contracts::Status {
    auto r = sc::remove_in(conn, s.id);
    if (!r) return contracts::fail(std::move(r.error()));
    return {};
  });
  EXPECT_TRUE(st);
  EXPECT_EQ(count("scripts"), 0);
  EXPECT_EQ(side_count(s.id), 0);
}

// Saves on real threads with the system clock, all sent from the same loaded copy, as windows of
// the desk open on one script would: each edit is either in the history or the stored script, and
// the stored script is the last one written.
class ConcurrentScriptSaves : public ScriptsTest {
 protected:
  void SetUp() override {
    ScriptsTest::SetUp();
    // The base class has just installed the frozen clock; removing it gives each save a real time,
    // which the search for the last one depends on.
    sc::set_clock(nullptr);
  }
};

TEST_F(ConcurrentScriptSaves, EveryEditIsKeptAndTheLastOneStands) {
  constexpr int kSaves = 4;
  const Script loaded = read(create({{"title", "Compartido"}, {"template_id", "en_blanco"}}));
  std::vector<std::string> sent;
  // Built in sorted order, because the final check compares it with a sorted list. That holds with
  // single digits; from ten saves on, "10" would sort before "2".
  for (int i = 0; i < kSaves; ++i) sent.push_back("Edición de la ventana " + std::to_string(i) + ".");
  // One slot per thread, allocated in advance: each thread writes only its own element, so no lock
  // is needed.
  std::vector<contracts::Result<json>> answers(kSaves);
  std::latch start(kSaves);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kSaves; ++i) {
    threads.emplace_back([&, i] {
      Script mine = loaded;
      mine.scenes[0].blocks[0].text = sent[i];
      // Holds every thread until all have prepared their copy, so the saves compete instead of
      // running one after another.
      start.arrive_and_wait();
      // The answer is only stored here; it is checked on the main thread once every thread has
      // been joined.
      answers[i] = call("editorial.script_save", {{"script", contracts::json::to_value(mine)}});
    });
  }
  for (auto& t : threads) t.join();
  std::vector<Script> saved;
  for (std::size_t i = 0; i < kSaves; ++i) {
    ASSERT_TRUE(answers[i]) << answers[i].error().log_text();
    saved.push_back(read(*answers[i]));
    EXPECT_EQ(saved.back().scenes[0].blocks[0].text, sent[i]);
  }
  // The order of the threads says nothing about the order of the saves, so the last one is found
  // by its time. Parsed seconds and nanoseconds are compared, not the text of the dates.
  const auto last = std::max_element(saved.begin(), saved.end(), [](const Script& a, const Script& b) {
    const auto x = *contracts::ids::parse_ts(a.updated_at);
    const auto y = *contracts::ids::parse_ts(b.updated_at);
    return std::pair(x.seconds, x.nanos) < std::pair(y.seconds, y.nanos);
  });
  EXPECT_EQ(stored(loaded.id), *last);

  // The first save stored is too close to the creation for a version; the next one keeps it
  // before replacing it and is versioned itself, and so on: no text twice, none missing.
  const auto sums = summaries(loaded.id);
  // The creation, the text kept before being replaced and the one versioned right after it make
  // the minimum of three; the two checks below index into them.
  ASSERT_GE(sums.size(), 3u);
  EXPECT_EQ(sums[0], "Creación");
  EXPECT_EQ(sums[1], "Antes de una edición simultánea");
  std::vector<std::string> kept;
  // Starts at entry 2 because entry 1 is the creation, whose block has no text.
  for (std::uint32_t v = 2; v <= sums.size(); ++v) {
    auto entry = sc::version_get(*ctx_, loaded.id, v);
    ASSERT_TRUE(entry) << v;
    kept.push_back(entry->scenes[0].blocks[0].text);
  }
  // A last save that got no version exists only in the stored script, so its text is added here;
  // when it is already the newest entry, adding it would count it twice.
  if (kept.back() != last->scenes[0].blocks[0].text) kept.push_back(last->scenes[0].blocks[0].text);
  std::sort(kept.begin(), kept.end());
  // Equality covers both sides: a lost edit would make the list shorter and one stored twice would
  // make it longer.
  EXPECT_EQ(kept, sent);
}

}  // namespace

}  // namespace scripts_test
