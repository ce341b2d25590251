/*
 * Runs the processing steps of a session one after another, each as a separate job that is
 * submitted, polled until it ends and judged by its result. The status record is saved around each
 * step, so readers follow progress from the database rather than from the running job. Ingest and
 * derivatives are essential and their failure ends the run; the later steps may fail or be skipped
 * and the run goes on. Reading the status also repairs a record whose job ended without closing
 * it, using a conditional write so that a newer run is not overwritten.
 */
#include "media/pipeline/pipeline.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "contracts/ids.hpp"
#include "contracts/json/instantiate.hpp"
#include "contracts/media_records.hpp"
#include "core/context/context.hpp"
#include "core/jobs/scheduler.hpp"
#include "core/store/stored_capture.hpp"
#include "media/commands/commands.hpp"
#include "media/session/text.hpp"
#include "media/state/state.hpp"

LUMI_JSON_INSTANTIATE(media::pipeline::PipelineStep)
LUMI_JSON_INSTANTIATE(media::pipeline::PipelineStatus)

namespace media::pipeline {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::jobs::JobState;
using contracts::jobs::JobStatus;

namespace {

// The other states are final: they end the wait in run() and let status() repair a record still
// marked as running.
bool active(JobState s) { return s == JobState::Queued || s == JobState::Running; }

std::string step_message(const std::optional<AppError>& error) {
  if (!error) return std::string(kStepUnfinished);
  if (error->recovery) return error->message + " " + *error->recovery;
  return error->message;
}

// Sleeps one poll interval, or less when the token fires.
void pause(const std::stop_token& token) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is constantly false and nobody notifies the local variable, so only the timeout
  // or a stop request ends the wait. A plain sleep would delay cancellation by up to a full
  // interval.
  cv.wait_for(lock, token, std::chrono::milliseconds(kPollMs), [] { return false; });
}

// The reconciling write, made only when the column still holds the text that was read.
contracts::Result<bool> replace_if_unchanged(core::context::AppContext& ctx, std::string_view session_id,
                                             const std::string& read_text, const std::string& new_text) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(
      **lease, "UPDATE media_session_state SET pipeline = ?, updated_at = ? WHERE session_id = ? AND pipeline = ?");
  if (!st) return fail(std::move(st.error()));
  // Values are bound in placeholder order; the text that was read comes last, as the condition. If
  // another writer has replaced it, no row matches and the result is false, which is not an error.
  if (auto b = st->bind_all(new_text, contracts::ids::now_ts(), session_id, read_text); !b) return fail(std::move(b.error()));
  auto changed = st->run();
  if (!changed) return fail(std::move(changed.error()));
  return *changed > 0;
}

// How many segments of the session's newest transcript were corrected by hand; none without one.
struct StoredTranscript {
  // Tells a session without a transcript from one with no corrections, as both have `edited` at 0.
  bool exists = false;
  std::size_t edited = 0;
};
contracts::Result<StoredTranscript> stored_transcript(core::context::AppContext& ctx, std::string_view session_id) {
  auto t = commands::transcript_for(ctx, session_id);
  if (!t) return fail(std::move(t.error()));
  StoredTranscript out;
  if (!*t) return out;
  out.exists = true;
  for (const auto& seg : (*t)->segments) out.edited += seg.edited ? 1 : 0;
  return out;
}

}  // namespace

PipelineStatus empty(std::string_view session_id) {
  PipelineStatus s;
  s.session_id = std::string(session_id);
  // The steps keep the order of kSteps; run() relies on this when it pairs both by index.
  for (const auto& row : kSteps) s.steps.push_back({std::string(row.id), std::string(row.label), StepState::Pending, {}, {}});
  s.updated_at = contracts::ids::now_ts();
  return s;
}

contracts::Status save(core::context::AppContext& ctx, PipelineStatus& status) {
  status.updated_at = contracts::ids::now_ts();
  // The event follows only a successful write, so listeners that read again find the new status.
  if (auto st = state::set(ctx, status.session_id, state::StateColumn::Pipeline, status); !st) return st;
  ctx.events.entity_changed("pipeline", status.session_id);
  return {};
}

