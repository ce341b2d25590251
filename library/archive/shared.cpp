/*
 * Gives the library views their common tools: grouped counts, tag and date checks, the project map
 * and the short cards. The cards are built from records the caller has already loaded. For
 * sessions, three grouped queries run first and their results are looked up in memory, so the
 * number of queries does not grow with the list. Piece cards depend on a map such as project_map
 * returns.
 */
#include <sys/stat.h>

#include "contracts/script_records.hpp"
#include "core/context/context.hpp"
#include "core/proc/text.hpp"
#include "core/projects/projects.hpp"
#include "core/store/db.hpp"
#include "library/archive/archive.hpp"
#include "library/textutil/textutil.hpp"

namespace library::archive {

namespace tu = library::textutil;
using contracts::AppError;
using contracts::fail;

namespace {

// Table and column names cannot be bound as SQL parameters, so count_by joins them into the
// statement. They must therefore stay literals from count_pair and never come from input.
struct CountPair {
  std::string_view table;
  std::string_view column;
};

CountPair count_pair(CountKey key) {
  switch (key) {
    case CountKey::TranscriptsBySession: return {"transcripts", "session_id"};
    case CountKey::ClipCandidatesBySession: return {"clip_candidates", "session_id"};
    case CountKey::PiecesBySession: return {"content_pieces", "session_id"};
    case CountKey::PiecesByProject: return {"content_pieces", "project_id"};
    case CountKey::ScriptsByProject: return {"scripts", "project_id"};
    case CountKey::SessionsByProject: return {"recording_sessions", "project_id"};
  }
  // Reached just for a value outside the enum. With no default label, a compiler can warn when a
  // new key lacks its case.
  return {"content_pieces", "project_id"};
}

// Counted in characters, not bytes, once leading # signs are gone: 48 are kept, 49 drop the tag.
constexpr std::size_t kTagMaxChars = 48;

}  // namespace

// For PiecesByProject the statement becomes SELECT project_id AS k, count(*) AS n FROM
// content_pieces WHERE project_id IS NOT NULL GROUP BY project_id. An id without rows gets no
// entry, so readers must take absence as 0.
Result<Counts> count_by(AppContext& ctx, CountKey key) {
  const CountPair p = count_pair(key);
  const std::string col(p.column);
  const std::string sql = "SELECT " + col + " AS k, count(*) AS n FROM " + std::string(p.table) + " WHERE " + col +
                          " IS NOT NULL GROUP BY " + col;
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(**lease, sql);
  if (!st) return fail(std::move(st.error()));
  Counts out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    auto k = st->column_text(0);
    if (!k) return fail(AppError::from_sql(1, "count_by: the grouping value is not a text"));
    out[*k] = static_cast<std::uint32_t>(st->column_int64(1));
  }
  return out;
}

// Tags that end up empty or too long are dropped silently. The first spelling wins and the order
// is kept: if clean_name leaves them unchanged, "#Viaje", "viaje" and "##" give "Viaje" alone.
std::vector<std::string> clean_tags(std::vector<std::string> tags) {
  std::vector<std::string> kept;
  kept.reserve(tags.size());
  for (auto& raw : tags) {
    const std::string clean = core::proc::clean_name(raw);
    // A view into clean, which must outlive it; emplace_back below makes the copy that is kept.
    std::string_view t = clean;
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    if (t.empty() || tu::char_count(t) > kTagMaxChars) continue;
    bool dup = false;
    // Ignores case for ASCII letters alone, so "Ñu" and "ñu" both stay.
    for (const auto& k : kept) dup = dup || tu::ascii_ieq(k, t);
    if (!dup) kept.emplace_back(t);
  }
  return kept;
}

// Returns the parsed date written out again, so accepted input comes back in the single form
// format_date produces.
Result<std::string> valid_date(std::string_view text) {
  auto d = tu::parse_date(text);
  if (!d) return fail(AppError::invalid(std::string(kBadDate)));
  return tu::format_date(*d);
}

