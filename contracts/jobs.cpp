/*
 * Turns job classes and states into text and back through the entry tables of their enum codecs,
 * so there is no second list of names to keep in step.
 */
#include "contracts/jobs.hpp"
#include "contracts/json/instantiate.hpp"

namespace contracts::jobs {

std::string_view job_class_text(JobClass value) noexcept { return json::Codec<JobClass>::text(value); }
std::string_view job_state_text(JobState value) noexcept { return json::Codec<JobState>::text(value); }

std::optional<JobClass> job_class_from_text(std::string_view text) noexcept {
  JobClass out{};
  if (json::Codec<JobClass>::lookup(text, out)) return out;
  return std::nullopt;
}

std::optional<JobState> job_state_from_text(std::string_view text) noexcept {
  JobState out{};
  if (json::Codec<JobState>::lookup(text, out)) return out;
  return std::nullopt;
}

}  // namespace contracts::jobs

// The header declares JobStatus extern, so its codec functions have to be compiled here, once, or
// code that uses them fails to link.
LUMI_JSON_INSTANTIATE(contracts::jobs::JobStatus)
