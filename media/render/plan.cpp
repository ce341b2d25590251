/*
 * Builds the FFmpeg inputs and filter graph that render an edit list. The picture starts as a
 * black canvas labelled [c0], and each pass reads the current label and writes the next, so the
 * order of calls decides what covers what. Media items add inputs through concat lists written to
 * the work folder, numbered by a counter that picture and sound share. Sound is assembled
 * separately, item by item, then mixed, processed and cut to the list's duration. The statements
 * are finally joined into one graph ending in [vout] and [aout], and the first failure stops the
 * plan.
 */
#include "media/render/plan.hpp"

#include <algorithm>
#include <cmath>

#include "core/proc/tools.hpp"
#include "media/edl/edl.hpp"
#include "media/overlays/overlays.hpp"
#include "media/render/expr.hpp"
#include "media/session/probe.hpp"
#include "media/session/text.hpp"
#include "media/subs/ass.hpp"

namespace media::render {

namespace {

using contracts::AppError;
using contracts::fail;
using contracts::media::EdlItem;
using contracts::media::EdlTrackKind;
using contracts::media::MaskEffect;
using contracts::media::WebcamShape;
using session::decimal;
using session::fixed6;
using session::seconds6;

// Extra material requested from an input, 250 ms, so that the trim filters in the graph make the
// exact cut and not the reader.
constexpr std::int64_t kInputPadNs = 250'000'000;
// The closing black is prolonged by this much, so the picture does not flash back after the fade's
// last moment.
constexpr std::int64_t kClosingTailNs = 500'000'000;
// Longest audio fade at a joined cut; a longer picture blend still fades its sound within 80 ms.
constexpr std::int64_t kAudioFadeNs = 80'000'000;

// Alpha with corner radius 12% of the shorter side. Pixels in a corner square are kept if they lie
// within the radius of its inner point. In a 200 × 100 layer the radius is 12, and pixel (0,0) is
// about 17 away from that point, so it is transparent.
constexpr std::string_view kRoundedMask =
    "if(gt(abs(X-W/2),W/2-min(W,H)*0.12)*gt(abs(Y-H/2),H/2-min(W,H)*0.12),if(lte(hypot(abs(X-W/2)-(W/2-min(W,H)*0.12),"
    "abs(Y-H/2)-(H/2-min(W,H)*0.12)),min(W,H)*0.12),255,0),255)";
// The circle's diameter is the shorter side, so a wide layer loses both its left and right ends.
constexpr std::string_view kCircleMask = "if(lte(hypot(X-W/2,Y-H/2),min(W,H)/2),255,0)";

bool picture_track(EdlTrackKind k) {
  return k == EdlTrackKind::Video || k == EdlTrackKind::Screen || k == EdlTrackKind::Webcam;
}

// The largest keyframe value, never below 0 (values that are not numbers ignored).
double largest(const std::vector<contracts::media::Keyframe>& keys) {
  double m = 0;
  for (const auto& k : keys) {
    if (!std::isnan(k.value)) m = std::max(m, k.value);
  }
  return m;
}

// A mask's patch keeps one size for its whole life, taken from the largest keyframe, because the
// crop filter fixes its output size at the start. The result is even, at least 8 unless the canvas
// is smaller: 0.101 of 1080 gives 109, then 108.
std::uint32_t patch_size(double largest_value, std::uint32_t canvas) {
  const std::uint32_t v = std::max(even_down(std::max(subs::round_u32(largest_value * canvas), 2u)), 8u);
  return std::min(v, even_down(canvas));
}

// Collects the state of one plan. W, H, the two strings, the transitions and the blends must be
// filled in before the passes run, as they read them without checking. The input must outlive the
// builder, which holds a reference to it.
struct Builder {
  explicit Builder(const PlanInput& input) : in(input) {}
  const PlanInput& in;
  std::vector<std::string> statements;
  // Index of the next FFmpeg input. It must rise by exactly one per group appended to out.inputs,
  // or the [n:v] and [n:a] labels would point at the wrong file.
  std::uint64_t n = 0;
  // Number of the current picture label. A pass reads [c k], writes [c k+1] and then increments
  // it; a pass that adds no statement must leave it alone, or the chain breaks.
  std::uint64_t k = 0;
  std::uint64_t images_drawn = 0;  // pictures laid over so far, for their labels
  RenderPlan out;
  std::uint32_t W = 0, H = 0;
  std::string fps_s, dur_s;
  std::vector<ActiveTransition> transitions;
  std::unordered_map<std::string, Blend> blends;

