// An AI gateway for the drafting tests: a scripted provider answer (or error) per task, a prepare
// that records each request and hands out "tok-N", and canned answers, with or without a
// structured value, consumed in order by complete_pending.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/ai.hpp"
#include "contracts/error.hpp"
#include "contracts/traits.hpp"

namespace editorial_test {

// Plays the gateway from memory, without a network. A test fills the public fields first, runs the
// code, then reads what was recorded. Provider lookups, prepared requests and completions are each
// logged, and complete always fails, so only the prepare and complete_pending path can yield an
// answer.
class TestGateway : public contracts::traits::AiGateway {
 public:
  using Provider = std::optional<contracts::ai::AiProviderConfig>;

  // Set by default, so a test needs no setup. Emptying it makes provider_for succeed with no
  // provider, which differs from an error.
  Provider provider = contracts::ai::AiProviderConfig{
      "p", contracts::ai::AiProviderKind::OpenAiCompatible, "Prueba", "http://127.0.0.1", "modelo-x", true, true, {},
      0, 0};
  // Per-task answers that take precedence over `provider`.
  std::map<contracts::ai::AiTask, Provider> by_task;
  std::map<contracts::ai::AiTask, contracts::AppError> errors_by_task;
  std::optional<contracts::AppError> provider_error;
  // Stays in force until cleared; a refused request is not recorded.
  std::optional<contracts::AppError> prepare_error;
  std::vector<contracts::ai::AiTextRequest> requests;
  std::vector<contracts::ai::AiTask> asked;
  std::deque<contracts::Result<contracts::ai::AiTextResponse>> answers;
  std::vector<std::string> completed_tokens;
  int completed = 0;
  std::string token_prefix = "tok-";

  // The number is the size of requests after the push, so the first token is "tok-1" and refusals
  // use no number.
  contracts::Result<contracts::ai::PendingAiRequest> prepare(contracts::ai::AiTextRequest request) override {
    if (prepare_error) return contracts::fail(*prepare_error);
    requests.push_back(std::move(request));
    return contracts::ai::PendingAiRequest{token_prefix + std::to_string(requests.size()), {}};
  }
  // The call is counted before answers is checked, so failed completions count too. Answers go out
  // in call order; the token is recorded but not matched to a request.
  contracts::Result<contracts::ai::AiTextResponse> complete_pending(std::string_view token,
                                                                    contracts::traits::ProgressSink&) override {
    ++completed;
    completed_tokens.emplace_back(token);
    if (answers.empty()) return contracts::fail(contracts::AppError::internal("sin respuesta preparada"));
    auto a = std::move(answers.front());
    answers.pop_front();
    return a;
  }
  // The first hit wins: provider_error, errors_by_task, by_task, then provider. An empty by_task
  // entry means no provider for that task.
  contracts::Result<Provider> provider_for(contracts::ai::AiTask task) override {
    asked.push_back(task);
    if (provider_error) return contracts::fail(*provider_error);
    if (auto e = errors_by_task.find(task); e != errors_by_task.end()) return contracts::fail(e->second);
    if (auto p = by_task.find(task); p != by_task.end()) return p->second;
    return provider;
  }
  contracts::Result<contracts::ai::AiTextResponse> complete(contracts::ai::AiTextRequest,
                                                            contracts::traits::ProgressSink&) override {
    return contracts::fail(contracts::AppError::internal("no"));
  }
};

inline contracts::ai::AiTextResponse text_answer(std::string text) {
  contracts::ai::AiTextResponse r;
  r.text = std::move(text);
  r.model = "modelo-x";
  return r;
}

// The text is filler, so code reading it instead of json gives a visibly different result.
inline contracts::ai::AiTextResponse value_answer(nlohmann::json value) {
  contracts::ai::AiTextResponse r;
  r.text = "ignorado";
  r.json = std::move(value);
  r.model = "modelo-x";
  return r;
}

}  // namespace editorial_test
