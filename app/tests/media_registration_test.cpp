/*
 * Builds the whole application in a scratch folder and uses the router's list of command names to
 * pin where the media commands stand, then checks that the services the area supplies are there.
 * The names are compared as one contiguous run, so a command added, dropped or moved inside it
 * fails the test, and so does a new neighbour on either side.
 */
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/build.hpp"
#include "core/secrets/secrets.hpp"

namespace media_registration_test {

namespace fs = std::filesystem;

// The media area registers after the capture area and before the analysis area, its commands in
// their fixed order, and fills the video and renderer slots.
TEST(MediaRegistration, BetweenCaptureAndAnalysis) {
  const fs::path dir = fs::temp_directory_path() / ("lumivale-app-media-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  {
    auto built = app::build({dir, std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    ASSERT_TRUE(built) << built.error().log_text();
    const auto& names = built->router->names();
    // Gives the index of a name, or names.size() when it is absent, which the ASSERT_LT below
    // turns into a failure.
    const auto at = [&](std::string_view name) {
      return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    };
    const std::vector<std::string> media{
        "media.preview_palette", "media.session_overview", "media.pipeline_start", "media.pipeline_status",
        "media.pipeline_cancel", "media.ingest", "media.build_derivatives", "media.derivatives",
        "media.clean_proxies", "media.clicks", "media.edl_create", "media.edl_get", "media.edl_for_piece",
        "media.edl_save", "media.edl_restore", "media.edl_subtitles", "media.edl_auto_zoom",
        "media.edl_add_citation", "media.export_clearance", "media.export", "media.export_batch",
        "media.preview_render", "media.dev_fixture_session", "media.capabilities", "media.assistant_prepare",
        "media.assistant_run", "media.assistant_cancel", "media.assistant_offline", "media.assistant_screen_map",
        "media.assistant_apply"};
    const std::size_t first = at(media.front());
    ASSERT_LT(first, names.size());
    // Guards the iterator arithmetic that follows: a range running past the end would be undefined
    // behaviour, not a failed comparison.
    ASSERT_LE(first + media.size(), names.size());
    EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(first),
                                       names.begin() + static_cast<std::ptrdiff_t>(first + media.size())),
              media);
    // The neighbours pin the order of the areas. With 30 media commands starting at index n, the
    // run covers n to n + 29, and analysis.status must stand at n + 30.
    EXPECT_EQ(names[first - 1], "capture.notes_set");
    EXPECT_EQ(names[first + media.size()], "analysis.status");
    EXPECT_TRUE(built->ctx->services.video());
    EXPECT_TRUE(built->ctx->services.renderer());
    const auto rows = built->ctx->services.capabilities();
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.id == "mask.tracking"; }));
  }
  // The block above has closed the application, and its database with it, before the folder goes.
  fs::remove_all(dir);
}

}  // namespace media_registration_test
