/*
 * Checks the operations that edit a list in place, and the zoom items derived from recorded mouse
 * clicks. The edit checks run from a JSON fixture: a row's tracks are decoded into a list, the
 * named operation runs on it, and the result is compared with the wanted tracks, with placeholder
 * ids resolved on the way. A separate test covers the limits of 64-bit times, where shifts must
 * clamp. The zoom tests build a small list and some clicks in code, then compare the spans,
 * keyframes and centres that come back.
 */
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/capture_records.hpp"
#include "contracts/edl_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/testing/dirs.hpp"
#include "media/edl/edl.hpp"

namespace edl_edits_test {

namespace json = contracts::json;
using namespace media::edl;
using contracts::capture::ClickEvent;
using contracts::media::Easing;
using contracts::media::Media;
using contracts::media::NormRect;
using contracts::media::Zoom;

constexpr std::int64_t kS = 1'000'000'000;
constexpr std::int64_t kMs = 1'000'000;

// Reads the file in binary, so no line ending is translated. A file that cannot be opened gives an
// empty string, not an error.
std::string fixture_text(const std::string& name) {
  std::ifstream in(test_paths::source_dir() + "/media/tests/fixtures/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The ripple, split, reference and boundary table, shared with the editing page's tests. A
// wanted id "*" stands for a fresh id: one that no item of the input list has.
TEST(EdlEdits, SharedTable) {
  const auto cases = json::parse_value(fixture_text("edl_edits.json"));
  ASSERT_TRUE(cases) << cases.error().text();
  // A loop over an emptied table would pass without testing anything.
  ASSERT_GE(cases->size(), 15u);
  for (const auto& c : *cases) {
    const std::string name = c["name"].get<std::string>();
    auto tracks = json::from_value<std::vector<EdlTrack>>(c["tracks"]);
    ASSERT_TRUE(tracks) << name << ": " << tracks.error().text();
    EditDecisionList list;
    list.tracks = *tracks;
    list.duration_ns = c["duration_ns"].get<std::int64_t>();
    // The ids are gathered before the operation runs, because the edits below change the list in
    // place and new ids would then count as old ones.
    std::set<std::string> input_ids;
    for (const auto& t : list.tracks)
      for (const auto& i : t.items) input_ids.insert(i.id);
    const auto op = c["op"].get<std::string>();
    const auto& args = c["args"];
    // This operation and media_boundaries return a value instead of editing the list, so their
    // rows skip the track comparison further down.
    if (op == "reference_items") {
      std::vector<ReferenceItem> want;
      for (const auto& p : c["want"])
        want.push_back({*json::from_value<TimeRange>(p["source"]), *json::from_value<TimeRange>(p["timeline"])});
      EXPECT_EQ(reference_items(list), want) << name;
      continue;
    }
    if (op == "media_boundaries") {
      EXPECT_EQ(media_boundaries(list), c["want"].get<std::vector<std::int64_t>>()) << name;
      continue;
    }
    if (op == "ripple_delete") {
      ripple_delete(list, args[0].get<std::int64_t>(), args[1].get<std::int64_t>());
    } else if (op == "ripple_insert") {
      ripple_insert(list, args[0].get<std::int64_t>(), args[1].get<std::int64_t>());
    } else if (op == "split_media_at") {
      split_media_at(list, args[0].get<std::int64_t>());
    } else {
      ADD_FAILURE() << "unknown op " << op;
      continue;
    }
    auto want = json::from_value<std::vector<EdlTrack>>(c["want"]["tracks"]);
    ASSERT_TRUE(want) << name << ": " << want.error().text();
    EXPECT_EQ(list.duration_ns, c["want"]["duration_ns"].get<std::int64_t>()) << name;
    ASSERT_EQ(list.tracks.size(), want->size()) << name;
    // Shared by all tracks of the row, so two new items with the same id are caught even on
    // different tracks.
    std::set<std::string> fresh;
    for (std::size_t t = 0; t < want->size(); ++t) {
      auto& got_items = list.tracks[t].items;
      auto& want_items = (*want)[t].items;
      ASSERT_EQ(got_items.size(), want_items.size()) << name << " track " << t;
      for (std::size_t i = 0; i < want_items.size(); ++i) {
        if (want_items[i].id == "*") {
          EXPECT_FALSE(input_ids.contains(got_items[i].id)) << name << ": item " << i << " needs a fresh id";
          EXPECT_TRUE(fresh.insert(got_items[i].id).second) << name;
          // Copying the id over lets the whole-item comparison below still check the remaining
          // fields.
          want_items[i].id = got_items[i].id;
        }
        EXPECT_EQ(got_items[i], want_items[i]) << name << " track " << t << " item " << i << "\n got "
                                               << json::to_text(got_items[i]) << "\nwant " << json::to_text(want_items[i]);
      }
      EXPECT_EQ(list.tracks[t].locked, (*want)[t].locked);
    }
  }
}

// Going past either end of the 64-bit range must give that end. For sat_sub(0, lo) the true result
// is 2^63, one more than hi, so hi is expected; sat_sub(5, 7) shows that ordinary results stay
// exact.
TEST(EdlEdits, ShiftsSaturate) {
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(sat_add(hi, 1), hi);
  EXPECT_EQ(sat_add(lo, -1), lo);
  EXPECT_EQ(sat_sub(lo, 1), lo);
  EXPECT_EQ(sat_sub(0, lo), hi);
  EXPECT_EQ(sat_sub(5, 7), -2);
  // A keyframe stored near the top of the range does not wrap when an insert moves it later.
  EditDecisionList list;
  EdlTrack o;
  o.kind = EdlTrackKind::Overlays;
  EdlItem z;
  z.timeline = {0, kS};
  z.kind = Zoom{{{hi - 5, 2.0, Easing::Linear}}, {}, {}, false, false};
  o.items = {z};
  list.tracks = {o};
  ripple_insert(list, 0, kS);
  EXPECT_EQ(std::get<Zoom>(list.tracks[0].items[0].kind).scale[0].at_ns, hi);
}

// ---- automatic zoom ------------------------------------------------------------------------------

EdlItem screen_item(std::int64_t tl_start, std::int64_t src_start, std::int64_t src_end, bool enabled = true,
                    std::optional<NormRect> crop = std::nullopt, std::optional<NormRect> placement = std::nullopt) {
  EdlItem i;
  i.id = "m";
  // The timeline takes its length from the source, so the two agree: a start of 30 s with source 0
  // to 20 s covers 30 to 50 s.
  i.timeline = {tl_start, tl_start + (src_end - src_start)};
  Media m;
  m.track_id = "scr";
  m.source = {src_start, src_end};
  m.crop = crop;
  m.placement = placement;
  i.kind = m;
  i.enabled = enabled;
  return i;
}

// The Video item spans 0 to 100 s, so reading that track would yield zooms in cases that expect
// none. The Screen track goes last because StartsEndsAndPoints removes it with pop_back.
EditDecisionList zoom_list(std::vector<EdlItem> items, std::int64_t duration) {
  EditDecisionList list;
  EdlTrack v;
  v.kind = EdlTrackKind::Video;  // not a screen track: never read
  v.items = {screen_item(0, 0, 100 * kS)};
  EdlTrack s;
  s.kind = EdlTrackKind::Screen;
  s.items = std::move(items);
  list.tracks = {v, s};
  list.duration_ns = duration;
  return list;
}

ClickEvent click(std::int64_t at, double x, double y) {
  ClickEvent c;
  c.at_ns = at;
  c.x_physical = x;
  c.y_physical = y;
  return c;
}

std::vector<std::int64_t> times(const std::vector<Keyframe>& k) {
  std::vector<std::int64_t> out;
  for (const auto& f : k) out.push_back(f.at_ns);
  return out;
}

TEST(EdlAutoZoom, BurstsAndTheirKeyframes) {
  const auto list = zoom_list({screen_item(0, 0, 60 * kS)}, 60 * kS);
  const std::vector<ClickEvent> clicks = {click(kS, 960, 540), click(2500 * kMs, 480, 270), click(5 * kS, 1920, 0)};
  const auto items = auto_zoom_items(list, clicks, 1920, 1080);
  ASSERT_EQ(items.size(), 2u);
  const auto& a = std::get<Zoom>(items[0].kind);
  EXPECT_EQ(items[0].timeline, (TimeRange{700 * kMs, 4300 * kMs}));
  // The scale climbs to 1.6 within 350 ms and falls back over the last 350 ms: 700 + 350 = 1050
  // and 4300 - 350 = 3950.
  EXPECT_EQ(a.scale, (std::vector<Keyframe>{{700 * kMs, 1.0, Easing::EaseInOut},
                                             {1050 * kMs, 1.6, Easing::Hold},
                                             {3950 * kMs, 1.6, Easing::EaseInOut},
                                             {4300 * kMs, 1.0, Easing::Linear}}));
  // The first centre keyframe sits at the zoom's start, not at the click, so the centre is set
  // while the scale climbs. The second click adds one at its own time, with 480 / 1920 = 0.25.
  EXPECT_EQ(a.center_x, (std::vector<Keyframe>{{700 * kMs, 0.5, Easing::EaseInOut}, {2500 * kMs, 0.25, Easing::EaseInOut}}));
  EXPECT_EQ(a.center_y, (std::vector<Keyframe>{{700 * kMs, 0.5, Easing::EaseInOut}, {2500 * kMs, 0.25, Easing::EaseInOut}}));
  EXPECT_TRUE(a.auto_);
  EXPECT_FALSE(a.needs_manual_review);
  EXPECT_TRUE(items[0].enabled);
  EXPECT_EQ(items[1].timeline, (TimeRange{4700 * kMs, 6800 * kMs}));
  EXPECT_EQ(std::get<Zoom>(items[1].kind).center_x[0].value, 1.0);  // the right edge is inside
  EXPECT_NE(items[0].id, items[1].id);
}

TEST(EdlAutoZoom, StartsEndsAndPoints) {
  struct Case {
    const char* what;
    std::vector<EdlItem> items;
    std::int64_t duration;
    std::vector<ClickEvent> clicks;
    std::uint32_t w, h;
    std::vector<TimeRange> spans;
    std::vector<std::pair<double, double>> centres;  // first centre of each zoom
  };
  // Pixel (75, 50) of 100 is (0.75, 0.5). Across half_crop that is (0.75 - 0.5) / 0.5 = 0.5, and
  // 0.5 down it; corner then maps both to 0.6 + 0.5 * 0.4 = 0.8.
  const NormRect half_crop{0.5, 0.0, 0.5, 1.0};
  const NormRect corner{0.6, 0.6, 0.4, 0.4};
  // The end is clamped to the list, but a zoom keeps at least 700 ms, room for both 350 ms ramps.
  // A click at 2.9 s opens at 2.6 s and would close at 4.7 s: a 4 s list cuts that to 4 s, while a
  // 3 s list gives 3.3 s. A source moment used by two items yields a zoom at both timeline
  // positions.
  const std::vector<Case> cases = {
      {"starts at 0", {screen_item(0, 0, 60 * kS)}, 60 * kS, {click(200 * kMs, 0, 0)}, 100, 100, {{0, 2 * kS}}, {{0, 0}}},
      {"past a short list", {screen_item(0, 0, 60 * kS)}, 3 * kS, {click(2900 * kMs, 0, 0)}, 100, 100,
       {{2600 * kMs, 3300 * kMs}}, {{0, 0}}},
      {"ends with the list", {screen_item(0, 0, 60 * kS)}, 4 * kS, {click(2900 * kMs, 0, 0)}, 100, 100,
       {{2600 * kMs, 4 * kS}}, {{0, 0}}},
      {"outside the crop", {screen_item(0, 0, 60 * kS, true, half_crop)}, 60 * kS, {click(kS, 10, 10)}, 100, 100, {}, {}},
      {"inside the crop, then placed", {screen_item(0, 0, 60 * kS, true, half_crop, corner)}, 60 * kS,
       {click(kS, 75, 50)}, 100, 100, {{700 * kMs, 2800 * kMs}}, {{0.6 + 0.5 * 0.4, 0.6 + 0.5 * 0.4}}},
      {"disabled item", {screen_item(0, 0, 60 * kS, false)}, 60 * kS, {click(kS, 1, 1)}, 100, 100, {}, {}},
      {"end of the source excluded", {screen_item(0, 0, 10 * kS)}, 60 * kS, {click(10 * kS, 1, 1)}, 100, 100, {}, {}},
      {"NaN is outside", {screen_item(0, 0, 10 * kS)}, 60 * kS, {click(kS, std::nan(""), 1)}, 100, 100, {}, {}},
      {"zero size counts as one", {screen_item(0, 0, 60 * kS)}, 60 * kS, {click(kS, 1, 0)}, 0, 0,
       {{700 * kMs, 2800 * kMs}}, {{1, 0}}},
      {"one click on two items", {screen_item(0, 0, 20 * kS), screen_item(30 * kS, 0, 20 * kS)}, 60 * kS,
       {click(kS, 50, 50)}, 100, 100, {{700 * kMs, 2800 * kMs}, {30700 * kMs, 32800 * kMs}}, {{0.5, 0.5}, {0.5, 0.5}}},
  };
  for (const auto& c : cases) {
    const auto list = zoom_list(c.items, c.duration);
    const auto items = auto_zoom_items(list, c.clicks, c.w, c.h);
    ASSERT_EQ(items.size(), c.spans.size()) << c.what;
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].timeline, c.spans[i]) << c.what;
      const auto& z = std::get<Zoom>(items[i].kind);
      EXPECT_NEAR(z.center_x[0].value, c.centres[i].first, 1e-12) << c.what;
      EXPECT_NEAR(z.center_y[0].value, c.centres[i].second, 1e-12) << c.what;
      // The outer scale keyframes must follow the clamped span, or the zoom would begin or end
      // part-way through a ramp.
      EXPECT_EQ(times(z.scale).front(), c.spans[i].start_ns) << c.what;
      EXPECT_EQ(times(z.scale).back(), c.spans[i].end_ns) << c.what;
    }
  }
  // Without a SCREEN track there is nothing to follow.
  auto no_screen = zoom_list({screen_item(0, 0, 60 * kS)}, 60 * kS);
  no_screen.tracks.pop_back();
  EXPECT_TRUE(auto_zoom_items(no_screen, std::vector<ClickEvent>{click(kS, 1, 1)}, 100, 100).empty());
}

}  // namespace edl_edits_test
