/*
 * Follows a speaker's voice through a script while a session records, publishing the word the
 * teleprompter should show. The hub checks that script, microphone, program and model are there,
 * then gives the session one follower on its own thread. That follower polls for closed audio
 * segments, has the latest ones recognised, feeds the words to the aligner and emits the position.
 * Whatever rules out voice following gives a fixed-mode answer at the start, or a fixed-mode event
 * if the follower fails later. Hub and threads share one state object with two locks that are not
 * held together.
 */
#include "analysis/prompter/prompter.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "analysis/db/db.hpp"
#include "analysis/engine/whisper_engine.hpp"
#include "analysis/engine/words.hpp"
#include "analysis/models/catalogue.hpp"
#include "analysis/prompter/server.hpp"
#include "analysis/text/text.hpp"
#include "contracts/events.hpp"
#include "core/context/context.hpp"
#include "core/log/log.hpp"
#include "core/paths/paths.hpp"
#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"
#include "core/router/router.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_script.hpp"

namespace analysis::prompter {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::fail;
using contracts::capture::RecordingSession;
using contracts::capture::RecordingState;
using contracts::capture::TrackKind;

namespace {

// The logger is looked up on first use; initialising a local static is thread-safe, which matters
// because followers log from their own threads.
const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = core::log::get("analysis::prompter");
  return l;
}

bool recording_active(RecordingState state) {
  switch (state) {
    case RecordingState::Preflight:
    case RecordingState::Ready:
    case RecordingState::Recording:
    case RecordingState::Paused:
      return true;
    // Every other state counts as over, which makes `follow_loop` return after one last look at
    // the segments.
    default:
      return false;
  }
}

void publish(const std::weak_ptr<core::context::AppContext>& weak, const FollowerInputs& in,
             std::uint32_t word_index, float confidence, std::string_view mode) {
  // The follower holds the context weakly so that it does not keep the application alive; once the
  // context is gone, the event is dropped.
  if (auto ctx = weak.lock()) {
    ctx->events.emit(contracts::events::AppEvent::prompter_progress(
        {in.session_id, in.script_id, word_index, confidence, std::string(mode)}));
  }
}

// Waits one tick; true when the follower was told to stop meanwhile.
bool wait_tick(std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is always false, so the wait ends only by timeout or by a stop request, which
  // wakes it at once. The mutex is local because it protects nothing; the wait merely requires
  // one.
  cv.wait_for(lock, stop, kTick, [] { return false; });
  return stop.stop_requested();
}

// The recognised words of one window, or the error of the step that failed.
contracts::Result<std::vector<std::string>> recognise(AsrServer& server, const std::vector<fs::path>& segments,
                                                      const fs::path& window, const std::string& prompt,
                                                      std::stop_token abort) {
  // Only `abort` reaches into this step. An ordinary stop lets the current window finish and is
  // noticed at the next tick.
  if (auto made = window_wav(segments, window, abort); !made) return fail(std::move(made).error());
  auto answer = server.transcribe(window, prompt);
  if (!answer) return fail(std::move(answer).error());
  std::vector<std::string> words;
  for (const auto& segment : *answer) {
    for (auto& w : text::split_ws(segment.text)) words.push_back(std::move(w));
  }
  return words;
}

contracts::Status follow_loop(FollowerInputs& in, AsrServer& server, const fs::path& window, const std::string& prompt,
                              std::stop_token stop, std::stop_token abort) {
  std::size_t seen = 0;
  std::uint32_t failures = 0;
  for (;;) {
    if (wait_tick(stop)) return {};
    auto ctx = in.ctx.lock();
    if (!ctx) return {};
    auto found = ctx->store->find<RecordingSession>(in.session_id);
    if (!found) return fail(std::move(found).error());
    if (!*found) return {};
    const RecordingSession& session = **found;
    // The state is read before the segments are listed, and the exit on it comes after the window.
    // Segments found in the pass that sees the recording ended are therefore still recognised.
    const bool active = recording_active(session.state);
    const auto segments =
        closed_segments(fs::path(session.root_dir) / in.microphone.dir, kSegmentExtensions, active);
    if (segments.size() > seen) {
      // The count jumps to the newest segment, so a slow recognition does not build up a queue: if
      // three segments closed meanwhile, one window of the latest ones covers them. A failed
      // window is not retried either; the next attempt waits for a new segment.
      seen = segments.size();
      const std::size_t take = std::min(kWindowSegments, segments.size());
      const std::vector<fs::path> chosen(segments.end() - static_cast<std::ptrdiff_t>(take), segments.end());
      auto words = recognise(server, chosen, window, prompt, abort);
      if (!words) {
        // Only failures in a row count, since a good window resets the counter. The follower gives
        // up on the failure after the allowed number.
        if (++failures > kMaxFailedWindows) return fail(std::move(words).error());
      } else {
        failures = 0;
        // Recording time is derived from the segment count, not from a clock: 5 segments of 2000
        // ms give 10 s.
        const double now_s = static_cast<double>(session.segment_ms) * static_cast<double>(seen) / 1000.0;
        const auto update = in.aligner.update(*words, now_s);
        publish(in.ctx, in, shown_word(in.aligner, update, session.segment_ms), update.confidence,
                contracts::events::kPrompterModeVoice);
      }
    }
    if (!active) return {};
  }
}

// Removes the follower's own folder, then the session's folder when no other follower uses it.
void remove_work_dir(const fs::path& work_dir) {
  // Cleaning up is best effort: with an error code passed in, these calls report failures there
  // instead of throwing, and the code is ignored.
  std::error_code ec;
  fs::remove_all(work_dir, ec);
  fs::remove(work_dir.parent_path(), ec);  // only succeeds once empty
}

}  // namespace

