// A bounded broadcast channel: every receiver gets its own copy of every value sent after it
// subscribed. Senders never wait: when the ring is full the oldest slot is overwritten and a
// receiver that fell behind is told how many values it lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>
#include <vector>

namespace core::rt {

// The receiver fell behind; `count` values were lost and its position moved to the oldest value
// still held.
struct Lagged {
  std::uint64_t count = 0;
  friend bool operator==(const Lagged&, const Lagged&) = default;
};
// No sending side is left and every held value has been received.
struct Closed {
  friend bool operator==(const Closed&, const Closed&) = default;
};
// Nothing arrived in time (try_recv, recv_for, or a stop request).
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};

template <class T>
using Received = std::variant<T, Lagged, Closed, Empty>;

namespace detail {

template <class T>
struct Channel {
  explicit Channel(std::size_t cap) : slots(cap) {}

  std::mutex mu;
  std::condition_variable_any cv;
  std::vector<std::optional<T>> slots;  // slot of sequence s: s % capacity
  std::uint64_t next_seq = 0;           // sequence number of the next value sent
  std::size_t senders = 0;
  std::size_t receivers = 0;

  std::size_t capacity() const { return slots.size(); }
  std::uint64_t oldest_held() const {
    return next_seq > capacity() ? next_seq - capacity() : 0;
  }
};

}  // namespace detail

template <class T>
class Receiver;

// The sending side. Copies are cheap and share the channel; the channel closes for its receivers
// when the last sending side is destroyed.
template <class T>
class Sender {
 public:
  explicit Sender(std::size_t capacity) : ch_(std::make_shared<detail::Channel<T>>(capacity ? capacity : 1)) {
    ch_->senders = 1;
  }
  Sender(const Sender& o) : ch_(o.ch_) { add_sender(); }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(const Sender& o) {
    if (this != &o) {
      release();
      ch_ = o.ch_;
      add_sender();
    }
    return *this;
  }
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      release();
      ch_ = std::move(o.ch_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Sends a copy to every current receiver. Never waits for a receiver; with none the value is
  // dropped. Returns the number of receivers at the time of sending.
  std::size_t send(T value) const {
    std::size_t receivers;
    {
      std::lock_guard lock(ch_->mu);
      receivers = ch_->receivers;
      if (receivers == 0) return 0;
      ch_->slots[ch_->next_seq % ch_->capacity()] = std::move(value);
      ++ch_->next_seq;
    }
    ch_->cv.notify_all();
    return receivers;
  }

  // A new receiver that sees only values sent from now on.
  Receiver<T> subscribe() const { return Receiver<T>(ch_); }

  std::size_t receiver_count() const {
    std::lock_guard lock(ch_->mu);
    return ch_->receivers;
  }
  std::size_t capacity() const { return ch_->capacity(); }

 private:
  void add_sender() {
    std::lock_guard lock(ch_->mu);
    ++ch_->senders;
  }
  void release() {
    if (!ch_) return;
    bool last;
    {
      std::lock_guard lock(ch_->mu);
      last = --ch_->senders == 0;
    }
    if (last) ch_->cv.notify_all();
    ch_.reset();
  }

  std::shared_ptr<detail::Channel<T>> ch_;
};

// One reader position on the channel. Move-only; used by one thread at a time.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&& o) noexcept : ch_(std::move(o.ch_)), next_(o.next_) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      release();
      ch_ = std::move(o.ch_);
      next_ = o.next_;
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // Waits for the next value, a lag notice or the closed notice; Empty only when `stop` is
  // requested.
  Received<T> recv(std::stop_token stop = {}) {
    std::unique_lock lock(ch_->mu);
    ch_->cv.wait(lock, stop, [&] { return ready(); });
    return take();
  }

  // As recv, but gives Empty after `timeout` without anything to report.
  template <class Rep, class Period>
  Received<T> recv_for(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) {
    std::unique_lock lock(ch_->mu);
    ch_->cv.wait_for(lock, stop, timeout, [&] { return ready(); });
    return take();
  }

  // Never waits.
  Received<T> try_recv() {
    std::unique_lock lock(ch_->mu);
    return take();
  }

 private:
  friend class Sender<T>;
  explicit Receiver(std::shared_ptr<detail::Channel<T>> ch) : ch_(std::move(ch)) {
    std::lock_guard lock(ch_->mu);
    ++ch_->receivers;
    next_ = ch_->next_seq;
  }

  bool ready() const { return next_ < ch_->next_seq || ch_->senders == 0; }

  // Called with the lock held.
  Received<T> take() {
    if (next_ < ch_->next_seq) {
      std::uint64_t oldest = ch_->oldest_held();
      if (next_ < oldest) {
        Lagged lag{oldest - next_};
        next_ = oldest;
        return lag;
      }
      Received<T> out(std::in_place_index<0>, *ch_->slots[next_ % ch_->capacity()]);
      ++next_;
      return out;
    }
    if (ch_->senders == 0) return Closed{};
    return Empty{};
  }

  void release() {
    if (!ch_) return;
    auto ch = std::move(ch_);  // keeps the channel (and its mutex) alive until unlocked
    std::lock_guard lock(ch->mu);
    --ch->receivers;
  }

  std::shared_ptr<detail::Channel<T>> ch_;
  std::uint64_t next_ = 0;
};

}  // namespace core::rt
