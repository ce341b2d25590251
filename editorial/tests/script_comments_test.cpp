// Review notes through their commands on a real database with a fixed clock: trimming and the blank
// refusal, block ids kept as given, the listing order, resolve and reopen, deletion, the change
// events, and notes that stay apart from the script's own saves, restores, duplicates and deletion.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/stored_script.hpp"
#include "editorial/scripts/scripts.hpp"
#include "editorial_fixture.hpp"

namespace script_comments_test {

namespace {

using contracts::ErrorCode;
using editorial_test::json;
using Changes = std::vector<std::pair<std::string, std::string>>;
namespace sc = editorial::scripts;

// Drives the note commands of a script through the editorial fixture and checks answers, table
// rows and change events together. Set-up pins the clock to this string and creates one blank
// script that the tests attach notes to. A test moves time by assigning the string before a
// command, which makes timestamps and listing order predictable. Events are read from a
// subscription opened inside the test, so only changes made after that point are seen.
std::string g_now;
// The clock hook is given a plain function address, which can carry no state; that is why the time
// lives in a global.
std::string fixed_clock() { return g_now; }

class ScriptCommentsTest : public editorial_test::EditorialTest {
 protected:
  // The clock is set before the script is created, so the script's own times are fixed too. The
  // base set-up runs first because the command needs its database.
  void SetUp() override {
    EditorialTest::SetUp();
    g_now = "2025-03-01T10:00:00Z";
    sc::set_clock(&fixed_clock);
    script_ = ok("editorial.script_create", {{"title", "Guion"}, {"template_id", "en_blanco"}});
  }
  // The hook outlives the fixture object, so it is cleared here; otherwise later tests in the same
  // process would keep reading the fixed time.
  void TearDown() override {
    sc::set_clock(nullptr);
    EditorialTest::TearDown();
  }
  std::string sid() const { return script_["id"]; }
  // Takes ready-made JSON so that a test can pass either the named fields or the positional array.
  json add(json args) { return ok("editorial.comment_add", args); }
  json list(const std::string& id) { return ok("editorial.comments", {{"id", id}}); }

  json script_;
};

// Only the ends of the body are trimmed: the line feed and the two spaces in the middle survive.
TEST_F(ScriptCommentsTest, AddTrimsAndAnswersTheRecord) {
  auto rx = ctx_->events.subscribe();
  auto c = add({{"script_id", sid()}, {"body", "  Revisar la cifra\n  del estudio \n"}});
  EXPECT_EQ(c["body"], "Revisar la cifra\n  del estudio");
  EXPECT_TRUE(c["block_id"].is_null());
  EXPECT_EQ(c["resolved"], false);
  EXPECT_EQ(c["created_at"], g_now);
  EXPECT_EQ(c["updated_at"], g_now);
  // the event names the script, not the note
  EXPECT_EQ(changes(rx), (Changes{{"script_comment", sid()}}));
  EXPECT_EQ(list(sid()), json::array({c}));
  // Looks past the JSON answer to the column itself: a note on the whole script is stored as SQL
  // NULL, not as empty text.
  EXPECT_EQ(text("SELECT block_id FROM script_comments"), "NULL");
}

// Covers two kinds of refusal: arguments that parse but break a rule, which carry a code and a
// message, and arguments of the wrong shape.
TEST_F(ScriptCommentsTest, RefusalsWriteNothing) {
  auto rx = ctx_->events.subscribe();
  struct Case {
    json args;
    ErrorCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"script_id", sid()}, {"body", " \n\t "}}, ErrorCode::InvalidInput, "El comentario está vacío."},
      // blank is refused before the script is looked for
      {{{"script_id", "nadie"}, {"body", "  "}}, ErrorCode::InvalidInput, "El comentario está vacío."},
      {{{"script_id", "nadie"}, {"body", "hola"}}, ErrorCode::NotFound, "No se ha encontrado: script"},
  };
  for (const auto& c : cases) {
    auto e = err("editorial.comment_add", c.args);
    EXPECT_EQ(e.code, c.code) << c.args.dump();
    EXPECT_EQ(e.message, c.message) << c.args.dump();
  }
  expect_invalid_args("editorial.comment_add", {{"script_id", sid()}});
  expect_invalid_args("editorial.comment_add", json::array({sid(), "hola"}));
  // The flag must be a JSON boolean; the string "true" is not converted.
  expect_invalid_args("editorial.comment_resolve", {{"id", "x"}, {"resolved", "true"}});
  expect_invalid_args("editorial.comment_resolve", json::array({"x"}));
  // Checked after all the refusals, so one stray row or event from any of them fails the test.
  EXPECT_EQ(count("script_comments"), 0);
  EXPECT_TRUE(changes(rx).empty());
}

