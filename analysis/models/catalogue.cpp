/*
 * Holds the fixed table of speech models and answers questions about it: where a model is
 * downloaded from, whether it is on disk, how much address space it may take and which one suits a
 * machine. Entries are handed out as pointers and references into a static table, so they stay
 * valid while the program runs. Choosing the default brings the parts together: the stored
 * setting, the machine's memory and processors, and a test for installed models all go to
 * choose_default.
 */
#include "analysis/models/catalogue.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/context/context.hpp"
#include "core/egress/model_hub.hpp"
#include "core/paths/paths.hpp"
#include "core/settings/settings.hpp"

namespace analysis::models {

namespace {

constexpr std::string_view kWhisperRepo = core::egress::kWhisperModelsRepo;
constexpr std::string_view kVadRepo = core::egress::kVadModelsRepo;

// A row lists its values in a different order from the fields of ModelSpec, and its vad flag also
// selects the repository. The trailing comma lets the included rows follow one another as array
// elements.
#define LUMIVALE_MODEL(id, label, file, size, ram, tier, vad, rev, sha, lic, note) \
  ModelSpec{id, label, (vad) ? kVadRepo : kWhisperRepo, rev, file, sha, lic, note, size, ram, tier, vad},
constexpr ModelSpec kCatalogue[] = {
#include "analysis/models/catalogue_rows.inc"
};
#undef LUMIVALE_MODEL

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers reserve huge address ranges for their shadow memory, so a limit on address space
// would stop such a build from running.
constexpr bool kShadowMemory = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kShadowMemory = true;
#else
constexpr bool kShadowMemory = false;
#endif
#else
constexpr bool kShadowMemory = false;
#endif

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kProgramRoom = 2048 * kMiB;

}  // namespace

std::span<const ModelSpec> catalogue() { return kCatalogue; }

contracts::Result<const ModelSpec*> spec(std::string_view id) {
  for (const auto& entry : kCatalogue) {
    if (entry.id == id) return &entry;
  }
  return contracts::fail(contracts::AppError::not_found("modelo"));
}

// The parts are joined as base, repo, "resolve", revision, file name. The slash after the base is
// added here, so a base that ends in one would give two.
std::string download_url(const ModelSpec& entry, std::string_view hub_base) {
  std::string url(hub_base);
  url += '/';
  url += entry.repo;
  url += "/resolve/";
  url += entry.revision;
  url += '/';
  url += entry.file_name;
  return url;
}

std::string download_url(const ModelSpec& entry) { return download_url(entry, core::egress::model_hub_base()); }

std::filesystem::path models_folder(const core::paths::AppPaths& paths) { return paths.models_dir / "whisper"; }

// Compares the size alone and reads no content, so a partly written file counts as not installed.
bool size_matches(const std::filesystem::path& path, std::uint64_t size) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
  const auto actual = std::filesystem::file_size(path, ec);
  return !ec && actual == size;
}

// The flag is true for a file found in the shared folder. The application's own folder is tried
// first, and an empty variable counts as unset.
std::optional<std::pair<std::filesystem::path, bool>> installed_path(const core::paths::AppPaths& paths,
                                                                     const ModelSpec& entry) {
  auto own = models_folder(paths) / entry.file_name;
  if (size_matches(own, entry.size_bytes)) return std::pair{std::move(own), false};
  if (const char* shared = std::getenv(std::string(kSharedModelsEnv).c_str()); shared != nullptr && *shared != 0) {
    std::error_code ec;
    if (std::filesystem::is_directory(shared, ec) && !ec) {
      auto other = std::filesystem::path(shared) / entry.file_name;
      if (size_matches(other, entry.size_bytes)) return std::pair{std::move(other), true};
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> fs_free(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts the blocks open to ordinary users, without those reserved for root. Both
  // factors are widened first so that the product is computed in 64 bits.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

// "MemTotal: 16384000 kB" gives 16384000 * 1024 = 16777216000 bytes. The first such line decides:
// if its number is malformed, the answer is kUnknownRam and no later line is tried.
std::uint64_t total_ram_from(std::string_view text) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() <= 8 || !line.starts_with("MemTotal:")) continue;
    // The second white-space separated word.
    auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; };
    std::size_t i = 0;
    while (i < line.size() && is_ws(line[i])) ++i;
    while (i < line.size() && !is_ws(line[i])) ++i;
    while (i < line.size() && is_ws(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !is_ws(line[j])) ++j;
    auto word = line.substr(i, j - i);
    // from_chars does not accept a leading plus sign.
    if (word.starts_with('+')) word.remove_prefix(1);
    std::uint64_t kib = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), kib);
    if (word.empty() || ec != std::errc{} || end != word.data() + word.size()) return kUnknownRam;
    if (kib > UINT64_MAX / 1024) return kUnknownRam;
    return kib * 1024;
  }
  return kUnknownRam;
}

std::uint64_t total_ram() {
  std::ifstream in("/proc/meminfo", std::ios::binary);
  if (!in) return kUnknownRam;
  std::ostringstream text;
  text << in.rdbuf();
  return total_ram_from(text.str());
}

std::optional<std::uint64_t> address_space_limit(const ModelSpec& entry, std::uint64_t audio_bytes) {
  if (kShadowMemory) return std::nullopt;
  // Saturating: a limit that does not fit is no limit.
  constexpr std::uint64_t kMax = UINT64_MAX;
  const std::uint64_t model = 2 * static_cast<std::uint64_t>(entry.ram_mib) * kMiB;
  // The sum is rearranged so that the test itself cannot overflow. For a model of 1000 MiB and 100
  // MiB of audio the limit is 2000 + 2048 + 400 = 4448 MiB.
  if (audio_bytes > (kMax - model - kProgramRoom) / 4) return std::nullopt;
  return model + kProgramRoom + 4 * audio_bytes;
}

// The largest model needs both 30 GiB and 12 processors: a machine with 64 GiB and 8 processors
// gets the small one, as does one with 12 GiB.
const ModelSpec& recommended(std::uint64_t ram_bytes, unsigned processors) {
  const double gib = static_cast<double>(ram_bytes) / 1073741824.0;
  std::string_view id = "whisper-small-q5";
  if (gib < 12.0) {
    id = "whisper-base";
  } else if (gib >= 30.0 && processors >= 12) {
    id = "whisper-large-v3-turbo-q5";
  }
  // The result is dereferenced without a test, so the three ids above have to stay in the
  // catalogue rows.
  return **spec(id);
}

Machine this_machine() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // A failed processor count becomes 0, which rules out the largest model in recommended.
  return Machine{total_ram(), online > 0 ? static_cast<unsigned>(online) : 0u};
}

contracts::Result<const ModelSpec*> default_asr_model(core::context::AppContext& ctx) {
  return default_asr_model(ctx, this_machine());
}

contracts::Result<const ModelSpec*> default_asr_model(core::context::AppContext& ctx, const Machine& machine) {
  auto setting = core::settings::get<std::string>(*ctx.db, kDefaultModelSetting);
  if (!setting) return contracts::fail(std::move(setting).error());
  const auto& paths = *ctx.paths;
  return choose_default(*setting, machine,
                        [&](const ModelSpec& entry) { return installed_path(paths, entry).has_value(); });
}

}  // namespace analysis::models
