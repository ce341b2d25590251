// The cloud relay's side of the provider road: its chat-completions body with a model tier in place
// of a model, the prompt cache key, the two relay headers, the mapping of its error answers, and
// the pieces of a deferred (batch) request. `RelayProvider` (ai/providers.hpp) drives them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contracts/ai.hpp"
#include "contracts/error.hpp"
#include "core/egress/request.hpp"

namespace ai::relay {

inline constexpr std::string_view kChatPath = "v1/chat/completions";
inline constexpr std::string_view kBatchPath = "v1/batch/chat";
inline constexpr std::string_view kOrigin = "ai.relay";
inline constexpr std::string_view kAppHeader = "x-lumivale-app";
inline constexpr std::string_view kAppVersion = "1.0.0";
inline constexpr std::string_view kTaskHeader = "x-lumivale-task";
inline constexpr std::uint64_t kMinTokens = 256;
inline constexpr std::uint64_t kMaxTokens = 8000;
inline constexpr std::string_view kSchemaName = "salida";
inline constexpr std::string_view kCachePrefix = "lumivale.cache.v1";
inline constexpr std::string_view kCacheKeyMark = "lv1-";
inline constexpr std::size_t kCacheKeyHex = 40;
inline constexpr std::size_t kMaxErrorType = 40;
inline constexpr std::chrono::seconds kStatusTimeout{30};
// The one request of a batch.
inline constexpr std::string_view kBatchItem = "p1";

// The model tier the relay receives in place of a model.
struct Tier {
  enum Value : std::uint8_t { Fast, Balanced, Best };
  Value value = Balanced;

  constexpr Tier() = default;
  constexpr Tier(Value v) : value(v) {}  // NOLINT: a tier is its value
  // Trimmed, then exactly "fast" or "best"; anything else is Balanced.
  static Tier parse(std::string_view text);
  std::string_view wire() const;
  friend constexpr bool operator==(Tier, Tier) = default;
};

// The chat body without "prompt_cache_key".
nlohmann::json build_body(const contracts::ai::AiProviderConfig& config, const contracts::ai::AiTextRequest& request);
// The complete POST to the relay's chat path.
core::egress::EgressRequest build_request(const contracts::ai::AiProviderConfig& config,
                                          const contracts::ai::AiTextRequest& request);
// "lv1-" and 40 hex digits of a digest over the task, the system text and the user's own part of
// the message: the same for any tier, instruction or schema.
std::string prompt_cache_key(const contracts::ai::AiTextRequest& request);
// The error of a non-2xx relay answer.
contracts::AppError map_error(const core::egress::EgressResponse& answer);
// OFFLINE, retryable, with `detail`.
contracts::AppError unavailable(std::optional<std::string> detail);
// Time-outs, network failures and offline states become `unavailable` keeping their detail.
contracts::AppError wrap_network_error(contracts::AppError error);
std::string join(std::string_view base, std::string_view path);

// ---- deferred requests ----

struct BatchStatus {
  enum Kind : std::uint8_t { Pending, Done, Failed };
  Kind kind = Failed;
  nlohmann::json body;  // the answer of the one request when Done
};

core::egress::EgressRequest build_batch_request(const contracts::ai::AiProviderConfig& config,
                                                const contracts::ai::AiTextRequest& request);
core::egress::EgressRequest batch_status_request(const contracts::ai::AiProviderConfig& config,
                                                 const contracts::ai::AiTextRequest& request,
                                                 std::string_view batch_id);
std::optional<std::string> parse_batch_id(const core::egress::EgressResponse& answer);
BatchStatus parse_batch_status(const core::egress::EgressResponse& answer);

}  // namespace ai::relay
