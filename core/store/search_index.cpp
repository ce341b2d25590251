/*
 * Writes the entries of the full-text index together with their key rows, and answers ranked
 * queries over them. Replacing an entry removes the old one through its key, then inserts the new
 * entry and a key that holds its rowid. The functions that take a connection do the work and rely
 * on the caller's write transaction; those that take the pool open one around them. A search first
 * turns the user's text into a quoted match expression, then runs a single statement in which the
 * filters are optional.
 */
#include "core/store/search_index.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace core::store {

using contracts::fail;
using contracts::Result;
using contracts::Status;

// The key row goes first because its RETURNING clause yields the rowid of the entry to delete. A
// record without a key has no entry, which counts as success.
Status remove_entry(Connection& conn, std::string_view entity, std::string_view id) {
  auto key = Statement::prepare(conn,
                                "DELETE FROM search_keys WHERE entity_type = ? AND entity_id = ? RETURNING entry");
  if (!key) return fail(std::move(key.error()));
  if (auto st = key->bind_all(entity, id); !st) return st;
  std::optional<std::int64_t> entry;
  for (;;) {
    auto row = key->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    entry = key->column_int64(0);
  }
  if (!entry) return {};
  auto del = Statement::prepare(conn, "DELETE FROM search_index WHERE rowid = ?");
  if (!del) return fail(std::move(del.error()));
  if (auto st = del->bind(1, *entry); !st) return st;
  if (auto r = del->run(); !r) return fail(std::move(r.error()));
  return {};
}

// The old entry must go before the new one is inserted: its rowid is known only through the key,
// so overwriting the key first would leave an entry that nothing can reach.
Status replace_entry(Connection& conn, std::string_view entity, std::string_view id, const SearchDoc& doc) {
  if (auto st = remove_entry(conn, entity, id); !st) return st;
  auto ins = Statement::prepare(
      conn, "INSERT INTO search_index(entity_type, entity_id, project_id, title, body) VALUES (?,?,?,?,?)");
  if (!ins) return fail(std::move(ins.error()));
  if (auto st = ins->bind_all(entity, id, doc.project_id, doc.title, doc.body); !st) return st;
  if (auto r = ins->run(); !r) return fail(std::move(r.error()));
  // last_insert_rowid() is evaluated before this statement inserts: the entry's rowid.
  auto key = Statement::prepare(
      conn, "INSERT INTO search_keys(entity_type, entity_id, entry) VALUES (?, ?, last_insert_rowid())");
  if (!key) return fail(std::move(key.error()));
  if (auto st = key->bind_all(entity, id); !st) return st;
  if (auto r = key->run(); !r) return fail(std::move(r.error()));
  return {};
}

Status reindex(Pool& pool, std::string_view entity, std::string_view id, const SearchDoc& doc) {
  return with_write_transaction(pool, [&](Connection& conn) { return replace_entry(conn, entity, id, doc); });
}

Status unindex(Pool& pool, std::string_view entity, std::string_view id) {
  return with_write_transaction(pool, [&](Connection& conn) { return remove_entry(conn, entity, id); });
}

Status remove_project_entries(Pool& pool, std::string_view project_id) {
  return with_write_transaction(pool, [&](Connection& conn) -> Status {
    // The keys go first, since the subquery finds them through the index rows that the second
    // statement deletes. In the other order it would match nothing and the keys would stay behind.
    for (const char* sql : {"DELETE FROM search_keys WHERE entry IN (SELECT rowid FROM search_index WHERE project_id = ?)",
                            "DELETE FROM search_index WHERE project_id = ?"}) {
      auto st = Statement::prepare(conn, sql);
      if (!st) return fail(std::move(st.error()));
      if (auto b = st->bind(1, project_id); !b) return b;
      if (auto r = st->run(); !r) return fail(std::move(r.error()));
    }
    return {};
  });
}

namespace {

// Besides letters and decimal digits this admits characters such as ² and ½. Hyphens, apostrophes
// and underscores are not word characters, so they split words.
bool word_char(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

// For example, `Hola, mundo-2` gives `"Hola"* "mundo"* "2"*`. FTS5 joins terms separated by blanks
// with AND, so a hit must match all of them.
std::optional<std::string> fts_query(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  std::vector<std::string> words;
  std::string current;
  int32_t pos = 0;
  while (pos < len && words.size() < 12) {
    const int32_t start = pos;
    UChar32 c;
    // Moves `pos` past one code point and gives a negative `c` for ill-formed UTF-8, so broken
    // bytes act as separators and the loop still advances.
    U8_NEXT(s, pos, len, c);
    if (c >= 0 && word_char(c)) {
      current.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(pos - start)));
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
  }
  // A text that ends inside a word has no separator after it to push that word.
  if (!current.empty() && words.size() < 12) words.push_back(std::move(current));
  if (words.empty()) return std::nullopt;
  std::string out;
  for (auto& w : words) {
    w.erase(std::remove(w.begin(), w.end(), '"'), w.end());
    if (!out.empty()) out += ' ';
    // Inside quotes a word such as OR or NOT is a plain term. The star after the closing quote
    // makes it a prefix, so `"mund"*` finds "mundo".
    out += '"';
    out += w;
    out += "\"*";
  }
  return out;
}

Result<std::vector<SearchHit>> search(Pool& pool, const SearchQuery& query) {
  std::vector<SearchHit> hits;
  auto match = fts_query(query.text);
  if (!match) return hits;
  // The entity words travel as one JSON parameter, so the SQL stays the same for any number of
  // them. An empty list is written as `[]`, the text the statement compares with to skip the
  // filter. The replace handler keeps invalid UTF-8 from throwing.
  const std::string filter = nlohmann::json(query.entity_types).dump(-1, ' ', false,
                                                                      nlohmann::json::error_handler_t::replace);
  const std::int64_t limit = std::clamp<std::int64_t>(query.limit.value_or(30), 1, 200);
  auto lease = pool.acquire();
  if (!lease) return fail(std::move(lease.error()));
  // FTS5's bm25 gives better matches lower numbers, so the ascending order puts the best hit
  // first. Its weights go by column position, with zero for the first three columns; the 4 passed
  // to snippet counts columns from zero.
  auto st = Statement::prepare(
      **lease,
      "SELECT entity_type, entity_id, project_id, title, "
      "snippet(search_index, 4, '\xE2\x80\xB9', '\xE2\x80\xBA', '\xE2\x80\xA6', 12) FROM search_index "
      "WHERE search_index MATCH ?1 AND (?2 = '[]' OR entity_type IN (SELECT value FROM json_each(?2))) "
      "AND (?3 IS NULL OR project_id = ?3) ORDER BY bm25(search_index, 0, 0, 0, 5.0, 1.0) LIMIT ?4");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind_all(*match, filter, query.project_id, limit); !b) return fail(std::move(b.error()));
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    hits.push_back(SearchHit{st->column_text(0).value_or(""), st->column_text(1).value_or(""), st->column_text(2),
                             st->column_text(3).value_or(""), st->column_text(4).value_or("")});
  }
  return hits;
}

}  // namespace core::store
