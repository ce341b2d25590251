// How the evidence records are kept by the record store: sources by DOI and PMID, each with a
// full-text entry outside every project; claims by piece, script, session and review status,
// with the first 120 characters of their text as search title; evidence spans by source and
// review events by piece, never indexed for search. An absent identifier leaves its column NULL.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/evidence_records.hpp"
#include "core/store/codec.hpp"
#include "core/store/stored.hpp"

namespace core::store {

template <>
struct Stored<contracts::evidence::SourceRecord> {
  static constexpr std::string_view table = contracts::evidence::kSourceTable;
  static constexpr std::string_view entity = contracts::evidence::kSourceEntity;
  static constexpr std::array<std::string_view, 2> key_columns{"doi", "pmid"};
  static std::string id(const contracts::evidence::SourceRecord& s) { return s.id; }
  static std::vector<std::optional<std::string>> keys(const contracts::evidence::SourceRecord& s) {
    return {s.doi, s.pmid};
  }
  static std::optional<SearchDoc> search(const contracts::evidence::SourceRecord& s) {
    return SearchDoc{s.title, contracts::evidence::source_search_body(s), std::nullopt};
  }
};

template <>
struct Stored<contracts::evidence::Claim> {
  static constexpr std::string_view table = contracts::evidence::kClaimTable;
  static constexpr std::string_view entity = contracts::evidence::kClaimEntity;
  static constexpr std::array<std::string_view, 4> key_columns{"piece_id", "script_id", "session_id", "status"};
  static std::string id(const contracts::evidence::Claim& c) { return c.id; }
  static std::vector<std::optional<std::string>> keys(const contracts::evidence::Claim& c) {
    return {c.piece_id, c.script_id, c.session_id, enum_text(c.status)};
  }
  static std::optional<SearchDoc> search(const contracts::evidence::Claim& c) {
    return SearchDoc{first_chars(c.text, contracts::evidence::kClaimSearchTitleChars), c.text, std::nullopt};
  }
};

template <>
struct Stored<contracts::evidence::EvidenceSpan> {
  static constexpr std::string_view table = contracts::evidence::kEvidenceSpanTable;
  static constexpr std::string_view entity = contracts::evidence::kEvidenceSpanEntity;
  static constexpr std::array<std::string_view, 1> key_columns{"source_id"};
  static std::string id(const contracts::evidence::EvidenceSpan& s) { return s.id; }
  static std::vector<std::optional<std::string>> keys(const contracts::evidence::EvidenceSpan& s) {
    return {s.source_id};
  }
};

template <>
struct Stored<contracts::evidence::ReviewEvent> {
  static constexpr std::string_view table = contracts::evidence::kReviewEventTable;
  static constexpr std::string_view entity = contracts::evidence::kReviewEventEntity;
  static constexpr std::array<std::string_view, 1> key_columns{"piece_id"};
  static std::string id(const contracts::evidence::ReviewEvent& e) { return e.id; }
  static std::vector<std::optional<std::string>> keys(const contracts::evidence::ReviewEvent& e) {
    return {e.piece_id};
  }
};

}  // namespace core::store