  std::string c(std::uint64_t i) const { return "[c" + decimal(i) + "]"; }

  // Items that take part in no crossfade get zero head and tail, so callers need no special case.
  Blend blend_of(const EdlItem& item) const {
    const auto it = blends.find(item.id);
    return it == blends.end() ? Blend{} : it->second;
  }

  struct Source {
    const contracts::capture::Track* track = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  // The session track of a media item and its picture size.
  contracts::Result<Source> source_of(const contracts::media::Media& media) const {
    auto st = in.index.track(media.track_id);
    if (!st) return fail(std::move(st.error()));
    auto dims = source_dims(in.index, **st);
    if (!dims) return fail(std::move(dims.error()));
    return Source{*st, dims->first, dims->second};
  }

  // Lays the media items on the canvas in track order and then item order, later ones on top. Any
  // item whose source cannot be resolved fails the whole plan.
  contracts::Status video_layers() {
    for (const auto& track : in.list.tracks) {
      if (track.hidden || !picture_track(track.kind)) continue;
      for (const auto& item : track.items) {
        const auto* media = std::get_if<contracts::media::Media>(&item.kind);
        if (!item.enabled || !media) continue;
        auto src = source_of(*media);
        if (!src) return fail(std::move(src.error()));
        const LayerGeometry g = geometry(src->width, src->height, W, H, media->crop, media->placement);
        const Blend b = blend_of(item);
        // The layer is shown for longer than its item when blended: an item from 5 to 8 s with 0.3
        // s of head and tail runs from 4.7 to 8.3 s.
        const std::int64_t s_ext = edl::sat_sub(item.timeline.start_ns, b.head_ns);
        const std::int64_t e_ext = edl::sat_add(item.timeline.end_ns, b.tail_ns);
        // Reads just the item's own source range; the added head and tail are made from still
        // frames below, not from further material.
        auto group = media_input(in.index, *src->track, media->source, in.work, n);
        if (!group) return fail(std::move(group.error()));
        out.inputs.insert(out.inputs.end(), group->begin(), group->end());
        const std::string len_s =
            seconds6(std::max<std::int64_t>(edl::sat_sub(item.timeline.end_ns, item.timeline.start_ns), 0));
        const std::string ext_s = seconds6(std::max<std::int64_t>(edl::sat_sub(e_ext, s_ext), 0));
        std::string pad;
        // The first and last frames are repeated to fill the overlap, so a blend works even where
        // the recording has nothing before or after the cut.
        if (b.head_ns >= 1 || b.tail_ns >= 1) {
          pad = ",tpad=start_mode=clone:start_duration=" + seconds6(b.head_ns) +
                ":stop_mode=clone:stop_duration=" + seconds6(b.tail_ns);
        }
        const std::string ow = decimal(g.out_w), oh = decimal(g.out_h);
        // Trimming comes before the padding, so the repeated frames start exactly at the item's
        // end. Scaling up to cover the output and then cropping gives the exact size without
        // distortion.
        std::string chain = "[" + decimal(n) + ":v]fps=" + fps_s + ":start_time=0,trim=duration=" + len_s + pad +
                            ",crop=" + decimal(g.crop_w) + ":" + decimal(g.crop_h) + ":" + decimal(g.crop_x) + ":" +
                            decimal(g.crop_y) + ",scale=" + ow + ":" + oh +
                            ":force_original_aspect_ratio=increase:flags=lanczos,crop=" + ow + ":" + oh + ",setsar=1";
        const std::string L = "v" + decimal(n);
        // The shape is drawn as a separate grey picture and merged as alpha. It has to last for
        // the extended length, not the item's own, to cover the blended ends as well.
        if (media->shape && *media->shape != WebcamShape::Rectangle) {
          statements.push_back(chain + ",format=yuva420p[" + L + "s]");
          statements.push_back("color=c=black:s=" + ow + "x" + oh + ":r=" + fps_s + ":d=" + ext_s +
                               ",format=gray,geq=lum='" +
                               std::string(*media->shape == WebcamShape::Rounded ? kRoundedMask : kCircleMask) + "'[" +
                               L + "m]");
          chain = "[" + L + "s][" + L + "m]alphamerge";
        }
        // The incoming item fades in over the one below, across twice the head: with 0.3 s around
        // a cut at 5 s, from 4.7 to 5.3 s. The outgoing item needs no fade, since it stays visible
        // underneath until its tail ends.
        if (b.head_ns > 0) {
          chain += ",format=yuva420p,fade=t=in:st=0:d=" + seconds6(edl::sat_add(b.head_ns, b.head_ns)) + ":alpha=1";
        }
        // The shift to the timeline comes after the fade, whose start of 0 is counted from the
        // layer's own beginning.
        statements.push_back(chain + ",setpts=PTS+" + seconds6(s_ext) + "/TB[" + L + "]");
        // With eof_action=pass the canvas continues unchanged once the layer has run out of
        // frames.
        statements.push_back(c(k) + "[" + L + "]overlay=x=" + decimal(g.pos_x) + ":y=" + decimal(g.pos_y) +
                             ":eof_action=pass:enable='between(t," + seconds6(s_ext) + "," + seconds6(e_ext) + ")'" +
                             c(k + 1));
        ++n;
        ++k;
      }
    }
    return {};
  }

