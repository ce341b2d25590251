// Slide images: uploads opened for a deck's project, checked chunks, and the import that turns a
// finished upload into one file per content in the project's "documentos/laminas/imagenes".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "slides/files/uploads.hpp"

namespace slides {

struct DeckImage {
  std::string id;
  std::string project_id;
  std::string path;
  std::string sha256;
  std::string mime;
  std::int64_t size_bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string original_name;
  std::string license;
  std::optional<std::string> source_url;
  std::string created_at;
  bool present = false;
  friend bool operator==(const DeckImage&, const DeckImage&) = default;
};
LUMI_JSON_RECORD(DeckImage, id, project_id, path, sha256, mime, size_bytes, width, height, original_name, license,
                 source_url, created_at, present)

struct UploadBegun {
  std::string upload_id;
  std::uint32_t max_chunk_bytes = 0;
};
LUMI_JSON_RECORD(UploadBegun, upload_id, max_chunk_bytes)

struct ImageUploadBeginArgs {
  std::string deck_id;
  std::string original_name;
  std::string license;
  std::optional<std::string> source_url;
};
LUMI_JSON_RECORD(ImageUploadBeginArgs, deck_id, original_name, license, source_url)

struct UploadChunkArgs {
  std::string upload_id;
  std::uint32_t index = 0;
  std::string data_b64;
};
LUMI_JSON_RECORD(UploadChunkArgs, upload_id, index, data_b64)

struct UploadCommitArgs {
  std::string upload_id;
  std::string sha256;
};
LUMI_JSON_RECORD(UploadCommitArgs, upload_id, sha256)

struct UploadIdArg {
  std::string upload_id;
};
LUMI_JSON_RECORD(UploadIdArg, upload_id)

// The project's folder as the authorised canonical path.
contracts::Result<std::filesystem::path> project_root(core::context::AppContext& ctx, std::string_view project_id);
// The first `n` code points of a text.
std::string first_chars(std::string_view text, std::size_t n);

contracts::Result<UploadBegun> image_begin(core::context::AppContext& ctx, files::Uploads& uploads,
                                           const ImageUploadBeginArgs& args);
contracts::Result<DeckImage> image_commit(core::context::AppContext& ctx, files::Uploads& uploads,
                                          const UploadCommitArgs& args);
contracts::Result<std::vector<DeckImage>> images(core::context::AppContext& ctx, std::string_view project_id);

}  // namespace slides
