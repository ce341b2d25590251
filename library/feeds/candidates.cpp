#include <algorithm>
#include <charconv>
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

constexpr float kSameTitle = 0.9f;

std::vector<std::string> sorted_words(std::string_view title) {
  const auto set = textutil::tokens(title);
  return {set.begin(), set.end()};
}

// textutil::jaccard over word sets already made (both sorted).
float words_jaccard(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return 0.0f;
  std::size_t both = 0;
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++both, ++i, ++j;
    }
  }
  const std::size_t either = a.size() + b.size() - both;
  return static_cast<float>(both) / static_cast<float>(either);
}

bool has_notice(const SourceRecord& s, SourceNotice n) {
  return std::find(s.notices.begin(), s.notices.end(), n) != s.notices.end();
}

// A DOI or PMID that is there and not empty.
std::optional<std::string> given(const std::optional<std::string>& v) {
  if (v && !v->empty()) return v;
  return std::nullopt;
}

std::optional<Duplicate> duplicate_against(const std::vector<KnownIdea>& known, const SourceRecord& s,
                                           const std::vector<std::string>& words) {
  const auto doi = given(s.doi);
  const auto pmid = given(s.pmid);
  for (const auto& k : known) {
    const auto& ids = k.idea.source_ids;
    if (std::find(ids.begin(), ids.end(), s.id) != ids.end()) return Duplicate{Duplicate::Kind::Same, k.idea.id};
    for (const auto& src : k.sources) {
      if ((doi && src.doi == doi) || (pmid && src.pmid == pmid)) return Duplicate{Duplicate::Kind::Same, k.idea.id};
    }
    const bool similar = std::any_of(k.title_words.begin(), k.title_words.end(),
                                     [&](const auto& w) { return words_jaccard(words, w) >= kSameTitle; });
    if (!similar) continue;
    const bool all_preprints =
        !k.sources.empty() && std::all_of(k.sources.begin(), k.sources.end(),
                                          [](const SourceRecord& src) { return has_notice(src, SourceNotice::Preprint); });
    if (all_preprints && !has_notice(s, SourceNotice::Preprint)) {
      return Duplicate{Duplicate::Kind::PublishedVersion, k.idea.id};
    }
    return Duplicate{Duplicate::Kind::Same, k.idea.id};
  }
  return std::nullopt;
}

std::string decimal(std::int64_t v) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

}  // namespace

KnownIdea KnownIdea::of(Idea idea, std::vector<SourceRecord> sources) {
  KnownIdea k{std::move(idea), {}, {}};
  k.title_words.push_back(sorted_words(k.idea.title));
  for (auto& s : sources) k.add_source(std::move(s));
  return k;
}

void KnownIdea::add_source(SourceRecord source) {
  title_words.push_back(sorted_words(source.title));
  sources.push_back(std::move(source));
}

std::optional<Duplicate> find_duplicate(const std::vector<KnownIdea>& known, const SourceRecord& source) {
  return duplicate_against(known, source, sorted_words(source.title));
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
  return out;
}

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

Run::Run(AppContext& ctx, std::string identity_id, std::vector<KnownIdea> known)
    : ctx_(ctx), identity_id_(std::move(identity_id)), known_(std::move(known)) {}

void Run::add_known(Idea idea, std::vector<SourceRecord> sources) {
  known_.push_back(KnownIdea::of(std::move(idea), std::move(sources)));
}

bool Run::has_tag(std::string_view tag) const {
  return std::any_of(known_.begin(), known_.end(), [&](const KnownIdea& k) {
    return std::find(k.idea.tags.begin(), k.idea.tags.end(), tag) != k.idea.tags.end();
  });
}

Result<bool> Run::consider(const SourceRecord& c, const EditorialLine* line, IdeaOrigin origin,
                           std::string_view rationale) {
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
  if (auto st = ctx_.store->put(idea); !st) return fail(std::move(st.error()));
  add_known(std::move(idea), {s});
  ++result_.created;
  return true;
}

// Under the idea's lock, on the idea as stored now (a decision or edit made since the run loaded
// it stays), then the run's own copy follows.
Status Run::mark_published(const std::string& idea_id, const SourceRecord& s) {
  auto it = std::find_if(known_.begin(), known_.end(), [&](const KnownIdea& k) { return k.idea.id == idea_id; });
  if (it == known_.end()) return {};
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
  it->idea = std::move(idea);
  it->title_words.front() = sorted_words(it->idea.title);
  it->add_source(s);
  return {};
}

}  // namespace library::feeds
