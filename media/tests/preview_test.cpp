/*
 * Checks the exact preview of an edit list, first the range and size arithmetic alone, then the
 * commands as a client would call them. The last test renders short files and probes them, so it
 * depends on what is on disk and not just on the job's answer. A list has one active preview and
 * one output file, named after its id, so the test waits for the scheduler to go idle before it
 * asks for another range.
 */
#include <gtest/gtest.h>

#include "contracts/ids.hpp"
#include "core/projects/identity.hpp"
#include "core/store/stored_brand.hpp"
#include "media/commands/commands.hpp"
#include "media/commands/render_commands.hpp"
#include "media/session/probe.hpp"
#include "media/tests/media_fixture.hpp"

namespace preview_test {

namespace fs = std::filesystem;
using namespace media_test;
using contracts::media::EdlItem;
using contracts::media::EdlTrack;
using contracts::media::EdlTrackKind;
using media::commands::preview_range;
using media::commands::preview_side;

constexpr std::int64_t kMs = 1'000'000;

TEST(Preview, RangeAndSize) {
  contracts::media::EditDecisionList list;
  list.duration_ns = 40 * kSec;
  struct Case {
    std::int64_t a, b;
    std::optional<std::pair<std::int64_t, std::int64_t>> want;
  };
  // The range is first cut to the list, here 0 to 40 s, and then its length must be 0.2 to 30 s,
  // both ends included. So 35 to 60 s becomes 35 to 40 s, while 39.9 to 60 s shrinks to 0.1 s and
  // is refused, like a range that lies outside or runs backwards.
  for (const auto& c : std::vector<Case>{{0, 200 * kMs, {{0, 200 * kMs}}},
                                         {kSec, 31 * kSec, {{kSec, 31 * kSec}}},
                                         {0, 200 * kMs - 1, std::nullopt},
                                         {0, 30 * kSec + 1, std::nullopt},
                                         {-5 * kSec, 10 * kSec, {{0, 10 * kSec}}},
                                         {35 * kSec, 60 * kSec, {{35 * kSec, 40 * kSec}}},
                                         {39900 * kMs, 60 * kSec, std::nullopt},
                                         {50 * kSec, 60 * kSec, std::nullopt},
                                         {5 * kSec, 2 * kSec, std::nullopt}}) {
    auto r = preview_range(list, {c.a, c.b});
    if (c.want) {
      ASSERT_TRUE(r) << c.a << " " << c.b;
      EXPECT_EQ(r->start_ns, c.want->first);
      EXPECT_EQ(r->end_ns, c.want->second);
    } else {
      ASSERT_FALSE(r) << c.a << " " << c.b;
      EXPECT_EQ(r.error().message, "El render exacto admite tramos de entre 0,2 y 30 segundos.");
    }
  }
  // Each side is halved, rounded down to an even number and kept at 16 or more: 1350 gives 675 and
  // then 674, 35 gives 17 and then 16, and 20 gives 10, raised to 16. Video with halved colour
  // planes needs even sides.
  for (auto [in, out] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1080, 540}, {1920, 960}, {1350, 674}, {35, 16}, {20, 16}}) {
    EXPECT_EQ(preview_side(in), out) << in;
  }
}

class PreviewCommands : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    media::commands::register_area(ctx_, router_);
  }
  // Goes through the router with JSON text, so argument parsing is tested too. A nullptr is sent
  // as null.
  contracts::Result<nlohmann::json> call(std::string_view name, const nlohmann::json& args) {
    return router_.dispatch(ctx_, name, args.dump());
  }
  core::router::CommandRouter router_;
};

TEST_F(PreviewCommands, PaletteOfTheBrand) {
  auto plain = call("media.preview_palette", nullptr);
  ASSERT_TRUE(plain) << plain.error().log_text();
  // Compares the whole object, so the missing subtitle background must appear as null and not be
  // left out.
  EXPECT_EQ(*plain, nlohmann::json::parse(R"({"from_brand":false,"accent":"#F4C542","card_background":"#16171A",
      "card_text":"#F5F5F2","chapter_text":"#16171A","emphasis":"#F4C542","subtitle_text":"#FFFFFF",
      "subtitle_background":null,"lower_third_text":"#16171A","lower_third_bar":"#F4C542"})"));

  auto identity = core::projects::ensure_identity(*ctx().db);
  ASSERT_TRUE(identity);
  contracts::BrandProfile profile;
  // The profile is tied to the identity by this id.
  profile.identity_id = identity->id;
  profile.visual = contracts::default_visual_identity();
  profile.visual.primary_color = "#1E3A8A";
  ASSERT_TRUE(ctx().store->put(profile));
  // The same router answers with the new colours, so the palette is not fixed at registration.
  auto branded = call("media.preview_palette", nullptr);
  ASSERT_TRUE(branded);
  EXPECT_EQ((*branded)["from_brand"], true);
  EXPECT_EQ((*branded)["accent"], "#1E3A8A");
  EXPECT_EQ((*branded)["chapter_text"], "#FFFFFF");
}

