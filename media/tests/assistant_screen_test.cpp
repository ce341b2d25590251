/*
 * Exercises the steps that turn the screen recording behind an edit into a map of on-screen text
 * and clicks, first one by one on literal inputs, then end to end. The unit tests feed ranges,
 * clicks, FFmpeg output and text readings straight to the helper functions. The fixture tests run
 * the whole build over a ten-second recording that is made once and shared, with either the real
 * text reader or a scripted one. Their expected frame times and seeks follow from the clicks
 * logged in SetUp and the 2-second segments, so changing either shifts them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <tuple>

#include "analysis/text/text.hpp"
#include "contracts/json/dialect.hpp"
#include "core/proc/runner.hpp"
#include "core/tests/log_capture.hpp"
#include "media/assistant/screen.hpp"
#include "media/session/index.hpp"
#include "media/tests/edl_builders.hpp"
#include "media/tests/media_fixture.hpp"
#include "privacy/screen_reader.hpp"

namespace assistant_screen_test {

using contracts::media::TimeRange;

namespace fs = std::filesystem;
namespace screen = media::assistant::screen;
using contracts::capture::ClickEvent;
using contracts::media::EditDecisionList;
using contracts::media::EdlTrackKind;
using contracts::media::Media;
using contracts::traits::ScreenTextLine;
using media::assistant::ScreenClick;
using media::assistant::ScreenElement;
using media::assistant::ScreenMap;

// Times are whole nanoseconds, so expected values compare exactly; 2'350 * kMs is 2.35 s.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1'000'000'000;

// The arguments s and e are session times of the source. The placement passed to the builder
// starts at 0 for each item, so tests with several items depend on the source ranges, not on
// timeline positions.
contracts::media::EdlItem screen_item(std::int64_t s, std::int64_t e, bool enabled = true) {
  Media m;
  m.session_id = "S1";
  m.track_id = "pantalla";
  m.source = {s, e};
  return edl_builders::item(0, e - s, m, enabled);
}

// Each call takes a new id, so two edits built from the same items still differ by id. The cache
// key test relies on that.
EditDecisionList edit(std::vector<contracts::media::EdlItem> screen_items, std::string session = "S1") {
  EditDecisionList edl;
  edl.id = contracts::ids::new_id();
  edl.session_id = std::move(session);
  edl.tracks.push_back(edl_builders::track(EdlTrackKind::Screen, std::move(screen_items)));
  return edl;
}

// Ranges are sorted, merged where they overlap and gathered from all screen tracks: 1-5 and 4-6
// become 1-6, 7-9 stays apart, the disabled 20-30 is dropped and 10-12 comes from a second track.
TEST(AssistantScreenMap, RangesAndCacheKey) {
  auto a = edit({screen_item(7, 9), screen_item(1, 5), screen_item(4, 6), screen_item(20, 30, false)});
  Media title_like;
  title_like.source = {40, 50};
  a.tracks.push_back(edl_builders::track(EdlTrackKind::Screen, {screen_item(10, 12)}));
  EXPECT_EQ(screen::cache_key(a), "S1:1-6,7-9,10-12");
  auto b = edit({screen_item(1, 6), screen_item(7, 9), screen_item(10, 12)});
  EXPECT_EQ(screen::cache_key(a), screen::cache_key(b));  // another edit, the same stretches
  // With nothing enabled the key is still the session prefix followed by an empty list.
  EXPECT_EQ(screen::cache_key(edit({screen_item(1, 5, false)})), "S1:");
  EXPECT_TRUE(screen::screen_ranges(edit({})).empty());
}

ClickEvent click(std::int64_t at, double x, double y) {
  ClickEvent c;
  c.at_ns = at;
  c.x_physical = x;
  c.y_physical = y;
  return c;
}

// A click survives if its time is in a half-open range and its position, divided by the screen
// size, lies in 0..1 with both ends included. Ids are given after filtering, so the click at 2 s
// is c2 although it is third in the input.
TEST(AssistantScreenMap, KeptClicks) {
  const std::vector<TimeRange> ranges{{1 * kS, 5 * kS}};
  const std::vector<ClickEvent> clicks{click(1 * kS, 0, 0),        click(5 * kS, 10, 10),       // range end: out
                                       click(2 * kS, 1920, 1080),  click(3 * kS, 1920.192, 10),  // 1.0001: out
                                       click(4 * kS, -0.1, 10),    click(4 * kS, std::nan(""), 10)};
  const auto kept = screen::keep_clicks(clicks, ranges, 1920, 1080);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], (ScreenClick{"c1", 1 * kS, 0, 0}));
  EXPECT_EQ(kept[1], (ScreenClick{"c2", 2 * kS, 1, 1}));
  std::vector<ClickEvent> many;
  // All 65 clicks are valid and 1 ms apart, so only the cap of 60 can drop any. The last one kept
  // is number 59 counting from zero, at 1 s + 59 ms.
  for (int i = 0; i < 65; ++i) many.push_back(click(1 * kS + i * kMs, 5, 5));
  const auto capped = screen::keep_clicks(many, ranges, 1920, 1080);
  ASSERT_EQ(capped.size(), 60u);
  EXPECT_EQ(capped.back().id, "c60");
  EXPECT_EQ(capped.back().at_ns, 1 * kS + 59 * kMs);
}

// Candidates are offered in order of priority: click frames, then range starts and scene changes,
// then one frame each ten seconds. A candidate too near an accepted time is refused, and the
// accepted times come back in ascending order.
TEST(AssistantScreenMap, FrameChoice) {
  const auto no_scenes = [](std::size_t, const TimeRange&) { return std::vector<std::int64_t>{}; };
  const auto clicks = [](std::vector<std::int64_t> at) {
    std::vector<ScreenClick> out;
    for (auto t : at) out.push_back(ScreenClick{"c", t, 0.5, 0.5});
    return out;
  };
  struct Case {
    const char* name;
    std::vector<ScreenClick> clicks;
    std::vector<TimeRange> ranges;
    std::vector<std::int64_t> frames;
  };
  // In "spacing", the click at 2.349 s offers 2.149 s, refused at 249 ms from 1.9 s, and 3.249 s,
  // accepted. The click at 2.35 s offers 2.15 s, accepted, and 3.25 s, refused at 1 ms from 3.249
  // s. A start frame sits 100 ms into its range, so a 99 ms range has none. Range ends are
  // excluded, which is why a range of exactly ten seconds gets no frame at 10 s.
  const Case cases[] = {
      // click frames -200/+900 ms; 249 ms from an accepted one is refused, 250 ms accepted
      {"spacing", clicks({1 * kS, 2'349 * kMs, 2'350 * kMs}), {{0, 20 * kS}},
       {100 * kMs, 800 * kMs, 1'900 * kMs, 2'150 * kMs, 3'249 * kMs, 10 * kS}},
      {"short range", {}, {{0, 99 * kMs}}, {}},
      {"exactly ten seconds", {}, {{0, 10 * kS}}, {100 * kMs}},
      {"two periods", {}, {{0, 25 * kS}}, {100 * kMs, 10 * kS, 20 * kS}},
  };
  for (const auto& c : cases) EXPECT_EQ(screen::choose_frames(c.clicks, c.ranges, no_scenes), c.frames) << c.name;

  // Ranges beyond the eighth get no start frame and no scene pass, only their periodic frames.
  std::vector<TimeRange> ten;
  // Each range lasts 11 s, just long enough to hold one periodic frame 10 s after its start.
  for (int i = 0; i < 10; ++i) ten.push_back({i * 20 * kS, i * 20 * kS + 11 * kS});
  std::vector<std::size_t> passes;
  // Records which range indexes are asked for, so the test can prove that scene detection stops
  // after index 7.
  const auto scenes = [&](std::size_t k, const TimeRange& r) {
    passes.push_back(k);
    return std::vector<std::int64_t>{r.start_ns + 5 * kS};
  };
  const auto frames = screen::choose_frames({}, ten, scenes);
  EXPECT_EQ(passes, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // The 16 start and scene frames leave room for 8 periodic ones under the cap of 24, so ranges 8
  // and 9 end up with no frame at all.
  ASSERT_EQ(frames.size(), 24u);  // 8 x (start, scene) then the periodic frames of ranges 0..7
  EXPECT_EQ(std::count(frames.begin(), frames.end(), 8 * 20 * kS + 100 * kMs), 0);
  // A scene frame is taken 300 ms after the reported change: 5 s becomes 5.3 s.
  EXPECT_EQ(std::count(frames.begin(), frames.end(), 5'300 * kMs), 1);

  // 30 acceptable times: the first 24 offered (clicks first), not the earliest 24.
  std::vector<std::int64_t> late;
  // Fifteen clicks 2 s apart offer two frames each, and neighbours are at least 900 ms apart, so
  // spacing refuses none of the 30.
  for (int i = 0; i < 15; ++i) late.push_back(100 * kS + i * 2 * kS);
  const auto first24 = screen::choose_frames(clicks(late), std::vector<TimeRange>{{0, 200 * kS}}, no_scenes);
  ASSERT_EQ(first24.size(), 24u);
  EXPECT_EQ(first24.front(), 100 * kS - 200 * kMs);
  // The range start at 100 ms is the earliest candidate, yet it is missing because click frames
  // had already filled the cap.
  EXPECT_EQ(std::count(first24.begin(), first24.end(), 100 * kMs), 0);
}

// The second argument is the session time where the pass began and is added to each parsed value:
// 7 becomes 17 s. The first pts_time on a line wins, values that are not numbers are skipped, and
// the output keeps the order of the lines, so 10.75 s comes last.
TEST(AssistantScreenMap, SceneLines) {
  const std::string out =
      "frame:0    pts:14      pts_time:7\n"
      "lavfi.scene_score=0.230167\r\n"
      "frame:1    pts:21      pts_time:10.5  pts_time:99\n"
      "garbage pts_time:abc\n"
      "x y pts_time:0.75     \n"
      "pts_time:\xff\n";
  EXPECT_EQ(screen::parse_scene_times(out, 10 * kS),
            (std::vector<std::int64_t>{17 * kS, 20'500 * kMs, 10'750 * kMs}));
  EXPECT_TRUE(screen::parse_scene_times("", 0).empty());
}

// Seeks and durations are printed in seconds with six decimals, so 1000 ns becomes 0.000001. The
// scene pass decodes to the null muxer and prints its metadata to standard output, where the time
// parser gets its text. The concat option -safe 0 lets the list name files by absolute path.
TEST(AssistantScreenMap, FFmpegArguments) {
  const std::vector<std::string> scene{"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-ss", "12.500000",
                                       "-t", "3.000000", "-protocol_whitelist", "file,pipe", "-f", "concat", "-safe", "0",
                                       "-i", "escenas0.ffconcat", "-an", "-vf",
                                       "fps=2,scale=320:-2,select='gt(scene,0.08)',metadata=print:file=-", "-f", "null", "-"};
  EXPECT_EQ(screen::scene_args(12'500 * kMs, 3 * kS, "escenas0.ffconcat"), scene);
  const std::vector<std::string> frame{"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y", "-ss",
                                       "0.000001", "-protocol_whitelist", "file,pipe", "-f", "concat", "-safe", "0",
                                       "-i", "f3.ffconcat", "-frames:v", "1", "-f", "image2", "-c:v", "png", "f3.png"};
  EXPECT_EQ(screen::frame_args(1000, "f3.ffconcat", "f3.png"), frame);
}

ScreenTextLine line(std::string text, double x, double y, double w, double h, float conf = 90, bool flagged = false) {
  return ScreenTextLine{std::move(text), x, y, w, h, conf, flagged};
}

// Readings are matched by folded text and by how much their boxes overlap. One-character texts,
// confidence below 45 and very narrow boxes are dropped before that, so "Justo" at exactly 45
// stays and "Bajo" at 44.9 goes.
TEST(AssistantScreenMap, MergingReadings) {
  using screen::Reading;
  const std::vector<Reading> readings{
      {1 * kS,
       {line("Guardar  Cambios", 0.5, 0.5, 0.25, 0.25), line("x", 0, 0, 0.1, 0.1), line("«a»", 0, 0, 0.1, 0.1),
        line("Bajo", 0, 0, 0.1, 0.1, 44.9f), line("Estrecho", 0, 0, 0.007, 0.1), line("Justo", 0.1, 0.9, 0.1, 0.05, 45),
        line("Mitad", 0, 0.2, 0.5, 0.5), line("DNI 1234", 0.7, 0.1, 0.2, 0.05, 90, true)}},
      {2 * kS,
       {line("guardar cambios", 0.5, 0.5, 0.25, 0.26), line("Mitad", 0, 0.2, 0.25, 0.5),  // IoU exactly 0.5: apart
        line("DNI 1234", 0.7, 0.1, 0.2, 0.05, 90, false)}},
      {500 * kMs, {line("Antes", 0.9, 0.9, 0.05, 0.05)}},
  };
  const auto elements = screen::merge_readings(readings);
  std::vector<std::string> texts;
  for (const auto& e : elements) texts.push_back(e.id + " " + e.text);
  // Order is by first-seen time and then from top to bottom, whatever the order of the readings:
  // the 500 ms reading is passed last but gives e1. "Guardar Cambios" overlaps its second box by
  // about 0.96 and merges, while the two "Mitad" boxes stay separate as e3 and e6.
  EXPECT_EQ(texts, (std::vector<std::string>{"e1 Antes", "e2 DNI 1234", "e3 Mitad", "e4 Guardar Cambios", "e5 Justo",
                                             "e6 Mitad"}));
  EXPECT_EQ(elements[3].first_seen_ns, 1 * kS);
  EXPECT_EQ(elements[3].last_seen_ns, 2 * kS);
  EXPECT_EQ(elements[3].rect.h, 0.25);  // the first reading's box
  EXPECT_TRUE(elements[1].sensitive);   // once sensitive, always
  EXPECT_EQ(elements[1].last_seen_ns, 2 * kS);

  std::vector<ScreenTextLine> crowd;
  // Later lines sit higher on the screen, so input order and screen order are opposites. If the
  // cap of 120 came before the sort, the first element would be "texto 119".
  for (int i = 0; i < 130; ++i) crowd.push_back(line("texto " + std::to_string(i), 0.5, 1.0 - i * 0.005, 0.01, 0.01));
  const auto capped = screen::merge_readings({{kS, crowd}});
  ASSERT_EQ(capped.size(), 120u);
  EXPECT_EQ(capped.front().text, "texto 129");  // top to bottom
  EXPECT_EQ(capped.back().id, "e120");
}

TEST(AssistantScreenMap, ElementAtAClick) {
  ScreenMap map;
  map.elements = {ScreenElement{"e1", "Guardar", {0.2, 0.4, 0.1, 0.05}, 10 * kS, 12 * kS, false}};
  struct Case {
    std::int64_t at;
    double x;
    const char* found;
  };
  const Case cases[] = {
      {10 * kS - 1'500 * kMs, 0.25, "e1"}, {10 * kS - 1'500 * kMs - 1, 0.25, nullptr}, {13'500 * kMs, 0.25, "e1"},
      {11 * kS, 0.31, "e1"},  // 0.01 right of the box: first pass
      {11 * kS, 0.35, "e1"},  // 0.05: nearest
      {11 * kS, 0.39, nullptr},
  };
  for (const auto& c : cases) {
    const auto* e = map.element_at(ScreenClick{"c1", c.at, c.x, 0.42});
    // A null result is turned into an empty string, so a wrong match prints the id that was found.
    EXPECT_EQ(e ? e->id : std::string(), c.found ? std::string(c.found) : std::string()) << c.at << " " << c.x;
  }
  EXPECT_EQ(ScreenMap{}.element_at(ScreenClick{"c1", 0, 0, 0}), nullptr);
}

// The key must be written as an explicit null rather than left out, and the exact text also fixes
// the order of the keys.
TEST(AssistantScreenMap, NoteIsNullInJson) {
  const auto value = contracts::json::to_value(ScreenMap{});
  EXPECT_TRUE(value.contains("note"));
  EXPECT_TRUE(value["note"].is_null());
  EXPECT_EQ(contracts::json::to_text(ScreenMap{}),
            R"({"available":false,"elements":[],"clicks":[],"frames_read":0,"note":null})");
}

// ---- real FFmpeg and Tesseract -------------------------------------------------------------------------

// Ten seconds of a 1280x720 screen in 2-second segments: "Guardar cambios" until 5 s, then a
// patient record line; a navy bar from 8 s (a real scene change).
const fs::path& recording() {
  // Function-local statics make the recording once per process and keep its folder until exit, so
  // the fixture tests share one FFmpeg encode.
  static test_support::TempDir dir{"pantalla"};
  // At 30 frames per second, -g 30 gives a keyframe at least each second, so segments can be cut
  // at exact 2-second marks. Timestamps restart in each segment, which is why frame seeks are
  // counted from the segment start.
  static const bool made = [] {
    fs::create_directories(dir.path() / "pantalla");
    auto ff = core::proc::ffmpeg();
    if (!ff) return false;
    auto out = core::proc::run(
        *ff,
        {"-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=white:s=1280x720:r=30:d=10",
         "-vf",
         "drawtext=font='DejaVu Sans':text='Guardar cambios':fontsize=48:fontcolor=black:x=100:y=200:enable='lt(t,5)',"
         "drawtext=font='DejaVu Sans':text='Historia clinica 12345678Z':fontsize=40:fontcolor=black:x=300:y=400:enable='gte(t,5)',"
         "drawbox=x=0:y=0:w=1280:h=80:color=navy:t=fill:enable='gte(t,8)'",
         "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30", "-f", "segment", "-segment_time", "2",
         "-reset_timestamps", "1", "pantalla/seg%03d.mkv"},
        [&] {
          core::proc::RunOptions o;
          o.cwd = dir.path();
          return o;
        }());
    return out && out->success;
  }();
  // This runs on each call, not just the first, so a failed encode is reported in each test that
  // uses the recording.
  EXPECT_TRUE(made);
  return dir.path();
}

// Stands in for the text reader: it records the image names it is given and fails on the chosen
// calls, numbered from zero.
class ScriptedReader final : public contracts::traits::ScreenTextReader {
 public:
  explicit ScriptedReader(std::set<std::size_t> failing) : failing_(std::move(failing)) {}
  contracts::Result<std::vector<ScreenTextLine>> read_image(const fs::path& image) override {
    // The name is recorded before the failure check, so seen.size() - 1 is the index of the
    // current call and failed images are listed too.
    seen.push_back(image.filename().string());
    EXPECT_TRUE(fs::is_regular_file(image));
    if (failing_.count(seen.size() - 1)) return contracts::fail(contracts::AppError::internal("lectura fallida"));
    // The same text and box each time, so all successful readings merge into one element.
    return std::vector<ScreenTextLine>{line("Texto fijo", 0.1, 0.1, 0.2, 0.05)};
  }
  std::vector<std::string> seen;

 private:
  std::set<std::size_t> failing_;
};

class AssistantScreenBuild : public media_test::ContextTest {
 protected:
  // The base SetUp must come first because ctx() is used below, and the session must be stored
  // before the index is loaded by its id.
  void SetUp() override {
    ContextTest::SetUp();
    const auto& dir = recording();
    std::vector<media_test::Segment> segs;
    for (int i = 0; i < 5; ++i) {
      segs.push_back(media_test::segment(i, "seg00" + std::to_string(i) + ".mkv", i * 2 * kS, (i + 1) * 2 * kS));
    }
    auto screen_track = media_test::track("pantalla", media_test::TrackKind::Screen, "pantalla", segs);
    screen_track.width = 1280;
    screen_track.height = 720;
    // Clicks: one at 2.1 s on "Guardar cambios", one at x = width at 6 s, one past the width, one at the range end.
    std::string log;
    // Over the range 0 to 10 s two of these survive: x = 1280 maps to exactly 1.0 and stays,
    // 1280.128 maps to 1.0001 and goes, and 10 s is the excluded range end.
    for (auto [at, x, y] : std::vector<std::tuple<std::int64_t, double, double>>{
             {2'100 * kMs, 200, 225}, {6 * kS, 1280, 420}, {7 * kS, 1280.128, 420}, {10 * kS, 10, 10}}) {
      ClickEvent c = click(at, x, y);
      c.session_id = "S1";
      c.track_id = "clics";
      c.wallclock = "2024-01-01T00:00:00Z";
      c.button = 1;
      c.source = "synthetic";
      log += contracts::capture::click_log_line(c);
    }
    media_test::write_file(dir / "clics" / "clics.jsonl", log);
    auto clicks_track = media_test::track("clics", media_test::TrackKind::Clicks, "clics",
                                          {media_test::segment(0, "clics.jsonl", 0, 10 * kS)});
    auto s = media_test::session("S1", dir, {screen_track, clicks_track});
    ASSERT_TRUE(ctx().store->put(s));
    auto index = media::session::SessionIndex::load(ctx(), "S1");
    ASSERT_TRUE(index) << index.error().log_text();
    index_.emplace(std::move(*index));
  }
  // Lists whatever is left under the derived folder. If that folder does not exist, the error code
  // ends the loop at once and the list is empty.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(index_->derived_dir, ec), end; !ec && it != end; it.increment(ec)) {
      out.push_back(it->path().filename().string());
    }
    return out;
  }
  std::optional<media::session::SessionIndex> index_;
};

TEST_F(AssistantScreenBuild, RealReaderOnARecordedScreen) {
  ctx().services.set_screen_text(std::make_shared<privacy::screen_reader::LocalScreenReader>());
  media_test::ToolLog tools;
  auto map = screen::build(ctx(), *index_, edit({screen_item(0, 10 * kS)}));
  ASSERT_TRUE(map) << map.error().log_text();
  // One scene pass; the navy bar at 8 s is the change it finds.
  const auto calls = tools.calls_of("ffmpeg");
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, screen::scene_args(0, 10 * kS, "escenas0.ffconcat"));
  std::vector<std::string> seeks;
  // Index 7 of the frame arguments is the value after -ss.
  for (std::size_t i = 1; i < calls.size(); ++i) seeks.push_back(calls[i].args.at(7));
  // Frames at 0.1 s (range start), 1.9 and 3.0 s (the click at 2.1 s), 5.8 and 6.9 s (the click at
  // 6 s) and 8.3 s (the scene at 8 s), each seeking from the start of the 2-second segment that holds it.
  EXPECT_EQ(seeks, (std::vector<std::string>{"0.100000", "1.900000", "1.000000", "1.800000", "0.900000", "0.300000"}));
  ASSERT_EQ(map->clicks.size(), 2u);
  EXPECT_EQ(map->clicks[1], (ScreenClick{"c2", 6 * kS, 1.0, 420.0 / 720.0}));
  EXPECT_TRUE(map->available);
  // There is no periodic frame, since 10 s is the end of the range.
  EXPECT_EQ(map->frames_read, 6u);
  EXPECT_FALSE(map->note);
  const ScreenElement* save = nullptr;
  const ScreenElement* record = nullptr;
  for (const auto& e : map->elements) {
    if (analysis::text::fold_text(e.text) == "guardar cambios") save = &e;
    if (e.text.find("12345678Z") != std::string::npos) record = &e;
  }
  ASSERT_TRUE(save) << contracts::json::to_text(*map);
  // Seen times are those of sampled frames, not of the real change: the caption stays until 5 s,
  // but the last frame that shows it is at 3 s.
  EXPECT_EQ(save->first_seen_ns, 100 * kMs);
  EXPECT_EQ(save->last_seen_ns, 3 * kS);
  EXPECT_FALSE(save->sensitive);
  // The result is compared as a pointer, so element_at must return an entry of the map's own list
  // and not a copy.
  EXPECT_EQ(map->element_at(map->clicks[0]), save);
  ASSERT_TRUE(record) << contracts::json::to_text(*map);
  EXPECT_TRUE(record->sensitive);
  EXPECT_EQ(record->first_seen_ns, 5'800 * kMs);
  EXPECT_EQ(record->last_seen_ns, 8'300 * kMs);
  // The streamed front() is evaluated only when the check fails, and then the list has at least
  // one entry.
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

TEST_F(AssistantScreenBuild, FailuresAndNotes) {
  {
    // Clicks come from the log and need no reader, so they are still filled in.
    auto map = screen::build(ctx(), *index_, edit({screen_item(0, 10 * kS)}));  // no reader registered
    ASSERT_TRUE(map);
    EXPECT_EQ(map->note, std::string(screen::kNoReaderNote));
    EXPECT_EQ(map->clicks.size(), 2u);
    EXPECT_FALSE(map->available);
  }
  {
    // Calls 1 and 4 fail, leaving four frames read. The first and last frames succeed, so the
    // merged element still spans 0.1 s to 8.3 s.
    auto reader = std::make_shared<ScriptedReader>(std::set<std::size_t>{1, 4});
    ctx().services.set_screen_text(reader);
    test_support::LogCapture log(screen::kLogModule);
    auto map = screen::build(ctx(), *index_, edit({screen_item(0, 10 * kS)}));
    ASSERT_TRUE(map);
    EXPECT_EQ(reader->seen, (std::vector<std::string>{"f0.png", "f1.png", "f2.png", "f3.png", "f4.png", "f5.png"}));
    EXPECT_EQ(map->frames_read, 4u);
    EXPECT_EQ(map->note, "2 fotograma(s) de la pantalla no se han podido leer.");
    ASSERT_EQ(map->elements.size(), 1u);
    EXPECT_EQ(map->elements[0].first_seen_ns, 100 * kMs);
    EXPECT_EQ(map->elements[0].last_seen_ns, 8'300 * kMs);
    EXPECT_EQ(log.lines(), (std::vector<std::string>(2, "warning no se pudo leer un fotograma de la pantalla error=" +
                                                          contracts::AppError::internal("lectura fallida").log_text())));
  }
  {
    // When no frame can be read at all, the note is the general one instead of a count.
    ctx().services.set_screen_text(std::make_shared<ScriptedReader>(std::set<std::size_t>{0, 1, 2, 3, 4, 5}));
    auto map = screen::build(ctx(), *index_, edit({screen_item(0, 10 * kS)}));
    ASSERT_TRUE(map);
    EXPECT_FALSE(map->available);
    EXPECT_EQ(map->frames_read, 0u);
    EXPECT_EQ(map->note, std::string(screen::kUnreadNote));
  }
  {
    // Frame grabs that fail count without a log line; only disabled screen items: nothing to read.
    ctx().services.set_screen_text(std::make_shared<ScriptedReader>(std::set<std::size_t>{}));
    // The pattern needs a name like f3.png among the arguments, so frame grabs fail while the
    // scene pass, which names no PNG, still runs.
    media_test::ToolLog tools("case \"$*\" in *f[0-9]*.png*) exit 1;; esac");
    test_support::LogCapture log(screen::kLogModule);
    auto map = screen::build(ctx(), *index_, edit({screen_item(0, 10 * kS)}));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->note, std::string(screen::kUnreadNote));
    EXPECT_TRUE(log.lines().empty());
    auto disabled = screen::build(ctx(), *index_, edit({screen_item(0, 10 * kS, false)}));
    ASSERT_TRUE(disabled);
    EXPECT_TRUE(disabled->clicks.empty());
    EXPECT_EQ(disabled->note, std::string(screen::kUnreadNote));
  }
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

// A leftover folder is removed only if it has this build's prefix and is old enough. The recent
// folder fails the second condition and the proxy folder the first.
TEST_F(AssistantScreenBuild, LeftoverWorkFoldersSwept) {
  ASSERT_TRUE(index_->ensure_dirs());
  const auto old_dir = index_->derived_dir / ".trabajo-mapa-pantalla-viejo";
  const auto fresh_dir = index_->derived_dir / ".trabajo-mapa-pantalla-reciente";
  const auto other_dir = index_->derived_dir / ".trabajo-proxy-viejo";
  for (const auto& d : {old_dir, fresh_dir, other_dir}) media_test::write_file(d / "f0.png", "png");
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // The age is set after the files are written, because creating a file inside a folder updates
  // the folder's own modification time.
  fs::last_write_time(old_dir, two_hours_ago);
  fs::last_write_time(other_dir, two_hours_ago);
  ctx().services.set_screen_text(std::make_shared<ScriptedReader>(std::set<std::size_t>{}));
  ASSERT_TRUE(screen::build(ctx(), *index_, edit({screen_item(0, 2 * kS)})));
  EXPECT_FALSE(fs::exists(old_dir));
  EXPECT_TRUE(fs::exists(fresh_dir));
  EXPECT_TRUE(fs::exists(other_dir));
}

}  // namespace assistant_screen_test
