// The brand area's part of the application's start-up.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"

namespace brand {

// Arguments of "brand.save": the kit is read by the kit reader (choices in object form only).
struct SaveArgs {
  nlohmann::json kit;
  std::optional<std::string> summary;  // missing or null: "Marca guardada"
};
LUMI_JSON_RECORD(SaveArgs, kit, summary)

// Prepares the built-in fonts in "marca/fuentes" (a failure is logged and start-up goes on), then
// registers "brand.get", "brand.proposals", "brand.save", "brand.history", "brand.restore" and
// "brand.undo", in that order.
void register_area(const std::shared_ptr<core::context::AppContext>& ctx, core::router::CommandRouter& router);

}  // namespace brand
