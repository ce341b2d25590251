/*
 * Exercises the assistant hub end to end with a scripted AI gateway, a counting screen reader and
 * a clock that the tests move by hand. A test stores an edit list, prepares it to obtain a token,
 * then spends that token with a run or withdraws it with a cancel. The gateway takes its calls on
 * other threads, so its flags sit behind a mutex and a condition variable, and a test can hold a
 * call open while it cancels. Other cases check the progress and flight types alone, the screen
 * map cache, and the commands as reached through the router.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "contracts/piece_records.hpp"
#include "core/projects/default_project.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_media.hpp"
#include "media/assistant/hub.hpp"
#include "media/assistant/request.hpp"
#include "media/edl/edl.hpp"
#include "media/fixtures/fixtures.hpp"
#include "media/tests/media_fixture.hpp"

namespace assistant_hub_test {

using namespace std::chrono_literals;
using contracts::AppError;
using contracts::ErrorCode;
using contracts::Result;
using contracts::ai::AiTextResponse;
using contracts::traits::ScreenTextLine;
using media::assistant::AssistantHub;
using media::assistant::EditDecisionList;
using media::assistant::Flight;
using media::assistant::FlightProgress;
namespace a = media::assistant;

// Edit list ranges are in nanoseconds, so 12 * kS is the whole 12 s session and 250 * kMs is a
// quarter of a second.
constexpr std::int64_t kS = 1'000'000'000;
constexpr std::int64_t kMs = 1'000'000;

// Scripted answers of the AI gateway: the route, the prepared tokens and one call whose end the
// test decides.
class ScriptedGateway final : public contracts::traits::AiGateway {
 public:
  // Answer and Fail skip the wait in complete_pending. The other three block there, and what ends
  // the block is the difference between them.
  enum class Call {
    Answer,        // answers at once
    AnswerOnStop,  // waits for the stop token (or a release), then answers
    ErrorOnStop,   // waits for the stop token (or a release), then fails
    IgnoreStop,    // waits for a release only
    Fail,          // fails at once
  };

  // provider_for hands this back as it stands, which gives a test three situations: a config (a
  // provider is set), an empty optional (none is set) and an error (the lookup itself failed).
  Result<std::optional<contracts::ai::AiProviderConfig>> route =
      std::optional<contracts::ai::AiProviderConfig>(contracts::ai::AiProviderConfig{});
  // Read on the calling thread, so a test sets it, like the answer and on_call, before it starts
  // the run.
  Call call = Call::Answer;
  AiTextResponse answer;
  std::function<void(const std::string&)> on_call;  // run inside the call before it waits

  // Tokens are numbered by the requests received so far: the first is tok-1, the second tok-2.
  // They are unique within one gateway object, and a fresh gateway starts again at tok-1.
  Result<contracts::ai::PendingAiRequest> prepare(contracts::ai::AiTextRequest request) override {
    std::lock_guard lock(mutex_);
    requests.push_back(std::move(request));
    contracts::ai::PendingAiRequest p;
    p.token = "tok-" + std::to_string(requests.size());
    return p;
  }
  // Marks the call as entered, runs the hook, waits as the scripted mode asks, then records what
  // it saw and answers or fails. The token matters just to the hook; the answer does not depend on
  // it.
  Result<AiTextResponse> complete_pending(std::string_view token, contracts::traits::ProgressSink& progress) override {
    const std::string tok(token);
    {
      std::lock_guard lock(mutex_);
      ++calls;
      entered = true;
    }
    changed_.notify_all();
    // Runs with the mutex free, because the hook may cancel this very flight and a test thread may
    // be inside wait_entered at the same time.
    if (on_call) on_call(tok);
    // If the hook has already cancelled, the stop is requested by now and this constructor runs
    // the callback at once on this thread. The callback takes the mutex, so it has to be
    // registered before the lock below is taken, or the thread would lock against itself.
    std::stop_callback wake(progress.stop_token(), [this] {
      {
        std::lock_guard lock(mutex_);
        stopped = true;
      }
      changed_.notify_all();
    });
    // Declared after the stop callback so that it is destroyed first. The callback's destructor
    // waits for a callback running on another thread, and that one may need this mutex to finish.
    std::unique_lock lock(mutex_);
    if (call != Call::Answer && call != Call::Fail) {
      // A release ends the wait in each waiting mode, while a stop ends it in all but IgnoreStop.
      // Both flags stay set, so a signal that came before the wait is not lost.
      changed_.wait(lock, [&] { return released || (call != Call::IgnoreStop && stopped); });
    }
    // Taken after the wait, so it tells whether the cancellation was visible through the progress
    // sink by the time the call ended.
    saw_cancel = progress.is_cancelled();
    returned = true;
    changed_.notify_all();
    if (call == Call::ErrorOnStop || call == Call::Fail) {
      return contracts::fail(AppError::make(ErrorCode::ProviderError, "Transferencia cortada."));
    }
    return answer;
  }
  Result<std::optional<contracts::ai::AiProviderConfig>> provider_for(contracts::ai::AiTask task) override {
    // Each lookup has to ask for the edit assistant's route, so a hub that asked for another task
    // would fail the test here even if the answer suited it.
    EXPECT_EQ(task, contracts::ai::AiTask::EditAssistant);
    return route;
  }
  Result<AiTextResponse> complete(contracts::ai::AiTextRequest, contracts::traits::ProgressSink&) override {
    ADD_FAILURE() << "the assistant never sends without a prepared token";
    return contracts::fail(AppError::internal("complete"));
  }

  // Blocks until some call has reached the gateway. The flag is not cleared afterwards, so a test
  // that needs to catch a second call uses a new gateway.
  void wait_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released = true;
    }
    changed_.notify_all();
  }
  // Turns true just before the call leaves the gateway, with its result decided but not yet handed
  // to the hub.
  bool has_returned() {
    std::lock_guard lock(mutex_);
    return returned;
  }

  // The tests read these fields without the lock, at points where the call has ended or none has
  // started. For a call still in progress they use has_returned, which locks.
  std::vector<contracts::ai::AiTextRequest> requests;
  int calls = 0;
  bool entered = false;
  bool stopped = false;
  bool released = false;
  bool returned = false;
  bool saw_cancel = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// A screen reader that finds one line on every frame, or fails on every frame.
class CountingReader final : public contracts::traits::ScreenTextReader {
 public:
  explicit CountingReader(bool fail) : fail_(fail) {}
  Result<std::vector<ScreenTextLine>> read_image(const std::filesystem::path&) override {
    // Counted before the failure check, so failed reads count too. The cache tests rely on this to
    // tell a reused map from one that was read again.
    ++reads;
    if (fail_) return contracts::fail(AppError::internal("lectura fallida"));
    ScreenTextLine l;
    l.text = "Exportar informe";
    l.x = 0.1;
    l.y = 0.1;
    l.width = 0.3;
    l.height = 0.05;
    l.confidence = 90;
    return std::vector<ScreenTextLine>{l};
  }
  std::atomic<int> reads{0};

 private:
  bool fail_;
};

// Waits (without a deadline that decides anything) until the condition holds.
template <class F>
bool eventually(F f) {
  // 2000 tries 10 ms apart give a condition about 20 s to come true. After that one last check
  // decides, so a condition that stays false fails the test instead of hanging it.
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

// Gives each test a stored 12 s session with its transcript and piece, a fresh hub, and fakes
// registered as the context's services. A fatal assertion in SetUp keeps the test body from
// running, so the bodies can use these members without checking them for null.
class AssistantHubTest : public media_test::ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    auto session = tone_session("Tutorial", 12, true, true);
    ASSERT_TRUE(session) << session.error().log_text();
    auto project = core::projects::ensure_default(*ctx().db, *ctx().paths);
    ASSERT_TRUE(project);
    session_ = *session;
    ASSERT_TRUE(ctx().store->put(media::fixtures::fixture_transcript(session_.id, 12)));
    contracts::ContentPiece p;
    // Must match the piece_id that edl() writes into its lists. With no such piece in the store,
    // prepare answers NotFound.
    p.id = "P1";
    p.project_id = project->id;
    p.title = "Pieza";
    p.created_at = p.updated_at = "2026-01-01T00:00:00Z";
    ASSERT_TRUE(core::store::put_piece(*ctx().store, p));
    project_id_ = project->id;
    reader_ = std::make_shared<CountingReader>(false);
    ctx().services.set_screen_text(reader_);
    gateway_ = std::make_shared<ScriptedGateway>();
    ctx().services.set_ai(gateway_);
    hub_ = std::make_shared<AssistantHub>();
    // The hub takes its time from now_, which starts at zero and moves just through advance().
    // Expiry after 900 s is therefore tested without sleeping. The mutex is there because the hub
    // may be used from the thread of run_async.
    hub_->set_clock([this] {
      std::lock_guard lock(clock_mutex_);
      return now_;
    });
  }
  void advance(std::chrono::seconds s) {
    std::lock_guard lock(clock_mutex_);
    now_ += s;
  }

  // Builds a list for the given nanosecond range without storing it. A failed build is recorded as
  // a test failure and yields an empty list, so the caller carries on rather than reading a
  // missing value.
  EditDecisionList edl(std::int64_t start_ns, std::int64_t end_ns) {
    media::edl::BuildInput input;
    input.session = &session_;
    input.piece_id = "P1";
    input.title = "Tutorial";
    input.range = {start_ns, end_ns};
    input.aspect = contracts::media::AspectPreset::Horizontal16x9;
    auto built = media::edl::build(input);
    EXPECT_TRUE(built) << built.error().log_text();
    return built ? *built : EditDecisionList{};
  }
  // Saves the list and gives it back, so that a test can use its id. Storing a list again under
  // the same id is how a test simulates an edit saved between prepare and run.
  EditDecisionList stored(EditDecisionList list) {
    EXPECT_TRUE(ctx().store->put(list));
    return list;
  }
  // Returns the token of a new request, or an empty string when the prepare failed or had nothing
  // pending.
  std::string prepared(const std::string& edl_id) {
    auto p = hub_->prepare(ctx(), edl_id);
    EXPECT_TRUE(p) << p.error().log_text();
    if (!p || !p->pending) return {};
    return p->pending->token;
  }
  // The run on a thread of the test, as the worker pool runs a command.
  std::future<Result<a::AssistantResult>> run_async(const std::string& token) {
    // launch::async forces a separate thread. Under the default policy the run could be deferred
    // until get(), and a test that calls wait_entered() first would block for good. The token is
    // copied into the lambda because the run may outlast the caller's string.
    return std::async(std::launch::async, [this, token] { return hub_->run(ctx(), token); });
  }
  // An answer with one fade-in that passes and one chapter whose title is too short.
  static std::string answer_text() {
    return R"({"operations":[{"type":"TRANSITION","start_ms":0,"style":"FADE","reason":"Entrada suave"},)"
           R"({"type":"CHAPTER","start_ms":0,"title":"Ab"}]})";
  }

  contracts::capture::RecordingSession session_;
  std::string project_id_;
  std::shared_ptr<CountingReader> reader_;
  std::shared_ptr<ScriptedGateway> gateway_;
  std::shared_ptr<AssistantHub> hub_;
  std::mutex clock_mutex_;
  std::chrono::steady_clock::time_point now_{};
};

// Leaving out the recovery is itself a check: the error must then carry none. The ASSERT returns
// from this helper alone, so after an unexpected success the calling test goes on.
void expect_error(const auto& r, ErrorCode code, std::string_view message, std::optional<std::string_view> recovery = {}) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, code);
  EXPECT_EQ(r.error().message, message);
  EXPECT_EQ(r.error().recovery, recovery ? std::optional<std::string>(std::string(*recovery)) : std::nullopt);
  EXPECT_FALSE(r.error().retryable);
}

TEST(AssistantFlight, ProgressFollowsTheFlightAndTheInnerSink) {
  class Inner final : public contracts::traits::ProgressSink {
   public:
    bool go = true;
    bool stop = false;
    int reports = 0;
    bool report(std::optional<float>, std::string_view) override {
      ++reports;
      return go;
    }
    bool is_cancelled() const override { return stop; }
  };
  // The first three flags are the input, the last two the expected answers. report needs both the
  // inner sink's consent and a flight that is not cancelled, so "flight cancelled" expects false
  // although the inner sink says go. A refusal by report is not a cancellation, hence false for
  // both in "inner says stop".
  struct Case {
    const char* name;
    bool inner_go, inner_stop, cancelled;
    bool report, is_cancelled;
  };
  const Case cases[] = {
      {"all clear", true, false, false, true, false},
      {"inner says stop", false, false, false, false, false},
      {"inner cancelled", true, true, false, false, true},
      {"flight cancelled", true, false, true, false, true},
      {"both", false, true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A cancelled flight stays cancelled, so each case needs its own.
    auto flight = std::make_shared<Flight>();
    Inner inner;
    inner.go = c.inner_go;
    inner.stop = c.inner_stop;
    FlightProgress progress(flight, inner);
    EXPECT_FALSE(progress.stop_token().stop_requested());
    if (c.cancelled) flight->cancel();
    EXPECT_EQ(progress.report(0.5f, "paso"), c.report);
    EXPECT_EQ(inner.reports, 1);  // always forwarded
    EXPECT_EQ(progress.is_cancelled(), c.is_cancelled);
    // The stop token follows the flight alone. In "inner cancelled" is_cancelled is true, yet no
    // stop has been requested.
    EXPECT_EQ(progress.stop_token().stop_requested(), c.cancelled);
  }
}

TEST(AssistantFlight, ANoticeGivenBeforeTheWaitIsKept) {
  Flight flight;
  flight.cancel();
  // The notice is remembered: the wait ends after the grace instead of waiting for the call.
  EXPECT_FALSE(flight.await(0ms).has_value());
  EXPECT_TRUE(flight.cancelled());

  Flight answered;
  answered.finish(AiTextResponse{});
  // The result has two layers: the outer optional is empty when the wait gave up, and the inner
  // Result is what the call itself produced. With the answer already in, even a wait of 0 ms
  // returns it.
  auto r = answered.await(0ms);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r);
}

TEST_F(AssistantHubTest, PrepareWithoutARouteThenWithOne) {
  const auto list = stored(edl(0, 12 * kS));
  expect_error(hub_->prepare(ctx(), "nadie"), ErrorCode::NotFound, "No se ha encontrado: edl");

  // With no gateway at all, an unknown id still gives NotFound, so the list is looked up before
  // the gateway is considered.
  ctx().services.set_ai(nullptr);
  expect_error(hub_->prepare(ctx(), "nadie"), ErrorCode::NotFound, "No se ha encontrado: edl");
  auto none = hub_->prepare(ctx(), list.id);
  ASSERT_TRUE(none) << none.error().log_text();
  EXPECT_EQ(*none, (a::AssistantPrepared{false, std::string(a::kNoGatewayReason), std::nullopt, 0, 0, 0, 0}));
  EXPECT_EQ(reader_->reads, 0);  // nothing gathered

  ctx().services.set_ai(gateway_);
  gateway_->route = std::optional<contracts::ai::AiProviderConfig>();
  auto no_provider = hub_->prepare(ctx(), list.id);
  ASSERT_TRUE(no_provider);
  EXPECT_EQ(*no_provider, (a::AssistantPrepared{false, std::string(a::kNoProviderReason), std::nullopt, 0, 0, 0, 0}));
  // An error while looking up the provider is passed on unchanged, unlike a missing provider,
  // which is a normal answer with available set to false.
  gateway_->route = contracts::fail(AppError::make(ErrorCode::Database, "Error en la base de datos local."));
  expect_error(hub_->prepare(ctx(), list.id), ErrorCode::Database, "Error en la base de datos local.");
  EXPECT_EQ(reader_->reads, 0);
  EXPECT_EQ(hub_->pending_count(), 0u);

  gateway_->route = std::optional<contracts::ai::AiProviderConfig>(contracts::ai::AiProviderConfig{});
  auto ok = hub_->prepare(ctx(), list.id);
  ASSERT_TRUE(ok) << ok.error().log_text();
  EXPECT_TRUE(ok->available);
  EXPECT_FALSE(ok->reason);
  ASSERT_TRUE(ok->pending);
  // The number shows that none of the refused prepares above got as far as the gateway, since each
  // request there takes the next one.
  EXPECT_EQ(ok->pending->token, "tok-1");
  EXPECT_GT(ok->sentences, 0u);
  EXPECT_EQ(ok->clicks, 2u);
  EXPECT_GT(ok->screen_elements, 0u);
  ASSERT_EQ(gateway_->requests.size(), 1u);
  EXPECT_EQ(gateway_->requests[0].task, contracts::ai::AiTask::EditAssistant);
  EXPECT_EQ(gateway_->requests[0].project_id, project_id_);
  EXPECT_EQ(hub_->pending_count(), 1u);
}

TEST_F(AssistantHubTest, PrepareRefusesAPieceItCannotWorkOn) {
  auto orphan = edl(0, 12 * kS);
  orphan.piece_id = "nadie";
  stored(orphan);
  expect_error(hub_->prepare(ctx(), orphan.id), ErrorCode::NotFound, "No se ha encontrado: pieza");

  const auto list = stored(edl(0, 12 * kS));
  // Removes the transcript that SetUp stored, leaving the session, piece and list in place, so the
  // missing transcript is the one reason left to refuse.
  auto transcripts = ctx().store->list_by<contracts::media::TimecodedTranscript>("session_id", session_.id);
  ASSERT_TRUE(transcripts);
  for (const auto& t : *transcripts) ASSERT_TRUE(ctx().store->remove<contracts::media::TimecodedTranscript>(t.id));
  expect_error(hub_->prepare(ctx(), list.id), ErrorCode::NotFound, a::kNoTranscript, a::kNoTranscriptRecovery);
  EXPECT_EQ(hub_->pending_count(), 0u);
  EXPECT_TRUE(gateway_->requests.empty());

  // Offline still answers, with its own note last.
  auto offline = hub_->offline(ctx(), list.id);
  ASSERT_TRUE(offline) << offline.error().log_text();
  EXPECT_EQ(offline->mode, a::AssistantMode::Offline);
  EXPECT_FALSE(offline->model);
  EXPECT_TRUE(offline->rejected.empty());
  ASSERT_GE(offline->notes.size(), 2u);
  EXPECT_EQ(offline->notes.front(), a::kOfflineNote);
  EXPECT_EQ(offline->notes.back(), a::kOfflineNoTranscriptNote);
  expect_error(hub_->offline(ctx(), "nadie"), ErrorCode::NotFound, "No se ha encontrado: edl");
  expect_error(hub_->screen_map(ctx(), "nadie"), ErrorCode::NotFound, "No se ha encontrado: edl");
}

TEST_F(AssistantHubTest, PreparedRequestsExpireAt900Seconds) {
  const auto list = stored(edl(0, 12 * kS));
  const auto first = prepared(list.id);
  advance(899s);
  const auto second = prepared(list.id);
  EXPECT_EQ(hub_->pending_count(), 2u);  // 899 s: kept
  // The clock now stands at 900 s. The next prepare finds the first request aged 900 s and drops
  // it, and finds the second aged 1 s and keeps it. With the third that makes two, so the limit
  // itself already counts as expired.
  advance(1s);
  const auto third = prepared(list.id);
  EXPECT_EQ(hub_->pending_count(), 2u);  // 900 s: the first is gone
  expect_error(hub_->run(ctx(), first), ErrorCode::NotFound, a::kTokenGone, a::kTokenGoneRecovery);
  EXPECT_EQ(gateway_->calls, 0);
  // Only a prepare expires entries: a token older than 900 s still runs.
  advance(3600s);
  gateway_->answer.text = answer_text();
  EXPECT_TRUE(hub_->run(ctx(), second));
  EXPECT_EQ(gateway_->calls, 1);
  (void)third;
}

TEST_F(AssistantHubTest, ARunAnswersProposalsRefusalsAndNotesOnce) {
  auto list = stored(edl(0, 12 * kS));
  // The blank space around the JSON checks that the hub accepts an answer padded with spaces and
  // line breaks.
  gateway_->answer.text = "\n " + answer_text() + " \n";
  gateway_->answer.model = "modelo-de-prueba";

  const auto token = prepared(list.id);
  auto r = hub_->run(ctx(), token);
  ASSERT_TRUE(r) << r.error().log_text();
  EXPECT_EQ(r->mode, a::AssistantMode::Ai);
  EXPECT_EQ(r->model, "modelo-de-prueba");
  EXPECT_EQ(r->edl_id, list.id);
  EXPECT_EQ(r->edl_revision, list.revision);
  ASSERT_EQ(r->proposals.size(), 1u);
  EXPECT_EQ(r->proposals[0].kind, a::AssistantOpKind::Transition);
  ASSERT_EQ(r->rejected.size(), 1u);
  EXPECT_EQ(r->rejected[0].kind, "CHAPTER");
  ASSERT_FALSE(r->notes.empty());
  EXPECT_NE(r->notes.front(), a::kRevisionNote);
  EXPECT_EQ(r->notes.back(), a::kProposalsNote);

  // A token runs once, and a cancel after the run changes nothing.
  expect_error(hub_->run(ctx(), token), ErrorCode::NotFound, a::kTokenGone, a::kTokenGoneRecovery);
  EXPECT_FALSE(hub_->cancel(token));
  EXPECT_EQ(gateway_->calls, 1);

  // The edit saved between prepare and run: checked against the new revision, noted first.
  const auto again = prepared(list.id);
  list.revision += 1;
  stored(list);
  auto changed = hub_->run(ctx(), again);
  ASSERT_TRUE(changed) << changed.error().log_text();
  EXPECT_EQ(changed->edl_revision, list.revision);
  ASSERT_GE(changed->notes.size(), 2u);
  EXPECT_EQ(changed->notes.front(), a::kRevisionNote);
  EXPECT_EQ(changed->notes.back(), a::kProposalsNote);

  // A structured answer wins over the text; a text that is not JSON is refused.
  const auto structured = prepared(list.id);
  // The text still holds the earlier answer with one operation to propose and one to reject, so
  // two empty lists prove that the structured value was used.
  gateway_->answer.json = nlohmann::json::parse(R"({"operations":[]})");
  auto empty = hub_->run(ctx(), structured);
  ASSERT_TRUE(empty) << empty.error().log_text();
  EXPECT_TRUE(empty->proposals.empty());
  EXPECT_TRUE(empty->rejected.empty());
  // Without this reset the structured value would win again and the prose below would not be
  // looked at.
  gateway_->answer.json.reset();
  gateway_->answer.text = "Aquí tienes las propuestas:";
  const auto prose = prepared(list.id);
  const auto bad = hub_->run(ctx(), prose);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), a::invalid_output());  // the whole error, recovery included

  // A failed call: its error unchanged, the token spent.
  gateway_->call = ScriptedGateway::Call::Fail;
  const auto failing = prepared(list.id);
  expect_error(hub_->run(ctx(), failing), ErrorCode::ProviderError, "Transferencia cortada.");
  expect_error(hub_->run(ctx(), failing), ErrorCode::NotFound, a::kTokenGone, a::kTokenGoneRecovery);
  gateway_->call = ScriptedGateway::Call::Answer;

  // A prepared token withdrawn by a cancel never runs.
  const auto withdrawn = prepared(list.id);
  // False means that no call was in flight. The request is withdrawn all the same, as the refused
  // run after it shows.
  EXPECT_FALSE(hub_->cancel(withdrawn));
  expect_error(hub_->run(ctx(), withdrawn), ErrorCode::NotFound, a::kTokenGone, a::kTokenGoneRecovery);
  // No gateway at run time: the token is spent all the same.
  const auto orphan = prepared(list.id);
  ctx().services.set_ai(nullptr);
  expect_error(hub_->run(ctx(), orphan), ErrorCode::Unsupported, a::kNotConnected);
  ctx().services.set_ai(gateway_);
  expect_error(hub_->run(ctx(), orphan), ErrorCode::NotFound, a::kTokenGone, a::kTokenGoneRecovery);
}

TEST_F(AssistantHubTest, CancelledRunsEndCancelled) {
  const auto list = stored(edl(0, 12 * kS));
  struct Case {
    const char* name;
    ScriptedGateway::Call call;
    bool cancel_inside;  // the cancel lands from inside the call, possibly before the run waits
  };
  const Case cases[] = {
      {"cancel before the wait, call stops on the token", ScriptedGateway::Call::AnswerOnStop, true},
      {"answer within the grace is dropped", ScriptedGateway::Call::AnswerOnStop, false},
      {"error within the grace", ScriptedGateway::Call::ErrorOnStop, false},
      {"cancel after the call answered", ScriptedGateway::Call::Answer, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The entered, stopped and returned flags are not reset, so a reused gateway would let
    // wait_entered() pass before the new call began. Each new gateway issues tok-1 again, so the
    // same token must work anew after having been spent in the case before.
    gateway_ = std::make_shared<ScriptedGateway>();
    gateway_->call = c.call;
    gateway_->answer.text = answer_text();
    if (c.cancel_inside) {
      gateway_->on_call = [this](const std::string& token) { EXPECT_TRUE(hub_->cancel(token)); };
    }
    ctx().services.set_ai(gateway_);
    const auto token = prepared(list.id);
    auto running = run_async(token);
    if (!c.cancel_inside) {
      // Cancelling sooner could reach the hub before the run has claimed the token. That would
      // withdraw the request, return false and leave the run with NotFound instead of Cancelled.
      gateway_->wait_entered();
      EXPECT_TRUE(hub_->cancel(token));
    }
    auto r = running.get();
    expect_error(r, ErrorCode::Cancelled, "Operación cancelada.");
    // The gateway call has a thread of its own, which may finish slightly after the run has
    // returned, so the count is polled rather than read once.
    EXPECT_TRUE(eventually([&] { return hub_->calls_running() == 0; }));
    EXPECT_TRUE(gateway_->has_returned());
    if (c.call != ScriptedGateway::Call::Answer) {
      EXPECT_TRUE(gateway_->saw_cancel);
    }
    EXPECT_FALSE(gateway_->released);  // the stop token alone ended the transfer
    // The flight is gone and the token spent.
    EXPECT_FALSE(hub_->cancel(token));
    expect_error(hub_->run(ctx(), token), ErrorCode::NotFound, a::kTokenGone, a::kTokenGoneRecovery);
  }
}

TEST_F(AssistantHubTest, AnAbandonedCallEndsAloneAfterTheHubIsGone) {
  const auto list = stored(edl(0, 12 * kS));
  gateway_->call = ScriptedGateway::Call::IgnoreStop;
  gateway_->answer.text = answer_text();
  const auto token = prepared(list.id);
  auto running = run_async(token);
  gateway_->wait_entered();
  EXPECT_TRUE(hub_->cancel(token));
  // The call ignores the stop, so the run gives up once the grace has passed and leaves the call
  // behind in its thread.
  expect_error(running.get(), ErrorCode::Cancelled, "Operación cancelada.");
  EXPECT_EQ(hub_->calls_running(), 1);  // left behind, still in the gateway
  EXPECT_FALSE(gateway_->has_returned());

  // The order matters: the hub goes while the call is still blocked, then the context drops its
  // reference to the gateway. The release has to come before the fixture's own pointer is reset,
  // as that pointer is the test's last way to reach the gateway. The weak pointer then shows when
  // the calling thread lets go.
  hub_.reset();
  std::weak_ptr<ScriptedGateway> weak = gateway_;
  ctx().services.set_ai(nullptr);
  gateway_->release();
  gateway_.reset();
  // The calling thread was the last owner of the gateway: it ends and lets go of it.
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

TEST_F(AssistantHubTest, ScreenMapsAreCachedUpToSeventeen) {
  // Each list shows another stretch of the screen, so each has its own cache key.
  std::vector<EditDecisionList> lists;
  // Stretches of 400 ms that start 250 ms apart: list 0 covers 0 to 400 ms, list 1 covers 250 to
  // 650 ms, and list 17 ends at 4650 ms, well inside the session.
  for (int i = 0; i < 18; ++i) lists.push_back(edl(i * 250 * kMs, i * 250 * kMs + 400 * kMs));
  std::set<std::string> keys;
  for (const auto& l : lists) keys.insert(a::screen::cache_key(l));
  ASSERT_EQ(keys.size(), 18u);

  // context() takes the list itself, so these lists need not be stored. The ASSERTs leave just
  // this lambda, not the test.
  const auto gather = [&](std::size_t i) {
    auto c = hub_->context(ctx(), lists[i]);
    ASSERT_TRUE(c) << c.error().log_text();
    EXPECT_TRUE(c->screen.available);
  };
  for (std::size_t i = 0; i < 17; ++i) gather(i);
  EXPECT_EQ(hub_->screen_count(), 17u);
  // At 17, gathering empties the cache first: for a cached key, whose map is reused ...
  const int reads = reader_->reads;
  // List 16 is cached, so its map survives the emptying and is put back as the sole entry, without
  // another read.
  gather(16);
  EXPECT_EQ(reader_->reads, reads);
  EXPECT_EQ(hub_->screen_count(), 1u);
  // Lists 0 to 15 add 16 maps to the one left, which fills the cache to 17 again.
  for (std::size_t i = 0; i < 16; ++i) gather(i);
  EXPECT_EQ(hub_->screen_count(), 17u);
  // ... and for a new one.
  gather(17);
  EXPECT_EQ(hub_->screen_count(), 1u);

  // The screen map command answers the map of a stored list from the cache.
  stored(lists[17]);
  const int before = reader_->reads;
  auto map = hub_->screen_map(ctx(), lists[17].id);
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->available);
  EXPECT_EQ(reader_->reads, before);
}

TEST_F(AssistantHubTest, UnavailableScreenMapsAreNotCached) {
  auto failing = std::make_shared<CountingReader>(true);
  ctx().services.set_screen_text(failing);
  const auto list = stored(edl(0, 4 * kS));
  auto first = hub_->screen_map(ctx(), list.id);
  ASSERT_TRUE(first) << first.error().log_text();
  EXPECT_FALSE(first->available);
  // The reads needed for one gathering. The second request must double this figure, because a
  // failed map was not kept. An unreadable screen is still a successful answer, with available set
  // to false.
  const int reads = failing->reads;
  EXPECT_GT(reads, 0);
  EXPECT_EQ(hub_->screen_count(), 0u);
  ASSERT_TRUE(hub_->screen_map(ctx(), list.id));
  EXPECT_EQ(failing->reads, 2 * reads);  // read again
  EXPECT_EQ(hub_->screen_count(), 0u);
}

TEST_F(AssistantHubTest, RegisteredCommandsReachTheHub) {
  core::router::CommandRouter router;
  a::register_commands(router, hub_);
  // The comparison covers the order of the names as well as the names themselves.
  EXPECT_EQ(router.names(), (std::vector<std::string>{"media.assistant_prepare", "media.assistant_run",
                                                       "media.assistant_cancel", "media.assistant_offline",
                                                       "media.assistant_screen_map", "media.assistant_apply"}));
  const auto& shared = ctx_;
  const auto list = stored(edl(0, 12 * kS));
  // Here the argument is passed by position in an array, while the calls below pass theirs by name
  // in an object. The router accepts both forms.
  auto p = router.dispatch(shared, "media.assistant_prepare", nlohmann::json::array({list.id}).dump());
  ASSERT_TRUE(p) << p.error().log_text();
  const std::string token = (*p)["pending"]["token"];
  auto c = router.dispatch(shared, "media.assistant_cancel", nlohmann::json{{"token", token}}.dump());
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, nlohmann::json({{"in_flight", false}}));
  // Valid JSON, but without a token, so the refusal is for the arguments and not for an unknown
  // request.
  auto bad = router.dispatch(shared, "media.assistant_run", "null");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::InvalidInput);
  auto offline = router.dispatch(shared, "media.assistant_offline", nlohmann::json{{"edl_id", list.id}}.dump());
  ASSERT_TRUE(offline) << offline.error().log_text();
  EXPECT_EQ((*offline)["mode"], "OFFLINE");
  // An empty list of rejections must reach the caller as an empty array, not as null or a missing
  // key.
  EXPECT_EQ((*offline)["rejected"], nlohmann::json::array());
}

}  // namespace assistant_hub_test
