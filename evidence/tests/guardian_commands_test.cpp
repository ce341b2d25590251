// The guardian's commands through the router on a real context: the overview's answer, adding
// (normalised targets, re-enabling), switching and deleting watches, acknowledging alerts, the
// settings command, the check command's arguments, and repeated argument keys refused.
#include <fmt/format.h>

#include "contracts/json/dialect.hpp"
#include "core/router/router.hpp"
#include "core/settings/settings.hpp"
#include "evidence/guardian/register.hpp"
#include "evidence/tests/guardian_fixture.hpp"

namespace guardian_commands_test {

namespace {

using namespace guardian_test;
namespace guardian = evidence::guardian;
using contracts::AppError;
using contracts::ErrorCode;

// Sends commands to the router by name with raw JSON text, so that argument parsing, the change in
// the database and the JSON answer are tested together. SetUp registers the commands on a context
// and router made for that one test, and the helpers turn an answer into JSON text, a watch or an
// expected error. The tests then compare answers with stored rows and with the events a receiver
// collected. A receiver has to be subscribed before the command whose events it should see, and
// draining empties it, so a drain covers what was sent since the previous one.
constexpr std::string_view kNotice =
    "Sin conexión no se comprueban retractaciones ni novedades: que no haya alertas no significa que no haya nueva "
    "evidencia.";

class GuardianCommands : public GuardianTest {
 protected:
  // The base SetUp comes first because it creates ctx_, which the registration needs.
  void SetUp() override {
    GuardianTest::SetUp();
    core::rt::PeriodicTask::Options never;
    never.sleeper = [](core::rt::SteadyTime) { return false; };  // the task ends before its first wake
    guardian::register_guardian(ctx_, router_, guardian::CheckCalls::real(), never);
  }
  // Errors pass through unchanged, so a test can compare them, and an answer becomes text that can
  // be compared or searched.
  contracts::Result<std::string> call(std::string_view name, std::string_view args) {
    auto answer = router_.dispatch(ctx_, name, args);
    if (!answer) return contracts::fail(std::move(answer).error());
    return contracts::json::write_value(*answer);
  }
  // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
  // function that returns one. After a failure the caller gets a default watch and the test goes
  // on.
  GuardianWatch add(std::string_view args) {
    auto answer = router_.dispatch(ctx_, "evidence.watch_add", args);
    EXPECT_TRUE(answer) << args << ": " << (answer ? "" : answer.error().log_text());
    if (!answer) return {};
    auto w = contracts::json::from_value<GuardianWatch>(*answer);
    EXPECT_TRUE(w);
    return w ? *w : GuardianWatch{};
  }
  // For arguments refused while they are being read, which share one general message whatever the
  // command. An ASSERT here leaves the helper, not the calling test.
  void expect_invalid_arguments(std::string_view name, std::string_view args) {
    auto answer = call(name, args);
    ASSERT_FALSE(answer) << name << " " << args;
    EXPECT_EQ(answer.error().message, "Los argumentos del comando no son válidos.") << name << " " << args;
  }
  // Compares the whole error, recovery text included, where expect_invalid_arguments looks at the
  // message alone.
  void expect_error(std::string_view name, std::string_view args, const AppError& error) {
    auto answer = call(name, args);
    ASSERT_FALSE(answer) << name << " " << args;
    EXPECT_EQ(answer.error(), error) << name << " " << args;
  }
  core::router::CommandRouter router_;
};

TEST_F(GuardianCommands, OverviewOfAFreshInstallationAndOfOddStoredValues) {
  // The size is in bytes: 120 characters, plus one because the accented o takes two bytes in
  // UTF-8.
  EXPECT_EQ(kNotice.size(), 121u);
  const std::string fresh = fmt::format(
      R"({{"alerts":[],"last_run":null,"offline_notice":"{}","settings":{{"auto_check":false,"interval_hours":24}},"watches":[]}})",
      kNotice);
  // The overview needs no arguments, so empty text, null, unknown keys and even an array give the
  // same answer. A bare JSON string is still refused below.
  for (const char* args : {"", "null", "{}", R"({"x":[1]})", "[]"}) {
    EXPECT_EQ(call("evidence.guardian_overview", args), contracts::Result<std::string>(fresh)) << args;
  }
  expect_invalid_arguments("evidence.guardian_overview", R"("texto")");

  auto set = [&](std::string_view key, std::string_view text) {
    ASSERT_TRUE(core::settings::detail::set_text(*ctx_->db, key, text));
  };
  set("evidence.guardian.last_run", R"({"checked":1,"offline":2,"new_alerts":3,"checked_at":"2026-01-01T00:00:00Z"})");
  auto with_run = call("evidence.guardian_overview", "{}");
  ASSERT_TRUE(with_run);
  // The answer lists the keys alphabetically, not in the order they were stored, so the expected
  // text has checked_at before new_alerts.
  EXPECT_NE(with_run->find(R"("last_run":{"checked":1,"checked_at":"2026-01-01T00:00:00Z","new_alerts":3,"offline":2})"),
            std::string::npos);
  set("evidence.guardian.last_run", "{}");  // another shape: no summary, no error
  EXPECT_EQ(call("evidence.guardian_overview", "{}"), contracts::Result<std::string>(fresh));
  set("evidence.guardian.last_run", "no es JSON");
  // Text that is not JSON at all is an error, unlike valid JSON of another shape, which counts as
  // no summary.
  auto not_json = call("evidence.guardian_overview", "{}");
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().message, "Los datos no tienen el formato esperado.");
  set("evidence.guardian.last_run", "{}");
  set("evidence.guardian.settings", R"({"auto_check":true})");
  // last_run was put back to a harmless value first, so this failure comes from the settings
  // alone. Settings without interval_hours are an error; the default of 24 is not filled in.
  auto bad_settings = call("evidence.guardian_overview", "{}");
  ASSERT_FALSE(bad_settings);
  EXPECT_EQ(bad_settings.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(bad_settings.error().message, "Los datos no tienen el formato esperado.");
}

TEST_F(GuardianCommands, AddNormalisesTargetsAndFindsTheExistingWatch) {
  auto rx = ctx_->events.subscribe();
  // Normalising trims the spaces, drops the "DOI:" prefix and the final dot and lowers the case,
  // giving "10.1000/abc".
  auto doi = add(R"({"kind":"DOI","target":"  DOI:10.1000/ABC.  ","source_id":"s1","line_id":"l1"})");
  EXPECT_EQ(doi.target, "10.1000/abc");
  EXPECT_EQ(doi.source_id, std::optional<std::string>("s1"));
  EXPECT_EQ(doi.line_id, std::optional<std::string>("l1"));
  EXPECT_TRUE(doi.enabled);
  EXPECT_EQ(drain(rx), std::vector<std::string>{"ENTITY_CHANGED guardian_watch " + doi.id});
  // This spelling normalises to the same target, so the stored watch comes back whole, with the
  // source and line the second call did not give. Nothing changed, so no event follows.
  EXPECT_EQ(add(R"({"kind":"DOI","target":"doi:10.1000/abc"})"), doi);
  EXPECT_TRUE(drain(rx).empty());
  // The prefix, the space after it and the leading zeros go: "pmid: 000123" becomes "123".
  EXPECT_EQ(add(R"({"kind":"PMID","target":"pmid: 000123"})").target, "123");

  const struct {
    const char* args;
    const char* message;
  } refused[] = {
      {R"({"kind":"DOI","target":"10.10/x"})", "El DOI no es válido."},
      {R"({"kind":"PMID","target":"12a"})", "El PMID no es válido."},
      {R"({"kind":"PUBMED_QUERY","target":"  ab \u00a0"})", "La consulta debe tener entre 3 y 500 caracteres."},
  };
  // These arguments parse, so the refusal names the bad target. In the query case the no-break
  // space is trimmed as well, leaving "ab", two characters where three are needed.
  for (const auto& r : refused) expect_error("evidence.watch_add", r.args, AppError::invalid(r.message));
  std::string accents;
  for (int i = 0; i < 500; ++i) accents += "é";
  // The limit counts characters after trimming, not bytes: these 500 letters take 1000 bytes and
  // have a space on both sides, yet they pass. One more letter is refused.
  EXPECT_EQ(add(fmt::format(R"({{"kind":"PUBMED_QUERY","target":" {} "}})", accents)).target, accents);
  expect_error("evidence.watch_add", fmt::format(R"({{"kind":"PUBMED_QUERY","target":"{}é"}})", accents),
               AppError::invalid("La consulta debe tener entre 3 y 500 caracteres."));
  // The em space and the newline are trimmed too, leaving exactly the minimum of three characters.
  EXPECT_EQ(add(R"({"kind":"PUBMED_QUERY","target":"\u2003abc\n"})").target, "abc");
  const auto upper = add(R"({"kind":"PUBMED_QUERY","target":"Exercise  AND sleep"})");
  const auto lower = add(R"({"kind":"PUBMED_QUERY","target":"exercise AND sleep"})");
  // The two queries differ in case and inner spacing and stay separate watches, whereas DOIs that
  // differ in case share one.
  EXPECT_NE(upper.id, lower.id);

  // A kind in lower case, a missing kind and a repeated key all fail while the arguments are read,
  // before the target is looked at.
  for (const char* args : {R"({"kind":"doi","target":"10.1000/x"})", R"({"target":"10.1000/x"})",
                           R"({"kind":"DOI","target":"10.1000/x","kind":"PMID"})"}) {
    expect_invalid_arguments("evidence.watch_add", args);
  }
}

TEST_F(GuardianCommands, ToggleReenableAndDelete) {
  auto w = add(R"({"kind":"DOI","target":"10.1000/abc","source_id":"s1"})");
  auto rx = ctx_->events.subscribe();
  // The second pass asks for the state the watch already has.
  for (bool enabled : {false, false}) {
    auto off = call("evidence.watch_toggle", fmt::format(R"({{"id":"{}","enabled":{}}})", w.id, enabled));
    ASSERT_TRUE(off);
    EXPECT_NE(off->find("\"enabled\":false"), std::string::npos);
  }
  EXPECT_EQ(drain(rx).size(), 2u);  // saved and announced also when unchanged
  expect_error("evidence.watch_toggle", R"({"id":"nadie","enabled":true})", AppError::not_found("vigilancia"));
  expect_invalid_arguments("evidence.watch_toggle", R"({"id":"x"})");

  // Adding the target again switches it back on and keeps everything else.
  auto back = add(R"({"kind":"DOI","target":"10.1000/ABC","source_id":"s2"})");
  EXPECT_EQ(back.id, w.id);
  EXPECT_EQ(back.created_at, w.created_at);
  // The stored source wins over the "s2" sent with the second add.
  EXPECT_EQ(back.source_id, std::optional<std::string>("s1"));
  EXPECT_TRUE(back.enabled);

  ASSERT_TRUE(guardian::save_alert(*ctx_, alert("a1", w.id), "Retracted"));
  // Discards the events of the add and of the saved alert, so the next drain shows the two
  // deletions alone.
  drain(rx);
  EXPECT_EQ(call("evidence.watch_delete", fmt::format(R"({{"id":"{}"}})", w.id)), contracts::Result<std::string>("true"));
  // An unknown id is not an error: the answer is false, and the event is sent all the same.
  EXPECT_EQ(call("evidence.watch_delete", R"({"id":"nadie"})"), contracts::Result<std::string>("false"));
  EXPECT_EQ(drain(rx), (std::vector<std::string>{"ENTITY_CHANGED guardian_watch " + w.id,
                                                 "ENTITY_CHANGED guardian_watch nadie"}));
  // The alert saved above is no longer listed once its watch is deleted.
  auto overview = call("evidence.guardian_overview", "{}");
  ASSERT_TRUE(overview);
  EXPECT_NE(overview->find("\"alerts\":[]"), std::string::npos);
}

TEST_F(GuardianCommands, AcknowledgingAnAlert) {
  // Stored directly, without the add command, so the target is not normalised or checked.
  auto w = watch("w1", WatchKind::Doi, "10.1/a");
  ASSERT_TRUE(guardian::save_alert(*ctx_, alert("a1", "w1"), "Retracted"));
  auto stored = [&] {
    // Joins both columns with the JSON data, so that a change to one of them without the other
    // shows up.
    auto rows = texts("SELECT acknowledged || ' ' || kind || ' ' || data FROM guardian_alerts WHERE id = 'a1'");
    return rows.empty() ? std::string() : rows.front();
  };
  const std::string before = stored();
  expect_error("evidence.alert_ack", R"({"id":"nadie"})", AppError::not_found("alerta"));
  auto short_note = AppError::invalid(
      "Para marcar un cambio demostrado de consenso, explica en qué te basas (mínimo 20 caracteres).");
  short_note.recovery = "Cita la guía o la revisión que lo demuestra. Queda registrado como decisión tuya.";
  // The note is 21 characters with its outer spaces but 17 once trimmed, so it misses the minimum
  // of 20. The refusal must leave the stored row untouched.
  expect_error("evidence.alert_ack", R"({"id":"a1","note":"  diecinueve letras  ","mark_consensus_change":true})",
               short_note);
  EXPECT_EQ(stored(), before);
  // A note may be left out, as in the calls without one, but an explicit null is refused.
  expect_invalid_arguments("evidence.alert_ack", R"({"id":"a1","note":null})");

  auto rx = ctx_->events.subscribe();
  // Trimmed, this note has 26 characters, enough to mark the change of consensus.
  auto noted = call("evidence.alert_ack", R"({"id":"a1","note":"  Guía NICE 2026, apartado 3 ","mark_consensus_change":true})");
  ASSERT_TRUE(noted) << noted.error().log_text();
  EXPECT_NE(noted->find(R"("human_note":"Guía NICE 2026, apartado 3")"), std::string::npos);
  EXPECT_NE(noted->find(R"("kind":"DEMONSTRATED_CONSENSUS_CHANGE")"), std::string::npos);
  // rfind with position 0 is a prefix test: the row has to begin with the acknowledged flag and
  // the new kind.
  EXPECT_EQ(stored().rfind("1 DEMONSTRATED_CONSENSUS_CHANGE ", 0), 0u);
  // Again without a note: acknowledged, the note gone, the kind kept.
  auto again = call("evidence.alert_ack", R"({"id":"a1","note":"   "})");
  ASSERT_TRUE(again);
  EXPECT_NE(again->find(R"("human_note":null)"), std::string::npos);
  EXPECT_NE(again->find(R"("acknowledged":true)"), std::string::npos);
  EXPECT_EQ(stored().rfind("1 DEMONSTRATED_CONSENSUS_CHANGE ", 0), 0u);
  // One event for each of the two accepted calls; the refused ones came before the subscription.
  EXPECT_EQ(drain(rx), (std::vector<std::string>{"ENTITY_CHANGED guardian_alert a1", "ENTITY_CHANGED guardian_alert a1"}));
}

TEST_F(GuardianCommands, SettingsAndCheckArguments) {
  // 720 hours is 30 days, the top of the accepted range, and the answer repeats the saved
  // settings.
  EXPECT_EQ(call("evidence.guardian_settings_set", R"({"auto_check":true,"interval_hours":720})"),
            contracts::Result<std::string>(R"({"auto_check":true,"interval_hours":720})"));
  expect_error("evidence.guardian_settings_set", R"({"auto_check":true,"interval_hours":0})",
               AppError::invalid("El intervalo debe estar entre 1 hora y 30 días."));
  // A negative or fractional interval fails while the arguments are read and gets the general
  // message, whereas 0 is read and then refused by the range check.
  for (const char* args : {R"({"auto_check":true})", "", R"({"auto_check":true,"interval_hours":-1})",
                           R"({"auto_check":true,"interval_hours":1.5})"}) {
    expect_invalid_arguments("evidence.guardian_settings_set", args);
  }
  expect_invalid_arguments("evidence.guardian_check", R"({"watch_id":5})");
  // A null id asks for a check of the enabled watches. This test stores none, so the job has
  // nothing to look up with the real calls registered in SetUp.
  auto started = call("evidence.guardian_check", R"({"watch_id":null})");
  ASSERT_TRUE(started) << started.error().log_text();
  EXPECT_NE(started->find(R"("kind":"evidence.guardian_check")"), std::string::npos);
}

}  // namespace

}  // namespace guardian_commands_test