std::string teleprompter_text(const contracts::Script& script) {
  std::string out;
  for (const auto& scene : script.scenes) {
    for (const auto& block : scene.blocks) {
      // Notes and blank blocks are left out. The aligner is built on this text and its word
      // numbers are what gets published, so changing what is skipped here shifts every position
      // after it.
      if (block.kind == contracts::ScriptBlockKind::Note) continue;
      const auto trimmed = core::proc::trim_ws(block.text);
      if (trimmed.empty()) continue;
      if (!out.empty()) out += "\n\n";
      out += trimmed;
    }
  }
  return out;
}

bool safe_component(std::string_view id) { return core::paths::is_plain_component(id); }

std::uint32_t shown_word(const align::ScriptAligner& aligner, const align::AlignUpdate& update,
                         std::uint32_t segment_ms) {
  // Only when the speaker is moving forward is the position run ahead of the voice; any other step
  // shows the aligner's own word.
  if (update.step != align::AlignStep::Follow && update.step != align::AlignStep::JumpForward) {
    return update.word_index;
  }
  // The lead is three quarters of a segment, at most 6 s, times the speaking rate. With 2000 ms
  // segments and 2.5 words per second that is 1.5 s, or 3.75 words, rounded to 4. The cap takes
  // effect from 8000 ms on.
  const float seconds = std::min(6.0F, static_cast<float>(segment_ms) / 1000.0F * 0.75F);
  const float lead = seconds * aligner.rate();
  // NaN and negative leads must be caught before the cast, since converting them to an unsigned
  // integer is undefined.
  const std::size_t ahead = (std::isnan(lead) || lead <= 0.0F) ? 0 : static_cast<std::size_t>(std::round(lead));
  return aligner.word_index_at(aligner.cursor() + ahead);
}

contracts::Status follow(FollowerInputs& in, std::stop_token stop, std::stop_token abort) {
  const auto program = core::proc::find_tool("lumivale-asr");
  if (!program) return fail(engine::worker_missing());
  auto server = AsrServer::start(*program, in.model, abort, in.address_space_limit);
  if (!server) return fail(std::move(server).error());
  const fs::path window = in.work_dir / "ventana.wav";
  const std::string prompt = engine::build_prompt(in.terms);
  auto outcome = follow_loop(in, *server, window, prompt, stop, abort);
  // The server is shut down before the folder is removed, because the window file it is given to
  // read lives there. Both steps also run when the loop ended in an error.
  std::move(*server).shutdown();
  remove_work_dir(in.work_dir);
  return outcome;
}

// ---- the hub ------------------------------------------------------------------------------------

struct PrompterHub::State {
  struct Entry {
    // Tells followers of the same session apart, so that one that was replaced cannot remove its
    // successor's entry. Real generations start at 1.
    std::uint64_t generation = 0;
    std::stop_source stop;
  };
  mutable std::mutex mu;  // guards `sessions` only
  std::map<std::string, Entry, std::less<>> sessions;
  std::atomic<std::uint64_t> next_generation{0};
  std::stop_source closing;  // the application is closing: waits inside a window end too

  // Guards `threads` and `finished`. It must not be held while joining, because a follower takes
  // it as its last step and the join would never end.
  std::mutex threads_mu;
  std::condition_variable threads_cv;
  std::map<std::uint64_t, std::jthread> threads;  // every follower not yet joined
  std::vector<std::uint64_t> finished;            // followers whose thread has returned
};

