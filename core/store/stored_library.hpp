// How the library's JSON documents are kept by the record store: ideas (by editorial line and
// status, with a full-text entry outside every project), editorial lines and conflict
// disclosures (by identity, never indexed for search) and search strategies (by focus area and
// provider, never indexed for search).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/editorial_records.hpp"
#include "contracts/idea_records.hpp"
#include "core/store/codec.hpp"
#include "core/store/stored.hpp"

namespace core::store {

template <>
struct Stored<contracts::Idea> {
  static constexpr std::string_view table = contracts::kIdeaTable;
  static constexpr std::string_view entity = contracts::kIdeaEntity;
  static constexpr std::array<std::string_view, 2> key_columns{"line_id", "status"};
  static std::string id(const contracts::Idea& i) { return i.id; }
  static std::vector<std::optional<std::string>> keys(const contracts::Idea& i) {
    return {i.line_id, enum_text(i.status)};
  }
  static std::optional<SearchDoc> search(const contracts::Idea& i) {
    return SearchDoc{i.title, contracts::idea_search_body(i), std::nullopt};
  }
};

template <>
struct Stored<contracts::EditorialLine> {
  static constexpr std::string_view table = contracts::kEditorialLineTable;
  static constexpr std::string_view entity = contracts::kEditorialLineEntity;
  static constexpr std::array<std::string_view, 1> key_columns{"identity_id"};
  static std::string id(const contracts::EditorialLine& l) { return l.id; }
  static std::vector<std::optional<std::string>> keys(const contracts::EditorialLine& l) { return {l.identity_id}; }
};

template <>
struct Stored<contracts::ConflictDisclosure> {
  static constexpr std::string_view table = contracts::kConflictTable;
  static constexpr std::string_view entity = contracts::kConflictEntity;
  static constexpr std::array<std::string_view, 1> key_columns{"identity_id"};
  static std::string id(const contracts::ConflictDisclosure& c) { return c.id; }
  static std::vector<std::optional<std::string>> keys(const contracts::ConflictDisclosure& c) {
    return {c.identity_id};
  }
};

template <>
struct Stored<contracts::SearchStrategy> {
  static constexpr std::string_view table = contracts::kSearchStrategyTable;
  static constexpr std::string_view entity = contracts::kSearchStrategyEntity;
  static constexpr std::array<std::string_view, 2> key_columns{"focus_area_id", "provider"};
  static std::string id(const contracts::SearchStrategy& s) { return s.id; }
  static std::vector<std::optional<std::string>> keys(const contracts::SearchStrategy& s) {
    return {s.focus_area_id, s.provider};
  }
};

}  // namespace core::store
