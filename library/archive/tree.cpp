/*
 * Arranges projects under their editorial lines and series, with counts of pieces, scripts and
 * sessions. Everything is read first and joined in memory. The line nodes are built before the
 * projects, because each project is placed through the index that line_at recorded for its line.
 */
#include <algorithm>

#include "core/context/context.hpp"
#include "core/projects/projects.hpp"
#include "core/store/stored_library.hpp"
#include "library/archive/archive.hpp"
#include "library/textutil/textutil.hpp"

namespace library::archive {

using contracts::fail;

namespace {

constexpr std::int64_t kTreeLines = 1000;

// count_by has no entry for ids without rows, so absence means 0.
std::uint32_t count_of(const Counts& counts, const std::string& id) {
  auto it = counts.find(id);
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

Result<LibraryTree> tree(AppContext& ctx, const TreeArgs& args) {
  auto projects = core::projects::list(*ctx.db, args.include_archived);
  if (!projects) return fail(std::move(projects.error()));
  auto pieces = count_by(ctx, CountKey::PiecesByProject);
  if (!pieces) return fail(std::move(pieces.error()));
  auto scripts = count_by(ctx, CountKey::ScriptsByProject);
  if (!scripts) return fail(std::move(scripts.error()));
  auto sessions = count_by(ctx, CountKey::SessionsByProject);
  if (!sessions) return fail(std::move(sessions.error()));
  auto lines = ctx.store->list_all<contracts::EditorialLine>(kTreeLines);
  if (!lines) return fail(std::move(lines.error()));
  if (!args.include_archived) {
    // Projects of a line removed here are not lost: their line is not found later and they go to
    // unassigned.
    std::erase_if(*lines, [](const contracts::EditorialLine& l) { return l.archived; });
  }
  std::vector<std::pair<std::string, contracts::EditorialLine>> keyed;
  keyed.reserve(lines->size());
  // lower_full returns its own string before the pair takes over the line, so the name is still
  // intact when read.
  for (auto& l : *lines) keyed.emplace_back(textutil::lower_full(l.name), std::move(l));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto series = series_list(ctx, std::nullopt);
  if (!series) return fail(std::move(series.error()));

  LibraryTree out;
  std::unordered_map<std::string, std::size_t> line_at;
  out.lines.reserve(keyed.size());
  for (auto& [key, line] : keyed) {
    LineNode node;
    // series_list has already sorted by name, and this scan keeps that order within each line.
    for (const auto& s : *series) {
      if (s.line_id == line.id) node.series.push_back(SeriesNode{s, {}});
    }
    // The size before push_back is the index this node will get: 0 for the first line. It must run
    // before the line, with its id, is moved away.
    line_at.emplace(line.id, out.lines.size());
    node.line = std::move(line);
    out.lines.push_back(std::move(node));
  }
  for (auto& p : *projects) {
    ProjectNode node{p, count_of(*pieces, p.id), count_of(*scripts, p.id), count_of(*sessions, p.id)};
    auto at = p.line_id ? line_at.find(*p.line_id) : line_at.end();
    if (at == line_at.end()) {
      out.unassigned.push_back(std::move(node));
      continue;
    }
    LineNode& line = out.lines[at->second];
    // The series is looked for inside the project's own line. If it is not there, the project
    // hangs directly from the line, so it still appears once in the tree.
    SeriesNode* under = nullptr;
    if (p.series_id) {
      for (auto& s : line.series) {
        // The pointer stays valid because line.series does not change while it is in use.
        if (s.series.id == *p.series_id) under = &s;
      }
    }
    if (under) {
      under->projects.push_back(std::move(node));
    } else {
      line.projects.push_back(std::move(node));
    }
  }
  return out;
}

}  // namespace library::archive
