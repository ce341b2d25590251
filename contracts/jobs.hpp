// The record through which every area sees a background job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"

namespace contracts::jobs {

// Which concurrency limit a job kind shares. Text: "HEAVY", "NETWORK", "LIGHT".
enum class JobClass : std::uint8_t { Heavy, Network, Light };

// Where a job stands. Text: "QUEUED", "RUNNING", "SUCCEEDED", "FAILED", "CANCELLED", "INTERRUPTED".
enum class JobState : std::uint8_t { Queued, Running, Succeeded, Failed, Cancelled, Interrupted };

LUMI_JSON_ENUM(JobClass, (Heavy, "HEAVY"), (Network, "NETWORK"), (Light, "LIGHT"))
LUMI_JSON_ENUM(JobState, (Queued, "QUEUED"), (Running, "RUNNING"), (Succeeded, "SUCCEEDED"), (Failed, "FAILED"),
               (Cancelled, "CANCELLED"), (Interrupted, "INTERRUPTED"))

// The texts of the "class" and "state" columns (the same as the JSON texts).
std::string_view job_class_text(JobClass value) noexcept;
std::string_view job_state_text(JobState value) noexcept;
// Exact, upper-case lookup; any other text gives nothing (the row is then refused).
std::optional<JobClass> job_class_from_text(std::string_view text) noexcept;
std::optional<JobState> job_state_from_text(std::string_view text) noexcept;

// QUEUED and RUNNING; the other four states are final until the job is resubmitted.
constexpr bool is_active(JobState state) noexcept {
  return state == JobState::Queued || state == JobState::Running;
}

// One job. Written with all 16 keys always, absent values as null; there is no reader of the
// whole record (the scheduler builds it from its table).
struct JobStatus {
  std::string id;
  std::string kind;  // "media.export"
  JobClass job_class = JobClass::Light;  // JSON key "class"
  std::string title;
  JobState state = JobState::Queued;
  std::optional<float> progress;  // 0..1; a non-finite value is written as null
  std::optional<std::string> step;
  std::optional<std::string> project_id;
  std::optional<std::string> subject;
  std::optional<AppError> error;
  std::optional<nlohmann::json> result;
  std::uint32_t attempt = 1;
  bool cancellable = true;
  std::string created_at;
  std::optional<std::string> started_at;
  std::optional<std::string> finished_at;

  friend bool operator==(const JobStatus&, const JobStatus&) = default;
};

LUMI_JSON_RECORD(JobStatus, id, kind, (job_class, rename("class")), title, state, progress, step, project_id, subject,
                 error, result, attempt, cancellable, created_at, started_at, finished_at)
LUMI_JSON_EXTERN(JobStatus)

}  // namespace contracts::jobs
