/*
 * Checks what the contract types compute themselves, apart from their JSON forms. The first tests
 * follow a payload on its way to an AI provider: its characters are counted, the count gives a
 * token estimate, and tokens and prices give a cost, with set_payload storing all of these in a
 * preview. The others cover reading a provider's answer as JSON, the progress sink that does
 * nothing, the fixed texts of the vocabularies, and the event kind that follows from the payload.
 * The tests share no state and can run in any order.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "contracts/ai.hpp"
#include "contracts/audit.hpp"
#include "contracts/capability.hpp"
#include "contracts/capture.hpp"
#include "contracts/events.hpp"
#include "contracts/jobs.hpp"
#include "contracts/traits.hpp"

namespace records_test {

using namespace contracts;

TEST(AiEstimates, PayloadCharsAndTokens) {
  struct Case {
    std::string text;
    std::int64_t chars;
    std::uint32_t tokens;
  };
  // The token counts equal chars / 3.2 rounded up: 32 gives exactly 10, and 33 gives 10.3125, so
  // 11. Characters are Unicode scalar values, and each byte that is not part of a valid one counts
  // singly. The literal "a\xFF" "b" is split because the b would otherwise be read as another hex
  // digit of the escape.
  const Case cases[] = {
      {"", 0, 0},
      {"0123456789", 10, 4},
      {std::string(32, 'a'), 32, 10},
      {std::string(33, 'a'), 33, 11},
      {"a", 1, 1},
      {"ñáéíó", 5, 2},           // five two-byte characters
      {"\xF0\x9F\x98\x80", 1, 1},  // one four-byte character
      {"a\xFF" "b", 3, 1},          // an invalid byte counts as one character
      {"\xE2\x82", 2, 1},           // truncated sequence: each byte counts
      {"\xED\xA0\x80", 3, 1},       // encoded surrogate is not a scalar value
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ai::count_chars(c.text), c.chars) << c.text;
    EXPECT_EQ(ai::estimate_input_tokens(c.chars), c.tokens) << c.text;
  }
  EXPECT_EQ(ai::estimate_input_tokens(-3), 0u);
  EXPECT_EQ(ai::estimate_input_tokens(std::numeric_limits<std::int64_t>::max()), 4294967295u);
  EXPECT_EQ(ai::estimate_input_tokens(13743895347), 4294967295u);  // 4294967295.94 rounds up past the cap
  EXPECT_EQ(ai::estimate_input_tokens(13743895344), 4294967295u);
}

TEST(AiEstimates, Cost) {
  // Prices are per million tokens: (1000 * 3 + 2000 * 15) / 1000000 = 0.033. Without an input
  // price there is no estimate at all.
  EXPECT_FALSE(ai::estimate_cost(1000, std::nullopt, 15.0, 2000).has_value());
  EXPECT_DOUBLE_EQ(*ai::estimate_cost(1000, 3.0, 15.0, 2000), 0.033);
  // EXPECT_DOUBLE_EQ allows a few units of rounding error, while this line demands the exact
  // double. Reordering the arithmetic could break it.
  EXPECT_EQ(*ai::estimate_cost(1000, 3.0, 15.0, 2000), 0.033);
  // A missing output price leaves just the input part, 0.003. response_cost is stricter: the same
  // gap gives no cost.
  EXPECT_EQ(*ai::estimate_cost(1000, 3.0, std::nullopt, 2000), 0.003);
  EXPECT_FALSE(ai::response_cost(10, 10, 3.0, std::nullopt).has_value());
  EXPECT_DOUBLE_EQ(*ai::response_cost(1'000'000, 2'000'000, 3.0, 15.0), 33.0);
}

TEST(AiEstimates, PreviewPayload) {
  ai::EgressPreview p;
  p.set_payload("abc", 3.0, 15.0, 2000);
  EXPECT_EQ(p.payload_sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(p.payload_chars, 3);
  EXPECT_EQ(p.estimated_input_tokens, 1u);
  // The 3.0 is one estimated token at price 3.0, not three characters; 30000 is 2000 output tokens
  // at 15.
  EXPECT_DOUBLE_EQ(*p.estimated_cost, (3.0 + 30000.0) / 1e6);
  // The same preview is used again on purpose: the second call must replace every figure,
  // including the cost, which goes back to unset.
  p.set_payload("", std::nullopt, 15.0, 2000);
  EXPECT_EQ(p.payload_sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(p.payload_chars, 0);
  EXPECT_EQ(p.estimated_input_tokens, 0u);
  EXPECT_FALSE(p.estimated_cost.has_value());
}

TEST(AiAnswer, ReadAsJson) {
  struct Case {
    const char* name;
    std::optional<nlohmann::json> structured;
    std::string text;
    std::optional<nlohmann::json> expected;  // none: refused
  };
  const nlohmann::json ops = nlohmann::json::parse(R"({"operations":[]})");
  // A structured value is taken and the text is then ignored, even if it is not JSON. Otherwise
  // the whole text must be one JSON value, after Unicode spaces around it are dropped as well. A
  // repeated key is refused, although a plain nlohmann parse accepts it. The lone byte \xA0 is
  // only the second half of an encoded no-break space, so trimming has to work on characters and
  // not on bytes.
  const Case cases[] = {
      {"text", std::nullopt, R"({"operations":[]})", ops},
      {"structured value wins over the text", ops, "no es JSON", ops},
      {"JSON white space around", std::nullopt, "\n\t {\"operations\":[]} \r\n", ops},
      {"no-break and ideographic spaces around", std::nullopt, "\u00A0\u3000{\"operations\":[]}\u2028\u00A0", ops},
      {"prose", std::nullopt, "Aquí tienes:", std::nullopt},
      {"empty", std::nullopt, "", std::nullopt},
      {"repeated key", std::nullopt, R"({"operations":[],"operations":[]})", std::nullopt},
      {"a byte that is not UTF-8 before the value", std::nullopt, "\xA0{}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ai::AiTextResponse r;
    r.json = c.structured;
    r.text = c.text;
    const auto got = ai::answer_as_json(r);
    // Must stop the test on a mismatch, because the branch below dereferences expected whenever
    // got holds a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_FALSE(got.error().text().empty());
    }
  }
}

TEST(NoProgress, AlwaysGoesOn) {
  traits::NoProgress sink;
  // Calls go through the base class, as a job holding only a ProgressSink would make them.
  traits::ProgressSink& s = sink;
  // Covers no fraction, the range 0 to 1, and values outside it: the sink does not judge the
  // fraction and tells the caller to go on.
  for (std::optional<float> f : {std::optional<float>{}, std::optional<float>{0.0f}, std::optional<float>{0.5f},
                                 std::optional<float>{1.0f}, std::optional<float>{-3.0f},
                                 std::optional<float>{std::nanf("")}}) {
    EXPECT_TRUE(s.report(f, "Paso"));
  }
  EXPECT_FALSE(s.is_cancelled());
  EXPECT_FALSE(s.stop_token().stop_possible());
}

TEST(Vocabularies, TextsAndDiagnostics) {
  EXPECT_EQ(jobs::job_class_text(jobs::JobClass::Network), "NETWORK");
  EXPECT_EQ(jobs::job_state_text(jobs::JobState::Interrupted), "INTERRUPTED");
  EXPECT_EQ(jobs::job_state_from_text("SUCCEEDED"), jobs::JobState::Succeeded);
  // Lookup is exact: no case folding, no trimming, and the empty text matches nothing.
  for (const char* bad : {"queued", "Queued", " QUEUED", ""}) EXPECT_FALSE(jobs::job_state_from_text(bad)) << bad;
  EXPECT_FALSE(jobs::job_class_from_text("heavy"));
  EXPECT_TRUE(jobs::is_active(jobs::JobState::Running));
  // An interrupted job counts as over, so it is not active.
  EXPECT_FALSE(jobs::is_active(jobs::JobState::Interrupted));

  EXPECT_EQ(events::audit_kind_from_text("BACKUP_RESTORED"), events::AuditKind::BackupRestored);
  // Pins the number of the last of the 17 kinds, so inserting a kind earlier fails here.
  EXPECT_EQ(static_cast<int>(events::AuditKind::BackupRestored), 16);
  EXPECT_FALSE(events::audit_kind_from_text("backup_restored"));

  // diagnostic gives the enumerator's own spelling, ReadyToEdit, which the JSON readers refuse in
  // favour of READY_TO_EDIT. The two texts must not be swapped.
  EXPECT_EQ(capture::diagnostic(capture::RecordingState::ReadyToEdit), "ReadyToEdit");
  EXPECT_EQ(capture::diagnostic(capture::CaptureBackend::MacosScreenCaptureKit), "MacosScreenCaptureKit");
  EXPECT_EQ(capture::diagnostic(capture::CaptureBackend::Imported), "Imported");
  EXPECT_EQ(capture::diagnostic(capture::IncidentKind::DeviceDisconnected), "DeviceDisconnected");
  EXPECT_EQ(capture::diagnostic(capture::IncidentKind::Other), "Other");

  EXPECT_EQ(capability::debug_name(capability::Availability::MissingRequirement), "MissingRequirement");
  EXPECT_EQ(capability::debug_name(capability::HostKind::BrowserDev), "BrowserDev");

  EXPECT_EQ(events::event_type_text(events::EventKind::JobUpdated), "JOB_UPDATED");
  EXPECT_EQ(events::event_type_text(events::EventKind::Notice), "NOTICE");
}

// The kind is not passed in separately: each factory settles it through the payload it builds, so
// even default payloads give the right kind and type text.
TEST(AppEvent, KindFollowsThePayload) {
  EXPECT_EQ(events::AppEvent::job_updated({}).kind(), events::EventKind::JobUpdated);
  EXPECT_EQ(events::AppEvent::capture_meters({}).kind(), events::EventKind::CaptureMeters);
  EXPECT_EQ(events::AppEvent::capture_incident("s", {}).type_text(), "CAPTURE_INCIDENT");
  EXPECT_EQ(events::AppEvent::connectivity_changed(false).type_text(), "CONNECTIVITY_CHANGED");
  EXPECT_EQ(events::AppEvent::notice("info", "x").kind(), events::EventKind::Notice);
}

}  // namespace records_test
