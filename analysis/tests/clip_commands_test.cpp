// The clip commands through the router on a real context and SQLite file: the rules' proposal job
// (which earlier candidates make way, duplicates of the kept ones at exactly 70 %), the range
// check, and the AI clip proposal against a gateway that answers what each test gives it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/pipeline/pipeline.hpp"
#include "analysis/pipeline/proposal.hpp"
#include "analysis/register.hpp"
#include "analysis/tests/analysis_fixture.hpp"
#include "contracts/ai.hpp"
#include "contracts/capture_records.hpp"
#include "contracts/media_records.hpp"
#include "contracts/traits.hpp"
#include "core/jobs/scheduler.hpp"
#include "core/router/router.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_media.hpp"

namespace clip_commands_test {

namespace {

using contracts::ErrorCode;
using contracts::media::CandidateStatus;
using contracts::media::ClipCandidate;
using contracts::media::TimecodedTranscript;
using contracts::media::TimeRange;
using contracts::media::TranscriptSegment;
using nlohmann::json;
namespace ca = contracts::ai;

// Times in the store are whole nanoseconds; these two keep the ranges in the tests readable.
constexpr std::int64_t kSec = 1'000'000'000;
constexpr std::int64_t kMs = 1'000'000;

// An AI gateway that records the prepared requests and answers each run with the next answer.
class FakeGateway final : public contracts::traits::AiGateway {
 public:
  // Present by default. A test resets it to play the case where no provider is assigned to the
  // task.
  std::optional<ca::AiProviderConfig> provider =
      ca::AiProviderConfig{"p", ca::AiProviderKind::Mistral, "Prueba", "http://127.0.0.1", "modelo-x", true, true, {},
                           0,   0};
  std::vector<ca::AiTextRequest> requests;
  // Each run takes one from the front, so a test must queue an answer before every run that is to
  // reach the gateway: front() on an empty deque is undefined.
  std::deque<contracts::Result<ca::AiTextResponse>> answers;
  std::vector<std::string> completed;
  // While set, prepare refuses with it and records nothing.
  std::optional<contracts::AppError> prepare_error;

  // Tokens follow the number of recorded requests, so the first accepted one is "tok-1" and a
  // refused one uses up no number.
  contracts::Result<ca::PendingAiRequest> prepare(ca::AiTextRequest request) override {
    if (prepare_error) return contracts::fail(*prepare_error);
    requests.push_back(std::move(request));
    return ca::PendingAiRequest{"tok-" + std::to_string(requests.size()), {}};
  }
  contracts::Result<ca::AiTextResponse> complete_pending(std::string_view token,
                                                         contracts::traits::ProgressSink&) override {
    // The token is copied because the view may not outlive the call.
    completed.emplace_back(token);
    auto a = std::move(answers.front());
    answers.pop_front();
    return a;
  }
  contracts::Result<std::optional<ca::AiProviderConfig>> provider_for(ca::AiTask) override { return provider; }
  // The commands under test go through prepare and complete_pending. This one answers with an
  // error, so code that took the direct way would not get an answer by accident.
  contracts::Result<ca::AiTextResponse> complete(ca::AiTextRequest, contracts::traits::ProgressSink&) override {
    return contracts::fail(contracts::AppError::internal("sin uso"));
  }
};

// The text is deliberately not JSON: a run that read it instead of the structured value would
// fail.
ca::AiTextResponse structured(json value) {
  ca::AiTextResponse r;
  r.text = "no se lee";
  r.json = std::move(value);
  r.model = "modelo-x";
  r.provider = ca::AiProviderKind::Mistral;
  return r;
}
// Leaves the structured value unset, so the clips must be parsed from the text. Model and provider
// differ from those in structured(), which lets a test see that the names come from the answer and
// not from the configured provider.
ca::AiTextResponse text(std::string body) {
  ca::AiTextResponse r;
  r.text = std::move(body);
  r.model = "modelo-y";
  r.provider = ca::AiProviderKind::Anthropic;
  return r;
}
// The ids are the sentence numbers sent to the model, such as "s2", and not the ids of the
// transcript's segments.
json clip(const std::string& a, const std::string& b, const std::string& title = "Título", const std::string& why = "") {
  return json{{"start_id", a}, {"end_id", b}, {"title", title}, {"reason", why}};
}

// Commands go through the router as JSON text, and results are checked both in the answer and in
// the store. The small helpers build the stored data a command needs; those returning a value use
// EXPECT, because ASSERT can leave only a void function.
class ClipCommands : public analysis_test::ContextTest {
 protected:
  void SetUp() override {
    // The base comes first because it provides ctx_, which the registration and the sessions below
    // use.
    ContextTest::SetUp();
    analysis::register_area(ctx_, router_, [](std::string_view) { return false; });
    // Two sessions, so that one can hold a different transcript, or none, within the same test.
    for (const char* id : {"ses-1", "ses-2"}) {
      contracts::capture::RecordingSession s;
      s.id = id;
      s.title = "Charla";
      s.project_id = "proj-1";
      s.started_at = "2026-01-01T00:00:00.000Z";
      ASSERT_TRUE(ctx_->store->put(s));
    }
  }
  void TearDown() override {
    // A job still running would use the context while the base takes it down. The check covers a
    // set-up that failed before a context existed, and the time limit keeps a stuck job from
    // hanging the run.
    if (ctx_) ctx_->jobs->wait_idle(std::chrono::seconds(20));
    ContextTest::TearDown();
  }

