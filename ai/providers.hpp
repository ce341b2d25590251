// The provider adapters the gateway holds, and the one road by which each of them reaches a
// language-model service: the key from the secret store, one POST through the egress firewall that
// the caller's progress sink can cancel at any moment, and the mapping of unsuccessful answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contracts/ai.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"
#include "core/egress/request.hpp"

namespace ai::providers {

inline constexpr std::string_view kNotConnected = "Lumivale no está conectado para esta tarea.";

// How often a waiting send asks the progress sink whether the user cancelled.
inline constexpr std::chrono::milliseconds kCancelTick{150};
// No provider call gets less time than this, whatever its row says.
inline constexpr std::uint32_t kMinTimeoutSecs = 10;
// Output tokens below this are never asked for.
inline constexpr std::uint64_t kMinOutputTokens = 256;

inline constexpr std::string_view kAnthropicPath = "v1/messages";
inline constexpr std::string_view kChatPath = "chat/completions";
inline constexpr std::string_view kAnthropicVersion = "2026-10-21";
inline constexpr std::string_view kAnthropicBeta = "server-side-fallback-2026-07-01";
inline constexpr std::string_view kSchemaInstruction =
    "Responde únicamente con un objeto JSON válido que cumpla este esquema, sin texto adicional:";

// ---- the sending road ----

// Hands the request to the context's firewall and waits for its answer, asking the sink whether the
// operation is cancelled before anything leaves and then every `kCancelTick`; a cancellation
// abandons the transfer and gives CANCELLED. Any HTTP status the firewall lets through is returned.
contracts::Result<core::egress::EgressResponse> send(core::context::AppContext& ctx, core::egress::EgressRequest request,
                                                     contracts::traits::ProgressSink& progress);
// The stored key of a provider, as stored. PERMISSION_DENIED when there is none or it is empty.
contracts::Result<std::string> key_for(contracts::traits::SecretStore& secrets, std::string_view provider_id);
// The base address and the path with exactly one slash between them.
std::string join(std::string_view base, std::string_view path);
// The error for an unsuccessful answer; `label` names the provider in the detail.
contracts::AppError http_error(std::string_view label, const core::egress::EgressResponse& answer);
// The time a provider call may take: the row's seconds, never below `kMinTimeoutSecs`.
std::chrono::milliseconds request_timeout(std::uint32_t timeout_secs);
// "max_tokens" before any reasoning allowance: `requested`, at least 256, at most the row's limit
// (which itself counts as at least 256).
std::uint64_t base_output_tokens(std::uint32_t requested, std::uint32_t row_limit);
// A token count read at `pointer`: a non-negative JSON integer, anything else 0, saturating.
std::uint32_t token_count(const nlohmann::json& answer, const nlohmann::json::json_pointer& pointer);
// Adds token counts in 64 bits and saturates at the largest 32-bit count.
std::uint32_t saturating_sum(std::initializer_list<std::uint32_t> counts);

// What an adapter adds to the shared call sequence.
struct Built {
  nlohmann::json body;
  core::egress::TextPairs headers;  // after the authentication header, in order
};
using Parser = std::function<contracts::Result<contracts::ai::AiTextResponse>(const nlohmann::json& answer,
                                                                              std::uint64_t elapsed_ms,
                                                                              const std::string& model)>;
struct Road {
  std::string_view path;
  std::string_view origin;
  std::string_view label;  // in error details
  std::string_view auth_header;
  std::function<std::string(const std::string& key)> auth_value;
};
// The call sequence every direct provider adapter follows: key, body, one POST, parse or map.
contracts::Result<contracts::ai::AiTextResponse> call(const std::weak_ptr<core::context::AppContext>& ctx,
                                                      const Road& road, const contracts::ai::AiProviderConfig& config,
                                                      const contracts::ai::AiTextRequest& request, const Built& built,
                                                      contracts::traits::ProgressSink& progress, const Parser& parse);

// The fixed capabilities of a provider kind, without prices.
contracts::ai::AiCapabilities kind_capabilities(contracts::ai::AiProviderKind kind);

// ---- messages API ----

// The reasoning effort asked of an adaptive model for a task: "low", "medium" or "high".
std::string_view effort_for(contracts::ai::AiTask task);
bool is_adaptive_model(std::string_view model);
bool is_fallback_model(std::string_view model);
Built anthropic_body(const contracts::ai::AiProviderConfig& config, const contracts::ai::AiTextRequest& request);
contracts::Result<contracts::ai::AiTextResponse> parse_anthropic(const nlohmann::json& answer, std::uint64_t elapsed_ms,
                                                                 const std::string& model);

// ---- chat-completions APIs ----

std::string_view chat_origin(contracts::ai::AiProviderKind kind);
nlohmann::json chat_body(const contracts::ai::AiProviderConfig& config, const contracts::ai::AiTextRequest& request);
contracts::Result<contracts::ai::AiTextResponse> parse_chat(contracts::ai::AiProviderKind kind,
                                                            const nlohmann::json& answer, std::uint64_t elapsed_ms,
                                                            const std::string& model);

// ---- adapters ----

class UnconnectedProvider : public contracts::traits::AiTextProvider {
 public:
  UnconnectedProvider(std::weak_ptr<core::context::AppContext> ctx, contracts::ai::AiProviderKind kind)
      : ctx_(std::move(ctx)), kind_(kind) {}
  contracts::ai::AiCapabilities capabilities() const override;
  contracts::Result<contracts::ai::AiTextResponse> complete(const contracts::ai::AiProviderConfig& provider,
                                                            const contracts::ai::AiTextRequest& request,
                                                            contracts::traits::ProgressSink& progress) override;

