/*
 * Resolves one publication identifier to a single source record by asking the providers in turn
 * and merging their answers. The first record found is the base, which sets the provider and
 * identity, and merge then completes it from the later ones. A PMID, PMCID or OpenAlex id leads on
 * to a DOI lookup when the record it yields carries a DOI. A provider failure becomes the answer
 * only when no record was found; beside a record it survives as the partial flag.
 */
#include "evidence/sources/lookup.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "evidence/providers/crossref.hpp"
#include "evidence/providers/openalex.hpp"
#include "evidence/providers/pubmed.hpp"

namespace evidence::sources {

namespace {

using contracts::evidence::SourceNotice;
using contracts::evidence::SourceProvider;
using contracts::evidence::TextAvailability;
namespace providers = evidence::providers;

// Notices sort by their names, not by their order in the vocabulary.
int notice_rank(SourceNotice n) {
  switch (n) {
    case SourceNotice::Corrected: return 0;
    case SourceNotice::ExpressionOfConcern: return 1;
    case SourceNotice::HasPublishedVersion: return 2;
    case SourceNotice::Preprint: return 3;
    case SourceNotice::Retracted: return 4;
    case SourceNotice::Withdrawn: return 5;
  }
  // A value outside the listed notices sorts after them.
  return 6;
}

// Folds only A to Z, independent of locale: "Review" equals "REVIEW", while the bytes of accented
// letters must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A value already held wins, so the order in which records are merged decides whose value stays.
template <class T>
void fill(std::optional<T>& into, const std::optional<T>& from) {
  if (!into) into = from;
}

// Folds one more answer into the base record of a lookup.
void take(std::optional<SourceRecord>& base, SourceRecord record) {
  if (!base) {
    base = std::move(record);
  } else {
    merge(*base, record);
  }
}

}  // namespace

// Built once, on the first call, and alive until the program ends, so the reference may be kept
// and used as a default argument.
const ProviderCalls& ProviderCalls::real() {
  static const ProviderCalls calls{
      [](const AppContext& ctx, std::string_view doi) { return providers::crossref::fetch_doi(ctx, doi); },
      [](const AppContext& ctx, std::string_view doi) { return providers::pubmed::pmid_for_doi(ctx, doi); },
      [](const AppContext& ctx, std::string_view term, std::uint32_t retmax, std::string_view sort) {
        return providers::pubmed::search_ids(ctx, term, retmax, sort);
      },
      [](const AppContext& ctx, const std::vector<std::string>& pmids) {
        return providers::pubmed::fetch_pmids(ctx, pmids);
      },
      [](const AppContext& ctx, std::string_view id) { return providers::openalex::fetch_work(ctx, id); },
  };
  return calls;
}

// Works in two steps: the DOI search yields a PMID, then the full record is fetched for it. A
// failure in either step is Failed, while an empty search is NotFound.
Outcome pubmed_by_doi(const AppContext& ctx, std::string_view doi, const ProviderCalls& calls) {
  auto pmid = calls.pubmed_pmid_for_doi(ctx, doi);
  if (!pmid) return Failed{std::move(pmid).error()};
  if (!*pmid) return NotFound{};
  auto records = calls.pubmed_fetch_pmids(ctx, {**pmid});
  if (!records) return Failed{std::move(records).error()};
  for (auto& r : *records) {
    // The search may hit another article, so the record's own DOI must confirm it. The comparison
    // is exact, which is why doi has to arrive in the normalised form the records use.
    if (r.doi && *r.doi == doi) return Found{std::move(r)};
  }
  return NotFound{};
}

// If Crossref fails and PubMed knows the DOI, the answer is Found with partial set. If Crossref
// knows nothing, PubMed fails and OpenAlex has no record, the answer is Failed with PubMed's
// error.
Lookup lookup_doi(const AppContext& ctx, std::string_view doi, const ProviderCalls& calls) {
  std::optional<SourceRecord> base;
  std::optional<AppError> first_error;
  bool any_failed = false;

  // NotFound leaves no trace here. The first error is kept because it becomes the answer if no
  // record turns up.
  auto fold = [&](Outcome outcome) {
    if (auto* f = std::get_if<Found>(&outcome)) {
      take(base, std::move(f->record));
    } else if (auto* e = std::get_if<Failed>(&outcome)) {
      any_failed = true;
      if (!first_error) first_error = std::move(e->error);
    }
  };

  auto crossref = calls.crossref_fetch_doi(ctx, doi);
  Outcome crossref_outcome = !crossref  ? Outcome{Failed{std::move(crossref).error()}}
                             : *crossref ? Outcome{Found{std::move(**crossref)}}
                                         : Outcome{NotFound{}};
  Outcome pubmed_outcome = pubmed_by_doi(ctx, doi, calls);
  fold(std::move(crossref_outcome));
  fold(std::move(pubmed_outcome));

  // OpenAlex is asked last and its failures never decide the answer.
  auto work = calls.openalex_fetch_work(ctx, std::string(providers::openalex::kResolverPrefix) + std::string(doi));
  // The error is dropped and only the flag is raised: with Crossref and PubMed both answering "not
  // found", an OpenAlex failure still ends in NotFound.
  if (!work) {
    any_failed = true;
  } else if (*work) {
    take(base, std::move(**work));
  }

  if (base) return Found{std::move(*base), any_failed};
  if (first_error) return Failed{std::move(*first_error)};
  return NotFound{};
}

Lookup lookup_pmid(const AppContext& ctx, std::string_view pmid, const ProviderCalls& calls) {
  auto records = calls.pubmed_fetch_pmids(ctx, {std::string(pmid)});
  if (!records) return Failed{std::move(records).error()};
  if (records->empty()) return NotFound{};
  SourceRecord m = std::move(records->front());
  bool partial = false;

  // The DOI lookup is preferred because its base may be Crossref's record; m then only fills gaps.
  // It has already asked OpenAlex, so returning its answer avoids a second request.
  if (m.doi) {
    Lookup by_doi = lookup_doi(ctx, *m.doi, calls);
    if (auto* f = std::get_if<Found>(&by_doi)) {
      // A record that already carries this PMID took PubMed's data through the DOI's PubMed leg.
      if (!f->record.pmid || *f->record.pmid != pmid) merge(f->record, m);
      return by_doi;
    }
    // PubMed's record stands even though the DOI could not be checked. A DOI that is simply not
    // found does not make it partial.
    if (std::holds_alternative<Failed>(by_doi)) partial = true;
  }

  // Reached when the record has no DOI or the DOI lookup gave no record.
  auto work = calls.openalex_fetch_work(ctx, fmt::format("pmid:{}", pmid));
  if (!work) {
    partial = true;
  } else if (*work) {
    merge(m, **work);
  }
  return Found{std::move(m), partial};
}

Lookup lookup(const AppContext& ctx, const SourceIdentifier& id, const ProviderCalls& calls) {
  using Kind = SourceIdentifier::Kind;
  switch (id.kind) {
    case Kind::Doi:
      return lookup_doi(ctx, id.value, calls);
    case Kind::Pmid:
      return lookup_pmid(ctx, id.value, calls);
    case Kind::Pmcid: {
      // Up to two hits are requested, but only the first is followed.
      auto ids = calls.pubmed_search_ids(ctx, id.value, 2, "relevance");
      if (!ids) return Failed{std::move(ids).error()};
      if (ids->empty()) return NotFound{};
      return lookup_pmid(ctx, ids->front(), calls);
    }
    case Kind::OpenAlex: {
      auto work = calls.openalex_fetch_work(ctx, id.value);
      if (!work) return Failed{std::move(work).error()};
      if (!*work) return NotFound{};
      SourceRecord w = std::move(**work);
      std::optional<Lookup> further;
      // The DOI is tried before the PMID, and a record with neither is returned as it is.
      if (w.doi) {
        further = lookup_doi(ctx, *w.doi, calls);
      } else if (w.pmid) {
        further = lookup_pmid(ctx, *w.pmid, calls);
      }
      if (!further) return Found{std::move(w)};
      if (auto* f = std::get_if<Found>(&*further)) {
        // The followed record stays the base and OpenAlex's own data completes it, keeping the
        // partial flag of the inner lookup.
        merge(f->record, w);
        return std::move(*further);
      }
      return Found{std::move(w), std::holds_alternative<Failed>(*further)};
    }
  }
  return NotFound{};
}

// Single values keep what into holds, lists become unions, and PubMed takes precedence for the
// abstract and the evidence type.
void merge(SourceRecord& into, const SourceRecord& from) {
  fill(into.journal, from.journal);
  fill(into.year, from.year);
  fill(into.volume, from.volume);
  fill(into.issue, from.issue);
  fill(into.pages, from.pages);
  fill(into.doi, from.doi);
  fill(into.pmid, from.pmid);
  fill(into.pmcid, from.pmcid);
  fill(into.openalex_id, from.openalex_id);
  fill(into.license, from.license);
  fill(into.language, from.language);

  if (into.title.empty()) into.title = from.title;
  if (into.authors.empty()) into.authors = from.authors;

  // PubMed's abstract replaces the one in a base from another provider. The test looks at the
  // base's provider, not at where its current abstract came from.
  if (from.abstract_text &&
      (!into.abstract_text ||
       (from.provider == SourceProvider::Pubmed && into.provider != SourceProvider::Pubmed))) {
    into.abstract_text = from.abstract_text;
  }
  // Raises the lowest level only, so a record already marked as full text is not lowered.
  if (into.abstract_text && into.text_availability == TextAvailability::MetadataOnly) {
    into.text_availability = TextAvailability::Abstract;
  }

  for (const auto& type : from.publication_types) {
    const bool held = std::any_of(into.publication_types.begin(), into.publication_types.end(),
                                  [&](const std::string& t) { return ascii_iequal(t, type); });
    if (!held) into.publication_types.push_back(type);
  }

  using contracts::EvidenceType;
  // PubMed's classification overrides any other unless it is Unknown; the other providers can only
  // fill an Unknown.
  if (from.provider == SourceProvider::Pubmed) {
    if (from.evidence_type != EvidenceType::Unknown) into.evidence_type = from.evidence_type;
  } else if (into.evidence_type == EvidenceType::Unknown) {
    into.evidence_type = from.evidence_type;
  }

  for (const auto n : from.notices) {
    if (std::find(into.notices.begin(), into.notices.end(), n) == into.notices.end()) into.notices.push_back(n);
  }
  for (const auto& f : from.funders) {
    if (std::find(into.funders.begin(), into.funders.end(), f) == into.funders.end()) into.funders.push_back(f);
  }

  // Keeps the base's own provider and repeats out of confirmed_by. A Crossref base merged with
  // PubMed and then OpenAlex lists PubMed, OpenAlex.
  auto confirm = [&](SourceProvider p) {
    if (p == into.provider) return;
    if (std::find(into.confirmed_by.begin(), into.confirmed_by.end(), p) != into.confirmed_by.end()) return;
    into.confirmed_by.push_back(p);
  };
  confirm(from.provider);
  // The incoming record may itself be the result of a merge, so its confirmations carry over.
  for (const auto p : from.confirmed_by) confirm(p);

  // Sorting after the append makes the order of notices independent of which provider answered
  // first. The other lists keep their order of arrival.
  std::stable_sort(into.notices.begin(), into.notices.end(),
                   [](SourceNotice a, SourceNotice b) { return notice_rank(a) < notice_rank(b); });
}

std::string describe(const SourceIdentifier& id) {
  using Kind = SourceIdentifier::Kind;
  switch (id.kind) {
    case Kind::Doi: return fmt::format("DOI {}", id.value);
    case Kind::Pmid: return fmt::format("PMID {}", id.value);
    // The value already begins with "PMC", so it needs no label.
    case Kind::Pmcid: return id.value;
    case Kind::OpenAlex: return fmt::format("OpenAlex {}", id.value);
  }
  return id.value;
}

AppError not_found(const SourceIdentifier& id) {
  AppError e = AppError::make(
      contracts::ErrorCode::NotFound,
      fmt::format("Ningún proveedor oficial conoce el {}. No se ha creado ninguna referencia.", describe(id)));
  // The answer is definite, so there is no technical detail to show and no retry to offer; the way
  // forward is another identifier or a manual reference.
  e.detail.reset();
  e.recovery =
      "Revisa el identificador. Si la fuente no tiene DOI ni PMID, añádela como referencia manual: quedará "
      "marcada como no verificada.";
  e.retryable = false;
  return e;
}

}  // namespace evidence::sources
