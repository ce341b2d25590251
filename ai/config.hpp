// The configured AI providers: the rows of "ai_providers" with their key presence and prices, the
// view the settings page receives, the defaults and fixed capabilities of each kind, the checks of
// base addresses and prices, the task and kind codes, the choice of a row for a task, and the one
// road by which a provider is written, deleted or keyed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/ai.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"

namespace ai::config {

// The cloud relay's own provider row.
inline constexpr std::string_view kRelayProviderId = "lumivale";

struct ProviderRow {
  contracts::ai::AiProviderConfig config;
  std::map<std::string, std::string> task_models;  // task code -> model id

  // The model a request of the task uses with this row.
  std::string model_for(contracts::ai::AiTask task) const;

  friend bool operator==(const ProviderRow&, const ProviderRow&) = default;
};

// A row with the prices stored beside it (per million tokens).
struct PricedRow {
  ProviderRow row;
  std::optional<double> input_price;
  std::optional<double> output_price;
};

struct BaseUrl {
  std::string url;  // normalised, no trailing slash
  std::string host;  // lower case, IPv6 in brackets
  bool loopback = false;
};

// What the settings page receives for one provider. No key, nothing derived from one besides
// `config.has_key`.
struct ProviderView {
  contracts::ai::AiProviderConfig config;
  contracts::ai::AiCapabilities capabilities;
  std::map<std::string, std::string> task_models;
  std::string host;  // "" when the stored address no longer passes the check
  bool loopback = false;
  friend bool operator==(const ProviderView&, const ProviderView&) = default;
};
LUMI_JSON_RECORD(ProviderView, config, capabilities, task_models, host, loopback)

// The suggested configuration of a kind.
struct ProviderDefaults {
  contracts::ai::AiProviderKind kind = contracts::ai::AiProviderKind::Anthropic;
  std::string label;
  std::string base_url;
  std::string model;
  std::map<std::string, std::string> task_models;
  std::string rationale;
  friend bool operator==(const ProviderDefaults&, const ProviderDefaults&) = default;
};
LUMI_JSON_RECORD(ProviderDefaults, kind, label, base_url, model, task_models, rationale)

// What a save writes. Absent id: a new provider; absent base address: the kind's default.
struct ProviderSaveArgs {
  std::optional<std::string> id;
  contracts::ai::AiProviderKind kind = contracts::ai::AiProviderKind::Anthropic;
  std::string label;
  std::optional<std::string> base_url;
  std::string model;
  bool enabled = true;
  std::vector<contracts::ai::AiTask> tasks;
  std::optional<std::map<std::string, std::string>> task_models;
  std::optional<std::uint32_t> timeout_secs;
  std::optional<std::uint32_t> max_output_tokens;
  std::optional<double> input_price_per_mtok;
  std::optional<double> output_price_per_mtok;
  friend bool operator==(const ProviderSaveArgs&, const ProviderSaveArgs&) = default;
};
LUMI_JSON_RECORD(ProviderSaveArgs, id, kind, label, base_url, model, enabled, tasks, task_models, timeout_secs,
                 max_output_tokens, input_price_per_mtok, output_price_per_mtok)

// Stored limits of a provider row.
inline constexpr std::uint32_t kDefaultTimeoutSecs = 120;
inline constexpr std::uint32_t kMinTimeoutSecs = 10;
inline constexpr std::uint32_t kMaxTimeoutSecs = 600;
inline constexpr std::uint32_t kDefaultOutputTokens = 8000;
inline constexpr std::uint32_t kMinOutputTokens = 256;
inline constexpr std::uint32_t kMaxOutputTokens = 64000;

std::string kind_text(contracts::ai::AiProviderKind kind);
// The relay tier that serves a task: "fast", "balanced" or "best".
std::string_view relay_tier(contracts::ai::AiTask task);
std::string task_text(contracts::ai::AiTask task);

// The secret-store entry that holds a provider's key.
std::string key_entry(std::string_view provider_id);

// "SELECT * FROM ai_providers WHERE id = ?"; NOT_FOUND "No se ha encontrado: proveedor de IA".
contracts::Result<PricedRow> get_row(core::context::AppContext& ctx, std::string_view id);
// Every row by creation time, then id; one row that cannot be read fails the list.
contracts::Result<std::vector<PricedRow>> list_rows(core::context::AppContext& ctx);
// The first row, in list order, that is enabled, has its key and lists the task.
contracts::Result<std::optional<PricedRow>> provider_for(core::context::AppContext& ctx, contracts::ai::AiTask task);

// https only, or http on a loopback host; no user, password, query or fragment ("?" and "#"
// anywhere are refused); an ASCII host the firewall would accept. INVALID_INPUT otherwise.
contracts::Result<BaseUrl> parse_base_url(std::string_view text);
// A price per million tokens: absent, or finite and not negative.
contracts::Result<std::optional<double>> valid_price(std::optional<double> price);

// The fixed capabilities of a kind with the row's prices.
contracts::ai::AiCapabilities capabilities(contracts::ai::AiProviderKind kind, std::optional<double> input_price,
                                           std::optional<double> output_price);
ProviderDefaults defaults(contracts::ai::AiProviderKind kind);
ProviderView view(PricedRow row);

// ---- writing (one lock serialises save, delete and host release) ----

// Validates, moves the given tasks away from every other row and upserts in one transaction, then
// lets the host through the firewall, releases a host the provider left, audits and announces.
contracts::Result<ProviderView> save(core::context::AppContext& ctx, ProviderSaveArgs args);
// Withdraws the host from the firewall unless a provider row still points at it. Only a failure to
// list the rows is reported.
contracts::Status release_host(core::context::AppContext& ctx, std::string_view host);
// Every row's view, in list order.
contracts::Result<std::vector<ProviderView>> list(core::context::AppContext& ctx);
// Row, key, host release and announcement, one after the other (not one transaction).
contracts::Status remove(core::context::AppContext& ctx, std::string_view id);
// Stores a trimmed key of at least 8 bytes without white space or control characters.
contracts::Result<ProviderView> key_set(core::context::AppContext& ctx, std::string_view id, std::string_view key);
// Deletes the key and announces it before looking the row up.
contracts::Result<ProviderView> key_delete(core::context::AppContext& ctx, std::string_view id);

}  // namespace ai::config