  contracts::Result<json> call(std::string_view name, const json& args) {
    return router_.dispatch(ctx_, name, args.dump());
  }
  // On failure the test is marked and a null value returned. The message may read got.error()
  // because gtest builds it only when the expectation fails.
  json ok(std::string_view name, const json& args) {
    auto got = call(name, args);
    EXPECT_TRUE(got) << name << ": " << got.error().log_text();
    return got ? *got : json();
  }
  // Returns the error so that the caller can also check its recovery or detail. If the command
  // answered after all, a stand-alone internal error is returned, since there is none to read.
  contracts::AppError refused(std::string_view name, const json& args, ErrorCode code, std::string_view message) {
    auto got = call(name, args);
    EXPECT_FALSE(got) << name << " " << args.dump() << " -> " << (got ? got->dump() : "");
    if (got) return contracts::AppError::internal("answered");
    EXPECT_EQ(got.error().code, code) << got.error().log_text();
    EXPECT_EQ(got.error().message, message);
    return got.error();
  }

  // `n` sentences of 5 s each, from 0 s, each "La vacuna de la gripe protege a los mayores.".
  void store_talk(std::size_t n, const std::string& session = "ses-1") {
    std::vector<TranscriptSegment> segs;
    for (std::size_t i = 0; i < n; ++i) {
      // Sentences touch without a gap: number i runs from 5i to 5i + 5 seconds, so 20 of them
      // cover 0 to 100 s.
      const std::int64_t a = static_cast<std::int64_t>(i) * 5 * kSec;
      segs.push_back(segment("g" + std::to_string(i), a, a + 5 * kSec, "La vacuna de la gripe protege a los mayores."));
    }
    store_transcript(session, std::move(segs));
  }
  static TranscriptSegment segment(std::string id, std::int64_t a, std::int64_t b, std::string words) {
    TranscriptSegment s;
    s.id = std::move(id);
    s.start_ns = a;
    s.end_ns = b;
    s.text = std::move(words);
    // Times for the single words are spread over the segment. The range check needs them to leave
    // out just the words that lie under a cut.
    s.words = analysis::pipeline::spread_words(s.text, a, b);
    return s;
  }
  void store_transcript(const std::string& session, std::vector<TranscriptSegment> segs) {
    TimecodedTranscript t;
    // The id is built from the session, which lets a test remove the transcript later without
    // asking for its id.
    t.id = "tr-" + session;
    t.session_id = session;
    t.language = "es";
    t.engine = "whisper.cpp";
    t.created_at = t.updated_at = "2026-01-01T00:00:00.000Z";
    t.segments = std::move(segs);
    ASSERT_TRUE(ctx_->store->put(t));
  }
  // The fixed creation date marks a candidate as older than the run: the replacement test uses it
  // to tell what survived from what the job stored.
  ClipCandidate store_candidate(std::string id, TimeRange range, CandidateStatus status, std::string by) {
    ClipCandidate c;
    c.id = std::move(id);
    c.session_id = "ses-1";
    c.title = "Antes";
    c.range = range;
    c.status = status;
    c.proposed_by = std::move(by);
    c.editorial_safety.passed = true;
    c.created_at = "2026-01-01T00:00:00.000Z";
    EXPECT_TRUE(ctx_->store->put(c));
    return c;
  }
  std::vector<ClipCandidate> candidates(const std::string& session = "ses-1") {
    auto list = ctx_->store->list_by<ClipCandidate>("session_id", session);
    EXPECT_TRUE(list);
    return list ? *list : std::vector<ClipCandidate>{};
  }
  // Sorted by start so that the comparison does not hang on the order in which the store lists
  // records.
  std::vector<TimeRange> ranges_by(std::string_view author) {
    std::vector<TimeRange> out;
    for (const auto& c : candidates()) {
      if (c.proposed_by == author) out.push_back(c.range);
    }
    std::sort(out.begin(), out.end(), [](const TimeRange& a, const TimeRange& b) { return a.start_ns < b.start_ns; });
    return out;
  }
  // Takes the JSON of a queued job, waits until the scheduler has nothing left to do and then
  // reads the final state by id. Without the wait the state could still be queued or running.
  contracts::jobs::JobStatus finished(const json& queued) {
    EXPECT_TRUE(ctx_->jobs->wait_idle(std::chrono::seconds(20)));
    auto st = ctx_->jobs->get(queued["id"].get<std::string>());
    EXPECT_TRUE(st);
    return st ? *st : contracts::jobs::JobStatus{};
  }

