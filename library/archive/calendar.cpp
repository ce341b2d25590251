/*
 * Builds one sorted list of dated entries for a range of days from three origins: scheduled
 * pieces, postponed ideas and health days. The two limits are parsed and checked first, then
 * written back as text so that stored dates can be compared with them as strings. A failed read
 * ends the call with its error, so the caller gets the whole list or none of it.
 */
#include <algorithm>

#include "contracts/idea_records.hpp"
#include "core/context/context.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_library.hpp"
#include "library/archive/archive.hpp"
#include "library/healthdays/healthdays.hpp"
#include "library/textutil/textutil.hpp"

namespace library::archive {

namespace tu = library::textutil;
using contracts::AppError;
using contracts::fail;

namespace {
// Limits the difference between the two dates, so a range may touch 801 calendar days when both
// ends are counted.
constexpr int kMaxRangeDays = 800;
}

Result<std::vector<CalendarEntry>> calendar(AppContext& ctx, const CalendarArgs& args) {
  auto from = tu::parse_date(args.from);
  if (!from) return fail(AppError::invalid("Fecha inicial no válida."));
  auto to = tu::parse_date(args.to);
  if (!to) return fail(AppError::invalid("Fecha final no válida."));
  // Going through sys_days makes the subtraction count real days across month ends and leap years:
  // 2024-02-28 to 2024-03-01 gives 2. The same day twice gives 0 and is accepted, while a reversed
  // range is negative and refused.
  const auto span = (std::chrono::sys_days{*to} - std::chrono::sys_days{*from}).count();
  if (span < 0 || span > kMaxRangeDays) return fail(AppError::invalid("El intervalo del calendario no es válido."));
  const std::string lo = tu::format_date(*from);
  const std::string hi = tu::format_date(*to);

  auto projects = project_map(ctx);
  if (!projects) return fail(std::move(projects.error()));
  auto pieces = core::store::list_pieces<ContentPiece>(*ctx.store, std::nullopt);
  if (!pieces) return fail(std::move(pieces.error()));
  std::vector<CalendarEntry> out;
  for (const auto& p : *pieces) {
    // Both ends are inclusive. Comparing text stands in for comparing dates, which holds only
    // while stored dates and format_date share one fixed-width, year-first form.
    if (!p.scheduled_for || *p.scheduled_for < lo || *p.scheduled_for > hi) continue;
    if (!projects->contains(p.project_id)) continue;
    out.push_back(CalendarEntry{*p.scheduled_for, "piece", p.id, p.title, p.status, p.review_status, p.kind,
                                p.project_id, std::nullopt});
  }
  auto ideas = ctx.store->list_by<contracts::Idea>("status", tu::enum_text(contracts::IdeaStatus::Postponed));
  if (!ideas) return fail(std::move(ideas.error()));
  for (const auto& i : *ideas) {
    if (!i.postponed_until || *i.postponed_until < lo || *i.postponed_until > hi) continue;
    out.push_back(CalendarEntry{*i.postponed_until, "idea", i.id, i.title, std::nullopt, std::nullopt,
                                i.suggested_kind, std::nullopt, std::nullopt});
  }
  for (const auto& o : healthdays::occurrences(*from, *to)) {
    out.push_back(CalendarEntry{tu::format_date(o.date), "health_day", o.day->slug, o.day->name, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, o.day->source_url});
  }
  // Entries with equal date and title keep the order in which they were added: piece, idea, health
  // day.
  std::stable_sort(out.begin(), out.end(), [](const CalendarEntry& a, const CalendarEntry& b) {
    if (a.date != b.date) return a.date < b.date;
    return a.title < b.title;
  });
  return out;
}

}  // namespace library::archive
