// Rows of the `assets` table: every file the program keeps track of on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/events/bus.hpp"
#include "core/store/db.hpp"

namespace core::assets {

enum class AssetClass : std::uint8_t { Original, Proxy, Derived, Export, Imported };
LUMI_JSON_ENUM(AssetClass, (Original, "ORIGINAL"), (Proxy, "PROXY"), (Derived, "DERIVED"), (Export, "EXPORT"),
               (Imported, "IMPORTED"))

enum class AssetKind : std::uint8_t {
  Video,
  Audio,
  Image,
  Subtitle,
  Document,
  Waveform,
  Manifest,
  Transcript,
  Slides,
  Font,
  Other,
};
LUMI_JSON_ENUM(AssetKind, (Video, "VIDEO"), (Audio, "AUDIO"), (Image, "IMAGE"), (Subtitle, "SUBTITLE"),
               (Document, "DOCUMENT"), (Waveform, "WAVEFORM"), (Manifest, "MANIFEST"), (Transcript, "TRANSCRIPT"),
               (Slides, "SLIDES"), (Font, "FONT"), (Other, "OTHER"))

// One row of `assets`. JSON keys are the column names ("class" for `asset_class`).
struct Asset {
  std::string id;
  std::optional<std::string> project_id;
  AssetClass asset_class = AssetClass::Original;
  AssetKind kind = AssetKind::Other;
  std::string path;
  std::int64_t size_bytes = 0;
  std::optional<std::string> sha256;
  std::optional<std::string> mime;
  std::optional<double> duration_ms;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> derived_from;
  std::optional<std::string> license;
  bool present = true;
  std::string created_at;

  friend bool operator==(const Asset&, const Asset&) = default;
};
LUMI_JSON_RECORD(Asset, id, project_id, (asset_class, rename("class")), kind, path, size_bytes, sha256, mime,
                 duration_ms, width, height, derived_from, license, present, created_at)

// The Asset of the current row of a statement that selected every column of `assets` (read by
// column name). A missing column or a null in a required one is DATABASE; a `class` or `kind` text
// outside its vocabulary (case matters) is INVALID_INPUT. `width` and `height` keep the low 32
// bits of the stored integer; `present` is true for any non-zero value.
contracts::Result<Asset> row_to_asset(const core::store::Statement& row);

// Inserts the row, or for an existing id rewrites every column but `id` and `created_at`, then
// announces ENTITY_CHANGED "asset" with the id. A database failure announces nothing.
contracts::Status register_asset(core::store::Pool& pool, const core::events::EventBus& events, const Asset& asset);

// The text stored in the `class` and `kind` columns: the upper-case vocabulary name.
std::string enum_text(AssetClass value);
std::string enum_text(AssetKind value);

}  // namespace core::assets
