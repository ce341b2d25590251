// The AI gateway: the one road from the areas to a language model. A request waits in the pending
// table under a token with a preview of exactly what would leave the computer, until the user
// authorises, edits or cancels it, or it expires; sending checks the preview, the consent, the
// patient-data findings and the offline switch once more before any adapter is called.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ai/config.hpp"
#include "contracts/ai.hpp"
#include "contracts/privacy_records.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"
#include "core/egress/request.hpp"

namespace ai::gateway {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::seconds kPendingMaxAge{600};
inline constexpr std::size_t kPendingKept = 64;
inline constexpr std::size_t kMaxPayloadBytes = 0x1F0000;
inline constexpr std::string_view kEgressOrigin = "ai.gateway";
inline constexpr std::string_view kSubjectType = "ai_request";
inline constexpr std::string_view kContextGone = "el contexto de la aplicación ya no existe";

struct Adapters {
  std::shared_ptr<contracts::traits::AiTextProvider> anthropic;
  std::shared_ptr<contracts::traits::AiTextProvider> relay;
  std::shared_ptr<contracts::traits::AiTextProvider> mistral;
  std::shared_ptr<contracts::traits::AiTextProvider> openai_compatible;
};

struct Authorization {
  std::string consent_id;
  std::string payload_sha256;
  friend bool operator==(const Authorization&, const Authorization&) = default;
};

// One pending request. The request is shared read-only so that copies of an entry are cheap;
// redaction replaces it.
struct Pending {
  std::optional<double> input_price;
  std::optional<double> output_price;
  std::shared_ptr<const contracts::ai::AiTextRequest> request;
  config::ProviderRow row;
  std::string model;
  std::optional<Authorization> authorization;
  std::optional<std::string> override_sha256;
  std::chrono::steady_clock::time_point created_at;
  bool in_flight = false;
};

// Why a preview blocks, beside its Spanish reasons.
enum class Block : std::uint8_t { NoScanner, PatientData, Offline, NoKey, Disabled, TooLong };

struct Preview {
  contracts::ai::EgressPreview preview;
  std::vector<Block> blocks;  // in the order of preview.block_reasons
  bool has(Block b) const;
};

// The text of block reason 1b for n critical findings.
std::string patient_data_reason(std::uint32_t n);

contracts::AppError not_found_pending();

// One row of "consent_decisions".
contracts::Result<contracts::privacy::ConsentDecision> row_to_consent(const core::store::Statement& st);
std::string enum_text(contracts::privacy::ConsentScope scope);

class Gateway final : public contracts::traits::AiGateway {
 public:
  // Real adapters and the steady clock.
  static std::shared_ptr<Gateway> create(const std::shared_ptr<core::context::AppContext>& ctx);
  Gateway(std::weak_ptr<core::context::AppContext> ctx, Adapters adapters, Clock clock);

  // ---- the interface the areas use ----
  contracts::Result<contracts::ai::PendingAiRequest> prepare(contracts::ai::AiTextRequest request) override;
  contracts::Result<contracts::ai::AiTextResponse> complete_pending(std::string_view token,
                                                                    contracts::traits::ProgressSink& progress) override;
  contracts::Result<std::optional<contracts::ai::AiProviderConfig>> provider_for(contracts::ai::AiTask task) override;
  contracts::Result<contracts::ai::AiTextResponse> complete(contracts::ai::AiTextRequest request,
                                                            contracts::traits::ProgressSink& progress) override;

  // ---- the gateway's own operations ----
  contracts::Result<std::shared_ptr<core::context::AppContext>> ctx() const;
  contracts::Result<std::optional<config::PricedRow>> row_for(contracts::ai::AiTask task);
  // The steps of prepare after the choice of the row (also the connection test's road).
  contracts::Result<contracts::ai::PendingAiRequest> prepare_with(config::PricedRow row,
                                                                 contracts::ai::AiTextRequest request);
  void purge_expired();
  contracts::Status cancel(std::string_view token);
  static std::optional<std::uint32_t> critical_pending(core::context::AppContext& ctx, std::string_view token,
                                                       const contracts::ai::AiTextRequest& request);
  contracts::Result<Preview> preview(core::context::AppContext& ctx, std::string_view token, const Pending& entry) const;
  contracts::Result<Preview> refreshed_preview(std::string_view token);
  contracts::Result<contracts::ai::PendingAiRequest> refreshed(std::string_view token);
  contracts::Status cleanup_findings(std::string_view token);
  contracts::Result<contracts::ai::AiTextResponse> send_pending(std::string_view token,
                                                               contracts::traits::ProgressSink& progress);
  static core::egress::EgressRequest log_request(const contracts::ai::AiProviderConfig& provider);
  contracts::Result<bool> consent_is_valid(core::context::AppContext& ctx, std::string_view consent_id);

  // ---- consents and pending commands ----
  contracts::Result<contracts::privacy::ConsentDecision> authorize(std::string_view token,
                                                                   contracts::privacy::ConsentScope scope);
  contracts::Result<std::vector<contracts::privacy::ConsentDecision>> consents(
      const std::optional<std::string>& project_id);
  contracts::Status revoke(std::string_view consent_id);
  // Replaces the user text and every outside block's text by the scanner's redacted text;
  // clears the authorisation and the override.
  contracts::Result<contracts::ai::PendingAiRequest> redact(std::string_view token);
  // Lets the current payload go although the scanner counts critical findings in it.
  contracts::Result<contracts::ai::PendingAiRequest> override_findings(std::string_view token);

  // Runs `f` on the entry of the token under the table's lock (NOT_FOUND when there is none).
  // `f` must not wait for the database, a provider or the scanner.
  contracts::Status with_entry(std::string_view token, const std::function<contracts::Status(Pending&)>& f);
  // A copy of the entry of the token, if there is one.
  std::optional<Pending> entry(std::string_view token) const;
  std::size_t pending_count() const;

 private:
  contracts::Result<std::shared_ptr<contracts::traits::AiTextProvider>> adapter_for(
      const contracts::ai::AiProviderConfig& provider) const;

  mutable std::mutex mu_;
  std::unordered_map<std::string, Pending> pending_;
  std::weak_ptr<core::context::AppContext> ctx_;
  Adapters adapters_;
  Clock clock_;
};

}  // namespace ai::gateway
