// The built-in script templates: each names a kind of piece and lays out its scenes and the kinds
// of block each holds, with a writing hint per block kind. Fixed in the program, never stored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "contracts/script_records.hpp"

namespace editorial::scripts {

struct TemplateBlock {
  contracts::ScriptBlockKind kind = contracts::ScriptBlockKind::Free;
  std::string guidance;
  friend bool operator==(const TemplateBlock&, const TemplateBlock&) = default;
};
LUMI_JSON_RECORD(TemplateBlock, kind, guidance)

struct TemplateScene {
  std::string title;
  std::vector<TemplateBlock> blocks;
  friend bool operator==(const TemplateScene&, const TemplateScene&) = default;
};
LUMI_JSON_RECORD(TemplateScene, title, blocks)

struct ScriptTemplate {
  std::string id;
  std::string label;
  contracts::PieceKind kind = contracts::PieceKind::Script;
  std::string description;
  std::vector<TemplateScene> scenes;
  std::optional<contracts::PieceKind> publication_kind;  // left out of the JSON when absent
  friend bool operator==(const ScriptTemplate&, const ScriptTemplate&) = default;
};
LUMI_JSON_RECORD(ScriptTemplate, id, label, kind, description, scenes, (publication_kind, omit_absent))

// The writing hint shown for a block kind.
std::string_view guidance(contracts::ScriptBlockKind kind) noexcept;

// The ten templates, "video_corto" first and "en_blanco" last; a new list on every call.
std::vector<ScriptTemplate> templates();

// A template scene as a scene of a new script: new scene and block ids, the scene's title, empty
// texts and lists, no pauses; the hints are not copied.
contracts::Scene instantiate(const TemplateScene& scene);

}  // namespace editorial::scripts
