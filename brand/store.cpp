/*
 * Saves and reads back the brand kit, one row per identity, along with the font and logo files it
 * can use. A save goes through persist: the kit is validated, applied to the profile (which
 * resolves its fonts and registers or looks up its logo), written to its row, added to the history
 * and answered with a fresh snapshot. Undo and restore are saves of an older version through that
 * same path. Uploaded fonts and logos are recorded by the hash of their bytes, so equal bytes lead
 * back to the record already there. derive works out the look of a kit that may not be saved, and
 * stores nothing. The row and the history must move together, because undo reads its position from
 * both.
 */
#include "brand/store.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "brand/builtin_fonts.hpp"
#include "brand/monogram.hpp"
#include "contracts/ai.hpp"
#include "contracts/ids.hpp"
#include "core/proc/files.hpp"
#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"
#include "core/projects/identity.hpp"
#include "core/store/db.hpp"
#include "editorial/profile/profile.hpp"
#include "editorial/profile/profile_lock.hpp"
#include "editorial/text/chars.hpp"

namespace brand {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using core::store::Statement;

namespace {

// One answer for undo's two dead ends: no saved kit at all, and a position already at version 1.
AppError nothing_to_undo() {
  return AppError::invalid("No hay ningún guardado que deshacer.")
      .with_recovery("El historial de la marca empieza con el primer guardado.");
}

// Counts code points, not bytes, so a letter such as "ó" (two bytes in UTF-8) is never split at
// the limit. A shorter text comes back whole, since substr stops at the end.
std::string cut_chars(std::string_view text, std::size_t limit) {
  namespace chars = editorial::text::chars;
  const std::u32string cps = chars::decode(text);
  return chars::encode(std::u32string_view(cps).substr(0, limit));
}

// A stored version of the kit; a text that does not read is the JSON conversion of its error.
contracts::Result<kit::BrandKit> version_kit(AppContext& ctx, std::string_view identity, std::uint32_t version) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease,
                               "SELECT snapshot FROM entity_history WHERE entity_type = ? AND entity_id = ? AND "
                               "version = ?");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind_all(kKitEntity, identity, static_cast<std::int64_t>(version)); !b) return fail(b.error());
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  // A version number the history lacks ends here, so restore can be given any number and fails
  // before it touches the profile or the row.
  if (!*row) return fail(AppError::not_found("versión"));
  auto kit = kit::read_kit_text(st->column_text(0).value_or(""));
  if (!kit) return fail(AppError::from_json(kit.error().text()));
  return std::move(*kit);
}

// Nothing when the identity has no row yet, so the snapshot of an unsaved kit carries no time.
contracts::Result<std::optional<std::string>> updated_at(AppContext& ctx, std::string_view identity) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease, "SELECT updated_at FROM brand_kits WHERE identity_id = ?");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, identity); !b) return fail(b.error());
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::optional<std::string>{};
  return st->column_text(0);
}

// The newest version number of the kit's history, 0 when there is none.
contracts::Result<std::uint32_t> newest_version(AppContext& ctx, std::string_view identity) {
  auto h = ctx.store->history(kKitEntity, identity);
  if (!h) return fail(std::move(h.error()));
  std::uint32_t newest = 0;
  // Takes the maximum over all entries, so the result does not depend on the order in which the
  // store lists them.
  for (const auto& e : *h) newest = std::max(newest, e.version);
  return newest;
}

// The error_code overload keeps a missing or unreachable path from throwing: it reads as false, as
// does a directory. Every `present` flag in these records comes from here, and so tells the state
// of the disk at the moment of reading.
bool regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// NULL reads as empty text here. Where NULL has to stay distinct from "", as for source_url, use
// optional_column.
std::string column(const Statement& st, std::string_view name) {
  return st.column_text(st.column_index(name)).value_or("");
}
std::optional<std::string> optional_column(const Statement& st, std::string_view name) {
  return st.column_text(st.column_index(name));
}
std::int64_t int_column(const Statement& st, std::string_view name) { return st.column_int64(st.column_index(name)); }