namespace {

void run_follower(const std::shared_ptr<PrompterHub::State>& state, FollowerInputs& in, std::stop_token stop) {
  contracts::Status outcome;
  try {
    outcome = follow(in, stop, state->closing.get_token());
  } catch (const std::exception& e) {
    // Nothing may leave the thread: an escaped exception would end the whole program.
    outcome = fail(AppError::internal(std::string("seguimiento por voz: ") + e.what()));
    remove_work_dir(in.work_dir);
  }
  // A follower that was told to stop ends silently: its session may already have a successor, and
  // a fixed-mode event would override that one's progress.
  if (!outcome && !stop.stop_requested()) {
    logger()->warn("{} session={} code={}", kDegradedWarning, in.session_id,
                   contracts::error_code_text(outcome.error().code));
    publish(in.ctx, in, 0, 0.0F, contracts::events::kPrompterModeFixed);
  }
  {
    std::lock_guard lock(state->mu);
    // Suppose follower 1 was replaced by follower 2: when 1 ends, it finds generation 2 under its
    // session and leaves the entry alone. After a plain stop there is no entry left to find.
    if (auto it = state->sessions.find(in.session_id);
        it != state->sessions.end() && it->second.generation == in.generation) {
      state->sessions.erase(it);
    }
  }
  std::lock_guard lock(state->threads_mu);
  state->finished.push_back(in.generation);
  state->threads_cv.notify_all();
}

const models::ModelSpec* smallest_installed(const core::paths::AppPaths& paths, fs::path& file) {
  const models::ModelSpec* best = nullptr;
  for (const auto& entry : models::catalogue()) {
    // Entries that cannot beat the current best are passed over before their file is looked up. On
    // equal tiers the earlier catalogue entry wins.
    if (entry.is_vad || (best != nullptr && entry.tier >= best->tier)) continue;
    if (auto found = models::installed_path(paths, entry)) {
      best = &entry;
      // Written together with `best`, so the path belongs to the returned model; it is left
      // untouched when none is installed.
      file = found->first;
    }
  }
  return best;
}

}  // namespace

PrompterHub::PrompterHub() : state_(std::make_shared<State>()) {}

PrompterHub::~PrompterHub() {
  // Closing is requested first, so that followers inside a window are interrupted as well as those
  // waiting for a tick. The threads are then moved out of the shared map and joined without a
  // lock, since each follower needs both locks on its way out.
  state_->closing.request_stop();
  {
    std::lock_guard lock(state_->mu);
    for (auto& [id, entry] : state_->sessions) entry.stop.request_stop();
  }
  std::map<std::uint64_t, std::jthread> threads;
  {
    std::lock_guard lock(state_->threads_mu);
    threads.swap(state_->threads);
  }
  threads.clear();  // joins each
}

// Lack of voice following is a successful answer with a reason, not an error, so the teleprompter
// can still run in fixed mode.
PrompterStartResult PrompterHub::fixed(std::string reason, std::uint32_t total_words) {
  PrompterStartResult r;
  r.mode = std::string(contracts::events::kPrompterModeFixed);
  r.reason = std::move(reason);
  r.total_words = total_words;
  return r;
}

bool PrompterHub::stop(std::string_view session_id) {
  std::lock_guard lock(state_->mu);
  auto it = state_->sessions.find(session_id);
  if (it == state_->sessions.end()) return false;
  // This does not wait for the thread, which may still be finishing its window. The entry goes at
  // once, so a second stop returns false; the thread itself is joined later by `reap_finished` or
  // the destructor.
  it->second.stop.request_stop();
  state_->sessions.erase(it);
  return true;
}

std::optional<std::uint64_t> PrompterHub::generation_of(std::string_view session_id) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->sessions.find(session_id);
  if (it == state_->sessions.end()) return std::nullopt;
  return it->second.generation;
}

void PrompterHub::reap_finished() {
  // Finished threads are moved here under the lock and joined after it is released.
  std::vector<std::jthread> done;
  {
    std::lock_guard lock(state_->threads_mu);
    for (const auto generation : state_->finished) {
      if (auto it = state_->threads.find(generation); it != state_->threads.end()) {
        done.push_back(std::move(it->second));
        state_->threads.erase(it);
      }
    }
    state_->finished.clear();
  }
  done.clear();  // each has returned or is about to: the joins are immediate
}

bool PrompterHub::wait_idle(std::chrono::milliseconds timeout) {
  bool idle = false;
  {
    std::unique_lock lock(state_->threads_mu);
    // A generation enters each container once, so equal sizes mean that every follower has
    // finished; with no followers that holds immediately. Nothing is told to stop here, and on a
    // timeout those already finished are still reaped.
    idle = state_->threads_cv.wait_for(lock, timeout, [&] { return state_->finished.size() == state_->threads.size(); });
  }
  reap_finished();
  return idle;
}

