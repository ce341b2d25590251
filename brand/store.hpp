// The stored brand kit of the local identity: its row in "brand_kits", its versions in the entity
// history ("brand_kit"), the versioned save with undo and restore, the kit applied to the profile
// and the snapshot the studio reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brand/fonts.hpp"
#include "brand/kit.hpp"
#include "brand/uploads.hpp"
#include "brand/monogram.hpp"
#include "brand/video.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "core/store/store.hpp"

namespace brand {

using core::context::AppContext;

inline constexpr std::string_view kKitEntity = "brand_kit";
inline constexpr std::string_view kDefaultSaveSummary = "Marca guardada";
inline constexpr std::string_view kPriorKitSummary = "Identidad visual anterior (de Perfil)";
inline constexpr std::string_view kRegistryNotice =
    "Lumivale no comprueba si el nombre o el logotipo se parecen a una marca registrada ni su disponibilidad "
    "registral. Antes de un uso comercial, consulta la OEPM y la EUIPO o a un agente de propiedad industrial.";
inline constexpr std::uint32_t kMaxChunkBytes = 1048576;

struct KitRow {
  kit::BrandKit kit;
  std::uint32_t revision = 0;
  std::optional<std::uint32_t> undo_cursor;  // the version an undo chain stands at
};

// A stored logo as the page sees it.
struct BrandLogo {
  std::string asset_id;  // the id of its "brand_logos" and "assets" rows
  std::string format;
  std::string path;
  std::string sha256;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string original_name;
  std::string license;
  std::optional<std::string> source_url;
  std::vector<std::string> notes;
  bool present = false;  // the file is a regular file now
};
LUMI_JSON_RECORD(BrandLogo, asset_id, format, path, sha256, width, height, original_name, license, source_url, notes,
                 present)

// An imported font as the page sees it.
struct BrandFont {
  std::string id;
  std::string family;
  std::string style;
  std::string display_name;
  std::uint16_t weight = 400;
  bool italic = false;
  fonts::FontFormat format = fonts::FontFormat::Ttf;
  std::string path;
  std::string sha256;
  std::int64_t size_bytes = 0;
  std::string original_name;
  std::string license;
  std::optional<std::string> source_url;
  fonts::Embedding embedding = fonts::Embedding::Unknown;
  bool subsetting = true;
  fonts::FontUsage usage;  // from format, embedding and the missing characters, on every read
  bool present = false;
  std::string created_at;
};
LUMI_JSON_RECORD(BrandFont, id, family, style, display_name, weight, italic, format, path, sha256, size_bytes,
                 original_name, license, source_url, embedding, subsetting, usage, present, created_at)

// What the studio reads about the stored kit.
struct BrandSnapshot {
  kit::BrandKit kit;  // the stored kit, or the one the profile implies
  bool saved = false;
  std::uint32_t revision = 0;
  std::optional<std::string> updated_at;
  bool profile_differs = false;
  bool name_consent = false;
  bool can_undo = false;
  std::vector<BrandFont> fonts;  // by family, weight, italic
  std::vector<BrandLogo> logos;  // the imported ones, newest first
  std::vector<fonts::FontPair> pairs;
  bool exact_frame_available = false;
  std::string registry_notice;
  std::uint32_t max_chunk_bytes = kMaxChunkBytes;
};
LUMI_JSON_RECORD(BrandSnapshot, kit, saved, revision, updated_at, profile_differs, name_consent, can_undo, fonts,
                 logos, pairs, exact_frame_available, registry_notice, max_chunk_bytes)

// Everything a kit produces, computed without storing anything.
struct Derivation {
  kit::BrandKit kit;  // as validation normalised it
  contracts::VisualIdentity visual;
  kit::DerivedColors colors;
  std::vector<kit::ContrastCheck> checks;
  std::uint32_t failing = 0;
  std::optional<std::string> rec_warning;
  std::optional<logo::LogoSet> logos;  // a generated monogram
  std::optional<std::string> logo_error;
  std::optional<BrandLogo> imported_logo;
  std::vector<video::VideoStyle> video;  // 16:9, then 9:16
  fonts::FontFaceRef heading_font;
  fonts::FontFaceRef body_font;
  std::string footer_text;
  nlohmann::json tokens;
};
LUMI_JSON_RECORD(Derivation, kit, visual, colors, checks, failing, rec_warning, logos, logo_error, imported_logo, video,
                 heading_font, body_font, footer_text, tokens)

struct KitArg {
  nlohmann::json kit;  // read by the kit reader
};
LUMI_JSON_RECORD(KitArg, kit)

// One version of the kit's history.
struct KitVersion {
  std::uint32_t version = 0;
  std::string summary;
  std::string created_at;
  friend bool operator==(const KitVersion&, const KitVersion&) = default;
};
LUMI_JSON_RECORD(KitVersion, version, summary, created_at)

struct VersionArg {
  std::uint32_t version = 0;
};
LUMI_JSON_RECORD(VersionArg, version)

// The id of the local identity (made when missing).
contracts::Result<std::string> identity_id(AppContext& ctx);

// Nothing when the identity never saved a kit. Stored text that does not read: INTEGRITY "La marca
// guardada no se puede leer." with the reader's text as detail; the row is left as it is.
contracts::Result<std::optional<KitRow>> load_kit_row(AppContext& ctx);

// Inserts the row (revision 1) or raises its revision, replacing the kit and the undo cursor.
contracts::Status write_kit_row(AppContext& ctx, std::string_view identity, const kit::BrandKit& kit,
                                std::optional<std::uint32_t> undo_cursor);

// The family names and licences the kit's typefaces resolve to.
contracts::Result<kit::ResolvedFonts> resolve_fonts(AppContext& ctx, const kit::BrandKit& kit);

// Writes the visual identity of a validated kit into the profile, under the profile lock from the
// read to the save; announces "brand_profile".
contracts::Result<contracts::VisualIdentity> apply_to_profile(AppContext& ctx, const kit::BrandKit& kit);

// validate -> apply -> (first save) the profile's earlier kit as a version -> row -> version ->
// "brand_kit" announced -> snapshot.
contracts::Result<BrandSnapshot> persist(AppContext& ctx, const kit::BrandKit& kit, std::string_view summary,
                                         std::optional<std::uint32_t> undo_cursor);

// Every version, newest first.
contracts::Result<std::vector<KitVersion>> history(AppContext& ctx);
// Writes the version again as the newest one.
contracts::Result<BrandSnapshot> restore(AppContext& ctx, std::uint32_t version);
// Writes the version before the cursor (or the newest) again and moves the cursor there.
contracts::Result<BrandSnapshot> undo(AppContext& ctx);

contracts::Result<BrandSnapshot> snapshot(AppContext& ctx);

// validate -> fonts -> logo -> identity, colours, audit, tokens, video styles. Read-only.
contracts::Result<Derivation> derive(AppContext& ctx, const kit::BrandKit& kit);

inline constexpr std::string_view kGeneratedLogoLicense =
    "Diseño propio generado en Lumivale a partir de tus iniciales; no se ha comprobado su disponibilidad registral";

// "<data_dir>/marca/logotipos".
std::filesystem::path logos_dir(const std::filesystem::path& data_dir);

struct LogoFile {
  std::string origin;  // "IMPORTED" or "GENERATED"
  std::string format;  // "SVG" or "PNG"
  std::string mime;
  std::string stem;  // the file is "{stem}-{first 12 hex of the digest}.{svg|png}"
  std::string bytes;
  std::vector<std::string> notes;
  std::uint32_t width = 0, height = 0;
  contracts::AssetLicense license;  // resource as the original name, licence, source
};

// Stores a logo file with its "assets" and "brand_logos" rows (one transaction), or answers the
// logo already stored with the same content and origin (its file written back when missing).
contracts::Result<BrandLogo> register_logo(AppContext& ctx, const LogoFile& file);

// The logo of an asset id: a brand logo, else an image asset made elsewhere, else nothing.
contracts::Result<std::optional<BrandLogo>> logo_by_asset(AppContext& ctx, std::string_view asset_id);

// The font file bytes of a built-in family in its cut for a role.
std::string_view builtin_face_bytes(kit::BuiltinFamily family, kit::FontRole role);

// Every imported font; the imported logos, newest first.
contracts::Result<std::vector<BrandFont>> list_fonts(AppContext& ctx);
contracts::Result<std::vector<BrandLogo>> list_imported_logos(AppContext& ctx);

// ---- imported fonts and logos ----

// "<data_dir>/marca/fuentes-web" (WOFF2 files, kept with their licence but not used).
std::filesystem::path web_fonts_dir(const std::filesystem::path& data_dir);

contracts::Result<BrandFont> font_get(AppContext& ctx, std::string_view id);

// The whole file; an open or read failure converted from errno.
contracts::Result<std::string> read_file_bytes(const std::filesystem::path& path);
// Inspects a verified font upload and stores it once per content; announces "brand_font".
contracts::Result<BrandFont> font_commit(AppContext& ctx, uploads::Completed upload);
// Removes an imported font the saved kit does not use; announces "brand_font".
contracts::Result<bool> font_delete(AppContext& ctx, std::string_view id);
// Checks a verified logo upload (PNG header, SVG rewritten) and registers it; announces "brand_logo".
contracts::Result<BrandLogo> logo_commit(AppContext& ctx, uploads::Completed upload);

}  // namespace brand
