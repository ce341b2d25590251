// The brand area's part of the application's start-up.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/capability.hpp"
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

// The PDF writer the brand sheet uses, as the capability row names it.
inline constexpr std::string_view kPdfWriterName = "escritor PDF de Lumivale";

// "brand.identity" (always available) and "brand.exact_frame" (with FFmpeg found).
std::vector<contracts::capability::Capability> capabilities();

// Prepares the built-in fonts in "marca/fuentes" (a failure is logged and start-up goes on), adds
// the capability source, then registers "brand.get", "brand.proposals", "brand.derive",
// "brand.save", "brand.history", "brand.restore" and "brand.undo", in that order.
void register_area(const std::shared_ptr<core::context::AppContext>& ctx, core::router::CommandRouter& router);

}  // namespace brand