 protected:
  std::weak_ptr<core::context::AppContext> ctx_;
  contracts::ai::AiProviderKind kind_;
};

// Messages API.
class AnthropicProvider final : public contracts::traits::AiTextProvider {
 public:
  explicit AnthropicProvider(std::weak_ptr<core::context::AppContext> ctx) : ctx_(std::move(ctx)) {}
  contracts::ai::AiCapabilities capabilities() const override;
  contracts::Result<contracts::ai::AiTextResponse> complete(const contracts::ai::AiProviderConfig& provider,
                                                            const contracts::ai::AiTextRequest& request,
                                                            contracts::traits::ProgressSink& progress) override;

 private:
  std::weak_ptr<core::context::AppContext> ctx_;
};

// Chat-completions APIs (MISTRAL, OPENAI_COMPATIBLE).
class ChatCompletionsProvider final : public contracts::traits::AiTextProvider {
 public:
  ChatCompletionsProvider(std::weak_ptr<core::context::AppContext> ctx, contracts::ai::AiProviderKind kind)
      : ctx_(std::move(ctx)), kind_(kind) {}
  contracts::ai::AiCapabilities capabilities() const override;
  contracts::Result<contracts::ai::AiTextResponse> complete(const contracts::ai::AiProviderConfig& provider,
                                                            const contracts::ai::AiTextRequest& request,
                                                            contracts::traits::ProgressSink& progress) override;

 private:
  std::weak_ptr<core::context::AppContext> ctx_;
  contracts::ai::AiProviderKind kind_;
};

// The clock and the sleep of the relay's batch loop; tests pass one that moves only when slept on.
struct RelayClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  static RelayClock system();
};

// The cloud relay (provider row "lumivale"), whatever the row's kind. Its request pieces are in
// ai/relay.hpp; it sends no key.
class RelayProvider final : public contracts::traits::AiTextProvider {
 public:
  explicit RelayProvider(std::weak_ptr<core::context::AppContext> ctx, RelayClock clock = RelayClock::system())
      : ctx_(std::move(ctx)), clock_(std::move(clock)) {}
  contracts::ai::AiCapabilities capabilities() const override;
  contracts::Result<contracts::ai::AiTextResponse> complete(const contracts::ai::AiProviderConfig& provider,
                                                            const contracts::ai::AiTextRequest& request,
                                                            contracts::traits::ProgressSink& progress) override;
  // Submits the request as a batch of one and polls it every `poll_interval`; whenever the batch
  // is refused, fails or outlasts `max_wait`, the request is sent the normal way instead. Only a
  // cancellation, a batch answer `parse_chat` refuses or a vanished context end it otherwise.
  contracts::Result<contracts::ai::AiTextResponse> complete_deferred(const contracts::ai::AiProviderConfig& provider,
                                                                     const contracts::ai::AiTextRequest& request,
                                                                     contracts::traits::ProgressSink& progress,
                                                                     std::chrono::milliseconds poll_interval,
                                                                     std::chrono::milliseconds max_wait);

 private:
  std::weak_ptr<core::context::AppContext> ctx_;
  RelayClock clock_;
};

}  // namespace ai::providers
