/*
 * Turns candidate publications into stored sources and ideas, skipping those that an idea already
 * covers. Run::consider drives it: filter by the editorial line, settle which source row to use,
 * look for a duplicate, then create an idea or mark a preprint's idea as published. Duplicates are
 * looked up in KnownIdeas, an in-memory index that grows as the run creates or changes ideas, so
 * later candidates are checked against earlier ones. Source writes happen under the source write
 * lock and changes to an existing idea under that idea's lock; the two are not nested here.
 */
#include <algorithm>
#include <charconv>
#include <functional>
#include <mutex>

#include "contracts/ids.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_library.hpp"
#include "evidence/sources/store.hpp"
#include "library/feeds/feeds.hpp"
#include "library/ideas/ideas.hpp"
#include "library/textutil/textutil.hpp"

namespace library::feeds {

namespace {

using contracts::fail;
using contracts::evidence::TextAvailability;

// Lowest word overlap (shared words over all distinct words) at which two titles count as the
// same. One extra word passes at 9 of 10 words, 9/10 = 0.9. One replaced word costs more: two
// 10-word titles sharing 9 give 9/11 = 0.82 and fail, while two 19-word titles sharing 18 give
// 18/20 and pass.
constexpr float kSameTitle = 0.9f;

bool has_notice(const SourceRecord& s, SourceNotice n) {
  return std::find(s.notices.begin(), s.notices.end(), n) != s.notices.end();
}

// A DOI or PMID that is there and not empty.
std::optional<std::string> given(const std::optional<std::string>& v) {
  // An empty string counts as absent, so a blank identifier never starts a lookup in
  // stored_source.
  if (v && !v->empty()) return v;
  return std::nullopt;
}

std::string decimal(std::int64_t v) {
  // A signed 64-bit value needs at most 20 characters, sign included, so 24 is enough. to_chars
  // ignores the locale, so a year gets no digit grouping.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

}  // namespace

KnownIdeas::KnownIdeas(std::vector<KnownIdea> ideas) {
  for (auto& k : ideas) add(std::move(k.idea), std::move(k.sources));
}

// The position in items_ is the idea's rank and its handle in every index; items are never removed
// or reordered, so it stays valid. Both arguments are moved into items_ first, which is why the
// indexing below reads from there.
void KnownIdeas::add(Idea idea, std::vector<SourceRecord> sources) {
  const std::size_t i = items_.size();
  items_.push_back({std::move(idea), std::move(sources)});
  // If an id is added twice, emplace keeps the first position.
  by_id_.emplace(items_[i].idea.id, i);
  index(i, items_[i].idea);
  index_title(i, items_[i].idea.title);
  for (const auto& s : items_[i].sources) index_source(i, s);
}

std::optional<std::size_t> KnownIdeas::index_of(std::string_view idea_id) const {
  const auto it = by_id_.find(std::string(idea_id));
  if (it == by_id_.end()) return std::nullopt;
  return it->second;
}

// Replaces the idea at its existing position, so it keeps its rank. Titles are appended, not
// replaced: the old title still matches, and the new one is indexed only when it differs.
void KnownIdeas::enrich(std::size_t i, Idea idea, SourceRecord source) {
  const bool retitled = idea.title != items_[i].idea.title;
  items_[i].idea = std::move(idea);
  index(i, items_[i].idea);
  if (retitled) index_title(i, items_[i].idea.title);
  items_[i].sources.push_back(std::move(source));
  index_source(i, items_[i].sources.back());
}

bool KnownIdeas::has_tag(std::string_view tag) const { return tags_.count(std::string(tag)) > 0; }

// Each key keeps the first idea that has it: an idea seen again (enriched) may come before the
// one recorded. Keys are only ever added: what an edit removed from an idea while a run went on
// still counts as covered in that run.
void KnownIdeas::index(std::size_t i, const Idea& idea) {
  auto first = [i](std::unordered_map<std::string, std::size_t>& map, const std::string& key) {
    auto [it, fresh] = map.emplace(key, i);
    if (!fresh) it->second = std::min(it->second, i);
  };
  for (const auto& id : idea.source_ids) first(by_source_, id);
  for (const auto& t : idea.tags) tags_.insert(t);
}

// Missing and empty identifiers are left out; otherwise two unrelated sources with blank DOIs
// would match each other.
void KnownIdeas::index_source(std::size_t i, const SourceRecord& s) {
  auto first = [i](std::unordered_map<std::string, std::size_t>& map, const std::optional<std::string>& key) {
    if (!key || key->empty()) return;
    auto [it, fresh] = map.emplace(*key, i);
    if (!fresh) it->second = std::min(it->second, i);
  };
  first(by_doi_, s.doi);
  first(by_pmid_, s.pmid);
  index_title(i, s.title);
}

// Titles lie end to end in two parallel arrays, hashes_ and words_, and titles_ holds owner, start
// and length for each. After a first title of 3 words, the next one starts at 3. The start is read
// from hashes_.size(), so the entry must be pushed before the words are.
void KnownIdeas::index_title(std::size_t i, std::string_view title) {
  std::vector<std::pair<std::uint64_t, std::string>> items;
  for (const auto& w : textutil::tokens(title)) items.emplace_back(std::hash<std::string>{}(w), w);
  // Sorted by hash, then by word. find merges its own list against this one, so both must use the
  // same hash and the same order.
  std::sort(items.begin(), items.end());
  titles_.push_back({i, hashes_.size(), items.size()});
  for (auto& [h, w] : items) {
    hashes_.push_back(h);
    words_.push_back(std::move(w));
  }
}

std::optional<Duplicate> KnownIdeas::find(const SourceRecord& s) const {
  // The first idea (in the list's order) that any rule matches; for it, the first rule decides.
  std::size_t best = items_.size();
  auto consider = [&](const std::unordered_map<std::string, std::size_t>& map, const std::optional<std::string>& key) {
    if (!key || key->empty()) return;
    const auto it = map.find(*key);
    if (it != map.end()) best = std::min(best, it->second);
  };
  consider(by_source_, s.id);
  consider(by_doi_, s.doi);
  consider(by_pmid_, s.pmid);
  // Remembers what the identifiers alone found, so that the end of the function can tell an
  // identifier match from a title match.
  const std::size_t by_identifier = best;

  const auto words = textutil::tokens(s.title);
  // Holds pointers into words, which must stay alive and unchanged until the scan ends.
  std::vector<std::pair<std::uint64_t, const std::string*>> mine;
  for (const auto& w : words) mine.emplace_back(std::hash<std::string>{}(w), &w);
  std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : *a.second < *b.second;
  });
  const std::size_t n = mine.size();
  if (n > 0) {
    for (const Title& t : titles_) {
      // Only an idea ranked before the current best can still change the result. The scan cannot
      // stop here, since enrich appends titles of early ideas at the end of titles_.
      if (t.owner >= best || t.size == 0) continue;
      // |A ∩ B| / |A ∪ B| is at most min / max: sets of too different sizes cannot reach the bar.
      if (static_cast<float>(std::min(n, t.size)) / static_cast<float>(std::max(n, t.size)) < kSameTitle) continue;
      std::size_t both = 0, a = 0, b = 0;
      while (a < n && b < t.size) {
        const std::uint64_t hb = hashes_[t.begin + b];
        // Hashes settle nearly all comparisons; the words are compared only when hashes are equal,
        // so a collision is not counted as a shared word.
        const int order = mine[a].first < hb   ? -1
                          : mine[a].first > hb ? 1
                                               : mine[a].second->compare(words_[t.begin + b]);
        if (order < 0) {
          ++a;
        } else if (order > 0) {
          ++b;
        } else {
          ++both, ++a, ++b;
        }
      }
      if (static_cast<float>(both) / static_cast<float>(n + t.size - both) >= kSameTitle) best = t.owner;
    }
  }
  if (best == items_.size()) return std::nullopt;
  const KnownIdea& k = items_[best];
  // A shared source id, DOI or PMID means the same publication, so the preprint rule below applies
  // only to title matches.
  if (best == by_identifier) return Duplicate{Duplicate::Kind::Same, k.idea.id};
  // all_of is true for an empty list, so an idea without loaded sources has to be ruled out first.
  // Once enrich has added a published source this is false, and a further match by title is a
  // plain duplicate.
  const bool all_preprints =
      !k.sources.empty() && std::all_of(k.sources.begin(), k.sources.end(), [](const SourceRecord& src) {
        return has_notice(src, SourceNotice::Preprint);
      });
  if (all_preprints && !has_notice(s, SourceNotice::Preprint)) {
    return Duplicate{Duplicate::Kind::PublishedVersion, k.idea.id};
  }
  return Duplicate{Duplicate::Kind::Same, k.idea.id};
}

