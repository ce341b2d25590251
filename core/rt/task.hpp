// A move-only, type-erased callable without arguments: what the worker pool and the timer run.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace core::rt {

class Task {
 public:
  Task() = default;

  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task> &&
                                              std::is_invocable_v<std::decay_t<F>&>>>
  Task(F&& f)  // NOLINT(google-explicit-constructor): a callable converts to a task
      : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;

  explicit operator bool() const noexcept { return impl_ != nullptr; }
  void operator()() { impl_->run(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F f) : fn(std::move(f)) {}
    void run() override { fn(); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

}  // namespace core::rt
