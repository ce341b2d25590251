/*
 * Creates ideas entered by hand and edits stored ones. Input is cleaned and checked first,
 * references to sources and lines are looked up in the store, and the idea is written in a single
 * put at the end, so a refused call leaves no partial idea. create takes its rules from a table of
 * the origins a person may choose; update works under the idea's lock, because it reads, changes
 * and writes back the same record.
 */
#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/proc/text.hpp"
#include "core/projects/identity.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_library.hpp"
#include "library/ideas/ideas.hpp"
#include "library/textutil/textutil.hpp"

namespace library::ideas {

using contracts::AppError;
using contracts::EditorialLine;
using contracts::fail;
using contracts::Status;

namespace {

// The fixed texts for one origin: the rationale shown with the idea and the reference used when
// the user gives none.
struct HandOrigin {
  IdeaOrigin origin;
  std::string_view rationale;
  std::string_view default_ref;
};
// An origin absent from this table cannot be entered by hand, and create refuses it. The empty
// reference for VerifiedMisinformation is never used, since create demands a link for that origin.
constexpr HandOrigin kHandOrigins[] = {
    {IdeaOrigin::Guideline, "Guía publicada por el organismo enlazado.", "Guía enlazada como fuente"},
    {IdeaOrigin::AudienceQuestion, "Duda de tu audiencia que has importado a mano.", "Duda recogida por ti"},
    {IdeaOrigin::VerifiedMisinformation, "Desinformación ya contrastada por el verificador enlazado.", ""},
    {IdeaOrigin::Manual, "La has añadido tú.", "Introducida a mano"},
    {IdeaOrigin::ReusedTalk, "Procede de una charla tuya que quieres reutilizar.", "Charla propia"},
};

// Out-of-range values are moved to the nearest limit, not refused: 0 becomes 1 and 9 becomes 5.
std::uint8_t into_priority_range(std::uint8_t p) { return std::clamp<std::uint8_t>(p, 1, 5); }

// Stops at the first id that is not in the store. An empty list passes.
Status check_sources(AppContext& ctx, const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    auto found = ctx.store->find<SourceRecord>(id);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return fail(AppError::invalid(std::string(kMissingSource)));
  }
  return {};
}

Status check_line(AppContext& ctx, const std::string& id) {
  auto found = ctx.store->find<EditorialLine>(id);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return fail(AppError::not_found("línea editorial"));
  return {};
}

}  // namespace

// Drops leading '#' signs, empty tags and repeats that differ only in ASCII case; the first
// spelling is kept. "##Salud", "#" and "salud" give just "Salud".
std::vector<std::string> clean_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& raw : tags) {
    const std::string clean = core::proc::clean_name(raw);
    std::string_view t = clean;
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    if (t.empty()) continue;
    if (std::any_of(out.begin(), out.end(), [&](const std::string& kept) { return textutil::ascii_ieq(kept, t); })) {
      continue;
    }
    out.emplace_back(t);
  }
  return out;
}

bool is_http_url(std::string_view text) {
  const std::string_view t = textutil::trim_ws(text);
  if (!(t.starts_with("https://") || t.starts_with("http://")) || t.size() < 12) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(t.data());
  const auto n = static_cast<std::int32_t>(t.size());
  // U8_NEXT advances i itself, so the loop has no step of its own. It gives a negative c for
  // ill-formed UTF-8, which must not reach the whitespace test as a code point.
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) return false;
  }
  return true;
}