std::optional<Duplicate> find_duplicate(const KnownIdeas& known, const SourceRecord& source) {
  return known.find(source);
}

std::vector<std::string> notice_tags(const std::vector<SourceNotice>& notices) {
  std::vector<std::string> out;
  out.reserve(notices.size());
  for (const auto n : notices) {
    switch (n) {
      case SourceNotice::Retracted: out.emplace_back("retractado"); break;
      case SourceNotice::ExpressionOfConcern: out.emplace_back("expresión de preocupación"); break;
      case SourceNotice::Corrected: out.emplace_back("corregido"); break;
      case SourceNotice::Preprint: out.emplace_back("preprint"); break;
      case SourceNotice::HasPublishedVersion: out.emplace_back("tiene versión publicada"); break;
      case SourceNotice::Withdrawn: out.emplace_back("retirado"); break;
    }
  }
  // Tags follow the order of the notices, and a repeated notice gives a repeated tag.
  return out;
}

// Builds the idea in memory only; the caller stores it. The summary joins whichever of author,
// journal and year are present: two authors, no journal and 2021 give "Name et al. · 2021. ",
// followed by a sentence on how much of the text was available.
Idea idea_from_source(std::string_view identity_id, const SourceRecord& s, const EditorialLine* line,
                      IdeaOrigin origin, std::string_view rationale) {
  std::vector<std::string> parts;
  if (!s.authors.empty() && !s.authors.front().family.empty()) {
    parts.push_back(s.authors.front().family + (s.authors.size() > 1 ? " et al." : ""));
  }
  if (s.journal && !s.journal->empty()) parts.push_back(*s.journal);
  if (s.year) parts.push_back(decimal(*s.year));
  std::string summary;
  for (std::size_t i = 0; i < parts.size(); ++i) summary += (i ? " · " : "") + parts[i];
  summary += ". ";
  switch (s.text_availability) {
    case TextAvailability::MetadataOnly: summary += "Solo se han consultado los metadatos."; break;
    case TextAvailability::Abstract:
      summary += "Solo se han consultado título y resumen; la lectura completa no se ha realizado.";
      break;
    case TextAvailability::FullText: summary += "Texto completo disponible legalmente."; break;
  }
  Idea idea;
  idea.id = contracts::ids::new_id();
  idea.identity_id = std::string(identity_id);
  if (line) idea.line_id = line->id;
  idea.title = s.title;
  idea.summary = std::move(summary);
  idea.origin = origin;
  idea.origin_ref = s.canonical_url;
  idea.origin_date = s.retrieved_at;
  if (line) idea.audience = line->audience;
  idea.rationale = std::string(rationale);
  idea.source_ids = {s.id};
  idea.status = contracts::IdeaStatus::New;
  idea.priority = 3;
  idea.relevance = 50.0f;
  idea.tags = notice_tags(s.notices);
  idea.created_at = idea.updated_at = contracts::ids::now_ts();
  return idea;
}

