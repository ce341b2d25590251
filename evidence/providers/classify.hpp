// The empty record every provider parser starts from, and the study design it settles last.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "contracts/evidence_records.hpp"

namespace evidence::providers {

using contracts::EvidenceType;
using contracts::evidence::SourceProvider;
using contracts::evidence::SourceRecord;

// New id, both times from one reading of the clock, VALIDATED at EXISTENCE_METADATA, metadata only,
// version 1; every optional field absent, every list empty, evidence type UNKNOWN.
SourceRecord blank(SourceProvider provider);

// Keywords in the lower-cased publication types (keyword order decides), then in the lower-cased
// title, then any review type; UNKNOWN otherwise. Never OTHER.
EvidenceType classify_evidence(const std::vector<std::string>& publication_types, std::string_view title);

}  // namespace evidence::providers
