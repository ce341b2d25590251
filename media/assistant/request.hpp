// The one AI request of the editing assistant: the context written as text (sources and screen
// text as outside material), the system prompt, the operation budget and the JSON Schema of the
// answer; and the answer read back into raw operations, one per element, an unreadable element
// standing as the empty operation in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/ai.hpp"
#include "contracts/error.hpp"
#include "media/assistant/context.hpp"
#include "media/assistant/raw_op.hpp"

namespace media::assistant {

inline constexpr std::uint32_t kAssistantMaxTokens = 3000;
inline constexpr std::size_t kMaxOperations = 40;
inline constexpr std::string_view kSensitiveStandIn = "[posible dato personal: no se envía]";

extern const std::string_view kSystemPrompt;

// The request of the task EDIT_ASSISTANT for the context. Never fails.
contracts::ai::AiTextRequest build_request(const AssistantContext& ctx, const std::string& project_id);
// The user text alone (what `build_request` puts in the request).
std::string user_text(const AssistantContext& ctx);
// At most one operation per full 4 s of piece, between 4 and 40.
std::size_t operation_budget(std::int64_t duration_ns) noexcept;
// The JSON Schema an answer must follow, built afresh; keys in byte order.
nlohmann::json output_schema();
// The answer's operations: at most the first 40, each unreadable one as the empty operation.
contracts::Result<std::vector<RawOp>> parse_operations(const nlohmann::json& answer);
// The error of an answer that cannot be used.
contracts::AppError invalid_output();

}  // namespace media::assistant
