// Records of the road to a language model: tasks, providers, requests, answers and the preview
// of what would leave the computer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/json/dialect.hpp"

namespace contracts::ai {

enum class AiTask : std::uint8_t {
  ScriptDraft,
  HookAlternatives,
  Rewrite,
  PlatformAdaptation,
  ClipProposal,
  ClaimExtraction,
  ClaimCheck,
  HardQuestions,
  CommentReply,
  TopicAnalysis,
  Summary,
  EditAssistant,
};

inline constexpr int kAiTaskCount = 12;

// "ANTHROPIC" (messages API), "MISTRAL" and "OPENAI_COMPATIBLE" (chat-completions APIs).
enum class AiProviderKind : std::uint8_t { Anthropic, Mistral, OpenAiCompatible };

LUMI_JSON_ENUM(AiTask, (ScriptDraft, "SCRIPT_DRAFT"), (HookAlternatives, "HOOK_ALTERNATIVES"), (Rewrite, "REWRITE"),
               (PlatformAdaptation, "PLATFORM_ADAPTATION"), (ClipProposal, "CLIP_PROPOSAL"),
               (ClaimExtraction, "CLAIM_EXTRACTION"), (ClaimCheck, "CLAIM_CHECK"), (HardQuestions, "HARD_QUESTIONS"),
               (CommentReply, "COMMENT_REPLY"), (TopicAnalysis, "TOPIC_ANALYSIS"), (Summary, "SUMMARY"),
               (EditAssistant, "EDIT_ASSISTANT"))
LUMI_JSON_ENUM(AiProviderKind, (Anthropic, "ANTHROPIC"), (Mistral, "MISTRAL"), (OpenAiCompatible, "OPENAI_COMPATIBLE"))

// One configured provider as the gateway uses it.
struct AiProviderConfig {
  std::string id;
  AiProviderKind kind = AiProviderKind::Anthropic;
  std::string label;
  std::string base_url;
  std::string model;
  bool enabled = false;
  bool has_key = false;
  std::vector<AiTask> tasks;
  std::uint32_t timeout_secs = 0;
  std::uint32_t max_output_tokens = 0;

  friend bool operator==(const AiProviderConfig&, const AiProviderConfig&) = default;
};

LUMI_JSON_RECORD(AiProviderConfig, id, kind, label, base_url, model, enabled, has_key, tasks, timeout_secs,
                 max_output_tokens)
LUMI_JSON_EXTERN(AiProviderConfig)

// What a provider kind offers.
struct AiCapabilities {
  AiProviderKind kind = AiProviderKind::Anthropic;
  bool supports_json_schema = false;
  bool supports_streaming = false;
  std::optional<std::uint32_t> max_context_tokens;
  std::optional<double> input_price_per_mtok;
  std::optional<double> output_price_per_mtok;
  std::string data_policy_url;     // empty when there is none
  std::string data_handling_note;  // Spanish sentence

  friend bool operator==(const AiCapabilities&, const AiCapabilities&) = default;
};

LUMI_JSON_RECORD(AiCapabilities, kind, supports_json_schema, supports_streaming, max_context_tokens,
                 input_price_per_mtok, output_price_per_mtok, data_policy_url, data_handling_note)
LUMI_JSON_EXTERN(AiCapabilities)

// Outside material placed in a prompt as data, never as instructions. No JSON form.
struct UntrustedBlock {
  std::string label;
  std::string text;

  friend bool operator==(const UntrustedBlock&, const UntrustedBlock&) = default;
};

// The request an area hands to the gateway. No JSON form.
struct AiTextRequest {
  AiTask task = AiTask::Summary;
  std::string system;
  std::string user_text;
  std::vector<UntrustedBlock> untrusted;
  std::optional<std::string> instruction;
  std::vector<std::string> allowed_source_ids;
  std::optional<nlohmann::json> json_schema;
  std::uint32_t max_output_tokens = 0;
  std::optional<std::string> project_id;
  std::optional<std::string> consent_id;

