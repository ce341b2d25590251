// The cloud result cache: the relay's transcription of every uploaded chunk, under a key that
// digests exactly what was sent and how it was asked for, so that nothing is uploaded twice. An
// index table (analysis_cloud_transcripts) and one JSON file per entry in
// <cache>/analysis/transcripciones-nube/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analysis/cloud/compose.hpp"
#include "contracts/error.hpp"

namespace core::context {
struct AppContext;
}
namespace core::paths {
class AppPaths;
}

namespace analysis::cloud::cache {

// The request parameters that, with the audio, make up a key.
struct CacheScope {
  std::string model = "transcribe";
  std::string language;  // empty when no language is requested
  std::string prompt;
  bool word_timestamps = false;
  friend bool operator==(const CacheScope&, const CacheScope&) = default;
};

inline constexpr std::int64_t kMaxAgeDays = 60;
inline constexpr std::int64_t kMaxEntries = 5000;

std::filesystem::path dir(const core::paths::AppPaths& paths);
std::filesystem::path file(const core::paths::AppPaths& paths, std::string_view key);

// SHA-256 in lower-case hex of the scope, the rate and the samples (fed 4096 at a time).
std::string key(const CacheScope& scope, std::uint32_t rate, std::span<const std::int16_t> samples);

// 64 characters of 0-9, a-f, A-F: the only keys the cache looks up or stores.
bool valid_key(std::string_view key);

// The cached transcription, or none; never an error. An entry whose file is missing or
// unreadable is forgotten.
std::optional<compose::RelayTranscription> lookup(core::context::AppContext& ctx, std::string_view key);
// Writes the file (through "<key>.json.tmp" and a rename), then upserts the row.
contracts::Status store(core::context::AppContext& ctx, std::string_view key,
                        const compose::RelayTranscription& answer, std::int64_t seconds);
// Removes the file (errors ignored) and the row.
contracts::Status forget(core::context::AppContext& ctx, std::string_view key);
// Forgets entries unused for over 60 days, beyond the 5000 most recently used, or without a file.
contracts::Status prune(core::context::AppContext& ctx);

}  // namespace analysis::cloud::cache