// substr shortens to the tag's length, so a tag shorter than the prefix compares unequal without
// reading past its end.
bool is_marker(std::string_view tag) { return tag.substr(0, kMarkerPrefix.size()) == kMarkerPrefix; }

Result<ProjectMap> project_map(AppContext& ctx) {
  // The flag includes archived projects, so their pieces and hits still find a name.
  auto list = core::projects::list(*ctx.db, true);
  if (!list) return fail(std::move(list.error()));
  ProjectMap out;
  out.reserve(list->size());
  for (auto& p : *list) {
    // The key is copied before the record, with its own id, is moved into the map.
    std::string id = p.id;
    out.emplace(std::move(id), std::move(p));
  }
  return out;
}

std::vector<PieceCard> piece_cards(const std::vector<ContentPiece>& pieces, const ProjectMap& projects) {
  std::vector<PieceCard> out;
  out.reserve(pieces.size());
  for (const auto& p : pieces) {
    auto it = projects.find(p.project_id);
    // A piece whose project is not in the map gets no card, so the result can be shorter than the
    // input and must not be matched to it by index.
    if (it == projects.end()) continue;
    out.push_back(PieceCard{p, it->second.name, it->second.line_id});
  }
  return out;
}

ScriptCard script_card(const Script& s) {
  ScriptCard c;
  c.id = s.id;
  c.title = s.title;
  c.status = tu::enum_text(s.status);
  c.kind = s.kind;
  c.estimated_seconds = s.estimated_seconds;
  c.word_count = s.word_count;
  c.project_id = s.project_id;
  c.updated_at = s.updated_at;
  // Assumed true until one block with non-blank text is found. A script with no scenes, or with
  // blank blocks alone, stays true.
  c.notes_only = true;
  for (const auto& scene : s.scenes) {
    for (const auto& block : scene.blocks) {
      if (!tu::is_blank(block.text)) {
        c.notes_only = false;
        break;
      }
    }
    // The inner break leaves the blocks of one scene; this one ends the scan of scenes.
    if (!c.notes_only) break;
  }
  return c;
}

Result<std::vector<SessionCard>> session_cards(AppContext& ctx,
                                               const std::vector<contracts::capture::RecordingSession>& sessions) {
  // The three counts cover the whole tables, not just the given sessions, and are fetched before
  // any card is built.
  auto transcripts = count_by(ctx, CountKey::TranscriptsBySession);
  if (!transcripts) return fail(std::move(transcripts.error()));
  auto clips = count_by(ctx, CountKey::ClipCandidatesBySession);
  if (!clips) return fail(std::move(clips.error()));
  auto pieces = count_by(ctx, CountKey::PiecesBySession);
  if (!pieces) return fail(std::move(pieces.error()));
  auto lookup = [](const Counts& m, const std::string& id) -> std::uint32_t {
    auto it = m.find(id);
    return it == m.end() ? 0 : it->second;
  };
  std::vector<SessionCard> out;
  out.reserve(sessions.size());
  for (const auto& s : sessions) {
    SessionCard c;
    c.id = s.id;
    c.title = s.title;
    c.state = s.state;
    c.project_id = s.project_id;
    c.started_at = s.started_at;
    c.duration_ns = s.duration_ns;
    c.tracks = static_cast<std::uint32_t>(s.tracks.size());
    c.recovered = s.recovered;
    // One synthetic track marks the whole session.
    for (const auto& t : s.tracks) c.synthetic = c.synthetic || t.synthetic;
    c.has_transcript = lookup(*transcripts, s.id) != 0;
    c.clip_candidates = lookup(*clips, s.id);
    c.pieces = lookup(*pieces, s.id);
    out.push_back(std::move(c));
  }
  return out;
}

bool folder_present(std::string_view root_dir) {
  // A relative path would be resolved against the working directory of the process, so it counts
  // as absent.
  if (root_dir.empty() || root_dir.front() != '/') return false;
  struct stat st {};
  // stat needs a terminated string, which a string_view does not promise. It follows symbolic
  // links, so a link to a directory counts as present, and any failure counts as absent.
  return ::stat(std::string(root_dir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace library::archive