// Runs one query and turns each row into a T through `row`. The first row that fails to convert
// fails the whole list, so a caller gets every row or an error. The lease and the statement stay
// held while `row` runs, which is why the converters read only the statement they are given and
// never ask for a lease themselves.
template <class T, class Row, class... Binds>
contracts::Result<std::vector<T>> list_rows(AppContext& ctx, std::string_view sql, Row row, const Binds&... binds) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease, sql);
  if (!st) return fail(std::move(st.error()));
  // A query without parameters skips the bind step altogether; list_fonts and list_imported_logos
  // come this way.
  if constexpr (sizeof...(Binds) > 0) {
    if (auto b = st->bind_all(binds...); !b) return fail(b.error());
  }
  std::vector<T> out;
  for (;;) {
    auto next = st->step();
    if (!next) return fail(std::move(next.error()));
    if (!*next) break;
    auto item = row(*st);
    if (!item) return fail(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

contracts::Result<BrandLogo> row_to_logo(const Statement& st) {
  BrandLogo l;
  l.asset_id = column(st, "id");
  l.format = column(st, "format");
  l.path = column(st, "path");
  l.sha256 = column(st, "sha256");
  // Clamped before narrowing, so an odd stored number cannot wrap: -5 reads as 0 and 5000000000 as
  // 4294967295.
  l.width = static_cast<std::uint32_t>(std::clamp<std::int64_t>(int_column(st, "width"), 0, UINT32_MAX));
  l.height = static_cast<std::uint32_t>(std::clamp<std::int64_t>(int_column(st, "height"), 0, UINT32_MAX));
  l.original_name = column(st, "original_name");
  l.license = column(st, "license");
  l.source_url = optional_column(st, "source_url");
  // The notes are kept as JSON text, written by register_logo. Text that does not parse is an
  // error of the row, and through list_rows of the whole list.
  auto notes = contracts::json::from_text<std::vector<std::string>>(column(st, "notes"));
  if (!notes) return fail(AppError::from_json(notes.error().text()));
  l.notes = std::move(*notes);
  l.present = regular_file(l.path);
  return l;
}

contracts::Result<BrandFont> row_to_font(const Statement& st) {
  BrandFont f;
  f.id = column(st, "id");
  f.family = column(st, "family");
  f.style = column(st, "style");
  f.display_name = column(st, "display_name");
  f.weight = static_cast<std::uint16_t>(std::clamp<std::int64_t>(int_column(st, "weight"), 0, UINT16_MAX));
  f.italic = int_column(st, "italic") != 0;
  f.format = fonts::format_from_text(column(st, "format"));
  f.path = column(st, "path");
  f.sha256 = column(st, "sha256");
  f.size_bytes = int_column(st, "size_bytes");
  f.original_name = column(st, "original_name");
  f.license = column(st, "license");
  f.source_url = optional_column(st, "source_url");
  f.embedding = fonts::embedding_from_text(column(st, "embedding"));
  f.subsetting = int_column(st, "subsetting") != 0;
  // The usage is not stored: it is worked out on each read from the format, the embedding and the
  // missing glyphs, so a change to those rules also reaches fonts imported earlier.
  f.usage = fonts::usage(f.format, f.embedding, column(st, "missing_glyphs"));
  f.present = regular_file(f.path);
  f.created_at = column(st, "created_at");
  return f;
}

}  // namespace

std::filesystem::path logos_dir(const std::filesystem::path& data_dir) { return data_dir / "marca" / "logotipos"; }

// Picks the embedded file for a family and a role. Plex Mono has one face for both roles; the
// other two use SemiBold for headings and Regular for body text. The result is a view into the
// embedded data, empty when no embedded file has that name.
std::string_view builtin_face_bytes(kit::BuiltinFamily family, kit::FontRole role) {
  const bool heading = role == kit::FontRole::Heading;
  std::string_view file = "IBMPlexSans-Regular.ttf";
  switch (family) {
    case kit::BuiltinFamily::PlexSans: file = heading ? "IBMPlexSans-SemiBold.ttf" : "IBMPlexSans-Regular.ttf"; break;
    case kit::BuiltinFamily::PlexSerif:
      file = heading ? "IBMPlexSerif-SemiBold.ttf" : "IBMPlexSerif-Regular.ttf";
      break;
    case kit::BuiltinFamily::PlexMono: file = "IBMPlexMono-Regular.ttf"; break;
  }
  for (const auto& f : builtin_fonts())
    if (f.file_name == file) return f.data;
  return {};
}

// Stores a logo once per content and origin: look up the hash, write the file, then insert its two
// rows. The same bytes imported and generated are two separate logos, because the lookup asks for
// both hash and origin.
contracts::Result<BrandLogo> register_logo(AppContext& ctx, const LogoFile& file) {
  const std::string digest = contracts::ai::sha256_hex(file.bytes);
  {
    auto found = list_rows<BrandLogo>(
        ctx, "SELECT * FROM brand_logos WHERE sha256 = ?1 AND origin = ?2 ORDER BY created_at, id LIMIT 1",
        row_to_logo, digest, file.origin);
    if (!found) return fail(std::move(found.error()));
    if (!found->empty()) {
      // A known logo keeps its first record: the name, licence and notes in `file` are not written
      // over it. Only a file missing from disk is put back, and since the bytes have the recorded
      // hash, the file again matches its row.
      BrandLogo logo = std::move(found->front());
      if (!logo.present) {
        auto path = ctx.paths->ensure_allowed(logo.path);
        if (!path) return fail(std::move(path.error()));
        if (auto w = core::proc::write_atomic(*path, file.bytes); !w) return fail(std::move(w.error()));
        logo.present = true;
      }
      return logo;
    }
  }
  const std::string id = contracts::ids::new_id();
  // The name joins the stem and the first 12 hex digits of the hash, as in "importado-" + 12
  // digits + ".png". Different stems keep an imported and a generated logo with equal bytes at
  // separate paths. Any format other than "PNG" gets ".svg".
  const std::string name =
      file.stem + "-" + digest.substr(0, 12) + (file.format == "PNG" ? std::string(".png") : std::string(".svg"));
  auto path = ctx.paths->ensure_allowed(logos_dir(ctx.paths->data_dir) / name);
  if (!path) return fail(std::move(path.error()));
  // The file goes to disk before the rows, so no committed row names a file that was still to be
  // written. The price is the removal below when the transaction fails.
  if (auto w = core::proc::write_atomic(*path, file.bytes); !w) return fail(std::move(w.error()));
  const std::string now = contracts::ids::now_ts();
  const std::string path_text = core::proc::utf8_lossy(path->string());
  const std::string notes = contracts::json::to_text(file.notes);
  const std::string asset_class = file.origin == "GENERATED" ? "DERIVED" : "IMPORTED";
  // Both rows share one id and one transaction: `assets` knows the logo as a general image,
  // `brand_logos` adds its origin, source and notes. With only one of them, logo_by_asset and the
  // users of the asset id would see different things.
  auto st = core::store::with_write_transaction(*ctx.db, [&](core::store::Connection& conn) -> contracts::Status {
    auto a = Statement::prepare(conn,
                                "INSERT INTO assets(id, project_id, class, kind, path, size_bytes, sha256, mime, width, "
                                "height, license, present, created_at) VALUES (?, NULL, ?, 'IMAGE', ?, ?, ?, ?, ?, ?, ?, "
                                "1, ?)");
    if (!a) return fail(std::move(a.error()));
    auto b = a->bind_all(id, asset_class, path_text, static_cast<std::int64_t>(file.bytes.size()), digest, file.mime,
                         static_cast<std::int64_t>(file.width), static_cast<std::int64_t>(file.height),
                         file.license.license, now);
    if (!b) return b;
    if (auto r = a->run(); !r) return fail(std::move(r.error()));
    auto l = Statement::prepare(conn,
                                "INSERT INTO brand_logos(id, origin, format, path, sha256, width, height, original_name, "
                                "license, source_url, notes, created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    if (!l) return fail(std::move(l.error()));
    // The original_name column takes the resource text of the licence, not a file name; for a
    // generated logo that is "monograma generado".
    b = l->bind_all(id, file.origin, file.format, path_text, digest, static_cast<std::int64_t>(file.width),
                    static_cast<std::int64_t>(file.height), file.license.resource, file.license.license,
                    file.license.source_url, notes, now);
    if (!b) return b;
    if (auto r = l->run(); !r) return fail(std::move(r.error()));
    return {};
  });
  if (!st) {
    // Nothing refers to the file this call wrote: take it away again.
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    return fail(std::move(st.error()));
  }
  BrandLogo logo;
  logo.asset_id = id;
  logo.format = file.format;
  logo.path = path_text;
  logo.sha256 = digest;
  logo.width = file.width;
  logo.height = file.height;
  logo.original_name = file.license.resource;
  logo.license = file.license.license;
  logo.source_url = file.license.source_url;
  logo.notes = file.notes;
  logo.present = true;
  return logo;
}

// Looks among the brand logos first and then among all image assets. An id found in neither is an
// empty result, not an error, so apply_to_profile can refuse it while derive only reports it.
contracts::Result<std::optional<BrandLogo>> logo_by_asset(AppContext& ctx, std::string_view asset_id) {
  auto found = list_rows<BrandLogo>(ctx, "SELECT * FROM brand_logos WHERE id = ?1", row_to_logo, asset_id);
  if (!found) return fail(std::move(found.error()));
  if (!found->empty()) return std::optional<BrandLogo>(std::move(found->front()));
  // An image asset made elsewhere (a logo imported through the profile page).
  auto other = list_rows<BrandLogo>(
      ctx, "SELECT path, sha256, mime, license FROM assets WHERE id = ?1 AND kind = 'IMAGE'",
      [&](const Statement& st) -> contracts::Result<BrandLogo> {
        BrandLogo l;
        l.asset_id = std::string(asset_id);
        l.path = column(st, "path");
        l.sha256 = column(st, "sha256");
        l.license = column(st, "license");
        const std::string mime = column(st, "mime");
        // The format follows the stored MIME type, "image/jpeg" giving "JPEG"; any type not named
        // here reads as "PNG".
        l.format = mime == "image/svg+xml" ? "SVG" : mime == "image/jpeg" ? "JPEG" : mime == "image/webp" ? "WEBP" : "PNG";
        // `assets` is not asked for a user's name for the file, so the name on disk stands in.
        // snapshot replaces it when the profile's licence line holds a better one. Width, height
        // and source stay at their defaults.
        l.original_name = std::filesystem::path(l.path).filename().string();
        l.notes = {"Importado desde Perfil."};
        l.present = regular_file(l.path);
        return l;
      },
      asset_id);
  if (!other) return fail(std::move(other.error()));
  if (!other->empty()) return std::optional<BrandLogo>(std::move(other->front()));
  return std::optional<BrandLogo>{};
}

// Sorted so that one family stays together, from light to heavy, with the upright cut before the
// italic one of equal weight (italic is stored as 0 or 1).
contracts::Result<std::vector<BrandFont>> list_fonts(AppContext& ctx) {
  return list_rows<BrandFont>(ctx, "SELECT * FROM brand_fonts ORDER BY family, weight, italic", row_to_font);
}

// Newest first, and without the generated monograms: every save of a generated logo passes its
// variants through register_logo, and they are not meant as choices in this list.
contracts::Result<std::vector<BrandLogo>> list_imported_logos(AppContext& ctx) {
  return list_rows<BrandLogo>(ctx, "SELECT * FROM brand_logos WHERE origin = 'IMPORTED' ORDER BY created_at DESC",
                              row_to_logo);
}

contracts::Result<std::string> identity_id(AppContext& ctx) {
  auto identity = core::projects::ensure_identity(*ctx.db);
  if (!identity) return fail(std::move(identity.error()));
  return identity->id;
}

// Has three outcomes that callers must tell apart: an error, an empty optional when nothing was
// ever saved, and the row. A row whose text does not read is reported with the code Integrity, and
// persist relies on that code to allow a save over it.
contracts::Result<std::optional<KitRow>> load_kit_row(AppContext& ctx) {
  auto id = identity_id(ctx);
  if (!id) return fail(std::move(id.error()));
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease, "SELECT data, revision, undo_cursor FROM brand_kits WHERE identity_id = ?");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, *id); !b) return fail(b.error());
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::optional<KitRow>{};
  auto kit = kit::read_kit_text(st->column_text(0).value_or(""));
  if (!kit) {
    return fail(AppError::make(ErrorCode::Integrity, "La marca guardada no se puede leer.")
                    .with_detail(kit.error().text())
                    .with_recovery("Restaura una versión anterior desde el historial de la marca."));
  }
  KitRow out;
  out.kit = std::move(*kit);
  out.revision = static_cast<std::uint32_t>(st->column_int64(1));
  // The cursor is the version the last undo went back to. NULL means the last save was not an
  // undo, and then the newest version counts as the current position.
  if (!st->column_is_null(2)) out.undo_cursor = static_cast<std::uint32_t>(st->column_int64(2));
  return std::optional<KitRow>(std::move(out));
}

