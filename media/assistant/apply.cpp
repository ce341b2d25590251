/*
 * Turns proposals given in session time into items and ripple edits on the timeline. place maps a
 * proposal's session span through the edit's reference items, apply_one picks the edit from the
 * type of the params, and screen_to_frame converts screen rectangles into picture ones for
 * highlights and section zooms. Positions are capped by edl.duration_ns, so that field must be
 * current before apply_one runs; apply recomputes it at the start and after each change. A failure
 * inside one proposal comes back as a reason string, while a failure of the incoming list ends the
 * whole call.
 */
#include "media/assistant/apply.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/store/stored_evidence.hpp"
#include "media/assistant/context.hpp"
#include "media/assistant/util.hpp"
#include "media/commands/edl_commands.hpp"
#include "media/edl/edl.hpp"
#include "media/session/index.hpp"

namespace media::assistant::apply {

using contracts::AppError;
using contracts::fail;
using contracts::media::Easing;
using contracts::media::EdlItemKind;
using contracts::media::EdlTrackKind;
using contracts::media::Keyframe;
using contracts::media::Media;
using contracts::media::Title;
using util::sat_add;
using util::sat_sub;

namespace {

constexpr std::string_view kNoProposals = "No hay propuestas que aplicar.";
constexpr std::string_view kGone = "Ese tramo ya no está en la pieza (se ha cortado o movido).";
constexpr std::string_view kMismatch = "Los parámetros no corresponden al tipo de propuesta.";
constexpr std::string_view kSourceGone = "Esa fuente ya no está en tu biblioteca.";
constexpr std::string_view kEmptied = "El corte dejaría la pieza sin contenido.";
constexpr std::string_view kOffFrame = "Esa zona de la pantalla no se ve en el encuadre actual de la pieza.";
constexpr std::string_view kNotApplicable = "NOT_APPLICABLE";

constexpr std::int64_t kMs = util::kMsNs;
// Length of a chapter marker, cut short when the piece ends sooner.
constexpr std::int64_t kChapterNs = 2'500 * kMs;
// A full card opens a pause in the piece: its length is held to what the card check accepts,
// whatever the front end sends back.
constexpr std::int64_t kCardMinNs = 2'500 * kMs;
constexpr std::int64_t kCardMaxNs = 6'000 * kMs;
// A start within this distance of the piece's end turns a transition into a closing one.
constexpr std::int64_t kTransitionEndNs = 50 * kMs;
// The most a cut's length on the timeline may differ from its length in the session.
constexpr std::int64_t kCutToleranceNs = 5 * kMs;
// A cut must leave at least this much of the piece.
constexpr std::int64_t kMinLeftNs = util::kSecNs;
constexpr std::int64_t kZoomRampNs = 400 * kMs;
constexpr std::int64_t kFrameRampNs = 350 * kMs;

using Skip = tl::unexpected<std::string>;
Skip skip(std::string_view reason) { return Skip(std::string(reason)); }

// The proposal's span on the working copy's timeline.
struct Placed {
  std::int64_t t0 = 0;
  std::int64_t unclamped = 0;  // the end before the cap at the piece's length
  std::int64_t t1 = 0;
  bool end_exact = false;  // the session end itself maps onto the timeline, after t0
};

// Gives nothing when the session start no longer maps onto the timeline. The end is mapped on its
// own when possible; otherwise it is measured from t0 with the length of the proposal's timeline
// range, and end_exact stays false so that cut can refuse it.
std::optional<Placed> place(const EditDecisionList& edl, const AssistantProposal& p) {
  const auto pairs = media::edl::reference_items(edl);
  const std::int64_t d = edl.duration_ns;
  const auto t0 = to_timeline_or_end(pairs, p.session_range.start_ns);
  if (!t0) return std::nullopt;
  Placed out;
  out.t0 = *t0;
  // A pair holding the end decides alone, even when it maps the end to t0 or before.
  const auto mapped = to_timeline_or_end(pairs, p.session_range.end_ns);
  if (mapped && *mapped > out.t0) {
    out.unclamped = *mapped;
    out.end_exact = true;
  } else {
    // A reversed range counts as length 0. With t0 at 10 s, a range of 4 s and a piece of 12 s,
    // the end becomes 12 s.
    const std::int64_t length = std::max<std::int64_t>(sat_sub(p.range.end_ns, p.range.start_ns), 0);
    out.unclamped = std::min(sat_add(out.t0, length), d);
  }
  // The end is capped at the piece's length but stays at least 1 ns after t0, so the span is never
  // empty, even for a start at the very end.
  out.t1 = std::max(std::min(out.unclamped, d), sat_add(out.t0, 1));
  return out;
}

// kind and params are separate fields, and a skip is reported under kind while the edit follows
// params, so the two must agree.
bool variant_matches(const AssistantProposal& p) { return kind_of(p.params) == p.kind; }

std::vector<Keyframe> one(std::int64_t at, double value) { return {Keyframe{at, value, Easing::Linear}}; }

// 1 at both ends, z held between the ramps.
std::vector<Keyframe> ramp(std::int64_t t0, std::int64_t t1, std::int64_t r, double z) {
  // The first ramp ends in a Hold key, which keeps z until the second ramp starts. The times stay
  // in order only while r is at most half the span; ramp_of provides that.
  return {Keyframe{t0, 1.0, Easing::EaseInOut}, Keyframe{sat_add(t0, r), z, Easing::Hold},
          Keyframe{sat_sub(t1, r), z, Easing::EaseInOut}, Keyframe{t1, 1.0, Easing::Linear}};
}

// A third of the span, up to most: 900 ms with a limit of 400 ms gives 300 ms, so the keys fall at
// 0, 300, 600 and 900 ms. A span of 5 s gives the full 400 ms.
std::int64_t ramp_of(std::int64_t t0, std::int64_t t1, std::int64_t most) {
  return std::min(std::max<std::int64_t>(sat_sub(t1, t0), 0) / 3, most);
}

Title title(std::string text, std::optional<std::string> subtitle, std::string_view style) {
  return Title{std::move(text), std::move(subtitle), std::string(style)};
}

// A blank body becomes no subtitle at all rather than an empty one.
std::optional<std::string> card_body(const std::string& body) {
  return util::blank(body) ? std::nullopt : std::optional<std::string>(body);
}

// Chooses between an opening, a closing and a centred transition, each kept within the piece. Only
// the centred one straddles t0: 500 ms at 10 s covers 9.75 s to 10.25 s.
tl::expected<void, std::string> transition(EditDecisionList& edl, const AssistantProposal& p, const Placed& at,
                                           const params::Transition& t) {
  const std::int64_t d = edl.duration_ns;
  const std::int64_t full = static_cast<std::int64_t>(t.duration_ms) * kMs;
  // Halving the factor instead of the duration keeps odd values exact: 333 ms gives 166.5 ms on
  // each side.
  const std::int64_t half = static_cast<std::int64_t>(t.duration_ms) * (kMs / 2);
  TimeRange span;
  // The opening case goes by the proposal's own timeline start, not by where the session start
  // maps now.
  if (p.range.start_ns == 0) {
    span = {0, std::min(full, d)};
  } else if (at.t0 >= sat_sub(d, kTransitionEndNs) || (at.unclamped == at.t0 && p.range.end_ns >= d)) {
    // Reached when the start lies within 50 ms of the end, or when the span has no length and the
    // proposal reached the end of the piece. The transition then finishes exactly at d.
    span = {std::max<std::int64_t>(sat_sub(d, full), 0), d};
  } else {
    span = {std::max<std::int64_t>(sat_sub(at.t0, half), 0), std::min(sat_add(at.t0, half), d)};
  }
  media::edl::push_item(edl, EdlTrackKind::Transitions,
                        item(span.start_ns, span.end_ns, contracts::media::Transition{t.style, t.duration_ms}));
  return {};
}

// Removes the span only if it still covers the same amount of recording as the proposal named. The
// tests come before the deletion, so a refused cut leaves the list untouched.
tl::expected<void, std::string> cut(EditDecisionList& edl, const AssistantProposal& p, const Placed& at) {
  // Without its own end on the timeline the span would be measured from t0 alone and could take
  // recording that no check saw (after an overlapping cut, or the user's own deletion).
  if (!at.end_exact) return skip(kGone);
  const std::int64_t removed = std::max<std::int64_t>(sat_sub(at.t1, at.t0), 0);
  const std::int64_t said = std::max<std::int64_t>(sat_sub(p.session_range.end_ns, p.session_range.start_ns), 0);
  // If 3 s of session now take 2.2 s on the timeline, part of the passage has already gone or
  // moved, and the 800 ms difference refuses the cut.
  if (std::max(removed, said) - std::min(removed, said) > kCutToleranceNs) return skip(kGone);
  // A piece of 4 s can lose 3 s but not 3.5 s.
  if (sat_sub(edl.duration_ns, removed) < kMinLeftNs) return skip(kEmptied);
  media::edl::ripple_delete(edl, at.t0, at.t1);
  return {};
}

tl::expected<void, std::string> citation(core::context::AppContext& app, EditDecisionList& edl, const Placed& at,
                                         const params::CitationLabel& c) {
  // The label is built from the source as stored now, not from the proposal. A store error is also
  // returned as a skip reason, so it costs this proposal only.
  auto found = app.store->find<contracts::evidence::SourceRecord>(c.source_id);
  if (!found) return skip(found.error().message);
  if (!*found) return skip(kSourceGone);
  const auto& source = **found;
  media::edl::push_item(edl, EdlTrackKind::Citations,
                        item(at.t0, at.t1,
                             contracts::media::Citation{source.id, c.claim_id, media::commands::citation_label(source)}));
  return {};
}

tl::expected<void, std::string> region(EditDecisionList& edl, const Placed& at, const params::RegionHighlight& r,
                                       std::uint32_t sw, std::uint32_t sh) {
  // The rectangle is worked out once, for the picture at the start of the span, and the keys below
  // hold that one value.
  const auto frame = screen_to_frame(edl, at.t0, r.region, sw, sh);
  if (!frame) return skip(kOffFrame);
  // A small margin is added around the region and held inside the picture. With x at 0.002 and w
  // at 0.3, the left edge stops at 0 and the width becomes 0.308. The floor of 0.01 keeps a tiny
  // region from getting a size near zero.
  const double x = std::fmax(frame->x - 0.006, 0.0);
  const double y = std::fmax(frame->y - 0.008, 0.0);
  const double w = std::fmax(std::fmin(frame->x + frame->w + 0.006, 1.0) - x, 0.01);
  const double h = std::fmax(std::fmin(frame->y + frame->h + 0.008, 1.0) - y, 0.01);
  contracts::media::RegionHighlight k;
  k.x = one(at.t0, x);
  k.y = one(at.t0, y);
  k.w = one(at.t0, w);
  k.h = one(at.t0, h);
  k.focus = r.focus;
  k.dim_opacity = 0.55f;
  k.color = std::nullopt;
  k.needs_manual_review = true;
  media::edl::push_item(edl, EdlTrackKind::Overlays, item(at.t0, at.t1, std::move(k)));
  return {};
}

tl::expected<void, std::string> section(EditDecisionList& edl, const Placed& at, const params::SectionFrame& s,
                                        std::uint32_t sw, std::uint32_t sh) {
  const auto frame = screen_to_frame(edl, at.t0, s.region, sw, sh);
  if (!frame) return skip(kOffFrame);
  contracts::media::Zoom z;
  // The zoom grows from 1 to the scale that frame_scale gives for the region and returns to 1 by
  // the end, while the centre stays on the middle of the region throughout.
  z.scale = ramp(at.t0, at.t1, ramp_of(at.t0, at.t1, kFrameRampNs), util::frame_scale(*frame));
  z.center_x = one(at.t0, frame->x + frame->w * 0.5);
  z.center_y = one(at.t0, frame->y + frame->h * 0.5);
  z.auto_ = false;
  z.needs_manual_review = true;
  media::edl::push_item(edl, EdlTrackKind::Overlays, item(at.t0, at.t1, std::move(z)));
  return {};
}

// The recorded screen's size: the first SCREEN track with segments, each missing value its default.
std::pair<std::uint32_t, std::uint32_t> screen_size(const media::session::SessionIndex& index) {
  for (const auto& t : index.session.tracks)
    if (t.kind == contracts::capture::TrackKind::Screen && !t.segments.empty())
      return {t.width.value_or(1920), t.height.value_or(1080)};
  return {1920, 1080};
}

// Cuts and full cards change the timeline after them.
bool changes_timeline(const AssistantProposal& p) {
  if (std::holds_alternative<params::Cut>(p.params)) return true;
  const auto* card = std::get_if<params::ContextCard>(&p.params);
  return card && card->variant == CardVariant::Full;
}

// The rule is NOT_APPLICABLE for placement and validation failures alike; only the reason text
// tells them apart.
AssistantRejection skipped(const AssistantProposal& p, std::string reason) {
  return AssistantRejection{std::string(kind_name(p.kind)), std::string(kNotApplicable), std::move(reason), p.summary,
                            p.range};
}

}  // namespace

// The list comes in by value, so the caller's edit is not touched. Each accepted copy becomes the
// base for the next proposal, which is why the order set by the sort matters.
contracts::Result<AssistantApplied> apply(core::context::AppContext& app, EditDecisionList edl,
                                          std::vector<AssistantProposal> proposals) {
  if (proposals.empty()) return fail(AppError::invalid(std::string(kNoProposals)));
  auto index = media::session::SessionIndex::load(app, edl.session_id);
  if (!index) return fail(std::move(index.error()));
  // The incoming duration is replaced before it is used, since validation and placement both
  // follow. An edit that is invalid before any proposal is applied fails the call instead of
  // producing skips.
  edl.duration_ns = media::edl::compute_duration(edl);
  if (auto st = media::edl::validate(edl, *index); !st) return fail(std::move(st.error()));
  const auto [sw, sh] = screen_size(*index);

  // Overlays first in the given order, then the edits that move the timeline from the latest
  // session start to the earliest, so that every earlier start still maps where it was checked.
  std::stable_sort(proposals.begin(), proposals.end(), [](const AssistantProposal& a, const AssistantProposal& b) {
    // A full card at 30 s, a cut at 10 s and a citation at 5 s run as citation, card, cut. Being
    // stable, the sort keeps the given order among overlays and among timeline edits with equal
    // starts.
    const bool ca = changes_timeline(a);
    const bool cb = changes_timeline(b);
    if (ca != cb) return !ca;
    return ca && a.session_range.start_ns > b.session_range.start_ns;
  });

  AssistantApplied out;
  for (const auto& p : proposals) {
    // apply_one changes its list in place and validation comes only afterwards, so work is done on
    // a copy that can be dropped whole.
    EditDecisionList copy = edl;
    if (auto r = apply_one(app, copy, p, sw, sh); !r) {
      out.skipped.push_back(skipped(p, std::move(r.error())));
      continue;
    }
    // Cuts and full cards change the length, and both the validation here and the placement of the
    // next proposal read it.
    copy.duration_ns = media::edl::compute_duration(copy);
    if (auto st = media::edl::validate(copy, *index); !st) {
      out.skipped.push_back(skipped(p, std::move(st.error().message)));
      continue;
    }
    edl = std::move(copy);
    out.applied.push_back(p.id);
  }
  out.edl = std::move(edl);
  return out;
}

tl::expected<void, std::string> apply_one(core::context::AppContext& app, EditDecisionList& edl,
                                          const AssistantProposal& proposal, std::uint32_t screen_width,
                                          std::uint32_t screen_height) {
  // Placement is tested first, so a proposal whose passage is gone reports that even when its
  // params do not match either.
  const auto placed = place(edl, proposal);
  if (!placed) return skip(kGone);
  if (!variant_matches(proposal)) return skip(kMismatch);
  const Placed& at = *placed;
  const std::int64_t d = edl.duration_ns;

  return std::visit(
      [&](const auto& p) -> tl::expected<void, std::string> {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, params::Chapter>) {
          // The marker lasts 2.5 s whatever the span's own end: with t0 at 9 s in a piece of 10 s
          // it stops at 10 s.
          const std::int64_t end = std::max(std::min(sat_add(at.t0, kChapterNs), d), sat_add(at.t0, 1));
          media::edl::push_item(edl, EdlTrackKind::Markers,
                                item(at.t0, end, title(p.title, std::nullopt, p.show_label ? "CHAPTER_LABEL" : "CHAPTER")));
        } else if constexpr (std::is_same_v<P, params::Transition>) {
          return transition(edl, proposal, at, p);
        } else if constexpr (std::is_same_v<P, params::ContextCard>) {
          if (p.variant == CardVariant::Side) {
            media::edl::push_item(edl, EdlTrackKind::Titles,
                                  item(at.t0, at.t1, title(p.title, card_body(p.body), "CONTEXT_CARD_SIDE")));
          } else {
            // A full card takes its length from the params, not from the placed span. Asked for 9
            // s at 12 s, it gets 6 s, from 12 s to 18 s.
            const std::int64_t length = std::clamp(p.duration_ns, kCardMinNs, kCardMaxNs);
            // The gap is opened first, then the title is laid over exactly that gap.
            media::edl::ripple_insert(edl, at.t0, length);
            media::edl::push_item(edl, EdlTrackKind::Titles,
                                  item(at.t0, sat_add(at.t0, length), title(p.title, card_body(p.body), "CONTEXT_CARD")));
          }
        } else if constexpr (std::is_same_v<P, params::SubtitleEmphasis>) {
          media::edl::push_item(edl, EdlTrackKind::Subtitles,
                                item(at.t0, at.t1, contracts::media::SubtitleEmphasis{p.words}));
        } else if constexpr (std::is_same_v<P, params::CitationLabel>) {
          return citation(app, edl, at, p);
        } else if constexpr (std::is_same_v<P, params::ZoomEmphasis>) {
          contracts::media::Zoom z;
          // Held between 1.0 and 1.5. fmax returns its other argument for a NaN, so such a scale
          // becomes 1.0, no zoom.
          const double scale = std::fmin(std::fmax(p.scale, 1.0), 1.5);
          z.scale = ramp(at.t0, at.t1, ramp_of(at.t0, at.t1, kZoomRampNs), scale);
          z.center_x = one(at.t0, 0.5);
          z.center_y = one(at.t0, 0.45);
          z.auto_ = false;
          z.needs_manual_review = true;
          media::edl::push_item(edl, EdlTrackKind::Overlays, item(at.t0, at.t1, std::move(z)));
        } else if constexpr (std::is_same_v<P, params::Cut>) {
          return cut(edl, proposal, at);
        } else if constexpr (std::is_same_v<P, params::LowerThird>) {
          media::edl::push_item(edl, EdlTrackKind::Titles, item(at.t0, at.t1, title(p.text, p.subtitle, "LOWER_THIRD")));
        } else if constexpr (std::is_same_v<P, params::RegionHighlight>) {
          return region(edl, at, p, screen_width, screen_height);
        } else if constexpr (std::is_same_v<P, params::SectionFrame>) {
          return section(edl, at, p, screen_width, screen_height);
        }
        // Branches without a return of their own end here as a success. A new params type needs a
        // branch above, or it would be reported as applied with nothing added.
        return {};
      },
      proposal.params);
}

