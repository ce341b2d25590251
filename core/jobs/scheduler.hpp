// Persistent background jobs: the registry of job kinds, submission with de-duplication, one
// runner per job under the limit of its class, cancellation, retry, and the handle through which
// a running job reports progress and learns that it was cancelled.
//
// Threads: a queued job waits in its class's first-come-first-served queue without a thread; when
// it gets a permit it runs on a thread of its own, which holds the permit through the body. The
// body is a plain blocking call on that thread. Nothing interrupts a body from outside: it learns
// of a cancellation through its JobHandle (report/is_cancelled/check, or the stop token handed to
// child processes) and ends by returning.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"
#include "contracts/jobs.hpp"
#include "contracts/traits.hpp"
#include "core/events/bus.hpp"
#include "core/store/db.hpp"

namespace core::context {
struct AppContext;
}

namespace core::jobs {

using contracts::jobs::JobClass;
using contracts::jobs::JobState;
using contracts::jobs::JobStatus;

// The shared application context every job body receives.
using Context = std::shared_ptr<core::context::AppContext>;

class JobHandle;

// A kind's body: runs the job on the job's own thread and returns its result or its error. An
// exception escaping it ends the job FAILED with an internal error.
//
// A body must make, when it starts, every check that the work depends on (review gate,
// authorised folders, consent, ...): a retry runs the body again with the stored payload and
// never passes through the command that first submitted it.
using JobBody = std::function<contracts::Result<nlohmann::json>(const Context& ctx, JobHandle& handle,
                                                                const nlohmann::json& payload)>;

// One registered kind. Runners keep the entry they started with, also when the kind is
// registered again meanwhile.
struct KindEntry {
  JobClass job_class = JobClass::Light;
  JobBody body;
  // Set: the kind's jobs take no permit of their class but one of this many of the kind's own.
  // For a job that only waits for jobs it submits (of its own class too): holding a class permit
  // while it waits could leave none for them.
  std::optional<std::size_t> own_limit;
  std::string name;
};

struct KindOptions {
  std::optional<std::size_t> own_limit;
};

// Texts of the states that interest callers.
inline constexpr std::string_view kRecordingWaitStep = "En espera: hay una grabación en curso";
inline constexpr std::string_view kInterruptedStep = "Interrumpido al cerrarse la aplicación";
inline constexpr std::string_view kRetryStateConflict =
    "Solo se pueden reintentar trabajos fallidos, cancelados o interrumpidos.";
inline constexpr std::string_view kRetryActiveConflict =
    "Ya hay un trabajo del mismo tipo en curso sobre el mismo elemento.";

// Written progress reports of one handle are at least this far apart.
inline constexpr std::chrono::milliseconds kProgressInterval{200};
// How often a HEAVY job that waits for the end of a recording looks at the flag again.
inline constexpr std::chrono::milliseconds kRecordingPoll{500};
// Most rows `list` returns.
inline constexpr std::int64_t kListMax = 500;

struct SchedulerOptions {
  // Logical processors online; none asks the operating system. A count of 12 or more gives four
  // HEAVY permits, anything else (0 and failures included) two.
  std::optional<long> processors;
  // The flag that is true while a recording runs; HEAVY jobs do not start while it is set. The
  // application context holds the same flag. None: the scheduler makes its own (false).
  std::shared_ptr<std::atomic<bool>> recording;
  // The monotonic clock of the progress throttle. None: std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // Called by a runner after it has given up its permit and its cancellation entry and just
  // before it writes the job's final state (tests use it to cross a cancel and a retry).
  std::function<void(std::string_view id, std::uint32_t attempt)> before_final_write;
};

namespace detail {
struct Inner;
struct ReportState;
}  // namespace detail

// A running job's link to its job: its progress sink and its cancellation. Copies share the
// throttle and the cancellation. One handle is made per run: a retried job gets a new one.
class JobHandle final : public contracts::traits::ProgressSink {
 public:
  // Reports progress (a fraction, ideally 0..1, or none) and a Spanish step text. At most one
  // report per 200 ms is written into the job's row and announced (the first one always is);
  // the others are dropped. Never waits for the database. Returns false once the job is cancelled.
  bool report(std::optional<float> progress, std::string_view step) override;
  // True once the job's cancellation was requested; it stays true.
  bool is_cancelled() const override;
  // The job's cancellation token, for child processes (core::proc RunOptions::cancel) and waits.
  std::stop_token stop_token() const override;
  // Nothing while the job goes on; the CANCELLED error ("Operación cancelada.") once it is cancelled.
  contracts::Status check() const;

  const std::string& id() const noexcept { return id_; }
  std::uint32_t attempt() const noexcept { return attempt_; }

