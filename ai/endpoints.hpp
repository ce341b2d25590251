// Where the AI providers live by default, and the pages that describe what they do with the text
// they receive. The one place these addresses are written down.
#pragma once

#include <string>
#include <string_view>

#include "core/egress/firewall.hpp"

namespace ai::endpoints {

inline constexpr std::string_view kAnthropicBaseUrl = "https://api.anthropic.com";
inline constexpr std::string_view kMistralBaseUrl = "https://api.mistral.ai/v1";
// A chat-completions server has no default: the user writes the address.
inline constexpr std::string_view kOpenAiCompatibleBaseUrl = "https://";

inline constexpr std::string_view kAnthropicPolicyUrl = "https://www.anthropic.com/legal/privacy";
inline constexpr std::string_view kMistralPolicyUrl = "https://mistral.ai/terms";

// The cloud relay answers on the same host as the audio relay the firewall already knows.
inline std::string relay_base_url() { return "https://" + std::string(core::egress::kRelayAudioHost); }

}  // namespace ai::endpoints
