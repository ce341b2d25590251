/*
 * Turns change events into review rebuilds, using two threads. The listener thread blocks on the
 * event bus, picks out the watched changes and puts their keys in a ChangeQueue; the queue's
 * worker takes each key once its delay is over and calls on_dependency_changed. That function
 * finds the dependent pieces, rebuilds their reviews and sends one event for the approvals that
 * stopped counting. Both threads share the queue's state under one mutex. The worker holds the
 * context strongly just for the length of a run, so waiting does not keep it alive.
 */
#include "evidence/review/listener.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "contracts/edl_records.hpp"
#include "contracts/media_records.hpp"
#include "contracts/privacy_records.hpp"
#include "contracts/script_records.hpp"
#include "core/log/log.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_media.hpp"
#include "core/store/stored_script.hpp"
#include "evidence/claims/evaluation.hpp"
#include "evidence/claims/extract.hpp"
#include "evidence/review/build.hpp"
#include "evidence/review/inputs.hpp"
#include "privacy/finding_store.hpp"

namespace evidence::review {

using contracts::Status;
using contracts::fail;
using contracts::events::AppEvent;
using contracts::events::EntityChanged;
namespace ce = contracts::evidence;

namespace {

struct Reason {
  std::string_view entity;
  std::string_view text;
};
// This table decides both what the listener follows and which text is shown. A new row also needs
// a branch in dependents, or its runs find no pieces. Keep the array size equal to the number of
// rows: a spare element would have an empty entity, and watched("") would accept it.
constexpr std::array<Reason, 7> kReasons{{
    {"edl", "Ha cambiado el montaje de la pieza."},
    {"deck", "Ha cambiado un mazo de láminas vinculado a la pieza."},
    {"deck_link", "Ha cambiado qué mazos de láminas forman parte de la pieza."},
    {"script", "Ha cambiado el guion del que depende la pieza."},
    {"transcript", "Ha cambiado la transcripción."},
    {"source", "Ha cambiado una fuente enlazada (metadatos, avisos o texto disponible)."},
    {"privacy_finding", "Ha cambiado una dependencia de la pieza."},
}};

using Key = std::pair<std::string, std::string>;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = core::log::get(kListenerLogModule);
  return instance;
}

// The changes waiting for their run, served by one worker thread. Every window has the same
// length, so the order of first changes is the order in which windows end and one FIFO holds
// them. A key is queued from its first change until its run starts; a change of a queued key is
// absorbed (the run that starts later reads the record as it is then), a change of a key whose
// run has started queues it again. The queue holds at most `capacity` keys: the listener loop
// waits for room before it queues one more, and the event bus keeps what arrives meanwhile.
class ChangeQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // options_ is declared before capacity_, so it already holds the options when the capacity is
  // read. The minimum is 1 because with 0 add would wait for room until the queue stops.
  ChangeQueue(std::weak_ptr<AppContext> ctx, ListenerOptions options)
      : ctx_(std::move(ctx)), options_(std::move(options)), capacity_(std::max<std::size_t>(1, options_.queue_capacity)) {}
  ~ChangeQueue() { stop(); }
  ChangeQueue(const ChangeQueue&) = delete;
  ChangeQueue& operator=(const ChangeQueue&) = delete;

  void start() { worker_ = std::thread([this] { serve(); }); }
  const ListenerOptions& options() const { return options_; }

  // Queues a change seen now; false only once the queue is stopping.
  bool add(Key key) {
    std::unique_lock lock(mu_);
    // An absorbed change keeps the first due time. With a 400 ms delay, changes of one record at
    // 0, 100 and 350 ms give one run due at 400; a change at 410, once that run has started,
    // queues another due at 810.
    if (queued_.contains(key)) return true;
    // The wait releases the mutex, so the worker can take a key and make room. The key needs no
    // second look-up afterwards, since the listener loop is the sole caller of add.
    room_.wait(lock, [&] { return stopping_ || order_.size() < capacity_; });
    if (stopping_) return false;
    queued_.insert(key);
    // The due time is taken after any wait for room, so due times do not decrease along the queue
    // and the worker need watch just the front.
    order_.push_back({Clock::now() + options_.delay, std::move(key)});
    work_.notify_one();
    return true;
  }

  // Ends the worker: a run in progress finishes, changes still queued are dropped (their
  // context is going away with the event bus). Safe to call more than once.
  void stop() {
    {
      std::lock_guard lock(mu_);
      // Set under the mutex so that a thread between testing its condition and going to sleep
      // cannot miss the wake-up that follows.
      stopping_ = true;
    }
    work_.notify_all();
    room_.notify_all();
    // Because of this join, stop must not be called on the worker itself, which would wait for its
    // own end.
    if (worker_.joinable()) worker_.join();
  }

 private:
  struct Entry {
    Clock::time_point due;
    Key key;
  };