// Inserts the row at revision 1 or updates it in place with revision + 1, so the revision counts
// saves, undo and restore included. created_at is left out of the update and keeps the time of the
// first save. The old data is not read, so this also replaces a row that no longer parses.
contracts::Status write_kit_row(AppContext& ctx, std::string_view identity, const kit::BrandKit& kit,
                                std::optional<std::uint32_t> undo_cursor) {
  const std::string now = contracts::ids::now_ts();
  const std::string text = contracts::json::to_text(kit);
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(
      **lease,
      "INSERT INTO brand_kits(identity_id, revision, data, undo_cursor, created_at, updated_at) VALUES (?, 1, ?, ?, "
      "?, ?) ON CONFLICT(identity_id) DO UPDATE SET revision = revision + 1, data = excluded.data, undo_cursor = "
      "excluded.undo_cursor, updated_at = excluded.updated_at");
  if (!st) return fail(std::move(st.error()));
  // Parameters 1 and 2 are bound together, the rest one by one, because the third is either a
  // number or NULL. Each step runs only if the one before succeeded, so the first error is the one
  // returned.
  contracts::Status b = st->bind_all(identity, text);
  if (b) b = undo_cursor ? st->bind(3, static_cast<std::int64_t>(*undo_cursor)) : st->bind(3, nullptr);
  if (b) b = st->bind(4, now);
  if (b) b = st->bind(5, now);
  if (!b) return b;
  auto ran = st->run();
  if (!ran) return fail(std::move(ran.error()));
  return {};
}

