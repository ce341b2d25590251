/*
 * Stands in for a provider kind that has no connection: its capabilities carry nothing but the
 * kind, and every completion fails with Unsupported and the kNotConnected text, without touching
 * the context or the progress sink.
 */
#include "ai/providers.hpp"

namespace ai::providers {

contracts::ai::AiCapabilities UnconnectedProvider::capabilities() const {
  contracts::ai::AiCapabilities caps;
  caps.kind = kind_;
  return caps;
}

contracts::Result<contracts::ai::AiTextResponse> UnconnectedProvider::complete(const contracts::ai::AiProviderConfig&,
                                                                               const contracts::ai::AiTextRequest&,
                                                                               contracts::traits::ProgressSink&) {
  return contracts::fail(contracts::AppError::make(contracts::ErrorCode::Unsupported, std::string(kNotConnected)));
}

}  // namespace ai::providers
