/*
 * Pins the text and numbers from which the renderer's FFmpeg filters are built, without running
 * FFmpeg. Keyframes become nested or balanced conditions over a time variable, layers become crop
 * and output rectangles, and transitions become time windows on the timeline. The crossfade test
 * then follows such windows to the items that meet at a cut. Expressions are compared character by
 * character, so a change in number format or bracketing fails here even if its value stays the
 * same.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/render/expr.hpp"
#include "media/tests/edl_builders.hpp"

namespace render_expr_test {

using namespace edl_builders;
using namespace media::render;
using contracts::media::Easing;
using contracts::media::EdlItem;
using contracts::media::EdlTrack;
using contracts::media::EdlTrackKind;

constexpr std::int64_t kS = 1'000'000'000;

// Takes seconds and stores nanoseconds. The easing governs the stretch from this keyframe to the
// next one.
Keyframe kf(double at_s, double v, Easing e = Easing::Linear) {
  return {static_cast<std::int64_t>(at_s * 1e9), v, e};
}

TEST(RenderExpr, KeyframeExpressions) {
  EXPECT_EQ(keyframe_expr({}, "t"), "0");
  const std::vector<Keyframe> one{kf(1.5, 2)};
  // One keyframe is a constant: both branches hold the same value.
  EXPECT_EQ(keyframe_expr(one, "t"), "if(lt(t,1.500000),2.000000,2.000000)");
  const std::vector<Keyframe> two{kf(0, 0.1), kf(2, 0.5, Easing::Hold)};
  // Before the first key its value holds, between keys the value is interpolated, and after the
  // last key that one's value holds. At t = 1 this gives 0.1 + 0.4 * (1 / 2) = 0.3. The Hold on
  // the last key has no stretch to act on.
  EXPECT_EQ(keyframe_expr(two, "t"),
            "if(lt(t,0.000000),0.100000,if(lt(t,2.000000),(0.100000+(0.400000)*((t-0.000000)/2.000000)),0.500000))");
  // The order in the list does not matter; keys are taken by time.
  const std::vector<Keyframe> reversed{two[1], two[0]};
  EXPECT_EQ(keyframe_expr(reversed, "t"), keyframe_expr(two, "t"));
  const std::vector<Keyframe> eased{kf(1, 0, Easing::EaseInOut), kf(3, 1)};
  // The curve is u*u*(3-2u) with u = (it-1)/2: halfway, at it = 2, u is 0.5 and the value 0.25 * 2
  // = 0.5. The variable's name is put in as given.
  EXPECT_EQ(keyframe_expr(eased, "it"),
            "if(lt(it,1.000000),0.000000,if(lt(it,3.000000),(0.000000+(1.000000)*(((it-1.000000)/2.000000)*((it-1.000000)/"
            "2.000000)*(3-2*((it-1.000000)/2.000000)))),1.000000))");
  // A hold, and two keyframes at one instant, are steps.
  const std::vector<Keyframe> steps{kf(0, 1, Easing::Hold), kf(1, 2), kf(1, 3)};
  // Up to 1 s the hold keeps 1. The inner test for the same instant can no longer be true, so from
  // 1 s on the last key's 3 holds, and no division by the zero-length stretch is written.
  EXPECT_EQ(keyframe_expr(steps, "t"),
            "if(lt(t,0.000000),1.000000,if(lt(t,1.000000),1.000000,if(lt(t,1.000000),2.000000,3.000000)))");
}

TEST(RenderExpr, LongListsAreBalancedTrees) {
  std::vector<Keyframe> keys;
  // 24 keys is the longest list still written nested; the 25th, added below, switches to the tree.
  // Both sides of the limit are checked.
  for (int i = 0; i < 24; ++i) keys.push_back(kf(i, i % 3));
  EXPECT_EQ(keyframe_expr(keys, "t"), keyframe_expr_nested(keys, "t"));
  keys.push_back(kf(24, 1));
  EXPECT_EQ(keyframe_expr(keys, "t"), keyframe_expr_balanced(keys, "t"));
  const std::vector<Keyframe> three{kf(0, 0), kf(1, 1), kf(2, 1)};
  // The root splits at the middle key, 1 s, and each half tests its own keys. The equal values at
  // 1 s and 2 s become a plain constant with no interpolation.
  EXPECT_EQ(keyframe_expr_balanced(three, "t"),
            "if(lt(t,1.000000),if(lt(t,0.000000),0.000000,(0.000000+(1.000000)*((t-0.000000)/1.000000))),"
            "if(lt(t,2.000000),1.000000,1.000000))");
  // Depth stays logarithmic: 1000 keyframes nest about ten conditions deep.
  std::vector<Keyframe> many;
  for (int i = 0; i < 1000; ++i) many.push_back(kf(i * 0.01, i));
  const std::string e = keyframe_expr(many, "t");
  int depth = 0, deepest = 0;
  for (char c : e) {
    // Counts open brackets, those of arithmetic included, so the bound of 40 leaves room for
    // several per level. A nested chain of 1000 keys would go far beyond it.
    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    deepest = std::max(deepest, depth);
  }
  EXPECT_LT(deepest, 40);

  const std::vector<Branch> b{{"c1", "e1"}, {"c2", "e2"}, {"c3", "e3"}};
  // The last branch is the outermost, so it wins when several conditions hold; 1 is the value when
  // none does.
  EXPECT_EQ(select_expr(b, "1"), "if(c3,e3,if(c2,e2,if(c1,e1,1)))");
  // The same priority without deep nesting: slot 0 starts at the default, each true branch
  // overwrites it from left to right, and ld(0) reads what the last one left.
  EXPECT_EQ(select_balanced(b, "1"), "(st(0,1);((if(c1,st(0,e1));if(c2,st(0,e2)));if(c3,st(0,e3)));ld(0))");
  const std::vector<std::string> f{"a", "b", "c", "d"};
  EXPECT_EQ(product_expr(f), "a*b*c*d");
  EXPECT_EQ(product_balanced(f), "((a*b)*(c*d))");
  // 1 is the neutral factor, so an empty list changes nothing it is multiplied with.
  EXPECT_EQ(product_expr({}), "1");
}

TEST(RenderExpr, Geometry) {
  struct Case {
    std::uint32_t sw, sh, cw, ch;
    std::optional<NormRect> crop, placement;
    // Crop x, y, width and height in source pixels, then x, y, width and height on the canvas.
    LayerGeometry want;
  };
  // The crop takes the target's shape out of the middle of the source, with even sizes. First
  // case: 1080 * 1080 / 1920 = 607.5 gives 608, and x is (1920 - 608) / 2 = 656. Fifth case: the
  // box is 270 x 480, so 720 * 270 / 480 = 405 goes down to 404, and x is (1280 - 404) / 2 = 438.
  // An unknown source size gives the smallest crop, 2 x 2.
  const std::vector<Case> cases{
      {1920, 1080, 1080, 1920, {}, {}, {656, 0, 608, 1080, 0, 0, 1080, 1920}},
      {1921, 1080, 1920, 1080, {}, {}, {1, 0, 1920, 1080, 0, 0, 1920, 1080}},
      {1280, 720, 1080, 1920, {}, NormRect{0.62, 0.7, 0.34, 0.2}, {297, 0, 686, 720, 670, 1344, 366, 384}},
      {0, 0, 1080, 1920, {}, {}, {0, 0, 2, 2, 0, 0, 1080, 1920}},
      {1280, 720, 1080, 1920, {}, NormRect{0.7, 0.7, 0.25, 0.25}, {438, 0, 404, 720, 756, 1344, 270, 480}},
      // A crop beyond the source is held inside it; a placement past the canvas keeps its position.
      {1000, 1000, 500, 500, NormRect{0.9, 0.9, 0.5, 0.5}, NormRect{-0.5, 1.2, 3, 3}, {500, 500, 500, 500, -250, 600, 500, 500}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(geometry(c.sw, c.sh, c.cw, c.ch, c.crop, c.placement), c.want) << c.sw << "x" << c.sh;
  }
}



contracts::media::Transition tr(TransitionStyle s, std::uint32_t ms) { return {s, ms}; }

// Items made with it share one track id and keep the default source range; the tests below vary
// their places on the timeline.
contracts::media::Media media() {
  contracts::media::Media m;
  m.track_id = "cam";
  return m;
}

TEST(RenderExpr, TransitionWindows) {
  EditDecisionList list;
  list.duration_ns = 10 * kS;
  list.tracks = {
      track(EdlTrackKind::Transitions,
            {item("a", 40 * kMs, 100 * kMs, tr(TransitionStyle::Fade, 30)),
             item("b", 4700 * kMs, 5300 * kMs, tr(TransitionStyle::DipToBlack, 600)),
             item("c", 9900 * kMs, 9960 * kMs, tr(TransitionStyle::Fade, 5000)),
             item("d", 5 * kS, 6 * kS, tr(TransitionStyle::Crossfade, 500), false)}),
      track(EdlTrackKind::Overlays, {item("e", 3 * kS, 4 * kS, tr(TransitionStyle::Crossfade, 400))}),
      track(EdlTrackKind::Transitions, {item("f", 2 * kS, 3 * kS, tr(TransitionStyle::Fade, 400))}, true),
  };
  // Windows are centred on their item: "b" is 5 s ± 300 ms, "e" 3.5 s ± 200 ms. The fades near an
  // end of the timeline are set flush with it, "a" lengthened from 30 to 100 ms and "c" cut from
  // 5000 to 1000 ms. "d" is switched off and "f" sits on a hidden track, so both drop out.
  const std::vector<ActiveTransition> want{{TransitionStyle::Fade, {0, 100 * kMs}},
                                           {TransitionStyle::DipToBlack, {4700 * kMs, 5300 * kMs}},
                                           {TransitionStyle::Fade, {9 * kS, 10 * kS}},
                                           {TransitionStyle::Crossfade, {3300 * kMs, 3700 * kMs}}};
  // The result follows the order of tracks and items, not time: the window at 3.3 s comes last.
  EXPECT_EQ(active_transitions(list), want);

  // A timeline shorter than the transition clips the window; an empty timeline drops it.
  list.duration_ns = 300 * kMs;
  list.tracks = {track(EdlTrackKind::Transitions, {item("a", 0, 10 * kMs, tr(TransitionStyle::Fade, 1000))})};
  EXPECT_EQ(active_transitions(list), (std::vector<ActiveTransition>{{TransitionStyle::Fade, {0, 300 * kMs}}}));
  list.duration_ns = 0;
  EXPECT_TRUE(active_transitions(list).empty());
}

TEST(RenderExpr, CrossfadeBlends) {
  EditDecisionList list;
  list.duration_ns = 20 * kS;
  list.tracks = {
      track(EdlTrackKind::Webcam, {item("m1", 0, 5 * kS, media()), item("m2", 5 * kS, 10 * kS, media()),
                                   item("m3", 10 * kS + 3 * kMs, 15 * kS, media())},
            true),
      track(EdlTrackKind::Audio, {item("s1", 14940 * kMs, 15 * kS, media()), item("s2", 15 * kS, 15060 * kMs, media())}),
      track(EdlTrackKind::Transitions, {item("x", 4800 * kMs, 5200 * kMs, tr(TransitionStyle::Crossfade, 800)),
                                        item("y", 9800 * kMs, 10200 * kMs, tr(TransitionStyle::Crossfade, 400)),
                                        item("z", 14900 * kMs, 15100 * kMs, tr(TransitionStyle::Crossfade, 400))}),
  };
  // "x" is centred on the cut at 5 s between m1 and m2. "y" meets the gap after m2, and "z" meets
  // the short sound items at 15 s.
  const auto blends = crossfade_blends(list);
  // The hidden webcam track still blends; the 3-ms gap is no cut; 60-ms items are too short.
  ASSERT_EQ(blends.size(), 2u);
  // The pair is the time added before the item and after it. The 800 ms are split evenly over the
  // cut, so m1 runs on for 400 ms and m2 starts 400 ms early.
  EXPECT_EQ(blends.at("m1"), (Blend{0, 400 * kMs}));
  EXPECT_EQ(blends.at("m2"), (Blend{400 * kMs, 0}));
}

TEST(RenderExpr, SubtitlesFilter) {
  // Both names are relative, so they resolve against the folder FFmpeg runs in.
  EXPECT_EQ(subtitles_filter("textos.ass", true), "subtitles=textos.ass:fontsdir=fuentes");
  EXPECT_EQ(subtitles_filter("textos.ass", false), "subtitles=textos.ass");
}

}  // namespace render_expr_test