  core::router::CommandRouter router_;
};

// Checks presence by name, so a missing or renamed command fails here while an added one goes
// unnoticed.
TEST_F(ClipCommands, TheAreaRegistersItsCommands) {
  for (const char* name :
       {"analysis.status", "analysis.models", "analysis.model_download", "analysis.model_delete",
        "analysis.model_verify", "analysis.model_set_default", "analysis.vocabulary", "analysis.vocabulary_set",
        "analysis.transcription_mode", "analysis.transcription_mode_set", "analysis.transcribe_start",
        "analysis.transcript", "analysis.transcript_save", "analysis.detect_cuts_start", "analysis.cuts",
        "analysis.cut_update", "analysis.cut_add", "analysis.cut_delete", "analysis.propose_clips_start",
        "analysis.candidates", "analysis.candidate_update", "analysis.candidate_add", "analysis.candidates_merge",
        "analysis.safety_check", "analysis.clips_ai_prepare", "analysis.clips_ai_run", "analysis.import_talk"}) {
    EXPECT_TRUE(router_.contains(name)) << name;
  }
}

// ---- the rules' proposal --------------------------------------------------------------------------

TEST(ProposalDuplicates, SeventyPercentOfTheShorterExactlyOnWideArithmetic) {
  // The full 64-bit range is used on purpose: its length, 2^64 - 1, does not fit in a signed
  // 64-bit value, let alone ten times it.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    TimeRange fresh, kept;
    bool repeats;
  };
  // A pair repeats when ten times the overlap reaches seven times the shorter length. For 0-10 s
  // against 3-20 s that is 70 against 70, which counts; one nanosecond less falls below. Lengths
  // are taken as at least 1 ns, so an empty range asks for some overlap and, having none, never
  // repeats.
  const Case cases[] = {
      {{0, 10 * kSec}, {3 * kSec, 20 * kSec}, true},           // 7 s of a 10 s clip
      {{0, 10 * kSec}, {3 * kSec + 1, 20 * kSec}, false},      // one nanosecond less
      {{0, 10 * kSec}, {0, 10 * kSec}, true},                  // the same range
      {{0, 1}, {0, 1}, true},                                  // 1 ns each
      {{5, 5}, {0, 10}, false},                                // an empty range counts as 1 ns and overlaps nothing
      {{10, 0}, {0, 10}, false},                               // a reversed one too
      {{kMin, kMax}, {kMin, kMax}, true},                      // 10 x overlap beyond 64 bits
      {{kMin, kMax}, {kMax - 10, kMax}, true},
      {{kMin, 0}, {0, kMax}, false},
      {{kMin, kMax}, {kMin, kMin + 6}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fresh.start_ns << ".." << c.fresh.end_ns << " vs " << c.kept.start_ns << ".."
                                    << c.kept.end_ns);
    EXPECT_EQ(analysis::pipeline::repeats_kept(c.fresh, c.kept), c.repeats);
    // Swapped, because the shorter of the two sets the measure and the answer must not depend on
    // which one is new.
    EXPECT_EQ(analysis::pipeline::repeats_kept(c.kept, c.fresh), c.repeats);
  }
}

TEST_F(ClipCommands, ProposalJobReplacesOnlyUntouchedRuleProposals) {
  store_talk(20);  // the rules propose 0-45 s and 45-100 s
  // Covers the whole replacement rule: a candidate makes way only if it is still Proposed and was
  // proposed by "rules". This one lies wholly inside the new 45-100 s, so if it still counted as
  // kept, the second proposal would be skipped as a duplicate and the count would be 1.
  store_candidate("old-rules", {60 * kSec, 80 * kSec}, CandidateStatus::Proposed, "rules");
  // This and the three below lie after the end of the talk at 100 s, so they overlap no new
  // proposal and cannot suppress one.
  store_candidate("old-ai", {200 * kSec, 220 * kSec}, CandidateStatus::Proposed, "modelo-x");
  store_candidate("accepted", {300 * kSec, 320 * kSec}, CandidateStatus::Accepted, "rules");
  store_candidate("rejected", {400 * kSec, 420 * kSec}, CandidateStatus::Rejected, "rules");
  store_candidate("edited", {500 * kSec, 520 * kSec}, CandidateStatus::Edited, "rules");

  // The extra argument shows that unknown keys are accepted.
  const json queued = ok("analysis.propose_clips_start", json{{"session_id", "ses-1"}, {"otra", 1}});
  EXPECT_EQ(queued["kind"], "analysis.propose_clips");
  EXPECT_EQ(queued["class"], "LIGHT");
  EXPECT_EQ(queued["title"], "Proponer clips: Charla");
  EXPECT_EQ(queued["subject"], "session:ses-1");
  // The project comes from the stored session; the caller did not give it.
  EXPECT_EQ(queued["project_id"], "proj-1");
  const auto done = finished(queued);
  ASSERT_EQ(done.state, contracts::jobs::JobState::Succeeded) << (done.error ? done.error->log_text() : "");
  EXPECT_EQ(done.result, (json{{"count", 2}, {"blocked", 0}}));

  std::vector<std::string> kept;
  for (const auto& c : candidates()) {
    // What the job stores has its own creation time, so this date picks out the earlier
    // candidates.
    if (c.created_at == "2026-01-01T00:00:00.000Z") kept.push_back(c.id);
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"accepted", "edited", "old-ai", "rejected"}));
  EXPECT_EQ(ranges_by("rules").size(), 5u);  // three kept by the user's touch, two new

  // A second run deletes the two new proposals and stores them again: still six candidates.
  const auto again = finished(ok("analysis.propose_clips_start", json{{"session_id", "ses-1"}}));
  EXPECT_EQ(again.result, (json{{"count", 2}, {"blocked", 0}}));
  // Four that were kept plus two new ones. Were the first run's proposals not removed, they would
  // count as duplicates of the second run's and its count would be 0.
  EXPECT_EQ(candidates().size(), 6u);
}

