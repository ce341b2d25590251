// The built-in calendar of the World Health Organization's health awareness days and weeks, with
// their Spanish names: the table, the records built from it once for the life of the program, the
// occurrences of the days in a range of dates and the command "library.health_days".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "library/textutil/textutil.hpp"

namespace library::healthdays {

// The host and path of the organisation's campaign pages; a day's address adds "/" and its slug.
inline constexpr std::string_view kCampaignBase = "https://www.who.int/campaigns";
inline constexpr std::string_view kVerifiedOn = "2026-11-21";
inline constexpr std::string_view kOrganization = "Organización Mundial de la Salud (OMS)";

// One row of the built-in table: a day repeats every year on the same month and day; a week-long
// observance also names its last day, in the same month.
struct Row {
  std::string_view slug;
  std::string_view name;
  std::uint8_t month;
  std::uint8_t day;
  std::optional<std::uint8_t> end_day;
};

struct HealthDay {
  std::string slug;
  std::string name;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::optional<std::uint8_t> end_day;
  std::string source_url;
  std::string verified_on;
  std::string organization;

  friend bool operator==(const HealthDay&, const HealthDay&) = default;
};
LUMI_JSON_RECORD(HealthDay, slug, name, month, day, end_day, source_url, verified_on, organization)
LUMI_JSON_EXTERN(HealthDay)

// The 26 rows, in table order.
std::span<const Row> table();
// The records of a table, in its order.
std::vector<HealthDay> build(std::span<const Row> rows);
// The 26 built-in days in table order, built once by the first caller and shared.
const std::vector<HealthDay>& all();

struct Occurrence {
  textutil::Date date;
  const HealthDay* day = nullptr;
};

// Every (date, day) with from <= date <= to, once per year of the range, by date; days of one
// date keep the order of `days`. A date that does not exist in a year (29 February) is skipped;
// an inverted range gives nothing. The end day plays no part.
std::vector<Occurrence> occurrences(const textutil::Date& from, const textutil::Date& to,
                                    const std::vector<HealthDay>& days = all());

}  // namespace library::healthdays
