// The analysis tables: a session's proposed cuts (detector rows and the rows the user made or
// touched) and the recognition vocabulary (terms and replacements).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/media_records.hpp"
#include "contracts/traits.hpp"

namespace core::context {
struct AppContext;
}

namespace analysis::db {

using contracts::media::CutReason;
using contracts::media::CutSuggestion;
using contracts::media::TimeRange;

inline constexpr std::string_view kCutEntity = "cut";
inline constexpr std::string_view kVocabularyEntity = "vocabulary";
inline constexpr std::string_view kManualDetector = "manual";

struct Vocabulary {
  std::vector<std::string> terms;
  std::vector<contracts::traits::Replacement> replacements;
  friend bool operator==(const Vocabulary&, const Vocabulary&) = default;
};
LUMI_JSON_RECORD(Vocabulary, terms, replacements)

struct CutAddArgs {
  std::string session_id;
  TimeRange range;
  std::optional<std::string> text;
  friend bool operator==(const CutAddArgs&, const CutAddArgs&) = default;
};
LUMI_JSON_RECORD(CutAddArgs, session_id, range, text)

struct CutUpdateArgs {
  std::string id;
  std::optional<bool> accepted;
  std::optional<TimeRange> range;
  friend bool operator==(const CutUpdateArgs&, const CutUpdateArgs&) = default;
};
LUMI_JSON_RECORD(CutUpdateArgs, id, accepted, range)

// The reason column's text: the reason's JSON text.
std::string enum_text(CutReason reason);

// Every cut of the session, by start then id.
contracts::Result<std::vector<CutSuggestion>> list_cuts(core::context::AppContext& ctx, std::string_view session_id);
// The same with each row's user-modified flag.
contracts::Result<std::vector<std::pair<CutSuggestion, bool>>> list_cuts_flagged(core::context::AppContext& ctx,
                                                                                std::string_view session_id);
// Writes one row; the user-modified flag of a row never goes back to 0. Announces nothing.
contracts::Status upsert_cut(core::context::AppContext& ctx, std::string_view session_id, const CutSuggestion& cut,
                             bool user_modified);

// Replaces the session's detector rows by `fresh` (in start order): ids and decisions carried
// over from the earlier detector rows (a carried id only to the first new cut that takes it),
// new cuts overlapping a user-modified cut of the same reason left out. Reading, deleting and
// writing run in one write transaction, and no write touches a user-modified row. `after_read`
// runs inside the transaction once the rows are read (tests use it to interleave a user edit).
// Announces ENTITY_CHANGED "cut" with the session id; returns list_cuts afterwards.
contracts::Result<std::vector<CutSuggestion>> replace_detected(core::context::AppContext& ctx,
                                                               std::string_view session_id,
                                                               std::vector<CutSuggestion> fresh,
                                                               const std::function<void()>& after_read = {});

contracts::Result<CutSuggestion> add_manual_cut(core::context::AppContext& ctx, const CutAddArgs& args);
contracts::Result<CutSuggestion> update_cut(core::context::AppContext& ctx, const CutUpdateArgs& args);
contracts::Result<bool> delete_cut(core::context::AppContext& ctx, std::string_view id);
// The session of the stored cut `id`, or none.
contracts::Result<std::optional<std::string>> cut_session(core::context::AppContext& ctx, std::string_view id);

contracts::Result<Vocabulary> vocabulary(core::context::AppContext& ctx);
// Replaces the whole vocabulary with its cleaned form: white space folded, empty and over-80
// character entries dropped, duplicates (case-insensitive) after the first dropped, replacements
// of several words dropped. More than 500 terms or 500 replacements are refused.
contracts::Result<Vocabulary> set_vocabulary(core::context::AppContext& ctx, const Vocabulary& value);

}  // namespace analysis::db