TEST_F(ClipCommands, ProposalSkipsWhatRepeatsAKeptCandidateAtSeventyPercent) {
  store_talk(20);
  // The proposal 0-45 s against a kept 13.5-58.5 s: 31.5 s of 45 s is exactly 70 %.
  struct Case {
    std::int64_t kept_start;
    std::vector<TimeRange> new_ranges;
  };
  // The second proposal, 45-100 s, stays in both cases: the kept range covers just 45-58.5 s of
  // it, 13.5 s of the shorter 45 s, or 30 %. With the start one nanosecond later, the overlap with
  // the first proposal drops below 31.5 s, so that one is stored too.
  const Case cases[] = {
      {13'500 * kMs, {{45 * kSec, 100 * kSec}}},
      {13'500 * kMs + 1, {{0, 45 * kSec}, {45 * kSec, 100 * kSec}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept_start);
    // Clears the round before, so that its proposals and its kept candidate do not affect this
    // one.
    for (const auto& old : candidates()) ASSERT_TRUE(ctx_->store->remove<ClipCandidate>(old.id));
    // Edited and not by the rules, so the run leaves it in place and compares the new proposals
    // against it.
    store_candidate("kept", {c.kept_start, c.kept_start + 45 * kSec}, CandidateStatus::Edited, "manual");
    // Calls the job's body directly: the rule is the same without the scheduler, and the error, if
    // any, is at hand.
    auto got = analysis::pipeline::propose_clips(*ctx_, "ses-1");
    ASSERT_TRUE(got) << got.error().log_text();
    EXPECT_EQ((*got)["count"], c.new_ranges.size());
    EXPECT_EQ(ranges_by("rules"), c.new_ranges);
  }
}

TEST_F(ClipCommands, ProposalEvaluatesAgainstAcceptedCutsAndCountsBlocked) {
  store_talk(20);
  // An accepted cut over the start of the second window's first sentence leaves it unfinished.
  const json cut = ok("analysis.cut_add", json{{"session_id", "ses-1"},
                                               {"range", {{"start_ns", 45 * kSec}, {"end_ns", 47 * kSec}}}});
  // A new cut has no effect on the proposal until it is accepted, so this step is needed for the
  // test to mean anything.
  ok("analysis.cut_update", json{{"id", cut["id"]}, {"accepted", true}});
  auto got = analysis::pipeline::propose_clips(*ctx_, "ses-1");
  ASSERT_TRUE(got) << got.error().log_text();
  std::size_t blocked = 0;
  for (const auto& c : candidates()) {
    // No "removed" is given, which makes the check use the session's accepted cuts, as the
    // proposal did.
    const auto check = ok("analysis.safety_check",
                          json{{"session_id", "ses-1"}, {"range", {{"start_ns", c.range.start_ns}, {"end_ns", c.range.end_ns}}}});
    // Stored with the same verdict and text the check gives with the accepted cuts.
    EXPECT_EQ(check["editorial_safety"], contracts::json::to_value(c.editorial_safety));
    EXPECT_EQ(check["source_text"], c.source_text);
    if (!c.editorial_safety.passed) ++blocked;
  }
  // The number of blocked clips is counted from the stored candidates, so a blocked proposal is
  // stored with its verdict and not dropped.
  EXPECT_EQ((*got)["blocked"], blocked);
  EXPECT_EQ((*got)["count"], 2);
}

TEST_F(ClipCommands, ProposalRefusals) {
  // Would be replaced by a run that succeeds, which makes it the witness that a failed run deletes
  // nothing.
  store_candidate("old-rules", {0, 20 * kSec}, CandidateStatus::Proposed, "rules");
  // No transcript: the job fails and the earlier proposal stays.
  const auto done = finished(ok("analysis.propose_clips_start", json{{"session_id", "ses-1"}}));
  ASSERT_EQ(done.state, contracts::jobs::JobState::Failed);
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->code, ErrorCode::NotFound);
  EXPECT_EQ(done.error->message, "Aún no hay transcripción de esta sesión: no se pueden proponer clips.");
  EXPECT_EQ(done.error->recovery, "Transcribe la sesión (en la nube o con un modelo descargado) o marca los clips a "
                                  "mano en la línea de tiempo.");
  // The transcript must be looked up before the earlier proposals are removed, or a failed job
  // would leave the user with neither old nor new ones.
  EXPECT_EQ(candidates().size(), 1u);

  // An unknown session is refused when the command is called, before a job is queued.
  refused("analysis.propose_clips_start", json{{"session_id", "nadie"}}, ErrorCode::NotFound,
          "No se ha encontrado: session");
  refused("analysis.propose_clips_start", json::object(), ErrorCode::InvalidInput,
          "Los argumentos del comando no son válidos.");
  // The body checks the session again for itself, as it can also be reached without the command.
  auto body = analysis::pipeline::propose_clips(*ctx_, "nadie");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "No se ha encontrado: session");
  // A job whose payload names no session.
  for (const json& payload : {json(), json{{"session_id", 3}}, json::array()}) {
    auto queued = ctx_->jobs->submit(ctx_, "analysis.propose_clips", "Proponer clips", std::nullopt,
                                     "prueba:" + payload.dump(), payload);
    ASSERT_TRUE(queued) << queued.error().log_text();
    // finished() reads the id from JSON, the form a command returns, so the status is converted
    // first.
    const auto failed = finished(contracts::json::to_value(*queued));
    ASSERT_TRUE(failed.error) << payload.dump();
    EXPECT_EQ(failed.error->code, ErrorCode::InvalidInput);
    EXPECT_EQ(failed.error->message, "Falta la sesión.");
  }
}