namespace {

// One face of the kit: a built-in IBM Plex cut, or an imported font read from its file.
struct ResolvedFace {
  std::string family;
  std::string bytes;
  std::optional<contracts::AssetLicense> license;  // imported fonts only
  bool builtin = false;
};

// Gives the family name and the font bytes for one role. A built-in choice is answered from the
// embedded data, where the role selects the cut; an imported font uses the same file whatever the
// role. Imported fonts must pass every check below, so a kit that names an unusable one can be
// neither saved nor derived.
contracts::Result<ResolvedFace> resolve_face(AppContext& ctx, const kit::FontChoice& choice, kit::FontRole role) {
  if (const auto* b = std::get_if<kit::BuiltinFont>(&choice))
    return ResolvedFace{std::string(kit::family_name(b->family)), std::string(builtin_face_bytes(b->family, role)),
                        std::nullopt, true};
  const auto& imported = std::get<kit::ImportedFont>(choice);
  auto font = font_get(ctx, imported.font_id);
  if (!font) return fail(std::move(font.error()));
  // Tested before the presence on disk, so a font in an unusable format gets the advice to import
  // a TTF or OTF even when its file is gone too. Importing the same file again would not help
  // there.
  if (!font->usage.selectable)
    return fail(AppError::invalid(fmt::format("«{}» está en {} y no se puede usar en tus contenidos.", font->family,
                                              fonts::format_text(font->format)))
                    .with_recovery("Importa la versión TTF u OTF de la fuente."));
  if (!font->present)
    return fail(AppError::make(ErrorCode::NotFound,
                               fmt::format("El archivo de la tipografía «{}» ya no está en disco.", font->family))
                    .with_recovery("Vuelve a importarla o elige otra tipografía."));
  // The path comes from a database row, so it goes through the allowed-path check before anything
  // is read from it.
  auto path = ctx.paths->ensure_allowed(font->path);
  if (!path) return fail(std::move(path.error()));
  auto bytes = read_file_bytes(*path);
  if (!bytes) return fail(std::move(bytes.error()));
  return ResolvedFace{font->family, std::move(*bytes),
                      contracts::AssetLicense{fmt::format("Tipografía «{}» ({})", font->display_name, font->original_name),
                                              font->license, font->source_url},
                      false};
}

// The monogram of a kit, drawn with its own typefaces.
contracts::Result<logo::LogoSet> generate_monogram(AppContext& ctx, const kit::BrandKit& kit,
                                                   const logo::LogoDesign& design) {
  auto heading = resolve_face(ctx, kit.typography.heading, kit::FontRole::Heading);
  if (!heading) return fail(std::move(heading.error()));
  auto body = resolve_face(ctx, kit.typography.body, kit::FontRole::Body);
  if (!body) return fail(std::move(body.error()));
  return logo::generate(design, kit.public_name, kit.tagline, kit.palette, heading->bytes, body->bytes);
}

// Registers each variant's SVG as a generated logo; the colour variant's logo.
contracts::Result<BrandLogo> materialize_generated(AppContext& ctx, const logo::LogoSet& set) {
  std::optional<BrandLogo> color;
  // All variants are registered, though only the colour one is returned, because it is the logo
  // the profile points to. An SVG equal to one generated before leads back to its existing row, so
  // saving an unchanged design need not add logos.
  for (const auto& art : set.variants) {
    const char* word = art.variant == logo::LogoVariant::Color  ? "color"
                       : art.variant == logo::LogoVariant::Mono ? "monocromo"
                                                                : "negativo";
    LogoFile file;
    file.origin = "GENERATED";
    file.format = "SVG";
    file.mime = "image/svg+xml";
    file.stem = std::string("logotipo-") + word;
    file.bytes = art.svg;
    // The drawing's size is fractional and the column whole: 511.6 is stored as 512. The clamp
    // keeps the value inside 32 bits before the cast.
    file.width = static_cast<std::uint32_t>(std::clamp(std::round(art.width), 0.0, 4294967295.0));
    file.height = static_cast<std::uint32_t>(std::clamp(std::round(art.height), 0.0, 4294967295.0));
    file.license = {"monograma generado", std::string(kGeneratedLogoLicense), std::nullopt};
    auto logo = register_logo(ctx, file);
    if (!logo) return fail(std::move(logo.error()));
    if (art.variant == logo::LogoVariant::Color) color = std::move(*logo);
  }
  if (!color) return fail(AppError::internal("falta la variante de color del logotipo"));
  return std::move(*color);
}

}  // namespace

// Gives the family names and licences of both typefaces. It goes through resolve_face, so the font
// files are read too, and a missing or unreadable one fails here even though only the names are
// returned.
contracts::Result<kit::ResolvedFonts> resolve_fonts(AppContext& ctx, const kit::BrandKit& kit) {
  kit::ResolvedFonts out;
  auto heading = resolve_face(ctx, kit.typography.heading, kit::FontRole::Heading);
  if (!heading) return fail(std::move(heading.error()));
  auto body = resolve_face(ctx, kit.typography.body, kit::FontRole::Body);
  if (!body) return fail(std::move(body.error()));
  for (const auto* face : {&*heading, &*body}) {
    out.builtin = out.builtin || face->builtin;
    // Heading and body set in the same imported font carry equal licences, and the list keeps just
    // one. Built-in faces have none here; they only set `builtin`, which is true if either face is
    // built in.
    if (face->license && std::find(out.licenses.begin(), out.licenses.end(), *face->license) == out.licenses.end())
      out.licenses.push_back(*face->license);
  }
  out.heading = std::move(heading->family);
  out.body = std::move(body->family);
  return out;
}

