#include "contracts/jobs.hpp"

#include <array>

namespace contracts::jobs {
namespace {

constexpr std::array<std::string_view, 3> kClassTexts{"HEAVY", "NETWORK", "LIGHT"};
constexpr std::array<std::string_view, 6> kStateTexts{"QUEUED",    "RUNNING",   "SUCCEEDED",
                                                      "FAILED",    "CANCELLED", "INTERRUPTED"};

template <class E, std::size_t N>
std::optional<E> lookup(const std::array<std::string_view, N>& texts, std::string_view text) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view job_class_text(JobClass value) noexcept { return kClassTexts[static_cast<std::size_t>(value)]; }
std::string_view job_state_text(JobState value) noexcept { return kStateTexts[static_cast<std::size_t>(value)]; }

std::optional<JobClass> job_class_from_text(std::string_view text) noexcept {
  return lookup<JobClass>(kClassTexts, text);
}

std::optional<JobState> job_state_from_text(std::string_view text) noexcept {
  return lookup<JobState>(kStateTexts, text);
}

}  // namespace contracts::jobs