// ---- the range check ------------------------------------------------------------------------------

TEST_F(ClipCommands, RangeCheckWithoutTranscriptIsAnAnswer) {
  // With no transcript the check passes, with zero scores and a reason that leaves the judgement
  // to the user. has_transcript tells this apart from a real pass.
  const json expected{{"editorial_safety", {{"passed", true}, {"issues", json::array()}}},
                      {"scores", {{"educational_value", 0.0}, {"hook", 0.0}, {"narrative_autonomy", 0.0}, {"rigor", 0.0}}},
                      {"reasons", {"Sin transcripción no se puede comprobar el sentido del corte: revísalo tú."}},
                      {"source_text", ""},
                      {"transcript_segment_ids", json::array()},
                      {"has_transcript", false}};
  // Neither an unknown session nor a reversed range is an error here, and a null "removed" counts
  // as not given.
  for (const char* session : {"ses-1", "nadie"}) {
    EXPECT_EQ(ok("analysis.safety_check",
                 json{{"session_id", session}, {"range", {{"start_ns", 5}, {"end_ns", 1}}}, {"removed", nullptr}}),
              expected)
        << session;
  }
  // The range, by contrast, is required.
  refused("analysis.safety_check", json{{"session_id", "ses-1"}}, ErrorCode::InvalidInput,
          "Los argumentos del comando no son válidos.");
}

TEST_F(ClipCommands, RangeCheckRemovesAcceptedCutsUnlessToldOtherwise) {
  // The first sentence depends on its opening "No". With the words spread over 4 s, a cut of the
  // first 600 ms removes it and turns the meaning around.
  store_transcript("ses-1", {segment("a", 0, 4 * kSec, "No recomendamos este fármaco en niños."),
                             segment("b", 4 * kSec, 8 * kSec, "Consulta siempre con tu pediatra.")});
  const json cut = ok("analysis.cut_add", json{{"session_id", "ses-1"},
                                               {"range", {{"start_ns", 0}, {"end_ns", 600 * kMs}}}});
  ok("analysis.cut_update", json{{"id", cut["id"]}, {"accepted", true}});
  const json range{{"start_ns", 0}, {"end_ns", 8 * kSec}};

  // An empty list means that nothing is removed, while leaving the key out means the accepted cuts
  // are. The two must not be treated alike, or the user could not check the range as it was
  // spoken.
  const json as_spoken = ok("analysis.safety_check", json{{"session_id", "ses-1"}, {"range", range}, {"removed", json::array()}});
  const json with_cuts = ok("analysis.safety_check", json{{"session_id", "ses-1"}, {"range", range}});
  EXPECT_EQ(as_spoken["has_transcript"], true);
  EXPECT_EQ(as_spoken["transcript_segment_ids"], (json{"a", "b"}));
  EXPECT_EQ(as_spoken["editorial_safety"]["passed"], true);
  EXPECT_NE(as_spoken["source_text"].get<std::string>().find("No recomendamos"), std::string::npos);
  // The accepted cut takes the negation out of what is said.
  EXPECT_EQ(with_cuts["editorial_safety"]["passed"], false);
  // Looks for "No" with a space after it, the word as it stood at the start of the sentence.
  EXPECT_EQ(with_cuts["source_text"].get<std::string>().find("No "), std::string::npos);
  // Giving the same cut by hand must yield the whole answer again, so accepted cuts and given ones
  // take effect in the same way.
  EXPECT_EQ(ok("analysis.safety_check",
               json{{"session_id", "ses-1"}, {"range", range}, {"removed", {{{"start_ns", 0}, {"end_ns", 600 * kMs}}}}}),
            with_cuts);

  // A candidate over the same range is evaluated the same way.
  const json c = ok("analysis.candidate_add", json{{"session_id", "ses-1"}, {"range", range}});
  // Compared by key because a candidate has further fields of its own, such as its id. The stored
  // verdict must match what the user saw in the check.
  for (const char* key : {"editorial_safety", "scores", "source_text", "transcript_segment_ids"}) {
    EXPECT_EQ(c[key], with_cuts[key]) << key;
  }
}

