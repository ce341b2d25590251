/*
 * Holds a fixed table of yearly health days and answers which of them fall in a range of dates.
 * The rows are compile-time views; build copies them into records that own their text, and all
 * keeps one such list for the life of the program. occurrences places each record in every year of
 * the range and returns pointers into the list it was given, not copies.
 */
#include "library/healthdays/healthdays.hpp"

#include <algorithm>
#include <array>

#include "contracts/json/instantiate.hpp"

LUMI_JSON_INSTANTIATE(library::healthdays::HealthDay)

namespace library::healthdays {

namespace {

// The size is written by hand: one row too many does not compile, but one too few leaves an empty
// row with month 0, so change the number together with the rows. Row order matters, since it is
// the order of the records and settles ties such as the two days on 30 January.
constexpr std::array<Row, 26> kRows{{
    {"world-ntd-day", "Día Mundial de las Enfermedades Tropicales Desatendidas", 1, 30, std::nullopt},
    {"world-leprosy-day", "Día Mundial contra la Lepra", 1, 30, std::nullopt},
    {"world-hearing-day", "Día Mundial de la Audición", 3, 3, std::nullopt},
    {"world-tb-day", "Día Mundial de la Tuberculosis", 3, 24, std::nullopt},
    {"world-health-day", "Día Mundial de la Salud", 4, 7, std::nullopt},
    {"world-chagas-disease-day", "Día Mundial de la Enfermedad de Chagas", 4, 14, std::nullopt},
    {"world-immunization-week", "Semana Mundial de la Inmunización", 4, 24, 30},
    {"world-malaria-day", "Día Mundial del Paludismo", 4, 25, std::nullopt},
    {"world-hand-hygiene-day", "Día Mundial de la Higiene de las Manos", 5, 5, std::nullopt},
    {"world-no-tobacco-day", "Día Mundial Sin Tabaco", 5, 31, std::nullopt},
    {"world-food-safety-day", "Día Mundial de la Inocuidad de los Alimentos", 6, 7, std::nullopt},
    {"world-blood-donor-day", "Día Mundial del Donante de Sangre", 6, 14, std::nullopt},
    {"world-drowning-prevention-day", "Día Mundial para la Prevención de los Ahogamientos", 7, 25, std::nullopt},
    {"world-hepatitis-day", "Día Mundial contra la Hepatitis", 7, 28, std::nullopt},
    {"world-breastfeeding-week", "Semana Mundial de la Lactancia Materna", 8, 1, 7},
    {"world-suicide-prevention-day", "Día Mundial para la Prevención del Suicidio", 9, 10, std::nullopt},
    {"world-patient-safety-day", "Día Mundial de la Seguridad del Paciente", 9, 17, std::nullopt},
    {"world-rabies-day", "Día Mundial contra la Rabia", 9, 28, std::nullopt},
    {"world-mental-health-day", "Día Mundial de la Salud Mental", 10, 10, std::nullopt},
    {"world-diabetes-day", "Día Mundial de la Diabetes", 11, 14, std::nullopt},
    {"world-prematurity-day", "Día Mundial del Niño Prematuro", 11, 15, std::nullopt},
    {"world-cervical-cancer-elimination-day",
     "Día Mundial de Acción para la Eliminación del Cáncer de Cuello Uterino", 11, 17, std::nullopt},
    {"world-amr-awareness-week", "Semana Mundial de Concienciación sobre la Resistencia a los Antimicrobianos", 11, 18,
     24},
    {"world-aids-day", "Día Mundial del Sida", 12, 1, std::nullopt},
    {"international-day-of-persons-with-disabilities", "Día Internacional de las Personas con Discapacidad", 12, 3,
     std::nullopt},
    {"universal-health-coverage-day", "Día de la Cobertura Sanitaria Universal", 12, 12, std::nullopt},
}};

}  // namespace

std::span<const Row> table() { return kRows; }

std::vector<HealthDay> build(std::span<const Row> rows) {
  std::vector<HealthDay> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    // The slug is also the last part of the campaign address, so changing it changes the link.
    out.push_back(HealthDay{std::string(r.slug), std::string(r.name), r.month, r.day, r.end_day,
                            std::string(kCampaignBase) + "/" + std::string(r.slug), std::string(kVerifiedOn),
                            std::string(kOrganization)});
  }
  return out;
}

// Initialising a local static is thread-safe, and the list is never changed afterwards, so
// pointers to its elements stay valid.
const std::vector<HealthDay>& all() {
  static const std::vector<HealthDay> days = build(kRows);
  return days;
}

// The result points into `days`, so the caller must keep that list alive and unchanged while using
// it. From 1 December 2025 to 31 January 2026 the loop visits both years and gives five entries:
// three in December, then two on 30 January.
std::vector<Occurrence> occurrences(const textutil::Date& from, const textutil::Date& to,
                                    const std::vector<HealthDay>& days) {
  std::vector<Occurrence> out;
  const int first = static_cast<int>(from.year());
  const int last = static_cast<int>(to.year());
  const std::chrono::sys_days lo{from};
  const std::chrono::sys_days hi{to};
  for (int y = first; y <= last; ++y) {
    for (const HealthDay& d : days) {
      const textutil::Date date{std::chrono::year{y}, std::chrono::month{d.month}, std::chrono::day{d.day}};
      if (!date.ok()) continue;
      const std::chrono::sys_days at{date};
      if (at >= lo && at <= hi) out.push_back(Occurrence{date, &d});
    }
  }
  // Within a year the loop follows the order of `days`, which need not be by date, hence the sort;
  // it must be a stable one to keep that order for equal dates.
  std::stable_sort(out.begin(), out.end(), [](const Occurrence& a, const Occurrence& b) {
    return std::chrono::sys_days{a.date} < std::chrono::sys_days{b.date};
  });
  return out;
}

}  // namespace library::healthdays
