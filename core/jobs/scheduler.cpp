/*
 * Keeps background jobs as rows of the `jobs` table and runs each on a detached thread once a
 * permit is free. A submit or retry writes a QUEUED row, then spawn records a stop source and puts
 * the job into a gate's queue. From there dispatch picks it, run moves the row to RUNNING and
 * calls the body, and finish returns the permit, dispatches again and writes the final state. The
 * runner's own updates name the attempt and the states they expect, so a runner overtaken by a
 * cancel and a retry changes nothing. Queues, live jobs, registry and idle count have a mutex
 * each, and the queue and live-job locks are released before any database work.
 */
#include "core/jobs/scheduler.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "contracts/ids.hpp"
#include "contracts/json/dialect.hpp"
#include "core/log/log.hpp"
#include "core/rt/worker_pool.hpp"

namespace core::jobs {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::Result;
using contracts::Status;
using core::store::Connection;
using core::store::Statement;

namespace {

constexpr std::string_view kSelectById = "SELECT * FROM jobs WHERE id = ?";

// The value indexes Inner::gates, which has three slots, so the enumerators must stay within 0..2.
std::size_t class_index(JobClass c) { return static_cast<std::size_t>(c); }

// A missing row is an error here, not an empty result. The status is built while the statement
// still stands on the row.
Result<JobStatus> read_one(Connection& conn, std::string_view id) {
  auto st = Statement::prepare(conn, kSelectById);
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, id); !b) return fail(std::move(b.error()));
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(AppError::not_found("trabajo"));
  return row_to_status(*st);
}

// Runs one statement that changes rows and returns how many it changed.
template <class... A>
Result<std::int64_t> execute(core::store::Pool& pool, std::string_view sql, const A&... values) {
  auto lease = pool.acquire();
  if (!lease) return fail(std::move(lease.error()));
  // Declared after the lease and so destroyed before it: the statement is gone by the time the
  // connection is released.
  auto st = Statement::prepare(**lease, sql);
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind_all(values...); !b) return fail(std::move(b.error()));
  return st->run();
}

}  // namespace

namespace detail {

// A job between its submission (or retry) and the end of its runner.
struct Pending {
  Context ctx;
  std::string id;
  std::shared_ptr<const KindEntry> entry;
  nlohmann::json payload;
  // Copies of a stop source share one state. The copy kept in LiveJob is the one cancel uses, and
  // the request is seen here by dispatch and by the runner's token.
  std::stop_source stop;
  std::uint32_t attempt = 1;
};

// What cancel needs to reach a job that has not finished. The attempt tells a runner whether the
// entry stored under its id is still its own or belongs to a later retry.
struct LiveJob {
  std::stop_source stop;
  std::uint32_t attempt = 1;
};

// One class limit: permits in use and the jobs waiting for one, first come first served.
struct Gate {
  // dispatch starts a job only while in_use is below permits. A job counts in in_use from the
  // moment it leaves the queue until finish gives the permit back.
  std::size_t permits = 0;
  std::size_t in_use = 0;
  std::deque<std::shared_ptr<Pending>> queue;
};

// The report state shared by the copies of one handle: the throttle and the latest-value slot of
// its one progress writer.
struct ReportState {
  // Key of the latest report, written or dropped. It starts at -1, a value report_key never gives
  // (it yields -2 or 0..1000), so -1 means that nothing has been reported yet.
  std::atomic<std::int64_t> key{-1};
  std::mutex instant_mu;
  std::chrono::steady_clock::time_point last_written;

  // Guards both the slot and the writing flag. They have to change together, or a report could be
  // left in the slot with no writer to take it.
  std::mutex slot_mu;
  std::optional<std::pair<std::optional<float>, std::string>> slot;
  bool writing = false;
};

// Threads capture a shared_ptr to this object, so it outlives the last JobScheduler copy for as
// long as a runner or a progress writer is at work.
struct Inner : std::enable_shared_from_this<Inner> {
  std::shared_ptr<core::store::Pool> pool;
  core::events::EventBus bus;
  SchedulerOptions options;
  std::shared_ptr<std::atomic<bool>> recording;

  std::mutex registry_mu;
  // The transparent comparator lets lookup search with a string_view without building a string.
  std::map<std::string, std::shared_ptr<const KindEntry>, std::less<>> registry;

