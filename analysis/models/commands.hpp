// The bodies of the five speech-model commands: listing, download request, deletion, digest check
// and the choice of the default transcription model.
#pragma once

#include <vector>

#include "analysis/models/download.hpp"
#include "analysis/models/listing.hpp"
#include "contracts/jobs.hpp"
#include "core/jobs/scheduler.hpp"

namespace analysis::models {

// Free space a download needs beyond the file itself.
inline constexpr std::uint64_t kDownloadHeadroom = 209715200;  // 200 MiB

// Checks the entry, the consent, that nothing is installed and the free space, then submits the
// download job (or answers the one already queued or running for the model).
contracts::Result<contracts::jobs::JobStatus> request_download(const core::jobs::Context& ctx,
                                                               const ModelDownloadArgs& args);

// Removes the file in the own models folder (whatever its size): true, with an audit record and a
// change notice. False when there is nothing anywhere; CONFLICT for a file only in the shared
// folder.
contracts::Result<bool> delete_model(core::context::AppContext& ctx, const ModelIdArg& args);

// The installed file's SHA-256, read again, against the entry's (letter case ignored). Writes
// nothing to disk; the digest is remembered for the transcripts (integrity.hpp).
contracts::Result<bool> verify_model(core::context::AppContext& ctx, const ModelIdArg& args,
                                     const Lookup& lookup = {});

// Stores "analysis.default_model" for an installed transcription model, with an audit record and a
// change notice each time.
contracts::Status set_default_model(core::context::AppContext& ctx, const ModelIdArg& args);

}  // namespace analysis::models
