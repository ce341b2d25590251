// The four provider adapters the gateway holds. Until their network code lands, each refuses
// every request with UNSUPPORTED and sends nothing.
#pragma once

#include <memory>

#include "contracts/ai.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"

namespace ai::providers {

inline constexpr std::string_view kNotConnected = "Lumivale no está conectado para esta tarea.";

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
class AnthropicProvider final : public UnconnectedProvider {
 public:
  explicit AnthropicProvider(std::weak_ptr<core::context::AppContext> ctx)
      : UnconnectedProvider(std::move(ctx), contracts::ai::AiProviderKind::Anthropic) {}
};

// Chat-completions APIs (MISTRAL, OPENAI_COMPATIBLE).
class ChatCompletionsProvider final : public UnconnectedProvider {
 public:
  ChatCompletionsProvider(std::weak_ptr<core::context::AppContext> ctx, contracts::ai::AiProviderKind kind)
      : UnconnectedProvider(std::move(ctx), kind) {}
};

// The cloud relay (provider row "lumivale").
class RelayProvider final : public UnconnectedProvider {
 public:
  explicit RelayProvider(std::weak_ptr<core::context::AppContext> ctx)
      : UnconnectedProvider(std::move(ctx), contracts::ai::AiProviderKind::Anthropic) {}
};

}  // namespace ai::providers
