/*
 * Reads and changes the focus areas of the brand profile, along with what hangs from each area:
 * its MeSH status, its search strategies and its novelty hits. The profile is stored as a whole,
 * so each writer takes the profile lock, reads the profile, changes its copy and saves it before
 * letting go. Areas live inside the profile, while status and descriptors live in their own
 * tables. Saving an area also brings its strategies in line with the rules built from it, and the
 * views returned to callers are put together afresh from all these places.
 */
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "contracts/ids.hpp"
#include "editorial/profile/profile.hpp"
#include "editorial/profile/profile_lock.hpp"
#include "library/areas/areas.hpp"
#include "library/areas/sql.hpp"
#include "library/textutil/textutil.hpp"

namespace library::areas {

using contracts::fail;

Result<BrandProfile> profile(AppContext& ctx) { return editorial::profile::get(ctx); }

// Replaces the whole stored profile. The caller must hold the profile lock since before it read p,
// or a change saved in between would be lost.
Result<BrandProfile> save_profile(AppContext& ctx, BrandProfile p) {
  p.updated_at = contracts::ids::now_ts();
  if (auto st = ctx.store->put(p); !st) return fail(std::move(st.error()));
  return p;
}

// An empty optional means that the descriptor is not stored or that its stored text does not
// parse; only a failed query is an error.
Result<std::optional<MeshDescriptor>> known_descriptor(AppContext& ctx, std::string_view ui) {
  auto data = sql::first_text(ctx, "SELECT data FROM library_mesh_descriptors WHERE ui = ?", ui);
  if (!data) return fail(std::move(data.error()));
  if (!*data) return std::optional<MeshDescriptor>();
  auto d = contracts::json::from_text<MeshDescriptor>(**data);
  if (!d) return std::optional<MeshDescriptor>();
  return std::optional<MeshDescriptor>(std::move(*d));
}

// Terms on the area settle the status without a query, whatever the table says. Without terms, a
// missing row or any text other than KEYWORDS_ONLY counts as Pending.
Result<MeshStatus> meta(AppContext& ctx, const FocusArea& area) {
  if (!area.mesh_terms.empty()) return MeshStatus::Confirmed;
  auto stored = sql::first_text(ctx, "SELECT mesh_status FROM library_focus_area_meta WHERE area_id = ?", area.id);
  if (!stored) return fail(std::move(stored.error()));
  return *stored == std::optional<std::string>("KEYWORDS_ONLY") ? MeshStatus::KeywordsOnly : MeshStatus::Pending;
}

// Terms with no readable descriptor are simply absent from the map, so callers must not expect one
// entry per term.
Result<DescriptorMap> mesh_details(AppContext& ctx, const FocusArea& area) {
  DescriptorMap out;
  for (const auto& t : area.mesh_terms) {
    auto d = known_descriptor(ctx, t.ui);
    if (!d) return fail(std::move(d.error()));
    if (*d) out.emplace(t.ui, std::move(**d));
  }
  return out;
}

// A descriptor already known is overwritten with the newer data. Writing stops at the first
// failure, and the rows before it are not undone here. What is stored here is what save later
// accepts as a new term.
Status remember(AppContext& ctx, const std::vector<MeshDescriptor>& descriptors) {
  for (const auto& d : descriptors) {
    const std::string text = contracts::json::to_text(d);
    auto st = sql::exec(ctx,
                        "INSERT INTO library_mesh_descriptors(ui, name, data, retrieved_at) VALUES (?,?,?,?) "
                        "ON CONFLICT(ui) DO UPDATE SET name = excluded.name, data = excluded.data, "
                        "retrieved_at = excluded.retrieved_at",
                        d.ui, d.name, text, d.retrieved_at);
    if (!st) return fail(std::move(st.error()));
  }
  return {};
}

Result<FocusAreaView> area_view(AppContext& ctx, const FocusArea& area) {
  auto details = mesh_details(ctx, area);
  if (!details) return fail(std::move(details.error()));
  // The rules are built again from the area at each view rather than read from the store, and each
  // stored strategy is viewed against them.
  const auto rules = strategies::build(area, *details);
  auto stored = strategies::of_area(ctx, area.id);
  if (!stored) return fail(std::move(stored.error()));
  FocusAreaView out;
  out.area = area;
  for (const auto& s : *stored) {
    auto v = strategies::view(ctx, s, rules);
    if (!v) return fail(std::move(v.error()));
    out.strategies.push_back(std::move(*v));
  }
  auto status = meta(ctx, area);
  if (!status) return fail(std::move(status.error()));
  out.mesh_status = *status;
  // Going through the terms, not the map, keeps the descriptors in the order of the area's own
  // list.
  for (const auto& t : area.mesh_terms) {
    if (auto it = details->find(t.ui); it != details->end()) out.mesh_details.push_back(it->second);
  }
  return out;
}

Result<FocusAreasState> state(AppContext& ctx) {
  auto p = profile(ctx);
  if (!p) return fail(std::move(p.error()));
  FocusAreasState out;
  out.occupation = p->occupation;
  out.onboarding_completed_at = p->onboarding_completed_at;
  for (const auto& a : p->focus_areas) {
    auto v = area_view(ctx, a);
    if (!v) return fail(std::move(v.error()));
    out.areas.push_back(std::move(*v));
  }
  out.offline_mode = ctx.egress->offline_mode();
  return out;
}

// ---- writers -----------------------------------------------------------------------------------

namespace {

std::string collapse(std::string_view text) { return ai::collapse_ws(text); }

// The rule-made strategies of a saved area brought in line with its rules.
Status sync_strategies(AppContext& ctx, const FocusArea& area) {
  // Works in two passes: first it removes the strategies that no rule matches, then it creates or
  // updates one for each rule. An error stops it midway with the earlier changes in place; running
  // it again carries on, since each step compares the stored state with the rules.
  auto details = mesh_details(ctx, area);
  if (!details) return fail(std::move(details.error()));
  const auto rules = strategies::build(area, *details);
  auto stored = strategies::of_area(ctx, area.id);
  if (!stored) return fail(std::move(stored.error()));
  std::vector<SearchStrategy> kept;
  for (const auto& s : *stored) {
    if (strategies::matching(rules, s, false) == nullptr) {
      if (auto st = strategies::delete_with_state(ctx, s.id); !st) return st;
    } else {
      kept.push_back(s);
    }
  }
  for (const auto& b : rules) {
    auto it = std::find_if(kept.begin(), kept.end(),
                           [&](const SearchStrategy& s) { return s.provider == b.provider && s.purpose == b.purpose; });
    if (it == kept.end()) {
      if (auto st = ctx.store->put(strategies::from_built(area.id, b)); !st) return st;
      continue;
    }
    // A strategy whose origin is not Rules keeps its own query.
    if (it->origin != StrategyOrigin::Rules) continue;
    // An unchanged strategy is not written, so its last outcome and result count survive a save
    // that did not affect it.
    if (it->query == b.query && it->explanation == b.explanation) continue;
    SearchStrategy s = *it;
    s.query = b.query;
    s.explanation = b.explanation;
    s.recency_days = b.recency_days;
    s.updated_at = contracts::ids::now_ts();
    // The outcome and the count belong to the old query and would mislead beside the new one.
    s.last_outcome.reset();
    s.last_result_count.reset();
    // Cleared before the new query is stored: if either step fails, the stored query still differs
    // from the rule and the next sync tries both again. The other way round, a failed clear would
    // leave the old feedback in place, because the queries would already be equal.
    if (auto st = strategies::clear_provider_feedback(ctx, s.id); !st) return st;
    if (auto st = ctx.store->put(s); !st) return st;
  }
  return {};
}

}  // namespace

// Empty and overlong keywords are dropped without an error. Duplicates are found by their
// normalized form, and the first spelling is the one kept.
std::vector<std::string> clean_keywords(const std::vector<std::string>& keywords) {
  std::vector<std::string> out;
  for (const auto& k : keywords) {
    std::string c = collapse(k);
    if (c.empty() || textutil::char_count(c) > kMaxKeywordChars) continue;
    const std::string norm = textutil::normalize(c);
    if (std::any_of(out.begin(), out.end(), [&](const std::string& o) { return textutil::normalize(o) == norm; })) {
      continue;
    }
    out.push_back(std::move(c));
  }
  // The limit comes last, so dropped entries and duplicates do not use up places.
  if (out.size() > kMaxKeywords) out.resize(kMaxKeywords);
  return out;
}

// Creates an area when args has no id and edits the one with that id otherwise. The checks that
// need only the arguments run before the lock is taken; those that need the profile run under it,
// and all of them come before the first write.
Result<FocusAreaView> save(AppContext& ctx, const FocusAreaSaveArgs& args) {
  const std::string label = collapse(args.label);
  if (label.empty()) return fail(AppError::invalid("El área necesita un nombre."));
  if (textutil::char_count(label) > kMaxLabelChars) {
    return fail(AppError::invalid("El nombre del área es demasiado largo (máximo 160 caracteres)."));
  }
  std::vector<std::string> uis;
  for (const auto& raw : args.mesh_uis) {
    std::string ui(textutil::trim_ws(raw));
    // Repeats are removed before the limit is checked, so the same descriptor sent twice counts
    // once.
    if (ui.empty() || std::find(uis.begin(), uis.end(), ui) != uis.end()) continue;
    uis.push_back(std::move(ui));
  }
  if (uis.size() > kMaxMeshUis) {
    return fail(AppError::invalid(fmt::format(
        "Un área admite como máximo {} descriptores MeSH: elige los más representativos.", kMaxMeshUis)));
  }

  // Held until the function returns, so the strategies are synced and the view is read with no
  // other holder of the lock changing the profile.
  const auto guard = editorial::profile::profile_lock();
  auto p = profile(ctx);
  if (!p) return fail(std::move(p.error()));
  editorial::profile::profile_read_hook();
  // Points into p, so the list of areas must not change until the last read through it. After the
  // edited area is written back, only the null test is used.
  const FocusArea* edited = nullptr;
  if (!args.id) {
    if (p->focus_areas.size() >= kMaxAreas) {
      return fail(AppError::invalid(
          fmt::format("Hay un máximo de {} áreas. Elimina alguna antes de añadir otra.", kMaxAreas)));
    }
  } else {
    for (const auto& a : p->focus_areas) {
      if (a.id == *args.id) {
        edited = &a;
        break;
      }
    }
    if (edited == nullptr) return fail(AppError::not_found("área de divulgación"));
  }
  const std::string norm = textutil::normalize(label);
  for (const auto& a : p->focus_areas) {
    // Comparing addresses leaves out the area being edited, which may therefore keep its name or
    // change it to one with the same normalized form.
    if (&a != edited && textutil::normalize(a.label) == norm) {
      return fail(AppError::conflict(fmt::format("Ya tienes un área llamada «{}».", label)));
    }
  }
  std::vector<contracts::MeshTerm> terms;
  for (const auto& ui : uis) {
    if (edited != nullptr) {
      auto it = std::find_if(edited->mesh_terms.begin(), edited->mesh_terms.end(),
                             [&](const contracts::MeshTerm& t) { return t.ui == ui; });
      // A term the area already has is kept as it is, even if its descriptor is no longer stored.
      // Only new terms must be known, and they take their name and date from the stored
      // descriptor, not from the request.
      if (it != edited->mesh_terms.end()) {
        terms.push_back(*it);
        continue;
      }
    }
    auto d = known_descriptor(ctx, ui);
    if (!d) return fail(std::move(d.error()));
    if (!*d) {
      return fail(AppError::invalid(fmt::format(
                                        "El descriptor {} no procede de una consulta a la NLM hecha desde esta "
                                        "instalación.",
                                        ui))
                      .with_recovery("Busca el área en el tesauro MeSH y elige entre los descriptores que devuelve."));
    }
    terms.push_back({(*d)->ui, (*d)->name, (*d)->retrieved_at});
  }

  const std::string now = contracts::ids::now_ts();
  // Starting from a copy keeps the fields that the request does not carry, such as the id, the
  // creation date and the line.
  FocusArea area = edited != nullptr ? *edited : FocusArea{};
  if (edited == nullptr) {
    area.id = contracts::ids::new_id();
    area.created_at = now;
    // The kind is derived from the label only at creation; a later rename leaves it alone unless
    // the request gives one.
    area.kind = specialties::exact(label) ? contracts::FocusAreaKind::Specialty : contracts::FocusAreaKind::Topic;
  }
  area.label = label;
  if (args.kind) area.kind = *args.kind;
  area.mesh_terms = std::move(terms);
  area.keywords = clean_keywords(args.keywords);
  area.include_guidelines = args.include_guidelines;
  // On an edit, a missing audience means no change, whereas keywords and the guidelines flag are
  // always replaced.
  if (args.audience || edited == nullptr) area.audience = args.audience;
  area.updated_at = now;

  // Terms win, then an explicit review without terms. An area that already had no terms keeps its
  // status; one that just lost its last term without a review goes back to Pending.
  MeshStatus status = MeshStatus::Pending;
  if (!area.mesh_terms.empty()) {
    status = MeshStatus::Confirmed;
  } else if (args.mesh_reviewed) {
    status = MeshStatus::KeywordsOnly;
  } else if (edited != nullptr && edited->mesh_terms.empty()) {
    auto kept = meta(ctx, *edited);
    if (!kept) return fail(std::move(kept.error()));
    status = *kept;
  }
  std::optional<std::string> search_term;
  // A blank search term is stored as null, and COALESCE in the statement below then keeps the
  // previous one.
  if (args.search_term && !textutil::is_blank(*args.search_term)) {
    search_term = std::string(textutil::trim_ws(*args.search_term));
  }
  if (auto st = sql::exec(ctx,
                          "INSERT INTO library_focus_area_meta(area_id, mesh_status, search_term, updated_at) "
                          "VALUES (?,?,?,?) ON CONFLICT(area_id) DO UPDATE SET mesh_status = excluded.mesh_status, "
                          "search_term = COALESCE(excluded.search_term, search_term), updated_at = excluded.updated_at",
                          area.id, textutil::enum_text(status), search_term, now);
      !st) {
    return fail(std::move(st.error()));
  }
  if (edited != nullptr) {
    for (auto& a : p->focus_areas) {
      if (a.id == area.id) a = area;
    }
  } else {
    p->focus_areas.push_back(area);
  }
  if (auto stored = save_profile(ctx, std::move(*p)); !stored) return fail(std::move(stored.error()));
  // The area is already saved at this point, so an error here reports a failed sync, not a
  // rejected area.
  if (auto st = sync_strategies(ctx, area); !st) return fail(std::move(st.error()));
  return area_view(ctx, area);
}

// Returns false, with nothing written, when no area has this id. Otherwise the area leaves the
// profile first, and its strategies, hits and status row follow.
Result<bool> delete_area(AppContext& ctx, std::string_view id) {
  const auto guard = editorial::profile::profile_lock();
  auto p = profile(ctx);
  if (!p) return fail(std::move(p.error()));
  const auto before = p->focus_areas.size();
  std::erase_if(p->focus_areas, [&](const FocusArea& a) { return a.id == id; });
  if (p->focus_areas.size() == before) return false;
  if (auto stored = save_profile(ctx, std::move(*p)); !stored) return fail(std::move(stored.error()));
  auto list = strategies::of_area(ctx, id);
  if (!list) return fail(std::move(list.error()));
  for (const auto& s : *list) {
    if (auto st = strategies::delete_with_state(ctx, s.id); !st) return fail(std::move(st.error()));
  }
  if (auto st = sql::exec(ctx, "DELETE FROM novelty_hits WHERE focus_area_id = ?", id); !st) {
    return fail(std::move(st.error()));
  }
  if (auto st = sql::exec(ctx, "DELETE FROM library_focus_area_meta WHERE area_id = ?", id); !st) {
    return fail(std::move(st.error()));
  }
  return true;
}

Status set_occupation(AppContext& ctx, std::string_view occupation) {
  std::string text = collapse(occupation);
  // The length is measured after collapsing the white space. An empty text is accepted and clears
  // the occupation.
  if (textutil::char_count(text) > kMaxOccupationChars) {
    return fail(AppError::invalid("Descríbelo en menos de 200 caracteres; podrás ampliarlo en Perfil."));
  }
  const auto guard = editorial::profile::profile_lock();
  auto p = profile(ctx);
  if (!p) return fail(std::move(p.error()));
  // Saving the same text again writes nothing, so updated_at does not move.
  if (p->occupation == text) return {};
  p->occupation = std::move(text);
  if (auto stored = save_profile(ctx, std::move(*p)); !stored) return fail(std::move(stored.error()));
  return {};
}

// Only the first call counts: later ones succeed and keep the first date. Whether it was skipped
// goes to the log and is not stored.
Status complete_onboarding(AppContext& ctx, bool skipped) {
  const auto guard = editorial::profile::profile_lock();
  auto p = profile(ctx);
  if (!p) return fail(std::move(p.error()));
  if (p->onboarding_completed_at) return {};
  p->onboarding_completed_at = contracts::ids::now_ts();
  if (auto stored = save_profile(ctx, std::move(*p)); !stored) return fail(std::move(stored.error()));
  spdlog::info("bienvenida vista skipped={}", skipped);
  return {};
}

Result<bool> dev_reset(AppContext& ctx) {
  auto p = profile(ctx);
  if (!p) return fail(std::move(p.error()));
  // The loop runs over its own copy of the profile, because delete_area reads and saves the
  // profile itself. That call also takes the profile lock, so none is held here.
  for (const auto& a : p->focus_areas) {
    if (auto gone = delete_area(ctx, a.id); !gone) return fail(std::move(gone.error()));
  }
  {
    const auto guard = editorial::profile::profile_lock();
    // Read again because the deletions changed the stored profile; saving the first copy would
    // bring the areas back.
    auto now = profile(ctx);
    if (!now) return fail(std::move(now.error()));
    now->occupation.clear();
    now->onboarding_completed_at.reset();
    if (auto stored = save_profile(ctx, std::move(*now)); !stored) return fail(std::move(stored.error()));
  }
  // Emptying whole tables also removes rows that belong to no area of the profile. Without stored
  // descriptors, save refuses new terms until remember has stored them again.
  for (const char* text : {"DELETE FROM library_mesh_descriptors", "DELETE FROM library_focus_area_meta",
                           "DELETE FROM novelty_strategy_state", "DELETE FROM novelty_hits"}) {
    if (auto st = sql::exec(ctx, text); !st) return fail(std::move(st.error()));
  }
  return true;
}

}  // namespace library::areas
