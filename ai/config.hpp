// Reading the configured AI providers: the rows of "ai_providers" with their key presence and
// prices, the base-address check, the task and kind codes, and the choice of a row for a task.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/ai.hpp"
#include "contracts/error.hpp"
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

std::string kind_text(contracts::ai::AiProviderKind kind);
std::string task_text(contracts::ai::AiTask task);

// The secret-store entry that holds a provider's key.
std::string key_entry(std::string_view provider_id);

// "SELECT * FROM ai_providers WHERE id = ?"; NOT_FOUND "No se ha encontrado: proveedor de IA".
contracts::Result<PricedRow> get_row(core::context::AppContext& ctx, std::string_view id);
// Every row by creation time, then id; one row that cannot be read fails the list.
contracts::Result<std::vector<PricedRow>> list_rows(core::context::AppContext& ctx);
// The first row, in list order, that is enabled, has its key and lists the task.
contracts::Result<std::optional<PricedRow>> provider_for(core::context::AppContext& ctx, contracts::ai::AiTask task);

// https only, or http on a loopback host; no user, password or query. INVALID_INPUT otherwise.
contracts::Result<BaseUrl> parse_base_url(std::string_view text);

}  // namespace ai::config
