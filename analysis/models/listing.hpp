// The model catalogue as the front end sees it: one row per entry with its download address, what
// is installed, the default and the recommended model; the argument records of the model commands;
// and the model hub the addresses point at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/models/catalogue.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/proc/env.hpp"

namespace analysis::models {

enum class ModelPurpose : std::uint8_t { Asr, Vad };
LUMI_JSON_ENUM(ModelPurpose, (Asr, "ASR"), (Vad, "VAD"))

struct ModelInfo {
  std::string id;
  std::string label;
  ModelPurpose purpose = ModelPurpose::Asr;
  std::string file_name;
  std::string url;
  std::string origin_host;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::string license;
  std::uint32_t ram_mib = 0;
  std::string note;
  bool installed = false;
  std::optional<std::string> installed_path;  // null when not installed
  bool read_only = false;                     // found in the shared folder
  bool is_default = false;
  bool recommended = false;
  friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};
LUMI_JSON_RECORD(ModelInfo, id, label, purpose, file_name, url, origin_host, size_bytes, sha256, license, ram_mib,
                 note, installed, installed_path, read_only, is_default, recommended)

// "analysis.model_download": the user's consent comes after seeing origin, size, licence and digest.
struct ModelDownloadArgs {
  std::string id;
  bool consent = false;
  friend bool operator==(const ModelDownloadArgs&, const ModelDownloadArgs&) = default;
};
LUMI_JSON_RECORD(ModelDownloadArgs, id, (consent, defaulted))

// "analysis.model_delete", "analysis.model_verify", "analysis.model_set_default".
struct ModelIdArg {
  std::string id;
  friend bool operator==(const ModelIdArg&, const ModelIdArg&) = default;
};
LUMI_JSON_RECORD(ModelIdArg, id)

// Where model files are downloaded from.
struct Hub {
  std::string base;  // "https://huggingface.co", no trailing slash
  std::string host;  // shown to the user as the files' origin
};

// Development only: replaces the hub's base address so a download can be tried against a local
// fake hub. Read only by the development host with LUMIVALE_EGRESS_ALLOW_LOOPBACK present.
inline constexpr std::string_view kHubBaseEnv = "LUMIVALE_MODEL_HUB_BASE";

Hub public_hub();
// The public hub, or in a development run (`env_overrides`) with the loopback switch present the
// address of LUMIVALE_MODEL_HUB_BASE when it is set, parses and has a host. Digests stay the
// catalogue's.
Hub hub_for(bool env_overrides, const core::proc::EnvPresence& env = core::proc::env_present);

// One row per catalogue entry, in catalogue order. No file is hashed and nothing is written. Fails
// only with the error of the default model's setting.
contracts::Result<std::vector<ModelInfo>> list(core::context::AppContext& ctx, const Hub& hub, const Machine& machine);
contracts::Result<std::vector<ModelInfo>> list(core::context::AppContext& ctx, const Hub& hub);

}  // namespace analysis::models
