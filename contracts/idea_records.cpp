/*
 * Converts idea origins and statuses to and from their wire strings through the JSON codecs, and
 * builds the text of an idea's search entry. It keeps no state of its own.
 */
#include "contracts/idea_records.hpp"
#include "contracts/json/instantiate.hpp"

namespace contracts {

std::string_view idea_origin_text(IdeaOrigin origin) noexcept { return json::Codec<IdeaOrigin>::text(origin); }
std::string_view idea_status_text(IdeaStatus status) noexcept { return json::Codec<IdeaStatus>::text(status); }

std::optional<IdeaOrigin> idea_origin_from_text(std::string_view text) noexcept {
  IdeaOrigin out{};
  if (json::Codec<IdeaOrigin>::lookup(text, out)) return out;
  return std::nullopt;
}

std::optional<IdeaStatus> idea_status_from_text(std::string_view text) noexcept {
  IdeaStatus out{};
  if (json::Codec<IdeaStatus>::lookup(text, out)) return out;
  return std::nullopt;
}

// The separating space is added even when a part is empty, so two empty texts give " ".
std::string idea_search_body(const Idea& idea) {
  std::string body;
  body.reserve(idea.summary.size() + 1 + idea.rationale.size());
  body += idea.summary;
  body += ' ';
  body += idea.rationale;
  return body;
}

}  // namespace contracts

LUMI_JSON_INSTANTIATE(contracts::Idea)
LUMI_JSON_INSTANTIATE(contracts::SearchStrategy)
