// Live preview frames by source id: only the newest frame of each source is kept, and any number
// of readers follow it without ever queueing older frames.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace core::server {

// One complete image as the capture engine handed it in; shared, never copied.
using Frame = std::shared_ptr<const std::vector<std::uint8_t>>;

namespace detail {
struct PreviewChannel;
struct PreviewMap;
}  // namespace detail

// Follows one source: the value held when it was taken first, then every later replacement.
class PreviewReceiver {
 public:
  enum class Status { Frame, Timeout, Closed };
  struct Next {
    Status status = Status::Timeout;
    Frame frame;  // set with Status::Frame
  };

  PreviewReceiver(PreviewReceiver&&) noexcept;
  PreviewReceiver& operator=(PreviewReceiver&&) noexcept;
  PreviewReceiver(const PreviewReceiver&) = delete;
  PreviewReceiver& operator=(const PreviewReceiver&) = delete;
  ~PreviewReceiver();

  // Waits at most `timeout` for a frame this receiver has not yielded yet. A slow reader gets the
  // newest frame; the ones in between are skipped. Closed once the source has been closed.
  Next next(std::chrono::milliseconds timeout);

 private:
  friend class PreviewHub;
  PreviewReceiver(std::shared_ptr<detail::PreviewChannel> ch, std::weak_ptr<detail::PreviewMap> map,
                  std::string id);
  void release();

  std::shared_ptr<detail::PreviewChannel> ch_;
  std::weak_ptr<detail::PreviewMap> map_;
  std::string id_;
  std::uint64_t seen_ = 0;
};

class PreviewHub {
 public:
  PreviewHub();
  PreviewHub(const PreviewHub&) = delete;
  PreviewHub& operator=(const PreviewHub&) = delete;

  // Replaces the source's frame (creating the source when absent) and wakes its readers.
  void publish(std::string_view id, Frame frame);
  void publish(std::string_view id, std::vector<std::uint8_t> bytes);
  // A reader of the source, creating it without a frame when absent. A source that never gets a
  // frame is removed again when its last reader goes away.
  PreviewReceiver subscribe(std::string_view id);
  // The source's newest frame; null when absent or without a frame. Never creates a source.
  Frame latest(std::string_view id) const;
  // Removes the source; its readers end. Nothing happens for an absent id.
  void close(std::string_view id);

  // Number of sources held (for diagnostics and tests).
  std::size_t size() const;

 private:
  std::shared_ptr<detail::PreviewMap> map_;
};

}  // namespace core::server