  // Every enabled mask of every track: hiding a track or putting a mask on another kind of track
  // never exports the material unmasked.
  void masks() {
    for (const auto& track : in.list.tracks) {
      for (const auto& item : track.items) {
        const auto* mask = std::get_if<contracts::media::Mask>(&item.kind);
        if (!item.enabled || !mask) continue;
        const std::uint32_t bw = patch_size(largest(mask->w), W);
        const std::uint32_t bh = patch_size(largest(mask->h), H);
        const std::string X = keyframe_expr(mask->x, "t"), Wk = keyframe_expr(mask->w, "t");
        const std::string Y = keyframe_expr(mask->y, "t"), Hk = keyframe_expr(mask->h, "t");
        // The patch is centred on the mask's centre and held inside the canvas. With W = 1920, x =
        // 0.5 and w = 0.25 the patch is 480 wide and its left edge is (0.5 + 0.125) * 1920 - 240 =
        // 960. If w shrinks later, the patch keeps its size and covers more than the mask.
        const std::string xe = "max(0,min(" + decimal(W - bw) + ",((" + X + ")+(" + Wk + ")/2)*" + decimal(W) + "-" +
                               decimal(bw / 2) + "))";
        const std::string ye = "max(0,min(" + decimal(H - bh) + ",((" + Y + ")+(" + Hk + ")/2)*" + decimal(H) + "-" +
                               decimal(bh / 2) + "))";
        const float s = std::clamp(mask->strength, 0.0f, 1.0f);
        std::string effect;
        switch (mask->effect) {
          case MaskEffect::Solid:
            effect = "drawbox=x=0:y=0:w=iw:h=ih:color=black:t=fill";
            break;
          case MaskEffect::Blur:
            // Strength 0 still blurs with sigma 8, and strength 1 reaches 48.
            effect = "gblur=sigma=" + fixed6(static_cast<double>(s) * 40.0 + 8.0) + ":steps=2";
            break;
          case MaskEffect::Pixelate: {
            // The block grows with the patch: strength 0.5 on a patch whose shorter side is 240
            // gives 0.5 * 240 / 3 + 8 = 48 pixels. Strength 0 still leaves blocks of 8.
            const std::int64_t block =
                std::max<std::int64_t>(subs::round_i64(static_cast<double>(s) * std::min(bw, bh) / 3.0 + 8.0), 4);
            const std::string bs = decimal(block);
            // Averages the patch down to one pixel per block, then enlarges it without smoothing.
            // The floor of 2 keeps a small patch from shrinking to nothing.
            effect = "scale='max(2,trunc(iw/" + bs + "))':'max(2,trunc(ih/" + bs + "))':flags=area,scale=" +
                     decimal(bw) + ":" + decimal(bh) + ":flags=neighbor";
            break;
          }
        }
        const std::string K = "c" + decimal(k);
        // A label can be consumed once, so the canvas is split: one copy stays whole, the other is
        // cut to the patch and altered.
        statements.push_back("[" + K + "]split[" + K + "a][" + K + "b]");
        statements.push_back("[" + K + "b]crop=" + decimal(bw) + ":" + decimal(bh) + ":x='" + xe + "':y='" + ye + "'," +
                             effect + "[" + K + "p]");
        // Uses the same position expressions as the crop, so the altered patch lands exactly where
        // it was taken from. The quotes protect the commas inside them.
        statements.push_back("[" + K + "a][" + K + "p]overlay=x='" + xe + "':y='" + ye +
                             "':eof_action=pass:enable='between(t," + seconds6(item.timeline.start_ns) + "," +
                             seconds6(item.timeline.end_ns) + ")'" + c(k + 1));
        ++k;
      }
    }
  }

