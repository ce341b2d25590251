/*
 * Answers a library query in two stages: the index proposes rows, then the stored records decide
 * which survive. Each row goes through complete(), which fetches the project, status and tags as
 * the record holds them, and then through the status filter, the tag filter and the project-name
 * lookup. Hits keep the order of the index. A record that is gone costs one row, while a failed
 * read ends the whole search with its error.
 */
#include <algorithm>

#include "contracts/capture_records.hpp"
#include "contracts/idea_records.hpp"
#include "core/commands/search.hpp"
#include "core/context/context.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_library.hpp"
#include "core/store/stored_script.hpp"
#include "library/archive/archive.hpp"
#include "library/textutil/textutil.hpp"

namespace library::archive {

namespace tu = library::textutil;
using contracts::fail;

namespace {

constexpr std::int64_t kDefaultHits = 40;
constexpr std::int64_t kIndexRows = 200;

// What the record of one index row adds to its hit; none when the record is gone.
struct Completion {
  std::optional<std::string> project_id;
  // Text, because pieces, scripts, ideas, projects and sessions take it from different fields; a
  // session puts its recording state here.
  std::optional<std::string> status;
  std::vector<std::string> tags;
  // Set for pieces, ideas and projects. Where it is false, a tag filter turns the row down.
  bool has_tags = false;
};

// Has three outcomes: an error when the read fails, an empty optional when the record no longer
// exists, and a filled Completion. search() treats the first as fatal and the second as a skip.
Result<std::optional<Completion>> complete(AppContext& ctx, const core::store::SearchHit& hit,
                                           const ProjectMap& projects) {
  using Out = std::optional<Completion>;
  const std::string& id = hit.entity_id;
  if (hit.entity_type == "piece") {
    auto p = core::store::find_piece<ContentPiece>(*ctx.store, id);
    if (!p) return fail(std::move(p.error()));
    if (!*p) return Out{};
    return Out{Completion{(*p)->project_id, tu::enum_text((*p)->status), (*p)->tags, true}};
  }
  if (hit.entity_type == "script") {
    auto s = ctx.store->find<Script>(id);
    if (!s) return fail(std::move(s.error()));
    if (!*s) return Out{};
    return Out{Completion{(*s)->project_id, tu::enum_text((*s)->status), {}, false}};
  }
  if (hit.entity_type == "session") {
    auto s = ctx.store->find<contracts::capture::RecordingSession>(id);
    if (!s) return fail(std::move(s.error()));
    if (!*s) return Out{};
    return Out{Completion{(*s)->project_id, tu::enum_text((*s)->state), {}, false}};
  }
  // Ideas give no project, so their hits skip the project lookup in search() and carry no project
  // name.
  if (hit.entity_type == "idea") {
    auto i = ctx.store->find<contracts::Idea>(id);
    if (!i) return fail(std::move(i.error()));
    if (!*i) return Out{};
    return Out{Completion{std::nullopt, tu::enum_text((*i)->status), (*i)->tags, true}};
  }
  if (hit.entity_type == "project") {
    // Projects come from the map loaded once per search, so this branch reads nothing from the
    // store.
    auto it = projects.find(id);
    if (it == projects.end()) return Out{};
    return Out{Completion{it->second.id, tu::enum_text(it->second.status), it->second.tags, true}};
  }
  // Other entity types are not checked against a record. They keep the project of the index row
  // and have neither status nor tags, so either filter excludes them.
  return Out{Completion{hit.project_id, std::nullopt, {}, false}};
}

}  // namespace

Result<std::vector<LibraryHit>> search(AppContext& ctx, const LibrarySearchArgs& args) {
  // A missing limit gives 40; 0 or -5 becomes 1, and 500 becomes 200.
  const std::size_t n = static_cast<std::size_t>(std::clamp<std::int64_t>(args.limit.value_or(kDefaultHits), 1, 200));
  // The index is always asked for its 200 best rows: rows whose record or project is gone are
  // dropped below, and asking for only n would make pages short.
  core::commands::SearchArgs query{args.query, args.entity_types, args.project_id, kIndexRows};
  auto hits = core::commands::search(*ctx.db, query);
  if (!hits) return fail(std::move(hits.error()));
  auto projects = project_map(ctx);
  if (!projects) return fail(std::move(projects.error()));
  const std::optional<std::string> status = args.status ? std::optional(tu::enum_text(*args.status)) : std::nullopt;
  const std::optional<std::string> tag = args.tag ? std::optional(tu::lower_full(*args.tag)) : std::nullopt;

  std::vector<LibraryHit> out;
  for (const auto& hit : *hits) {
    // Tested before complete(), so a full page causes no further record reads.
    if (out.size() >= n) break;
    auto done = complete(ctx, hit, *projects);
    if (!done) return fail(std::move(done.error()));
    if (!*done) continue;
    Completion& c = **done;
    if (status) {
      // A script or session never passes a status filter, even when its status text is equal.
      if ((hit.entity_type != "piece" && hit.entity_type != "project") || c.status != *status) continue;
    }
    if (tag) {
      bool any = false;
      // Whole tags are compared after lowercasing, not parts of them. Markers are still in the
      // list here, so a marker can match although the hit will not show it.
      for (const auto& t : c.tags) any = any || tu::lower_full(t) == *tag;
      if (!c.has_tags || !any) continue;
    }
    std::optional<std::string> project_name;
    if (c.project_id) {
      auto it = projects->find(*c.project_id);
      // project_map also loads archived projects, so an id not found here means the project is
      // gone and the hit is dropped.
      if (it == projects->end()) continue;
      project_name = it->second.name;
    }
    std::erase_if(c.tags, [](const std::string& t) { return is_marker(t); });
    out.push_back(LibraryHit{hit.entity_type, hit.entity_id, c.project_id, std::move(project_name), hit.title,
                             hit.snippet, std::move(c.status), std::move(c.tags)});
  }
  return out;
}

}  // namespace library::archive
