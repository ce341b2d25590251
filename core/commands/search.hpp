// Full-text search over every record's entry. The user's text reaches the query language only
// through `fts_query`, which keeps letters and digits and quotes each word, so no typed character
// acts as an operator.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/commands/args.hpp"
#include "core/store/db.hpp"
#include "core/store/search_index.hpp"

namespace core::commands {

inline constexpr std::size_t kMaxSearchTerms = 12;

// The match expression for a user's text, or none when it holds no word. The text is first put
// in Unicode normal form C (so a letter typed as base plus combining accent stays one word), then
// split at every character that is neither Alphabetic nor a number (Nd, Nl, No); the first 12
// words become quoted prefix terms ("word"*) joined by single blanks, all of which must match.
std::optional<std::string> fts_query(std::string_view text);

// One hit of "search.query", as the store ranks it.
using core::store::SearchHit;

// The "search.query" work: no match expression gives the empty list without touching the
// database; otherwise the best-ranked entries (a title match weighs five times a body match),
// filtered by entity words and project, at most `limit` (30 when none, kept within 1..200).
contracts::Result<std::vector<SearchHit>> search(core::store::Pool& pool, const SearchArgs& args);

}  // namespace core::commands
