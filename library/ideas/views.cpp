/*
 * Turns stored ideas into the views the inbox shows: each idea with its line's name, brief forms
 * of its sources and an explained score. The list filters the stored ideas first and hands the
 * survivors to the batch builder, which also serves the single view, so both are scored the same
 * way. The batch reads the editorial lines once and shares one ranking model per line and one
 * instant across all its ideas, then sorts by score. Nothing here writes to the store; the lock
 * handed out here is for callers that change an idea.
 */
#include <algorithm>
#include <map>
#include <unordered_map>

#include "contracts/json/instantiate.hpp"
#include "core/context/context.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_library.hpp"
#include "library/ideas/ideas.hpp"
#include "library/textutil/textutil.hpp"

LUMI_JSON_INSTANTIATE(library::ideas::IdeaView)

namespace library::ideas {

using contracts::AppError;
using contracts::EditorialLine;
using contracts::fail;

core::rt::KeyedMutex::Guard idea_lock(std::string_view id) {
  // One set of locks for the whole process, built on first use, so callers that pass the same id
  // meet at the same lock. It is held for as long as the returned guard lives.
  static core::rt::KeyedMutex locks;
  return locks.lock(id);
}

SourceBrief source_brief(const SourceRecord& s) {
  return SourceBrief{s.id, s.title, s.journal, s.year, s.doi, s.pmid, s.canonical_url, s.notices, s.last_checked_at};
}

Result<std::vector<SourceRecord>> sources_of(AppContext& ctx, const Idea& idea) {
  std::vector<SourceRecord> out;
  for (const auto& id : idea.source_ids) {
    auto found = ctx.store->find<SourceRecord>(id);
    if (!found) return fail(std::move(found.error()));
    // An id with no stored record is skipped, so the result may be shorter than source_ids, in the
    // same order. Only a failing read ends the call.
    if (*found) out.push_back(std::move(**found));
  }
  return out;
}

Result<std::vector<std::string>> features_of(AppContext& ctx, const Idea& idea) {
  auto sources = sources_of(ctx, idea);
  if (!sources) return fail(std::move(sources.error()));
  std::optional<EditorialLine> line;
  if (idea.line_id) {
    auto found = ctx.store->find<EditorialLine>(*idea.line_id);
    if (!found) return fail(std::move(found.error()));
    line = std::move(*found);
  }
  // The line is passed as null both when the idea has none and when its line_id finds no record.
  return ranking::idea_features(idea, *sources, line ? &*line : nullptr);
}

Result<std::vector<IdeaView>> views(AppContext& ctx, const std::vector<Idea>& ideas) {
  auto lines = ctx.store->list_all<EditorialLine>(kLineLimit);
  if (!lines) return fail(std::move(lines.error()));
  // Holds pointers into `lines`, which must therefore stay alive and unchanged until the views are
  // built.
  std::unordered_map<std::string, const EditorialLine*> by_id;
  for (const auto& l : *lines) by_id.emplace(l.id, &l);
  const auto now = ranking::now_instant();
  // Keyed by the optional line id, so ideas without a line share one entry too: 40 ideas over 3
  // lines load 3 models.
  std::map<std::optional<std::string>, ranking::Model> models;
  std::vector<IdeaView> out;
  out.reserve(ideas.size());
  for (const auto& idea : ideas) {
    auto model = models.find(idea.line_id);
    if (model == models.end()) {
      auto loaded = ranking::load_model(ctx, idea.line_id);
      if (!loaded) return fail(std::move(loaded.error()));
      model = models.emplace(idea.line_id, std::move(*loaded)).first;
    }
    auto sources = sources_of(ctx, idea);
    if (!sources) return fail(std::move(sources.error()));
    const EditorialLine* line = nullptr;
    if (idea.line_id) {
      if (auto it = by_id.find(*idea.line_id); it != by_id.end()) line = it->second;
    }
    IdeaView view;
    view.idea = idea;
    if (line) view.line_name = line->name;
    for (const auto& s : *sources) view.sources.push_back(source_brief(s));
    view.explanation = ranking::explain(idea, *sources, line, model->second, now);
    out.push_back(std::move(view));
  }
  // Highest score first, then the later created_at; ideas equal in both keep their incoming order.
  std::stable_sort(out.begin(), out.end(), [](const IdeaView& a, const IdeaView& b) {
    if (a.explanation.score > b.explanation.score) return true;
    if (a.explanation.score < b.explanation.score) return false;
    return a.idea.created_at > b.idea.created_at;
  });
  return out;
}

Result<IdeaView> one_view(AppContext& ctx, const Idea& idea) {
  auto all = views(ctx, {idea});
  if (!all) return fail(std::move(all.error()));
  if (all->empty()) {
    return fail(AppError::internal("vista de idea vacía"));
  }
  return std::move(all->front());
}

Result<std::vector<IdeaView>> list(AppContext& ctx, const IdeasArgs& args) {
  auto all = ctx.store->list_all<Idea>(kListLimit);
  if (!all) return fail(std::move(all.error()));
  const std::optional<std::string> tag = args.tag ? std::optional(textutil::lower_full(*args.tag)) : std::nullopt;
  std::vector<Idea> kept;
  for (auto& idea : *all) {
    if (args.status && idea.status != *args.status) continue;
    // Compares two optionals, so an idea without a line never matches a requested one.
    if (args.line_id && idea.line_id != args.line_id) continue;
    if (args.origin && idea.origin != *args.origin) continue;
    if (tag && std::none_of(idea.tags.begin(), idea.tags.end(),
                            [&](const std::string& t) { return textutil::lower_full(t) == *tag; })) {
      continue;
    }
    kept.push_back(std::move(idea));
  }
  return views(ctx, kept);
}

}  // namespace library::ideas
