// Opening hooks: a fixed-rule clarity score with its reasons and a misleading flag, and rule-based
// proposals for a topic. Pure; never fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "contracts/audience.hpp"
#include "contracts/brand_records.hpp"
#include "contracts/json/dialect.hpp"

namespace editorial::text::hooks {

struct HookScore {
  std::string text;
  float clarity = 0;
  std::vector<std::string> reasons;
  bool misleading = false;
  std::string origin;
  friend bool operator==(const HookScore&, const HookScore&) = default;
};
LUMI_JSON_RECORD(HookScore, text, clarity, reasons, misleading, origin)

HookScore score(std::string_view text, std::string_view origin);

std::vector<HookScore> generate(std::string_view topic, std::string_view thesis, contracts::Audience audience,
                                contracts::GrammaticalPerson person, const std::vector<std::string>& allowed_hooks);

}  // namespace editorial::text::hooks