  void serve() {
    for (;;) {
      Key key;
      {
        std::unique_lock lock(mu_);
        for (;;) {
          if (stopping_) return;
          if (!order_.empty() && Clock::now() >= order_.front().due) break;
          if (order_.empty()) {
            work_.wait(lock);
          } else {
            work_.wait_until(lock, order_.front().due);
          }
        }
        key = std::move(order_.front().key);
        order_.pop_front();
        // The key leaves the set before its run reads any record, so a change saved during the run
        // is queued again and not lost.
        queued_.erase(key);
      }
      room_.notify_one();
      run(key);
    }
  }

  void run(const Key& key) {
    auto ctx = ctx_.lock();
    if (!ctx) return;
    if (options_.on_run) options_.on_run(key.first, key.second);
    // An exception leaving the thread function would end the whole process; catching it here lets
    // the worker go on with the next key.
    try {
      auto done = on_dependency_changed(*ctx, key.first, key.second);
      if (!done) logger()->warn("{} entity={} error={}", kRunFailed, key.first, done.error().display());
    } catch (const std::exception& e) {
      logger()->warn("{} entity={} error={}", kRunFailed, key.first, e.what());
    }
  }

  std::weak_ptr<AppContext> ctx_;
  const ListenerOptions options_;
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::deque<Entry> order_;
  std::set<Key> queued_;
  bool stopping_ = false;
  std::thread worker_;
};

struct Listener {
  core::events::EventReceiver rx;
  std::unique_ptr<ChangeQueue> queue;
  std::function<void()> on_stopped;

  void run() {
    queue->start();
    for (;;) {
      auto got = rx.recv();
      if (std::holds_alternative<core::rt::Closed>(got)) break;
      // Lost events are not made up for: their pieces are looked at again at their next change.
      const auto* event = std::get_if<AppEvent>(&got);
      if (!event) continue;
      if (queue->options().on_event) queue->options().on_event(*event);
      const auto* changed = std::get_if<EntityChanged>(&event->payload);
      if (!changed || !watched(changed->entity)) continue;
      if (!queue->add(Key{changed->entity, changed->id})) break;
    }
    queue->stop();
    // on_stopped is held apart from the options, which are destroyed with the queue, so it can
    // still be called once the worker has ended.
    queue.reset();
    if (on_stopped) on_stopped();
  }
};

Status add_pieces_by(const AppContext& ctx, std::string_view column, const std::string& value,
                     std::set<std::string>& out) {
  auto pieces = core::store::list_pieces<contracts::ContentPiece>(
      *ctx.store, core::store::PieceFilter{std::string(column), value});
  if (!pieces) return fail(std::move(pieces).error());
  for (const auto& p : *pieces) out.insert(p.id);
  return {};
}

Status add_piece_for_deck(const AppContext& ctx, const std::string& deck_id, std::set<std::string>& out) {
  auto service = ctx.services.deck_links();
  if (!service) return {};
  auto piece = service->piece_for_deck(deck_id);
  if (!piece) return fail(std::move(piece).error());
  if (*piece) out.insert(**piece);
  return {};
}

}  // namespace

std::string_view invalidation_reason(std::string_view entity) {
  for (const auto& r : kReasons) {
    if (r.entity == entity) return r.text;
  }
  return "Ha cambiado una dependencia de la pieza.";
}

bool watched(std::string_view entity) {
  for (const auto& r : kReasons) {
    if (r.entity == entity) return true;
  }
  return false;
}

void spawn_invalidation_listener(const std::shared_ptr<AppContext>& ctx, ListenerOptions options) {
  auto on_stopped = std::move(options.on_stopped);
  // Subscribing happens on the caller's thread, before the new one starts, so changes sent right
  // after this function returns already reach the receiver.
  auto listener = std::make_unique<Listener>(Listener{
      ctx->events.subscribe(), std::make_unique<ChangeQueue>(std::weak_ptr<AppContext>(ctx), std::move(options)),
      std::move(on_stopped)});
  std::thread([listener = std::move(listener)] { listener->run(); }).detach();
}

