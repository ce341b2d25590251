// The public model hub the speech models come from. The firewall's built-in MODEL_DOWNLOAD rules
// and the model catalogue's download addresses both read these constants, so they cannot drift.
#pragma once

#include <string>
#include <string_view>

namespace core::egress {

// The hub's main host; its file delivery hosts (redirect targets) are the firewall's ".hf.co" rule
// and the object-storage host next to it in the built-in rules.
inline constexpr std::string_view kModelHubHost = "huggingface.co";
// Where whisper.cpp publishes its converted Whisper models, and its converted voice-activity models.
inline constexpr std::string_view kWhisperModelsRepo = "ggerganov/whisper.cpp";
inline constexpr std::string_view kVadModelsRepo = "ggml-org/whisper-vad";

inline std::string model_hub_base() { return "https://" + std::string(kModelHubHost); }

}  // namespace core::egress
