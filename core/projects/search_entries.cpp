/*
 * Packs the caller's texts into a search document and passes it to the store's index functions,
 * whose status comes back unchanged.
 */
#include "core/projects/search_entries.hpp"

#include "core/store/search_index.hpp"

namespace core::projects {

contracts::Status reindex(Pool& pool, std::string_view entity, std::string_view id,
                          const std::optional<std::string>& project_id, std::string_view title, std::string_view body) {
  core::store::SearchDoc doc{std::string(title), std::string(body), project_id};
  return core::store::reindex(pool, entity, id, doc);
}

contracts::Status unindex(Pool& pool, std::string_view entity, std::string_view id) {
  return core::store::unindex(pool, entity, id);
}

contracts::Status index(Pool& pool, std::string_view project_id, std::string_view name, std::string_view description) {
  // The explicit std::string is needed because a string_view does not convert implicitly to the
  // optional parameter.
  return reindex(pool, kProjectEntity, project_id, std::string(project_id), name, description);
}

}  // namespace core::projects
