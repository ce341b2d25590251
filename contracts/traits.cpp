// The codecs of the records of traits.hpp, compiled once.
#include "contracts/traits.hpp"
#include "contracts/json/instantiate.hpp"
#include "contracts/piece_records.hpp"  // the JSON declaration of ReviewStatus

LUMI_JSON_INSTANTIATE(contracts::traits::Replacement)
LUMI_JSON_INSTANTIATE(contracts::traits::ExportClearance)
LUMI_JSON_INSTANTIATE(contracts::traits::CompanionReferences)