  std::vector<const EdlItem*> overlay_items() const {
    std::vector<const EdlItem*> items;
    for (const auto& track : in.list.tracks) {
      if (track.hidden || track.kind != EdlTrackKind::Overlays) continue;
      for (const auto& item : track.items) {
        if (item.enabled) items.push_back(&item);
      }
    }
    return items;
  }

  // Carries recorded clicks from source time and source pixels to list time and canvas fractions,
  // through each enabled item of the Screen tracks. One click can yield several points when
  // several items show the same source range.
  contracts::Status click_highlights(const std::vector<const EdlItem*>& overlays) {
    const contracts::media::CursorHighlight* first = nullptr;
    std::vector<subs::ClickPoint> points;
    for (const auto* cursor_item : overlays) {
      const auto* cursor = std::get_if<contracts::media::CursorHighlight>(&cursor_item->kind);
      if (!cursor) continue;
      // All points go into one subtitle document, so the first highlight's colour and radius apply
      // to every one of them.
      if (!first) first = cursor;
      for (const auto& track : in.list.tracks) {
        if (track.kind != EdlTrackKind::Screen) continue;
        for (const auto& item : track.items) {
          const auto* media = std::get_if<contracts::media::Media>(&item.kind);
          if (!item.enabled || !media) continue;
          auto src = source_of(*media);
          if (!src) return fail(std::move(src.error()));
          const double sw = std::max<std::uint32_t>(src->width, 1), sh = std::max<std::uint32_t>(src->height, 1);
          for (const auto& e : in.clicks) {
            if (e.at_ns < media->source.start_ns || e.at_ns >= media->source.end_ns) continue;
            // A click at 12.5 s in a source range starting at 10 s, placed at 3 s on the timeline,
            // appears at 5.5 s.
            const std::int64_t t = edl::sat_add(e.at_ns - media->source.start_ns, item.timeline.start_ns);
            if (t < cursor_item->timeline.start_ns || t >= cursor_item->timeline.end_ns) continue;
            // Positions are fractions of the source, then of the crop, then of the canvas. 0.6 in
            // a crop with x = 0.5 and w = 0.5 becomes 0.2, and a placement with x = 0.25 and w =
            // 0.5 puts it at 0.35.
            double px = e.x_physical / sw, py = e.y_physical / sh;
            if (media->crop) {
              px = (px - media->crop->x) / std::max(media->crop->w, 0.000001);
              py = (py - media->crop->y) / std::max(media->crop->h, 0.000001);
            }
            // Written as a negated test so that NaN is rejected too, along with clicks outside the
            // crop.
            if (!(px >= 0 && px <= 1 && py >= 0 && py <= 1)) continue;
            const NormRect q = media->placement.value_or(NormRect{0, 0, 1, 1});
            points.push_back({t, px * q.w + q.x, py * q.h + q.y});
          }
        }
      }
    }
    if (points.empty() || !first) return {};
    // The graph refers to the file by its bare name, so FFmpeg has to run with the work folder as
    // its current directory.
    auto written = in.work.write("clics.ass", subs::click_highlight_ass(points, W, H, first->color, first->radius_rel));
    if (!written) return fail(std::move(written.error()));
    statements.push_back(c(k) + "subtitles=clics.ass" + c(k + 1));
    ++k;
    return {};
  }

  contracts::Status regions() {
    const auto colors = overlays::brand_colors(in.brand);
    const auto doc = overlays::region_highlight_ass(in.list, W, H, colors.accent);
    // Without a document there is nothing to draw, and the label counter stays where it was.
    if (!doc) return {};
    auto written = in.work.write("regiones.ass", *doc);
    if (!written) return fail(std::move(written.error()));
    statements.push_back(c(k) + "subtitles=regiones.ass" + c(k + 1));
    ++k;
    return {};
  }