// Returns the row to use for a candidate, which may be an older one with another id. An empty
// optional means there is no DOI or PMID and no row under its id; nothing has been written then,
// and the decision to store is left to the caller.
Result<std::optional<SourceRecord>> stored_source(const AppContext& ctx, const SourceRecord& c) {
  const auto doi = given(c.doi);
  const auto pmid = given(c.pmid);
  if (doi || pmid) {
    auto held = evidence::sources::find_existing(ctx, doi, pmid);
    if (!held) return fail(std::move(held.error()));
    if (*held) return held;
  }
  auto self = ctx.store->find<SourceRecord>(c.id);
  if (!self) return fail(std::move(self.error()));
  if (*self) return self;
  if (!doi && !pmid) return std::optional<SourceRecord>();
  // A new publication: stored under the source library's lock, after looking once more, so that a
  // lookup of the same DOI at the same moment does not store a second row.
  std::lock_guard guard(evidence::sources::source_write_lock());
  auto again = evidence::sources::find_existing(ctx, doi, pmid);
  if (!again) return fail(std::move(again.error()));
  if (*again) return again;
  if (auto st = ctx.store->put(c); !st) return fail(std::move(st.error()));
  return std::optional<SourceRecord>(c);
}

Run::Run(AppContext& ctx, std::string identity_id, KnownIdeas known)
    : ctx_(ctx), identity_id_(std::move(identity_id)), known_(std::move(known)) {}