// Block ids are not looked up in the script: an unknown id is accepted, and an empty string stays
// distinct from null.
TEST_F(ScriptCommentsTest, BlockIdsAreKeptAsGivenAndTheArrayFormIsRead) {
  auto unknown = add({{"script_id", sid()}, {"block_id", "no-existe"}, {"body", "a"}});
  auto empty = add(json::array({sid(), "", "b"}));
  auto whole = add(json::array({sid(), nullptr, "c"}));
  EXPECT_EQ(unknown["block_id"], "no-existe");
  EXPECT_EQ(empty["block_id"], "");
  EXPECT_TRUE(whole["block_id"].is_null());
  // The bodies a, b and c fix the row order, and coalesce makes the NULL visible as text.
  EXPECT_EQ(texts("SELECT coalesce(block_id, 'NULL') FROM script_comments ORDER BY body"),
            (std::vector<std::string>{"no-existe", "", "NULL"}));
}

// The latest note is added first, so a listing in insertion order would fail. The other two share
// one second, which leaves the id to decide between them.
TEST_F(ScriptCommentsTest, ListedOldestFirstThenById) {
  g_now = "2025-03-01T10:00:05Z";
  auto late = add({{"script_id", sid()}, {"body", "tarde"}});
  g_now = "2025-03-01T10:00:01Z";
  auto a = add({{"script_id", sid()}, {"body", "uno"}});
  auto b = add({{"script_id", sid()}, {"body", "dos"}});
  std::vector<std::string> same = {a["id"], b["id"]};
  std::sort(same.begin(), same.end());
  auto got = list(sid());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["id"], same[0]);
  EXPECT_EQ(got[1]["id"], same[1]);
  EXPECT_EQ(got[2]["id"], late["id"]);
  // A script that does not exist lists as empty rather than as an error.
  EXPECT_EQ(list("nadie"), json::array());
  auto other = ok("editorial.script_create", {{"title", "Otro"}, {"template_id", "en_blanco"}});
  EXPECT_EQ(list(other["id"]), json::array());
}

TEST_F(ScriptCommentsTest, ResolveReopenAndDelete) {
  auto c = add({{"script_id", sid()}, {"body", "nota"}});
  const std::string id = c["id"];
  auto rx = ctx_->events.subscribe();
  // The repeated true shows that resolving a resolved note is accepted and announced like any
  // other change; the false then reopens it.
  for (bool state : {true, true, false}) {
    g_now = state ? "2025-03-01T11:00:00Z" : "2025-03-01T12:00:00Z";
    EXPECT_TRUE(ok("editorial.comment_resolve", {{"id", id}, {"resolved", state}}).is_null());
    auto got = list(sid())[0];
    EXPECT_EQ(got["resolved"], state);
    EXPECT_EQ(got["updated_at"], g_now);
    EXPECT_EQ(got["created_at"], "2025-03-01T10:00:00Z");
    EXPECT_EQ(got["body"], "nota");
  }
  EXPECT_TRUE(ok("editorial.comment_resolve", json::array({id, true})).is_null());
  // Three rounds of the loop plus the array call make four events. They carry the note's id,
  // whereas adding a note announces the script's id.
  EXPECT_EQ(changes(rx), (Changes(4, {"script_comment", id})));

  EXPECT_TRUE(ok("editorial.comment_delete", {{"id", id}}).is_null());
  EXPECT_EQ(list(sid()), json::array());
  auto e = err("editorial.comment_resolve", {{"id", id}, {"resolved", false}});
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "No se ha encontrado: comentario");
  // deleting again is not an error and still announces
  EXPECT_TRUE(ok("editorial.comment_delete", json::array({id})).is_null());
  // Holds only the two deletions, because the earlier read already took the first four events.
  EXPECT_EQ(changes(rx), (Changes{{"script_comment", id}, {"script_comment", id}}));
}

// Follows one resolved note through the whole life of its script. Saving and restoring keep it, a
// duplicate starts without notes, and after deletion the listing is empty.
TEST_F(ScriptCommentsTest, NotesLiveApartFromTheScript) {
  auto c = add({{"script_id", sid()}, {"body", "nota"}});
  ok("editorial.comment_resolve", {{"id", c["id"]}, {"resolved", true}});
  auto stored = ctx_->store->get<contracts::Script>(sid());
  ASSERT_TRUE(stored);
  // the script record is untouched by its notes
  EXPECT_EQ(contracts::json::to_value(*stored), script_);
  // The single entry is the one from creation, so adding and resolving a note wrote no history for
  // the script.
  EXPECT_EQ(count("entity_history WHERE entity_id = '" + sid() + "'"), 1);

  // Edits a copy of the stored record, which gives the save a real change to write before version
  // 1 is restored.
  auto s = *stored;
  s.scenes[0].blocks[0].text = "Texto nuevo del guion.";
  g_now = "2025-03-01T11:00:00Z";
  ok("editorial.script_save", {{"script", contracts::json::to_value(s)}});
  ok("editorial.script_restore", {{"id", sid()}, {"version", 1}});
  auto kept = list(sid());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["resolved"], true);

  auto copy = ok("editorial.script_duplicate", {{"id", sid()}});
  EXPECT_EQ(list(copy["id"]), json::array());
  EXPECT_EQ(list(sid()).size(), 1u);

  ok("editorial.script_set_status", {{"id", sid()}, {"status", "ARCHIVED"}});
  EXPECT_EQ(ok("editorial.script_delete", {{"id", sid()}}), true);
  EXPECT_EQ(list(sid()), json::array());
}

}  // namespace

}  // namespace script_comments_test
