// The built-in catalogue of speech models and the small routines around it: lookup, download
// address, installed file, free space and memory, and the choice of the default transcription model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/error.hpp"

namespace core::context {
struct AppContext;
}
namespace core::paths {
class AppPaths;
}

namespace analysis::models {

struct ModelSpec {
  std::string_view id;
  std::string_view label;
  std::string_view repo;      // hub repository that publishes the file
  std::string_view revision;  // 40 hex digits
  std::string_view file_name;
  std::string_view sha256;    // 64 lower-case hex digits
  std::string_view license;
  std::string_view note;
  std::uint64_t size_bytes = 0;
  std::uint32_t ram_mib = 0;
  std::uint8_t tier = 0;  // 1 = fastest and weakest transcription model
  bool is_vad = false;    // the voice-activity model, not a transcription model
};

inline constexpr std::string_view kDefaultModelSetting = "analysis.default_model";
inline constexpr std::string_view kSharedModelsEnv = "LUMIVALE_WHISPER_MODELS_DIR";
inline constexpr std::string_view kVadModelId = "silero-vad-v5";
inline constexpr std::uint64_t kUnknownRam = 17179869184ULL;  // 16 GiB

// The seven entries in the order the user sees them.
std::span<const ModelSpec> catalogue();
// Exact, case-sensitive id; anything else is NOT_FOUND "modelo".
contracts::Result<const ModelSpec*> spec(std::string_view id);

// "<hub base>/<repo>/resolve/<revision>/<file_name>"; the base defaults to the public hub.
std::string download_url(const ModelSpec& entry, std::string_view hub_base);
std::string download_url(const ModelSpec& entry);

// "<models>/whisper", where downloads go.
std::filesystem::path models_folder(const core::paths::AppPaths& paths);
// A regular file (links followed) of exactly `size`; any error is false.
bool size_matches(const std::filesystem::path& path, std::uint64_t size);
// The writable folder first, then the shared read-only folder of the environment (read on every
// call). The flag is true for a file found in the shared folder.
std::optional<std::pair<std::filesystem::path, bool>> installed_path(const core::paths::AppPaths& paths,
                                                                     const ModelSpec& entry);

// Bytes available to an unprivileged user on the file system holding `path`.
std::optional<std::uint64_t> fs_free(const std::filesystem::path& path);
// Installed memory from the text of /proc/meminfo; 16 GiB when it cannot be read from it.
std::uint64_t total_ram_from(std::string_view meminfo);
std::uint64_t total_ram();

// The address space the speech program may take running `entry` on `audio_bytes` of 16-bit WAV:
// twice the catalogue's memory figure, four times the audio (its samples as floats, their
// spectrogram, the file being read) and 2 GiB for the program itself (libraries, thread stacks,
// the allocator's per-thread arenas; about 0.9 GiB with four threads). None in a build with
// AddressSanitizer or ThreadSanitizer, whose shadow memory reserves terabytes of address space
// at start-up: the program would not start under any limit, and that build is the test build.
std::optional<std::uint64_t> address_space_limit(const ModelSpec& entry, std::uint64_t audio_bytes);

// The model this computer should use: base under 12 GiB, large-v3 turbo from 30 GiB with 12 or
// more processors, small (quantised) otherwise. A failed processor count is 0.
const ModelSpec& recommended(std::uint64_t ram_bytes, unsigned processors);

// The machine facts and the installed-file test that the choice of the default depends on.
struct Machine {
  std::uint64_t ram_bytes = kUnknownRam;
  unsigned processors = 0;
};

// The setting's transcription model when it is installed; else the installed transcription model
// with the highest tier not above the recommended one (a later entry wins a tie), else the one
// with the lowest tier (an earlier entry wins), else none.
template <class Installed>
const ModelSpec* choose_default(const std::optional<std::string>& setting, const Machine& machine,
                                Installed&& installed) {
  if (setting) {
    if (auto entry = spec(*setting); entry && !(*entry)->is_vad && installed(**entry)) return *entry;
  }
  const auto target = recommended(machine.ram_bytes, machine.processors).tier;
  const ModelSpec* below = nullptr;
  const ModelSpec* lowest = nullptr;
  for (const auto& entry : catalogue()) {
    if (entry.is_vad || !installed(entry)) continue;
    if (entry.tier <= target && (below == nullptr || entry.tier >= below->tier)) below = &entry;
    if (lowest == nullptr || entry.tier < lowest->tier) lowest = &entry;
  }
  return below != nullptr ? below : lowest;
}

// This computer's memory and online processors.
Machine this_machine();

// The default transcription model of this computer (or of the machine given). Fails only when the
// setting cannot be read or is not a JSON text.
contracts::Result<const ModelSpec*> default_asr_model(core::context::AppContext& ctx);
contracts::Result<const ModelSpec*> default_asr_model(core::context::AppContext& ctx, const Machine& machine);

}  // namespace analysis::models
