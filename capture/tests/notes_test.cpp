// Session notes through the router on a real database: the byte limit, the upsert that keeps one
// row per session, empty texts, unknown ids and arguments the router refuses.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture/register.hpp"
#include "capture_fixture.hpp"
#include "core/router/router.hpp"
#include "core/store/db.hpp"

namespace capture_test::notes_test {
namespace {

using nlohmann::json;

// Sends commands through a router set up as the capture area registers it, and reads the table
// directly with rows(), so a test can compare what a command answers with what is really stored.
class CaptureNotes : public CaptureTest {
 protected:
  void SetUp() override {
    // The base SetUp has to come first, because the next line already uses ctx_.
    CaptureTest::SetUp();
    engine_ = capture::register_area(*ctx_, router_);
  }

  contracts::Result<json> call(std::string_view name, const json& args) {
    return router_.dispatch_value(ctx_, name, args);
  }
  // A failure is recorded with EXPECT, as ASSERT cannot be used in a function that returns a
  // value. The caller then goes on with a null json and fails at its own checks.
  json ok(std::string_view name, const json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().display() + " " + r.error().detail.value_or(""));
    return r ? *r : json();
  }
  json get(const std::string& id) { return ok("capture.notes_get", {{"session_id", id}}); }

  // Rows stored for the session, each as text and timestamp.
  std::vector<std::pair<std::string, std::string>> rows(const std::string& id) {
    std::vector<std::pair<std::string, std::string>> out;
    auto lease = ctx_->db->acquire();
    EXPECT_TRUE(lease);
    auto st = core::store::Statement::prepare(**lease,
                                              "SELECT text, updated_at FROM capture_notes WHERE session_id = ?");
    EXPECT_TRUE(st);
    // Parameters are counted from 1, while the columns read below are counted from 0.
    EXPECT_TRUE(st->bind(1, id));
    // step() gives a result around a flag; the loop ends when the result is an error or when the
    // flag says there is no further row.
    for (auto more = st->step(); more && *more; more = st->step())
      out.emplace_back(st->column_text(0).value_or("<null>"), st->column_text(1).value_or("<null>"));
    return out;
  }

  core::router::CommandRouter router_;
  std::shared_ptr<capture::engine::Engine> engine_;
};

// Reading must not create a row, whatever the id looks like, including an empty one.
TEST_F(CaptureNotes, AnUnknownSessionIsAnsweredEmptyWithoutARow) {
  for (const std::string id : {"s-nunca", "", "no existe ninguna sesión así"}) {
    // The null timestamp is what tells notes that were never saved from notes saved as an empty
    // text, which carry a string there.
    EXPECT_EQ(get(id), (json{{"session_id", id}, {"text", ""}, {"updated_at", nullptr}})) << id;
    EXPECT_TRUE(rows(id).empty()) << id;
  }
}

TEST_F(CaptureNotes, TheLimitIsInBytesNotCharacters) {
  // The two UTF-8 bytes of a single character, used to make byte count and character count differ.
  const std::string enye = "\xc3\xb1";
  auto repeat = [](const std::string& unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  struct Case {
    std::string what;
    std::string text;
    bool accepted;
  };
  // 100000 characters of two bytes are exactly 200000 bytes and pass; 100001 make 200002 and are
  // refused, although a limit in characters would let them through.
  const std::vector<Case> cases = {
      {"200000 ASCII bytes", std::string(200000, 'a'), true},
      {"100000 two-byte characters", repeat(enye, 100000), true},
      {"200001 ASCII bytes", std::string(200001, 'b'), false},
      {"100001 two-byte characters", repeat(enye, 100001), false},
  };
  for (const auto& c : cases) {
    const std::string id = "s-limite";
    // A row is stored first so that a refused text has something it could spoil. The snapshot
    // holds text and timestamp, so a changed timestamp would show as well.
    ok("capture.notes_set", {{"session_id", id}, {"text", "antes"}});
    const auto before = rows(id);
    auto r = call("capture.notes_set", {{"session_id", id}, {"text", c.text}});
    if (c.accepted) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // successful result.
      ASSERT_TRUE(r) << c.what << ": " << r.error().display();
      EXPECT_EQ((*r)["text"].get<std::string>(), c.text) << c.what;
      EXPECT_EQ(get(id)["text"].get<std::string>(), c.text) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().code, contracts::ErrorCode::InvalidInput) << c.what;
      EXPECT_EQ(r.error().message, "Las notas son demasiado largas.") << c.what;
      EXPECT_FALSE(r.error().detail) << c.what;
      EXPECT_FALSE(r.error().recovery) << c.what;
      EXPECT_FALSE(r.error().retryable) << c.what;
      EXPECT_EQ(rows(id), before) << c.what << ": a refused text wrote something";
    }
  }
}