  std::mutex live_mu;
  // Keyed by job id. spawn adds the entry before the job can start and finish removes it before
  // the final write, so an id absent here has no runner that a stop request could still influence.
  std::map<std::string, LiveJob, std::less<>> live;

  std::mutex gate_mu;
  std::array<Gate, 3> gates;
  std::map<std::string, Gate, std::less<>> kind_gates;  // kinds with a limit of their own

  // The gate a kind's jobs wait at; under gate_mu.
  Gate& gate_of(const KindEntry& entry) {
    // The class gates exist from construction. A kind's own gate is made on first use and takes
    // its permits from the entry at each call, so the same entry must be used to take and to
    // return a permit.
    if (!entry.own_limit) return gates[class_index(entry.job_class)];
    Gate& g = kind_gates[entry.name];
    g.permits = *entry.own_limit;
    return g;
  }

  // Held across the de-duplication check and the write that follows it (submit and retry).
  std::mutex admit_mu;

  // Jobs not yet finished plus progress writers at work.
  mutable std::mutex idle_mu;
  mutable std::condition_variable idle_cv;
  std::size_t outstanding = 0;

  // The recording wait sleeps here (woken early by the job's token).
  std::mutex wait_mu;
  std::condition_variable_any wait_cv;

  std::chrono::steady_clock::time_point now() const {
    return options.clock ? options.clock() : std::chrono::steady_clock::now();
  }

  // Each call needs exactly one end_work, on failure paths too. A missing one would keep wait_idle
  // from ever seeing zero, and an extra one would wrap the unsigned count.
  void begin_work() {
    std::lock_guard lock(idle_mu);
    ++outstanding;
  }
  void end_work() {
    std::lock_guard lock(idle_mu);
    --outstanding;
    if (outstanding == 0) idle_cv.notify_all();
  }

  Result<JobStatus> get(std::string_view id) const {
    auto lease = pool->acquire();
    if (!lease) return fail(std::move(lease.error()));
    return read_one(**lease, id);
  }

  // The event carries the whole row as it reads now, not the change that led to the call. It takes
  // a connection of its own from the pool, so callers release theirs first.
  void emit(std::string_view id) const {
    auto status = get(id);
    if (!status) return;
    bus.emit(contracts::events::AppEvent::job_updated(std::move(*status)));
  }

  std::shared_ptr<const KindEntry> lookup(std::string_view kind) {
    std::lock_guard lock(registry_mu);
    auto it = registry.find(kind);
    return it == registry.end() ? nullptr : it->second;
  }

  // The order matters: the job is counted and entered in `live` before it reaches a queue, because
  // another thread's dispatch may take it as soon as gate_mu is released. Queued earlier, it could
  // finish before its live entry was made, and the entry would stay behind.
  void spawn(Context ctx, std::string id, std::shared_ptr<const KindEntry> entry, nlohmann::json payload,
             std::uint32_t attempt) {
    auto p = std::make_shared<Pending>();
    p->ctx = std::move(ctx);
    p->id = std::move(id);
    p->entry = std::move(entry);
    p->payload = std::move(payload);
    p->attempt = attempt;
    begin_work();
    {
      std::lock_guard lock(live_mu);
      live.insert_or_assign(p->id, LiveJob{p->stop, attempt});
    }
    {
      std::lock_guard lock(gate_mu);
      gate_of(*p->entry).queue.push_back(p);
    }
    dispatch();
  }