contracts::Result<PrompterStartResult> PrompterHub::start(const std::shared_ptr<core::context::AppContext>& ctx,
                                                          const PrompterStartArgs& args) {
  // Joining the finished threads on each start keeps them from piling up over a long run.
  reap_finished();
  auto script = ctx->store->get<contracts::Script>(args.script_id);
  if (!script) return fail(std::move(script).error());
  align::ScriptAligner aligner(teleprompter_text(*script));
  const std::uint32_t total = aligner.total();
  // This and the later early returns come before the session's entry is touched, so a start that
  // is turned down leaves a running follower as it was.
  if (aligner.words().empty()) return fixed(std::string(kNoScriptText), total);

  auto session = ctx->store->get<RecordingSession>(args.session_id);
  if (!session) return fail(std::move(session).error());
  const auto mic = std::find_if(session->tracks.begin(), session->tracks.end(),
                                [](const auto& t) { return t.kind == TrackKind::Microphone; });
  if (mic == session->tracks.end()) return fixed(std::string(kNoMicrophone), total);
  if (!core::proc::find_tool("lumivale-asr")) return fixed(std::string(kNoProgram), total);
  fs::path model_file;
  const models::ModelSpec* model = smallest_installed(*ctx->paths, model_file);
  if (model == nullptr) return fixed(std::string(kNoModel), total);
  if (args.from_word_index) aligner.seek(*args.from_word_index);
  // The session id names the follower's work folder.
  if (!safe_component(args.session_id)) return fail(AppError::invalid(std::string(kBadSessionId)));

  FollowerInputs in;
  in.ctx = ctx;
  in.session_id = args.session_id;
  in.script_id = args.script_id;
  in.microphone = *mic;
  in.aligner = std::move(aligner);
  in.model = model_file;
  // The windows are a few seconds of audio each.
  in.address_space_limit = models::address_space_limit(*model, 0);
  in.generation = state_->next_generation.fetch_add(1) + 1;
  in.work_dir = ctx->paths->cache_dir / "prompter" / args.session_id / std::to_string(in.generation);

  // One critical section: the running follower is told to stop and the new one takes its place,
  // so no follower is ever left running without an entry that can stop it.
  std::stop_source source;
  {
    std::lock_guard lock(state_->mu);
    auto [it, inserted] = state_->sessions.try_emplace(args.session_id);
    if (!inserted) it->second.stop.request_stop();
    // Copies of a stop source share one stop state, so a request made through this entry reaches
    // the token handed to the thread below.
    it->second = State::Entry{in.generation, source};
  }
  // The vocabulary only helps recognition: if it cannot be read, the follower runs without terms.
  if (auto vocabulary = db::vocabulary(*ctx)) in.terms = std::move(vocabulary->terms);

  const std::uint32_t segment_ms = session->segment_ms;
  try {
    // The lock is held until the thread is in the map. A follower that ends at once has to wait
    // for it before reporting, so its generation always has a thread to reap. `generation` is
    // copied first because `in` is moved into the thread in the same call.
    std::lock_guard lock(state_->threads_mu);
    const auto generation = in.generation;
    state_->threads.emplace(generation, std::jthread([state = state_, in = std::move(in),
                                                       stop = source.get_token()]() mutable {
                              run_follower(state, in, stop);
                            }));
  } catch (const std::system_error& e) {
    // Without a thread nobody would remove the entry made above, so it is taken out here.
    stop(args.session_id);
    return fail(AppError::internal(std::string("no se pudo iniciar el seguimiento por voz: ") + e.what()));
  }

  PrompterStartResult r;
  r.mode = std::string(contracts::events::kPrompterModeVoice);
  r.model = std::string(model->label);
  r.total_words = total;
  // One segment, counted as at least 500 ms, plus a fixed 1200 ms: 2000 ms segments give 3200. The
  // sum is made in 64 bits and then capped, so a huge segment length cannot wrap around.
  const std::uint64_t latency = std::uint64_t{std::max<std::uint32_t>(segment_ms, 500)} + 1200;
  r.latency_ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(latency, std::numeric_limits<std::uint32_t>::max()));
  return r;
}

void add_prompter(core::router::CommandRouter& router, std::shared_ptr<PrompterHub> hub) {
  using core::router::Context;
  // Each handler holds its own reference to the hub, which keeps it alive as long as the handlers
  // exist.
  router.add<PrompterStartArgs>("analysis.prompter_start",
                                [hub](Context c, PrompterStartArgs a) { return hub->start(c, a); });
  router.add<PrompterStopArgs>("analysis.prompter_stop", [hub](Context, PrompterStopArgs a) -> contracts::Result<bool> {
    return hub->stop(a.session_id);
  });
}

}  // namespace analysis::prompter
