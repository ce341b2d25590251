/*
 * Connects the brand area to the application: it reports what the area can do and binds command
 * names to handlers. Commands that take a kit receive it as raw JSON and run it through the kit
 * reader before anything else. Font and logo imports go through begin, chunk and commit, with one
 * shared BrandState holding the uploads between those calls. The sheet commands get the same
 * state, so their transfers use the same chunk command.
 */
#include "brand/register.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fmt/format.h>

#include "brand/builtin_fonts.hpp"
#include "brand/frame.hpp"
#include "brand/palette.hpp"
#include "brand/sheet.hpp"
#include "brand/store.hpp"
#include "brand/uploads.hpp"
#include "core/proc/tools.hpp"

namespace brand {

using contracts::capability::Availability;
using contracts::capability::Capability;
using core::router::Context;
using core::router::NoArgs;

// The rows are built afresh on every call, so the FFmpeg row follows what the lookup returns at
// that moment. The FreeType numbers come from header macros and so name the version compiled
// against.
std::vector<Capability> capabilities() {
  std::vector<Capability> rows;
  rows.push_back(Capability{
      "brand.identity", "Identidad de marca", Availability::Available,
      "Paleta con contraste WCAG medido, parejas IBM Plex, monograma SVG generado en este equipo y hoja de marca (PDF, "
      "SVG, PNG y tokens). No se comprueba la disponibilidad registral.",
      fmt::format("FreeType {}.{}.{}; {}", FREETYPE_MAJOR, FREETYPE_MINOR, FREETYPE_PATCH, kPdfWriterName)});
  const bool ffmpeg = core::proc::ffmpeg().has_value();
  rows.push_back(Capability{
      "brand.exact_frame", "Fotograma real de subtítulos y rótulo",
      ffmpeg ? Availability::Available : Availability::MissingRequirement,
      ffmpeg ? "La muestra se quema con FFmpeg/libass, igual que una exportación de Vorizur."
             : "FFmpeg no está disponible: solo se muestra la vista previa aproximada.",
      "FFmpeg + libass"});
  return rows;
}

contracts::Status register_area(const std::shared_ptr<core::context::AppContext>& ctx,
                                core::router::CommandRouter& router) {
  (void)prepare_builtin_fonts(*ctx->paths);
  // Opened before the capability source and the commands are added, so a failure here leaves
  // neither behind.
  auto opened = uploads::Uploads::open(ctx->paths->cache_dir);
  if (!opened) return contracts::fail(std::move(opened.error()));
  // Handlers that need the state capture this shared pointer by value, which keeps the uploads
  // alive for as long as one of those handlers exists.
  auto state = std::make_shared<sheet::BrandState>(std::shared_ptr<uploads::Uploads>(std::move(*opened)));
  ctx->services.add_capability_source([] { return capabilities(); });
  router.add<NoArgs>("brand.get", [](Context c, NoArgs) { return snapshot(*c); });
  router.add<palette::SeedArg>("brand.proposals", [](Context, palette::SeedArg a) { return palette::propose(a.seed); });
  router.add<KitArg>("brand.derive", [](Context c, KitArg a) -> contracts::Result<Derivation> {
    // A kit the reader refuses is reported as an invalid argument of the named command, not as a
    // failure inside derive.
    auto kit = kit::read_kit_value(a.kit);
    if (!kit) return contracts::fail(core::router::detail::invalid_arguments("brand.derive", kit.error()));
    return derive(*c, *kit);
  });
  router.add<SaveArgs>("brand.save", [](Context c, SaveArgs a) -> contracts::Result<BrandSnapshot> {
    auto kit = kit::read_kit_value(a.kit);
    if (!kit) return contracts::fail(core::router::detail::invalid_arguments("brand.save", kit.error()));
    // Only a missing or null summary gets the default; an empty string is passed on as it is.
    return persist(*c, *kit, a.summary.value_or(std::string(kDefaultSaveSummary)), std::nullopt);
  });
  router.add<NoArgs>("brand.history", [](Context c, NoArgs) { return history(*c); });
  router.add<VersionArg>("brand.restore", [](Context c, VersionArg a) { return restore(*c, a.version); });
  router.add<NoArgs>("brand.undo", [](Context c, NoArgs) { return undo(*c); });
  router.add<video::FrameArgs>("brand.video_frame", [](Context c, video::FrameArgs a) -> contracts::Result<video::ExactFrame> {
    auto kit = kit::read_kit_value(a.kit);
    if (!kit) return contracts::fail(core::router::detail::invalid_arguments("brand.video_frame", kit.error()));
    // The frame is drawn from the kit sent with the request, so unsaved changes can be previewed
    // without persisting them.
    auto derived = derive(*c, *kit);
    if (!derived) return contracts::fail(std::move(derived.error()));
    // The logo the kit shows: its imported file while it is there, else the generated mark.
    std::optional<video::FrameLogo> logo;
    // An imported logo whose file is gone falls through to the generated mark, if derive made one.
    // With neither, logo stays empty and the frame is requested without it.
    if (derived->imported_logo && derived->imported_logo->present) {
      logo = video::FrameLogo{derived->imported_logo->path, {}};
    } else if (derived->logos && !derived->logos->mark.svg.empty()) {
      logo = video::FrameLogo{{}, derived->logos->mark.svg};
    }
    return video::exact_frame(*c, derived->visual, a.aspect, derived->kit.public_name, derived->kit.tagline,
                              std::move(logo));
  });
  router.add<ImportBeginArgs>("brand.font_begin", [state](Context, ImportBeginArgs a) -> contracts::Result<UploadBegun> {
    auto meta = import_meta(a, "la tipografía");
    if (!meta) return contracts::fail(std::move(meta.error()));
    // The purpose type given here, FontUpload or LogoUpload, stays with the transfer along with
    // its size limit; chunk and commit calls refer to it by id alone.
    auto id = state->uploads().begin(FontUpload{std::move(*meta)}, kFontUploadLimit);
    if (!id) return contracts::fail(std::move(id.error()));
    return UploadBegun{std::move(*id), kMaxChunkBytes};
  });
  router.add<ImportBeginArgs>("brand.logo_begin", [state](Context, ImportBeginArgs a) -> contracts::Result<UploadBegun> {
    auto meta = import_meta(a, "el logotipo");
    if (!meta) return contracts::fail(std::move(meta.error()));
    auto id = state->uploads().begin(LogoUpload{std::move(*meta)}, kLogoUploadLimit);
    if (!id) return contracts::fail(std::move(id.error()));
    return UploadBegun{std::move(*id), kMaxChunkBytes};
  });
  // Shared by font, logo and sheet transfers; the upload id is what tells them apart.
  router.add<UploadChunkArgs>("brand.upload_chunk", [state](Context, UploadChunkArgs a) {
    return state->uploads().chunk(a.upload_id, a.index, a.data_b64);
  });
  router.add<UploadIdArg>("brand.upload_abort", [state](Context, UploadIdArg a) -> contracts::Result<bool> {
    // Nothing is read back from abort, so the command answers true whatever the id was.
    state->uploads().abort(a.upload_id);
    return true;
  });
  router.add<UploadCommitArgs>("brand.font_commit", [state](Context c, UploadCommitArgs a) -> contracts::Result<BrandFont> {
    auto done = state->uploads().finish(a.upload_id, a.sha256);
    if (!done) return contracts::fail(std::move(done.error()));
    return font_commit(*c, std::move(*done));
  });
  router.add<UploadCommitArgs>("brand.logo_commit", [state](Context c, UploadCommitArgs a) -> contracts::Result<BrandLogo> {
    auto done = state->uploads().finish(a.upload_id, a.sha256);
    if (!done) return contracts::fail(std::move(done.error()));
    return logo_commit(*c, std::move(*done));
  });
  router.add<IdArg>("brand.font_delete", [](Context c, IdArg a) { return font_delete(*c, a.id); });
  sheet::register_commands(state, router);
  return {};
}

}  // namespace brand