contracts::Result<PipelineStatus> status(core::context::AppContext& ctx, std::string_view session_id) {
  auto text = state::get_text(ctx, session_id, state::StateColumn::Pipeline);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return empty(session_id);
  auto stored = contracts::json::from_text<PipelineStatus>(**text);
  // Text that no longer parses is answered as an empty status, and the stored column is left as it
  // is.
  if (!stored) return empty(session_id);
  if (!stored->running) return std::move(*stored);
  if (stored->job_id) {
    auto job = ctx.jobs->get(*stored->job_id);
    // A failed lookup counts as a job that is gone, just like a missing job id, and leads to the
    // repair below.
    if (job && active(job->state)) return std::move(*stored);
  }
  PipelineStatus fixed = std::move(*stored);
  fixed.running = false;
  // Only the step under way is marked cancelled. Finished steps keep their outcome and later ones
  // stay pending.
  for (auto& step : fixed.steps) {
    if (step.state == StepState::Running) {
      step.state = StepState::Cancelled;
      step.message = std::string(kInterrupted);
    }
  }
  fixed.updated_at = contracts::ids::now_ts();
  // Compares with the raw text that was read, not with a new serialisation, which could differ in
  // form and never match.
  auto changed = replace_if_unchanged(ctx, session_id, **text, contracts::json::to_text(fixed));
  if (!changed) return fail(std::move(changed.error()));
  if (*changed) {
    ctx.events.entity_changed("pipeline", fixed.session_id);
    return fixed;
  }
  // A run saved meanwhile: its text stands.
  auto again = state::get<PipelineStatus>(ctx, session_id, state::StateColumn::Pipeline);
  if (!again) return fail(std::move(again.error()));
  if (!*again) return empty(session_id);
  return std::move(**again);
}

contracts::Result<JobStatus> submit_for(const std::shared_ptr<core::context::AppContext>& ctx, std::string_view kind,
                                        std::string_view title, const contracts::capture::RecordingSession& session) {
  nlohmann::json payload = nlohmann::json::object();
  payload["session_id"] = session.id;
  return ctx->jobs->submit(ctx, kind, title, session.project_id, "session:" + session.id, payload);
}

contracts::Result<JobStatus> start(const std::shared_ptr<core::context::AppContext>& ctx, std::string_view session_id,
                                   RunOptions options) {
  auto session = ctx->store->get<contracts::capture::RecordingSession>(session_id);
  if (!session) return fail(std::move(session.error()));
  nlohmann::json payload = nlohmann::json::object();
  payload["session_id"] = session->id;
  // The key is written only when replacement is asked for; without it the payload holds just the
  // session id.
  if (options.replace_transcript) payload["replace_transcript"] = true;
  return ctx->jobs->submit(ctx, kPipelineKind, "Procesar «" + session->title + "»", session->project_id,
                           "session:" + session->id, payload);
}

