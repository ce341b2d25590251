// The background download of a speech model: one GET through the firewall into a partial file next
// to the destination, checked against the catalogue's digest and size, then an audit record and a
// change notice.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "analysis/models/catalogue.hpp"
#include "core/jobs/scheduler.hpp"

namespace analysis::models {

inline constexpr std::string_view kDownloadKind = "analysis.model_download";

// How the job finds an entry and its address: the built-in catalogue and the hub outside tests.
using Lookup = std::function<contracts::Result<const ModelSpec*>(std::string_view id)>;
using AddressBuilder = std::function<std::string(const ModelSpec&)>;

// The file a download is written to until it is checked: the destination with its last extension
// replaced by "descargando".
std::filesystem::path partial_path(const std::filesystem::path& destination);

// The body of "analysis.model_download". Payload {"id"}; result {"id", "sha256"}.
core::jobs::JobBody download_job(Lookup lookup, AddressBuilder address);

// Registers the kind with the NETWORK class.
void register_jobs(core::jobs::JobScheduler& jobs, Lookup lookup, AddressBuilder address);

}  // namespace analysis::models
