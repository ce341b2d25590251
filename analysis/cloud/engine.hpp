// The cloud transcription engine: the session's speech cut into chunks, each chunk answered from
// the result cache or encoded and sent to the relay (two at a time, a chunk the relay timed out
// on halved), and timed words composed from the answers. Only audio leaves the computer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/cloud/audio.hpp"
#include "analysis/cloud/cache.hpp"
#include "analysis/cloud/chunk.hpp"
#include "analysis/cloud/relay.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/traits.hpp"

namespace core::context {
struct AppContext;
}

namespace analysis::cloud {

inline constexpr std::string_view kCloudEngineName = "lumivale-cloud";
inline constexpr std::string_view kLastRunSetting = "cloud.last_run";
inline constexpr std::string_view kMaxChunkSetting = "cloud.max_chunk_seconds";
inline constexpr std::string_view kSkipSilenceSetting = "cloud.skip_silence_ms";
inline constexpr std::string_view kWordTimestampsSetting = "cloud.word_timestamps";
inline constexpr std::string_view kPrepareChunksStep = "Preparando los tramos de audio";
inline constexpr std::string_view kComposeStep = "Componiendo la transcripción";
inline constexpr std::string_view kEstimatedModel = "transcribe · tiempos por palabra estimados";

// The figures of one run, stored under "cloud.last_run".
struct CloudRunSummary {
  std::int64_t total_ms = 0;
  std::int64_t speech_ms = 0;
  std::int64_t planned_ms = 0;
  std::int64_t sent_ms = 0;
  std::uint32_t chunks = 0;
  std::uint32_t requests = 0;
  std::int64_t uploaded_seconds = 0;
  std::uint32_t cache_hits = 0;
  std::int64_t cached_seconds = 0;
  bool good_takes_only = false;
  std::uint32_t good_takes = 0;
  std::int64_t skipped_takes_ms = 0;
  friend bool operator==(const CloudRunSummary&, const CloudRunSummary&) = default;
};
LUMI_JSON_RECORD(CloudRunSummary, total_ms, speech_ms, planned_ms, sent_ms, chunks, requests, uploaded_seconds,
                 cache_hits, cached_seconds, good_takes_only, good_takes, skipped_takes_ms)

struct RelayEndpoint {
  std::string base;
  std::string host;
};

// The relay's base address and host: the "lumivale" provider row's, else the built-in one.
contracts::Result<RelayEndpoint> base_and_host(core::context::AppContext& ctx);
// base_and_host, with the host allowed for audio uploads unless it is a loopback host or the
// built-in relay's (a newly allowed host is saved and logged).
contracts::Result<RelayEndpoint> cloud_endpoint(core::context::AppContext& ctx);

// One chunk's result: the audio pieces sent (or that would have been), the relay's answer, and
// whether it came from the cache.
struct Fetched {
  SentAudio sent;
  relay::Uploaded uploaded;
  bool cached = false;
};

class CloudTranscriptionEngine final : public contracts::traits::TranscriptionEngine {
 public:
  // What every chunk request of one run reads.
  struct RunContext {
    std::shared_ptr<core::context::AppContext> ctx;
    RelayEndpoint endpoint;
    const SessionPcm* pcm = nullptr;
    std::vector<vad::MsRange> speech;  // the planned speech
    std::int64_t skip_ms = 0;
    core::egress::TextPairs fields;
    cache::CacheScope scope;
    std::filesystem::path work_dir;
    std::stop_token stop;
  };

  explicit CloudTranscriptionEngine(std::weak_ptr<core::context::AppContext> ctx);
  // For a caller that holds the context for the engine's whole life (the transcription job).
  explicit CloudTranscriptionEngine(core::context::AppContext& ctx);

  std::optional<std::int64_t> max_chunk_ms;               // replaces "cloud.max_chunk_seconds"
  std::optional<std::int64_t> skip_silence_ms;            // replaces "cloud.skip_silence_ms"
  std::optional<std::vector<std::int64_t>> good_take_marks;  // ms of the analysis audio
  relay::RetryPolicy retry;
  bool use_cache = true;
  relay::Sleeper sleep;  // the waits between attempts; empty: real, cancellable waits

  std::string name() const override { return std::string(kCloudEngineName); }
  contracts::capability::Capability capability() override;
  contracts::Result<contracts::media::TimecodedTranscript> transcribe(std::string_view session_id,
                                                                     const std::filesystem::path& audio,
                                                                     std::int64_t offset_ns,
                                                                     const contracts::traits::TranscriptionOptions& options,
                                                                     contracts::traits::ProgressSink& progress) override;

  contracts::Result<Fetched> fetch_piece(const RunContext& run, const Chunk& chunk) const;

  // The figures of this engine's latest finished run.
  std::optional<CloudRunSummary> last_run() const;

 private:
  using Pieces = std::vector<std::pair<Chunk, Fetched>>;
  contracts::Result<Pieces> upload_all(const std::vector<Chunk>& plan, const RunContext& run,
                                       std::stop_source& signal, contracts::traits::ProgressSink& progress) const;
  contracts::Result<Pieces> chunk_task(const RunContext& run, const Chunk& chunk) const;
  std::shared_ptr<core::context::AppContext> lock() const;

  std::weak_ptr<core::context::AppContext> ctx_;
  core::context::AppContext* held_ = nullptr;
  struct Slot {
    std::mutex mu;
    std::optional<CloudRunSummary> value;
  };
  std::shared_ptr<Slot> last_run_ = std::make_shared<Slot>();
};

}  // namespace analysis::cloud
