/*
 * Builds a researcher's profile from three ORCID documents: person, employments and works.
 * fetch_profile requests them one after another and hands each body to its own parser, which walks
 * the nested JSON through null-tolerant path helpers, so a missing branch gives an absent value
 * and not an error. A body that is not JSON, or a failed request, fails the whole profile. A 404
 * means an unknown identifier for the person document, but just an empty list for the other two.
 */
#include "evidence/providers/orcid.hpp"

#include "evidence/providers/endpoints.hpp"
#include "evidence/providers/http.hpp"
#include "evidence/text.hpp"

namespace evidence::providers::orcid {

namespace {

using nlohmann::json;

// The value at the end of a path of object members; none as soon as one step is missing or the
// value on the way is not an object.
const json* at(const json* value, std::initializer_list<const char*> path) {
  for (const char* key : path) {
    // Tested before each step because member() needs a real value; this also lets callers start
    // from a null pointer.
    if (!value) return nullptr;
    value = member(*value, key);
  }
  return value;
}

std::optional<std::string> text_at(const json& doc, std::initializer_list<const char*> path) {
  const json* v = at(&doc, path);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A text member verbatim; none when missing, of another type or empty.
std::optional<std::string> non_empty(const json& obj, const char* key) {
  auto v = text_member(obj, key);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Years come as texts inside nested objects: {"start-date":{"year":{"value":"2015"}}} gives 2015.
// A null date, as in a post without an end, stops the path and gives none.
std::optional<std::int32_t> year_at(const json& summary, const char* date) {
  auto y = text_at(summary, {date, "year", "value"});
  if (!y) return std::nullopt;
  return parse_i32(*y);
}

// Folds "missing" and "not an array" into one null pointer, so callers need a single test before
// they loop.
const json* array_member(const json& obj, const char* key) {
  const json* v = member(obj, key);
  return v && v->is_array() ? v : nullptr;
}

}  // namespace

Result<nlohmann::json> parse(std::string_view body) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    // The false marks the error as not retryable: the same body would fail to parse again.
    return contracts::fail(unreadable_answer(kUnreadable, json_fault_detail(e, body), false));
  }
}

// Prefers the credit name, the form chosen for publication, and falls back to given plus family
// name. Finding no name is a success holding none; an error here means the body is not JSON.
Result<std::optional<std::string>> parse_person_name(std::string_view body) {
  auto doc = parse(body);
  if (!doc) return contracts::fail(std::move(doc).error());
  const json* name = member(*doc, "name");
  if (!name) return std::optional<std::string>();
  if (auto credit = text_at(*name, {"credit-name", "value"})) {
    const auto trimmed = text::trim(*credit);
    // A credit name of blanks alone does not count, so control falls through to the name parts.
    if (!trimmed.empty()) return std::optional<std::string>(std::string(trimmed));
  }
  const std::string given(text::trim(text_at(*name, {"given-names", "value"}).value_or("")));
  const std::string family(text::trim(text_at(*name, {"family-name", "value"}).value_or("")));
  // The outer trim removes the joining blank when one part is missing: an empty given name and "X"
  // make " X", then "X". With both missing nothing remains, and the result is none.
  const std::string joined(text::trim(given + " " + family));
  if (joined.empty()) return std::optional<std::string>();
  return std::optional<std::string>(joined);
}

// Flattens groups and their summaries into one list in document order. An entry without a usable
// organization name is skipped, as are malformed levels, while the rest of the list is kept.
Result<std::vector<contracts::Affiliation>> parse_employments(std::string_view body) {
  auto doc = parse(body);
  if (!doc) return contracts::fail(std::move(doc).error());
  std::vector<contracts::Affiliation> out;
  const json* groups = array_member(*doc, "affiliation-group");
  if (!groups) return out;
  for (const auto& group : *groups) {
    const json* summaries = array_member(group, "summaries");
    if (!summaries) continue;
    for (const auto& entry : *summaries) {
      const json* summary = member(entry, "employment-summary");
      if (!summary) continue;
      auto org = text_at(*summary, {"organization", "name"});
      if (!org) continue;
      const auto trimmed = text::trim(*org);
      if (trimmed.empty()) continue;
      contracts::Affiliation a;
      a.organization = std::string(trimmed);
      // Role and department are kept verbatim, with an empty text turned into none; the
      // organization is the one text trimmed here.
      a.role = non_empty(*summary, "role-title");
      a.department = non_empty(*summary, "department-name");
      a.start_year = year_at(*summary, "start-date");
      a.end_year = year_at(*summary, "end-date");
      a.origin = contracts::DataOrigin::Orcid;
      out.push_back(std::move(a));
    }
  }
  return out;
}

// Each group becomes at most one work: identifiers come from the group itself, the title from its
// first summary.
Result<std::vector<OrcidWork>> parse_works(std::string_view body) {
  auto doc = parse(body);
  if (!doc) return contracts::fail(std::move(doc).error());
  std::vector<OrcidWork> out;
  const json* groups = array_member(*doc, "group");
  if (!groups) return out;
  for (const auto& group : *groups) {
    OrcidWork work;
    const json* ids = at(&group, {"external-ids", "external-id"});
    if (ids && ids->is_array()) {
      for (const auto& id : *ids) {
        auto type = text_member(id, "external-id-type");
        if (!type) continue;
        std::string value;
        // The normalized form is preferred and the raw value is the fallback, which also serves
        // when the normalized member is null. Both then pass through the same normalisation below.
        if (auto normalised = text_at(id, {"external-id-normalized", "value"})) {
          value = std::move(*normalised);
        } else if (auto raw = text_member(id, "external-id-value")) {
          value = std::move(*raw);
        }
        // The first identifier of each kind wins: once pmid or doi is set, a later one of that
        // type is ignored. Other types match neither branch and are dropped.
        if (*type == "pmid" && !work.pmid) {
          work.pmid = text::normalize_pmid(value);
        } else if (*type == "doi" && !work.doi) {
          work.doi = text::normalize_doi(value);
        }
      }
    }
    // The empty test must come before front(), which is undefined on an empty array.
    if (const json* summaries = array_member(group, "work-summary"); summaries && !summaries->empty()) {
      if (auto title = text_at(summaries->front(), {"title", "title", "value"})) {
        work.title = std::string(text::trim(*title));
      }
    }
    // A group with neither title, DOI nor PMID could not be shown or matched, so it is left out.
    // One of the three is enough to keep it.
    if (work.title.empty() && !work.doi && !work.pmid) continue;
    out.push_back(std::move(work));
  }
  return out;
}

Result<OrcidProfile> fetch_profile(const core::context::AppContext& ctx, std::string_view orcid_id) {
  const std::string base = endpoints(ctx).orcid + "/" + std::string(orcid_id);
  auto get = [&](std::string_view document) {
    return fetch(ctx, {std::string(kOriginOrcid), base + "/" + std::string(document), std::string(kAcceptJson)});
  };
  // Asked for first, so that an unknown identifier ends here without the two further requests.
  auto person = get("person");
  if (!person) return contracts::fail(std::move(person).error());
  if (person->status == 404) {
    auto e = contracts::AppError::make(contracts::ErrorCode::NotFound,
                                       "ORCID no tiene ningún registro público con ese identificador.");
    e.recovery = "Comprueba el iD (16 dígitos, p. ej. 0000-0000-2468-1358) y que el perfil sea público.";
    return contracts::fail(std::move(e));
  }
  // All requests finish before any body is parsed. A 404 passes through here as a normal response
  // and is sorted out below.
  auto employments = get("employments");
  if (!employments) return contracts::fail(std::move(employments).error());
  auto works = get("works");
  if (!works) return contracts::fail(std::move(works).error());

  OrcidProfile profile;
  auto name = parse_person_name(person->body);
  if (!name) return contracts::fail(std::move(name).error());
  profile.full_name = std::move(*name);
  // A 404 body must not reach the parser, where text that is not JSON would fail the whole
  // profile; the list just stays empty.
  if (employments->status != 404) {
    auto list = parse_employments(employments->body);
    if (!list) return contracts::fail(std::move(list).error());
    profile.employments = std::move(*list);
  }
  if (works->status != 404) {
    auto list = parse_works(works->body);
    if (!list) return contracts::fail(std::move(list).error());
    profile.works = std::move(*list);
  }
  return profile;
}

}  // namespace evidence::providers::orcid
