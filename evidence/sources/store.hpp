// The source library's store: recognising a publication already held (same DOI, else same PMID)
// and saving a provider's answer under the held identity, with its version and audit line.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "core/context/context.hpp"
#include "evidence/db.hpp"

namespace evidence::sources {

using contracts::Result;
using contracts::evidence::SourceRecord;
using core::context::AppContext;

// Held by every write of sources in this process (matching and saving, full texts, deletion),
// only around database work and never around a provider request, so that two stores of one new
// publication cannot both insert it and a version is never raised twice from the same reading.
// Not re-entrant: `upsert` takes it itself, so a holder must not call `upsert`.
std::mutex& source_write_lock();

// The most recently updated stored source with exactly that DOI, else with exactly that PMID.
// No query without identifiers; the PMID is not consulted once the DOI matched.
Result<std::optional<SourceRecord>> find_existing(const AppContext& ctx, const std::optional<std::string>& doi,
                                                  const std::optional<std::string>& pmid);

// Saves a provider's answer: over the stored record of the same publication when one is held
// (its id, first retrieval, supplied full text and confirmations kept, its version raised only
// when a significant field changed), else as a new source. A `partial` answer (a provider that
// was asked failed) is merged into the held record instead of replacing it, so it can add data
// but never remove any. Writes one SOURCE_VALIDATED audit line and returns the record as stored.
Result<SourceRecord> upsert(const AppContext& ctx, SourceRecord record, bool partial = false,
                            const evidence::db::RetryOptions& retry = {});

// The same save over the stored source with that id, whatever the answer's identifiers match:
// a source checked again stays the one row it was. NOT_FOUND "source" when that id is gone.
Result<SourceRecord> upsert_onto(const AppContext& ctx, const std::string& id, SourceRecord record,
                                 bool partial = false, const evidence::db::RetryOptions& retry = {});

// The fields whose change raises a source's version, as one JSON array: title, authors, journal,
// year, DOI, PMID, abstract, notices, validation status, publication types, text availability.
nlohmann::json significant(const SourceRecord& record);

}  // namespace evidence::sources
