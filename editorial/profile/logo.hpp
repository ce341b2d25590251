// The profile's logo: an imported PNG, JPEG, WebP or SVG file kept in "marca" and recorded in
// `assets`, named by the visual identity's `logo_asset_id`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <pugixml.hpp>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"

namespace editorial::profile {

struct LogoImportArgs {
  std::string file_name;
  std::string content_b64;
  std::string license;
  std::optional<std::string> source_url;
  friend bool operator==(const LogoImportArgs&, const LogoImportArgs&) = default;
};
LUMI_JSON_RECORD(LogoImportArgs, file_name, content_b64, license, source_url)

struct BrandAsset {
  std::string asset_id;
  std::string path;
  std::string sha256;
  friend bool operator==(const BrandAsset&, const BrandAsset&) = default;
};
LUMI_JSON_RECORD(BrandAsset, asset_id, path, sha256)

inline constexpr std::size_t kMaxLogoBytes = 5'242'880;
// The longest padded Base64 text of kMaxLogoBytes bytes.
inline constexpr std::size_t kMaxLogoBase64 = (kMaxLogoBytes + 2) / 3 * 4;

// (extension, media type) of a PNG, JPEG, WebP or SVG content; none for anything else.
std::optional<std::pair<std::string, std::string>> sniff_image(std::string_view bytes);

// Whether an SVG may be kept: first the substring and handler-attribute checks, then a parse of
// the XML, walked without recursion, that refuses unparsable files, document types, processing
// instructions, elements that run code, embed documents or fetch media (script, foreignObject,
// iframe, embed, object, link, audio, video… under any prefix), on* attributes, href, src,
// srcset and data values that do not start with "#" once entities are decoded, url(...) that
// does not point inside the file, CSS that fetches without url( ("@import", "image-set(",
// "image(", "cross-fade(", "element(", "src(") in any attribute or text, CSS escapes (a
// backslash) in attributes and style sheets, and animations (set, animate…) that give a link
// anything but a fragment of the file or any attribute a value that starts with a scheme or "//".
// It also refuses what `svg_shape_is_sane` refuses.
bool svg_is_safe(std::string_view bytes);
// The shared SVG rules on a parsed document (editorial/profile/svg_filter.hpp): a bounded <use>
// expansion without cycles, and finite, in-range numbers in the root's viewBox, width and height.
bool svg_shape_is_sane(const pugi::xml_node& root);

contracts::Result<BrandAsset> logo_import(core::context::AppContext& ctx, const LogoImportArgs& args);

// The current logo when its row and its file are there; none otherwise.
contracts::Result<std::optional<BrandAsset>> logo_path(core::context::AppContext& ctx);

}  // namespace editorial::profile