  // Hands free permits to the first waiting jobs of each class and ends the waiting jobs whose
  // cancellation was requested.
  void dispatch() {
    // Jobs are only collected under gate_mu and are ended or started after it is released. finish
    // can lock gate_mu again and writes to the database, so calling it inside the block could
    // deadlock.
    std::vector<std::shared_ptr<Pending>> start;
    std::vector<std::shared_ptr<Pending>> cancelled;
    {
      std::lock_guard lock(gate_mu);
      std::vector<Gate*> all;
      for (auto& gate : gates) all.push_back(&gate);
      for (auto& [name, gate] : kind_gates) all.push_back(&gate);
      for (Gate* g : all) {
        Gate& gate = *g;
        // The whole queue is searched for cancelled jobs, not just its head, and also when no
        // permit is free. With 2 permits, 1 in use and A, B, C waiting, a cancelled B is taken
        // out, A gets the free permit and C stays.
        for (auto it = gate.queue.begin(); it != gate.queue.end();) {
          if ((*it)->stop.stop_requested()) {
            cancelled.push_back(std::move(*it));
            it = gate.queue.erase(it);
          } else {
            ++it;
          }
        }
        while (gate.in_use < gate.permits && !gate.queue.empty()) {
          // The permit is taken here, on the job's behalf, before its thread exists. Two dispatch
          // calls at once therefore cannot hand out the same one.
          ++gate.in_use;
          start.push_back(std::move(gate.queue.front()));
          gate.queue.pop_front();
        }
      }
    }
    // These jobs never held a permit, hence false: giving one back would let the gate run a job
    // too many, or wrap in_use below zero.
    for (auto& p : cancelled) finish(p, fail(AppError::cancelled()), false);
    for (auto& p : start) {
      try {
        std::thread([self = shared_from_this(), p] { self->run(p); }).detach();
      } catch (const std::system_error& e) {
        // No thread could be made, but the permit was already counted, so finish must return it.
        // The job ends FAILED, unless its cancellation was requested meanwhile.
        finish(p, fail(AppError::internal(std::string("el trabajo terminó de forma anómala: ") + e.what())), true);
      }
    }
  }

  // The runner: holds the job's permit from here to the end of its body.
  void run(const std::shared_ptr<Pending>& p) {
    // This value stands when the job is stopped before its body starts; the other paths replace
    // it.
    Result<nlohmann::json> outcome = fail(AppError::cancelled());
    const std::stop_token token = p->stop.get_token();
    bool go_on = true;

    // The job keeps its permit while it waits, so with 2 HEAVY permits two waiting jobs hold back
    // the rest of the queue. Its row stays QUEUED and shows the waiting text, which the change to
    // RUNNING clears. Kinds with a limit of their own wait here too if their class is HEAVY.
    if (p->entry->job_class == JobClass::Heavy && recording->load()) {
      (void)execute(*pool, "UPDATE jobs SET step = ? WHERE id = ? AND attempt = ? AND state = 'QUEUED'",
                    kRecordingWaitStep, p->id, static_cast<std::int64_t>(p->attempt));
      emit(p->id);
      std::unique_lock lock(wait_mu);
      while (recording->load()) {
        if (token.stop_requested()) break;
        // The predicate is always false, so the wait ends only on a stop request or when the
        // interval is over. The loop then reads the flag again, which means the end of a recording
        // is noticed up to 500 ms late.
        wait_cv.wait_for(lock, token, kRecordingPoll, [] { return false; });
      }
      go_on = !token.stop_requested();
    }
    // Catches a cancellation that arrived between the job leaving its queue and this point, for
    // jobs that did not wait on a recording as well.
    if (go_on && token.stop_requested()) go_on = false;

    if (go_on) {
      // The guarded update claims the row: it must still be QUEUED and on this attempt. One
      // changed row lets the body run, and an error or zero rows skips it.
      auto started = execute(*pool,
                             "UPDATE jobs SET state = 'RUNNING', started_at = ?, step = NULL "
                             "WHERE id = ? AND attempt = ? AND state = 'QUEUED'",
                             contracts::ids::now_ts(), p->id, static_cast<std::int64_t>(p->attempt));
      if (!started) {
        outcome = fail(std::move(started.error()));
      } else if (*started == 0) {
        // The row moved on without this runner (cancelled and retried meanwhile); the guarded
        // final write below leaves it alone.
        outcome = fail(AppError::conflict("el trabajo ya no corresponde a este intento"));
      } else {
        emit(p->id);
        JobHandle handle(shared_from_this(), p->id, p->attempt, token);
        try {
          // Exceptions are turned into errors here because one leaving a detached thread's
          // function would terminate the program.
          outcome = p->entry->body(p->ctx, handle, p->payload);
        } catch (const std::exception& e) {
          outcome = fail(AppError::internal(std::string("el trabajo terminó de forma anómala: ") + e.what()));
        } catch (...) {
          outcome = fail(AppError::internal("el trabajo terminó de forma anómala: excepción desconocida"));
        }
      }
    }
    finish(p, std::move(outcome), true);
  }

