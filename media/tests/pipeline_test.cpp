/*
 * Runs the five-step processing of a recording session on the job scheduler, with small bodies in
 * place of the real step work, and checks the states that end up stored. The pipeline is itself a
 * job that submits one job for each step it runs: ingest, derivatives, transcription, cut
 * detection and clip proposals. Its progress is saved in the session's Pipeline column. A failure
 * in the first two steps fails the run, while a failed analysis step is recorded and the run goes
 * on. Tests register the step bodies first, then start, wait for the job and read the stored
 * status.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "contracts/json/dialect.hpp"
#include "core/jobs/scheduler.hpp"
#include "core/store/stored_media.hpp"
#include "media/commands/commands.hpp"
#include "media/fixtures/fixtures.hpp"
#include "media/pipeline/pipeline.hpp"
#include "media/state/state.hpp"
#include "media/tests/media_fixture.hpp"

namespace pipeline_test {

using namespace media_test;
using contracts::AppError;
using contracts::ErrorCode;
using contracts::jobs::JobClass;
using contracts::jobs::JobState;
using contracts::jobs::JobStatus;
using media::pipeline::PipelineStatus;
using media::pipeline::StepState;
using Body = std::function<contracts::Result<nlohmann::json>(core::jobs::JobHandle&)>;

// Starts with working ingest and derivative kinds and no analysis kinds; a test that needs those
// calls analysis_kinds before it starts a pipeline.
class Pipeline : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    media::commands::register_area(ctx_, router_);
    ok_report_.session_id = "s";
    ok_report_.tracks_ok = 2;
    ok_report_.passed = true;
    // The report is converted when the job runs, on a scheduler thread and through this, so
    // ok_report_ must not change while a job is active. Registering a name again replaces its
    // body, which is why these calls come after register_area.
    kind("media.ingest", JobClass::Heavy, [this](auto&) { return contracts::json::to_value(ok_report_); });
    kind("media.derivatives", JobClass::Heavy, [](auto&) { return nlohmann::json::object(); });
  }
  // Adapts a body that needs just the job handle; the scheduler context and the job arguments are
  // dropped. The body is kept in the registered kind and may run many times, so whatever it
  // captures by reference has to outlive the jobs.
  void kind(const std::string& name, JobClass c, Body body) {
    ctx().jobs->register_kind(name, c, [body](const core::jobs::Context&, core::jobs::JobHandle& h, const nlohmann::json&) {
      return body(h);
    });
  }
  // Clips are registered as Light and the other two as Heavy, a mix that the test with nine
  // pipelines depends on.
  void analysis_kinds(Body transcribe, Body cuts, Body clips) {
    kind("analysis.transcribe", JobClass::Heavy, std::move(transcribe));
    kind("analysis.detect_cuts", JobClass::Heavy, std::move(cuts));
    kind("analysis.propose_clips", JobClass::Light, std::move(clips));
  }
  std::string new_session(const std::string& id) {
    EXPECT_TRUE(ctx().store->put(session(id, root() / id, {})));
    return id;
  }
  // Returns the job as it was on submission, normally still queued or running, so callers follow
  // it with wait(). gtest evaluates the streamed error only when the expectation fails, so error()
  // is not touched on success.
  JobStatus start(const std::string& id) {
    auto job = media::pipeline::start(ctx_, id);
    EXPECT_TRUE(job) << job.error().log_text();
    return *job;
  }
  // Polls until the job is neither queued nor running and returns its last status. At the limit it
  // records a failure and returns the active job, so a stuck scheduler fails the test instead of
  // hanging it. The state is checked before the deadline, so a job that ends just in time still
  // counts.
  JobStatus wait(const std::string& job_id, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto j = ctx().jobs->get(job_id);
      EXPECT_TRUE(j);
      if (!j || !(j->state == JobState::Queued || j->state == JobState::Running)) return j ? *j : JobStatus{};
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "job " << job_id << " still active";
        return *j;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Reads the column directly because pipeline::status() repairs what it reads and would hide a
  // status that was saved wrongly. The outer result says whether the read worked, the inner one
  // whether the session has a status.
  PipelineStatus stored(const std::string& id) {
    auto s = media::state::get<PipelineStatus>(ctx(), id, media::state::StateColumn::Pipeline);
    EXPECT_TRUE(s && *s);
    return s && *s ? **s : PipelineStatus{};
  }
  static std::vector<StepState> states(const PipelineStatus& s) {
    std::vector<StepState> out;
    for (const auto& step : s.steps) out.push_back(step.state);
    return out;
  }
  static Body succeed() {
    return [](core::jobs::JobHandle&) -> contracts::Result<nlohmann::json> { return nlohmann::json::object(); };
  }
  static Body failing(AppError e) {
    // The error is captured by value, since the body runs long after the caller's temporary is
    // gone.
    return [e](core::jobs::JobHandle&) -> contracts::Result<nlohmann::json> { return contracts::fail(e); };
  }

  core::router::CommandRouter router_;
  contracts::media::IngestReport ok_report_;
};

using S = StepState;

TEST_F(Pipeline, WithoutAnalysisKinds) {
  const auto job = start(new_session("s1"));
  EXPECT_EQ(job.title, "Procesar «Charla»");
  EXPECT_EQ(job.subject, "session:s1");
  const auto done = wait(job.id);
  ASSERT_EQ(done.state, JobState::Succeeded) << (done.error ? done.error->log_text() : "");
  const auto st = stored("s1");
  // Transcription is skipped because its kind is not registered, and the last two steps because
  // there is no transcript. Skipped steps do not fail the run.
  EXPECT_EQ(states(st), (std::vector<S>{S::Done, S::Done, S::Skipped, S::Skipped, S::Skipped}));
  EXPECT_EQ(st.steps[2].message, "El módulo de análisis local no está disponible en esta instalación.");
  EXPECT_EQ(st.steps[3].message, "Requiere una transcripción. Puedes cortar y montar a mano.");
  // A skipped step was not submitted, so it has no job to point to.
  EXPECT_FALSE(st.steps[2].job_id);
  EXPECT_FALSE(st.running);
  EXPECT_EQ(st.job_id, job.id);
  EXPECT_FALSE(st.steps[0].message);
  EXPECT_TRUE(st.steps[0].job_id);
  // The job's result is the same final status as the stored one, so a caller can use either.
  EXPECT_EQ(contracts::json::from_value<PipelineStatus>(*done.result).value(), st);
  // Steps are jobs in their own right, with their own title but the same session as subject.
  auto step_job = ctx().jobs->get(*st.steps[1].job_id);
  EXPECT_EQ(step_job->title, "Proxies y forma de onda · Charla");
  EXPECT_EQ(step_job->subject, "session:s1");
}

TEST_F(Pipeline, OutcomesOfTheAnalysisSteps) {
  // A failed transcription: the two steps that need it are skipped without being submitted.
  analysis_kinds(failing(AppError::make(ErrorCode::ModelMissing, "Falta el modelo.").with_recovery("Descárgalo.").with_detail("oculto")),
                 succeed(), succeed());
  auto done = wait(start(new_session("t1")).id);
  ASSERT_EQ(done.state, JobState::Succeeded);
  auto st = stored("t1");
  EXPECT_EQ(states(st), (std::vector<S>{S::Done, S::Done, S::Failed, S::Skipped, S::Skipped}));
  // The step message joins the error's message and its recovery advice with a space; the detail
  // "oculto" must not reach it.
  EXPECT_EQ(st.steps[2].message, "Falta el modelo. Descárgalo.");
  EXPECT_FALSE(st.steps[3].job_id);

  // A failed cut detection: clips still run.
  analysis_kinds(succeed(), failing(AppError::make(ErrorCode::Io, "Error de lectura o escritura en disco.")), succeed());
  // The kinds can be swapped here because the first pipeline has already ended; a running one
  // could pick up the new bodies halfway.
  done = wait(start(new_session("c1")).id);
  ASSERT_EQ(done.state, JobState::Succeeded);
  st = stored("c1");
  EXPECT_EQ(states(st), (std::vector<S>{S::Done, S::Done, S::Done, S::Failed, S::Done}));
  // Without recovery advice the error's message stands alone.
  EXPECT_EQ(st.steps[3].message, "Error de lectura o escritura en disco.");
}

TEST_F(Pipeline, ACorrectedTranscriptIsKeptUnlessTheUserReplacesIt) {
  // Atomic because the body reads and changes them on a scheduler thread while the test resets
  // them between runs.
  std::atomic<int> transcriptions{0};
  std::atomic<bool> fail_transcription{false};
  analysis_kinds(
      [&](core::jobs::JobHandle&) -> contracts::Result<nlohmann::json> {
        ++transcriptions;
        if (fail_transcription) return contracts::fail(AppError::make(ErrorCode::ModelMissing, "Falta el modelo."));
        return nlohmann::json::object();
      },
      succeed(), succeed());
  struct Case {
    const char* name;
    bool stored;        // the session has a transcript
    bool edited;        // one of its segments was corrected by hand
    bool replace;       // the user chose to transcribe again
    bool fails;         // the transcription job fails
    int transcriptions;
    std::vector<S> states;
    const char* message;  // of the transcription step
  };
  // The table keeps bare pointers into these two strings, so they have to live as long as the
  // cases.
  const std::string kept(media::pipeline::kKeptCorrected);
  const std::string failed_kept = "Falta el modelo. " + std::string(media::pipeline::kUsesStoredTranscript);
  // What decides the last two steps is whether a transcript is stored, not whether transcription
  // worked: the same failure gives Done over a stored one and Skipped without one. A corrected
  // transcript stops the step from running unless replace is set.
  const Case cases[] = {
      {"corrected, kept", true, true, false, false, 0, {S::Done, S::Done, S::Skipped, S::Done, S::Done}, kept.c_str()},
      {"corrected, replaced", true, true, true, false, 1, {S::Done, S::Done, S::Done, S::Done, S::Done}, nullptr},
      {"machine transcript", true, false, false, false, 1, {S::Done, S::Done, S::Done, S::Done, S::Done}, nullptr},
      {"failed over a stored one", true, false, false, true, 1, {S::Done, S::Done, S::Failed, S::Done, S::Done},
       failed_kept.c_str()},
      {"failed without one", false, false, false, true, 1, {S::Done, S::Done, S::Failed, S::Skipped, S::Skipped},
       "Falta el modelo."},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh session for each case keeps a transcript stored by one case from deciding the next.
    const std::string id = new_session("k" + std::to_string(n++));
    if (c.stored) {
      auto t = media::fixtures::fixture_transcript(id, 12);
      // One corrected segment is enough to protect the whole transcript.
      t.segments[1].edited = c.edited;
      ASSERT_TRUE(ctx().store->put(t));
    }
    // Reset only after the previous case's wait, when no body can still be counting.
    transcriptions = 0;
    fail_transcription = c.fails;
    auto job = media::pipeline::start(ctx_, id, {c.replace});
    ASSERT_TRUE(job) << c.name;
    ASSERT_EQ(wait(job->id).state, JobState::Succeeded) << c.name;
    const auto st = stored(id);
    EXPECT_EQ(states(st), c.states) << c.name;
    // The count shows whether the body really ran, which the step state alone would not prove.
    EXPECT_EQ(transcriptions, c.transcriptions) << c.name;
    if (c.message) EXPECT_EQ(st.steps[2].message, std::string(c.message)) << c.name;
    else EXPECT_FALSE(st.steps[2].message) << c.name;
  }
  // The command carries the choice to the job.
  const std::string id = new_session("cmd");
  auto t = media::fixtures::fixture_transcript(id, 12);
  t.segments[0].edited = true;
  ASSERT_TRUE(ctx().store->put(t));
  transcriptions = 0;
  fail_transcription = false;
  auto r = router_.dispatch(ctx_, "media.pipeline_start", R"({"session_id":"cmd","replace_transcript":true})");
  ASSERT_TRUE(r) << r.error().log_text();
  EXPECT_EQ(wait((*r)["id"].get<std::string>()).state, JobState::Succeeded);
  // The transcript has a corrected segment, so a flag lost on its way from the command to the job
  // would leave this at 0.
  EXPECT_EQ(transcriptions, 1);
  EXPECT_EQ(stored(id).steps[2].state, S::Done);
}

TEST_F(Pipeline, OutcomesOfTheIngestAndDerivativeSteps) {
  analysis_kinds(succeed(), succeed(), succeed());
  struct Case {
    std::string id;
    nlohmann::json ingest_result;
    std::optional<AppError> derivatives_error;
    JobState job;
    std::vector<S> steps;
    std::string message;
    std::optional<ErrorCode> code;
  };
  // Edited as a copy, so that ok_report_ stays good for the last case.
  auto report = ok_report_;
  report.tracks_ok = 0;
  report.passed = false;
  const nlohmann::json none_readable = contracts::json::to_value(report);
  // One readable track is enough to go on: passed is still false, but the step becomes a Warning
  // instead of a failure. The two mismatches and one unreadable segment below supply the 2, 0 and
  // 1 of the expected message.
  report.tracks_ok = 1;
  report.segments_hash_mismatch = {"a/1", "a/2"};
  report.segments_unreadable = {"b/(flujo)"};
  const nlohmann::json warning = contracts::json::to_value(report);
  // After a failure the later steps stay Pending, unlike the Skipped of a missing transcript. The
  // "raro" case returns an object that is no ingest report, and the step still counts as Done.
  const std::vector<Case> cases = {
      {"ilegible", none_readable, std::nullopt, JobState::Failed,
       {S::Failed, S::Pending, S::Pending, S::Pending, S::Pending},
       "Ninguna pista de la sesión es legible. Los originales no se han tocado.", ErrorCode::Integrity},
      {"aviso", warning, std::nullopt, JobState::Succeeded, {S::Warning, S::Done, S::Done, S::Done, S::Done},
       "2 segmento(s) con hash distinto, 0 ausente(s) y 1 ilegible(s). Se continúa con el material válido.", std::nullopt},
      {"raro", nlohmann::json{{"x", 1}}, std::nullopt, JobState::Succeeded, {S::Done, S::Done, S::Done, S::Done, S::Done},
       "", std::nullopt},
      {"derivados", contracts::json::to_value(ok_report_),
       AppError::make(ErrorCode::DiskFull, "No queda espacio en el disco de destino.").with_recovery("Libera espacio."),
       JobState::Failed, {S::Done, S::Failed, S::Pending, S::Pending, S::Pending}, "", ErrorCode::DiskFull},
  };
  for (const auto& c : cases) {
    // Copied for the lambda, which stays registered after this pass of the loop.
    const nlohmann::json result = c.ingest_result;
    kind("media.ingest", JobClass::Heavy, [result](auto&) -> contracts::Result<nlohmann::json> { return result; });
    // Both branches register the kind, so an error set by one case cannot leak into the next.
    if (c.derivatives_error) {
      kind("media.derivatives", JobClass::Heavy, failing(*c.derivatives_error));
    } else {
      kind("media.derivatives", JobClass::Heavy, succeed());
    }
    const auto done = wait(start(new_session(c.id)).id);
    EXPECT_EQ(done.state, c.job) << c.id;
    const auto st = stored(c.id);
    EXPECT_EQ(states(st), c.steps) << c.id;
    EXPECT_FALSE(st.running) << c.id;
    // An empty message in the table means that the ingest message is not compared.
    if (!c.message.empty()) {
      EXPECT_EQ(st.steps[0].message, c.message) << c.id;
    }
    if (c.code) {
      ASSERT_TRUE(done.error) << c.id;
      EXPECT_EQ(done.error->code, *c.code) << c.id;
    }
    if (c.derivatives_error) {
      // The pipeline job fails with the step's error unchanged, while the step keeps a readable
      // text made from its message and recovery.
      EXPECT_EQ(*done.error, *c.derivatives_error);
      EXPECT_EQ(st.steps[1].message, "No queda espacio en el disco de destino. Libera espacio.");
    }
  }
}

TEST_F(Pipeline, CancelWhileDerivativesRun) {
  analysis_kinds(succeed(), succeed(), succeed());
  // Set by the body once it runs, so the test cancels a step in progress and not one still in the
  // queue.
  std::atomic<bool> started{false};
  kind("media.derivatives", JobClass::Heavy, [&started](core::jobs::JobHandle& h) -> contracts::Result<nlohmann::json> {
    started = true;
    while (!h.is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A body reports that it obeyed the cancellation by failing with this error; the job then ends
    // as Cancelled, not Failed.
    return contracts::fail(AppError::cancelled());
  });
  const auto job = start(new_session("x1"));
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A second start while it runs answers the same job; the step job is adopted by a command.
  EXPECT_EQ(start("x1").id, job.id);
  // The step's job id has to be in the stored status while the step is still running, or there
  // would be nothing to adopt.
  const auto derivatives_job = stored("x1").steps[1].job_id;
  ASSERT_TRUE(derivatives_job);
  // The unknown field "otro" is ignored, not refused.
  auto adopted = router_.dispatch(ctx_, "media.build_derivatives", R"({"session_id":"x1","otro":1})");
  ASSERT_TRUE(adopted) << adopted.error().log_text();
  EXPECT_EQ((*adopted)["id"], *derivatives_job);

  // Arguments may also come as an array, matched by position.
  auto answer = router_.dispatch(ctx_, "media.pipeline_cancel", R"(["x1"])");
  ASSERT_TRUE(answer) << answer.error().log_text();
  // The derivatives body loops until its own handle is cancelled, so this wait ends only if
  // cancelling the pipeline also reaches the step's job.
  const auto done = wait(job.id);
  EXPECT_EQ(done.state, JobState::Cancelled);
  const auto st = stored("x1");
  EXPECT_EQ(states(st), (std::vector<S>{S::Done, S::Cancelled, S::Pending, S::Pending, S::Pending}));
  // A cancellation asked for by the user leaves no message, unlike the interrupted run in the next
  // test.
  EXPECT_FALSE(st.steps[1].message);
  EXPECT_FALSE(st.running);
  EXPECT_EQ(wait(*derivatives_job).state, JobState::Cancelled);
  // Not running: nothing to cancel, the status is answered.
  auto again = router_.dispatch(ctx_, "media.pipeline_cancel", R"({"session_id":"x1"})");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["running"], false);
}

TEST_F(Pipeline, StatusReconcilesARunThatEndedWithoutSaving) {
  EXPECT_EQ(states(*media::pipeline::status(ctx(), "nunca")), std::vector<S>(5, S::Pending));
  // Asking for the status of an unknown session answers five pending steps but stores nothing.
  EXPECT_FALSE(*media::state::get_text(ctx(), "nunca", media::state::StateColumn::Pipeline));

  // A job left RUNNING by the last run of the program, marked INTERRUPTED at start-up.
  auto s = media::pipeline::empty("r1");
  s.running = true;
  s.steps[0].state = S::Done;
  s.steps[1].state = S::Running;
  s.steps[1].job_id = "paso";
  // A trivial job supplies a real row in the jobs table, whose state is then rewritten to look
  // like an interrupted run.
  kind("prueba.nada", JobClass::Light, succeed());
  auto row = ctx().jobs->submit(ctx_, "prueba.nada", "x", std::nullopt, std::nullopt, nlohmann::json::object());
  ASSERT_TRUE(row);
  // The job must have ended first, or the scheduler could write its final state over the UPDATE
  // below.
  wait(row->id);
  {
    // The inner block gives the connection back before the status calls below need the database.
    auto lease = ctx().db->acquire();
    ASSERT_TRUE((*lease)->exec_script("UPDATE jobs SET state = 'INTERRUPTED' WHERE id = '" + row->id + "'"));
  }
  s.job_id = row->id;
  ASSERT_TRUE(media::pipeline::save(ctx(), s));
  auto fixed = media::pipeline::status(ctx(), "r1");
  ASSERT_TRUE(fixed);
  // The saved status says running but its job has ended, so status() clears the flag and turns the
  // running step into Cancelled. Finished steps and the step's job id are kept.
  EXPECT_FALSE(fixed->running);
  EXPECT_EQ(states(*fixed), (std::vector<S>{S::Done, S::Cancelled, S::Pending, S::Pending, S::Pending}));
  EXPECT_EQ(fixed->steps[1].message, "Interrumpido al cerrarse la aplicación. Vuelve a procesar la sesión.");
  EXPECT_EQ(fixed->steps[1].job_id, "paso");
  // The repair is written back, not just returned.
  EXPECT_EQ(stored("r1"), *fixed);
  const auto text = *media::state::get_text(ctx(), "r1", media::state::StateColumn::Pipeline);
  EXPECT_EQ(*media::pipeline::status(ctx(), "r1"), *fixed);
  EXPECT_EQ(*media::state::get_text(ctx(), "r1", media::state::StateColumn::Pipeline), text);  // nothing written

  // Running without a job id is repaired at once; an unreadable text is the empty status, kept.
  auto lone = media::pipeline::empty("r2");
  lone.running = true;
  ASSERT_TRUE(media::pipeline::save(ctx(), lone));
  EXPECT_FALSE(media::pipeline::status(ctx(), "r2")->running);
  // Valid JSON, but without the steps of a full status, so it cannot be read as one.
  ASSERT_TRUE(media::state::set_text(ctx(), "r3", media::state::StateColumn::Pipeline, R"({"session_id":"r3","running":true})"));
  EXPECT_EQ(states(*media::pipeline::status(ctx(), "r3")), std::vector<S>(5, S::Pending));
  EXPECT_EQ(**media::state::get_text(ctx(), "r3", media::state::StateColumn::Pipeline), R"({"session_id":"r3","running":true})");
}

// Guards against a deadlock: a pipeline job waits for its step jobs, so if waiting pipelines took
// the slots that the light clips jobs need, none of them could finish.
TEST_F(Pipeline, NinePipelinesWithALightClipsKindAllEnd) {
  analysis_kinds(succeed(), succeed(), [](core::jobs::JobHandle&) -> contracts::Result<nlohmann::json> {
    // The pause makes the clips jobs of several pipelines overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return nlohmann::json::object();
  });
  std::vector<std::string> jobs;
  // All nine are submitted before the first wait; waiting inside this loop would run them one at a
  // time and prove nothing.
  for (int i = 0; i < 9; ++i) jobs.push_back(start(new_session("n" + std::to_string(i))).id);
  for (const auto& id : jobs) EXPECT_EQ(wait(id, std::chrono::seconds(60)).state, JobState::Succeeded);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(stored("n" + std::to_string(i)).steps[4].state, S::Done);
}

TEST_F(Pipeline, StartCommandsRefuse) {
  // Each entry pairs arguments with a piece of the expected detail. null is treated like an empty
  // object, a short array names the struct it could not fill, and a long one reports the
  // characters left over.
  const std::pair<const char*, const char*> bad[] = {{"null", "missing field `session_id`"},
                                                     {"{}", "missing field `session_id`"},
                                                     {R"({"session_id":7})", "expected a string"},
                                                     {"[]", "struct SessionArg"},
                                                     {R"(["a","b"])", "trailing characters"}};
  for (const auto& [args, detail] : bad) {
    auto r = router_.dispatch(ctx_, "media.ingest", args);
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error().message, "Los argumentos del comando no son válidos.");
    // The message is the same for all of them; the detail adds the command's name and the reason.
    EXPECT_NE(r.error().detail->find("media.ingest: "), std::string::npos);
    EXPECT_NE(r.error().detail->find(detail), std::string::npos) << *r.error().detail;
  }
  for (const char* cmd : {"media.ingest", "media.pipeline_start", "media.build_derivatives"}) {
    // An empty id is a valid string, so it passes the parsing and is refused when the session is
    // looked up.
    auto r = router_.dispatch(ctx_, cmd, R"({"session_id":""})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "No se ha encontrado: session");
  }
  auto list = ctx().jobs->list(false, 100);
  ASSERT_TRUE(list);
  // Every refusal comes before a job is submitted, so the table is still empty.
  EXPECT_TRUE(list->empty());
  ASSERT_TRUE(ctx().store->put(session("e", root() / "e", {})));
  // Read back from the store to blank the title, since session() supplies one.
  auto untitled = ctx().store->get<RecordingSession>("e");
  untitled->title = "";
  ASSERT_TRUE(ctx().store->put(*untitled));
  auto j = router_.dispatch(ctx_, "media.ingest", R"(["e"])");
  ASSERT_TRUE(j);
  // An empty title is used as it is, leaving the separator at the end.
  EXPECT_EQ((*j)["title"], "Comprobar originales · ");
  EXPECT_TRUE((*j)["project_id"].is_null());
  // The ingest body reads the fixture through this, so the job has to end before the fixture is
  // destroyed.
  wait((*j)["id"].get<std::string>());
}

}  // namespace pipeline_test
