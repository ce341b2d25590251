/*
 * Joins the catalogue with the state of this computer into rows for the front end, and settles
 * which hub the download addresses name. list resolves the default model first, so a setting that
 * cannot be used ends the call before any row is built. hub_for falls back to the public hub
 * whenever a condition for the override is not met.
 */
#include "analysis/models/listing.hpp"

#include <cstdlib>

#include "core/proc/text.hpp"
#include "core/context/context.hpp"
#include "core/egress/model_hub.hpp"
#include "core/egress/url.hpp"

namespace analysis::models {

Hub public_hub() { return Hub{core::egress::model_hub_base(), std::string(core::egress::kModelHubHost)}; }

Hub hub_for(bool env_overrides, const core::proc::EnvPresence& env) {
  if (!env_overrides || !env(core::proc::kAllowLoopbackEnv)) return public_hub();
  // getenv needs a NUL-terminated string, which a string_view does not promise, hence the
  // temporary copy.
  const char* value = std::getenv(std::string(kHubBaseEnv).c_str());
  if (value == nullptr || *value == 0) return public_hub();
  // Trailing slashes are dropped because download_url puts its own slash after the base.
  std::string base(value);
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto parsed = core::egress::ParsedUrl::parse(base);
  if (!parsed || parsed->host().empty()) return public_hub();
  return Hub{std::move(base), parsed->host()};
}

contracts::Result<std::vector<ModelInfo>> list(core::context::AppContext& ctx, const Hub& hub, const Machine& machine) {
  auto chosen = default_asr_model(ctx, machine);
  if (!chosen) return contracts::fail(std::move(chosen).error());
  const ModelSpec& best = recommended(machine.ram_bytes, machine.processors);
  std::vector<ModelInfo> rows;
  rows.reserve(catalogue().size());
  for (const auto& entry : catalogue()) {
    ModelInfo row;
    row.id = entry.id;
    row.label = entry.label;
    row.purpose = entry.is_vad ? ModelPurpose::Vad : ModelPurpose::Asr;
    row.file_name = entry.file_name;
    row.url = download_url(entry, hub.base);
    row.origin_host = hub.host;
    row.size_bytes = entry.size_bytes;
    row.sha256 = entry.sha256;
    row.license = entry.license;
    row.ram_mib = entry.ram_mib;
    row.note = entry.note;
    if (auto found = installed_path(*ctx.paths, entry)) {
      row.installed = true;
      // A path is raw bytes and need not be UTF-8, while the row goes out as JSON text. The result
      // is for display and may not lead back to the file.
      row.installed_path = core::proc::utf8_lossy(found->first.native());
      row.read_only = found->second;
    }
    // With no transcription model installed the choice is null and no row is the default. The
    // recommendation looks only at the machine, so it can fall on a model that is not installed.
    row.is_default = *chosen != nullptr && (*chosen)->id == entry.id;
    row.recommended = best.id == entry.id;
    rows.push_back(std::move(row));
  }
  return rows;
}

contracts::Result<std::vector<ModelInfo>> list(core::context::AppContext& ctx, const Hub& hub) {
  return list(ctx, hub, this_machine());
}

}  // namespace analysis::models