  // The common end of each spawned job, whether it ran, was cancelled in the queue or got no
  // thread. held_permit must be true exactly when dispatch counted the job in in_use.
  void finish(const std::shared_ptr<Pending>& p, Result<nlohmann::json> outcome, bool held_permit) {
    if (held_permit) {
      {
        std::lock_guard lock(gate_mu);
        --gate_of(*p->entry).in_use;
      }
      // The next job is started before this one's final state is written, so it does not have to
      // wait for the database.
      dispatch();
    }
    {
      std::lock_guard lock(live_mu);
      auto it = live.find(p->id);
      // After a cancel and a retry the entry may already belong to the new run. If attempt 1 ends
      // while attempt 2 is live, the numbers differ and the entry stays, so attempt 2 can still be
      // cancelled.
      if (it != live.end() && it->second.attempt == p->attempt) live.erase(it);
    }
    const std::string finished = contracts::ids::now_ts();
    if (options.before_final_write) options.before_final_write(p->id, p->attempt);

    const auto attempt = static_cast<std::int64_t>(p->attempt);
    Result<std::int64_t> written = 0;
    // Success is tested first, so a body that returns a result despite a stop request is recorded
    // SUCCEEDED. Any error after a stop request counts as CANCELLED, whatever its code. The three
    // updates also accept QUEUED because a job can end without having reached RUNNING.
    if (outcome) {
      written = execute(*pool,
                        "UPDATE jobs SET state = 'SUCCEEDED', progress = 1.0, result = ?, finished_at = ? "
                        "WHERE id = ? AND attempt = ? AND state IN ('QUEUED','RUNNING')",
                        contracts::json::write_value(*outcome), finished, p->id, attempt);
    } else if (outcome.error().code == ErrorCode::Cancelled || p->stop.stop_requested()) {
      written = execute(*pool,
                        "UPDATE jobs SET state = 'CANCELLED', finished_at = ? "
                        "WHERE id = ? AND attempt = ? AND state IN ('QUEUED','RUNNING')",
                        finished, p->id, attempt);
    } else {
      written = execute(*pool,
                        "UPDATE jobs SET state = 'FAILED', error = ?, finished_at = ? "
                        "WHERE id = ? AND attempt = ? AND state IN ('QUEUED','RUNNING')",
                        contracts::json::to_text(outcome.error()), finished, p->id, attempt);
    }
    // A failed write is only logged and the row keeps its former state. If that is QUEUED or
    // RUNNING, mark_interrupted_on_startup picks it up at the next start.
    if (!written) {
      static const auto logger = core::log::get("core::jobs");
      logger->error("no se pudo persistir el estado final del trabajo job={} error={}", p->id,
                    written.error().detail.value_or(written.error().message));
    }
    emit(p->id);
    // Comes last, so that when wait_idle sees zero the final write has been attempted and its
    // event sent.
    end_work();
  }

  void write_progress(std::string_view id, std::uint32_t attempt, std::optional<float> fraction,
                      std::string_view step) const {
    {
      // The inner block releases the connection before emit asks the pool for another one.
      auto lease = pool->acquire();
      if (!lease) return;
      auto st = Statement::prepare(**lease,
                                   "UPDATE jobs SET progress = ?, step = ? "
                                   "WHERE id = ? AND attempt = ? AND state = 'RUNNING'");
      if (!st) return;
      // A report without a fraction writes NULL and so clears an earlier progress value.
      Status b = fraction ? st->bind(1, static_cast<double>(*fraction)) : st->bind(1, nullptr);
      if (b) b = st->bind(2, step);
      if (b) b = st->bind(3, id);
      if (b) b = st->bind(4, static_cast<std::int64_t>(attempt));
      if (!b || !st->run()) return;
    }
    emit(id);
  }

