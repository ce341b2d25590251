/*
 * Runs one refresh pass that turns stored publications, health days and provider searches into
 * ideas. The known ideas are loaded first into a Run, which also takes in the ideas the pass
 * makes, so a later stage sees what an earlier one created. Own publications come first, then
 * health days, then the provider feeds of the chosen lines one by one, and feed outcomes go to the
 * feed table as they happen. A store error ends the pass, while a failed search is recorded and
 * the loop moves on. The time of the last refresh is written only after the loop has finished.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>

#include "contracts/ids.hpp"
#include "core/egress/firewall.hpp"
#include "core/projects/identity.hpp"
#include "core/settings/settings.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_library.hpp"
#include "library/feeds/feeds.hpp"
#include "library/healthdays/healthdays.hpp"
#include "library/ranking/ranking.hpp"
#include "library/textutil/textutil.hpp"

namespace library::feeds {

namespace {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::evidence::SourceProvider;

// Indexed by month number minus one, so the order must stay that of the calendar.
constexpr std::string_view kMonths[] = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                        "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};

// The longest 64-bit value takes 20 characters with its sign, so the buffer cannot run short.
std::string number_text(std::int64_t v) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

textutil::Date utc_today() {
  return textutil::Date(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
}

// Keeps the order but drops blank entries, so the result may be shorter than the input or empty.
std::vector<std::string> trimmed_nonempty(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    const auto v = textutil::trim_ws(t);
    if (!v.empty()) out.emplace_back(v);
  }
  return out;
}

// Any one of three signs is enough: the record came from ORCID, ORCID confirmed it, or an author
// carries the user's ORCID iD.
bool is_own_publication(const SourceRecord& s, const contracts::Identity& me) {
  if (s.provider == SourceProvider::Orcid) return true;
  if (std::find(s.confirmed_by.begin(), s.confirmed_by.end(), SourceProvider::Orcid) != s.confirmed_by.end()) {
    return true;
  }
  // Without an iD of the user's own, the authors are not compared at all, so two unset values can
  // never count as a match.
  if (!me.orcid_id) return false;
  return std::any_of(s.authors.begin(), s.authors.end(), [&](const auto& a) { return a.orcid == me.orcid_id; });
}

// The known ideas: the most recently updated ones with the sources of their ids that exist, in
// the order of the ids. Each source is read once however many ideas link it.
Result<KnownIdeas> load_known(AppContext& ctx) {
  auto ideas = ctx.store->list_all<Idea>(kKnownIdeas);
  if (!ideas) return fail(std::move(ideas.error()));
  // An id that has no stored source is remembered too, as an empty optional, so it is not looked
  // up again.
  std::map<std::string, std::optional<SourceRecord>, std::less<>> read;
  KnownIdeas known;
  for (auto& idea : *ideas) {
    std::vector<SourceRecord> sources;
    for (const auto& id : idea.source_ids) {
      auto it = read.find(id);
      if (it == read.end()) {
        auto found = ctx.store->find<SourceRecord>(id);
        if (!found) return fail(std::move(found.error()));
        it = read.emplace(id, std::move(*found)).first;
      }
      // Copied rather than moved, because a later idea may link the same cached source.
      if (it->second) sources.push_back(*it->second);
    }
    known.add(std::move(idea), std::move(sources));
  }
  return known;
}

// The end day is printed with the month of the start day: 24 April with end day 30 gives "del 24
// al 30 de abril".
std::string day_text(const healthdays::HealthDay& h, const textutil::Date& d) {
  const std::string month(kMonths[static_cast<unsigned>(d.month()) - 1]);
  const std::string day = number_text(static_cast<unsigned>(d.day()));
  if (h.end_day) return "del " + day + " al " + number_text(*h.end_day) + " de " + month;
  return day + " de " + month;
}

Idea health_day_idea(const std::string& identity_id, const healthdays::HealthDay& h, const textutil::Date& d,
                     const textutil::Date& today, const std::string& key) {
  const std::string year = number_text(static_cast<int>(d.year()));
  // Whole calendar days: from 1 March to 7 April is 37, and a day that falls today gives 0.
  const auto days = (std::chrono::sys_days(d) - std::chrono::sys_days(today)).count();
  Idea idea;
  idea.id = contracts::ids::new_id();
  idea.identity_id = identity_id;
  idea.title = h.name;
  idea.summary = "Efeméride oficial de la " + h.organization + ": " + day_text(h, d) + " de " + year +
                 ". Fuente comprobada el " + h.verified_on + ".";
  idea.origin = IdeaOrigin::HealthDay;
  idea.origin_ref = h.source_url;
  idea.origin_date = textutil::format_date(d) + "T00:00:00Z";
  idea.rationale = "Faltan " + number_text(days) +
                   " días para esta efeméride; la fecha y el origen figuran en la web oficial enlazada.";
  idea.status = contracts::IdeaStatus::New;
  idea.priority = 3;
  idea.relevance = 50.0f;
  // The key must be among the tags: refresh looks it up with has_tag to see that this occurrence
  // already has an idea.
  idea.tags = {"efeméride", key};
  idea.created_at = idea.updated_at = contracts::ids::now_ts();
  return idea;
}

// The provider as a rationale names it (step texts and messages use the registry name).
std::string provider_label(std::string_view kind) { return kind == "openalex" ? "OpenAlex" : "Crossref"; }

}  // namespace

// The target is part of a feed's key, so editing a query or one of the first four keywords starts
// a new row with no wait carried over. Keywords " asma ", "" and "tos" give the target "asma tos".
std::vector<ProviderFeed> provider_feeds(const std::vector<EditorialLine>& lines) {
  std::vector<ProviderFeed> feeds;
  for (const auto& line : lines) {
    for (const auto& q : trimmed_nonempty(line.pubmed_queries)) {
      feeds.push_back({line, "pubmed", q, "Resultado de tu ecuación PubMed «" + q + "» en la línea «" + line.name + "».",
                       IdeaOrigin::PubmedQuery});
    }
    auto words = trimmed_nonempty(line.keywords);
    // Cut after trimming, so blank entries do not use up any of the four places.
    if (words.size() > 4) words.resize(4);
    // A line without keywords still keeps the PubMed feeds added above.
    if (words.empty()) continue;
    std::string keywords;
    for (const auto& w : words) keywords += (keywords.empty() ? "" : " ") + w;
    for (const auto& [kind, origin] : {std::pair{"openalex", IdeaOrigin::Openalex}, std::pair{"crossref", IdeaOrigin::Crossref}}) {
      feeds.push_back({line, kind, keywords,
                       provider_label(kind) + " lo devuelve para las palabras clave «" + keywords + "» de la línea «" +
                           line.name + "».",
                       origin});
    }
  }
  return feeds;
}

// Ideas and feed rows stored before an error or a cancellation stay, since nothing here rolls them
// back. A run limited to one line still goes through own publications and health days.
Result<IdeasRefreshResult> refresh(AppContext& ctx, const IdeasRefreshArgs& args,
                                   contracts::traits::ProgressSink& progress) {
  auto me = core::projects::ensure_identity(*ctx.db);
  if (!me) return fail(std::move(me.error()));
  auto known = load_known(ctx);
  if (!known) return fail(std::move(known.error()));
  Run run(ctx, me->id, std::move(*known));
  auto& result = run.result();
  // A context without an egress object counts as online.
  result.offline = ctx.egress && ctx.egress->offline_mode();

  auto all_lines = ctx.store->list_all<EditorialLine>(kActiveLines);
  if (!all_lines) return fail(std::move(all_lines.error()));
  std::vector<EditorialLine> lines;
  for (auto& l : *all_lines) {
    if (l.archived || (args.line_id && l.id != *args.line_id)) continue;
    lines.push_back(std::move(l));
  }

  // Own publications.
  (void)progress.report(0.05f, "Publicaciones propias");
  auto sources = ctx.store->list_all<SourceRecord>(kOwnSources);
  if (!sources) return fail(std::move(sources.error()));
  std::uint32_t own = 0;
  for (const auto& s : *sources) {
    if (!is_own_publication(s, *me)) continue;
    // The first line with a keyword in the title is taken; when none matches, the pointer stays
    // null and the publication is considered without a line.
    const EditorialLine* line = nullptr;
    for (const auto& l : lines) {
      if (std::any_of(l.keywords.begin(), l.keywords.end(),
                      [&](const std::string& k) { return textutil::contains_term(s.title, k); })) {
        line = &l;
        break;
      }
    }
    auto made = run.consider(s, line, IdeaOrigin::OwnPublication, kOwnRationale);
    if (!made) return fail(std::move(made.error()));
    own += *made ? 1 : 0;
  }
  // The count is of ideas made in this run, not of publications looked at.
  if (auto st = feed_ok(ctx, "own", std::nullopt, "own", "Publicaciones propias (ORCID)", own); !st) {
    return fail(std::move(st.error()));
  }

  // Health days of the next 45 days.
  (void)progress.report(0.10f, "Efemérides sanitarias");
  std::optional<textutil::Date> given = args.today ? textutil::parse_date(*args.today) : std::nullopt;
  // A date that is absent or cannot be parsed falls back to the current UTC day.
  const textutil::Date today = given ? *given : utc_today();
  const textutil::Date last = textutil::add_days(today, kHealthDayHorizon).value_or(today);
  std::uint32_t days = 0;
  for (const auto& o : healthdays::occurrences(today, last)) {
    // The year is in the key, so the same health day gets a new idea each year but only one within
    // a year.
    const std::string key = "efeméride:" + o.day->slug + ":" + number_text(static_cast<int>(o.date.year()));
    if (run.known().has_tag(key)) continue;
    Idea idea = health_day_idea(run.identity_id(), *o.day, o.date, today, key);
    if (auto st = ctx.store->put(idea); !st) return fail(std::move(st.error()));
    // Comes after the store call because the idea is moved away here; its tag then guards the rest
    // of the run.
    run.add_known(std::move(idea), {});
    ++result.created;
    ++days;
  }
  if (auto st = feed_ok(ctx, "health_day", std::nullopt, "health_day", "Efemérides sanitarias (OMS)", days); !st) {
    return fail(std::move(st.error()));
  }

  // The provider feeds, one after another.
  const auto feeds = provider_feeds(lines);
  // Progress runs from 0.15 in equal steps: with four feeds the reports are 0.15, 0.3625, 0.575
  // and 0.7875.
  const std::size_t n = std::max<std::size_t>(feeds.size(), 1);
  // Read once, so that every feed is held to the same instant and the same search year, however
  // long the searches take. During 2026 that year is 2025.
  const auto reference = std::chrono::system_clock::now();
  const int search_year = static_cast<int>(textutil::Date(std::chrono::floor<std::chrono::days>(reference)).year()) - 1;
  // Splits the time into whole seconds and the nanoseconds left over: 1.5 s after the epoch
  // becomes 1 and 500,000,000.
  const contracts::ids::Instant reference_instant{
      std::chrono::duration_cast<std::chrono::seconds>(reference.time_since_epoch()).count(),
      static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(reference.time_since_epoch()).count() %
                                 1'000'000'000)};
  for (std::size_t i = 0; i < feeds.size(); ++i) {
    const ProviderFeed& f = feeds[i];
    // Cancellation is noticed only between feeds; a search under way and its records are finished
    // first.
    if (progress.is_cancelled()) return fail(AppError::cancelled());
    (void)progress.report(0.15f + 0.85f * static_cast<float>(i) / static_cast<float>(n), "Consultando " + f.kind);
    const std::string key = f.key();
    const std::optional<std::string> line_id = f.line.id;
    // Also true once an earlier feed has lost the connection. The remaining feeds are skipped
    // without touching their rows, so their failures and waits stand.
    if (result.offline) {
      ++result.feeds_skipped;
      continue;
    }
    auto provider = ctx.services.evidence_provider(f.kind);
    if (!provider) {
      ++result.feeds_skipped;
      // Uncounted, so no wait builds up and the feed is tried as soon as the provider is there.
      if (auto st = feed_failed(ctx, key, line_id, f.kind, f.target, kNoProvider, false); !st) {
        return fail(std::move(st.error()));
      }
      continue;
    }
    // A forced run ignores the waits. Otherwise a feed is skipped only while its time lies ahead;
    // at that exact instant, or with an unreadable time, it is searched.
    if (!args.forced()) {
      auto row = feed_get(ctx, key);
      if (!row) return fail(std::move(row.error()));
      if (*row && (*row)->next_attempt_at) {
        const auto until = ranking::parse_rfc3339(*(*row)->next_attempt_at);
        if (until && reference_instant < *until) {
          ++result.feeds_skipped;
          continue;
        }
      }
    }
    auto found = provider->search({f.target, search_year, kSearchMax});
    if (!found) {
      const AppError& e = found.error();
      // A redirect or name the firewall refused is that feed's fault, with its wait; only a lost
      // connection or a blocked request counts as being offline.
      const bool offline = (e.code == ErrorCode::Offline || e.code == ErrorCode::EgressBlocked) &&
                           !core::egress::refused_by_answer(e);
      // Being offline is not held against the feed: it gets no wait and can be tried in the next
      // run.
      if (auto st = feed_failed(ctx, key, line_id, f.kind, f.target, e.message, !offline); !st) {
        return fail(std::move(st.error()));
      }
      if (offline) {
        // Makes the loop skip every feed after this one.
        result.offline = true;
        ++result.feeds_skipped;
      } else {
        ++result.feeds_failed;
        result.messages.push_back(f.kind + ": " + e.message);
      }
      continue;
    }
    std::uint32_t made = 0;
    for (const auto& record : *found) {
      auto one = run.consider(record, &f.line, f.origin, f.rationale);
      // Leaves before feed_ok, so a feed whose records could not all be handled is not marked as a
      // success.
      if (!one) return fail(std::move(one.error()));
      made += *one ? 1 : 0;
    }
    if (auto st = feed_ok(ctx, key, line_id, f.kind, f.target, made); !st) return fail(std::move(st.error()));
    ++result.feeds_ok;
  }

  // Added after the loop, so it appears once whether the run began offline or lost the connection
  // midway.
  if (result.offline) result.messages.emplace_back(kOfflineNote);
  if (lines.empty()) result.messages.emplace_back(kNoLinesNote);
  // Written even when feeds failed or were skipped; a cancelled or aborted run leaves the earlier
  // time in place.
  if (auto st = core::settings::set(*ctx.db, kLastRefreshKey, contracts::ids::now_ts()); !st) {
    return fail(std::move(st.error()));
  }
  // One event for the whole run, sent even when no idea was made.
  ctx.events.entity_changed("idea", "refresh");
  return result;
}

// The handle serves as the progress sink, so a cancelled job is what the provider loop sees
// through is_cancelled. A payload that does not decode fails the job before anything is read or
// stored.
core::jobs::JobBody refresh_job() {
  return [](const core::jobs::Context& ctx, core::jobs::JobHandle& handle,
            const nlohmann::json& payload) -> Result<nlohmann::json> {
    auto args = contracts::json::from_value<IdeasRefreshArgs>(payload);
    if (!args) return fail(AppError::from_json(args.error().text()));
    auto result = refresh(*ctx, *args, handle);
    if (!result) return fail(std::move(result.error()));
    return contracts::json::to_value(*result);
  };
}

}  // namespace library::feeds
