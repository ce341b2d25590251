/*
 * Asks a command router in a development-mode context for a synthetic recording session and checks
 * what comes back. The fixture builds that context itself, registers the media commands on it and
 * decodes the answer into a session record. The test then follows the session's id and root
 * directory to the store and the disk, where the click log, transcript, clip candidates and
 * manifest must agree with the answer.
 */
#include <gtest/gtest.h>

#include "contracts/json/dialect.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_media.hpp"
#include "media/commands/commands.hpp"
#include "media/tests/media_fixture.hpp"

namespace dev_fixture_test {

using namespace media_test;

// A context in development mode, as the development host builds it.
class DevFixture : public ContextTest {
 protected:
  // Replaces the base SetUp instead of extending it, so ctx_ has to be filled here before
  // register_area uses it.
  void SetUp() override {
    FakeTools::get();
    auto ctx = core::context::AppContext::init(
        {dir_.path() / "datos", std::make_shared<core::secrets::MemorySecretStore>(), true, false});
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
    media::commands::register_area(ctx_, router_);
    use_failing_espeak();
  }
  // Environment variables belong to the whole process, so this one is removed before another test
  // can inherit it.
  void TearDown() override {
    ::unsetenv("LUMIVALE_ESPEAK_NG");
    ContextTest::TearDown();
  }
  RecordingSession call(std::string_view args) {
    auto r = router_.dispatch(ctx_, "media.dev_fixture_session", args);
    EXPECT_TRUE(r) << (r ? "" : r.error().log_text());
    if (!r) return {};
    return contracts::json::from_value<RecordingSession>(*r).value();
  }
  core::router::CommandRouter router_;
};

TEST_F(DevFixture, ShortTutorialAndSixteenSecondsWithMarker) {
  const auto s = call(R"({"seconds":5,"tutorial":true,"otra":1})");
  EXPECT_EQ(s.title, "Sesión sintética de pruebas");
  // Five seconds were asked for and eight come back; the unknown key "otra" does no harm.
  EXPECT_EQ(s.duration_ns, 8 * kSec);
  EXPECT_EQ(s.state, contracts::capture::RecordingState::ReadyToEdit);
  ASSERT_EQ(s.tracks.size(), 4u);
  EXPECT_EQ(s.tracks[2].kind, TrackKind::Screen);
  EXPECT_TRUE(s.markers.empty());
  const auto clicks = contracts::capture::read_click_log(read_file(fs::path(s.root_dir) / "clics" / "clicks.jsonl"));
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].x_physical, 1430.0);  // the tutorial's first place
  auto transcript = media::commands::transcript_for(*ctx_, s.id);
  ASSERT_TRUE(transcript && *transcript);
  EXPECT_EQ((*transcript)->segments.size(), 1u);
  auto candidates = ctx_->store->list_by<contracts::media::ClipCandidate>("session_id", s.id);
  ASSERT_TRUE(candidates);
  EXPECT_EQ(candidates->size(), 3u);
  EXPECT_EQ(fs::path(s.root_dir).parent_path().filename(), "originales");

  // Arguments may also come as an array, here with 16 seconds in first place.
  const auto m = call(R"([16])");
  ASSERT_EQ(m.markers.size(), 1u);
  EXPECT_EQ(m.markers[0].at_ns, 10'400'000'000);
  EXPECT_EQ(m.markers[0].label, "Escena 2 (sintética)");
  EXPECT_EQ(m.tracks.size(), 2u);
  EXPECT_EQ(m.tracks[0].segments.size(), 8u);
  EXPECT_EQ(ctx_->store->get<RecordingSession>(m.id)->markers, m.markers);
  // The marker lives in the stored record, while the manifest on disk is written without it.
  const auto manifest = contracts::json::from_text<RecordingSession>(read_file(fs::path(m.root_dir) / "session.json"));
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->markers.empty());
}

}  // namespace dev_fixture_test