  // Puts a report into the handle's slot and makes sure one writer is at work on it. The writer
  // takes the latest value each time, so reports of one handle land in the order they were made.
  void queue_progress(const std::shared_ptr<ReportState>& state, const std::string& id, std::uint32_t attempt,
                      std::optional<float> fraction, std::string_view step) {
    {
      std::lock_guard lock(state->slot_mu);
      // Replaces a report still waiting. If B and then C arrive while A is being written, the
      // writer goes on with C and B is never written.
      state->slot.emplace(fraction, std::string(step));
      if (state->writing) return;
      state->writing = true;
    }
    begin_work();
    try {
      std::thread([self = shared_from_this(), state, id, attempt] {
        for (;;) {
          std::optional<std::pair<std::optional<float>, std::string>> next;
          {
            std::lock_guard lock(state->slot_mu);
            // The empty slot is seen and the flag cleared under one lock. A report made just after
            // finds writing false and starts a new writer; with two separate locks it could trust
            // a writer that is about to leave.
            if (!state->slot) {
              state->writing = false;
              break;
            }
            next = std::move(state->slot);
            // Moving from an optional leaves it engaged, so without the reset the loop would never
            // find the slot empty.
            state->slot.reset();
          }
          self->write_progress(id, attempt, next->first, next->second);
        }
        self->end_work();
      }).detach();
    } catch (const std::system_error&) {
      // The report is dropped, but the flag and the idle count go back to what they were. The next
      // report can then try for a thread again, and wait_idle is not held up.
      std::lock_guard lock(state->slot_mu);
      state->slot.reset();
      state->writing = false;
      end_work();
    }
  }
};

}  // namespace detail

// ---- JobHandle ---------------------------------------------------------------------------------------

JobHandle::JobHandle(std::shared_ptr<detail::Inner> inner, std::string id, std::uint32_t attempt,
                     std::stop_token token)
    : inner_(std::move(inner)),
      id_(std::move(id)),
      attempt_(attempt),
      token_(std::move(token)),
      state_(std::make_shared<detail::ReportState>()) {
  state_->last_written = inner_->now();
}

// Not a number is handled before the conversion, which would be undefined for it. Otherwise the
// fraction is cut, not rounded: 0.4567 gives 456, -0.2 gives 0 and 1.7 gives 1000.
std::int64_t JobHandle::report_key(std::optional<float> progress) noexcept {
  if (!progress) return -2;
  const double f = static_cast<double>(*progress);
  if (std::isnan(f) || f <= 0.0) return 0;
  if (f >= 1.0) return 1000;
  return static_cast<std::int64_t>(f * 1000.0);
}

bool JobHandle::report(std::optional<float> progress, std::string_view step) {
  // The exchange is atomic, so of several threads reporting first at the same time just one gets
  // -1 and passes without regard to the interval.
  const std::int64_t previous = state_->key.exchange(report_key(progress));
  {
    std::lock_guard lock(state_->instant_mu);
    const auto now = inner_->now();
    // The distance is measured from the last accepted report, not the last call. After one at 0
    // ms, a report at 150 ms is dropped and one at 210 ms is accepted, which makes 410 ms the next
    // possible time. A dropped report is not written later.
    if (previous == -1 || now - state_->last_written >= kProgressInterval) {
      state_->last_written = now;
      // Called with instant_mu held, so accepted reports reach the slot in the order they passed
      // the throttle. Only the slot is filled here, and the database write happens on the writer's
      // thread.
      inner_->queue_progress(state_, id_, attempt_, progress, step);
    }
  }
  return !token_.stop_requested();
}

bool JobHandle::is_cancelled() const { return token_.stop_requested(); }

std::stop_token JobHandle::stop_token() const { return token_; }

Status JobHandle::check() const {
  if (token_.stop_requested()) return fail(AppError::cancelled());
  return {};
}

// ---- JobScheduler ------------------------------------------------------------------------------------

std::size_t heavy_permits_for(long processors) noexcept { return processors >= 12 ? 4 : 2; }

std::string enum_str(JobClass job_class) { return std::string(contracts::jobs::job_class_text(job_class)); }

JobScheduler::JobScheduler(std::shared_ptr<core::store::Pool> pool, core::events::EventBus bus,
                           SchedulerOptions options)
    : inner_(std::make_shared<detail::Inner>()) {
  inner_->pool = std::move(pool);
  inner_->bus = std::move(bus);
  // The flag and the processor count are read before options is moved into Inner at the end.
  inner_->recording = options.recording ? options.recording : std::make_shared<std::atomic<bool>>(false);
  const long processors = options.processors ? *options.processors : static_cast<long>(core::rt::logical_processors());
  inner_->gates[class_index(JobClass::Heavy)].permits = heavy_permits_for(processors);
  inner_->gates[class_index(JobClass::Network)].permits = 8;
  inner_->gates[class_index(JobClass::Light)].permits = 8;
  inner_->options = std::move(options);
}