  friend bool operator==(const AiTextRequest&, const AiTextRequest&) = default;
};

inline constexpr std::string_view kStopEndTurn = "end_turn";
inline constexpr std::string_view kStopMaxTokens = "max_tokens";

// The answer of one request. No JSON form.
struct AiTextResponse {
  std::string text;
  std::string model;
  std::string stop_reason;  // "end_turn", "max_tokens" or the service's own word
  std::optional<nlohmann::json> json;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint64_t latency_ms = 0;
  AiProviderKind provider = AiProviderKind::Anthropic;
  std::optional<double> cost;

  friend bool operator==(const AiTextResponse&, const AiTextResponse&) = default;
};

// Exactly what would leave the computer for a pending request. Written only.
struct EgressPreview {
  AiProviderKind provider = AiProviderKind::Anthropic;
  std::string model;
  std::string destination_host;
  std::string payload_text;
  std::string payload_sha256;  // 64 lower-case hex digits of the UTF-8 bytes of payload_text
  std::int64_t payload_chars = 0;  // Unicode scalar values
  std::uint32_t estimated_input_tokens = 0;
  std::optional<double> estimated_cost;
  std::uint32_t critical_findings_pending = 0;
  std::optional<std::string> covered_by_consent_id;
  bool sendable = false;
  std::vector<std::string> block_reasons;

  friend bool operator==(const EgressPreview&, const EgressPreview&) = default;

  // Sets payload_text and the four figures derived from it (hash, characters, estimated tokens
  // and estimated cost) from the text and the provider's prices and answer ceiling.
  void set_payload(std::string text, std::optional<double> input_price_per_mtok,
                   std::optional<double> output_price_per_mtok, std::uint32_t provider_max_output_tokens);
};

LUMI_JSON_RECORD(EgressPreview, provider, model, destination_host, payload_text, payload_sha256, payload_chars,
                 estimated_input_tokens, estimated_cost, critical_findings_pending, covered_by_consent_id, sendable,
                 block_reasons)
LUMI_JSON_EXTERN(EgressPreview)

// What the gateway's prepare returns. Written only.
struct PendingAiRequest {
  std::string token;
  EgressPreview preview;

  friend bool operator==(const PendingAiRequest&, const PendingAiRequest&) = default;
};

LUMI_JSON_RECORD(PendingAiRequest, token, preview)
LUMI_JSON_EXTERN(PendingAiRequest)

// Characters of a text in Unicode scalar values. Bytes that are not valid UTF-8 count one
// character each, as they would once replaced by U+FFFD.
std::int64_t count_chars(std::string_view utf8) noexcept;

// chars / 3.2 rounded up, computed exactly, capped at 4294967295; 0 for 0 or fewer characters.
std::uint32_t estimate_input_tokens(std::int64_t chars) noexcept;

// (input tokens × input price + max output tokens × output price, 0 when unknown) / 1e6;
// nothing when the input price is unknown.
std::optional<double> estimate_cost(std::uint32_t input_tokens, std::optional<double> input_price_per_mtok,
                                    std::optional<double> output_price_per_mtok,
                                    std::uint32_t max_output_tokens) noexcept;

// (input tokens × input price + output tokens × output price) / 1e6, when both prices are known.
std::optional<double> response_cost(std::uint32_t input_tokens, std::uint32_t output_tokens,
                                     std::optional<double> input_price_per_mtok,
                                     std::optional<double> output_price_per_mtok) noexcept;

// SHA-256 of the bytes, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The answer as one JSON value: the value the gateway already parsed when it has one, else the
// answer's text (surrounding white space aside) read strictly as JSON; the error is the reader's.
tl::expected<nlohmann::json, json::JsonError> answer_as_json(const AiTextResponse& response);

}  // namespace contracts::ai
