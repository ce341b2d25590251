// The script desk's AI proposals in two steps: "editorial.ai_prepare" builds the request and has
// the AI gateway hold it under a token for the user to see and authorise, keeping the drafting
// context in memory under that token; "editorial.ai_run" sends the authorised request and checks
// the answer against that context; "editorial.ai_status" tells which tasks a provider serves.
// Nothing here stores or applies anything: the desk saves what the user accepts.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "contracts/ai.hpp"
#include "contracts/audience.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/script_records.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"
#include "editorial/ai/prompts.hpp"
#include "editorial/text/hooks.hpp"
#include "editorial/text/questions.hpp"
#include "editorial/text/variant.hpp"

namespace editorial::ai {

using contracts::Result;
using core::context::AppContext;

inline constexpr std::chrono::seconds kPendingLifetime{900};

// The drafting context kept between the two steps.
struct PendingCtx {
  std::string material;
  std::vector<std::string> source_ids;
  std::optional<std::string> script_id;
  std::string platform;
  EditorialAiKind kind = EditorialAiKind::Hooks;
  std::chrono::steady_clock::time_point created;
};

// Contexts by token behind one lock. A store first drops every context 900 s old or older; a take
// removes the entry under the lock and checks its age afterwards, so a token runs at most once.
// No size limit. The clock can be replaced by tests.
template <typename Ctx>
class PendingMap {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  void store(const std::string& token, Ctx ctx) {
    std::lock_guard lock(mutex_);
    const auto t = now();
    std::erase_if(entries_, [&](const auto& e) { return t - e.second.created >= kPendingLifetime; });
    entries_.insert_or_assign(token, std::move(ctx));
  }
  // Removed whatever its age: nullopt when absent; the caller checks `expired`.
  std::optional<Ctx> take(const std::string& token) {
    std::optional<Ctx> out;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(token);
      if (it == entries_.end()) return out;
      out = std::move(it->second);
      entries_.erase(it);
    }
    return out;
  }
  bool expired(const Ctx& ctx) const { return now() - ctx.created >= kPendingLifetime; }
  bool contains(const std::string& token) const {
    std::lock_guard lock(mutex_);
    return entries_.count(token) > 0;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  std::chrono::steady_clock::time_point now() const {
    std::lock_guard lock(clock_mutex_);
    return clock_ ? clock_() : std::chrono::steady_clock::now();
  }
  void set_clock(Clock clock) {
    std::lock_guard lock(clock_mutex_);
    clock_ = std::move(clock);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::mutex clock_mutex_;
  Clock clock_;
  std::map<std::string, Ctx> entries_;
};

// The process-wide map of script drafting contexts.
PendingMap<PendingCtx>& pending();

struct EditorialAiPrepareArgs {
  EditorialAiKind kind = EditorialAiKind::Hooks;
  std::optional<std::string> script_id;
  std::optional<std::string> block_id;
  std::optional<std::string> text;
  std::optional<std::string> topic;
  std::optional<contracts::Audience> audience;
  std::optional<std::string> platform;
  std::vector<std::string> source_ids;
};
LUMI_JSON_RECORD(EditorialAiPrepareArgs, kind, script_id, block_id, text, topic, audience, platform,
                 (source_ids, defaulted))

struct EditorialAiRunArgs {
  std::string token;
};
LUMI_JSON_RECORD(EditorialAiRunArgs, token)

// ---- answers read from the model ----------------------------------------------------------------

struct HooksOut {
  std::vector<std::string> hooks;
};
LUMI_JSON_RECORD(HooksOut, hooks)

struct TextOut {
  std::string text;
};
LUMI_JSON_RECORD(TextOut, text)

struct ReplyOut {
  std::string reply;
};
LUMI_JSON_RECORD(ReplyOut, reply)

struct DraftBlock {
  contracts::ScriptBlockKind kind = contracts::ScriptBlockKind::Free;
  std::string text;
  std::vector<std::string> source_ids;
  friend bool operator==(const DraftBlock&, const DraftBlock&) = default;
};
LUMI_JSON_RECORD(DraftBlock, kind, text, source_ids)

struct DraftOut {
  std::vector<DraftBlock> blocks;
};
LUMI_JSON_RECORD(DraftOut, blocks)

struct QuestionOut {
  editorial::text::questions::QuestionPersona persona = editorial::text::questions::QuestionPersona::Critic;
  std::string question;
  std::string answer_guidance;
  std::vector<std::string> source_ids;
};
LUMI_JSON_RECORD(QuestionOut, persona, question, (answer_guidance, defaulted), (source_ids, defaulted))

struct QuestionsOut {
  std::vector<QuestionOut> questions;
};
LUMI_JSON_RECORD(QuestionsOut, questions)

// ---- the run's answer, tagged by "type" ---------------------------------------------------------

namespace result {

struct Hooks {
  std::vector<editorial::text::hooks::HookScore> hooks;
  std::string model;
};
LUMI_JSON_RECORD(Hooks, hooks, model)

struct Rewrite {
  std::string original;
  std::string text;
  editorial::text::variant::VariantCheck check;
  std::string model;
};
LUMI_JSON_RECORD(Rewrite, original, text, check, model)

struct Draft {
  std::vector<DraftBlock> blocks;
  std::string model;
};
LUMI_JSON_RECORD(Draft, blocks, model)

struct HardQuestions {
  std::vector<editorial::text::questions::HardQuestion> questions;
  std::string model;
};
LUMI_JSON_RECORD(HardQuestions, questions, model)

struct CommentReply {
  editorial::text::questions::CommentReply reply;
  std::string model;
};
LUMI_JSON_RECORD(CommentReply, reply, model)

struct Adaptation {
  std::string original;
  std::string text;
  editorial::text::variant::VariantCheck check;
  std::string platform;
  std::string model;
};
LUMI_JSON_RECORD(Adaptation, original, text, check, platform, model)

}  // namespace result

using EditorialAiResult = std::variant<result::Hooks, result::Rewrite, result::Draft, result::HardQuestions,
                                       result::CommentReply, result::Adaptation>;

namespace result {
LUMI_JSON_UNION_INTERNAL(EditorialAiResult, "type", (Hooks, "HOOKS"), (Rewrite, "REWRITE"), (Draft, "DRAFT"),
                         (HardQuestions, "HARD_QUESTIONS"), (CommentReply, "COMMENT_REPLY"),
                         (Adaptation, "ADAPTATION"))
}  // namespace result

// ---- status -------------------------------------------------------------------------------------

struct EditorialAiTaskStatus {
  EditorialAiKind kind = EditorialAiKind::Hooks;
  bool available = false;
  std::optional<std::string> provider_label;
  std::optional<std::string> model;
};
LUMI_JSON_RECORD(EditorialAiTaskStatus, kind, available, provider_label, model)

struct EditorialAiStatus {
  bool available = false;
  std::vector<EditorialAiTaskStatus> tasks;
  std::string note;
};
LUMI_JSON_RECORD(EditorialAiStatus, available, tasks, note)

// ---- operations ---------------------------------------------------------------------------------

Result<contracts::ai::PendingAiRequest> prepare(AppContext& ctx, const EditorialAiPrepareArgs& args);
Result<EditorialAiResult> run(AppContext& ctx, const std::string& token);
EditorialAiStatus status(AppContext& ctx);

// Fails with the closed-set error when a cited id (every occurrence counts) is not allowed.
contracts::Status enforce_closed_set(const std::vector<std::string>& cited, const std::vector<std::string>& allowed);
// The error for an answer without the required shape.
contracts::AppError invalid_output(std::string detail);

// Reading an answer, for the script desk's runs and the publications' alike: `invalid` makes
// the error of an answer without the required shape.
using InvalidOutput = contracts::AppError (*)(std::string detail);
// The gateway's structured value, else the trimmed text read strictly as JSON.
Result<nlohmann::json> answer_json(const contracts::ai::AiTextResponse& response, InvalidOutput invalid);
template <typename T>
Result<T> read_answer(const nlohmann::json& value, InvalidOutput invalid) {
  auto out = contracts::json::from_value<T>(value);
  if (!out) return contracts::fail(invalid(out.error().text()));
  return std::move(*out);
}

// Hooks ordered by clarity, highest first; equal clarities (NaN counts as equal to anything)
// keep their order.
void sort_by_clarity(std::vector<editorial::text::hooks::HookScore>& hooks);

// "editorial.ai_status", "editorial.ai_prepare" and "editorial.ai_run".
void register_commands(core::router::CommandRouter& router);

}  // namespace editorial::ai