void JobScheduler::register_kind(std::string kind, JobClass job_class, JobBody body) {
  register_kind(std::move(kind), job_class, std::move(body), KindOptions{});
}

void JobScheduler::register_kind(std::string kind, JobClass job_class, JobBody body, KindOptions options) {
  // The name is copied into the entry, where gate_of uses it as the key of the kind's own gate,
  // and the original is then moved into the registry key.
  auto entry = std::make_shared<const KindEntry>(KindEntry{job_class, std::move(body), options.own_limit, kind});
  std::lock_guard lock(inner_->registry_mu);
  inner_->registry.insert_or_assign(std::move(kind), std::move(entry));
}

Result<JobStatus> JobScheduler::submit(const Context& ctx, std::string_view kind, std::string_view title,
                                       std::optional<std::string> project_id, std::optional<std::string> subject,
                                       const nlohmann::json& payload) {
  auto entry = inner_->lookup(kind);
  if (!entry) return fail(AppError::internal("tipo de trabajo no registrado: " + std::string(kind)));

  std::string id;
  {
    // Without this lock two submits with the same kind and subject could both find no active job
    // and both insert one.
    std::lock_guard admit(inner_->admit_mu);
    auto lease = inner_->pool->acquire();
    if (!lease) return fail(std::move(lease.error()));
    if (subject) {
      auto st = Statement::prepare(
          **lease, "SELECT * FROM jobs WHERE kind = ? AND subject = ? AND state IN ('QUEUED','RUNNING') LIMIT 1");
      if (!st) return fail(std::move(st.error()));
      if (auto b = st->bind_all(kind, *subject); !b) return fail(std::move(b.error()));
      auto row = st->step();
      if (!row) return fail(std::move(row.error()));
      if (*row) return row_to_status(*st);
    }
    id = contracts::ids::new_id();
    auto st = Statement::prepare(**lease,
                                 "INSERT INTO jobs(id, kind, class, title, state, project_id, subject, payload, "
                                 "attempt, cancellable, created_at) VALUES (?,?,?,?,'QUEUED',?,?,?,1,1,?)");
    if (!st) return fail(std::move(st.error()));
    // The order follows the eight placeholders; state, attempt and cancellable are literals in the
    // statement. Without a subject the column is bound from an empty optional.
    if (auto b = st->bind_all(id, kind, enum_str(entry->job_class), title, project_id, subject,
                              contracts::json::write_value(payload), contracts::ids::now_ts());
        !b)
      return fail(std::move(b.error()));
    if (auto r = st->run(); !r) return fail(std::move(r.error()));
  }
  // Announced before the runner starts, so that the QUEUED event comes before the runner's own.
  inner_->emit(id);
  // The admission lock and the connection are released by now. spawn may end other jobs on this
  // very thread through dispatch, and that needs connections too.
  inner_->spawn(ctx, id, std::move(entry), payload, 1);
  // Read after the spawn, so a quick runner may already have moved the row on from QUEUED.
  return inner_->get(id);
}

Result<JobStatus> JobScheduler::get(std::string_view id) const { return inner_->get(id); }

Result<std::vector<JobStatus>> JobScheduler::list(bool only_active, std::int64_t limit) const {
  // A limit of 0 or less becomes 1 and 9999 becomes 500, so a negative value never reaches LIMIT.
  limit = std::clamp<std::int64_t>(limit, 1, kListMax);
  auto lease = inner_->pool->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease,
                               "SELECT * FROM jobs WHERE (?1 = 0 OR state IN ('QUEUED','RUNNING')) "
                               "ORDER BY created_at DESC, id DESC LIMIT ?2");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind_all(std::int64_t{only_active ? 1 : 0}, limit); !b) return fail(std::move(b.error()));
  std::vector<JobStatus> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    auto status = row_to_status(*st);
    if (!status) return fail(std::move(status.error()));
    out.push_back(std::move(*status));
  }
  return out;
}

void JobScheduler::emit(std::string_view id) const { inner_->emit(id); }