// The item gets a newly made id rather than the proposal's; the applied list is what names the
// proposals.
contracts::media::EdlItem item(std::int64_t start_ns, std::int64_t end_ns, contracts::media::EdlItemKind kind) {
  contracts::media::EdlItem it;
  it.id = contracts::ids::new_id();
  it.timeline = TimeRange{start_ns, end_ns};
  it.kind = std::move(kind);
  it.enabled = true;
  return it;
}

// Maps screen to crop to placement, all in fractions from 0 to 1, then clips to the placement.
std::optional<NormRect> screen_to_frame(const EditDecisionList& edl, std::int64_t t, const NormRect& rect,
                                        std::uint32_t screen_width, std::uint32_t screen_height) {
  // The first enabled media item holding t wins, going through the SCREEN tracks in list order.
  const Media* media = nullptr;
  for (const auto& track : edl.tracks) {
    if (track.kind != EdlTrackKind::Screen) continue;
    for (const auto& i : track.items) {
      const auto* m = std::get_if<Media>(&i.kind);
      if (i.enabled && m && util::holds(i.timeline, t)) {
        media = m;
        break;
      }
    }
    if (media) break;
  }
  if (!media) return std::nullopt;

  const NormRect place = media->placement.value_or(NormRect{0.0, 0.0, 1.0, 1.0});
  NormRect crop;
  if (media->crop) {
    crop = *media->crop;
  } else {
    // The centred crop that fills the placement without distorting the recorded screen.
    const double u = std::fmax(static_cast<double>(screen_width), 1.0) / std::fmax(static_cast<double>(screen_height), 1.0);
    // u is the aspect ratio of the screen and v that of the placement. A 1920x1080 screen filling
    // a 1080x1920 picture gives 1.778 and 0.5625, so the crop is 0.316 wide and starts at 0.342.
    const double v = (static_cast<double>(edl.width) * place.w) / std::fmax(static_cast<double>(edl.height) * place.h, 1.0);
    crop = u > v ? NormRect{(1.0 - v / u) / 2.0, 0.0, v / u, 1.0} : NormRect{0.0, (1.0 - u / v) / 2.0, 1.0, u / v};
  }
  // The floor avoids a division by zero for a crop without size.
  const double cw = std::fmax(crop.w, 0.000001);
  const double ch = std::fmax(crop.h, 0.000001);
  // With the crop of that example, a region from x 0.4 to 0.6 lands at about 0.184 to 0.816 of the
  // picture.
  const double left = (rect.x - crop.x) / cw * place.w + place.x;
  const double top = (rect.y - crop.y) / ch * place.h + place.y;
  const double right = (rect.x + rect.w - crop.x) / cw * place.w + place.x;
  const double bottom = (rect.y + rect.h - crop.y) / ch * place.h + place.y;

  // A region wholly outside the placement gets a negative size here, which the visibility test
  // below also refuses.
  const double l = std::fmax(left, place.x);
  const double tp = std::fmax(top, place.y);
  const double r = std::fmin(right, place.x + place.w);
  const double b = std::fmin(bottom, place.y + place.h);
  // Less than 60 % of the region's width or height in the picture: not shown.
  if ((right - left) * 0.6 > r - l || (bottom - top) * 0.6 > b - tp) return std::nullopt;
  return NormRect{l, tp, r - l, b - tp};
}

}  // namespace media::assistant::apply