  // Gathers every zoom item into one zoompan filter. Where items overlap in time, the later one in
  // the list wins, and the same branch then supplies scale and centre because the three lists are
  // filled together.
  void zoom(const std::vector<const EdlItem*>& overlays) {
    std::vector<Branch> z, zx, zy;
    for (const auto* item : overlays) {
      const auto* zoom = std::get_if<contracts::media::Zoom>(&item->kind);
      if (!zoom) continue;
      // zoompan offers the input time as "it", not "t", so the conditions and keyframes here are
      // written with that name.
      const std::string cond =
          "between(it," + seconds6(item->timeline.start_ns) + "," + seconds6(item->timeline.end_ns) + ")";
      z.emplace_back(cond, keyframe_expr(zoom->scale, "it"));
      zx.emplace_back(cond, zoom->center_x.empty() ? "0.5" : keyframe_expr(zoom->center_x, "it"));
      zy.emplace_back(cond, zoom->center_y.empty() ? "0.5" : keyframe_expr(zoom->center_y, "it"));
    }
    if (z.empty()) return;
    // The scale is held between 1 and 8, and the view is kept inside the picture. At width 1920
    // and zoom 2, centre 0.5 starts the view at 480, while centre 0.1 would give -288 and is held
    // at 0. With d=1 each input frame gives one output frame, which preserves the speed.
    statements.push_back(c(k) + "zoompan=z='max(1,min(8," + select_expr(z, "1") +
                         "))':x='max(0,min(iw-iw/zoom,(" + select_expr(zx, "0.5") +
                         ")*iw-iw/zoom/2))':y='max(0,min(ih-ih/zoom,(" + select_expr(zy, "0.5") +
                         ")*ih-ih/zoom/2))':d=1:s=" + decimal(W) + "x" + decimal(H) + ":fps=" + fps_s + c(k + 1));
    ++k;
  }

  void transition_clips() {
    const std::int64_t D = in.list.duration_ns;
    for (std::size_t j = 0; j < transitions.size(); ++j) {
      const auto& t = transitions[j];
      // Crossfades are already drawn by the media layers through their blends and need no black
      // clip.
      if (t.style == contracts::media::TransitionStyle::Crossfade) continue;
      const std::int64_t s = t.window.start_ns, e = t.window.end_ns;
      const std::int64_t len = std::max<std::int64_t>(edl::sat_sub(e, s), 0);
      const bool fade = t.style == contracts::media::TransitionStyle::Fade;
      std::string filter;
      std::int64_t clip = len;
      // Opening fade: the black starts opaque and its alpha fades out, revealing the picture.
      if (fade && s == 0) {
        filter = "fade=t=out:st=0:d=" + seconds6(len) + ":alpha=1";
      } else if (fade && e >= D) {
        filter = "fade=t=in:st=0:d=" + seconds6(len) + ":alpha=1";
        clip = edl::sat_add(len, kClosingTailNs);
      } else {
        // Everything else dips to black: the clip fades in for the first half and out for the
        // second, so a 400 ms window is fully black at 200 ms.
        const std::string h = seconds6(len / 2);
        filter = "fade=t=in:st=0:d=" + h + ":alpha=1,fade=t=out:st=" + h + ":d=" + h + ":alpha=1";
      }
      // The fades count from the clip's own start, so the clip is moved to its place on the
      // timeline after them.
      statements.push_back("color=c=black:s=" + decimal(W) + "x" + decimal(H) + ":r=" + fps_s + ":d=" + seconds6(clip) +
                           ",format=yuva420p," + filter + ",setpts=PTS+" + seconds6(s) + "/TB[tr" + decimal(j) + "]");
      statements.push_back(c(k) + "[tr" + decimal(j) + "]overlay=eof_action=pass:enable='between(t," + seconds6(s) +
                           "," + seconds6(edl::sat_add(s, clip)) + ")'" + c(k + 1));
      ++k;
    }
  }

  // A staged picture looped over the whole render, laid over the picture where `enable` holds, at
  // (x, y) plus whatever centres it in its box.
  void picture(const StagedImage& image, std::int64_t x, std::int64_t y, const std::string& enable, double opacity) {
    const std::string label = "[im" + decimal(images_drawn++) + "]";
    // The PNG is decoded once and its single frame repeated; setpts then stamps the repeats at the
    // render's frame rate so they advance in time.
    std::string chain = "movie=" + image.file + ",loop=loop=-1:size=1,setpts=N/" + fps_s + "/TB,format=rgba";
    if (opacity < 1.0) chain += ",colorchannelmixer=aa=" + fixed6(opacity);
    statements.push_back(chain + label);
    // Centres the picture by its real size, which may be smaller than the box: 120 pixels in a box
    // 200 wide are moved 40 to the right of x.
    statements.push_back(c(k) + label + "overlay=x=" + decimal(x) + "+(" + decimal(image.box_w) +
                         "-overlay_w)/2:y=" + decimal(y) + "+(" + decimal(image.box_h) +
                         "-overlay_h)/2:eof_action=pass:enable='" + enable + "'" + c(k + 1));
    ++k;
  }