Result<JobStatus> JobScheduler::cancel(std::string_view id) {
  std::optional<std::stop_source> stop;
  {
    std::lock_guard lock(inner_->live_mu);
    auto it = inner_->live.find(id);
    // The stop source is copied out so that live_mu is free before dispatch runs, since finish
    // locks it again on this same thread.
    if (it != inner_->live.end()) stop = it->second.stop;
  }
  if (stop) {
    // This also wakes a runner waiting for a recording to end, because that wait listens to the
    // job's token.
    stop->request_stop();
    // A job still waiting for a permit ends here, without ever holding one.
    inner_->dispatch();
  } else {
    // Reached too when a runner has removed its live entry but not yet written its final state. If
    // this update comes first, the runner's write finds CANCELLED and changes no row. Zero rows
    // here is no error: a finished job stays as it is, and an unknown id fails in the get below.
    auto r = execute(*inner_->pool,
                     "UPDATE jobs SET state = 'CANCELLED', finished_at = ? "
                     "WHERE id = ? AND state IN ('QUEUED','RUNNING','INTERRUPTED')",
                     contracts::ids::now_ts(), id);
    if (!r) return fail(std::move(r.error()));
  }
  inner_->emit(id);
  return inner_->get(id);
}

Result<JobStatus> JobScheduler::retry(const Context& ctx, std::string_view id) {
  std::shared_ptr<const KindEntry> entry;
  nlohmann::json payload;
  std::uint32_t attempt = 0;
  {
    // The same lock as in submit, so a submit cannot add an active job for this subject between
    // the check and the update.
    std::lock_guard admit(inner_->admit_mu);
    auto lease = inner_->pool->acquire();
    if (!lease) return fail(std::move(lease.error()));
    std::string kind;
    std::optional<std::string> subject;
    {
      auto st = Statement::prepare(**lease, "SELECT kind, state, payload, subject FROM jobs WHERE id = ?");
      if (!st) return fail(std::move(st.error()));
      if (auto b = st->bind(1, id); !b) return fail(std::move(b.error()));
      auto row = st->step();
      if (!row) return fail(std::move(row.error()));
      if (!*row) return fail(AppError::not_found("trabajo"));
      kind = st->column_text(0).value_or("");
      const std::string state = st->column_text(1).value_or("");
      if (state != "FAILED" && state != "CANCELLED" && state != "INTERRUPTED")
        return fail(AppError::conflict(std::string(kRetryStateConflict)));
      auto parsed = contracts::json::parse_value(st->column_text(2).value_or(""));
      // A stored payload that does not parse fails here, before the row is touched, so the job
      // keeps its state and its error.
      if (!parsed) return fail(AppError::from_json(parsed.error().text()));
      payload = std::move(*parsed);
      subject = st->column_text(3);
    }
    entry = inner_->lookup(kind);
    if (!entry) return fail(AppError::internal("tipo de trabajo no registrado: " + kind));
    if (subject) {
      // The job's own id is left out of the search; only another active job of the same kind and
      // subject blocks the retry.
      auto st = Statement::prepare(**lease,
                                   "SELECT 1 FROM jobs WHERE kind = ? AND subject = ? AND id <> ? "
                                   "AND state IN ('QUEUED','RUNNING') LIMIT 1");
      if (!st) return fail(std::move(st.error()));
      if (auto b = st->bind_all(kind, *subject, id); !b) return fail(std::move(b.error()));
      auto row = st->step();
      if (!row) return fail(std::move(row.error()));
      if (*row) return fail(AppError::conflict(std::string(kRetryActiveConflict)));
    }
    // The new attempt number cuts off the previous run: a runner of attempt 1 still on its way to
    // its final write matches no row once this one says 2. The state is tested again because
    // cancel writes without taking admit_mu.
    auto st = Statement::prepare(**lease,
                                 "UPDATE jobs SET state = 'QUEUED', attempt = attempt + 1, error = NULL, "
                                 "result = NULL, progress = NULL, step = NULL, started_at = NULL, finished_at = NULL "
                                 "WHERE id = ? AND state IN ('FAILED','CANCELLED','INTERRUPTED') RETURNING attempt");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind(1, id); !b) return fail(std::move(b.error()));
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(AppError::conflict(std::string(kRetryStateConflict)));
    // The number comes from the updated row itself, so the runner's guarded writes use exactly the
    // attempt that was stored.
    attempt = static_cast<std::uint32_t>(st->column_int64(0));
    if (auto done = st->run(); !done) return fail(std::move(done.error()));
  }
  inner_->emit(id);
  inner_->spawn(ctx, std::string(id), std::move(entry), std::move(payload), attempt);
  return inner_->get(id);
}

