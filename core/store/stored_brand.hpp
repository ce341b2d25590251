// How the brand profile is kept by the record store: one document per identity in
// "brand_profiles", under the identity's id, with no key columns and no full-text entry.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "contracts/brand_records.hpp"
#include "core/store/stored.hpp"

namespace core::store {

template <>
struct Stored<contracts::BrandProfile> {
  static constexpr std::string_view table = contracts::kBrandProfileTable;
  static constexpr std::string_view entity = contracts::kBrandProfileEntity;
  static constexpr std::array<std::string_view, 0> key_columns{};
  static std::string id(const contracts::BrandProfile& p) { return p.identity_id; }
};

}  // namespace core::store
