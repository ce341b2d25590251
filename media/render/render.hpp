// One edit decision list rendered into one H.264/AAC MP4 by a single FFmpeg run: the checks, the
// private work folder beside the output, the brand identity, clicks and fonts the planner needs,
// the graph file, the argument vector and the run with its progress and cancellation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/edl_records.hpp"
#include "contracts/error.hpp"
#include "contracts/media_records.hpp"
#include "contracts/traits.hpp"
#include "media/render/plan.hpp"
#include "media/session/index.hpp"

namespace core::context {
struct AppContext;
}

namespace media::render {

inline constexpr std::string_view kAppVersion = "1.0.0";
inline constexpr std::string_view kGraphFile = "grafo.txt";
inline constexpr std::string_view kFontsFolder = "fuentes";
inline constexpr std::size_t kMaxFonts = 64;
inline constexpr std::string_view kStepText = "Renderizando vídeo con textos";
inline constexpr std::string_view kStep = "Renderizando vídeo";
inline constexpr std::string_view kOddSize = "Las dimensiones de exportación deben ser pares.";
inline constexpr std::string_view kNoDuration = "La pieza no tiene duración.";
inline constexpr std::string_view kBadOutput = "Ruta de salida no válida.";

struct RenderOptions {
  std::string preset;        // an x264 preset name, passed unchanged
  bool low_priority = true;  // FFmpeg under "nice"
};

// LUMIVALE_X264_PRESET when it is exactly one of "ultrafast", "superfast", "veryfast", "faster",
// "fast", "medium", "slow"; otherwise "medium".
std::string default_preset();

// Copies the "ttf"/"otf" files (extension in any case) of `fonts_dir`, at most 64, into
// "fuentes" of the work folder; whether at least one was copied. Missing folders and failed
// copies are no error.
bool stage_brand_fonts(const std::filesystem::path& fonts_dir, const std::filesystem::path& work_dir);

// "-/filter_complex" for an FFmpeg of major version 7 or later (from its "-version" line), else
// "-filter_complex_script".
std::string graph_option(const std::optional<std::string>& version_line);

// The encoder settings and metadata of one render.
struct EncodeArgs {
  std::string graph_option;
  std::string preset;
  const contracts::media::ExportSettings& settings;
  const contracts::media::EditDecisionList& list;
  std::string creation_time;
  std::filesystem::path output;
};

// The whole argument vector after run_ffmpeg's own leading options: "-y", the plan's inputs, the
// graph file, the two maps, H.264 and AAC settings, faststart, metadata, "-t" and the output.
std::vector<std::string> render_args(const RenderPlan& plan, const EncodeArgs& encode);

// Renders the list of the session into `output` (created or overwritten; a partial file may stay
// after a failure). Work files live in a ".trabajo-render-{id}" folder beside the output, removed
// on every way out once FFmpeg has ended.
contracts::Status render_edl(core::context::AppContext& ctx, const session::SessionIndex& index,
                             const contracts::media::EditDecisionList& list,
                             const contracts::media::ExportSettings& settings, const RenderOptions& options,
                             const std::filesystem::path& output, contracts::traits::ProgressSink& progress);

}  // namespace media::render
