/*
 * Imports the works of an ORCID profile as stored sources. Works are grouped by DOI, by PMID or as
 * having neither; Crossref is then asked about the DOIs and PubMed about the PMIDs, and the
 * matching records are stored. Works that cannot be matched come back as readable lines among the
 * unresolved titles. A provider failure ends the import only if no work was stored, whereas a
 * storage failure ends it at once.
 */
#include "evidence/sources/orcid.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "evidence/providers/crossref.hpp"
#include "evidence/providers/orcid.hpp"
#include "evidence/providers/pubmed.hpp"
#include "evidence/sources/store.hpp"
#include "evidence/text.hpp"

namespace evidence::sources {

namespace {

using contracts::AppError;
using contracts::Result;
using contracts::evidence::SourceRecord;
namespace providers = evidence::providers;

// Keeps the order of first appearance, which later sets the order of requests and results.
void add_once(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// The first record whose `field` is exactly `value`.
template <class Field>
const SourceRecord* first_with(const std::vector<SourceRecord>& records, Field field, const std::string& value) {
  // The pointer refers into the caller's vector and is valid only while that vector is alive and
  // unchanged.
  for (const auto& r : records) {
    if (r.*field && *(r.*field) == value) return &r;
  }
  return nullptr;
}

}  // namespace

Result<contracts::evidence::OrcidImport> orcid_import(const core::context::AppContext& ctx,
                                                      const std::string& orcid_id) {
  // Checked before any request is made. From here on the normalised id is used, not the typed
  // text.
  const auto id = evidence::text::normalize_orcid(orcid_id);
  if (!id) {
    auto e = AppError::invalid("El identificador ORCID no es válido.");
    e.recovery = "Debe tener 16 dígitos (el último puede ser X) y un dígito de control correcto.";
    return contracts::fail(std::move(e));
  }
  auto profile = providers::orcid::fetch_profile(ctx, *id);
  if (!profile) return contracts::fail(std::move(profile).error());

  std::vector<std::string> dois, pmids, unresolved, problems;
  std::vector<std::string> doi_titles;  // the title of the first work of each DOI
  // The DOI takes precedence, so a work with both identifiers is looked up by DOI alone. Works A
  // and B with DOI 10.1/x and C with PMID 5 give one DOI titled A and one PMID.
  for (const auto& w : profile->works) {
    if (w.doi) {
      // Both lists grow together, so the same index gives a DOI and its title; doi_note depends on
      // that.
      if (std::find(dois.begin(), dois.end(), *w.doi) == dois.end()) {
        dois.push_back(*w.doi);
        doi_titles.push_back(w.title);
      }
    } else if (w.pmid) {
      add_once(pmids, *w.pmid);
    } else {
      unresolved.push_back(w.title);
    }
  }

  contracts::evidence::OrcidImport out;
  // One provider answers for each work, so a held source only gains from it (never loses an
  // abstract, a PMID or a notice another provider gave).
  auto keep = [&](const SourceRecord& r) -> contracts::Status {
    auto stored = upsert(ctx, r, /*partial=*/true);
    if (!stored) return contracts::fail(std::move(stored).error());
    out.works.push_back(std::move(*stored));
    return {};
  };
  // Trimming matters when the work has no title: the leading space goes and the line starts at
  // "(DOI".
  auto doi_note = [&](std::size_t i, std::string_view what) {
    return std::string(evidence::text::trim(fmt::format("{} (DOI {} {})", doi_titles[i], dois[i], what)));
  };

  std::vector<std::string> doi_texts;
  if (!dois.empty()) {
    auto records = providers::crossref::fetch_dois(ctx, dois);
    // Walks the requested DOIs, not the returned records, so each one ends as a stored work or a
    // note. "sin comprobar" means the request failed; "no encontrado" means Crossref answered
    // without it.
    for (std::size_t i = 0; i < dois.size(); ++i) {
      if (!records) {
        doi_texts.push_back(doi_note(i, "sin comprobar"));
      } else if (const auto* r = first_with(*records, &SourceRecord::doi, dois[i])) {
        if (auto st = keep(*r); !st) return contracts::fail(std::move(st).error());
      } else {
        doi_texts.push_back(doi_note(i, "no encontrado en Crossref"));
      }
    }
    // Added once for the whole request, not once per DOI.
    if (!records) problems.push_back(records.error().message);
  }
  std::vector<std::string> pmid_texts;
  if (!pmids.empty()) {
    auto records = providers::pubmed::fetch_pmids(ctx, pmids);
    for (const auto& pmid : pmids) {
      if (!records) {
        pmid_texts.push_back(fmt::format("PMID {} sin comprobar", pmid));
      } else if (const auto* r = first_with(*records, &SourceRecord::pmid, pmid)) {
        if (auto st = keep(*r); !st) return contracts::fail(std::move(st).error());
      } else {
        pmid_texts.push_back(fmt::format("PMID {} no encontrado en PubMed", pmid));
      }
    }
    if (!records) problems.push_back(records.error().message);
  }

  // With at least one work stored, a failed provider shows only in the notes. An empty result
  // without problems is a success, as for a profile that lists no works.
  if (out.works.empty() && !problems.empty()) {
    auto e = AppError::make(contracts::ErrorCode::Network,
                            "Se ha leído el perfil de ORCID, pero no se han podido comprobar sus publicaciones.");
    e.recovery = "Vuelve a intentarlo cuando haya conexión con Crossref y PubMed.";
    std::string detail;
    // Two failures are joined as "first | second".
    for (const auto& p : problems) detail += (detail.empty() ? "" : " | ") + p;
    e.detail = std::move(detail);
    e.retryable = true;
    return contracts::fail(std::move(e));
  }

  out.orcid_id = *id;
  out.full_name = std::move(profile->full_name);
  out.affiliations = std::move(profile->employments);
  // Titles without an identifier come first, then the DOI notes, then the PMID notes.
  out.unresolved_titles = std::move(unresolved);
  for (auto& t : doi_texts) out.unresolved_titles.push_back(std::move(t));
  for (auto& t : pmid_texts) out.unresolved_titles.push_back(std::move(t));
  out.fetched_at = contracts::ids::now_ts();
  return out;
}

}  // namespace evidence::sources
