// The full-text index `search_index`: one entry per (entity word, id), replaced whole on every
// write of a record that has one, and the ranked search over it. `search_keys` maps each
// (entity word, id) to the rowid of its entry, so that replacing or removing an entry reaches its
// own rows directly, whatever the size of the index. Every writer goes through the functions
// below, which keep the two tables in step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/store/db.hpp"
#include "core/store/stored.hpp"

namespace core::store {

// Replaces the entry of one record inside one "BEGIN IMMEDIATE" transaction.
contracts::Status reindex(Pool& pool, std::string_view entity, std::string_view id, const SearchDoc& doc);
// Removes the entry of one record, if any, inside one "BEGIN IMMEDIATE" transaction.
contracts::Status unindex(Pool& pool, std::string_view entity, std::string_view id);

// Removes every entry filed under a project, with their keys, inside one "BEGIN IMMEDIATE"
// transaction (a project leaving the search when it goes to the trash or is purged).
contracts::Status remove_project_entries(Pool& pool, std::string_view project_id);

// The same two writes on a connection that is already inside a write transaction (a caller that
// writes its row and its entry together).
contracts::Status replace_entry(Connection& conn, std::string_view entity, std::string_view id, const SearchDoc& doc);
contracts::Status remove_entry(Connection& conn, std::string_view entity, std::string_view id);

// The match expression for a user's text: at most 12 words (letters and digits in the Unicode
// sense), each written as a quoted prefix term, joined by blanks; none when the text has no word.
// No character of the user's text can act as an operator of the query language.
std::optional<std::string> fts_query(std::string_view text);

struct SearchQuery {
  std::string text;
  std::vector<std::string> entity_types;  // empty: every entity word
  std::optional<std::string> project_id;  // none: every project
  std::optional<std::int64_t> limit;      // none: 30; clamped to 1..200
};

// One hit; the snippet marks the matched words with ‹ › and a cut with ….
struct SearchHit {
  std::string entity_type;
  std::string entity_id;
  std::optional<std::string> project_id;
  std::string title;
  std::string snippet;

  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};
LUMI_JSON_RECORD(SearchHit, entity_type, entity_id, project_id, title, snippet)

// Best hit first (title matches weigh five times body matches).
contracts::Result<std::vector<SearchHit>> search(Pool& pool, const SearchQuery& query);

}  // namespace core::store
