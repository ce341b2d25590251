/*
 * Gathers the distinct source ids of a script's blocks, then looks each one up, so blocks citing
 * {b, a} and {a, c} give the records of b, a and c in that order; the linear search keeps
 * first-citation order, which a sorted set would lose.
 */
#include "editorial/scripts/sources.hpp"

#include <algorithm>
#include <string>

#include "core/store/stored_evidence.hpp"

namespace editorial::scripts {

contracts::Result<std::vector<contracts::evidence::SourceRecord>> sources_of(core::context::AppContext& ctx,
                                                                             const contracts::Script& script) {
  std::vector<std::string> ids;
  for (const auto& scene : script.scenes)
    for (const auto& block : scene.blocks)
      for (const auto& id : block.source_ids)
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  std::vector<contracts::evidence::SourceRecord> out;
  for (const auto& id : ids) {
    auto found = ctx.store->find<contracts::evidence::SourceRecord>(id);
    if (!found) return contracts::fail(std::move(found.error()));
    if (*found) out.push_back(std::move(**found));
  }
  return out;
}

}  // namespace editorial::scripts