contracts::Result<nlohmann::json> run(const std::shared_ptr<core::context::AppContext>& ctx,
                                      core::jobs::JobHandle& handle, std::string_view session_id, RunOptions options) {
  auto session = ctx->store->get<contracts::capture::RecordingSession>(session_id);
  if (!session) return fail(std::move(session.error()));
  PipelineStatus st = empty(session_id);
  st.running = true;
  st.job_id = handle.id();
  // Saved before the first step, replacing the previous run's record. The job id in it lets
  // status() tell a live run from an abandoned one.
  if (auto s = save(*ctx, st); !s) return fail(std::move(s.error()));

  const std::stop_token token = handle.stop_token();
  // Whether cuts and clips will have a transcript to work on. It turns false when the
  // transcription kind is not registered, or when transcription fails and the session had none
  // before.
  bool transcript_expected = true;
  StoredTranscript before;
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    const StepRow& row = kSteps[i];
    PipelineStep& step = st.steps[i];
    (void)handle.report(static_cast<float>(i) / 5.0f, row.label);
    if (row.id == "transcribe") {
      // A transcript the user corrected is not thrown away by a new machine transcription.
      auto read = stored_transcript(*ctx, session_id);
      if (!read) return fail(std::move(read.error()));
      before = *read;
      // Skipping leaves transcript_expected true, so cuts and clips still run on the corrected
      // text. One edited segment is enough to skip.
      if (before.edited > 0 && !options.replace_transcript) {
        step.state = StepState::Skipped;
        step.message = std::string(kKeptCorrected);
        if (auto s = save(*ctx, st); !s) return fail(std::move(s.error()));
        continue;
      }
    }
    if ((row.id == "cuts" || row.id == "clips") && !transcript_expected) {
      step.state = StepState::Skipped;
      step.message = std::string(kNeedsTranscript);
      if (auto s = save(*ctx, st); !s) return fail(std::move(s.error()));
      continue;
    }
    auto submitted = submit_for(ctx, row.kind, std::string(row.label) + " · " + session->title, *session);
    if (!submitted) {
      const AppError& e = submitted.error();
      // An unregistered job kind is recognised by the Internal code together with this Spanish
      // fragment in the detail. The scheduler's wording must keep the fragment, or a missing
      // analysis module would end the run instead of skipping the step.
      if (e.code == ErrorCode::Internal && e.detail && e.detail->find("no registrado") != std::string::npos) {
        step.state = StepState::Skipped;
        step.message = std::string(kNotInstalled);
        if (row.id == "transcribe") transcript_expected = false;
        if (auto s = save(*ctx, st); !s) return fail(std::move(s.error()));
        continue;
      }
      return fail(e);
    }
    // The step's job id is stored before the wait, so readers can find the job while it runs.
    step.state = StepState::Running;
    step.job_id = submitted->id;
    if (auto s = save(*ctx, st); !s) return fail(std::move(s.error()));

    JobStatus job;
    for (;;) {
      auto read = ctx->jobs->get(submitted->id);
      if (!read) return fail(std::move(read.error()));
      job = std::move(*read);
      // Tested before the stop request, so a job that has already ended is recorded with its real
      // outcome even when the pipeline is being cancelled.
      if (!active(job.state)) break;
      // The step is a job of its own, so the pipeline's stop has to be passed on to it. The run
      // does not wait for that job to end.
      if (token.stop_requested()) {
        (void)ctx->jobs->cancel(submitted->id);
        step.state = StepState::Cancelled;
        st.running = false;
        if (auto s = save(*ctx, st); !s) return fail(std::move(s.error()));
        return fail(AppError::cancelled());
      }
      pause(token);
    }

    switch (job.state) {
      case JobState::Succeeded: {
        step.state = StepState::Done;
        if (row.id == "ingest" && job.result) {
          auto report = contracts::json::from_value<contracts::media::IngestReport>(*job.result);
          // The ingest job can succeed and still report that nothing is readable. This comes
          // before the `passed` test because no later step has material to work on, while damage
          // to some segments only gives a warning and the run continues.
          if (report && report->tracks_ok == 0) {
            step.state = StepState::Failed;
            step.message = std::string(kNoReadableTrack);
            st.running = false;
            if (auto s = save(*ctx, st); !s) return fail(std::move(s.error()));
            return fail(AppError::make(ErrorCode::Integrity, "La sesión no tiene ninguna pista legible."));
          }
          if (report && !report->passed) {
            step.state = StepState::Warning;
            step.message = session::decimal(report->segments_hash_mismatch.size()) + " segmento(s) con hash distinto, " +
                           session::decimal(report->segments_missing.size()) + " ausente(s) y " +
                           session::decimal(report->segments_unreadable.size()) +
                           " ilegible(s). Se continúa con el material válido.";
          }
        }
        if (auto s = save(*ctx, st); !s) return fail(std::move(s.error()));
        break;
      }
      // The step's job was cancelled by itself, without a stop of the pipeline; the whole run
      // still ends as cancelled and the remaining steps stay pending.
      case JobState::Cancelled: {
        step.state = StepState::Cancelled;
        st.running = false;
        if (auto s = save(*ctx, st); !s) return fail(std::move(s.error()));
        return fail(AppError::cancelled());
      }
      default: {  // FAILED or INTERRUPTED
        step.state = StepState::Failed;
        step.message = step_message(job.error);
        // The later steps build on the output of these two, so the run stops with the job's own
        // error, or a general one if it left none.
        if (row.id == "ingest" || row.id == "derivatives") {
          st.running = false;
          if (auto s = save(*ctx, st); !s) return fail(std::move(s.error()));
          if (job.error) return fail(*job.error);
          return fail(AppError::internal("paso de pipeline fallido"));
        }
        if (row.id == "transcribe") {
          // The failed run stored nothing: the transcript the session had still stands.
          transcript_expected = before.exists;
          // step_message returns text even without an error, so the message holds a value here and
          // can be extended.
          if (before.exists) step.message = *step.message + " " + std::string(kUsesStoredTranscript);
        }
        if (auto s = save(*ctx, st); !s) return fail(std::move(s.error()));
        break;
      }
    }
  }
  // Also reached when transcription, cuts or clips failed or were skipped: the pipeline job then
  // succeeds, and the problems show only in the steps of the returned status.
  st.running = false;
  if (auto s = save(*ctx, st); !s) return fail(std::move(s.error()));
  (void)handle.report(1.0f, kDone);
  return contracts::json::to_value(st);
}

}  // namespace media::pipeline
