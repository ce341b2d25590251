/*
 * Turns a stored edit list into checked edit proposals, either through the AI gateway or by local
 * rules alone. Preparing leaves a token tied to the list's id and revision; running uses that
 * token up, makes the gateway call on a separate thread and waits on a flight both sides share.
 * Once the answer is in, the list is read again and the proposals are validated against its
 * current state. Both paths get their context from one loader that reuses screen maps. A cancel
 * withdraws the prepared entry and wakes the waiting run if a flight is registered.
 */
#include "media/assistant/hub.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "contracts/piece_records.hpp"
#include "core/context/context.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_media.hpp"
#include "media/assistant/request.hpp"
#include "media/assistant/rules.hpp"
#include "media/assistant/validate.hpp"

namespace media::assistant {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::Result;
using contracts::ai::AiTextResponse;

namespace {

AppError run_cancelled() { return AppError::make(ErrorCode::Cancelled, "Operación cancelada."); }

// A missing route is a successful answer with a reason to show, not an error, so callers must look
// at `available` before using the pending request.
AssistantPrepared route_unavailable(std::string_view reason) {
  AssistantPrepared out;
  out.available = false;
  out.reason = std::string(reason);
  return out;
}

// Saturates instead of wrapping: 4294967296 gives 4294967295, not 0.
std::uint32_t count_u32(std::size_t n) noexcept {
  return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

Result<EditDecisionList> stored_edl(core::context::AppContext& app, const std::string& edl_id) {
  return app.store->get<EditDecisionList>(edl_id);
}

}  // namespace

// ---- Flight -----------------------------------------------------------------------------------------

void Flight::cancel() {
  // The flag is set before the notice, so a run woken by the notice already reads the flight as
  // cancelled.
  cancelled_.exchange(true, std::memory_order_seq_cst);
  stop_.request_stop();
  {
    // Written under the mutex so the change cannot fall between the waiter's check and its sleep,
    // which would lose the wake-up.
    std::lock_guard lock(mutex_);
    notified_ = true;
  }
  wake_.notify_all();
}

void Flight::finish(Result<AiTextResponse> result) {
  {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
  }
  wake_.notify_all();
}

std::optional<Result<AiTextResponse>> Flight::await(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  // This wait has no time limit: it relies on the calling thread always reaching `finish`, or on a
  // cancel.
  wake_.wait(lock, [&] { return result_.has_value() || notified_; });
  // The grace counts from the notice, not from the start of the call. With 1500 ms and a cancel at
  // 10 s, the wait gives up at about 11.5 s, or sooner if the result arrives.
  if (!result_) wake_.wait_for(lock, grace, [&] { return result_.has_value(); });
  if (!result_) return std::nullopt;
  // The result is moved out, so a flight can be awaited only once.
  return std::move(result_);
}

bool FlightProgress::report(std::optional<float> progress, std::string_view step) {
  if (!inner_.report(progress, step)) return false;
  if (flight_->cancelled()) return false;
  return !inner_.is_cancelled();
}

bool FlightProgress::is_cancelled() const { return flight_->cancelled() || inner_.is_cancelled(); }

// ---- AssistantHub -----------------------------------------------------------------------------------

std::chrono::steady_clock::time_point AssistantHub::now() const {
  std::lock_guard lock(clock_mutex_);
  // A replaced clock runs while its mutex is held, so it must not call `set_clock` itself.
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void AssistantHub::set_clock(Clock clock) {
  std::lock_guard lock(clock_mutex_);
  clock_ = std::move(clock);
}

std::size_t AssistantHub::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

std::size_t AssistantHub::screen_count() const {
  std::lock_guard lock(screens_mutex_);
  return screens_.size();
}

void AssistantHub::gc() {
  const auto t = now();
  std::lock_guard lock(pending_mutex_);
  // An entry of 899 s stays; one of exactly 900 s goes.
  std::erase_if(pending_, [&](const auto& e) { return t - e.second.created >= kPendingLifetime; });
}

Result<AssistantContext> AssistantHub::context(core::context::AppContext& app, EditDecisionList edl) {
  // Taken before the list is moved into the load below.
  const std::string key = screen::cache_key(edl);
  std::optional<ScreenMap> cached;
  {
    std::lock_guard lock(screens_mutex_);
    // The map is copied out so that the slow load runs without the lock.
    if (auto it = screens_.find(key); it != screens_.end()) cached = it->second;
  }
  auto loaded = AssistantContext::load(app, std::move(edl), std::move(cached));
  if (!loaded) return fail(std::move(loaded).error());
  // An unavailable map is not kept, so the next command tries to read the screen again.
  if (loaded->screen.available) {
    std::lock_guard lock(screens_mutex_);
    // The size is checked before the insert, so with 17 maps held the next store leaves just one,
    // even if its key was already among them.
    if (screens_.size() >= kMaxScreenMaps) screens_.clear();
    screens_.insert_or_assign(key, loaded->screen);
  }
  return loaded;
}

Result<AssistantPrepared> AssistantHub::prepare(core::context::AppContext& app, const std::string& edl_id) {
  gc();
  auto edl = stored_edl(app, edl_id);
  if (!edl) return fail(std::move(edl).error());
  const auto gateway = app.services.ai();
  if (!gateway) return route_unavailable(kNoGatewayReason);
  auto provider = gateway->provider_for(contracts::ai::AiTask::EditAssistant);
  if (!provider) return fail(std::move(provider).error());
  if (!*provider) return route_unavailable(kNoProviderReason);

  auto ctx = context(app, std::move(*edl));
  if (!ctx) return fail(std::move(ctx).error());
  if (ctx->sentences.empty()) {
    return fail(AppError::make(ErrorCode::NotFound, std::string(kNoTranscript))
                    .with_recovery(std::string(kNoTranscriptRecovery)));
  }
  auto piece = core::store::find_piece<contracts::ContentPiece>(*app.store, ctx->edl.piece_id);
  if (!piece) return fail(std::move(piece).error());
  if (!*piece) return fail(AppError::not_found("pieza"));

  auto pending = gateway->prepare(build_request(*ctx, (*piece)->project_id));
  if (!pending) return fail(std::move(pending).error());
  {
    std::lock_guard lock(pending_mutex_);
    // The revision kept is the one the request was built from; the run compares it with the stored
    // list to notice edits made meanwhile.
    pending_.insert_or_assign(pending->token, PendingAssistant{ctx->edl.id, ctx->edl.revision, now()});
  }
  AssistantPrepared out;
  out.available = true;
  // Moved only now because the token inside it was needed as the map key above.
  out.pending = std::move(*pending);
  out.sentences = count_u32(ctx->sentences.size());
  out.sources = count_u32(ctx->sources.size());
  out.screen_elements = count_u32(ctx->screen.elements.size());
  out.clicks = count_u32(ctx->screen.clicks.size());
  return out;
}

Result<AssistantResult> AssistantHub::run(core::context::AppContext& app, const std::string& token) {
  // 1. The token is used up here, whatever follows.
  std::optional<PendingAssistant> entry;
  {
    // Finding and erasing happen under one lock, so of two runs with the same token only one gets
    // the entry.
    std::lock_guard lock(pending_mutex_);
    if (auto it = pending_.find(token); it != pending_.end()) {
      entry = std::move(it->second);
      pending_.erase(it);
    }
  }
  if (!entry) {
    return fail(AppError::make(ErrorCode::NotFound, std::string(kTokenGone)).with_recovery(std::string(kTokenGoneRecovery)));
  }
  auto gateway = app.services.ai();
  if (!gateway) return fail(AppError::make(ErrorCode::Unsupported, std::string(kNotConnected)));

  auto flight = std::make_shared<Flight>();
  {
    std::lock_guard lock(flights_mutex_);
    flights_.insert_or_assign(token, flight);
  }
  const auto drop_flight = [&] {
    std::lock_guard lock(flights_mutex_);
    // The pointer comparison makes a run remove its own flight only, never another one registered
    // under the same token.
    if (auto it = flights_.find(token); it != flights_.end() && it->second == flight) flights_.erase(it);
  };

  // The call runs on a thread of its own that owns what it uses, so a call left behind after a
  // cancel can end alone; its answer goes to a flight nobody waits for.
  calls_->fetch_add(1);
  try {
    // Everything is captured by value and `this` is left out, because the detached thread may
    // outlive both the run and the hub.
    std::thread([flight, gateway = std::move(gateway), token, calls = calls_]() mutable {
      {
        contracts::traits::NoProgress inner;
        FlightProgress progress(flight, inner);
        Result<AiTextResponse> answer = fail(AppError::internal("la llamada al proveedor no terminó"));
        try {
          answer = gateway->complete_pending(token, progress);
        } catch (...) {
          // An exception leaving the thread would end the program, and without an answer the run
          // would go on waiting; it becomes an ordinary error instead.
          answer = fail(AppError::internal("la llamada al proveedor lanzó una excepción"));
        }
        flight->finish(std::move(answer));
      }
      // The thread lets go of the flight and the gateway before the count drops, so a count of
      // zero means no call thread still holds them.
      flight.reset();
      gateway.reset();
      calls->fetch_sub(1);
    }).detach();
  } catch (const std::system_error& e) {
    // No thread started, so the count and the flight are undone by hand; the token stays used.
    calls_->fetch_sub(1);
    drop_flight();
    return fail(AppError::internal(e.what()));
  }

  auto outcome = flight->await(kCancelGrace);
  drop_flight();
  // The flag decides: a cancel that came after the call ended still cancels the run.
  if (flight->cancelled() || !outcome) return fail(run_cancelled());
  // Two layers: the optional says whether the call ended in time, the result inside it whether the
  // call succeeded.
  if (!*outcome) return fail(std::move(*outcome).error());
  const AiTextResponse response = std::move(**outcome);

  // The list is read again because it may have changed during the wait. If it was prepared at
  // revision 4 and is now at 5, the answer is still used, with a note, and checked against 5.
  auto edl = stored_edl(app, entry->edl_id);
  if (!edl) return fail(std::move(edl).error());
  std::vector<std::string> notes;
  if (edl->revision != entry->edl_revision) notes.emplace_back(kRevisionNote);
  auto ctx = context(app, std::move(*edl));
  if (!ctx) return fail(std::move(ctx).error());

  auto value = contracts::ai::answer_as_json(response);
  if (!value) return fail(invalid_output());
  auto ops = parse_operations(*value);
  if (!ops) return fail(std::move(ops).error());
  auto batch = validate::validate_all(*ctx, std::move(*ops));

  notes.insert(notes.end(), ctx->notes.begin(), ctx->notes.end());
  notes.emplace_back(kProposalsNote);
  AssistantResult out;
  out.mode = AssistantMode::Ai;
  out.model = response.model;
  out.edl_id = ctx->edl.id;
  out.edl_revision = ctx->edl.revision;
  out.proposals = std::move(batch.proposals);
  out.rejected = std::move(batch.rejections);
  out.notes = std::move(notes);
  return out;
}

bool AssistantHub::cancel(const std::string& token) {
  {
    std::lock_guard lock(pending_mutex_);
    pending_.erase(token);
  }
  // The shared copy keeps the flight alive after the lock is released, even if the run drops it
  // from the map at that moment.
  std::shared_ptr<Flight> flight;
  {
    std::lock_guard lock(flights_mutex_);
    if (auto it = flights_.find(token); it != flights_.end()) flight = it->second;
  }
  if (!flight) return false;
  flight->cancel();
  return true;
}

Result<AssistantContext> AssistantHub::stored_context(core::context::AppContext& app, const std::string& edl_id) {
  auto edl = stored_edl(app, edl_id);
  if (!edl) return fail(std::move(edl).error());
  return context(app, std::move(*edl));
}

Result<AssistantResult> AssistantHub::offline(core::context::AppContext& app, const std::string& edl_id) {
  auto ctx = stored_context(app, edl_id);
  if (!ctx) return fail(std::move(ctx).error());
  // What the checks refuse is as if it had not been proposed.
  auto batch = validate::validate_all(*ctx, rules::propose(*ctx));

  AssistantResult out;
  out.mode = AssistantMode::Offline;
  out.edl_id = ctx->edl.id;
  out.edl_revision = ctx->edl.revision;
  out.proposals = std::move(batch.proposals);
  out.notes.emplace_back(kOfflineNote);
  out.notes.insert(out.notes.end(), ctx->notes.begin(), ctx->notes.end());
  // Unlike `prepare`, an empty transcript is no error here: it only adds a note.
  if (ctx->sentences.empty()) out.notes.emplace_back(kOfflineNoTranscriptNote);
  return out;
}

Result<ScreenMap> AssistantHub::screen_map(core::context::AppContext& app, const std::string& edl_id) {
  auto ctx = stored_context(app, edl_id);
  if (!ctx) return fail(std::move(ctx).error());
  // The explicit move is needed, since returning a member would otherwise copy it.
  return std::move(ctx->screen);
}

}  // namespace media::assistant
