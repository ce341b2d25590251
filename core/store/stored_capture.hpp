// How recording sessions are kept by the record store: one row of "recording_sessions" per
// session, indexed by project and state, with a full-text entry made of the title alone.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/capture_records.hpp"
#include "core/store/codec.hpp"
#include "core/store/stored.hpp"

namespace core::store {

template <>
struct Stored<contracts::capture::RecordingSession> {
  static constexpr std::string_view table = contracts::capture::kRecordingSessionTable;
  static constexpr std::string_view entity = contracts::capture::kRecordingSessionEntity;
  static constexpr std::array<std::string_view, 2> key_columns{"project_id", "state"};
  static std::string id(const contracts::capture::RecordingSession& s) { return s.id; }
  static std::vector<std::optional<std::string>> keys(const contracts::capture::RecordingSession& s) {
    return {s.project_id, enum_text(s.state)};
  }
  static std::optional<SearchDoc> search(const contracts::capture::RecordingSession& s) {
    return SearchDoc{s.title, std::string(), s.project_id};
  }
};

}  // namespace core::store
