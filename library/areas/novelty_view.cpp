/*
 * Builds the view of novelties from stored search hits and turns one of its items into an idea.
 * The list function gathers the areas and strategies of the profile, walks the hits by position,
 * merges those that show the same work into groups, then sorts the groups and splits them into
 * guidelines and articles. Alerts come from the last outcome of the enabled strategies. The
 * to_idea function first looks for an idea that already covers the source, and otherwise runs list
 * again to learn which strategies brought it, so a new idea needs an item that the view shows at
 * that moment.
 */
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "contracts/ids.hpp"
#include "core/projects/identity.hpp"
#include "core/settings/settings.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_library.hpp"
#include "library/areas/novelties.hpp"
#include "library/feeds/feeds.hpp"
#include "library/ranking/ranking.hpp"
#include "library/textutil/textutil.hpp"

namespace library::areas::novelties {

using contracts::AppError;
using contracts::Idea;
using contracts::IdeaOrigin;
using contracts::fail;
using contracts::evidence::SourceNotice;
using contracts::evidence::TextAvailability;

namespace {

// Shown in an alert when a strategy failed but has no error text stored.
constexpr std::string_view kNoError = "La última consulta no se completó.";

struct Hit {
  std::string strategy_id;
  std::string source_id;
  std::int64_t position = 0;
  std::string first_seen_at;
  std::string last_seen_at;
};

// The order of the rows matters to list: the first hit of a work founds its group and gives the
// first reason, which to_idea later quotes. The columns after position only break ties, so equal
// positions come out the same way on each call.
Result<std::vector<Hit>> read_hits(AppContext& ctx) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(
      **lease,
      "SELECT strategy_id, source_id, position, first_seen_at, last_seen_at FROM novelty_hits "
      "ORDER BY position, source_id, first_seen_at, strategy_id");
  if (!st) return fail(std::move(st.error()));
  std::vector<Hit> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    Hit h;
    h.strategy_id = st->column_text(0).value_or("");
    h.source_id = st->column_text(1).value_or("");
    h.position = st->column_int64(2);
    h.first_seen_at = st->column_text(3).value_or("");
    h.last_seen_at = st->column_text(4).value_or("");
    out.push_back(std::move(h));
  }
  return out;
}

// The source of a hit with its title's word set, made once per source.
struct Found {
  SourceRecord source;
  std::vector<std::uint32_t> words;
};

// One work as the view shows it. The found pointer refers to an entry of the source cache in list
// and must not outlive it; key is the sort rank, where the smallest pair comes first.
struct Group {
  const Found* found = nullptr;
  std::vector<NoveltyReason> reasons;
  std::string first_seen_at;
  std::pair<bool, std::int64_t> key;
};

// Two records of one provider with different ids stay apart, however alike their titles. Across
// providers the years must be equal, and two missing years count as equal. The word sets must then
// overlap by 0.9: 19 shared words out of 20 distinct ones give 0.95 and match, while 8 out of 10
// give 0.8 and do not.
bool same_work(const Found& a, const Found& b) {
  if (a.source.id == b.source.id) return true;
  if (a.source.provider == b.source.provider || a.source.year != b.source.year) return false;
  return textutil::jaccard(a.words, b.words) >= 0.9f;
}

// The later of two timestamps by their instants; a text that does not read loses to one that does.
bool later(const std::string& a, const std::optional<std::string>& than) {
  if (!than) return true;
  const auto x = ranking::parse_rfc3339(a);
  const auto y = ranking::parse_rfc3339(*than);
  if (x && y) return *x > *y;
  // Exactly one of the two reads as a timestamp here, and that one wins; when neither does, the
  // texts themselves are compared.
  if (x || y) return x.has_value();
  return a > *than;
}

// Unlike later, a single unreadable timestamp is enough to fall back to comparing the texts.
bool earlier(const std::string& a, const std::string& than) {
  const auto x = ranking::parse_rfc3339(a);
  const auto y = ranking::parse_rfc3339(than);
  if (x && y) return *x < *y;
  return a < than;
}

