// How privacy findings are kept by the record store: one row per finding in `privacy_findings`,
// keyed by subject and resolution, without a search entry.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/privacy_records.hpp"
#include "core/store/codec.hpp"
#include "core/store/stored.hpp"

template <>
struct core::store::Stored<contracts::privacy::PrivacyFinding> {
  static constexpr std::string_view table = contracts::privacy::kPrivacyFindingTable;
  static constexpr std::string_view entity = contracts::privacy::kPrivacyFindingEntity;
  static constexpr std::array<std::string_view, 3> key_columns = contracts::privacy::kPrivacyFindingKeyColumns;
  static std::string id(const contracts::privacy::PrivacyFinding& f) { return f.id; }
  static std::vector<std::optional<std::string>> keys(const contracts::privacy::PrivacyFinding& f) {
    return {f.subject_type, f.subject_id, core::store::enum_text(f.resolution)};
  }
};