// Carries the kit's look into the profile's visual identity. Fonts and logo are settled before the
// save at the end, so a failure on the way leaves the profile as it was, although variants of a
// generated logo may already be registered. A kit with neither kind of logo passes no logo id.
contracts::Result<contracts::VisualIdentity> apply_to_profile(AppContext& ctx, const kit::BrandKit& kit) {
  auto fonts = resolve_fonts(ctx, kit);
  if (!fonts) return fail(std::move(fonts.error()));
  // Held from the read of the profile to its save, so that no other profile write made in
  // between is lost.
  const auto guard = editorial::profile::profile_lock();
  auto profile = editorial::profile::get(ctx);
  if (!profile) return fail(std::move(profile.error()));
  std::optional<std::string> logo_id;
  std::optional<contracts::AssetLicense> logo_license;
  if (const auto* generated = std::get_if<kit::GeneratedLogo>(&kit.logo)) {
    auto set = generate_monogram(ctx, kit, generated->design);
    if (!set) return fail(std::move(set.error()));
    auto color = materialize_generated(ctx, *set);
    if (!color) return fail(std::move(color.error()));
    logo_id = color->asset_id;
    logo_license = contracts::AssetLicense{"Logotipo (monograma generado en Lumivale)",
                                           std::string(kGeneratedLogoLicense), std::nullopt};
  } else if (const auto* imported = std::get_if<kit::ImportedLogo>(&kit.logo)) {
    auto logo = logo_by_asset(ctx, imported->asset_id);
    if (!logo) return fail(std::move(logo.error()));
    // An imported logo needs its record, its file on disk and a licence that is more than spaces;
    // otherwise the save stops here, before the profile is touched.
    if (!*logo || !(*logo)->present)
      return fail(AppError::make(ErrorCode::NotFound, "El logotipo importado ya no está disponible.")
                      .with_recovery("Vuelve a importarlo o genera un monograma."));
    if (core::proc::trim_ws((*logo)->license).empty())
      return fail(AppError::invalid("El logotipo importado no tiene licencia declarada.")
                      .with_recovery("Vuelve a importarlo indicando la licencia o la titularidad."));
    logo_license = contracts::AssetLicense{"Logotipo (" + (*logo)->original_name + ")", (*logo)->license,
                                           (*logo)->source_url};
    // Asks whether the logo is a brand logo or was found only among the general assets. In the
    // second case logo_by_asset knows just the name on disk, so the profile's existing line
    // starting with "Logotipo (" is kept, if there is one, with the name the user gave.
    auto rows_found = list_rows<std::string>(
        ctx, "SELECT id FROM brand_logos WHERE id = ?1",
        [](const Statement& st) -> contracts::Result<std::string> { return st.column_text(0).value_or(""); },
        imported->asset_id);
    if (!rows_found) return fail(std::move(rows_found.error()));
    if (rows_found->empty()) {
      for (const auto& l : profile->visual.asset_licenses) {
        // rfind with position 0 can match only at the start, so this is a "starts with" test.
        if (l.resource.rfind("Logotipo (", 0) == 0) {
          logo_license = l;
          break;
        }
      }
    }
    logo_id = imported->asset_id;
  }
  auto visual = kit::visual_identity(kit, *fonts, std::move(logo_id), std::move(logo_license),
                                     profile->visual.asset_licenses);
  profile->visual = visual;
  // The variant for callers that already hold the profile lock, as this function does through
  // `guard`.
  auto saved = editorial::profile::save_locked(ctx, std::move(*profile));
  if (!saved) return fail(std::move(saved.error()));
  return visual;
}

// The one path by which a kit is saved; restore and undo end here as well. The order matters:
// validation and the profile come first, so a kit with an unusable font or logo leaves row and
// history untouched; the history entry follows the row; the event goes out once everything is
// written.
contracts::Result<BrandSnapshot> persist(AppContext& ctx, const kit::BrandKit& kit, std::string_view summary,
                                         std::optional<std::uint32_t> undo_cursor) {
  auto clean = kit::validate(kit);
  if (!clean) return fail(std::move(clean.error()));
  auto id = identity_id(ctx);
  if (!id) return fail(std::move(id.error()));
  auto row = load_kit_row(ctx);
  // An unreadable row counts as a row: this save replaces it, with no earlier kit to keep.
  if (!row && row.error().code != ErrorCode::Integrity) return fail(std::move(row.error()));
  // True only when the row was read and found absent. An unreadable row gives false, so no earlier
  // kit is made up for it.
  const bool first_save = row && !row->has_value();
  std::optional<kit::BrandKit> prior;
  if (first_save) {
    auto profile = editorial::profile::get(ctx);
    if (!profile) return fail(std::move(profile.error()));
    // Must be taken before apply_to_profile, which overwrites the visual identity it is built
    // from. Stored as the entry before the first save, it gives the first undo somewhere to go:
    // the look the profile had before any kit, as version 1, with the new kit as version 2.
    prior = kit::kit_from_visual(profile->full_name, profile->visual);
  }
  if (auto applied = apply_to_profile(ctx, *clean); !applied) return fail(std::move(applied.error()));
  if (prior) {
    if (auto s = ctx.store->snapshot(kKitEntity, *id, kPriorKitSummary, *prior); !s) return fail(std::move(s.error()));
  }
  if (auto w = write_kit_row(ctx, *id, *clean, undo_cursor); !w) return fail(std::move(w.error()));
  // Trimmed before it is cut, so outer spaces do not use up the 140 characters.
  const std::string text = cut_chars(core::proc::trim_ws(summary), 140);
  // Written on every save, so the newest history entry is the kit in the row. undo and can_undo
  // depend on this when the cursor is empty.
  if (auto s = ctx.store->snapshot(kKitEntity, *id, text, *clean); !s) return fail(std::move(s.error()));
  ctx.events.entity_changed(kKitEntity, *id);
  return snapshot(ctx);
}