std::string_view availability_sentence(TextAvailability t) {
  switch (t) {
    case TextAvailability::MetadataOnly:
      return "Solo se han consultado los metadatos.";
    case TextAvailability::Abstract:
      return "Solo se han consultado título y resumen; la lectura completa no se ha realizado.";
    case TextAvailability::FullText:
      break;
  }
  return "Texto completo disponible legalmente.";
}

}  // namespace

// With an area id, only the strategies of that area, and so only their hits and alerts, enter the
// view. The list of areas stays complete either way. A failed read ends the call with its error;
// no partial view is returned.
Result<NoveltiesView> list(AppContext& ctx, const std::optional<std::string>& focus_area_id) {
  auto p = profile(ctx);
  if (!p) return fail(std::move(p.error()));
  NoveltiesView out;
  std::unordered_map<std::string, std::string> labels;
  for (const auto& area : p->focus_areas) {
    auto v = area_view(ctx, area);
    if (!v) return fail(std::move(v.error()));
    out.areas.push_back({area.id, area.label, v->mesh_status});
    labels[area.id] = area.label;
    if (!focus_area_id || *focus_area_id == area.id) {
      for (auto& s : v->strategies) out.strategies.push_back(std::move(s));
    }
  }
  // The pointers refer to elements of out.strategies, so that vector must not grow or be reordered
  // while this map is in use.
  std::unordered_map<std::string, const StrategyView*> by_strategy;
  for (const auto& s : out.strategies) by_strategy[s.strategy.id] = &s;

  auto hits = read_hits(ctx);
  if (!hits) return fail(std::move(hits.error()));
  auto ideas = ctx.store->list_all<Idea>(kKnownIdeas);
  if (!ideas) return fail(std::move(ideas.error()));

  textutil::WordIds word_ids;
  // Groups keep pointers to the values in this map, which stay valid as it grows because an
  // unordered_map does not move its elements on rehash. An empty optional records that the source
  // is not in the store, so further hits on it skip the lookup.
  std::unordered_map<std::string, std::optional<Found>> sources;
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> group_of_source;
  std::map<std::optional<std::int32_t>, std::vector<std::size_t>> groups_of_year;
  for (const auto& h : *hits) {
    const auto sv = by_strategy.find(h.strategy_id);
    // Hits of a strategy that is disabled, no longer exists or belongs to an area filtered out are
    // passed over.
    if (sv == by_strategy.end() || !sv->second->strategy.enabled) continue;
    auto cached = sources.find(h.source_id);
    if (cached == sources.end()) {
      auto got = ctx.store->find<SourceRecord>(h.source_id);
      if (!got) return fail(std::move(got.error()));
      std::optional<Found> f;
      if (*got) {
        auto words = word_ids.set_of((*got)->title);
        f = Found{std::move(**got), std::move(words)};
      }
      cached = sources.emplace(h.source_id, std::move(f)).first;
    }
    if (!cached->second) continue;
    const Found& found = *cached->second;
    const SearchStrategy& s = sv->second->strategy;
    const auto label = labels.find(s.focus_area_id);
    NoveltyReason reason{s.id,
                         s.focus_area_id,
                         label == labels.end() ? std::string() : label->second,
                         s.provider,
                         sv->second->provider_label,
                         s.purpose,
                         s.explanation,
                         sv->second->resolved_query,
                         h.first_seen_at,
                         h.last_seen_at};
    // False sorts before true, so PubMed hits rank ahead of other providers whatever their
    // position: {false, 7} comes before {true, 0}.
    const std::pair<bool, std::int64_t> key{s.provider != strategies::kPubmed, h.position};
    // The first group, in creation order, of the same source or of the same work from another
    // provider: only groups of the same year can match by title.
    std::size_t at = groups.size();
    // Only the source that founded a group is in this map; one that joined by its title is matched
    // by title again on its next hit.
    if (const auto same = group_of_source.find(found.source.id); same != group_of_source.end()) at = same->second;
    auto& of_year = groups_of_year[found.source.year];
    for (const std::size_t i : of_year) {
      // Indices in of_year ascend, so once i reaches at no earlier group is left that could take
      // the hit.
      if (i >= at) break;
      if (same_work(*groups[i].found, found)) {
        at = i;
        break;
      }
    }
    if (at == groups.size()) {
      group_of_source.emplace(found.source.id, at);
      of_year.push_back(at);
      groups.push_back({&found, {std::move(reason)}, h.first_seen_at, key});
      continue;
    }
    const auto g = groups.begin() + static_cast<std::ptrdiff_t>(at);
    // A strategy is listed once per group, though it may bring two records that both match the
    // work. The second still counts for the date and the rank below.
    const bool held = std::any_of(g->reasons.begin(), g->reasons.end(),
                                  [&](const NoveltyReason& r) { return r.strategy_id == s.id; });
    if (!held) g->reasons.push_back(std::move(reason));
    if (earlier(h.first_seen_at, g->first_seen_at)) g->first_seen_at = h.first_seen_at;
    // The group may move up in rank, but the record it shows remains the one that founded it.
    if (key < g->key) g->key = key;
  }
  // The source id settles equal keys. The indices kept in group_of_source and groups_of_year no
  // longer fit the vector after this.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.found->source.id < b.found->source.id;
  });

  // Keys and values point into ideas, which must stay unchanged while the map is used. When
  // several ideas cite one source, emplace keeps the first.
  std::unordered_map<std::string_view, const std::string*> idea_of;
  for (const auto& idea : *ideas) {
    for (const auto& sid : idea.source_ids) idea_of.emplace(sid, &idea.id);
  }
  for (auto& g : groups) {
    NoveltyItem item;
    item.source = g.found->source;
    item.reasons = std::move(g.reasons);
    item.first_seen_at = std::move(g.first_seen_at);
    if (const auto i = idea_of.find(item.source.id); i != idea_of.end()) item.idea_id = *i->second;
    // One guideline reason is enough to place the whole item among the guidelines, even if other
    // strategies found it too.
    const bool guideline = std::any_of(item.reasons.begin(), item.reasons.end(), [](const NoveltyReason& r) {
      return r.purpose == StrategyPurpose::Guidelines;
    });
    (guideline ? out.guidelines : out.articles).push_back(std::move(item));
  }

  for (const auto& sv : out.strategies) {
    const auto& s = sv.strategy;
    // This stands before the enabled check, so a disabled strategy still counts towards the date
    // of the last success.
    if (sv.last_success_at && later(*sv.last_success_at, out.last_success_at)) out.last_success_at = sv.last_success_at;
    if (!s.enabled || !s.last_outcome) continue;
    NetOutcome outcome;
    if (*s.last_outcome == "ERROR") {
      outcome = NetOutcome::Error;
    } else if (*s.last_outcome == "RATE_LIMITED") {
      outcome = NetOutcome::RateLimited;
    } else if (*s.last_outcome == "OFFLINE") {
      outcome = NetOutcome::Offline;
    } else {
      continue;
    }
    const std::string message = sv.last_error.value_or(std::string(kNoError));
    const auto a = std::find_if(out.alerts.begin(), out.alerts.end(), [&](const NoveltyAlert& x) {
      return x.provider == s.provider && x.outcome == outcome && x.message == message;
    });
    // Failures with the same provider, outcome and message share one alert: three strategies
    // stopped by the same offline message give one alert with a count of 3. Its next attempt is
    // that of the first strategy met.
    if (a != out.alerts.end()) {
      ++a->strategies;
    } else {
      out.alerts.push_back({s.provider, sv.provider_label, outcome, message, sv.next_attempt_at, 1});
    }
  }
  out.offline_mode = ctx.egress && ctx.egress->offline_mode();
  auto on = core::settings::get_or<bool>(*ctx.db, kAutoRefreshKey, true);
  if (!on) return fail(std::move(on.error()));
  out.auto_refresh = *on;
  out.note = std::string(kReminder);
  return out;
}

