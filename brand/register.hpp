// The brand area's part of the application's start-up.
#pragma once

#include <cstdint>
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
inline constexpr std::string_view kPdfWriterName = "pdf-lib 1.17.1 con @pdf-lib/fontkit 1.1.1 (hoja de marca)";

// "brand.identity" (always available) and "brand.exact_frame" (with FFmpeg found).
std::vector<contracts::capability::Capability> capabilities();

struct UploadChunkArgs {
  std::string upload_id;
  std::uint32_t index = 0;
  std::string data_b64;
};
LUMI_JSON_RECORD(UploadChunkArgs, upload_id, index, data_b64)

struct UploadIdArg {
  std::string upload_id;
};
LUMI_JSON_RECORD(UploadIdArg, upload_id)

struct UploadCommitArgs {
  std::string upload_id;
  std::string sha256;
};
LUMI_JSON_RECORD(UploadCommitArgs, upload_id, sha256)

struct UploadBegun {
  std::string upload_id;
  std::uint32_t max_chunk_bytes = 0;
};
LUMI_JSON_RECORD(UploadBegun, upload_id, max_chunk_bytes)

struct IdArg {
  std::string id;
};
LUMI_JSON_RECORD(IdArg, id)

// Prepares the built-in fonts in "marca/fuentes" (a failure is logged and start-up goes on), opens
// the upload folder "cache/marca-subidas" (a failure stops start-up), adds the capability source,
// then registers "brand.get", "brand.proposals", "brand.derive", "brand.save", "brand.history",
// "brand.restore", "brand.undo", "brand.video_frame", "brand.font_begin", "brand.logo_begin",
// "brand.upload_chunk", "brand.upload_abort", "brand.font_commit", "brand.logo_commit" and
// "brand.font_delete", in that order, then the brand sheet's five commands.
contracts::Status register_area(const std::shared_ptr<core::context::AppContext>& ctx,
                                core::router::CommandRouter& router);

}  // namespace brand