  // The throttle key of a fraction: thousandths clamped to 0..1000 (not a number gives 0), or
  // -2 without a fraction.
  static std::int64_t report_key(std::optional<float> progress) noexcept;

 private:
  friend struct detail::Inner;
  JobHandle(std::shared_ptr<detail::Inner> inner, std::string id, std::uint32_t attempt, std::stop_token token);

  std::shared_ptr<detail::Inner> inner_;
  std::string id_;
  std::uint32_t attempt_ = 1;
  std::stop_token token_;
  std::shared_ptr<detail::ReportState> state_;
};

// The one scheduler of the program: a shared handle, copies share the registry, the limits and
// the live jobs. Every operation may be called from any thread.
class JobScheduler {
 public:
  // Cannot fail. Makes the three class limits (HEAVY 2 or 4, NETWORK 8, LIGHT 8), an empty
  // registry and no live jobs.
  JobScheduler(std::shared_ptr<core::store::Pool> pool, core::events::EventBus bus, SchedulerOptions options = {});

  // Adds the kind (an area, a dot and a name: "media.export") with its class and body; a second
  // registration of a name replaces the first. Called at start-up, before jobs of the kind are
  // submitted.
  void register_kind(std::string kind, JobClass job_class, JobBody body);
  // The same, with the kind's own limit (KindEntry::own_limit) in place of its class's permits.
  void register_kind(std::string kind, JobClass job_class, JobBody body, KindOptions options);

  // Queues a new job and answers at once with its QUEUED status; with a subject, an active job
  // (QUEUED or RUNNING) of the same kind and subject is returned instead and nothing is written.
  // An unregistered kind fails INTERNAL before anything is written.
  contracts::Result<JobStatus> submit(const Context& ctx, std::string_view kind, std::string_view title,
                                      std::optional<std::string> project_id, std::optional<std::string> subject,
                                      const nlohmann::json& payload);

  // One job; NOT_FOUND "No se ha encontrado: trabajo" when the id has no row.
  contracts::Result<JobStatus> get(std::string_view id) const;

  // Newest first (created_at, then id, descending), at most `limit` rows, the limit taken into
  // 1..500; only QUEUED and RUNNING jobs when `only_active`.
  contracts::Result<std::vector<JobStatus>> list(bool only_active, std::int64_t limit) const;

  // Announces the job's current row as JOB_UPDATED. Never fails: a job that cannot be read sends nothing.
  void emit(std::string_view id) const;

  // Requests the job's cancellation. A job waiting for a permit is ended CANCELLED at once; a
  // running job's token is set and its runner writes CANCELLED when the body ends (the answer
  // then still shows RUNNING). A job without a live runner (QUEUED, RUNNING or INTERRUPTED rows
  // left behind) is written CANCELLED. Final jobs are not changed. Returns the job's status.
  contracts::Result<JobStatus> cancel(std::string_view id);

  // Queues a FAILED, CANCELLED or INTERRUPTED job again on the same row (attempt + 1; progress,
  // step, error, result and times cleared) with its stored payload. CONFLICT for any other state,
  // and CONFLICT when another job of the same kind and subject is active.
  contracts::Result<JobStatus> retry(const Context& ctx, std::string_view id);

  // Start-up, before any kind is registered: every QUEUED or RUNNING row left by the previous run
  // becomes INTERRUPTED. Returns the number of rows marked; sends no event.
  contracts::Result<std::uint64_t> mark_interrupted_on_startup();

  // The write behind JobHandle::report: progress and step of the given attempt while it is
  // RUNNING, then JOB_UPDATED. Failures are dropped. Blocks on the database.
  void update_progress(std::string_view id, std::uint32_t attempt, std::optional<float> fraction,
                       std::string_view step) const;

  // Permits of a class.
  std::size_t permits(JobClass job_class) const;
  // The recording flag the runners read.
  const std::shared_ptr<std::atomic<bool>>& recording_flag() const;

  // Waits until no job is queued or running and no progress write is pending, or until the time
  // is up; true when idle. For shutdown and tests.
  bool wait_idle(std::chrono::milliseconds timeout) const;

 private:
  std::shared_ptr<detail::Inner> inner_;
};

// HEAVY permits for a count of logical processors: 4 from 12 on, else 2.
std::size_t heavy_permits_for(long processors) noexcept;

// The text of a class for the `class` column ("HEAVY", "NETWORK", "LIGHT").
std::string enum_str(JobClass job_class);

// Maps one row of "SELECT * FROM jobs" to a JobStatus. A `class` or `state` outside its
// vocabulary fails INVALID_INPUT; an `error` or `result` that does not read back is left absent.
contracts::Result<JobStatus> row_to_status(const core::store::Statement& row);

}  // namespace core::jobs
