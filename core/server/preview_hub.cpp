/*
 * Hands the newest frame of each source from publishers to waiting readers. The hub owns a map
 * from id to channel; a channel holds one frame, a version counter and a closed flag, and each
 * receiver shares ownership of its channel, so it outlives removal from the map. Publishing swaps
 * the frame and raises the version, and a receiver finds news by comparing that version with the
 * last one it saw. Where both locks are held, the map's is taken before the channel's.
 */
#include "core/server/preview_hub.hpp"

#include <utility>

namespace core::server {
namespace detail {

struct PreviewChannel {
  std::mutex mu;
  std::condition_variable cv;
  Frame value;
  std::uint64_t version = 0;  // bumped at every replacement
  bool closed = false;
  std::size_t receivers = 0;
};

struct PreviewMap {
  mutable std::mutex mu;
  std::map<std::string, std::shared_ptr<PreviewChannel>, std::less<>> frames;
};

}  // namespace detail

PreviewReceiver::PreviewReceiver(std::shared_ptr<detail::PreviewChannel> ch,
                                 std::weak_ptr<detail::PreviewMap> map, std::string id)
    : ch_(std::move(ch)), map_(std::move(map)), id_(std::move(id)) {
  // Called with the hub's lock held.
  std::lock_guard lock(ch_->mu);
  // Counted while the hub's lock is held, so a concurrent release of the last reader cannot drop
  // the entry between lookup and registration.
  ++ch_->receivers;
  // The value held now is yielded first when it is a frame.
  seen_ = ch_->value ? ch_->version - 1 : ch_->version;
}

PreviewReceiver::PreviewReceiver(PreviewReceiver&& o) noexcept
    : ch_(std::move(o.ch_)), map_(std::move(o.map_)), id_(std::move(o.id_)), seen_(o.seen_) {}

PreviewReceiver& PreviewReceiver::operator=(PreviewReceiver&& o) noexcept {
  if (this != &o) {
    // The old subscription must be given up before its channel is overwritten, or its reader count
    // would never go down.
    release();
    ch_ = std::move(o.ch_);
    map_ = std::move(o.map_);
    id_ = std::move(o.id_);
    seen_ = o.seen_;
  }
  return *this;
}

PreviewReceiver::~PreviewReceiver() { release(); }

void PreviewReceiver::release() {
  if (!ch_) return;
  // Moving the pointer out leaves ch_ null, so a second release does nothing and next() reports
  // Closed.
  auto ch = std::move(ch_);
  auto map = map_.lock();
  // With the hub gone there is no map entry to tidy, only the count.
  if (!map) {
    std::lock_guard lock(ch->mu);
    --ch->receivers;
    return;
  }
  // Lock order: the hub's map, then the channel.
  std::lock_guard map_lock(map->mu);
  bool drop_entry;
  {
    std::lock_guard lock(ch->mu);
    --ch->receivers;
    drop_entry = ch->receivers == 0 && !ch->value && !ch->closed;
  }
  if (drop_entry) {
    auto it = map->frames.find(id_);
    // close() takes the entry out before it marks the channel closed, so in between the id may
    // already belong to a new channel; the pointer comparison keeps that one in place.
    if (it != map->frames.end() && it->second == ch) map->frames.erase(it);
  }
}

PreviewReceiver::Next PreviewReceiver::next(std::chrono::milliseconds timeout) {
  if (!ch_) return {Status::Closed, nullptr};
  std::unique_lock lock(ch_->mu);
  auto ready = [&] { return ch_->closed || (ch_->version != seen_ && ch_->value); };
  if (!ch_->cv.wait_for(lock, timeout, ready)) return {Status::Timeout, nullptr};
  if (ch_->closed) return {Status::Closed, nullptr};
  // Jumping to the current version is what skips frames: a reader that saw version 4 and wakes at
  // 7 gets frame 7 once.
  seen_ = ch_->version;
  return {Status::Frame, ch_->value};
}

PreviewHub::PreviewHub() : map_(std::make_shared<detail::PreviewMap>()) {}

void PreviewHub::publish(std::string_view id, Frame frame) {
  if (!frame) return;
  Frame old;
  std::shared_ptr<detail::PreviewChannel> ch;
  {
    std::lock_guard map_lock(map_->mu);
    auto it = map_->frames.find(id);
    if (it == map_->frames.end()) {
      auto fresh = std::make_shared<detail::PreviewChannel>();
      fresh->value = std::move(frame);
      fresh->version = 1;
      map_->frames.emplace(std::string(id), std::move(fresh));
      // A channel created here has no readers yet, so nobody needs waking.
      return;
    }
    ch = it->second;
    std::lock_guard lock(ch->mu);
    old = std::exchange(ch->value, std::move(frame));
    ++ch->version;
  }
  ch->cv.notify_all();
  // `old` is released here, outside both locks.
}

void PreviewHub::publish(std::string_view id, std::vector<std::uint8_t> bytes) {
  publish(id, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
}

PreviewReceiver PreviewHub::subscribe(std::string_view id) {
  std::lock_guard map_lock(map_->mu);
  auto it = map_->frames.find(id);
  if (it == map_->frames.end()) {
    it = map_->frames.emplace(std::string(id), std::make_shared<detail::PreviewChannel>()).first;
  }
  return PreviewReceiver(it->second, map_, std::string(id));
}

Frame PreviewHub::latest(std::string_view id) const {
  std::shared_ptr<detail::PreviewChannel> ch;
  {
    std::lock_guard map_lock(map_->mu);
    auto it = map_->frames.find(id);
    if (it == map_->frames.end()) return nullptr;
    ch = it->second;
  }
  std::lock_guard lock(ch->mu);
  return ch->value;
}

void PreviewHub::close(std::string_view id) {
  std::shared_ptr<detail::PreviewChannel> ch;
  {
    std::lock_guard map_lock(map_->mu);
    auto it = map_->frames.find(id);
    if (it == map_->frames.end()) return;
    // Once the entry is out of the map, a later publish or subscribe with this id starts a fresh
    // channel, while present readers keep the old one and wake to Closed.
    ch = std::move(it->second);
    map_->frames.erase(it);
  }
  {
    std::lock_guard lock(ch->mu);
    ch->closed = true;
    ch->value.reset();
  }
  ch->cv.notify_all();
}

std::size_t PreviewHub::size() const {
  std::lock_guard map_lock(map_->mu);
  return map_->frames.size();
}

}  // namespace core::server