contracts::Result<std::vector<KitVersion>> history(AppContext& ctx) {
  auto id = identity_id(ctx);
  if (!id) return fail(std::move(id.error()));
  auto h = ctx.store->history(kKitEntity, *id);
  if (!h) return fail(std::move(h.error()));
  std::vector<KitVersion> out;
  out.reserve(h->size());
  for (auto& e : *h) out.push_back({e.version, std::move(e.summary), std::move(e.created_at)});
  return out;
}

// Saves an old version as a new one; no history is removed. The cursor is cleared, so the next
// undo counts from the new entry: with versions 1 to 5, restoring 2 writes 6, and undo then
// returns to 5. The current row is not needed, so this also works when the saved kit cannot be
// read.
contracts::Result<BrandSnapshot> restore(AppContext& ctx, std::uint32_t version) {
  auto id = identity_id(ctx);
  if (!id) return fail(std::move(id.error()));
  auto kit = version_kit(ctx, *id, version);
  if (!kit) return fail(std::move(kit.error()));
  return persist(ctx, *kit, "Restaurada la versión " + std::to_string(version), std::nullopt);
}

// Steps back one version and records how far it went. With versions 1 to 3 and no cursor the
// position is 3: version 2 is saved again as version 4 with cursor 2. The next undo starts at 2
// and saves version 1 as version 5 with cursor 1, after which nothing is left. Without the cursor,
// the second undo would start at 4 and bring back version 3, the one just undone.
contracts::Result<BrandSnapshot> undo(AppContext& ctx) {
  auto id = identity_id(ctx);
  if (!id) return fail(std::move(id.error()));
  auto row = load_kit_row(ctx);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(nothing_to_undo());
  auto newest = newest_version(ctx, *id);
  if (!newest) return fail(std::move(newest.error()));
  const std::uint32_t position = (*row)->undo_cursor.value_or(*newest);
  if (position <= 1) return fail(nothing_to_undo());
  const std::uint32_t target = position - 1;
  auto kit = version_kit(ctx, *id, target);
  if (!kit) return fail(std::move(kit.error()));
  return persist(ctx, *kit, "Deshacer: vuelve a la versión " + std::to_string(target), target);
}

// Collects everything the brand page shows. Before a first save the kit is derived from the
// profile and the revision is 0, so `saved`, not the kit, tells whether a row exists.
contracts::Result<BrandSnapshot> snapshot(AppContext& ctx) {
  auto id = identity_id(ctx);
  if (!id) return fail(std::move(id.error()));
  auto profile = editorial::profile::get(ctx);
  if (!profile) return fail(std::move(profile.error()));
  auto row = load_kit_row(ctx);
  if (!row) return fail(std::move(row.error()));
  BrandSnapshot out;
  out.saved = row->has_value();
  out.kit = out.saved ? (*row)->kit : kit::kit_from_visual(profile->full_name, profile->visual);
  out.revision = out.saved ? (*row)->revision : 0;
  auto at = updated_at(ctx, *id);
  if (!at) return fail(std::move(at.error()));
  out.updated_at = std::move(*at);
  if (out.saved) {
    // A font that no longer resolves does not fail the snapshot: profile_differs keeps its
    // default, and the page can still open to choose another font.
    if (auto fonts = resolve_fonts(ctx, out.kit)) {
      // The implied look takes the logo id the profile already has, not the one the kit names, and
      // carries no licences.
      const auto implied =
          kit::visual_identity(out.kit, *fonts, profile->visual.logo_asset_id, std::nullopt, {});
      out.profile_differs = differs(implied, profile->visual);
    }
    auto newest = newest_version(ctx, *id);
    if (!newest) return fail(std::move(newest.error()));
    // The same position rule as in undo, so the button is offered exactly when undo would find an
    // earlier number.
    out.can_undo = (*row)->undo_cursor.value_or(*newest) > 1;
  }
  auto fonts = list_fonts(ctx);
  if (!fonts) return fail(std::move(fonts.error()));
  out.fonts = std::move(*fonts);
  auto logos = list_imported_logos(ctx);
  if (!logos) return fail(std::move(logos.error()));
  out.logos = std::move(*logos);
  // The profile's own logo, when it is not a brand logo (one imported through the profile page),
  // comes last, so the kit that uses it can be shown and chosen again.
  if (const auto& asset = profile->visual.logo_asset_id; asset && !asset->empty()) {
    // Logos found here are left out of the extra entry, so an imported one already in the list
    // does not appear twice.
    auto known = list_rows<std::string>(
        ctx, "SELECT id FROM brand_logos WHERE id = ?1",
        [](const Statement& st) -> contracts::Result<std::string> { return st.column_text(0).value_or(""); }, *asset);
    if (!known) return fail(std::move(known.error()));
    if (known->empty()) {
      auto logo = logo_by_asset(ctx, *asset);
      if (!logo) return fail(std::move(logo.error()));
      if (*logo) {
        // The name the user gave the file, as the profile's licence line keeps it.
        for (const auto& l : profile->visual.asset_licenses) {
          constexpr std::string_view kPrefix = "Logotipo (";
          // Takes the text between "Logotipo (" and the final ")": "Logotipo (casa.png)" has 19
          // characters, and from position 10 the next 8 are "casa.png". The size test leaves out
          // "Logotipo ()", whose name would be empty.
          if (l.resource.size() > kPrefix.size() + 1 && l.resource.rfind(kPrefix, 0) == 0 && l.resource.back() == ')') {
            (*logo)->original_name = l.resource.substr(kPrefix.size(), l.resource.size() - kPrefix.size() - 1);
            break;
          }
        }
        out.logos.push_back(std::move(**logo));
      }
    }
  }
  out.pairs = fonts::pairs();
  out.name_consent = profile->name_image_consent;
  out.exact_frame_available = core::proc::ffmpeg().has_value();
  out.registry_notice = std::string(kRegistryNotice);
  return out;
}

