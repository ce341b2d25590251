#include "evidence/review/listener.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <semaphore>
#include <set>
#include <thread>
#include <utility>

#include "contracts/edl_records.hpp"
#include "contracts/media_records.hpp"
#include "contracts/privacy_records.hpp"
#include "contracts/script_records.hpp"
#include "core/log/log.hpp"
#include "core/rt/timer.hpp"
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

// Keys whose run is waiting. A key is in the set from its first change until its run wakes; the
// lock is held for one insert or one erase, never across a wait or a run.
struct Shared {
  std::mutex mu;
  std::set<Key> pending;
  std::counting_semaphore<> running;
  ListenerOptions options;

  explicit Shared(ListenerOptions o)
      : running(static_cast<std::ptrdiff_t>(o.max_running == 0 ? 1 : o.max_running)), options(std::move(o)) {}

  bool insert(const Key& k) {
    std::lock_guard lock(mu);
    return pending.insert(k).second;
  }
  void erase(const Key& k) {
    std::lock_guard lock(mu);
    pending.erase(k);
  }
};

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = core::log::get(kListenerLogModule);
  return instance;
}

void run_change(const std::shared_ptr<AppContext>& ctx, Shared& shared, const Key& key) {
  shared.running.acquire();
  if (shared.options.on_run) shared.options.on_run(key.first, key.second);
  auto done = on_dependency_changed(*ctx, key.first, key.second);
  shared.running.release();
  if (!done) logger()->warn("{} entity={} error={}", kRunFailed, key.first, done.error().display());
}

struct Listener {
  core::events::EventReceiver rx;
  std::weak_ptr<AppContext> ctx;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<core::rt::Timer> timer = std::make_shared<core::rt::Timer>();

  void schedule(Key key) {
    timer->after(shared->options.delay, [shared = shared, key = std::move(key), weak = ctx] {
      shared->erase(key);
      auto ctx = weak.lock();
      if (!ctx) return;
      // Off the timer's thread, so that one slow rebuild does not hold up the other records' waits.
      try {
        std::thread([ctx = std::move(ctx), shared, key] { run_change(ctx, *shared, key); }).detach();
      } catch (const std::exception& e) {
        logger()->warn("{} entity={} error={}", kRunFailed, key.first, e.what());
      }
    });
  }

  void run() {
    for (;;) {
      auto got = rx.recv();
      if (std::holds_alternative<core::rt::Closed>(got)) return;
      // Lost events are not made up for: their pieces are looked at again at their next change.
      const auto* event = std::get_if<AppEvent>(&got);
      if (!event) continue;
      if (shared->options.on_event) shared->options.on_event(*event);
      const auto* changed = std::get_if<EntityChanged>(&event->payload);
      if (!changed || !watched(changed->entity)) continue;
      Key key{changed->entity, changed->id};
      if (shared->insert(key)) schedule(std::move(key));
    }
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
  auto listener = std::make_unique<Listener>(
      Listener{ctx->events.subscribe(), ctx, std::make_shared<Shared>(std::move(options))});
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
      if (claim.piece_id) gathered.insert(*claim.piece_id);
      if (claim.script_id) {
        if (auto st = add_pieces_by(ctx, "script_id", *claim.script_id, gathered); !st) {
          return fail(std::move(st).error());
        }
      }
      if (auto again = claims::reevaluate(ctx, claim.id); !again) return fail(std::move(again).error());
    }
  } else if (entity == "privacy_finding") {
    auto finding = ctx.store->find<contracts::privacy::PrivacyFinding>(id);
    if (!finding) return fail(std::move(finding).error());
    if (*finding) {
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
    bool was_approved = false;
    if (*last && (*last)->decision == ce::ReviewDecision::Approved) {
      auto piece = core::store::get_piece<contracts::ContentPiece>(*ctx.store, piece_id);
      if (!piece) return fail(std::move(piece).error());
      was_approved = piece->review_status == contracts::ReviewStatus::Verificado;
    }
    auto review = build(ctx, piece_id, true);
    if (!review) return fail(std::move(review).error());
    if (was_approved && !review->report.human_approved) invalidated.push_back(piece_id);
  }
  if (!invalidated.empty()) {
    ctx.events.emit(AppEvent::review_invalidated(invalidated, std::string(invalidation_reason(entity))));
  }
  return invalidated;
}

}  // namespace evidence::review
