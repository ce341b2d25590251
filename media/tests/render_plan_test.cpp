/*
 * Builds render plans from small edit lists and compares the FFmpeg inputs and filter graph they
 * give, without rendering. The fixture holds a session, a working folder, the edit list and the
 * export settings; a test fills these and then calls run(), which hands them all to plan(). The
 * graph is a chain of statements joined by labels: each picture step takes the last canvas, c0, c1
 * and so on, and leaves the next, which ends in vout, while sound ends in aout. Most checks split
 * the graph and look at statements by index, so an added or dropped step shifts the numbers after
 * it. Files written along the way, such as concat lists and click subtitles, are read back from
 * the working folder.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/temp_dir.hpp"
#include "media/render/plan.hpp"
#include "media/tests/edl_builders.hpp"
#include "media/tests/media_fixture.hpp"

namespace render_plan_test {

using namespace edl_builders;
using namespace media::render;
using contracts::media::EdlItem;
using contracts::media::EdlTrack;
using contracts::media::EdlTrackKind;
using contracts::media::Keyframe;
using contracts::media::NormRect;
using media_test::kSec;


std::vector<std::string> statements(const std::string& graph) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (true) {
    // Splits at a semicolon with a line break, since a semicolon alone also occurs inside balanced
    // expressions such as "st(0,1);...".
    const auto at = graph.find(";\n", from);
    out.push_back(graph.substr(from, at == std::string::npos ? std::string::npos : at - from));
    // The last statement has no separator after it, so it is added before the loop ends. An empty
    // graph gives one empty string.
    if (at == std::string::npos) break;
    from = at + 2;
  }
  return out;
}



// a and b bound the source range in nanoseconds of session time, not of the timeline.
contracts::media::Media media(std::string track_id, std::int64_t a, std::int64_t b) {
  contracts::media::Media m;
  m.track_id = std::move(track_id);
  m.source = {a, b};
  return m;
}


// Three tracks over the same ten segments, with a canvas of 540 x 960 at 30 fps and a timeline of
// 4 s unless a test changes them.
class RenderPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using media_test::segment;
    std::vector<media_test::Segment> segs;
    // Segments of 2 s follow each other without a gap from 0 to 20 s, so segment i starts at 2i
    // seconds and a range from 30 s finds nothing.
    for (std::uint32_t i = 0; i < 10; ++i) segs.push_back(segment(i, "s" + std::to_string(i) + ".mkv", i * 2 * kSec, (i + 1) * 2 * kSec));
    auto scr = media_test::track("scr", media_test::TrackKind::Screen, "pantalla", segs);
    // The crops expected below come from these sizes: 1920 x 1080 cut to the canvas shape gives
    // 608:1080:656:0.
    scr.width = 1920;
    scr.height = 1080;
    auto cam = media_test::track("cam", media_test::TrackKind::Camera, "camara", segs);
    cam.width = 1280;
    cam.height = 720;
    auto mic = media_test::track("mic", media_test::TrackKind::Microphone, "micro", segs, 48000);
    index_.session = media_test::session("ses", dir_.path(), {scr, cam, mic});
    index_.session_dir = dir_.path();
    auto work = media::session::WorkDir::create(dir_.path(), "render");
    ASSERT_TRUE(work);
    // The folder is moved into an optional because it can be made only once dir_ exists and its
    // creation may fail.
    work_.emplace(std::move(*work));
    list_.duration_ns = 4 * kSec;
    settings_.width = 540;
    settings_.height = 960;
    settings_.fps = 30;
    settings_.audio_sample_rate = 48000;
    settings_.burn_subtitles = true;
  }

  // Reads the members as they are at the call, so a test has to finish list_ and settings_ first.
  // The clicks are borrowed for the length of the call.
  contracts::Result<RenderPlan> run(std::span<const contracts::capture::ClickEvent> clicks = {}, bool fonts = false) {
    return plan(PlanInput{index_, *work_, list_, settings_, clicks, nullptr, fonts});
  }

  // Declared before work_, so it is destroyed after it: the working folder goes while its parent
  // still exists.
  test_support::TempDir dir_{"render-plan"};
  media::session::SessionIndex index_;
  std::optional<media::session::WorkDir> work_;
  contracts::media::EditDecisionList list_;
  contracts::media::ExportSettings settings_;
};

TEST_F(RenderPlanTest, EmptyListIsCanvasAndSilence) {
  list_.duration_ns = 10 * kSec;
  list_.tracks = {track(EdlTrackKind::Audio, {item("a", 0, kSec, media("mic", 0, kSec))}), track(EdlTrackKind::Titles, {})};
  // A muted sound track opens no input, and a titles track without items asks for no text.
  list_.tracks[0].muted = true;
  auto p = run();
  ASSERT_TRUE(p) << p.error().log_text();
  EXPECT_TRUE(p->inputs.empty());
  EXPECT_FALSE(p->burns_text);
  // With nothing to show or hear, the canvas goes straight to vout and anullsrc supplies silence
  // for the full 10 s. The loudness and limiter steps are left out.
  EXPECT_EQ(p->graph,
            "color=c=black:s=540x960:r=30.000000:d=10.000000,format=yuv420p[c0];\n"
            "[c0]format=yuv420p,setsar=1[vout];\n"
            "anullsrc=r=48000:cl=stereo,atrim=duration=10.000000[amix];\n"
            "[amix]aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,apad=whole_dur=10.000000,atrim=end="
            "10.000000[aout]");
}

TEST_F(RenderPlanTest, ScreenAndVoiceWithTheDefaultAudio) {
  list_.tracks = {track(EdlTrackKind::Screen, {item("m", 0, 4 * kSec, media("scr", kSec, 5 * kSec))}),
                  track(EdlTrackKind::Audio, {item("a", 0, 4 * kSec, media("mic", kSec, 5 * kSec))})};
  auto p = run();
  ASSERT_TRUE(p) << p.error().log_text();
  // Each item opens its own input. The source starts 1 s into its first segment, hence -ss 1; the
  // 4 s are read with 0.25 s to spare, and the trim in the graph cuts them to length.
  const std::vector<std::string> inputs{"-ss", "1.000000", "-t", "4.250000", "-threads", "1", "-protocol_whitelist",
                                        "file,pipe", "-f", "concat", "-safe", "0", "-i", "in0.ffconcat",
                                        "-ss", "1.000000", "-t", "4.250000", "-threads", "1", "-protocol_whitelist",
                                        "file,pipe", "-f", "concat", "-safe", "0", "-i", "in1.ffconcat"};
  EXPECT_EQ(p->inputs, inputs);
  // Layer labels carry the input's number, v0 and a1. The limiter gets its ceiling as a factor:
  // -1.5 dB is 10^(-1.5/20) = 0.841395. The closing apad and atrim make the sound exactly as long
  // as the timeline.
  EXPECT_EQ(p->graph,
            "color=c=black:s=540x960:r=30.000000:d=4.000000,format=yuv420p[c0];\n"
            "[0:v]fps=30.000000:start_time=0,trim=duration=4.000000,crop=608:1080:656:0,scale=540:960:force_original_"
            "aspect_ratio=increase:flags=lanczos,crop=540:960,setsar=1,setpts=PTS+0.000000/TB[v0];\n"
            "[c0][v0]overlay=x=0:y=0:eof_action=pass:enable='between(t,0.000000,4.000000)'[c1];\n"
            "[c1]format=yuv420p,setsar=1[vout];\n"
            "[1:a]aresample=48000:async=1:first_pts=0,atrim=duration=4.000000,aformat=sample_fmts=fltp:channel_layouts="
            "stereo,volume=0.000000dB,adelay=delays=0:all=1[a1];\n"
            "[a1]anull[amix];\n"
            "[amix]loudnorm=I=-16.000000:TP=-1.500000:LRA=11,aresample=48000,aformat=channel_layouts=stereo,alimiter="
            "limit=0.841395:level=disabled:attack=5:release=60,aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts="
            "stereo,apad=whole_dur=4.000000,atrim=end=4.000000[aout]");
  EXPECT_NE(media_test::read_file(work_->path() / "in0.ffconcat").find("s0.mkv"), std::string::npos);
}

TEST_F(RenderPlanTest, LayersShapesAndCrossfades) {
  settings_.width = 1080;
  settings_.height = 1920;
  list_.duration_ns = 10 * kSec;
  // The second item of the pair: a circle in a box of 0.25 x 1080 = 270 by 0.25 x 1920 = 480
  // pixels, at x 756 and y 1344.
  auto bubble = media("cam", 5 * kSec, 10 * kSec);
  bubble.shape = contracts::media::WebcamShape::Circle;
  bubble.placement = NormRect{0.7, 0.7, 0.25, 0.25};
  auto square = media("cam", 0, 5 * kSec);
  square.shape = contracts::media::WebcamShape::Rectangle;
  // The two webcam items meet at 5 s, where the transition is centred. Its 800 ms become 400 ms on
  // each side of the cut. The hidden screen track adds no layer and no input.
  list_.tracks = {track(EdlTrackKind::Webcam, {item("w1", 0, 5 * kSec, square), item("w2", 5 * kSec, 10 * kSec, bubble)}),
                  track(EdlTrackKind::Screen, {item("s", 0, kSec, media("scr", 0, kSec))}, true),
                  track(EdlTrackKind::Transitions,
                        {item("x", 4800 * kMs, 5200 * kMs, contracts::media::Transition{
                                                                contracts::media::TransitionStyle::Crossfade, 800})})};
  auto p = run();
  ASSERT_TRUE(p) << p.error().log_text();
  const auto s = statements(p->graph);
  ASSERT_EQ(s.size(), 10u);  // canvas, 2 + 4 layer statements, vout, silence, final sound
  // The source range ends at the cut, so the last frame is repeated for the extra 0.4 s, and the
  // overlay below stays on until 5.4 s.
  EXPECT_EQ(s[1], "[0:v]fps=30.000000:start_time=0,trim=duration=5.000000,tpad=start_mode=clone:start_duration=0.000000:"
                  "stop_mode=clone:stop_duration=0.400000,crop=404:720:438:0,scale=1080:1920:force_original_aspect_ratio="
                  "increase:flags=lanczos,crop=1080:1920,setsar=1,setpts=PTS+0.000000/TB[v0]");
  EXPECT_EQ(s[2], "[c0][v0]overlay=x=0:y=0:eof_action=pass:enable='between(t,0.000000,5.400000)'[c1]");
  // The later item repeats its first frame for 0.4 s instead. It needs an alpha format for the
  // round mask and for the fade.
  EXPECT_EQ(s[3], "[1:v]fps=30.000000:start_time=0,trim=duration=5.000000,tpad=start_mode=clone:start_duration=0.400000:"
                  "stop_mode=clone:stop_duration=0.000000,crop=404:720:438:0,scale=270:480:force_original_aspect_ratio="
                  "increase:flags=lanczos,crop=270:480,setsar=1,format=yuva420p[v1s]");
  // The mask is as long as the extended item, 5 + 0.4 s. In the 270 x 480 box the disc has a
  // radius of 135, half the shorter side.
  EXPECT_EQ(s[4], "color=c=black:s=270x480:r=30.000000:d=5.400000,format=gray,geq=lum='if(lte(hypot(X-W/2,Y-H/2),min(W,H)/"
                  "2),255,0)'[v1m]");
  // The incoming item alone fades, over the full 0.8 s, on top of the outgoing one, which stays
  // opaque beneath. The shift of 4.6 s is its start at 5 s less the 0.4 s.
  EXPECT_EQ(s[5], "[v1s][v1m]alphamerge,format=yuva420p,fade=t=in:st=0:d=0.800000:alpha=1,setpts=PTS+4.600000/TB[v1]");
  EXPECT_EQ(s[6], "[c1][v1]overlay=x=756:y=1344:eof_action=pass:enable='between(t,4.600000,10.000000)'[c2]");
}

TEST_F(RenderPlanTest, MasksOfEveryTrack) {
  using contracts::media::Mask;
  using contracts::media::MaskEffect;
  // Positions and sizes are fractions of the canvas: 0.2 x 540 = 108 and 0.1 x 960 = 96 pixels.
  const Mask blur{MaskEffect::Blur, at(0.1), at(0.1), at(0.2), at(0.1), 0.5f, true, std::nullopt};
  // The sizes are chosen to give a patch of 300 x 200 pixels. Blocks of 75 shrink it to 4 x 2
  // before it is blown up again without smoothing.
  const Mask pixel{MaskEffect::Pixelate, at(0), at(0), at(300.0 / 540), at(200.0 / 960), 1.0f, true, std::nullopt};
  const Mask solid{MaskEffect::Solid, at(0.5), at(0.5), {}, {}, 0.0f, true, std::nullopt};
  list_.tracks = {track(EdlTrackKind::Masks, {item("b", 0, kSec, blur), item("off", 0, kSec, solid, false)}),
                  track(EdlTrackKind::Masks, {item("p", kSec, 2 * kSec, pixel)}, true),
                  track(EdlTrackKind::Overlays, {item("s", 2 * kSec, 3 * kSec, solid)})};
  auto p = run();
  ASSERT_TRUE(p) << p.error().log_text();
  const auto s = statements(p->graph);
  // The canvas, then split, patch and overlay for each of the three masks drawn, then vout,
  // silence and final sound. The item switched off adds nothing.
  ASSERT_EQ(s.size(), 1u + 9u + 3u);
  // The patch is placed by its centre and held inside the canvas: (0.1 + 0.2 / 2) * 540 - 54 = 54,
  // at most 540 - 108 = 432. The repeated conditions are what a single keyframe expands to.
  const std::string xb = "max(0,min(432,((if(lt(t,0.000000),0.100000,0.100000))+(if(lt(t,0.000000),0.200000,0.200000))/2)*540-54))";
  const std::string yb = "max(0,min(864,((if(lt(t,0.000000),0.100000,0.100000))+(if(lt(t,0.000000),0.100000,0.100000))/2)*960-48))";
  EXPECT_EQ(s[1], "[c0]split[c0a][c0b]");
  EXPECT_EQ(s[2], "[c0b]crop=108:96:x='" + xb + "':y='" + yb + "',gblur=sigma=28.000000:steps=2[c0p]");
  // The patch goes back with the same expressions it was cut with; if the two differed, the effect
  // would land beside the spot it should cover.
  EXPECT_EQ(s[3], "[c0a][c0p]overlay=x='" + xb + "':y='" + yb +
                      "':eof_action=pass:enable='between(t,0.000000,1.000000)'[c1]");
  // The mask of the hidden track is drawn: 300 × 200 pixels in blocks of round(200 / 3 + 8).
  EXPECT_NE(s[5].find(",scale='max(2,trunc(iw/75))':'max(2,trunc(ih/75))':flags=area,scale=300:200:flags=neighbor[c1p]"),
            std::string::npos);
  // A mask without sizes gets an 8-pixel patch; a mask on another kind of track is drawn too.
  EXPECT_NE(s[8].find("[c2b]crop=8:8:x='max(0,min(532,((if(lt(t,0.000000),0.500000,0.500000))+(0)/2)*540-4))'"),
            std::string::npos);
  // The box fills the patch, not the canvas, so the colour stays within the mask.
  EXPECT_NE(s[8].find(",drawbox=x=0:y=0:w=iw:h=ih:color=black:t=fill[c2p]"), std::string::npos);
  EXPECT_EQ(s[10], "[c3]format=yuv420p,setsar=1[vout]");
}

TEST_F(RenderPlanTest, ClicksZoomTransitionsAndText) {
  using contracts::media::Zoom;
  list_.duration_ns = 10 * kSec;
  // This item sits on a hidden track: it draws no layer and opens no input, yet it still tells
  // where clicks fall. Its source second 2 is the timeline's second 0.
  auto cropped = media("scr", 2 * kSec, 8 * kSec);
  // Keeps the right half of the screen, pixels 960 to 1920. A click at 1440 is in its middle,
  // which is 270 on a canvas 540 wide; one at 100 has been cut away.
  cropped.crop = NormRect{0.5, 0, 0.5, 1};
  list_.tracks = {
      track(EdlTrackKind::Screen, {item("m", 0, 6 * kSec, cropped)}, true),
      track(EdlTrackKind::Overlays,
            {item("cur", kSec, 5 * kSec, contracts::media::CursorHighlight{0.03f, "#FF0000"}),
             item("z1", 0, 4 * kSec, Zoom{at(2), at(0.25), {}, false, false}),
             item("z2", 2 * kSec, 6 * kSec, Zoom{{}, {}, at(0.75), false, false})}),
      track(EdlTrackKind::Transitions,
            {item("o", 0, 10 * kMs, contracts::media::Transition{contracts::media::TransitionStyle::Fade, 500}),
             item("c", 4 * kSec, 6 * kSec, contracts::media::Transition{contracts::media::TransitionStyle::Crossfade, 400}),
             item("d", 4700 * kMs, 5300 * kMs,
                  contracts::media::Transition{contracts::media::TransitionStyle::DipToBlack, 600}),
             item("e", 9 * kSec, 10 * kSec, contracts::media::Transition{contracts::media::TransitionStyle::Fade, 1000})}),
      track(EdlTrackKind::Titles, {item("t", 0, kSec, contracts::media::Title{"Hola", std::nullopt, "TITLE"})}),
      track(EdlTrackKind::Audio, {item("a", 1234500 * 1000, 4 * kSec, media("mic", 0, 3 * kSec))}),
  };
  // Replaces the item's content with the same range plus a gain that lies above the limit of 24 dB
  // seen in the graph.
  list_.tracks.back().items[0].kind = [] {
    auto m = media("mic", 0, 3 * kSec);
    m.gain_db = 30;
    return contracts::media::EdlItemKind(m);
  }();
  list_.audio.noise_reduction = 0.5f;
  // Below the range: it is held at -9 dB, so the limiter gets 10^(-9/20) = 0.354813 and loudnorm
  // the same peak.
  list_.audio.limiter_ceiling_db = -20;
  list_.audio.target_lufs = -14;
  // A rate of 0 cannot be used; the graph shows 8000 in its place.
  settings_.audio_sample_rate = 0;
  auto click = [](std::int64_t at_ns, double x) {
    contracts::capture::ClickEvent e;
    e.at_ns = at_ns;
    e.x_physical = x;
    e.y_physical = 540;
    return e;
  };
  // At the session's 3 s the item plays at 1 s, inside the cursor item; 2.5 s maps to 0.5 s (before it);
  // x 100 lies outside the crop.
  const std::vector<contracts::capture::ClickEvent> clicks{click(2500 * kMs, 1440), click(3 * kSec, 1440),
                                                           click(4 * kSec, 100)};
  auto p = run(clicks, true);
  ASSERT_TRUE(p) << p.error().log_text();
  EXPECT_TRUE(p->burns_text);
  const auto s = statements(p->graph);
  const std::string discs = media_test::read_file(work_->path() / "clics.ass");
  EXPECT_NE(discs.find("Dialogue: 1,0:00:01.00,0:00:01.50,Click,,0,0,0,,{\\an7\\pos(270,480)"), std::string::npos);
  EXPECT_EQ(discs.find("Dialogue: 1,0:00:00.50"), std::string::npos);
  // The third click would fall at 4 - 2 = 2 s, within the cursor item; the crop alone keeps it
  // out.
  EXPECT_EQ(discs.find("Dialogue: 1,0:00:02.00"), std::string::npos);
  // Click discs are drawn before the zoom, so they grow and move with the picture. Titles come
  // after the zoom and the transitions and are affected by neither.
  EXPECT_EQ(s[1], "[c0]subtitles=clics.ass[c1]");
  // The later zoom is the outer condition, so at 3 s, where both are on, z2 decides. It has no
  // factor, which reads 0 and is raised to 1, no zoom. A missing centre falls back to 0.5.
  EXPECT_EQ(s[2], "[c1]zoompan=z='max(1,min(8,if(between(it,2.000000,6.000000),0,if(between(it,0.000000,4.000000),"
                  "if(lt(it,0.000000),2.000000,2.000000),1))))':x='max(0,min(iw-iw/zoom,(if(between(it,2.000000,6.000000),"
                  "0.5,if(between(it,0.000000,4.000000),if(lt(it,0.000000),0.250000,0.250000),0.5)))*iw-iw/zoom/2))':y='"
                  "max(0,min(ih-ih/zoom,(if(between(it,2.000000,6.000000),if(lt(it,0.000000),0.750000,0.750000),if(between("
                  "it,0.000000,4.000000),0.5,0.5)))*ih-ih/zoom/2))':d=1:s=540x960:fps=30.000000[c2]");
  // At the start the black layer fades out, which reveals the picture.
  EXPECT_EQ(s[3], "color=c=black:s=540x960:r=30.000000:d=0.500000,format=yuva420p,fade=t=out:st=0:d=0.500000:alpha=1,"
                  "setpts=PTS+0.000000/TB[tr0]");
  EXPECT_EQ(s[4], "[c2][tr0]overlay=eof_action=pass:enable='between(t,0.000000,0.500000)'[c3]");
  // Black comes and goes in 0.3 s each, with its peak at 5 s. The label is tr2 because the
  // crossfade keeps number 1 though it draws no layer.
  EXPECT_EQ(s[5], "color=c=black:s=540x960:r=30.000000:d=0.600000,format=yuva420p,fade=t=in:st=0:d=0.300000:alpha=1,"
                  "fade=t=out:st=0.300000:d=0.300000:alpha=1,setpts=PTS+4.700000/TB[tr2]");
  // At the end black fades in for 1 s and lasts 0.5 s longer, past the end of the timeline at 10
  // s.
  EXPECT_EQ(s[7], "color=c=black:s=540x960:r=30.000000:d=1.500000,format=yuva420p,fade=t=in:st=0:d=1.000000:alpha=1,"
                  "setpts=PTS+9.000000/TB[tr3]");
  EXPECT_EQ(s[8], "[c4][tr3]overlay=eof_action=pass:enable='between(t,9.000000,10.500000)'[c5]");
  EXPECT_EQ(s[9], "[c5]subtitles=textos.ass:fontsdir=fuentes[c6]");
  // The start of 1234.5 ms is rounded to a delay of 1235, and 4 - 1.2345 leaves 2.7655 s to play.
  // The hidden screen opened no input, so the sound is input 0.
  EXPECT_EQ(s[11], "[0:a]aresample=8000:async=1:first_pts=0,atrim=duration=2.765500,aformat=sample_fmts=fltp:"
                   "channel_layouts=stereo,volume=24.000000dB,adelay=delays=1235:all=1[a0]");
  // The sound follows the black transitions: it rises over 0.5 s, dips to 0 at 5 s and falls over
  // the last second. The crossfade does not touch it. These changes come after loudnorm and the
  // limiter, which would otherwise work against them.
  EXPECT_EQ(s[13], "[amix]afftdn=nr=18.000000:nf=-30,loudnorm=I=-14.000000:TP=-9.000000:LRA=11,aresample=8000,aformat="
                   "channel_layouts=stereo,alimiter=limit=0.354813:level=disabled:attack=5:release=60,volume='min(1,t/"
                   "0.500000)*if(between(t,4.700000,5.300000),min(1,abs(t-5.000000)/0.300000),1)*max(0,min(1,(10.000000-t)/"
                   "1.000000))':eval=frame,aformat=sample_fmts=fltp:sample_rates=8000:channel_layouts=stereo,apad=whole_dur="
                   "10.000000,atrim=end=10.000000[aout]");
}

TEST_F(RenderPlanTest, HiddenTracks) {
  // A hidden sound track still sounds; a hidden overlays track zooms nothing.
  list_.tracks = {track(EdlTrackKind::Audio, {item("a", 0, kSec, media("mic", 0, kSec))}, true),
                  track(EdlTrackKind::Overlays, {item("z", 0, kSec, contracts::media::Zoom{at(2), {}, {}, false, false})},
                        true)};
  auto p = run();
  ASSERT_TRUE(p) << p.error().log_text();
  // The line break ties the match to the start of a statement.
  EXPECT_NE(p->graph.find("\n[0:a]aresample="), std::string::npos);
  EXPECT_EQ(p->graph.find("zoompan"), std::string::npos);
}

TEST_F(RenderPlanTest, LongListsStayShallow) {
  using contracts::media::Zoom;
  std::vector<EdlItem> zooms;
  // Thirty zooms in a row, 0.1 s each, enough for the list to be written as a balanced tree.
  for (int i = 0; i < 30; ++i) zooms.push_back(item("z", i * 100 * kMs, (i + 1) * 100 * kMs, Zoom{at(1.5), {}, {}, true, false}));
  list_.tracks = {track(EdlTrackKind::Overlays, zooms)};
  auto p = run();
  ASSERT_TRUE(p);
  // The expression starts by storing the default 1 in slot 0, the form that stays shallow, rather
  // than with a chain of nested conditions.
  EXPECT_NE(p->graph.find("zoompan=z='max(1,min(8,(st(0,1);(((((if(between(it,0.000000,0.100000),st(0,"), std::string::npos);
}

TEST_F(RenderPlanTest, InputsAndFailures) {
  const auto& scr = index_.session.tracks[0];
  // 3 s lies in the segment from 2 to 4 s, so the seek is 1 s and the list starts with that
  // segment. The last argument numbers the list file.
  auto a = media_input(index_, scr, {3 * kSec, 5 * kSec}, *work_, 7);
  ASSERT_TRUE(a);
  EXPECT_EQ(std::vector<std::string>(a->begin(), a->begin() + 6),
            (std::vector<std::string>{"-ss", "1.000000", "-t", "2.250000", "-threads", "1"}));
  EXPECT_EQ(a->back(), "in7.ffconcat");
  const std::string list = media_test::read_file(work_->path() / "in7.ffconcat");
  EXPECT_EQ(list.find("s0.mkv"), std::string::npos);
  EXPECT_NE(list.find("s1.mkv"), std::string::npos);
  // A range that starts exactly at a segment needs no seek, so -ss is left out and -t comes first.
  EXPECT_EQ((*media_input(index_, scr, {2 * kSec, 6 * kSec}, *work_, 0))[0], "-t");
  // A reversed range counts as length 0, which leaves the 0.25 s margin. The seek stands before
  // it, hence index 3.
  EXPECT_EQ((*media_input(index_, scr, {5 * kSec, 4900 * kMs}, *work_, 0))[3], "0.250000");
  EXPECT_EQ(media_input(index_, scr, {30 * kSec, 31 * kSec}, *work_, 0).error().message,
            "No hay material grabado en ese tramo de la pista.");

  // A copy, so that the session used by run() below keeps its size and segments.
  auto bare = index_.session.tracks[0];
  bare.width.reset();
  bare.segments.clear();
  // With no width on the track and no segment to look into, there is nothing to take the size
  // from.
  EXPECT_EQ(source_dims(index_, bare).error().message, "No se ha encontrado: material de la pista");

  // The screen item is valid, but one item with an unknown track makes the whole plan fail.
  list_.tracks = {track(EdlTrackKind::Screen, {item("m", 0, kSec, media("scr", 0, kSec))}),
                  track(EdlTrackKind::Audio, {item("a", 0, kSec, media("nadie", 0, kSec))})};
  auto p = run();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "No se ha encontrado: pista de la sesión");
}

}  // namespace render_plan_test
