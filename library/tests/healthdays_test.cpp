/*
 * Checks the yearly table of health days, the search that turns its rows into dated occurrences
 * within a range, and the command that answers the table as JSON. The first tests use the built-in
 * table, whose order and count the command test relies on as well; the leap-day test builds a
 * small table of its own and passes it to the same search. Results are compared as "date slug"
 * strings, so one comparison covers both the dates and their order.
 */
#include "library/healthdays/healthdays.hpp"

#include <gtest/gtest.h>

#include "library/tests/library_fixture.hpp"

namespace healthdays_test {

namespace hd = library::healthdays;
namespace tu = library::textutil;

// The parse result is dereferenced unchecked, so pass only text that is a valid date.
tu::Date d(const char* text) { return *tu::parse_date(text); }

std::vector<std::string> slugs(const std::vector<hd::Occurrence>& occ) {
  std::vector<std::string> out;
  for (const auto& o : occ) out.push_back(tu::format_date(o.date) + " " + o.day->slug);
  return out;
}

TEST(HealthDays, TableAndRecords) {
  const auto& all = hd::all();
  ASSERT_EQ(all.size(), 26u);
  EXPECT_EQ(&all, &hd::all());
  EXPECT_EQ(all.front().slug, "world-ntd-day");
  EXPECT_EQ(all.back().name, "Día de la Cobertura Sanitaria Universal");
  for (const auto& h : all) {
    EXPECT_EQ(h.source_url, "https://www.who.int/campaigns/" + h.slug);
    EXPECT_EQ(h.verified_on, "2026-11-21");
    EXPECT_EQ(h.organization, "Organización Mundial de la Salud (OMS)");
    const bool week = h.slug == "world-immunization-week" || h.slug == "world-breastfeeding-week" ||
                      h.slug == "world-amr-awareness-week";
    EXPECT_EQ(h.end_day.has_value(), week) << h.slug;
  }
}

TEST(HealthDays, OccurrenceRanges) {
  auto year = hd::occurrences(d("2025-01-01"), d("2025-12-31"));
  ASSERT_EQ(year.size(), 26u);
  EXPECT_EQ(slugs(year)[0], "2025-01-30 world-ntd-day");
  EXPECT_EQ(slugs(year)[1], "2025-01-30 world-leprosy-day");
  // The range crosses the new year: the January rows must be dated 2025, not with the year of the
  // range's start.
  EXPECT_EQ(slugs(hd::occurrences(d("2024-12-20"), d("2025-01-31"))),
            (std::vector<std::string>{"2025-01-30 world-ntd-day", "2025-01-30 world-leprosy-day"}));
  auto two = hd::occurrences(d("2025-01-01"), d("2026-12-31"));
  ASSERT_EQ(two.size(), 52u);
  EXPECT_TRUE(std::is_sorted(two.begin(), two.end(), [](const auto& a, const auto& b) {
    return std::chrono::sys_days{a.date} < std::chrono::sys_days{b.date};
  }));
  // A week counts by its first day alone: the immunization week, dated 24 April, is not reported
  // for a range that starts on the 26th.
  EXPECT_TRUE(hd::occurrences(d("2025-04-26"), d("2025-04-30")).empty());
  EXPECT_EQ(slugs(hd::occurrences(d("2025-04-24"), d("2025-04-24"))),
            (std::vector<std::string>{"2025-04-24 world-immunization-week"}));
  EXPECT_TRUE(hd::occurrences(d("2025-04-25"), d("2025-04-24")).empty());
}

TEST(HealthDays, FixtureTableWithLeapDay) {
  // The rows are out of calendar order on purpose, so the result shows sorting by date. 2023 has
  // no 29 February, so "leap" gives nothing that year and appears only in 2024.
  const hd::Row rows[] = {{"leap", "Zeta", 2, 29, std::nullopt},
                          {"eve", "alfa", 12, 31, std::nullopt},
                          {"new", "Nuevo", 1, 1, 3}};
  const auto days = hd::build(rows);
  EXPECT_EQ(slugs(hd::occurrences(d("2023-02-01"), d("2024-03-01"), days)),
            (std::vector<std::string>{"2023-12-31 eve", "2024-01-01 new", "2024-02-29 leap"}));
  EXPECT_TRUE(hd::occurrences(d("2025-01-02"), d("2025-01-03"), days).empty());
}

class HealthDaysCommand : public library_test::LibraryTest {};

TEST_F(HealthDaysCommand, AnswersTheTableInOrder) {
  auto out = ok("library.health_days");
  ASSERT_TRUE(out.is_array());
  ASSERT_EQ(out.size(), 26u);
  EXPECT_EQ(out[0]["slug"], "world-ntd-day");
  EXPECT_TRUE(out[0]["end_day"].is_null());
  // The table has three entries with an end_day, and these zero-based positions are where they
  // stand; inserting a row before them shifts the checks.
  EXPECT_EQ(out[6]["end_day"], 30);
  EXPECT_EQ(out[14]["end_day"], 7);
  EXPECT_EQ(out[22]["end_day"], 24);
  expect_invalid_args("library.health_days", nlohmann::json::array({1}));
}

}  // namespace healthdays_test