// ---- the AI clip proposal -------------------------------------------------------------------------

class AiClips : public ClipCommands {
 protected:
  void SetUp() override {
    ClipCommands::SetUp();
    // Set after the base has made the context. The test keeps its own pointer to the same gateway,
    // so it can queue answers and look at the recorded requests.
    ctx_->services.set_ai(gw_);
  }
  // Eight sentences s1..s8 of 10 s each, with a blank one between the third and the fourth.
  void store_eight() {
    std::vector<TranscriptSegment> segs;
    std::int64_t at = 0;
    for (int i = 1; i <= 8; ++i) {
      segs.push_back(segment("seg" + std::to_string(i), at, at + 10 * kSec,
                             "La frase número " + std::to_string(i) + " explica la vacuna."));
      at += 10 * kSec;
      // The blank second moves what follows: sentence 3 ends at 30 s and sentence 4 starts at 31
      // s. That separates the number of a sentence from its place in the list of segments.
      if (i == 3) {
        TranscriptSegment blank;
        blank.id = "blanco";
        blank.start_ns = at;
        blank.end_ns = at + kSec;
        blank.text = "  ";
        segs.push_back(blank);
        at += kSec;
      }
    }
    store_transcript("ses-1", std::move(segs));
  }
  // The first of the two steps. It needs a transcript and a provider, and the token it returns is
  // good for one run.
  std::string prepare() {
    const json got = ok("analysis.clips_ai_prepare", json{{"session_id", "ses-1"}});
    EXPECT_EQ(got["available"], true);
    return got["pending"]["token"];
  }
  std::shared_ptr<FakeGateway> gw_ = std::make_shared<FakeGateway>();
};

TEST_F(AiClips, NotAvailableWithoutGatewayOrProvider) {
  store_eight();
  // No gateway is an answer with a reason and not an error, since the proposals by rules still
  // work.
  ctx_->services.set_ai(nullptr);
  EXPECT_EQ(ok("analysis.clips_ai_prepare", json{{"session_id", "ses-1"}}),
            (json{{"available", false},
                  {"reason", "Lumivale Cloud no está conectado. Las propuestas por reglas siguen disponibles sin conexión."},
                  {"pending", nullptr}}));
  // The token is looked up before the gateway, so an unknown one is NotFound even with no gateway
  // set.
  refused("analysis.clips_ai_run", json{{"token", "tok-1"}}, ErrorCode::NotFound,
          "La petición ha caducado o ya se ha usado.");
  ctx_->services.set_ai(gw_);
  gw_->provider.reset();
  EXPECT_EQ(ok("analysis.clips_ai_prepare", json{{"session_id", "ses-1"}}),
            (json{{"available", false},
                  {"reason", "Ningún proveedor está asignado a la tarea «propuestas de clip» (Ajustes › Lumivale Cloud)."},
                  {"pending", nullptr}}));
  // Both cases must be settled before a request is built.
  EXPECT_TRUE(gw_->requests.empty());
}