Result<std::uint64_t> JobScheduler::mark_interrupted_on_startup() {
  // The update does not tell earlier runs from this one, so it has to come before the first submit
  // or retry; later it would also mark jobs that are live.
  auto r = execute(*inner_->pool,
                   "UPDATE jobs SET state = 'INTERRUPTED', step = ?, finished_at = ? "
                   "WHERE state IN ('QUEUED','RUNNING')",
                   kInterruptedStep, contracts::ids::now_ts());
  if (!r) return fail(std::move(r.error()));
  return static_cast<std::uint64_t>(*r);
}

void JobScheduler::update_progress(std::string_view id, std::uint32_t attempt, std::optional<float> fraction,
                                   std::string_view step) const {
  inner_->write_progress(id, attempt, fraction, step);
}

// Covers the three class gates only. The limit of a kind with its own gate does not show here.
std::size_t JobScheduler::permits(JobClass job_class) const {
  std::lock_guard lock(inner_->gate_mu);
  return inner_->gates[class_index(job_class)].permits;
}

const std::shared_ptr<std::atomic<bool>>& JobScheduler::recording_flag() const { return inner_->recording; }

bool JobScheduler::wait_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(inner_->idle_mu);
  // The predicate is checked before sleeping, so an idle scheduler answers at once and a timeout
  // of zero is a plain test.
  return inner_->idle_cv.wait_for(lock, timeout, [&] { return inner_->outstanding == 0; });
}

// ---- rows --------------------------------------------------------------------------------------------

namespace {

// A missing or NULL column is read as empty text. The direct lookup handles known values; the JSON
// reader is the fallback and supplies the error's wording.
template <class E>
Result<E> read_vocabulary(const std::optional<std::string>& text, std::optional<E> (*from_text)(std::string_view)) {
  const std::string value = text.value_or("");
  if (auto v = from_text(value)) return *v;
  // The dialect's own wording of the refusal ("unknown variant `X`, expected one of ...").
  auto refused = contracts::json::from_value<E>(nlohmann::json(value));
  if (!refused) return fail(AppError::from_json(refused.error().text()));
  return *refused;
}

}  // namespace

Result<JobStatus> row_to_status(const Statement& row) {
  // Columns are found by name, so their order in the table does not matter. A negative index means
  // the row has no such column, and the field then stays empty or keeps its default.
  auto col = [&](std::string_view name) { return row.column_index(name); };
  auto text = [&](std::string_view name) -> std::optional<std::string> {
    const int c = col(name);
    return c < 0 ? std::nullopt : row.column_text(c);
  };

  JobStatus s;
  s.id = text("id").value_or("");
  s.kind = text("kind").value_or("");
  s.title = text("title").value_or("");
  s.created_at = text("created_at").value_or("");
  auto job_class = read_vocabulary<JobClass>(text("class"), &contracts::jobs::job_class_from_text);
  if (!job_class) return fail(std::move(job_class.error()));
  s.job_class = *job_class;
  auto state = read_vocabulary<JobState>(text("state"), &contracts::jobs::job_state_from_text);
  if (!state) return fail(std::move(state.error()));
  s.state = *state;

  // NULL has to be told apart from 0: a job without a reported fraction leaves progress unset.
  if (const int c = col("progress"); c >= 0 && !row.column_is_null(c))
    s.progress = static_cast<float>(row.column_double(c));
  s.step = text("step");
  s.project_id = text("project_id");
  s.subject = text("subject");
  s.started_at = text("started_at");
  s.finished_at = text("finished_at");
  // Text that does not parse is skipped without failing the row, so one unreadable error or result
  // cannot make list fail as a whole.
  if (auto e = text("error")) {
    if (auto parsed = contracts::json::from_text<AppError>(*e)) s.error = std::move(*parsed);
  }
  if (auto r = text("result")) {
    if (auto parsed = contracts::json::parse_value(*r)) s.result = std::move(*parsed);
  }
  if (const int c = col("attempt"); c >= 0) s.attempt = static_cast<std::uint32_t>(row.column_int64(c));
  if (const int c = col("cancellable"); c >= 0) s.cancellable = row.column_int64(c) != 0;
  return s;
}

}  // namespace core::jobs