  void image_items(const std::vector<const EdlItem*>& overlays) {
    if (!in.images) return;
    for (const auto* item : overlays) {
      const auto* image = std::get_if<contracts::media::Image>(&item->kind);
      if (!image) continue;
      // Images that were not staged, such as those with zero opacity, are found missing here and
      // skipped.
      const StagedImage* staged = in.images->item(item->id);
      if (!staged) continue;
      const auto box = image_box(image->placement, W, H);
      const double opacity = std::clamp(static_cast<double>(image->opacity), 0.0, 1.0);
      picture(*staged, box.x, box.y,
              "between(t," + seconds6(item->timeline.start_ns) + "," + seconds6(item->timeline.end_ns) + ")", opacity);
    }
  }

  // Returns true when the logo was really laid down, which the text layer passes on to the
  // subtitle document.
  bool lower_third_logo() {
    if (!in.images || !in.images->logo) return false;
    const std::string enable = subs::lower_third_enable(in.list);
    if (enable.empty()) return false;
    const auto box = subs::lower_third_logo_box(W, H, in.brand, in.list.aspect);
    picture(*in.images->logo, box.x, box.y, enable, 1.0);
    return true;
  }

  contracts::Status text_layer(bool logo) {
    // Subtitles are burnt in when both the render settings and the list ask for it; the document
    // is still built otherwise, as it can hold other texts.
    const bool burn = in.settings.burn_subtitles && in.list.burn_subtitles;
    const std::string text = subs::ass_document(in.list, W, H, in.brand, burn, logo);
    // A document without a Dialogue line draws nothing, so no file or pass is added and burns_text
    // keeps its default.
    if (text.find("\nDialogue:") == std::string::npos) return {};
    out.burns_text = true;
    auto written = in.work.write("textos.ass", text);
    if (!written) return fail(std::move(written.error()));
    statements.push_back(c(k) + subtitles_filter("textos.ass", in.fonts) + c(k + 1));
    ++k;
    return {};
  }

