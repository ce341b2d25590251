/*
 * Measures a publication and collects the warnings shown with it, working only from the values it
 * is handed and storing nothing. The main check composes the final items first, because the totals
 * and limit warnings are read from them, then goes through the author's units for headings,
 * blanks, figures and the opening line. A second check compares an adapted set of units with the
 * original, and two small helpers test a calendar date and build the error that refuses an export.
 * Of the publication warnings raised here, only the one about the switched-off conflict statement
 * is blocking.
 */
#include "editorial/posts/checks.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "editorial/posts/texts.hpp"
#include "editorial/text/hooks.hpp"
#include "editorial/text/tokenize.hpp"
#include "editorial/text/variant.hpp"

namespace editorial::posts::service {

using model::UnitRole;

namespace {

PublicationWarning warning(std::string code, std::string message, std::optional<std::string> unit_id = {},
                           bool blocking = false) {
  return PublicationWarning{std::move(code), std::move(message), std::move(unit_id), blocking};
}

}  // namespace

PublicationCheck check_units(const CheckInputs& in) {
  PublicationCheck out;
  out.rules = in.rules;
  out.items = model::compose(in.kind, in.rules, in.units, in.references, in.conflicts.statements,
                             in.include_references, in.include_coi, in.number_units);
  const std::string full = model::full_text(in.units);
  for (const auto& u : in.units) {
    // Body length covers what the author wrote, trimmed, with headings. The total further down is
    // taken from the composed items instead, so the two can differ.
    out.body_chars += model::chars(model::trim(u.text));
    if (u.heading) out.body_chars += model::chars(model::trim(*u.heading));
  }
  for (const auto& it : out.items) {
    out.total_chars += it.chars + (it.heading ? model::chars(*it.heading) : 0);
    out.over_limit = out.over_limit || it.over;
  }
  out.words = static_cast<std::uint32_t>(text::tokenize::words(full).size());
  auto& w = out.warnings;

  auto filled = [](const model::PublicationUnit& u) {
    return !model::blank(u.text) || (u.heading && !model::blank(*u.heading));
  };
  // Also true when there are no units at all, since none_of over an empty range is true.
  const bool empty = std::none_of(in.units.begin(), in.units.end(), filled);
  if (empty) {
    w.push_back(warning("EMPTY",
                        "La publicación está vacía: escribe el texto o parte de una fuente, una idea, un guion o una "
                        "transcripción."));
  }
  // Limits are judged on composed items, not on raw units, so a Closing item can go over too; its
  // name then gets a suffix, because the user did not type it as a unit.
  for (const auto& it : out.items) {
    if (!it.over) continue;
    const std::string name = it.kind == model::ComposedItemKind::Closing
                                 ? fmt::format("{} (referencias o declaración)", it.label)
                                 : it.label;
    w.push_back(warning("OVER_LIMIT",
                        fmt::format("{} supera el límite: {} de {} caracteres. Recorta tú el texto: Lumivale no "
                                    "elimina frases por su cuenta.",
                                    name, it.chars, it.limit),
                        it.unit_id));
  }
  // One running count per role, indexed by the enum value, so every UnitRole value must stay below
  // 6. The post-increment passes a zero-based position: the second Slide gets 1. Blank units
  // advance the count too, which keeps labels in line with their place in the list.
  std::array<std::size_t, 6> counters{};
  for (const auto& u : in.units) {
    const std::string label = model::unit_label(in.kind, u.role, counters[static_cast<std::size_t>(u.role)]++);
    const std::string heading = u.heading ? model::trim(*u.heading) : std::string{};
    const std::string text = model::trim(u.text);
    // A heading limit of 0 means no limit, as with the other maximums in the rules. A heading
    // exactly at the limit passes.
    if ((u.role == UnitRole::Item || u.role == UnitRole::Slide) && in.rules.heading_max_chars != 0 &&
        !heading.empty()) {
      const auto n = model::chars(heading);
      if (n > in.rules.heading_max_chars) {
        w.push_back(warning("HEADING_OVER_LIMIT",
                            fmt::format("El titular de «{}» tiene {} caracteres; la recomendación es no pasar de {}.",
                                        label, n, in.rules.heading_max_chars),
                            u.id));
      }
    }
    // A wholly blank publication already has its EMPTY warning, so the per-unit ones would only
    // repeat it.
    if (empty) continue;
    // A blank Preheader is accepted without a warning, and a unit with only a heading does not
    // count as empty.
    if (in.rules.multi_unit && text.empty() && u.role != UnitRole::Preheader && heading.empty()) {
      if (u.role == UnitRole::Subject) {
        w.push_back(warning("SUBJECT_MISSING", "La newsletter no tiene asunto.", u.id));
      } else {
        w.push_back(warning("EMPTY_UNIT",
                            fmt::format("«{}» está vacía: no se incluirá al copiar ni al exportar.", label), u.id));
      }
    }
    if (u.role == UnitRole::Slide && heading.empty() && !text.empty()) {
      w.push_back(warning("HEADING_MISSING",
                          fmt::format("«{}» no tiene titular: en un carrusel es lo primero que se lee.", label), u.id));
    }
  }
  // Blank units are left out: with a maximum of 10, twelve units of which two are blank raise
  // nothing.
  const auto filled_count = static_cast<std::uint32_t>(std::count_if(in.units.begin(), in.units.end(), filled));
  if (in.rules.max_units != 0 && filled_count > in.rules.max_units) {
    w.push_back(warning("TOO_MANY_UNITS", fmt::format("Tiene {} unidades; la recomendación editorial es no pasar de {}.",
                                                      filled_count, in.rules.max_units)));
  }
  out.hashtags = model::hashtags(full);
  if (in.rules.max_hashtags != 0 && out.hashtags.size() > in.rules.max_hashtags) {
    w.push_back(warning("HASHTAGS", fmt::format("Usa {} etiquetas; para {} hay configurado un máximo de {}.",
                                                out.hashtags.size(), in.rules.platform_label, in.rules.max_hashtags)));
  }
  // Uses the body length, so references and statements added by composing do not count against the
  // short goal.
  if (in.length_goal == LengthGoal::Short && in.rules.short_goal_chars != 0 &&
      out.body_chars > in.rules.short_goal_chars) {
    w.push_back(warning("SHORT_GOAL",
                        fmt::format("Has marcado esta pieza como corta (objetivo editorial de {} caracteres) y tiene {}.",
                                    in.rules.short_goal_chars, out.body_chars)));
  }
  // Keeps only figures with a percent sign or a point: 40% or 3.5 asks for a source, while a bare
  // 12 does not.
  std::vector<std::string> figures;
  for (auto& n : text::variant::numbers(full)) {
    if (n.ends_with('%') || n.find('.') != std::string::npos) figures.push_back(std::move(n));
  }
  if (!figures.empty() && model::linked_source_ids(in.units).empty()) {
    // Only the first four are quoted, to keep the message short.
    if (figures.size() > 4) figures.resize(4);
    w.push_back(warning("FIGURES_WITHOUT_SOURCE",
                        fmt::format("El texto incluye cifras ({}) y no hay ninguna fuente vinculada. Vincula la fuente "
                                    "de la que proceden.",
                                    joined(figures, ", "))));
  }
  // Looks at the first filled unit alone, as the break at the end shows. Its heading wins over its
  // text, and if no sentence is found the opening stays unset.
  for (const auto& u : in.units) {
    if (!filled(u)) continue;
    const std::string heading = u.heading ? model::trim(*u.heading) : std::string{};
    const std::string opening_text = heading.empty() ? u.text : heading;
    const auto sentences = text::tokenize::sentences(opening_text);
    if (!sentences.empty()) {
      out.opening = text::hooks::score(sentences.front().text, "user");
      if (out.opening->misleading) {
        std::vector<std::string> reasons;
        for (const auto& r : out.opening->reasons) {
          // Picks the reasons by words in their Spanish text, so rewording them in the hooks
          // scorer would leave this message without its explanation.
          if (r.find("cebo") != std::string::npos || r.find("absolutas") != std::string::npos) reasons.push_back(r);
        }
        w.push_back(warning("OPENING_MISLEADING", "La apertura puede resultar engañosa: " + joined(reasons, " ")));
      }
    }
    break;
  }
  // Raised only when there are statements to declare and their inclusion is off.
  if (!in.conflicts.statements.empty() && !in.include_coi) {
    w.push_back(warning("COI_DISABLED", std::string(kCoiDisabled), std::nullopt, true));
  }
  if (in.conflicts.sponsorship_notice) w.push_back(warning("SPONSORED", *in.conflicts.sponsorship_notice));
  if (!in.references.empty()) {
    if (!in.include_references) {
      w.push_back(warning("REFERENCES_DISABLED",
                          "Hay fuentes vinculadas y las referencias están desactivadas: no acompañarán al texto."));
    } else if (!in.rules.references_inline && !in.rules.multi_unit) {
      w.push_back(warning("REFERENCES_IN_REPLY",
                          fmt::format("En {} las referencias no van dentro del texto: se preparan como respuesta aparte.",
                                      in.rules.platform_label)));
    }
  }
  if (in.unresolved_sources != 0) {
    w.push_back(warning("UNRESOLVED_SOURCES",
                        fmt::format("{} fuente(s) vinculada(s) ya no están en tu biblioteca y no se incluyen.",
                                    in.unresolved_sources)));
  }
  out.references = in.references;
  out.unresolved_sources = in.unresolved_sources;
  out.coi_statements = in.conflicts.statements;
  out.sponsored = in.conflicts.sponsored;
  out.sponsorship_notice = in.conflicts.sponsorship_notice;
  return out;
}

// Adds a source check to the text comparison. If the original cites a and b and the variant b and
// c, one source is new, so preserved becomes false; a dropped source is not counted here.
text::variant::VariantCheck check_variant(const std::vector<model::PublicationUnit>& original,
                                          const std::vector<model::PublicationUnit>& variant) {
  auto check = text::variant::check(model::full_text(original), model::full_text(variant));
  const auto before = model::linked_source_ids(original);
  std::size_t added = 0;
  for (const auto& id : model::linked_source_ids(variant)) {
    if (std::find(before.begin(), before.end(), id) == before.end()) ++added;
  }
  if (added > 0) {
    check.warnings.push_back(text::variant::VariantWarning{
        "SOURCE_ADDED",
        "La variante cita fuentes que el original no cita: una adaptación no introduce evidencia nueva. Añádelas "
        "también al original si proceden.",
        {fmt::format("{} fuente(s)", added)},
        true});
    check.preserved = false;
  }
  return check;
}

// Accepts exactly YYYY-MM-DD in ASCII digits. The length is tested first because the fixed
// positions are read straight after.
bool valid_date(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (t[i] < '0' || t[i] > '9') return false;
  }
  const int year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
  const int month = (t[5] - '0') * 10 + (t[6] - '0');
  const int day = (t[8] - '0') * 10 + (t[9] - '0');
  // Must come before the table lookup: month 00 would read index -1.
  if (month < 1 || month > 12 || day < 1) return false;
  // A date that exists: the month's own length, February's in a leap year of the Gregorian calendar.
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024-02-29 passes because 2024 divides by 4 and not by 100; 1900-02-29 fails because 1900
  // divides by 100 but not by 400.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The detail carries only the number of reasons; their texts go in the recovery message. It is not
// retryable because the same content would be stopped again.
contracts::AppError export_blocked(const std::vector<std::string>& reasons) {
  return contracts::AppError::make(contracts::ErrorCode::ReviewRequired,
                                   "No se puede exportar ni copiar: hay puntos bloqueantes sin resolver.")
      .with_detail(fmt::format("{} motivo(s)", reasons.size()))
      .with_recovery(fmt::format("{} Resuélvelos en la pestaña Revisión y vuelve a intentarlo.", joined(reasons, " ")))
      .with_retryable(false);
}

}  // namespace editorial::posts::service
