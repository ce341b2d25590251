/*
 * Maps script block kinds and script statuses to their wire strings through the JSON codec and
 * block kinds to Spanish labels through a table, and instantiates the script records' JSON code.
 */
#include "contracts/script_records.hpp"
#include "contracts/json/instantiate.hpp"

#include <array>

namespace contracts {
namespace {

// Indexed by enumerator value, so entries must follow ScriptBlockKind's declaration order:
// EvidenceLimits is 4 and takes the fifth text.
constexpr std::array<std::string_view, kScriptBlockKindCount> kBlockKindLabels{
    "Gancho",        "Contexto",     "Tesis", "Explicación", "Límites de la evidencia",
    "Mensaje final", "Llamada a la acción", "Nota:", "Texto"};

}  // namespace

std::string_view script_block_kind_text(ScriptBlockKind kind) noexcept {
  return json::Codec<ScriptBlockKind>::text(kind);
}

std::string_view script_block_kind_label(ScriptBlockKind kind) noexcept {
  const auto i = static_cast<std::size_t>(kind);
  return i < kBlockKindLabels.size() ? kBlockKindLabels[i] : std::string_view{};
}

std::string_view script_status_text(ScriptStatus status) noexcept { return json::Codec<ScriptStatus>::text(status); }

}  // namespace contracts

LUMI_JSON_INSTANTIATE(contracts::PronunciationHint)
LUMI_JSON_INSTANTIATE(contracts::ScriptBlock)
LUMI_JSON_INSTANTIATE(contracts::Scene)
LUMI_JSON_INSTANTIATE(contracts::Script)
