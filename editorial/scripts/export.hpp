// A stored script turned into text that leaves the application (Markdown with labels, citation
// numbers and references; plain text; teleprompter text with pronunciation hints and pause marks),
// and the saving of such a file beside the script's project without ever overwriting a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/script_records.hpp"
#include "core/context/context.hpp"

namespace editorial::scripts {

enum class ScriptExportFormat : std::uint8_t { Markdown, Text, Teleprompter };
LUMI_JSON_ENUM(ScriptExportFormat, (Markdown, "MARKDOWN"), (Text, "TEXT"), (Teleprompter, "TELEPROMPTER"))

struct ScriptExport {
  std::string file_name;
  std::string content;  // ends with exactly one line feed
  std::vector<std::string> references;  // short reference of each numbered source, number order
  friend bool operator==(const ScriptExport&, const ScriptExport&) = default;
};
LUMI_JSON_RECORD(ScriptExport, file_name, content, references)

struct ScriptExportArgs {
  std::string id;
  ScriptExportFormat format = ScriptExportFormat::Markdown;
};
LUMI_JSON_RECORD(ScriptExportArgs, id, format)

struct ScriptExportSaveArgs {
  std::string script_id;
  std::string file_name;
  std::string content_b64;
};
LUMI_JSON_RECORD(ScriptExportSaveArgs, script_id, file_name, content_b64)

inline constexpr std::size_t kExportMaxBytes = 20'971'520;
inline constexpr std::string_view kExportSizeMessage = "El archivo está vacío o supera los 20 MB.";
inline constexpr std::string_view kExportExtensionMessage = "Solo se exportan guiones como .md, .txt o .docx.";
inline constexpr std::string_view kExportNoNameMessage = "Escribe un nombre de archivo antes de la extensión.";
// A saved name (stem, point and extension) holds at most this many characters and bytes.
inline constexpr std::size_t kExportNameMaxChars = 120;
inline constexpr std::size_t kExportNameMaxBytes = 200;

// A pause in seconds as the Markdown export writes it: the milliseconds divided by 1000 as a
// 32-bit float, one decimal (the exact float value rounded, so 150 gives "0.2" and 650 "0.6").
std::string pause_seconds(std::uint32_t pause_ms);

// Renders the script in one form with the sources `sources_of` gave for it. Pure.
ScriptExport export_script(const contracts::Script& script,
                           const std::vector<contracts::evidence::SourceRecord>& sources, ScriptExportFormat format);

// The name a wanted file name is saved under: `safe_file_name` of it, except that when that name
// would be cut (120 characters) or is longer than 200 bytes, the extension after the wanted name's
// last point is kept and only the stem is cut, so that stem, point and extension fit both bounds.
std::string export_file_name(std::string_view wanted);

// Writes `bytes` into `folder` under the safe form of `wanted` (extension md, txt or docx, any
// case), never replacing an entry: a taken name (anything `lstat` finds, dangling links included)
// moves on to "{stem} (2).{ext}", "(3)" and so on, and the final rename refuses to replace
// whatever appeared meanwhile. The folder and its parents are created. Returns the path written.
// Blocking.
contracts::Result<std::filesystem::path> save_export_in(const std::filesystem::path& folder, std::string_view wanted,
                                                        std::string_view bytes);

// "editorial.export_save": size check, the script, the folder ("documentos" in the project's
// folder, else "guiones" in the exports folder, checked against the authorised folders), then
// `save_export_in`. Returns the path as text.
contracts::Result<std::string> export_save(core::context::AppContext& ctx, std::string_view script_id,
                                           std::string_view wanted, std::string_view bytes);

}  // namespace editorial::scripts
