// Checking stored sources again with the providers: one source at a time, and the background job
// that goes through the whole library.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "core/jobs/scheduler.hpp"
#include "evidence/sources/lookup.hpp"

namespace evidence::sources {

inline constexpr std::string_view kRevalidateAllKind = "evidence.revalidate_all";

struct RevalidationResult {
  SourceRecord source;
  std::string outcome;  // "OK", "NOT_FOUND", "OFFLINE", "SKIPPED"
  std::vector<contracts::evidence::SourceNotice> new_notices;
  bool changed = false;
};

LUMI_JSON_RECORD(RevalidationResult, source, outcome, new_notices, changed)

// Asks the providers again about the stored source `id` by its DOI, else PMID, else OpenAlex id,
// and stores their answer over that same source. A provider failure writes nothing ("OFFLINE").
// NOT_FOUND "source" when no source has that id.
Result<RevalidationResult> revalidate(const AppContext& ctx, const std::string& id,
                                      const ProviderCalls& calls = ProviderCalls::real());

// The body of the library-wide job: the 10,000 most recently updated sources, one after another,
// cancellation looked at before each; answers {"checked", "offline", "changed"}.
core::jobs::JobBody revalidate_all_job(ProviderCalls calls = ProviderCalls::real());

}  // namespace evidence::sources
