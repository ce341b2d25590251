// The editorial memory on a real database with a fixed clock: limits, folded merging, expiry,
// the enabled setting, style lists, the commands and the feedback rows.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings/settings.hpp"
#include "editorial/memory/memory.hpp"
#include "editorial/profile/profile.hpp"
#include "editorial_fixture.hpp"

namespace memory_test {

namespace {

using contracts::ErrorCode;
using editorial_test::json;
namespace memory = editorial::memory;

// The time the tests see. It is a global because the clock is passed as a plain function, which
// cannot capture a fixture member; a test moves time by assigning to it.
std::string g_now = "2025-03-01T10:00:00Z";
std::string fixed_clock() { return g_now; }

class MemoryTest : public editorial_test::EditorialTest {
 protected:
  void SetUp() override {
    EditorialTest::SetUp();
    // Set back for each test, because the global keeps whatever the previous one left when they
    // run in the same process.
    g_now = "2025-03-01T10:00:00Z";
    memory::set_clock(&fixed_clock);
  }
  void TearDown() override {
    // Removes the fixed clock before the base class tears down, so later tests in the process do
    // not inherit it.
    memory::set_clock(nullptr);
    EditorialTest::TearDown();
  }
  json put(json args) { return ok("editorial.memory_save", args); }
  // Takes a string and not a char because a letter such as «á» is two bytes in UTF-8.
  static std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  }
  json feedback(json args) { return ok("editorial.memory_feedback", args); }
};

// Limits are in characters: 300 «á» take 600 bytes and are accepted. Keys are trimmed before
// counting, so 302 characters with two outer spaces pass as 300. Values are counted as typed, so
// 599 plus two spaces makes 601 and fails, although the stored value would be short enough.
TEST_F(MemoryTest, KeyAndValueLimitsCountCharacters) {
  struct Case {
    std::string key, value;
    std::string message;  // empty: stored
  };
  const std::string too_long = "El texto es demasiado largo para la memoria editorial (máx. 300 caracteres).";
  const std::vector<Case> cases = {
      {"   ", "", "El elemento de memoria necesita un texto."},
      {repeat("á", 300), "", ""},
      {repeat("á", 301), "", too_long},
      {" " + repeat("a", 300) + " ", "", ""},  // trimmed first
      {"v1", repeat("é", 600), ""},
      {"v2", repeat("é", 601), too_long},  // the message says 300 for values too
      {"v3", " " + repeat("e", 599) + " ", too_long},  // counted before trimming
  };
  for (const auto& c : cases) {
    auto r = call("editorial.memory_save", {{"kind", "TERM"}, {"key", c.key}, {"value", c.value}});
    if (c.message.empty()) {
      // Prints the length of the key, since the key itself can run to hundreds of characters.
      EXPECT_TRUE(r) << c.key.size();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, ErrorCode::InvalidInput);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  // Notes have no such limit: 5000 characters are stored whole.
  auto long_note = put({{"kind", "TERM"}, {"key", "nota"}, {"note", repeat("n", 5000)}});
  EXPECT_EQ(long_note["note"].get<std::string>().size(), 5000u);
  EXPECT_EQ(put({{"kind", "TERM"}, {"key", "v4"}, {"value", "  x  "}})["value"], "x");
}

TEST_F(MemoryTest, SameFoldedKeyMergesAndCountsHitsOtherKindOrLineDoesNot) {
  auto first = put({{"kind", "FORBIDDEN_PHRASE"}, {"key", "en conclusion"}});
  EXPECT_EQ(first["hits"], 1);
  EXPECT_EQ(first["origin"], "MANUAL");
  EXPECT_TRUE(first["line_id"].is_null());
  g_now = "2025-03-02T10:00:00Z";
  // An empty line_id means no line, the same as leaving it out, so this lands on the first item.
  // Merging keeps the id and creation date, takes the new spelling and adds a hit.
  auto again = put({{"kind", "FORBIDDEN_PHRASE"}, {"key", "En conclusión"}, {"line_id", ""}});
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_EQ(again["hits"], 2);
  EXPECT_EQ(again["key"], "En conclusión");
  EXPECT_EQ(again["created_at"], first["created_at"]);
  EXPECT_EQ(again["updated_at"], "2025-03-02T10:00:00Z");
  EXPECT_NE(put({{"kind", "PREFERRED_PHRASE"}, {"key", "en conclusion"}})["id"], first["id"]);
  EXPECT_NE(put({{"kind", "FORBIDDEN_PHRASE"}, {"key", "en conclusion"}, {"line_id", "L1"}})["id"], first["id"]);
  // Three rows: the merged item, the one of another kind and the one tied to line L1.
  EXPECT_EQ(count("editorial_memory"), 3);

  // By id: no hit added, kind and key may change; a vanished id inserts under a new id.
  auto edited = put({{"id", first["id"]}, {"kind", "TERM"}, {"key", "otra"}});
  EXPECT_EQ(edited["hits"], 2);
  EXPECT_EQ(edited["kind"], "TERM");
  auto fresh = put({{"id", "gone"}, {"kind", "TERM"}, {"key", "nueva"}});
  EXPECT_NE(fresh["id"], "gone");
  EXPECT_EQ(fresh["hits"], 1);
  // An edit onto the exact key of another item of the same kind and line breaks the unique index.
  EXPECT_EQ(err("editorial.memory_save", {{"id", fresh["id"]}, {"kind", "TERM"}, {"key", "otra"}}).code,
            ErrorCode::Database);
  expect_invalid_args("editorial.memory_save", {{"kind", "NOPE"}, {"key", "x"}});
  expect_invalid_args("editorial.memory_save", {{"kind", "TERM"}, {"key", "x"}, {"expires_in_days", -1}});
}

// Expiry is computed from the clock at saving time and compared when items are read. Expired items
// stay in the table and the listing, but the style lists leave them out.
TEST_F(MemoryTest, ExpiryIsCappedRecomputedListedAndLeftOutOfStyle) {
  EXPECT_EQ(memory::expiry(std::nullopt), std::nullopt);
  EXPECT_EQ(memory::expiry(0), std::nullopt);
  EXPECT_EQ(memory::expiry(1), "2025-03-02T10:00:00Z");
  EXPECT_EQ(memory::expiry(5000), memory::expiry(3650));
  // 3650 days is two short of ten years here, because 2028 and 2032 each add a leap day: hence 27
  // February and not 1 March.
  EXPECT_EQ(memory::expiry(3650), "2035-02-27T10:00:00Z");

  auto item = put({{"kind", "TERM"}, {"key", "cefalea"}, {"expires_in_days", 1}});
  EXPECT_EQ(item["expires_at"], "2025-03-02T10:00:00Z");
  put({{"kind", "TERM"}, {"key", "migraña"}});
  g_now = "2025-03-02T10:00:00Z";  // exactly at the expiry: still active, not expired
  EXPECT_EQ(ok("editorial.memory_state")["expired"], 0);
  EXPECT_EQ(memory::style_context(*ctx_, std::nullopt)->terms.size(), 2u);
  g_now = "2025-03-02T10:00:01Z";
  auto st = ok("editorial.memory_state");
  EXPECT_EQ(st["expired"], 1);
  EXPECT_EQ(st["items"].size(), 2u);
  EXPECT_EQ(memory::style_context(*ctx_, std::nullopt)->terms, std::vector<std::string>{"migraña"});
  // Saving again without the field clears the expiry.
  EXPECT_TRUE(put({{"kind", "TERM"}, {"key", "Cefalea"}})["expires_at"].is_null());
}

TEST_F(MemoryTest, EnabledSettingAndStyleContext) {
  // Memory is on unless the stored JSON is exactly false. A missing row, the string "false" and
  // the number 0 all leave it on.
  for (const auto& [stored, expected] : std::vector<std::pair<std::string, bool>>{
           {"", true}, {"\"false\"", true}, {"0", true}, {"false", false}, {"true", true}}) {
    sql("DELETE FROM settings WHERE key = 'editorial.memory_enabled'");
    if (!stored.empty()) {
      sql("INSERT INTO settings(key, value, updated_at) VALUES ('editorial.memory_enabled', '" + stored + "', 'x')");
    }
    EXPECT_EQ(memory::enabled(*ctx_), expected) << stored;
  }
  sql("DELETE FROM settings WHERE key = 'editorial.memory_enabled'");

  auto p = ok("editorial.profile_get");
  p["voice"]["own_expressions"] = {"mi frase"};
  p["voice"]["forbidden_expressions"] = {"obvio"};
  p["voice"]["pace_wpm"] = 150;
  ok("editorial.profile_save", {{"profile", p}});
  // Written past the save command so that the stored pace is below the range; the style context
  // must raise 60 to 80 itself.
  sql("UPDATE brand_profiles SET data = json_set(data, '$.voice.pace_wpm', 60)");  // stored as is
  put({{"kind", "PREFERRED_PHRASE"}, {"key", "mi frase"}});
  put({{"kind", "FORBIDDEN_PHRASE"}, {"key", "sin duda"}, {"line_id", "L1"}});
  put({{"kind", "TERM"}, {"key", "ictus"}});
  put({{"kind", "TOPIC"}, {"key", "sueño"}});

  auto global = memory::style_context(*ctx_, std::nullopt);
  ASSERT_TRUE(global);
  EXPECT_EQ(global->pace_wpm, 80);
  // The phrase is both in the profile and in the memory, and it appears once for each source.
  EXPECT_EQ(global->preferred, (std::vector<std::string>{"mi frase", "mi frase"}));  // no de-duplication
  EXPECT_EQ(global->forbidden, std::vector<std::string>{"obvio"});
  EXPECT_EQ(global->terms, std::vector<std::string>{"ictus"});
  // A line gets the profile's phrases, the general items and its own. Without a line, «sin duda»
  // stays out because it belongs to L1.
  EXPECT_EQ(memory::style_context(*ctx_, "L1")->forbidden, (std::vector<std::string>{"obvio", "sin duda"}));

  auto rx = ctx_->events.subscribe();
  EXPECT_EQ(ok("editorial.memory_set_enabled", {{"enabled", false}}), false);
  // Switched off, the memory adds nothing and the profile's own expressions remain. The items are
  // not deleted: the state below still lists all four.
  auto off = memory::style_context(*ctx_, "L1");
  EXPECT_EQ(off->forbidden, std::vector<std::string>{"obvio"});
  EXPECT_TRUE(off->terms.empty());
  auto st = ok("editorial.memory_state");
  EXPECT_EQ(st["enabled"], false);
  EXPECT_EQ(st["items"].size(), 4u);
  EXPECT_EQ(st["explanation"], memory::kExplanation);
  EXPECT_EQ(changes(rx), (std::vector<std::pair<std::string, std::string>>{{"editorial_memory", "state"}}));
  expect_invalid_args("editorial.memory_set_enabled", json::object());
}

TEST_F(MemoryTest, StateOrderDeleteAndReset) {
  put({{"kind", "TERM"}, {"key", "b"}});
  g_now = "2025-03-01T11:00:00Z";
  auto newer = put({{"kind", "TERM"}, {"key", "a"}});
  put({{"kind", "AUDIENCE"}, {"key", "z"}});
  feedback({{"accepted", true}, {"subject_type", "hook"}, {"before", "antes"}});
  auto st = ok("editorial.memory_state");
  std::vector<std::string> order;
  for (const auto& i : st["items"]) order.push_back(i["kind"].get<std::string>() + ":" + i["key"].get<std::string>());
  // Kinds come in alphabetical order, though they were saved in another one. Within TERM, «a» is
  // both the later save and the earlier letter.
  EXPECT_EQ(order, (std::vector<std::string>{"ACCEPTED_CHANGE:antes", "AUDIENCE:z", "TERM:a", "TERM:b"}));

  auto rx = ctx_->events.subscribe();
  // Deleting an unknown id is no error and is announced like any other delete, as the event list
  // below shows.
  EXPECT_TRUE(ok("editorial.memory_delete", {{"id", "unknown"}}).is_null());
  EXPECT_TRUE(ok("editorial.memory_delete", {{"id", newer["id"]}}).is_null());
  // One item was learned, from the feedback above. Of the other three, «a» has just been deleted,
  // so the full reset removes 2 and the next one finds nothing, though it still sends its event.
  EXPECT_EQ(ok("editorial.memory_reset", {{"only_learned", true}}), 1);
  EXPECT_EQ(ok("editorial.memory_reset"), 2);
  EXPECT_EQ(ok("editorial.memory_reset", json::object()), 0);
  EXPECT_EQ(changes(rx), (std::vector<std::pair<std::string, std::string>>{{"editorial_memory", "unknown"},
                                                                            {"editorial_memory", newer["id"]},
                                                                            {"editorial_memory", "reset"},
                                                                            {"editorial_memory", "reset"},
                                                                            {"editorial_memory", "reset"}}));
  EXPECT_EQ(count("feedback_events"), 1);  // resets keep the signals
}

// Each call does two things: it records the signal in feedback_events, and it turns the change
// into a memory item if memory is on and there is text to keep.
TEST_F(MemoryTest, FeedbackWritesTheSignalRowAndLearnsWhenEnabled) {
  const std::string before400 = repeat("x", 400);
  auto item = feedback({{"accepted", true},
                        {"subject_type", "  hook "},
                        {"before", before400},
                        {"after", " después "},
                        {"line_id", "L1"},
                        {"reason", "  mejor "}});
  // The 400 characters are cut to the key limit instead of being refused as a manual save would
  // be.
  EXPECT_EQ(item["key"].get<std::string>().size(), 300u);
  EXPECT_EQ(item["value"], "después");
  EXPECT_EQ(item["kind"], "ACCEPTED_CHANGE");
  EXPECT_EQ(item["origin"], "LEARNED");
  EXPECT_EQ(item["line_id"], "L1");
  EXPECT_EQ(item["note"], "Aprendido de una propuesta de tipo «hook»: mejor");
  EXPECT_EQ(item["expires_at"], "2025-08-28T10:00:00Z");  // 180 days
  // subject_id was not sent and is stored as an empty string, not NULL, or the joined text would
  // be NULL as a whole.
  EXPECT_EQ(text("SELECT subject_type || '|' || subject_id || '|' || signal || '|' || line_id || '|' || reason || '|' || "
                 "features FROM feedback_events"),
            "hook||ACCEPTED|L1|mejor|[\"module=editorial\",\"type=hook\"]");

  // The same text is cut to the same 300 characters, so it merges and counts a second hit. The
  // note is written anew, and with no reason given the earlier one disappears from it.
  auto second = feedback({{"accepted", true}, {"subject_type", "hook"}, {"before", before400}, {"line_id", "L1"}});
  EXPECT_EQ(second["id"], item["id"]);
  EXPECT_EQ(second["hits"], 2);
  EXPECT_EQ(second["note"], "Aprendido de una propuesta de tipo «hook»");
  // A rejection is another kind, so the same text makes a separate item instead of adding a hit to
  // the accepted one.
  EXPECT_NE(feedback({{"accepted", false}, {"subject_type", "hook"}, {"before", before400}, {"line_id", "L1"}})["id"],
            item["id"]);

  auto blank_reason = feedback({{"accepted", false}, {"subject_type", "t"}, {"before", "b"}, {"line_id", ""}, {"reason", "  "}});
  // A blank reason still leaves the colon in the note, while the signal row stores it as NULL.
  EXPECT_EQ(blank_reason["note"], "Aprendido de una propuesta de tipo «t»:");
  EXPECT_TRUE(blank_reason["line_id"].is_null());
  EXPECT_EQ(text("SELECT quote(line_id) || quote(reason) FROM feedback_events WHERE subject_type = 't'"), "NULLNULL");

  // Blank text gives nothing to learn, so the result is null, but the signal is recorded.
  EXPECT_TRUE(feedback({{"accepted", true}, {"subject_type", "t"}, {"before", "   "}}).is_null());
  ok("editorial.memory_set_enabled", {{"enabled", false}});
  EXPECT_TRUE(feedback({{"accepted", true}, {"subject_type", "t"}, {"before", "nuevo"}}).is_null());
  // Six signals, one for each valid feedback call, including the blank one and the one made with
  // memory off. Three items: the accepted text, the rejected text and «b».
  EXPECT_EQ(count("feedback_events"), 6);
  EXPECT_EQ(count("editorial_memory"), 3);
  expect_invalid_args("editorial.memory_feedback", {{"accepted", true}, {"subject_type", "t"}});
}

}  // namespace

}  // namespace memory_test
