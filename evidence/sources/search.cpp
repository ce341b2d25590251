/*
 * Gathers records from the providers and folds those of the same work into one candidate. Each
 * record is compared with the entries merged so far, so the order of the providers decides which
 * record comes first and is the base for the later ones. Only after all providers have been asked
 * is the library read, to tell which candidates are already held.
 */
#include "evidence/sources/search.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "evidence/sources/lookup.hpp"
#include "evidence/sources/store.hpp"
#include "evidence/text.hpp"

namespace evidence::sources {

namespace {

using contracts::AppError;

constexpr std::uint32_t kDefaultResults = 10;
constexpr std::uint32_t kMaxResults = 50;
constexpr std::size_t kMinQueryChars = 3;
constexpr float kSameTitle = 0.9F;

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "año" is 4 bytes but 3
// characters, enough for a query.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// A merged record with its title's tokens, computed once per title.
struct Entry {
  SourceRecord record;
  std::set<std::string> tokens;
};

// The Jaccard index of two token sets, as `evidence::text::title_similarity` computes it.
float similarity(const std::set<std::string>& a, const std::set<std::string>& b) {
  // An empty title matches nothing; without this, two empty sets would divide 0 by 0.
  if (a.empty() || b.empty()) return 0.0F;
  std::size_t common = 0;
  // Both sets are sorted, so one parallel walk finds the common tokens.
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end() && ib != b.end();) {
    if (*ia < *ib) {
      ++ia;
    } else if (*ib < *ia) {
      ++ib;
    } else {
      ++common, ++ia, ++ib;
    }
  }
  return static_cast<float>(common) / static_cast<float>(a.size() + b.size() - common);
}

bool same_work(const Entry& held, const SourceRecord& r, const std::set<std::string>& tokens) {
  if (held.record.doi && r.doi && *held.record.doi == *r.doi) return true;
  if (held.record.pmid && r.pmid && *held.record.pmid == *r.pmid) return true;
  // Titles of 9 and 10 tokens sharing 9 give 9 / 10 = 0.9 and match; two of 10 sharing 9 give 9 /
  // 11 and do not. Two absent years count as equal.
  return similarity(held.tokens, tokens) >= kSameTitle && held.record.year == r.year;
}

}  // namespace

Result<SourceSearchResult> search(const AppContext& ctx, const SourceSearchArgs& args) {
  const std::uint32_t asked = args.max_results.value_or(kDefaultResults);
  const std::string query(evidence::text::trim(args.query));
  if (characters(query) < kMinQueryChars) {
    return contracts::fail(AppError::invalid("Escribe al menos 3 caracteres para buscar."));
  }
  static const std::vector<std::string> kDefaultProviders = {"pubmed", "crossref", "openalex"};
  const auto& names = args.providers ? *args.providers : kDefaultProviders;
  // The limit applies to each provider, not to the total: three providers at 10 can leave up to 30
  // candidates.
  const std::uint32_t limit = std::clamp<std::uint32_t>(asked, 1, kMaxResults);

  std::vector<Entry> merged;
  SourceSearchResult out;
  for (const auto& name : names) {
    auto provider = ctx.services.evidence_provider(name);
    if (!provider) {
      out.provider_issues.push_back({name, "Proveedor no disponible."});
      continue;
    }
    auto records = provider->search({query, std::nullopt, limit});
    if (!records) {
      out.provider_issues.push_back({name, records.error().message});
      continue;
    }
    for (auto& r : *records) {
      auto tokens = evidence::text::title_tokens(r.title);
      auto held = std::find_if(merged.begin(), merged.end(),
                               [&](const Entry& e) { return same_work(e, r, tokens); });
      if (held == merged.end()) {
        merged.push_back({std::move(r), std::move(tokens)});
      } else {
        merge(held->record, r);
        // Merging may have altered the title, and later records are compared with these tokens.
        held->tokens = evidence::text::title_tokens(held->record.title);
      }
    }
  }

  out.candidates.reserve(merged.size());
  for (auto& e : merged) {
    auto stored = find_existing(ctx, e.record.doi, e.record.pmid);
    if (!stored) return contracts::fail(std::move(stored).error());
    SourceCandidate c;
    if (*stored) c.saved_source_id = (**stored).id;
    if (e.record.doi) {
      c.import_identifier = e.record.doi;
    } else if (e.record.pmid) {
      c.import_identifier = e.record.pmid;
    } else {
      c.import_identifier = e.record.openalex_id;
    }
    // Moved last, since the lookups and the identifier above still read the record.
    c.record = std::move(e.record);
    out.candidates.push_back(std::move(c));
  }
  return out;
}

}  // namespace evidence::sources
