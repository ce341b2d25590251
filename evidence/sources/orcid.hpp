// Bringing a public ORCID record into the workstation: its name and employments for the profile,
// and its works checked against Crossref (by DOI) and PubMed (by PMID) and stored in the library.
// The profile itself is not changed here: the answer goes back to the front end.
#pragma once

#include <string>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"

namespace evidence::sources {

struct OrcidArg {
  std::string orcid_id;
};
LUMI_JSON_RECORD(OrcidArg, orcid_id)

// Reads the record (INVALID_INPUT before any request when the iD is not valid), checks every DOI
// in batches of 20 at Crossref and every PMID of a work without DOI at PubMed, and stores each
// confirmed work as an answer that may add to a held source but never take from it. Works that
// could not be checked are listed as unresolved ("… sin comprobar"); when nothing could be
// checked at all the import fails with a retryable NETWORK error. An error storing a work ends
// the import; the works stored before it stay.
contracts::Result<contracts::evidence::OrcidImport> orcid_import(const core::context::AppContext& ctx,
                                                                 const std::string& orcid_id);

}  // namespace evidence::sources