TEST_F(CaptureNotes, SavesReplaceTheOneRowAndKeepTheTextExactly) {
  const std::string id = "s-notas";
  // The leading spaces and the final line feed must come back, which rules out any trimming.
  const json first = ok("capture.notes_set", {{"session_id", id}, {"text", "  primera\n"}});
  ASSERT_TRUE(first["updated_at"].is_string());
  EXPECT_EQ(first["text"], "  primera\n");
  EXPECT_EQ(get(id), first);

  // Tab, double space, CR LF, accents, quotes and a backslash cover what JSON escaping or SQL
  // storage could alter.
  const std::string second_text = "\tsegunda  versión \r\n con «comillas» y \"escapes\" \\ ";
  // The arguments go as an array here, matched by position: first the session id, then the text.
  const json second = ok("capture.notes_set", json::array({id, second_text}));
  EXPECT_EQ(second["session_id"], id);
  EXPECT_EQ(second["text"], second_text);
  EXPECT_EQ(get(id), second);
  // ASSERT, because the next line reads element 0.
  ASSERT_EQ(rows(id).size(), 1u);
  EXPECT_EQ(rows(id)[0], std::make_pair(second_text, second["updated_at"].get<std::string>()));

  // An empty text is a row like any other, with its own timestamp.
  const json empty = ok("capture.notes_set", {{"session_id", id}, {"text", ""}});
  EXPECT_EQ(empty["text"], "");
  ASSERT_TRUE(empty["updated_at"].is_string());
  EXPECT_EQ(get(id), empty);
  EXPECT_EQ(rows(id).size(), 1u);

  // Another session's notes are apart.
  EXPECT_EQ(get("s-otra")["text"], "");
}

TEST_F(CaptureNotes, ArgumentsTheRouterRefusesChangeNothing) {
  const std::string id = "s-args";
  // The extra key "otra" does not get the call refused: ok() requires success.
  ok("capture.notes_set", {{"session_id", id}, {"text", "guardado"}, {"otra", 1}});
  const auto before = rows(id);
  // In order: text missing, a number, null, a bare string in place of an object or array, no id,
  // and a numeric id.
  const std::vector<std::pair<std::string, json>> cases = {
      {"capture.notes_set", {{"session_id", id}}},
      {"capture.notes_set", {{"session_id", id}, {"text", 5}}},
      {"capture.notes_set", {{"session_id", id}, {"text", nullptr}}},
      {"capture.notes_set", "texto suelto"},
      {"capture.notes_get", json::object()},
      {"capture.notes_get", {{"session_id", 7}}},
  };
  for (const auto& [command, args] : cases) {
    auto r = call(command, args);
    ASSERT_FALSE(r) << command << " " << args.dump();
    EXPECT_EQ(r.error().code, contracts::ErrorCode::InvalidInput) << args.dump();
    EXPECT_EQ(r.error().message, "Los argumentos del comando no son válidos.");
    // The detail begins with the command name, so a message in a log can be traced to the call.
    EXPECT_TRUE(r.error().detail.value_or("").starts_with(command + ": ")) << r.error().detail.value_or("");
  }
  // Equal text and timestamp show that none of the refused calls reached the row.
  EXPECT_EQ(rows(id), before);
}

}  // namespace
}  // namespace capture_test::notes_test
