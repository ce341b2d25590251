/*
 * Instantiates the JSON code of the seven records in this one translation unit, matching the
 * LUMI_JSON_EXTERN line each has in the header.
 */
#include "library/types/types.hpp"

#include "contracts/json/instantiate.hpp"

LUMI_JSON_INSTANTIATE(library::types::ProvenanceSpan)
LUMI_JSON_INSTANTIATE(library::types::DerivedProposal)
LUMI_JSON_INSTANTIATE(library::types::OneTakePlan)
LUMI_JSON_INSTANTIATE(library::types::OneTakeAccepted)
LUMI_JSON_INSTANTIATE(library::types::SessionArg)
LUMI_JSON_INSTANTIATE(library::types::OneTakeAcceptArgs)
LUMI_JSON_INSTANTIATE(library::types::PlatformLimits)