// Works out everything a kit implies, for a preview. An invalid kit or an unusable font fails the
// call, but most logo trouble only fills logo_error, so the colours, checks and styles can still
// be shown. Unlike apply_to_profile it registers no logo and leaves the profile alone.
contracts::Result<Derivation> derive(AppContext& ctx, const kit::BrandKit& input) {
  auto clean = kit::validate(input);
  if (!clean) return fail(std::move(clean.error()));
  auto fonts = resolve_fonts(ctx, *clean);
  if (!fonts) return fail(std::move(fonts.error()));
  Derivation d;
  d.kit = std::move(*clean);
  // Refers into `d`, so from here on everything reads the validated kit and not `input`.
  const kit::BrandKit& k = d.kit;
  std::optional<std::string> logo_id;
  if (const auto* generated = std::get_if<kit::GeneratedLogo>(&k.logo)) {
    auto set = generate_monogram(ctx, k, generated->design);
    if (set) d.logos = std::move(*set);
    else d.logo_error = set.error().message;
  } else if (const auto* imported = std::get_if<kit::ImportedLogo>(&k.logo)) {
    // Set before the lookup, so the derived identity names the chosen logo even when its record is
    // gone.
    logo_id = imported->asset_id;
    auto logo = logo_by_asset(ctx, imported->asset_id);
    if (!logo) return fail(std::move(logo.error()));
    if (!*logo) {
      d.logo_error = "El logotipo importado ya no existe. Elige otro o genera un monograma.";
    } else {
      // A record without its file is still handed over, with the message beside it, so the page
      // can name the logo that is missing.
      if (!(*logo)->present) d.logo_error = "El archivo del logotipo importado ya no está en disco.";
      d.imported_logo = std::move(**logo);
    }
  }
  // Comes before the checks, the video styles and the tokens, which all take it as input; the
  // tokens also need the finished checks.
  d.visual = kit::visual_identity(k, *fonts, logo_id, std::nullopt, {});
  d.colors = kit::derived_colors(k.palette);
  d.checks = kit::audit(k, d.visual);
  for (const auto& c : d.checks) d.failing += c.passes ? 0 : 1;
  d.rec_warning = kit::rec_warning(k.palette);
  for (const auto aspect : {video::AspectPreset::Horizontal16x9, video::AspectPreset::Vertical9x16}) {
    auto style = video::video_style(aspect, d.visual, k.public_name, k.tagline);
    if (!style) return fail(std::move(style.error()));
    d.video.push_back(std::move(*style));
  }
  // Describes a typeface for whoever draws with it: a built-in by its family, an imported one by
  // path and by what its licence bits and format allow. If the font row is gone the reference
  // stays empty, which can only happen when it vanished after resolve_fonts succeeded above.
  const auto face = [&](const kit::FontChoice& choice) {
    fonts::FontFaceRef ref;
    if (const auto* b = std::get_if<kit::BuiltinFont>(&choice)) {
      ref.family = std::string(kit::family_name(b->family));
      ref.builtin = b->family;
    } else if (auto font = font_get(ctx, std::get<kit::ImportedFont>(choice).font_id)) {
      ref.family = font->family;
      ref.path = font->path;
      ref.pdf = font->usage.pdf;
      ref.subset = font->subsetting;
    }
    return ref;
  };
  d.heading_font = face(k.typography.heading);
  d.body_font = face(k.typography.body);
  d.footer_text = footer_text(k);
  d.tokens = kit::tokens(k, d.visual, d.checks);
  return d;
}

// ---- imported fonts and logos ----

std::filesystem::path web_fonts_dir(const std::filesystem::path& data_dir) { return data_dir / "marca" / "fuentes-web"; }

// Unlike logo_by_asset, a missing id is an error here, with advice for the user, so callers can
// use the font without a second test.
contracts::Result<BrandFont> font_get(AppContext& ctx, std::string_view id) {
  auto found = list_rows<BrandFont>(ctx, "SELECT * FROM brand_fonts WHERE id = ?1", row_to_font, id);
  if (!found) return fail(std::move(found.error()));
  if (found->empty())
    return fail(AppError::make(ErrorCode::NotFound, "La tipografía elegida ya no está entre las importadas.")
                    .with_recovery("Elige otra tipografía o vuelve a importarla."));
  return std::move(found->front());
}

// Turns a finished upload into a font record: inspect the bytes, look for the same hash, write the
// file, insert the row. The same font sent again returns the first record, and the licence given
// with the new upload is not applied to it.
contracts::Result<BrandFont> font_commit(AppContext& ctx, uploads::Completed upload) {
  const auto* purpose = std::get_if<FontUpload>(&upload.purpose());
  if (!purpose) return fail(AppError::invalid("La transferencia no corresponde a una tipografía."));
  // Licence and hash are copied out first, because take_bytes consumes the upload, and `purpose`
  // points into it.
  const contracts::AssetLicense license = purpose->license;
  const std::string digest = upload.sha256();
  auto bytes = std::move(upload).take_bytes();
  if (!bytes) return fail(std::move(bytes.error()));
  auto face = fonts::inspect(*bytes);
  if (!face) return fail(std::move(face.error()));
  // Used twice: before writing, to spare the file, and after an insert that changed nothing, to
  // find the row that got there first.
  const auto existing = [&]() -> contracts::Result<std::optional<BrandFont>> {
    auto rows = list_rows<BrandFont>(ctx, "SELECT * FROM brand_fonts WHERE sha256 = ?1", row_to_font, digest);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return std::optional<BrandFont>();
    return std::optional<BrandFont>(std::move(rows->front()));
  };
  if (auto e = existing(); !e || *e) {
    if (!e) return fail(std::move(e.error()));
    return std::move(**e);
  }
  const std::string id = contracts::ids::new_id();
  const bool web = face->format == fonts::FontFormat::Woff2;
  // The extension follows the format found in the bytes, not the name of the sent file; what is
  // neither WOFF2 nor OTF is stored as "ttf". WOFF2 files go to a folder of their own.
  const char* ext = web ? "woff2" : face->format == fonts::FontFormat::Otf ? "otf" : "ttf";
  const auto folder = web ? web_fonts_dir(ctx.paths->data_dir) : ctx.paths->data_dir / "marca" / "fuentes";
  // Named by the new id, not by the hash, so two commits of the same bytes write two different
  // files. The one that loses can remove its own without touching the file the other's row names.
  auto path = ctx.paths->ensure_allowed(folder / (id + "." + ext));
  if (!path) return fail(std::move(path.error()));
  if (auto w = core::proc::write_atomic(*path, *bytes); !w) return fail(std::move(w.error()));
  std::int64_t changed = 0;
  auto st = core::store::with_write_transaction(*ctx.db, [&](core::store::Connection& conn) -> contracts::Status {
    auto ins = Statement::prepare(
        conn,
        "INSERT INTO brand_fonts(id, family, style, display_name, weight, italic, format, path, sha256, size_bytes, "
        "original_name, license, source_url, embedding, subsetting, missing_glyphs, created_at) "
        "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(sha256) DO NOTHING");
    if (!ins) return fail(std::move(ins.error()));
    auto b = ins->bind_all(id, face->family, face->style, face->display_name, static_cast<std::int64_t>(face->weight),
                           static_cast<std::int64_t>(face->italic ? 1 : 0),
                           fonts::format_text(face->format),
                           core::proc::utf8_lossy(path->string()), digest, static_cast<std::int64_t>(bytes->size()),
                           license.resource, license.license, license.source_url,
                           fonts::embedding_text(face->embedding),
                           static_cast<std::int64_t>(face->subsetting ? 1 : 0), face->missing_glyphs,
                           contracts::ids::now_ts());
    if (!b) return b;
    if (auto r = ins->run(); !r) return fail(std::move(r.error()));
    // Read inside the transaction, on the connection that ran the insert. DO NOTHING makes a
    // duplicate hash succeed without a row, so a count of 0 is the only sign of it.
    changed = conn.changes();
    return {};
  });
  if (!st || changed == 0) {
    // Nothing refers to the file this call wrote.
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    if (!st) return fail(std::move(st.error()));
    // The same bytes were stored by a commit running at the same time: answer that font.
    auto e = existing();
    if (!e) return fail(std::move(e.error()));
    if (*e) return std::move(**e);
    return fail(AppError::internal("brand font row vanished after a conflicting insert"));
  }
  ctx.events.entity_changed("brand_font", id);
  // Read back instead of built from `face`, so usage and presence are worked out by row_to_font as
  // for any other read.
  return font_get(ctx, id);
}