// Joins only the parts that are present. Two authors, the first with family name A, no journal and
// the year 2021 give "A et al. · 2021. " followed by the availability sentence.
std::string summary(const SourceRecord& s) {
  std::vector<std::string> parts;
  if (!s.authors.empty()) parts.push_back(s.authors.front().family + (s.authors.size() > 1 ? " et al." : ""));
  if (s.journal) parts.push_back(*s.journal);
  if (s.year) parts.push_back(std::to_string(*s.year));
  return fmt::format("{}. {}", fmt::join(parts, " · "), availability_sentence(s.text_availability));
}

std::vector<std::string> notice_tags(const SourceRecord& s) { return feeds::notice_tags(s.notices); }

// The flag in the result tells whether an idea was created: false comes with the id of the
// existing one, true with the id of the new one.
Result<NoveltyIdeaResult> to_idea(AppContext& ctx, std::string_view source_id) {
  auto source = ctx.store->find<SourceRecord>(source_id);
  if (!source) return fail(std::move(source.error()));
  if (!*source) return fail(AppError::not_found("source"));
  auto ideas = ctx.store->list_all<Idea>(kKnownIdeas);
  if (!ideas) return fail(std::move(ideas.error()));
  std::vector<feeds::KnownIdea> known;
  known.reserve(ideas->size());
  for (auto& idea : *ideas) {
    feeds::KnownIdea k;
    for (const auto& sid : idea.source_ids) {
      auto got = ctx.store->find<SourceRecord>(sid);
      if (!got) return fail(std::move(got.error()));
      // A source that an idea cites but the store no longer holds is left out of the comparison;
      // the idea itself still takes part.
      if (*got) k.sources.push_back(std::move(**got));
    }
    // The idea is moved only now because the loop above reads its source_ids.
    k.idea = std::move(idea);
    known.push_back(std::move(k));
  }
  if (auto dup = feeds::find_duplicate(feeds::KnownIdeas(std::move(known)), **source)) {
    return NoveltyIdeaResult{dup->idea_id, false};
  }
  // No area filter, so the item is found whichever area brought it.
  auto view = list(ctx, std::nullopt);
  if (!view) return fail(std::move(view.error()));
  const NoveltyItem* item = nullptr;
  for (const auto* items : {&view->guidelines, &view->articles}) {
    for (const auto& it : *items) {
      // The match is on the record an item shows, so the id of a record merged into another one's
      // group is not found here.
      if (!item && it.source.id == source_id) item = &it;
    }
  }
  if (!item) {
    return fail(AppError::not_found("novedad")
                    .with_recovery("Actualiza las novedades: puede que la estrategia que la trajo ya no esté activa."));
  }
  const auto any = [&](auto pred) { return std::any_of(item->reasons.begin(), item->reasons.end(), pred); };
  // Guideline outranks PubMed, and this value remains when neither applies. An item found by a
  // PubMed strategy and a guidelines strategy gets Guideline.
  IdeaOrigin origin = IdeaOrigin::Openalex;
  if (any([](const NoveltyReason& r) { return r.purpose == StrategyPurpose::Guidelines; })) {
    origin = IdeaOrigin::Guideline;
  } else if (any([](const NoveltyReason& r) { return r.provider == strategies::kPubmed; })) {
    origin = IdeaOrigin::PubmedQuery;
  }
  // There is at least one reason, since list creates each group with one. It belongs to the hit
  // that founded the group and decides the line and the rationale of the idea.
  const NoveltyReason& first = item->reasons.front();
  auto p = profile(ctx);
  if (!p) return fail(std::move(p.error()));
  std::optional<std::string> line_id;
  for (const auto& area : p->focus_areas) {
    if (area.id == first.focus_area_id) {
      line_id = area.line_id;
      break;
    }
  }
  auto me = core::projects::ensure_identity(*ctx.db);
  if (!me) return fail(std::move(me.error()));
  const SourceRecord& src = item->source;
  Idea idea;
  idea.id = contracts::ids::new_id();
  idea.identity_id = me->id;
  idea.line_id = std::move(line_id);
  idea.title = src.title;
  idea.summary = summary(src);
  idea.origin = origin;
  idea.origin_ref = src.canonical_url;
  idea.origin_date = src.retrieved_at;
  idea.rationale = fmt::format("La trajo tu estrategia de {} para el área «{}». Consulta enviada: {}",
                               first.provider_label, first.area_label, first.query);
  idea.source_ids = {src.id};
  idea.status = contracts::IdeaStatus::New;
  idea.priority = 3;
  idea.relevance = 50.0f;
  idea.tags = notice_tags(src);
  idea.created_at = idea.updated_at = contracts::ids::now_ts();
  if (auto st = ctx.store->put(idea); !st) return fail(std::move(st.error()));
  return NoveltyIdeaResult{idea.id, true};
}

}  // namespace library::areas::novelties