  // Makes one stereo chain per audible item, mixes them and applies the list's sound settings.
  // Hiding an audio track does not silence it here: the track's and the item's muted flags do.
  contracts::Status audio() {
    const std::uint32_t R = std::max<std::uint32_t>(in.settings.audio_sample_rate, 8000);
    const std::string r = decimal(R);
    std::vector<std::string> labels;
    for (const auto& track : in.list.tracks) {
      if (track.kind != EdlTrackKind::Audio || track.muted) continue;
      for (const auto& item : track.items) {
        const auto* media = std::get_if<contracts::media::Media>(&item.kind);
        if (!item.enabled || !media || media->muted) continue;
        auto st = in.index.track(media->track_id);
        if (!st) return fail(std::move(st.error()));
        const Blend b = blend_of(item);
        // Continues the input numbering after the picture's inputs, in the same order as they are
        // appended to out.inputs.
        auto group = media_input(in.index, **st, media->source, in.work, n);
        if (!group) return fail(std::move(group.error()));
        out.inputs.insert(out.inputs.end(), group->begin(), group->end());
        const std::string label = "a" + decimal(n);
        // adelay takes milliseconds, so an item starting at 1.5 s is delayed by 1500.
        const std::int64_t delay = subs::round_i64(static_cast<double>(item.timeline.start_ns) / 1e6);
        const std::int64_t L = std::max<std::int64_t>(edl::sat_sub(item.timeline.end_ns, item.timeline.start_ns), 0);
        const std::int64_t half = L / 2;
        std::string fades;
        if (b.head_ns > 0) {
          // Unlike the picture, sound is not extended past the cut; it fades inside the item. The
          // limit of half the item keeps a fade in and a fade out from overlapping.
          fades += ",afade=t=in:st=0:d=" + seconds6(std::min({b.head_ns, half, kAudioFadeNs})) + ":curve=qsin";
        }
        if (b.tail_ns > 0) {
          const std::int64_t d = std::min({b.tail_ns, half, kAudioFadeNs});
          fades += ",afade=t=out:st=" + seconds6(L - d) + ":d=" + seconds6(d) + ":curve=qsin";
        }
        const double gain = std::clamp(static_cast<double>(media->gain_db), -60.0, 24.0);
        // The delay comes last because the trim and the fades count from the item's first sample;
        // put earlier, the fade in would fall on the silence.
        statements.push_back("[" + decimal(n) + ":a]" + in.index.audio_resample_filter(**st, R) +
                             ",atrim=duration=" + seconds6(L) +
                             ",aformat=sample_fmts=fltp:channel_layouts=stereo,volume=" + fixed6(gain) + "dB" + fades +
                             ",adelay=delays=" + decimal(delay) + ":all=1[" + label + "]");
        labels.push_back(label);
        ++n;
      }
    }
    std::vector<std::string> post;
    if (labels.empty()) {
      // With no audible item the graph still needs a sound stream, so silence of the full duration
      // takes the place of the mix and the processing is skipped.
      statements.push_back("anullsrc=r=" + r + ":cl=stereo,atrim=duration=" + dur_s + "[amix]");
    } else {
      if (labels.size() == 1) {
        statements.push_back("[" + labels.front() + "]anull[amix]");
      } else {
        std::string ins;
        for (const auto& l : labels) ins += "[" + l + "]";
        // normalize=0 keeps the items at their own level; amix would otherwise lower them
        // according to the number of inputs.
        statements.push_back(ins + "amix=inputs=" + decimal(labels.size()) + ":normalize=0:dropout_transition=0[amix]");
      }
      const auto& a = in.list.audio;
      if (a.noise_reduction > 0.01f) {
        // An amount of 0.5 gives 0.5 * 24 + 6 = 18 dB of reduction, and 1 or more gives 30.
        post.push_back("afftdn=nr=" + fixed6(std::min(static_cast<double>(a.noise_reduction), 1.0) * 24 + 6) + ":nf=-30");
      }
      if (a.normalize) {
        // loudnorm can deliver a higher sample rate than it received, so the resampler added below
        // has to follow it.
        post.push_back("loudnorm=I=" + fixed6(std::clamp(static_cast<double>(a.target_lufs), -30.0, -9.0)) +
                       ":TP=" + fixed6(std::clamp(static_cast<double>(a.limiter_ceiling_db), -9.0, -0.5)) + ":LRA=11");
      }
      // The layout is pinned after the resampler: FFmpeg 5.1 cannot otherwise choose the channel
      // layout of the link between the resampler and the limiter.
      post.push_back("aresample=" + r + ",aformat=channel_layouts=stereo");
      if (a.limiter) {
        // alimiter expects a linear level: a ceiling of -6 dB becomes 10^(-0.3), about 0.501.
        const double ceiling = std::clamp(static_cast<double>(a.limiter_ceiling_db), -9.0, -0.1);
        post.push_back("alimiter=limit=" + fixed6(std::pow(10.0, ceiling / 20.0)) +
                       ":level=disabled:attack=5:release=60");
      }
      // One gain factor per transition other than a crossfade, matching the black clips of the
      // picture. A factor is 1 outside its window, so multiplying them lets separate transitions
      // act independently.
      std::vector<std::string> envelope;
      const std::int64_t D = in.list.duration_ns;
      for (const auto& t : transitions) {
        if (t.style == contracts::media::TransitionStyle::Crossfade) continue;
        const double st = static_cast<double>(t.window.start_ns) / 1e9, et = static_cast<double>(t.window.end_ns) / 1e9;
        // The minimum of one millisecond keeps the expressions from dividing by zero.
        const double len = std::max(et - st, 0.001);
        if (t.style == contracts::media::TransitionStyle::Fade && t.window.start_ns == 0) {
          envelope.push_back("min(1,t/" + fixed6(len) + ")");
        } else if (t.style == contracts::media::TransitionStyle::Fade && t.window.end_ns >= D) {
          envelope.push_back("max(0,min(1,(" + fixed6(et) + "-t)/" + fixed6(len) + "))");
        } else {
          // Falls to silence at the middle and returns: in a window from 4.8 to 5.2 s, the gain at
          // 4.9 s is 0.1 / 0.2 = 0.5.
          envelope.push_back("if(between(t," + fixed6(st) + "," + fixed6(et) + "),min(1,abs(t-" +
                             fixed6((st + et) * 0.5) + ")/" + fixed6(len * 0.5) + "),1)");
        }
      }
      // Without eval=frame the volume would be computed once and the envelope would not move.
      if (!envelope.empty()) post.push_back("volume='" + product_expr(envelope) + "':eval=frame");
    }
    // Padding with silence and then cutting makes the sound last exactly as long as the list,
    // whether the mix was shorter or longer.
    post.push_back("aformat=sample_fmts=fltp:sample_rates=" + r + ":channel_layouts=stereo,apad=whole_dur=" + dur_s +
                   ",atrim=end=" + dur_s);
    std::string joined;
    for (const auto& p : post) joined += (joined.empty() ? "" : ",") + p;
    statements.push_back("[amix]" + joined + "[aout]");
    return {};
  }
};

}  // namespace

// Writes the concat list for a source range into the work folder and returns the arguments that
// open it as one input. The number n makes the file name unique, so two calls with the same n
// would overwrite each other's list.
contracts::Result<std::vector<std::string>> media_input(const session::SessionIndex& index,
                                                        const contracts::capture::Track& track,
                                                        const contracts::capture::TimeRange& range,
                                                        const session::WorkDir& work, std::uint64_t n) {
  auto spec = index.concat_spec(track, range);
  if (!spec) return fail(std::move(spec.error()));
  const std::string name = "in" + decimal(n) + ".ffconcat";
  if (auto written = work.write(name, spec->text); !written) return fail(std::move(written.error()));
  std::vector<std::string> args;
  // The list may begin before the requested range. If it starts at 9 s and the range at 10.2 s,
  // the reader skips 1.2 s; standing before the input, -ss applies to that input alone.
  const std::int64_t offset = edl::sat_sub(range.start_ns, spec->start_ns);
  if (offset > 0) {
    args.push_back("-ss");
    args.push_back(seconds6(offset));
  }
  args.push_back("-t");
  args.push_back(seconds6(edl::sat_add(std::max<std::int64_t>(edl::sat_sub(range.end_ns, range.start_ns), 0), kInputPadNs)));
  // Limits this input to one decoding thread, since a graph may open many inputs at once.
  args.push_back("-threads");
  args.push_back("1");
  for (auto& a : core::proc::concat_input(name)) args.push_back(std::move(a));
  return args;
}

contracts::Result<std::pair<std::uint32_t, std::uint32_t>> source_dims(const session::SessionIndex& index,
                                                                       const contracts::capture::Track& track) {
  // Recorded sizes are preferred. Otherwise the first segment is probed, its size standing for the
  // whole track, and again on each call because nothing is stored.
  if (track.width && track.height) return std::make_pair(*track.width, *track.height);
  if (track.segments.empty()) return fail(AppError::not_found("material de la pista"));
  auto path = index.segment_path(track, track.segments.front().file);
  if (!path) return fail(std::move(path.error()));
  auto doc = session::probe_json(*path);
  if (!doc) return fail(std::move(doc.error()));
  const auto info = session::media_info_from_probe(*doc);
  return std::make_pair(info.width, info.height);
}

// The sequence below is the stacking order of the picture, so moving a call changes what covers
// what and what gets zoomed.
contracts::Result<RenderPlan> plan(const PlanInput& in) {
  Builder b(in);
  b.W = in.settings.width;
  b.H = in.settings.height;
  b.fps_s = fixed6(static_cast<double>(in.settings.fps));
  b.dur_s = seconds6(in.list.duration_ns);
  // Blends and transitions are prepared first because the layers, the black clips and the sound
  // all draw on them.
  b.blends = crossfade_blends(in.list);
  b.transitions = active_transitions(in.list);
  // The base canvas fixes the size, frame rate and duration; the label counter starts at 0 to
  // match [c0].
  b.statements.push_back("color=c=black:s=" + decimal(b.W) + "x" + decimal(b.H) + ":r=" + b.fps_s + ":d=" + b.dur_s +
                         ",format=yuv420p[c0]");
  if (auto st = b.video_layers(); !st) return fail(std::move(st.error()));
  // Masks follow the media layers and precede the rest, so they hide the recording but not the
  // images and highlights drawn over it.
  b.masks();
  const auto overlays = b.overlay_items();
  b.image_items(overlays);
  if (auto st = b.click_highlights(overlays); !st) return fail(std::move(st.error()));
  if (auto st = b.regions(); !st) return fail(std::move(st.error()));
  // Images and highlights above are enlarged together with the recording, while transitions, logo
  // and texts below keep their size.
  b.zoom(overlays);
  b.transition_clips();
  // Must come before the text layer, whose document is told whether the logo is there.
  const bool logo = b.lower_third_logo();
  if (auto st = b.text_layer(logo); !st) return fail(std::move(st.error()));
  // Closes the picture chain from whichever label the last pass left.
  b.statements.push_back(b.c(b.k) + "format=yuv420p,setsar=1[vout]");
  if (auto st = b.audio(); !st) return fail(std::move(st.error()));
  for (std::size_t i = 0; i < b.statements.size(); ++i) {
    if (i > 0) b.out.graph += ";\n";
    b.out.graph += b.statements[i];
  }
  return std::move(b.out);
}

}  // namespace media::render