// Refuses while the saved kit uses the font, then removes the row and last the file. A saved kit
// that cannot be read also stops the deletion, since its fonts are unknown.
contracts::Result<bool> font_delete(AppContext& ctx, std::string_view id) {
  auto font = font_get(ctx, id);
  if (!font) return fail(std::move(font.error()));
  auto row = load_kit_row(ctx);
  if (!row) return fail(std::move(row.error()));
  if (*row) {
    // Only the saved kit is asked. Versions in the history may still name the font, and restoring
    // one of them then ends in font_get's error.
    const auto uses = [&](const kit::FontChoice& c) {
      const auto* imported = std::get_if<kit::ImportedFont>(&c);
      return imported && imported->font_id == id;
    };
    if (uses((*row)->kit.typography.heading) || uses((*row)->kit.typography.body))
      return fail(AppError::conflict("La marca guardada usa esta tipografía.")
                      .with_recovery("Elige otra tipografía, guarda la marca y vuelve a quitarla."));
  }
  {
    // The inner block gives the lease back before the file is removed and the event is sent.
    auto lease = ctx.db->acquire();
    if (!lease) return fail(std::move(lease.error()));
    auto del = Statement::prepare(**lease, "DELETE FROM brand_fonts WHERE id = ?1");
    if (!del) return fail(std::move(del.error()));
    if (auto b = del->bind_all(id); !b) return fail(b.error());
    if (auto r = del->run(); !r) return fail(std::move(r.error()));
  }
  // Done after the row is gone, and as far as possible: a refused path or a failed removal leaves
  // a file without a row, and the answer is still true.
  if (auto path = ctx.paths->ensure_allowed(font->path)) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }
  ctx.events.entity_changed("brand_font", id);
  return true;
}

// Turns a finished upload into an imported logo. The content decides the format, register_logo
// stores it, and the event is sent from here because register_logo sends none.
contracts::Result<BrandLogo> logo_commit(AppContext& ctx, uploads::Completed upload) {
  const auto* purpose = std::get_if<LogoUpload>(&upload.purpose());
  if (!purpose) return fail(AppError::invalid("La transferencia no corresponde a un logotipo."));
  LogoFile file;
  file.origin = "IMPORTED";
  file.stem = "importado";
  file.license = purpose->license;
  auto bytes = std::move(upload).take_bytes();
  if (!bytes) return fail(std::move(bytes.error()));
  // The eight bytes every PNG starts with. Whatever lacks them, shorter data included, is tried as
  // SVG and refused there if it does not read.
  if (bytes->size() >= 8 && bytes->compare(0, 8, "\x89PNG\r\n\x1A\n") == 0) {
    auto size = logo::logo_png_size(*bytes);
    if (!size) return fail(std::move(size.error()));
    file.format = "PNG";
    file.mime = "image/png";
    file.bytes = std::move(*bytes);
    file.width = size->first;
    file.height = size->second;
  } else {
    auto svg = logo::sanitize_svg(*bytes);
    if (!svg) return fail(std::move(svg.error()));
    file.format = "SVG";
    file.mime = "image/svg+xml";
    // The sanitised text is stored, not the bytes as sent, so the hash is that of the result: two
    // uploads that reduce to the same SVG share one record. The notes about the changes travel
    // with it.
    file.bytes = std::move(svg->svg);
    file.notes = std::move(svg->notes);
    file.width = svg->width;
    file.height = svg->height;
  }
  auto logo = register_logo(ctx, file);
  if (!logo) return fail(std::move(logo.error()));
  ctx.events.entity_changed("brand_logo", logo->asset_id);
  return logo;
}

// Reads the whole file into memory in binary mode, so no byte is translated. An empty file gives
// an empty string, not an error.
contracts::Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Opening a stream need not set errno; ENOENT stands in for 0, so the error does not carry a
  // code that means success.
  if (!in) return fail(AppError::from_errno(errno ? errno : ENOENT, path.string()));
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fail(AppError::from_errno(EIO, path.string()));
  return bytes;
}

}  // namespace brand
