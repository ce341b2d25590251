// How the media records are kept by the record store: transcripts by session, with one full-text
// entry each outside every project; clip candidates by session and status; export jobs by piece
// and batch (a job without a batch leaves that column NULL); edit decision lists by piece and
// session. Candidates, export jobs and edit decision lists are never indexed for search.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/edl_records.hpp"
#include "contracts/media_records.hpp"
#include "core/store/codec.hpp"
#include "core/store/stored.hpp"

namespace core::store {

template <>
struct Stored<contracts::media::TimecodedTranscript> {
  static constexpr std::string_view table = contracts::media::kTranscriptTable;
  static constexpr std::string_view entity = contracts::media::kTranscriptEntity;
  static constexpr std::array<std::string_view, 1> key_columns{"session_id"};
  static std::string id(const contracts::media::TimecodedTranscript& t) { return t.id; }
  static std::vector<std::optional<std::string>> keys(const contracts::media::TimecodedTranscript& t) {
    return {t.session_id};
  }
  static std::optional<SearchDoc> search(const contracts::media::TimecodedTranscript& t) {
    return SearchDoc{std::string(contracts::media::kTranscriptSearchTitle), contracts::media::transcript_search_body(t),
                     std::nullopt};
  }
};

template <>
struct Stored<contracts::media::ClipCandidate> {
  static constexpr std::string_view table = contracts::media::kClipCandidateTable;
  static constexpr std::string_view entity = contracts::media::kClipCandidateEntity;
  static constexpr std::array<std::string_view, 2> key_columns{"session_id", "status"};
  static std::string id(const contracts::media::ClipCandidate& c) { return c.id; }
  static std::vector<std::optional<std::string>> keys(const contracts::media::ClipCandidate& c) {
    return {c.session_id, enum_text(c.status)};
  }
};

template <>
struct Stored<contracts::media::ExportJob> {
  static constexpr std::string_view table = contracts::media::kExportJobTable;
  static constexpr std::string_view entity = contracts::media::kExportJobEntity;
  static constexpr std::array<std::string_view, 2> key_columns{"piece_id", "batch_id"};
  static std::string id(const contracts::media::ExportJob& j) { return j.id; }
  static std::vector<std::optional<std::string>> keys(const contracts::media::ExportJob& j) {
    return {j.piece_id, j.batch_id};
  }
};

template <>
struct Stored<contracts::media::EditDecisionList> {
  static constexpr std::string_view table = contracts::media::kEdlTable;
  static constexpr std::string_view entity = contracts::media::kEdlEntity;
  static constexpr std::array<std::string_view, 2> key_columns{"piece_id", "session_id"};
  static std::string id(const contracts::media::EditDecisionList& l) { return l.id; }
  static std::vector<std::optional<std::string>> keys(const contracts::media::EditDecisionList& l) {
    return {l.piece_id, l.session_id};
  }
};

}  // namespace core::store