TEST_F(AiClips, PrepareRefusals) {
  const auto e = refused("analysis.clips_ai_prepare", json{{"session_id", "ses-1"}}, ErrorCode::NotFound,
                         "Aún no hay transcripción de esta sesión.");
  EXPECT_EQ(e.recovery, "Transcribe la sesión antes de pedir propuestas.");
  // Spaces alone count as empty: no sentence would be left to number.
  store_transcript("ses-2", {segment("x", 0, kSec, "   ")});
  refused("analysis.clips_ai_prepare", json{{"session_id", "ses-2"}}, ErrorCode::InvalidInput,
          "La transcripción está vacía.");
  // This transcript belongs to a session that was never stored, so the lookup gets past the
  // transcript and fails on the session.
  store_transcript("fantasma", {segment("x", 0, kSec, "Hola.")});
  refused("analysis.clips_ai_prepare", json{{"session_id", "fantasma"}}, ErrorCode::NotFound,
          "No se ha encontrado: session");
  EXPECT_TRUE(gw_->requests.empty());
  // The gateway's refusal passes through and nothing is kept for a run.
  store_transcript("ses-1", {segment("x", 0, kSec, "Hola a todos.")});
  gw_->prepare_error = contracts::AppError::make(ErrorCode::PrivacyBlocked, "Hay datos de pacientes.");
  refused("analysis.clips_ai_prepare", json{{"session_id", "ses-1"}}, ErrorCode::PrivacyBlocked,
          "Hay datos de pacientes.");
  // "tok-1" is the token the gateway would have given had it accepted the request, so this shows
  // that a refusal leaves nothing behind to run.
  refused("analysis.clips_ai_run", json{{"token", "tok-1"}}, ErrorCode::NotFound,
          "La petición ha caducado o ya se ha usado.");
  EXPECT_TRUE(gw_->completed.empty());
}

TEST_F(AiClips, PrepareSendsTheNumberedSentencesAndTheirSchema) {
  store_eight();
  const std::string token = prepare();
  EXPECT_EQ(token, "tok-1");
  ASSERT_EQ(gw_->requests.size(), 1u);
  const ca::AiTextRequest& r = gw_->requests.front();
  EXPECT_EQ(r.task, ca::AiTask::ClipProposal);
  EXPECT_EQ(r.project_id, "proj-1");
  EXPECT_EQ(r.max_output_tokens, 1200u);
  EXPECT_TRUE(r.system.starts_with("Eres editor de vídeo divulgativo sanitario"));
  // The sentences travel in user_text, so the separate fields for untrusted text and an
  // instruction stay unset.
  EXPECT_TRUE(r.untrusted.empty());
  EXPECT_FALSE(r.instruction);
  // The blank segment is not numbered: the fourth sentence starts at 31 s.
  EXPECT_TRUE(r.user_text.starts_with("s1 [00:00] La frase número 1 explica la vacuna.\n"));
  EXPECT_NE(r.user_text.find("s4 [00:31] La frase número 4"), std::string::npos);
  // Nine segments are stored but only eight have text, so the numbering must end at s8.
  EXPECT_EQ(r.user_text.find("s9"), std::string::npos);
  ASSERT_TRUE(r.json_schema);
  // The schema lists the very ids that were sent, which limits the model to sentences that exist.
  EXPECT_EQ((*r.json_schema)["properties"]["clips"]["items"]["properties"]["start_id"]["enum"],
            (json{"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8"}));
}

