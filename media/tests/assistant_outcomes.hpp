// Raw operations and the two outcomes of checking one, for the assistant's check tests.
#pragma once

#include <optional>
#include <variant>

#include "media/assistant/validate.hpp"

namespace assistant_outcomes {

// Times are in milliseconds. Leaving out `end` leaves `end_ms` unset, and every field not set here
// keeps its default, so callers fill in titles, words or references afterwards.
inline media::assistant::RawOp op(const char* type, std::optional<double> start,
                                  std::optional<double> end = std::nullopt) {
  media::assistant::RawOp o;
  o.type = type;
  o.start_ms = start;
  o.end_ms = end;
  return o;
}

// Gives a copy that does not depend on the outcome's lifetime, and nullopt when the outcome holds
// anything but a rejection.
inline std::optional<media::assistant::AssistantRejection> refused(const media::assistant::validate::Outcome& o) {
  if (const auto* r = std::get_if<media::assistant::AssistantRejection>(&o)) return *r;
  return std::nullopt;
}

inline std::optional<media::assistant::AssistantProposal> accepted(const media::assistant::validate::Outcome& o) {
  if (const auto* a = std::get_if<media::assistant::AssistantProposal>(&o)) return *a;
  return std::nullopt;
}

}  // namespace assistant_outcomes
