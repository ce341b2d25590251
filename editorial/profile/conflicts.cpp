// Conflict-of-interest declarations and their matching against texts.
#include <algorithm>

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "contracts/script_records.hpp"
#include "core/projects/identity.hpp"
#include "core/store/stored_library.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/profile/profile.hpp"
#include "editorial/text/tokenize.hpp"

namespace editorial::profile {

using contracts::AppError;
using contracts::ConflictDisclosure;
using contracts::fail;
using core::store::trim_unicode;

namespace {

// Compared by range, so the locale plays no part and a byte of a multi-byte character is simply no
// digit.
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// An absent value and an empty one differ; two absent ones are equal.
bool same_optional_fold(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || text::tokenize::fold(*a) == text::tokenize::fold(*b);
}

}  // namespace

// Checks the form and the ranges of month and day, not the length of each month. The fixed width
// with leading zeros is what lets the code below order dates by comparing their texts.
bool valid_date(std::string_view t) {
  if (t.size() != 10) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i == 4 || i == 7) {
      if (t[i] != '-') return false;
    } else if (!ascii_digit(t[i])) {
      return false;
    }
  }
  // The loop has left only digits at these positions, so each result lies between 0 and 99.
  const int month = (t[5] - '0') * 10 + (t[6] - '0');
  const int day = (t[8] - '0') * 10 + (t[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool same_affiliation(const contracts::Affiliation& a, const contracts::Affiliation& b) {
  return text::tokenize::fold(a.organization) == text::tokenize::fold(b.organization) &&
         same_optional_fold(a.role, b.role) && a.start_year == b.start_year && a.end_year == b.end_year;
}

// Creates a declaration or, with an id, replaces the stored one. The single `put` is the last
// step, so a failure before it leaves the stored declaration as it was.
contracts::Result<ConflictDisclosure> conflict_save(AppContext& ctx, const ConflictDisclosureInput& input) {
  const std::string entity = trim_unicode(input.entity);
  const std::string relationship = trim_unicode(input.relationship);
  if (entity.empty() || relationship.empty()) {
    return fail(AppError::invalid("Indica la entidad y el tipo de relación (honorarios, asesoría, financiación…)."));
  }
  // A blank date counts as none. Any other is returned untrimmed, so a date with spaces around it
  // fails the format check.
  auto date_or_none = [](const std::optional<std::string>& d) -> std::optional<std::string> {
    if (!d || trim_unicode(*d).empty()) return std::nullopt;
    return d;
  };
  const auto start = date_or_none(input.period_start);
  const auto end = date_or_none(input.period_end);
  for (const auto* d : {&start, &end}) {
    if (*d && !valid_date(**d)) {
      return fail(AppError::invalid("Las fechas del periodo deben tener el formato AAAA-MM-DD."));
    }
  }
  // Text order is date order in this format: "2024-09-30" sorts before "2024-10-01". Equal dates
  // pass, as a period of one day.
  if (start && end && *end < *start) return fail(AppError::invalid("El fin del periodo es anterior al inicio."));
  auto identity = core::projects::ensure_identity(*ctx.db);
  if (!identity) return fail(std::move(identity.error()));
  std::optional<ConflictDisclosure> stored;
  if (input.id) {
    auto found = ctx.store->find<ConflictDisclosure>(*input.id);
    if (!found) return fail(std::move(found.error()));
    // An unknown id is an error; it does not create a declaration under that id.
    if (!*found) return fail(AppError::not_found(contracts::kConflictEntity));
    stored = std::move(**found);
  }
  const std::string now = contracts::ids::now_ts();
  ConflictDisclosure c;
  // Only the id and the creation time survive from the stored declaration. The other fields come
  // from the input, so a list left empty there is emptied in the store.
  c.id = stored ? stored->id : contracts::ids::new_id();
  c.identity_id = identity->id;
  c.entity = entity;
  c.relationship = relationship;
  c.products = input.products;
  clean_list(c.products);
  c.topics = input.topics;
  clean_list(c.topics);
  c.period_start = start;
  c.period_end = end;
  c.statement = trim_unicode(input.statement);
  // Filled in so that a match has a sentence to show: entity "X" with "asesoría" gives "Declaro
  // relación con X: asesoría."
  if (c.statement.empty()) c.statement = fmt::format("Declaro relación con {}: {}.", entity, relationship);
  c.sponsored_content = input.sponsored_content;
  c.created_at = stored ? stored->created_at : now;
  c.updated_at = now;
  if (auto st = ctx.store->put(c); !st) return fail(std::move(st.error()));
  return c;
}

contracts::Result<bool> conflict_delete(AppContext& ctx, std::string_view id) {
  return ctx.store->remove<ConflictDisclosure>(id);
}

// Returns each conflict with a matched term, in the order given, even outside its period; only
// those in period add a statement or set the sponsorship flag. `date` must be in the AAAA-MM-DD
// form, because it is compared as text.
ConflictMatches match_conflicts(const std::vector<ConflictDisclosure>& conflicts, std::string_view text,
                                std::string_view date) {
  ConflictMatches out;
  for (const auto& c : conflicts) {
    // Pointers into `c`, which outlives the list. The entity goes first, so it also leads the
    // matched terms.
    std::vector<const std::string*> terms;
    terms.push_back(&c.entity);
    for (const auto& p : c.products) terms.push_back(&p);
    for (const auto& t : c.topics) terms.push_back(&t);
    ConflictMatch m;
    for (const auto* term : terms) {
      if (trim_unicode(*term).empty()) continue;
      if (!text::tokenize::find_phrase(text, *term).empty()) m.matched_terms.push_back(*term);
    }
    if (m.matched_terms.empty()) continue;
    m.conflict = c;
    // Both ends are included and a missing end leaves the period open: a start of 2024-01-01
    // without an end holds from that day on.
    m.in_period = (!c.period_start || date >= std::string_view(*c.period_start)) &&
                  (!c.period_end || date <= std::string_view(*c.period_end));
    if (m.in_period) {
      out.statements.push_back(c.statement);
      if (c.sponsored_content) out.sponsored = true;
    }
    out.matches.push_back(std::move(m));
  }
  // Set after the loop, so several sponsored conflicts still give a single notice.
  if (out.sponsored) out.sponsorship_notice = std::string(kSponsorshipNotice);
  return out;
}

contracts::Result<ConflictMatches> conflicts_for_text(AppContext& ctx, std::string_view text,
                                                      const std::optional<std::string>& date) {
  auto identity = core::projects::ensure_identity(*ctx.db);
  if (!identity) return fail(std::move(identity.error()));
  auto conflicts = ctx.store->list_by<ConflictDisclosure>("identity_id", identity->id);
  if (!conflicts) return fail(std::move(conflicts.error()));
  // A missing or malformed date is no error: the current day is used, taken from the first ten
  // characters of the timestamp.
  const std::string day = date && valid_date(*date) ? *date : contracts::ids::now_ts().substr(0, 10);
  return match_conflicts(*conflicts, text, day);
}

contracts::Result<ConflictMatches> conflicts_match(AppContext& ctx, const ConflictsMatchArgs& args) {
  std::string text;
  // A given text wins over the script, even when it is empty.
  if (args.text) {
    text = *args.text;
  } else if (args.script_id) {
    auto script = ctx.store->get<contracts::Script>(*args.script_id);
    if (!script) return fail(std::move(script.error()));
    // The title is searched too, and the line break keeps its last word apart from the first of
    // the body.
    text = script->title + "\n" + core::store::script_plain_text(*script);
  } else {
    return fail(AppError::invalid("Indica un texto o un guion."));
  }
  return conflicts_for_text(ctx, text, args.date);
}

}  // namespace editorial::profile