TEST_F(AiClips, RunStoresEvaluatedProposalsFromStructuredOrTextAnswers) {
  store_eight();
  struct Case {
    const char* name;
    ca::AiTextResponse answer;
    std::string model, kind;
  };
  // Both forms carry the same two clips, so whatever differs in the result comes from the model
  // and provider named in the answer. The first clip has a title with loose white space, the
  // second a blank one.
  const Case cases[] = {
      {"structured", structured(json{{"clips", {clip("s2", "s4", "  La   vacuna\n", "Explica bien"), clip("s1", "s1", " ")}}}),
       "modelo-x", "MISTRAL"},
      {"text", text(json{{"clips", {clip("s2", "s4", "  La   vacuna\n", "Explica bien"), clip("s1", "s1", " ")}}}.dump()),
       "modelo-y", "ANTHROPIC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw_->answers.push_back(c.answer);
    const json got = ok("analysis.clips_ai_run", json{{"token", prepare()}});
    ASSERT_EQ(got.size(), 2u);
    const json& first = got[0];
    EXPECT_EQ(first["title"], "La vacuna");
    // From the start of s2 at 10 s to the end of s4 at 41 s: the blank second between s3 and s4 is
    // part of the range.
    EXPECT_EQ(first["range"], (json{{"start_ns", 10 * kSec}, {"end_ns", 41 * kSec}}));
    EXPECT_EQ(first["handle_before_ns"], 200 * kMs);
    EXPECT_EQ(first["handle_after_ns"], 200 * kMs);
    EXPECT_EQ(first["status"], "PROPOSED");
    // Taken from the answer: in the second case the configured provider still names modelo-x.
    EXPECT_EQ(first["proposed_by"], c.model);
    EXPECT_EQ(first["rationale"], "Propuesto por " + c.model + " (" + c.kind +
                                      "). Motivo indicado por el modelo: Explica bien · Seguridad y puntuaciones "
                                      "calculadas en local con reglas.");
    // Evaluated here: the blank segment lies inside but is not a sentence of the clip.
    EXPECT_EQ(first["transcript_segment_ids"], (json{"seg2", "seg3", "seg4"}));
    EXPECT_EQ(first["editorial_safety"]["passed"], true);
    EXPECT_GT(first["scores"]["narrative_autonomy"].get<double>(), 0.0);
    // A blank title falls back to the first 70 characters of the sentence.
    EXPECT_EQ(got[1]["title"], "La frase número 1 explica la vacuna.");
    for (const auto& k : got) {
      auto stored = ctx_->store->find<ClipCandidate>(k["id"].get<std::string>());
      // Two checks in one: the lookup must not fail, and it must find a record.
      ASSERT_TRUE(stored && *stored);
      // The answer and the stored record must be the same, since a client goes on working with
      // what it received.
      EXPECT_EQ(contracts::json::to_value(**stored), k);
    }
  }
  EXPECT_EQ(candidates().size(), 4u);  // a second run adds, it does not replace
}

TEST_F(AiClips, RunRefusalsStoreNothing) {
  store_eight();
  json ten = json::array();
  // Two more than are used. Since the last two are broken, the case also fails if the list is
  // validated before it is cut to eight.
  for (int i = 0; i < 10; ++i) ten.push_back(clip("s1", "s2"));
  ten[8] = clip("s9", "s2");  // past the eighth element: never looked at
  ten[9] = json("no es un objeto");
  struct Case {
    const char* name;
    contracts::Result<ca::AiTextResponse> answer;
    // Three states: nullopt for success, an empty string for a refusal without detail, and any
    // other text for a refusal with exactly that detail.
    std::optional<std::string> detail;  // nullopt: success
    std::size_t stored;
  };
  // In "reversed" the first clip is good and the second is not, and still nothing is stored: the
  // whole answer is checked before the first write. "s9" is unknown because the talk has eight
  // sentences.
  const Case cases[] = {
      {"ten clips", structured(json{{"clips", ten}}), std::nullopt, 8},
      {"empty", structured(json{{"clips", json::array()}}), std::nullopt, 0},
      {"reversed", structured(json{{"clips", {clip("s1", "s2"), clip("s5", "s3")}}}), "tramo invertido", 0},
      {"unknown", structured(json{{"clips", {clip("s9", "s9")}}}), "identificador de frase desconocido", 0},
      {"not json", text("Aquí tienes los clips: s1 a s3"), "", 0},
      {"other shape", structured(json{{"fragmentos", json::array()}}), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Candidates add up from case to case, so each one is measured against the number before it.
    const std::size_t before = candidates().size();
    gw_->answers.push_back(c.answer);
    const std::string token = prepare();
    if (!c.detail) {
      EXPECT_EQ(ok("analysis.clips_ai_run", json{{"token", token}}).size(), c.stored);
    } else {
      const auto e = refused("analysis.clips_ai_run", json{{"token", token}}, ErrorCode::ProviderError,
                             "La respuesta del proveedor no tiene el formato pedido y se ha descartado.");
      // A missing detail and an empty one are treated alike here.
      EXPECT_EQ(e.detail.value_or(""), *c.detail);
      EXPECT_EQ(e.recovery, "Vuelve a intentarlo o usa las propuestas por reglas locales.");
    }
    EXPECT_EQ(candidates().size(), before + c.stored);
    // The token is spent whatever the answer was.
    const auto again = refused("analysis.clips_ai_run", json{{"token", token}}, ErrorCode::NotFound,
                               "La petición ha caducado o ya se ha usado.");
    EXPECT_EQ(again.recovery, "Vuelve a pedir las propuestas.");
  }
  // The gateway's own error passes through unchanged.
  gw_->answers.push_back(contracts::fail(contracts::AppError::make(ErrorCode::ConsentRequired, "Falta tu permiso.")));
  // The code and the message must arrive as the gateway gave them, not replaced by the general
  // text for a bad answer.
  refused("analysis.clips_ai_run", json{{"token", prepare()}}, ErrorCode::ConsentRequired, "Falta tu permiso.");
  // The gateway gone between the two steps.
  const std::string token = prepare();
  ctx_->services.set_ai(nullptr);
  // The token is known, so this time the missing gateway is what is reported, unlike a run with an
  // unknown token.
  refused("analysis.clips_ai_run", json{{"token", token}}, ErrorCode::Unsupported, "Lumivale Cloud no está conectado.");
  refused("analysis.clips_ai_run", json{{"token", "desconocido"}}, ErrorCode::NotFound,
          "La petición ha caducado o ya se ha usado.");
}

// The answer names sentences by number, and the run needs the stored transcript to turn them into
// times and to evaluate the clips. Without it the run must fail and store nothing, even though the
// token is good.
TEST_F(AiClips, RunAfterTheTranscriptIsGone) {
  store_eight();
  const std::string token = prepare();
  ASSERT_TRUE(ctx_->store->remove<TimecodedTranscript>("tr-ses-1"));
  gw_->answers.push_back(structured(json{{"clips", {clip("s1", "s2")}}}));
  refused("analysis.clips_ai_run", json{{"token", token}}, ErrorCode::NotFound, "No se ha encontrado: transcripción");
  EXPECT_TRUE(candidates().empty());
}

}  // namespace

}  // namespace clip_commands_test