TEST_F(PreviewCommands, ExactPreviewsOfAList) {
  auto s = tone_session("Previa", 30, false);
  ASSERT_TRUE(s) << s.error().log_text();
  std::string cam, mic;
  // The track ids come from the session helper, so they are looked up by kind.
  for (const auto& t : s->tracks) {
    if (t.kind == TrackKind::Camera) cam = t.id;
    if (t.kind == TrackKind::Microphone) mic = t.id;
  }
  // Source and timeline cover the same 30 s, so a moment in the preview is the same moment in the
  // recording.
  auto media_item = [&](const std::string& track) {
    contracts::media::Media m;
    m.session_id = s->id;
    m.track_id = track;
    m.source = {0, 30 * kSec};
    EdlItem i;
    i.id = contracts::ids::new_id();
    i.timeline = {0, 30 * kSec};
    i.kind = m;
    return i;
  };
  contracts::media::EditDecisionList list;
  list.id = contracts::ids::new_id();
  list.piece_id = "pieza";
  list.session_id = s->id;
  list.title = "Lista";
  list.duration_ns = 30 * kSec;
  EdlTrack video;
  video.id = "v";
  video.kind = EdlTrackKind::Webcam;
  video.items = {media_item(cam)};
  EdlTrack audio;
  audio.id = "a";
  audio.kind = EdlTrackKind::Audio;
  audio.items = {media_item(mic)};
  EdlTrack subs;
  subs.id = "s";
  subs.kind = EdlTrackKind::Subtitles;
  EdlItem cue;
  cue.id = "c";
  cue.timeline = {0, 29 * kSec};
  cue.kind = contracts::media::Subtitle{"Texto quemado"};
  subs.items = {cue};
  list.tracks = {video, audio, subs};
  const auto edl = contracts::json::to_value(list);

  auto bad = call("media.preview_render", {{"edl", edl}, {"range", {{"start_ns", 0}, {"end_ns", 100 * kMs}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "El render exacto admite tramos de entre 0,2 y 30 segundos.");
  // Sent as raw text because a JSON object in memory cannot hold the key "range" twice. The
  // duplicate is refused while parsing.
  auto twice = router_.dispatch(ctx_, "media.preview_render",
                                R"({"edl":{},"range":{"start_ns":0,"end_ns":1},"range":{"start_ns":0,"end_ns":1}})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "Los argumentos del comando no son válidos.");

  // Cut to the list, -1 to 40 s becomes 0 to 30 s, exactly the longest range allowed. Checking the
  // length before the cut would refuse it.
  auto first = call("media.preview_render", {{"edl", edl}, {"range", {{"start_ns", -kSec}, {"end_ns", 40 * kSec}}}});
  ASSERT_TRUE(first) << first.error().log_text();
  EXPECT_EQ((*first)["subject"], "preview:" + list.id);
  EXPECT_EQ((*first)["title"], "Render exacto de un tramo · Lista");
  // Asks for another range while the first render is active. The answer is the running job, so
  // this range is not rendered, and the result below still lasts 30,000 ms.
  auto again = call("media.preview_render", {{"edl", edl}, {"range", {{"start_ns", 0}, {"end_ns", kSec}}}});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["id"], (*first)["id"]);  // the active preview of the list answers
  ASSERT_TRUE(ctx().jobs->wait_idle(std::chrono::seconds(120)));
  auto done = ctx().jobs->get((*first)["id"].get<std::string>());
  ASSERT_TRUE(done);
  ASSERT_EQ(done->state, contracts::jobs::JobState::Succeeded) << (done->error ? done->error->log_text() : "");
  const auto& result = *done->result;
  EXPECT_EQ(result["width"], 540);
  EXPECT_EQ(result["height"], 960);
  EXPECT_EQ(result["duration_ms"], 30000.0);
  const fs::path file = result["path"].get<std::string>();
  // The name depends on the list alone, so a later range of the same list replaces this file.
  EXPECT_EQ(file.filename(), "previa-exacta-" + list.id + ".mp4");
  auto info = media::session::probe(file);
  ASSERT_TRUE(info) << info.error().log_text();
  EXPECT_EQ(info->width, 540u);
  EXPECT_EQ(info->height, 960u);
  EXPECT_EQ(info->video_codec, "h264");
  EXPECT_EQ(info->audio_codec, "aac");
  auto doc = media::session::probe_json(file);
  // The container's length depends on whole audio and video frames, hence the tolerance.
  EXPECT_NEAR(std::stod((*doc)["format"]["duration"].get<std::string>()), 30.0, 0.1);

  // Exactly 200 ms, the lower limit, and starting inside the list, so seeking is covered too. The
  // first job has ended, so this one gets its own.
  auto shortest = call("media.preview_render", {{"edl", edl}, {"range", {{"start_ns", 12 * kSec}, {"end_ns", 12200 * kMs}}}});
  ASSERT_TRUE(shortest);
  ASSERT_TRUE(ctx().jobs->wait_idle(std::chrono::seconds(60)));
  auto small = ctx().jobs->get((*shortest)["id"].get<std::string>());
  ASSERT_EQ(small->state, contracts::jobs::JobState::Succeeded) << (small->error ? small->error->log_text() : "");
  EXPECT_EQ((*small->result)["duration_ms"], 200.0);
  // Probes the same path again; a length near 0.2 s shows that the 30-s file was replaced.
  doc = media::session::probe_json(file);
  EXPECT_NEAR(std::stod((*doc)["format"]["duration"].get<std::string>()), 0.2, 0.05);
  // Only the preview itself stays in the proxies folder.
  std::size_t hidden = 0;
  // Counts names that start with a dot, so a hidden work file left by either render would show up.
  for (const auto& e : fs::directory_iterator(file.parent_path())) hidden += e.path().filename().string()[0] == '.';
  EXPECT_EQ(hidden, 0u);
}

}  // namespace preview_test