Result<bool> Run::consider(const SourceRecord& c, const EditorialLine* line, IdeaOrigin origin,
                           std::string_view rationale) {
  // These filters come before any store access, so a rejected candidate leaves no row and is not
  // counted as a duplicate. An empty list of types accepts all, and an Unknown type passes.
  if (line) {
    for (const auto& ex : line->exclusions) {
      if (textutil::contains_term(c.title, ex)) return false;
    }
    const auto& types = line->evidence_types;
    if (!types.empty() && c.evidence_type != contracts::EvidenceType::Unknown &&
        std::find(types.begin(), types.end(), c.evidence_type) == types.end()) {
      return false;
    }
  }
  auto stored = stored_source(ctx_, c);
  if (!stored) return fail(std::move(stored.error()));
  std::optional<Duplicate> dup;
  SourceRecord s;
  if (*stored) {
    s = std::move(**stored);
    // Checked with the stored row, whose id may differ from the candidate's and is the one ideas
    // refer to.
    dup = find_duplicate(known_, s);
  } else {
    // Neither DOI nor PMID and not stored: a candidate an idea covers already is not stored at all.
    dup = find_duplicate(known_, c);
    if (dup && dup->kind == Duplicate::Kind::Same) {
      ++result_.duplicates_skipped;
      return false;
    }
    {
      std::lock_guard guard(evidence::sources::source_write_lock());
      if (auto st = ctx_.store->put(c); !st) return fail(std::move(st.error()));
    }
    s = c;
  }
  if (!dup) return create_from(s, line, origin, rationale);
  ++result_.duplicates_skipped;
  if (dup->kind == Duplicate::Kind::PublishedVersion) {
    if (auto st = mark_published(dup->idea_id, s); !st) return fail(std::move(st.error()));
  }
  return false;
}

Result<bool> Run::create_from(const SourceRecord& s, const EditorialLine* line, IdeaOrigin origin,
                              std::string_view rationale) {
  Idea idea = idea_from_source(identity_id_, s, line, origin, rationale);
  // Stored before it becomes known to the run: after a failed write, later candidates are not
  // skipped in favour of an idea that does not exist.
  if (auto st = ctx_.store->put(idea); !st) return fail(std::move(st.error()));
  add_known(std::move(idea), {s});
  ++result_.created;
  return true;
}

// Under the idea's lock, on the idea as stored now (a decision or edit made since the run loaded
// it stays), then the run's own copy follows.
Status Run::mark_published(const std::string& idea_id, const SourceRecord& s) {
  const auto at = known_.index_of(idea_id);
  // An idea unknown to the run, or one no longer stored (below), is left alone and counts as
  // success, so a deleted idea is not written back.
  if (!at) return {};
  auto held = ideas::idea_lock(idea_id);
  auto fresh = ctx_.store->find<Idea>(idea_id);
  if (!fresh) return fail(std::move(fresh.error()));
  if (!*fresh) return {};
  Idea idea = std::move(**fresh);
  if (std::find(idea.source_ids.begin(), idea.source_ids.end(), s.id) == idea.source_ids.end()) {
    idea.source_ids.push_back(s.id);
  }
  if (std::find(idea.tags.begin(), idea.tags.end(), kPublishedTag) == idea.tags.end()) {
    idea.tags.emplace_back(kPublishedTag);
  }
  idea.rationale += " Hay una versión publicada del preprint: " + s.canonical_url + ".";
  idea.updated_at = contracts::ids::now_ts();
  if (auto st = ctx_.store->put(idea); !st) return fail(std::move(st.error()));
  held.unlock();
  // The run's copy changes only after the write succeeded. It needs no idea lock, and the new
  // source's identifiers and title now match later candidates.
  known_.enrich(*at, std::move(idea), s);
  return {};
}

}  // namespace library::feeds