Result<std::vector<std::string>> dependents(const AppContext& ctx, const std::string& entity, const std::string& id) {
  std::set<std::string> gathered;
  if (entity == "edl") {
    auto edl = ctx.store->find<contracts::media::EditDecisionList>(id);
    if (!edl) return fail(std::move(edl).error());
    if (*edl) gathered.insert((*edl)->piece_id);
  } else if (entity == "deck") {
    if (auto st = add_piece_for_deck(ctx, id, gathered); !st) return fail(std::move(st).error());
  } else if (entity == "deck_link") {
    // For this entity the id is already that of a piece; whether the piece exists is checked at
    // the end.
    gathered.insert(id);
  } else if (entity == "script") {
    if (auto st = add_pieces_by(ctx, "script_id", id, gathered); !st) return fail(std::move(st).error());
  } else if (entity == "transcript") {
    auto transcript = ctx.store->find<contracts::media::TimecodedTranscript>(id);
    if (!transcript) return fail(std::move(transcript).error());
    if (*transcript) {
      if (auto st = add_pieces_by(ctx, "session_id", (*transcript)->session_id, gathered); !st) {
        return fail(std::move(st).error());
      }
    }
  } else if (entity == "source") {
    auto claims = ctx.store->list_all<ce::Claim>(10000);
    if (!claims) return fail(std::move(claims).error());
    for (const auto& claim : *claims) {
      const bool cites = std::any_of(claim.links.begin(), claim.links.end(),
                                     [&](const ce::ClaimLink& l) { return l.source_id == id; });
      if (!cites) continue;
      // A claim may name both a piece and a script, and each piece using that script depends on
      // the source too; the set removes duplicates.
      if (claim.piece_id) gathered.insert(*claim.piece_id);
      if (claim.script_id) {
        if (auto st = add_pieces_by(ctx, "script_id", *claim.script_id, gathered); !st) {
          return fail(std::move(st).error());
        }
      }
      // Done during the search so that the claim's evaluation is current before the caller
      // rebuilds the reviews.
      if (auto again = claims::reevaluate(ctx, claim.id); !again) return fail(std::move(again).error());
    }
  } else if (entity == "privacy_finding") {
    auto finding = ctx.store->find<contracts::privacy::PrivacyFinding>(id);
    if (!finding) return fail(std::move(finding).error());
    if (*finding) {
      // The subject id is tried as a script, session, piece and edit list without looking at
      // subject_type; the deck look-up alone asks for a matching type.
      const auto& subject = (*finding)->subject_id;
      if (auto st = add_pieces_by(ctx, "script_id", subject, gathered); !st) return fail(std::move(st).error());
      if (auto st = add_pieces_by(ctx, "session_id", subject, gathered); !st) return fail(std::move(st).error());
      auto piece = core::store::find_piece<contracts::ContentPiece>(*ctx.store, subject);
      if (!piece) return fail(std::move(piece).error());
      if (*piece) gathered.insert(subject);
      auto edl = ctx.store->find<contracts::media::EditDecisionList>(subject);
      if (!edl) return fail(std::move(edl).error());
      if (*edl) gathered.insert((*edl)->piece_id);
      if ((*finding)->subject_type == "deck") {
        if (auto st = add_piece_for_deck(ctx, subject, gathered); !st) return fail(std::move(st).error());
      }
    }
  }
  std::vector<std::string> out;
  for (const auto& piece_id : gathered) {
    auto piece = core::store::find_piece<contracts::ContentPiece>(*ctx.store, piece_id);
    if (!piece) return fail(std::move(piece).error());
    if (*piece) out.push_back(piece_id);
  }
  return out;
}

Result<std::vector<std::string>> on_dependency_changed(const AppContext& ctx, const std::string& entity,
                                                       const std::string& id) {
  // Extraction comes first so that the rebuild works with the claims of the script's present text.
  // A script that is gone skips this step, yet pieces still naming it are rebuilt.
  if (entity == "script") {
    auto script = ctx.store->find<contracts::Script>(id);
    if (!script) return fail(std::move(script).error());
    if (*script) {
      if (auto extracted = claims::extract_for_script(ctx, id); !extracted) return fail(std::move(extracted).error());
    }
  }
  auto pieces = dependents(ctx, entity, id);
  if (!pieces) return fail(std::move(pieces).error());
  std::vector<std::string> invalidated;
  for (const auto& piece_id : *pieces) {
    auto last = last_event(ctx, piece_id);
    if (!last) return fail(std::move(last).error());
    // Taken before build, to compare the state before with the state after. It needs both an
    // approval as the last event and the stored status Verificado, so a piece that has already
    // left that status is not announced again.
    bool was_approved = false;
    if (*last && (*last)->decision == ce::ReviewDecision::Approved) {
      auto piece = core::store::get_piece<contracts::ContentPiece>(*ctx.store, piece_id);
      if (!piece) return fail(std::move(piece).error());
      was_approved = piece->review_status == contracts::ReviewStatus::Verificado;
    }
    auto review = build(ctx, piece_id, true);
    if (!review) return fail(std::move(review).error());
    // Every dependent piece is rebuilt, but few may be announced: if p1 is approved and still
    // counts, p2 was approved and no longer does, and p3 was never signed, the list holds p2
    // alone.
    if (was_approved && !review->report.human_approved) invalidated.push_back(piece_id);
  }
  if (!invalidated.empty()) {
    ctx.events.emit(AppEvent::review_invalidated(invalidated, std::string(invalidation_reason(entity))));
  }
  return invalidated;
}

}  // namespace evidence::review