// Takes no lock, because the id is new and no other call can know it before the put.
Result<IdeaView> create(AppContext& ctx, const IdeaCreateArgs& args) {
  const std::string title = core::proc::clean_name(args.title);
  if (title.empty()) return fail(AppError::invalid(std::string(kTitleRequired)));
  const std::string origin_ref(textutil::trim_ws(args.origin_ref));
  const auto* rule = std::find_if(std::begin(kHandOrigins), std::end(kHandOrigins),
                                  [&](const HandOrigin& h) { return h.origin == args.origin; });
  if (rule == std::end(kHandOrigins)) return fail(AppError::invalid(std::string(kAutomaticOrigin)));
  // A guideline needs either a link or at least one source; with sources alone, a blank reference
  // gets the default text below. Verified misinformation needs the link itself, and sources do not
  // replace it.
  if (args.origin == IdeaOrigin::Guideline && !is_http_url(origin_ref) && args.source_ids.empty()) {
    return fail(AppError::invalid(std::string(kGuidelineLink)).with_recovery(std::string(kGuidelineRecovery)));
  }
  if (args.origin == IdeaOrigin::VerifiedMisinformation && !is_http_url(origin_ref)) {
    return fail(AppError::invalid(std::string(kMisinformationLink)).with_recovery(std::string(kMisinformationRecovery)));
  }
  if (auto st = check_sources(ctx, args.source_ids); !st) return fail(std::move(st.error()));
  if (args.line_id) {
    if (auto st = check_line(ctx, *args.line_id); !st) return fail(std::move(st.error()));
  }
  auto identity = core::projects::ensure_identity(*ctx.db);
  if (!identity) return fail(std::move(identity.error()));
  const std::string now = contracts::ids::now_ts();
  Idea idea;
  idea.id = contracts::ids::new_id();
  idea.identity_id = identity->id;
  idea.line_id = args.line_id;
  idea.title = title;
  idea.summary = std::string(textutil::trim_ws(args.summary));
  idea.origin = args.origin;
  idea.origin_ref = origin_ref.empty() ? std::string(rule->default_ref) : origin_ref;
  idea.origin_date = now;
  idea.audience = args.audience;
  idea.suggested_kind = args.suggested_kind;
  idea.rationale = std::string(rule->rationale);
  idea.source_ids = args.source_ids;
  idea.status = IdeaStatus::New;
  idea.priority = args.priority ? into_priority_range(*args.priority) : std::uint8_t{3};
  idea.relevance = 50.0f;
  idea.tags = clean_tags(args.tags);
  idea.created_at = idea.updated_at = now;
  if (auto st = ctx.store->put(idea); !st) return fail(std::move(st.error()));
  return one_view(ctx, idea);
}

// A field absent from the patch keeps its stored value. Changes go to a local copy, so an error in
// a later field also discards the earlier ones.
Result<IdeaView> update(AppContext& ctx, const IdeaUpdateArgs& args) {
  const IdeaPatch& patch = args.patch;
  auto held = idea_lock(args.id);
  auto got = ctx.store->get<Idea>(args.id);
  if (!got) return fail(std::move(got.error()));
  Idea idea = std::move(*got);
  if (patch.title) {
    std::string title = core::proc::clean_name(*patch.title);
    if (title.empty()) return fail(AppError::invalid(std::string(kTitleRequired)));
    idea.title = std::move(title);
  }
  if (patch.summary) idea.summary = std::string(textutil::trim_ws(*patch.summary));
  if (patch.line_id) {
    // An empty string means "take the idea off its line", which an absent field could not express.
    // Audience and suggested kind have no such value, so a patch can change them but not clear
    // them.
    if (patch.line_id->empty()) {
      idea.line_id.reset();
    } else {
      if (auto st = check_line(ctx, *patch.line_id); !st) return fail(std::move(st.error()));
      idea.line_id = *patch.line_id;
    }
  }
  if (patch.audience) idea.audience = patch.audience;
  if (patch.suggested_kind) idea.suggested_kind = patch.suggested_kind;
  if (patch.priority) idea.priority = into_priority_range(*patch.priority);
  if (patch.tags) idea.tags = clean_tags(*patch.tags);
  // An empty list is a real value here: it passes the check and removes all the sources, just as
  // an empty tag list removes the tags.
  if (patch.source_ids) {
    if (auto st = check_sources(ctx, *patch.source_ids); !st) return fail(std::move(st.error()));
    idea.source_ids = *patch.source_ids;
  }
  idea.updated_at = contracts::ids::now_ts();
  if (auto st = ctx.store->put(idea); !st) return fail(std::move(st.error()));
  held.unlock();
  return one_view(ctx, idea);
}

}  // namespace library::ideas
