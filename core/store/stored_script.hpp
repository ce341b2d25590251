// How a talk script is kept by the record store: one row of "scripts" per script, indexed by
// project, editorial line and status, with a full-text entry made of its title and plain text.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/script_records.hpp"
#include "core/store/codec.hpp"
#include "core/store/stored.hpp"

namespace core::store {

template <>
struct Stored<contracts::Script> {
  static constexpr std::string_view table = contracts::kScriptTable;
  static constexpr std::string_view entity = contracts::kScriptEntity;
  static constexpr std::array<std::string_view, 3> key_columns{"project_id", "line_id", "status"};
  static std::string id(const contracts::Script& s) { return s.id; }
  static std::vector<std::optional<std::string>> keys(const contracts::Script& s) {
    return {s.project_id, s.line_id, enum_text(s.status)};
  }
  static std::optional<SearchDoc> search(const contracts::Script& s) {
    return SearchDoc{s.title, script_plain_text(s), s.project_id};
  }
};

}  // namespace core::store
