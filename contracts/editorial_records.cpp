// The codecs of the records of editorial_records.hpp, compiled once.
#include "contracts/editorial_records.hpp"
#include "contracts/json/instantiate.hpp"

LUMI_JSON_INSTANTIATE(contracts::EditorialLine)
LUMI_JSON_INSTANTIATE(contracts::ConflictDisclosure)
