/*
 * Counts tag use across projects, pieces and ideas and returns the most used first. The three
 * sources feed one map through the same lambda, which leaves markers out, and the sort runs once
 * the counts are final.
 */
#include <algorithm>
#include <map>

#include "contracts/idea_records.hpp"
#include "core/context/context.hpp"
#include "core/projects/projects.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_library.hpp"
#include "library/archive/archive.hpp"
#include "library/textutil/textutil.hpp"

namespace library::archive {

using contracts::fail;

namespace {
// Limit handed to list_all; ideas beyond it do not add to the counts.
constexpr std::int64_t kIdeasCounted = 5000;
}

Result<std::vector<TagCount>> tags(AppContext& ctx) {
  // Keyed by exact spelling, so "Viaje" and "viaje" are counted apart.
  std::map<std::string, std::uint32_t> counts;
  auto add = [&](const std::vector<std::string>& list) {
    for (const auto& t : list) {
      if (!is_marker(t)) ++counts[t];
    }
  };
  auto projects = core::projects::list(*ctx.db, true);
  if (!projects) return fail(std::move(projects.error()));
  for (const auto& p : *projects) add(p.tags);
  auto pieces = core::store::list_pieces<ContentPiece>(*ctx.store, std::nullopt);
  if (!pieces) return fail(std::move(pieces.error()));
  for (const auto& p : *pieces) add(p.tags);
  auto ideas = ctx.store->list_all<contracts::Idea>(kIdeasCounted);
  if (!ideas) return fail(std::move(ideas.error()));
  for (const auto& i : *ideas) add(i.tags);

  // Holds the lowercased tag beside each count, so the sort does not compute it again for every
  // comparison.
  std::vector<std::pair<std::string, TagCount>> keyed;
  keyed.reserve(counts.size());
  for (auto& [tag, n] : counts) keyed.emplace_back(textutil::lower_full(tag), TagCount{tag, n});
  // Higher counts first, then the lowercased tag. When both are equal, the stable sort keeps the
  // map's byte order, so "Viaje" comes before "viaje" on each run.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.count != b.second.count) return a.second.count > b.second.count;
    return a.first < b.first;
  });
  std::vector<TagCount> out;
  out.reserve(keyed.size());
  for (auto& [key, tc] : keyed) out.push_back(std::move(tc));
  return out;
}

}  // namespace library::archive
