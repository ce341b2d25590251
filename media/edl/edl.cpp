/*
 * Builds, checks and edits edit decision lists, in which tracks hold items with a place on the
 * timeline and media items also point at a range of the recorded session. build() turns the kept
 * parts of a session into items laid end to end on each media track; slicing, splitting and ripple
 * edits then move timeline, source and keyframes together. A media item's timeline and source
 * lengths must stay equal within a small tolerance, which validate() enforces. Times are int64
 * nanoseconds, with saturating arithmetic where input could overflow. The automatic zooms are
 * returned as items and not put into the list.
 */
#include "media/edl/edl.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "core/proc/text.hpp"
#include "media/session/index.hpp"

namespace media::edl {

using contracts::AppError;
using contracts::capture::RecordingSession;
using contracts::capture::Track;
using contracts::capture::TrackKind;
using contracts::media::AspectPreset;
using contracts::media::EdlItemKind;
using contracts::media::Media;
using contracts::media::NormRect;
using contracts::media::WebcamShape;

// An addition overflows only when both operands have the same sign, so the sign of `b` tells which
// limit was passed: max + 5 gives max, min + (-1) gives min.
std::int64_t sat_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Here the direction is reversed: subtracting a negative `b` can only overflow upwards, so 0 - min
// gives max, and min - 1 gives min.
std::int64_t sat_sub(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

namespace {

// Calls `f` on every keyframe list of the kinds that hold times (MASK, REGION_HIGHLIGHT, ZOOM).
template <typename F>
void for_each_keyframe_list(EdlItemKind& kind, F&& f) {
  // `f` gets each list by reference and may change it. A new item kind with keyframes has to be
  // added here, or moves, slices and ripple deletes would leave its times behind.
  if (auto* m = std::get_if<contracts::media::Mask>(&kind)) {
    f(m->x), f(m->y), f(m->w), f(m->h);
  } else if (auto* r = std::get_if<contracts::media::RegionHighlight>(&kind)) {
    f(r->x), f(r->y), f(r->w), f(r->h);
  } else if (auto* z = std::get_if<contracts::media::Zoom>(&kind)) {
    f(z->scale), f(z->center_x), f(z->center_y);
  }
}

// Keyframe times are timeline times, not offsets from the item's start, so they have to be shifted
// whenever the item moves.
void shift_keyframes(EdlItemKind& kind, std::int64_t by) {
  for_each_keyframe_list(kind, [by](std::vector<Keyframe>& list) {
    for (auto& k : list) k.at_ns = sat_add(k.at_ns, by);
  });
}

// Moves the item on the timeline by `by`, its keyframes with it; a MEDIA source stays.
void move_item(EdlItem& item, std::int64_t by) {
  item.timeline.start_ns = sat_add(item.timeline.start_ns, by);
  item.timeline.end_ns = sat_add(item.timeline.end_ns, by);
  shift_keyframes(item.kind, by);
}

bool is_media_track(EdlTrackKind kind) noexcept {
  return kind == EdlTrackKind::Video || kind == EdlTrackKind::Screen || kind == EdlTrackKind::Webcam ||
         kind == EdlTrackKind::Audio;
}

void sort_by_start(std::vector<EdlItem>& items) {
  // Stable, so items with the same start keep their order and a newly pushed item lands after
  // those already there.
  std::stable_sort(items.begin(), items.end(),
                   [](const EdlItem& a, const EdlItem& b) { return a.timeline.start_ns < b.timeline.start_ns; });
}

// Labels for tracks made without a name of their own. Video, screen, webcam and audio tracks fall
// to the default "Pista"; build() names those itself.
std::string_view track_name_for(EdlTrackKind kind) noexcept {
  switch (kind) {
    case EdlTrackKind::Subtitles:
      return "Subtítulos";
    case EdlTrackKind::Titles:
      return "Títulos y rótulos";
    case EdlTrackKind::Citations:
      return "Rótulos bibliográficos";
    case EdlTrackKind::Overlays:
      return "Zoom y cursor";
    case EdlTrackKind::Masks:
      return "Máscaras de privacidad";
    case EdlTrackKind::Markers:
      return "Marcadores";
    case EdlTrackKind::Transitions:
      return "Transiciones";
    default:
      return "Pista";
  }
}

EdlTrack new_track(EdlTrackKind kind, std::string name) {
  EdlTrack track;
  track.id = contracts::ids::new_id();
  track.kind = kind;
  track.name = std::move(name);
  return track;
}

// Tracks without segments are passed over, so an empty first camera does not hide a later one that
// recorded something. The pointer refers into `session.tracks` and lasts only as long as that
// vector is unchanged.
const Track* first_recorded(const RecordingSession& session, TrackKind kind) {
  for (const auto& t : session.tracks)
    if (t.kind == kind && !t.segments.empty()) return &t;
  return nullptr;
}

// Rectangles are fractions of the output frame. An absent one means that the item gets no
// placement.
struct Layout {
  std::optional<NormRect> screen;
  std::optional<NormRect> webcam;
  std::optional<WebcamShape> shape;
};

Layout picture_layout(const Track& screen, AspectPreset aspect) {
  // 18% of the width and 32% of the height of a 16:9 frame are the same length (0.18 × 16 = 0.32 ×
  // 9 = 2.88), so the circle gets a square box. It ends at 0.97 across and 0.94 down.
  if (aspect == AspectPreset::Horizontal16x9) return {std::nullopt, NormRect{0.79, 0.62, 0.18, 0.32}, WebcamShape::Circle};
  // Stands in when either dimension is unknown. A width of 0 becomes 1 below, since the width is a
  // divisor.
  double sw = 1920.0;
  double sh = 1080.0;
  if (screen.width && screen.height) {
    sw = *screen.width == 0 ? 1.0 : static_cast<double>(*screen.width);
    sh = static_cast<double>(*screen.height);
  }
  // Frame heights that go with a width of 1080; the fractions below are worked out on that frame.
  const double frame_h = aspect == AspectPreset::Vertical9x16 ? 1920.0 : aspect == AspectPreset::Square1x1 ? 1080.0 : 1350.0;
  const double top = aspect == AspectPreset::Vertical9x16 ? 0.12 : 0.06;
  // Share of the frame's height the screen takes at full width, at most 0.6. A 1920x1080 screen in
  // 9:16 is 607.5 lines high, and 607.5 / 1920 gives about 0.316.
  const double s = std::min(sh * 1080.0 / sw / frame_h, 0.6);
  // Webcam height: 496.8 lines if they fit, otherwise what remains after the top margin, the
  // screen and a reserve of 0.2, but at least 0.12. In 9:16 with a 1920x1080 screen, 496.8 / 1920
  // = 0.259 is less than the 0.364 that remains. In 1:1 the remainder decides: 1 - 0.06 - 0.5625 -
  // 0.2 = 0.1775.
  const double c = std::max(std::min(496.8 / frame_h, 1.0 - top - s - 0.2), 0.12);
  // The same length as a fraction of the width, which makes the webcam square in pixels: 0.25875 ×
  // 1920 / 1080 = 0.46. It is then centred at x = 0.27.
  const double d = c * frame_h / 1080.0;
  return {NormRect{0.0, top, 1.0, s}, NormRect{(1.0 - d) * 0.5, top + s + 0.03, d, c}, WebcamShape::Rounded};
}

// Lays the kept ranges end to end from 0, one item for each, with timeline and source of equal
// length: kept ranges 2-5 s and 8-10 s go to 0-3 s and 3-5 s. build() passes the same ranges for
// every track, so picture and sound are cut at the same points and stay in step.
EdlTrack media_track(EdlTrackKind kind, std::string name, const RecordingSession& session, const Track& source,
                     const std::vector<TimeRange>& kept, const std::optional<NormRect>& placement,
                     std::optional<WebcamShape> shape) {
  EdlTrack track = new_track(kind, std::move(name));
  std::int64_t p = 0;
  for (const auto& r : kept) {
    EdlItem item;
    item.id = contracts::ids::new_id();
    const std::int64_t end = p + (r.end_ns - r.start_ns);
    item.timeline = {p, end};
    Media media;
    media.session_id = session.id;
    media.track_id = source.id;
    media.source = r;
    media.placement = placement;
    media.shape = shape;
    item.kind = std::move(media);
    item.enabled = true;
    track.items.push_back(std::move(item));
    p = end;
  }
  return track;
}

}  // namespace

// Takes the last listed segment of each track as its latest, so segments must be in time order.
// Click tracks do not lengthen the recording, and a session without other segments gives 0.
std::int64_t recording_end(const RecordingSession& session) noexcept {
  std::int64_t end = 0;
  for (const auto& t : session.tracks)
    if (t.kind != TrackKind::Clicks && !t.segments.empty()) end = std::max(end, t.segments.back().end_ns);
  return end;
}

// `input.session` must point to a session that lives through the call. The other parts of the
// input are moved from where they are needed. Fails when the range, after clamping to the
// recording, is too short, when the cuts leave nothing, or when there is no usable track.
contracts::Result<EditDecisionList> build(BuildInput input) {
  const RecordingSession& session = *input.session;
  const std::int64_t rec_end = recording_end(session);
  const std::int64_t start = std::max<std::int64_t>(input.range.start_ns, 0);
  const std::int64_t end = std::min(input.range.end_ns, rec_end);
  // The order of the tests matters: once `end > start >= 0` is known, the subtraction cannot
  // overflow.
  if (end <= start || end - start < kMinPartNs)
    return tl::unexpected(AppError::invalid("El tramo elegido es demasiado corto o queda fuera de la sesión."));

  // Recorded pauses are removed like the caller's cuts. The two may overlap and come in any order,
  // since keep_ranges() merges them.
  std::vector<TimeRange> removal = std::move(input.cuts);
  removal.insert(removal.end(), session.pauses.begin(), session.pauses.end());
  const std::vector<TimeRange> kept = keep_ranges(start, end, removal);
  if (kept.empty())
    return tl::unexpected(AppError::invalid("Tras aplicar los cortes no queda material en el tramo elegido."));

  std::vector<EdlTrack> tracks;
  const Track* screen = first_recorded(session, TrackKind::Screen);
  const Track* camera = first_recorded(session, TrackKind::Camera);
  // With a screen recording the camera becomes an inset on its own track. Without one it is the
  // main picture and gets no placement or shape.
  if (screen) {
    const Layout layout = picture_layout(*screen, input.aspect);
    tracks.push_back(media_track(EdlTrackKind::Screen, "Pantalla", session, *screen, kept, layout.screen, std::nullopt));
    if (camera)
      tracks.push_back(media_track(EdlTrackKind::Webcam, "Cámara", session, *camera, kept, layout.webcam, layout.shape));
  } else if (camera) {
    tracks.push_back(media_track(EdlTrackKind::Video, "Cámara", session, *camera, kept, std::nullopt, std::nullopt));
  }

  std::int32_t n = 0;
  for (const auto& t : session.tracks) {
    const bool sound = t.kind == TrackKind::Microphone || t.kind == TrackKind::SystemAudio ||
                       ((t.kind == TrackKind::Camera || t.kind == TrackKind::Screen) && t.sample_rate.has_value());
    if (!sound || t.segments.empty()) continue;
    // Counts each sound track, not only those that show the number: after a microphone and a
    // system audio track, a camera's sound is called "Audio 3".
    ++n;
    std::string name = t.kind == TrackKind::Microphone    ? std::string("Voz")
                       : t.kind == TrackKind::SystemAudio ? std::string("Audio del sistema")
                                                          : fmt::format("Audio {}", n);
    tracks.push_back(media_track(EdlTrackKind::Audio, std::move(name), session, t, kept, std::nullopt, std::nullopt));
  }
  if (tracks.empty())
    return tl::unexpected(AppError::invalid("La sesión no tiene pistas de imagen ni de audio utilizables."));

  // These start out empty. No transitions track is made here; ensure_track() adds one when the
  // first transition is pushed.
  for (EdlTrackKind kind : {EdlTrackKind::Subtitles, EdlTrackKind::Titles, EdlTrackKind::Citations,
                            EdlTrackKind::Overlays, EdlTrackKind::Masks, EdlTrackKind::Markers})
    tracks.push_back(new_track(kind, std::string(track_name_for(kind))));

  EditDecisionList list;
  list.schema_version = 1;
  list.id = contracts::ids::new_id();
  list.piece_id = std::move(input.piece_id);
  list.session_id = session.id;
  list.title = std::move(input.title);
  list.aspect = input.aspect;
  const auto size = contracts::media::frame_size(input.aspect);
  list.width = size.width;
  list.height = size.height;
  list.fps = 30.0f;
  // Equals the end of the last item on each media track, because media_track() leaves no gaps, so
  // it agrees with compute_duration().
  std::int64_t total = 0;
  for (const auto& r : kept) total += r.end_ns - r.start_ns;
  list.duration_ns = total;
  list.tracks = std::move(tracks);
  list.audio = contracts::media::AudioProcessing{true, -16.0f, true, -1.5f, 0.0f};
  list.burn_subtitles = true;
  list.revision = 1;
  list.clip_candidate_id = std::move(input.clip_candidate_id);
  list.created_at = contracts::ids::now_ts();
  list.updated_at = list.created_at;
  return list;
}

// Returns the first track of the kind, or adds one at the end. The reference points into
// `list.tracks`, so adding another track may invalidate it.
EdlTrack& ensure_track(EditDecisionList& list, EdlTrackKind kind) {
  for (auto& t : list.tracks)
    if (t.kind == kind) return t;
  list.tracks.push_back(new_track(kind, std::string(track_name_for(kind))));
  return list.tracks.back();
}

// Leaves `duration_ns` as it was, so a caller that pushes media past the end has to update it, for
// example from compute_duration().
void push_item(EditDecisionList& list, EdlTrackKind kind, EdlItem item) {
  EdlTrack& track = ensure_track(list, kind);
  track.items.push_back(std::move(item));
  sort_by_start(track.items);
}

// Only enabled media items count. With media up to 10 s and a title up to 12 s the result is 10 s,
// and without enabled media it is 0.
std::int64_t compute_duration(const EditDecisionList& list) {
  std::int64_t end = 0;
  bool any = false;
  for (const auto& t : list.tracks)
    for (const auto& i : t.items)
      if (i.enabled && std::holds_alternative<Media>(i.kind)) {
        end = any ? std::max(end, i.timeline.end_ns) : i.timeline.end_ns;
        any = true;
      }
  return any ? end : 0;
}

// ---- validation ----------------------------------------------------------------------------------

namespace {

// Counts code points by leaving out UTF-8 continuation bytes (10xxxxxx): "señal" has 6 bytes and
// counts as 5. The limits in validate() are therefore in characters and do not penalise accents.
std::size_t scalar_count(std::string_view text) noexcept {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool blank(std::string_view text) noexcept { return core::proc::trim_ws(text).empty(); }

// The margin of 0.001 absorbs rounding: x = 0.5 with w = 0.5005 still passes. A NaN makes a
// comparison false, so it is refused.
bool rect_inside(const NormRect& r) noexcept {
  return r.w > 0.0 && r.h > 0.0 && r.x >= -0.001 && r.x + r.w <= 1.001 && r.y >= -0.001 && r.y + r.h <= 1.001;
}

// An empty list passes, so callers that need at least one keyframe test for that first. A NaN
// value fails.
bool values_within(const std::vector<Keyframe>& list, double lo, double hi) noexcept {
  return std::all_of(list.begin(), list.end(), [lo, hi](const Keyframe& k) { return k.value >= lo && k.value <= hi; });
}

tl::unexpected<AppError> invalid(std::string message) { return tl::unexpected(AppError::invalid(std::move(message))); }

}  // namespace

// Stops at the first problem and returns its message for the user; the list is not changed.
// Disabled items and locked tracks are held to the same rules as the others.
contracts::Status validate(const EditDecisionList& list, const media::session::SessionIndex& index) {
  const RecordingSession& session = index.session;
  if (list.session_id != session.id) return invalid("La EDL no corresponde a esta sesión.");
  if (list.width < 16 || list.height < 16 || list.width % 2 != 0 || list.height % 2 != 0)
    return invalid("Las dimensiones de salida deben ser pares y mayores que cero.");
  // Written as a negated range so that NaN is refused too; `fps < 1 || fps > 120` would let it
  // through.
  if (!(list.fps >= 1.0f && list.fps <= 120.0f)) return invalid("La cadencia de fotogramas debe estar entre 1 y 120 fps.");
  // A source may run past the recording's end by up to kMinPartNs.
  const std::int64_t source_limit = sat_add(recording_end(session), kMinPartNs);

  bool active_media = false;
  for (const auto& track : list.tracks) {
    for (const auto& item : track.items) {
      if (!(item.timeline.end_ns > item.timeline.start_ns) || item.timeline.start_ns < 0)
        return invalid(fmt::format("Hay un elemento con duración nula o negativa en la pista «{}».", track.name));
      const auto& kind = item.kind;
      if (const auto* m = std::get_if<Media>(&kind)) {
        auto found = index.track(m->track_id);
        if (!found) return invalid(fmt::format("La pista «{}» referencia material que ya no existe en la sesión.", track.name));
        const Track& st = **found;
        const bool picture = st.kind == TrackKind::Camera || st.kind == TrackKind::Screen;
        // Audio tracks take any source with sound, including a camera or screen with a sample
        // rate. A media item on any other track kind needs a picture source.
        const bool ok_kind = track.kind == EdlTrackKind::Audio
                                 ? (st.kind == TrackKind::Microphone || st.kind == TrackKind::SystemAudio ||
                                    (picture && st.sample_rate.has_value()))
                                 : picture;
        if (!ok_kind) return invalid(fmt::format("La pista «{}» referencia un origen del tipo equivocado.", track.name));
        if (m->source.start_ns < 0 || m->source.end_ns > source_limit || !(m->source.end_ns > m->source.start_ns))
          return invalid("Un elemento referencia un tramo fuera de la grabación.");
        // Both lengths are non-negative and fit an i64 here (start >= 0, end > start).
        const std::int64_t tl_len = item.timeline.end_ns - item.timeline.start_ns;
        const std::int64_t src_len = m->source.end_ns - m->source.start_ns;
        const std::int64_t diff = tl_len > src_len ? tl_len - src_len : src_len - tl_len;
        // clip_media() and slice() move both ranges by the same amounts, so an edit keeps whatever
        // difference was there.
        if (diff > kEdgeToleranceNs) return invalid("La duración de un elemento no coincide con la de su origen.");
        if ((m->crop && !rect_inside(*m->crop)) || (m->placement && !rect_inside(*m->placement)))
          return invalid("Un recorte o una colocación queda fuera del fotograma.");
        // Only an enabled item makes the list usable, although disabled ones were checked as well.
        if (item.enabled) active_media = true;
      } else if (const auto* t = std::get_if<contracts::media::Title>(&kind)) {
        const bool chapter = contracts::media::title_style::is_chapter(t->style);
        // Titles of other styles have no text rules here, so the check goes on to the next item.
        if (!chapter && !contracts::media::title_style::is_context_card(t->style)) continue;
        if (blank(t->text))
          return invalid(chapter ? "Un capítulo necesita un título." : "Una tarjeta de contexto necesita un título.");
        // A missing subtitle counts as length 0.
        if (scalar_count(t->text) > 80 || scalar_count(t->subtitle.value_or(std::string())) > 220)
          return invalid("El texto es demasiado largo: el título admite 80 caracteres y el cuerpo de una tarjeta, 220.");
      } else if (const auto* k = std::get_if<contracts::media::Mask>(&kind)) {
        // Each of the four lists needs a keyframe of its own, because position and size are
        // animated separately.
        if (k->x.empty() || k->y.empty() || k->w.empty() || k->h.empty())
          return invalid("Una máscara necesita al menos una posición y un tamaño.");
        if (!(k->strength >= 0.0f && k->strength <= 1.0f))
          return invalid("La intensidad de una máscara debe estar entre 0 y 1.");
      } else if (const auto* z = std::get_if<contracts::media::Zoom>(&kind)) {
        if (!values_within(z->scale, 1.0, 8.0)) return invalid("El zoom debe estar entre 1× y 8×.");
      } else if (const auto* tr = std::get_if<contracts::media::Transition>(&kind)) {
        if (tr->duration_ms < 100 || tr->duration_ms > 1000)
          return invalid("Una transición debe durar entre 100 y 1000 milisegundos.");
      } else if (const auto* e = std::get_if<contracts::media::SubtitleEmphasis>(&kind)) {
        const bool ok = !e->words.empty() && e->words.size() <= 12 &&
                        std::all_of(e->words.begin(), e->words.end(),
                                    [](const std::string& w) { return !blank(w) && scalar_count(w) <= 60; });
        if (!ok) return invalid("El énfasis de subtítulos necesita entre 1 y 12 palabras o expresiones breves.");
      } else if (const auto* h = std::get_if<contracts::media::RegionHighlight>(&kind)) {
        if (h->x.empty() || h->y.empty() || h->w.empty() || h->h.empty())
          return invalid("Un resaltado de región necesita al menos una posición y un tamaño.");
        // The lower bound of 0.005 on width and height refuses regions too small to see. Each list
        // is tested by itself, as their keyframes need not fall at the same times.
        if (!values_within(h->x, -0.001, 1.0) || !values_within(h->y, -0.001, 1.0) ||
            !values_within(h->w, 0.005, 1.001) || !values_within(h->h, 0.005, 1.001))
          return invalid("Un resaltado de región queda fuera del fotograma o es demasiado pequeño.");
        if (!(h->dim_opacity >= 0.0f && h->dim_opacity <= 0.9f))
          return invalid("El oscurecimiento del foco debe estar entre 0 y 0,9.");
      }
    }
  }
  if (!active_media) return invalid("La pieza no tiene ningún elemento de medios activo.");
  return {};
}

// ---- clipping and slicing ------------------------------------------------------------------------

std::optional<EdlItem> clip_media(const EdlItem& item, std::int64_t a, std::int64_t b) {
  // Gives a copy of the item cut to [a, b), or nothing if less than kMinPartNs would remain. The
  // copy keeps the item's id, so a caller that keeps two pieces must give one a new id. Keyframes
  // are left alone.
  const std::int64_t s = std::max(a, item.timeline.start_ns);
  const std::int64_t e = std::min(b, item.timeline.end_ns);
  if (e <= s || sat_sub(e, s) < kMinPartNs) return std::nullopt;
  EdlItem out = item;
  if (auto* m = std::get_if<Media>(&out.kind)) {
    // Each source edge moves as far as its timeline edge. An item at 10-20 s with source 100-110
    // s, clipped to 12-18 s, gets 100 + 2 = 102 s and 110 - 2 = 108 s.
    m->source.start_ns = sat_add(m->source.start_ns, sat_sub(s, item.timeline.start_ns));
    m->source.end_ns = sat_add(m->source.end_ns, sat_sub(e, item.timeline.end_ns));
  }
  out.timeline = {s, e};
  return out;
}

// Cuts [a, b) out of a copy and moves it so that `a` becomes 0; ids are kept. Unlike clip_media()
// it has no minimum length, so very short remainders stay.
EditDecisionList slice(const EditDecisionList& list, std::int64_t a, std::int64_t b) {
  EditDecisionList out = list;
  for (auto& track : out.tracks) {
    std::vector<EdlItem> kept;
    for (auto& item : track.items) {
      const std::int64_t start = item.timeline.start_ns;
      const std::int64_t end = item.timeline.end_ns;
      // An inverted range keeps nothing: an item that spans both edges would otherwise come out
      // inverted.
      if (!(start < b && a < end) || b <= a) continue;
      // A transition is kept only if it lies wholly inside the range; it is not shortened.
      if (std::holds_alternative<contracts::media::Transition>(item.kind) && !(a <= start && end <= b)) continue;
      // `f` and `g` are what the item loses at its start and end. Slicing 4-8 s out of an item at
      // 2-10 s with source 50-58 s loses 2 s on each side, giving timeline 0-4 s and source 52-56
      // s.
      const std::int64_t f = std::max<std::int64_t>(0, sat_sub(a, start));
      const std::int64_t g = std::max<std::int64_t>(0, sat_sub(end, b));
      item.timeline = {sat_sub(std::max(start, a), a), sat_sub(std::min(end, b), a)};
      if (auto* m = std::get_if<Media>(&item.kind)) {
        m->source.start_ns = sat_add(m->source.start_ns, f);
        m->source.end_ns = sat_sub(m->source.end_ns, g);
      }
      // Keyframes from before `a` get negative times and are not dropped, so the curve they
      // describe stays the same within the slice.
      for_each_keyframe_list(item.kind, [a](std::vector<Keyframe>& kfs) {
        for (auto& k : kfs) k.at_ns = sat_sub(k.at_ns, a);
      });
      kept.push_back(std::move(item));
    }
    track.items = std::move(kept);
  }
  // The range may reach past the list's end: slicing 50-80 s of a 60 s list gives min(10, 30) = 10
  // s.
  out.duration_ns = std::min(std::max<std::int64_t>(0, sat_sub(list.duration_ns, a)), std::max<std::int64_t>(0, sat_sub(b, a)));
  return out;
}

// Returns the parts of [s, e) that no cut covers. Parts shorter than kMinPartNs are left out, so
// the kept total can be less than the range minus the cuts. For 0-60 s with cuts 10-20 s and 15-30
// s, 0-10 s and 30-60 s remain.
std::vector<TimeRange> keep_ranges(std::int64_t s, std::int64_t e, std::span<const TimeRange> cuts) {
  const std::vector<TimeRange> merged = merge_ranges(std::vector<TimeRange>(cuts.begin(), cuts.end()));
  std::vector<TimeRange> out;
  std::int64_t cursor = s;
  for (const auto& cut : merged) {
    if (cut.end_ns <= s || cut.start_ns >= e) continue;
    // A cut that begins before `s` has no part in front of it; it only moves the cursor.
    if (cut.start_ns > cursor && sat_sub(cut.start_ns, cursor) >= kMinPartNs) out.push_back({cursor, cut.start_ns});
    cursor = std::max(cursor, cut.end_ns);
  }
  // If a cut reached `e` or beyond, the cursor is no longer below `e` and there is no last part.
  if (e > cursor && sat_sub(e, cursor) >= kMinPartNs) out.push_back({cursor, e});
  return out;
}

// Ranges that only touch are joined too: 0-5 and 5-8 become 0-8. Empty and inverted ranges are
// dropped first. The sort is needed because each range is compared only with the last one written.
std::vector<TimeRange> merge_ranges(std::vector<TimeRange> ranges) {
  std::erase_if(ranges, [](const TimeRange& r) { return r.end_ns <= r.start_ns; });
  std::stable_sort(ranges.begin(), ranges.end(), [](const TimeRange& x, const TimeRange& y) { return x.start_ns < y.start_ns; });
  std::vector<TimeRange> out;
  for (const auto& r : ranges) {
    if (!out.empty() && r.start_ns <= out.back().end_ns) {
      // The maximum matters when a range lies inside the previous one: 0-10 followed by 2-4 must
      // stay 0-10.
      out.back().end_ns = std::max(out.back().end_ns, r.end_ns);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// ---- ripple edits and boundaries -----------------------------------------------------------------

void ripple_delete(EditDecisionList& list, std::int64_t a, std::int64_t b) {
  // Removes the part of [a, b) that lies within the list and closes the gap by moving what follows
  // to the left. The range is clamped to 0 and the list's duration, so one that lies wholly
  // outside changes nothing.
  const std::int64_t n = std::max<std::int64_t>(a, 0);
  const std::int64_t r = std::min(std::max(list.duration_ns, n), b);
  if (r <= n) return;
  const std::int64_t len = r - n;  // both ends lie in [0, i64 max]
  for (auto& track : list.tracks) {
    // Locked tracks keep their items and times while the others close up.
    if (track.locked) continue;
    std::vector<EdlItem> next;
    next.reserve(track.items.size());
    for (auto& item : track.items) {
      const std::int64_t start = item.timeline.start_ns;
      const std::int64_t end = item.timeline.end_ns;
      if (end <= n) {
        next.push_back(std::move(item));
      } else if (start >= r) {
        move_item(item, -len);
        next.push_back(std::move(item));
      } else if (std::holds_alternative<Media>(item.kind)) {
        // Media that overlaps the range keeps what lies on either side. Deleting 4-6 s from an
        // item at 0-10 s with source 0-10 s leaves 0-4 s, and 6-10 s of the source moved to 4-8 s.
        // A side shorter than kMinPartNs disappears.
        auto first = clip_media(item, start, n);
        auto second = clip_media(item, r, end);
        if (second) move_item(*second, -len);
        // Ids must stay unique, but the original is kept when only one side survives.
        if (first && second) second->id = contracts::ids::new_id();
        if (first) next.push_back(std::move(*first));
        if (second) next.push_back(std::move(*second));
      } else {
        // Other items shrink and are not split. With 4-6 s deleted, a title at 3-8 s becomes 3-6 s
        // and one at 5-8 s becomes 4-6 s. One wholly inside the range ends up with no length and
        // is dropped.
        const std::int64_t new_start = std::min(start, n);
        const std::int64_t new_end = std::max(n, sat_sub(end, len));
        if (new_end <= new_start) continue;
        item.timeline = {new_start, new_end};
        for_each_keyframe_list(item.kind, [n, r, len](std::vector<Keyframe>& kfs) {
          // Keyframes inside the range collapse onto its start and later ones move left: with 4-6
          // s deleted, 3, 5 and 7 s become 3, 4 and 5 s.
          for (auto& k : kfs) {
            if (k.at_ns >= r) {
              k.at_ns -= len;
            } else if (k.at_ns > n) {
              k.at_ns = n;
            }
          }
        });
        next.push_back(std::move(item));
      }
    }
    sort_by_start(next);
    track.items = std::move(next);
  }
  list.duration_ns = compute_duration(list);
}

// Cuts the media items that span `t` in two without moving anything. Locked tracks and tracks of
// other kinds are left as they are.
void split_media_at(EditDecisionList& list, std::int64_t t) {
  for (auto& track : list.tracks) {
    if (track.locked || !is_media_track(track.kind)) continue;
    std::vector<EdlItem> next;
    next.reserve(track.items.size());
    for (auto& item : track.items) {
      // Both halves must reach kMinPartNs. clip_media() sets the same limit, so with this test
      // passed both calls below return a value and can be dereferenced.
      const bool cut = std::holds_alternative<Media>(item.kind) && t > item.timeline.start_ns &&
                       sat_sub(t, item.timeline.start_ns) >= kMinPartNs && item.timeline.end_ns > t &&
                       sat_sub(item.timeline.end_ns, t) >= kMinPartNs;
      if (!cut) {
        next.push_back(std::move(item));
        continue;
      }
      auto first = clip_media(item, item.timeline.start_ns, t);
      auto second = clip_media(item, t, item.timeline.end_ns);
      // The first half keeps the item's id, so references to it still find the part where it
      // began.
      second->id = contracts::ids::new_id();
      next.push_back(std::move(*first));
      next.push_back(std::move(*second));
    }
    track.items = std::move(next);
  }
}

// Opens a gap of `length` at `t` and leaves it empty for the caller to fill. Inserting 3 s at 5 s
// turns media at 0-10 s into 0-5 s and 8-13 s. A title that spans `t` is neither split nor
// stretched.
void ripple_insert(EditDecisionList& list, std::int64_t t, std::int64_t length) {
  if (length <= 0) return;
  // Must come before the shift: only then does the media after `t` form items of its own that can
  // move.
  split_media_at(list, t);
  // Starting a little earlier also moves items that begin within kEdgeToleranceNs before `t`,
  // which would otherwise be left on the wrong side of the gap.
  const std::int64_t from = sat_sub(t, kEdgeToleranceNs);
  for (auto& track : list.tracks) {
    for (auto& item : track.items)
      if (item.timeline.start_ns >= from) move_item(item, length);
    sort_by_start(track.items);
  }
  list.duration_ns = compute_duration(list);
}

// Picks one track to stand for the edit's cuts: sound first, then the picture kinds. Only the
// first track of each kind is looked at, and if it has no enabled media the next kind is tried.
// The result keeps the track's item order.
std::vector<ReferenceItem> reference_items(const EditDecisionList& list) {
  for (EdlTrackKind kind : {EdlTrackKind::Audio, EdlTrackKind::Video, EdlTrackKind::Screen, EdlTrackKind::Webcam}) {
    const auto track = std::find_if(list.tracks.begin(), list.tracks.end(), [kind](const EdlTrack& t) { return t.kind == kind; });
    if (track == list.tracks.end()) continue;
    std::vector<ReferenceItem> out;
    for (const auto& item : track->items)
      if (const auto* m = std::get_if<Media>(&item.kind); m && item.enabled) out.push_back({m->source, item.timeline});
    if (!out.empty()) return out;
  }
  return {};
}

// Gives the points where one reference item follows directly on another. A gap or overlap larger
// than kEdgeToleranceNs is not a boundary, and the first start and last end are not reported.
std::vector<std::int64_t> media_boundaries(const EditDecisionList& list) {
  const auto pairs = reference_items(list);
  std::vector<std::int64_t> out;
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    // 128 bits hold the difference of any two int64 values, so this needs no saturation.
    const __int128 gap = static_cast<__int128>(pairs[i - 1].timeline.end_ns) - pairs[i].timeline.start_ns;
    if (gap <= kEdgeToleranceNs && gap >= -kEdgeToleranceNs) out.push_back(pairs[i].timeline.start_ns);
  }
  return out;
}

// ---- automatic zoom ------------------------------------------------------------------------------

namespace {

// A click moved from the recording to the edit: `at_ns` is timeline time, and x and y are
// fractions of the output frame.
struct ClickPoint {
  std::int64_t at_ns;
  double x;
  double y;
};

constexpr std::int64_t kZoomLeadNs = 300'000'000;
constexpr std::int64_t kZoomHoldNs = 1'800'000'000;
// Two ramps of kZoomRampNs, so even the shortest zoom has room to go in and out.
constexpr std::int64_t kZoomShortestNs = 700'000'000;
constexpr std::int64_t kZoomRampNs = 350'000'000;
constexpr double kZoomScale = 1.6;

bool unit(double v) noexcept { return v >= 0.0 && v <= 1.0; }  // false for NaN

}  // namespace

// Turns clicks into zoom items in two passes: map each click through the screen items that show
// it, then join clicks that lie close together into one zoom. `width` and `height` are the size in
// which the click coordinates are measured. Without a screen track the result is empty.
std::vector<EdlItem> auto_zoom_items(const EditDecisionList& list, std::span<const contracts::capture::ClickEvent> clicks,
                                     std::uint32_t width, std::uint32_t height) {
  using contracts::media::Easing;
  const auto screen =
      std::find_if(list.tracks.begin(), list.tracks.end(), [](const EdlTrack& t) { return t.kind == EdlTrackKind::Screen; });
  if (screen == list.tracks.end()) return {};
  const double w = static_cast<double>(std::max<std::uint32_t>(width, 1));
  const double h = static_cast<double>(std::max<std::uint32_t>(height, 1));

  std::vector<ClickPoint> points;
  for (const auto& click : clicks) {
    // The search goes on after a match, since a source moment used by two items appears twice in
    // the edit. The source range is half-open, so a click right at a cut belongs only to the later
    // item.
    for (const auto& item : screen->items) {
      const auto* m = std::get_if<Media>(&item.kind);
      if (!m || !item.enabled || click.at_ns < m->source.start_ns || click.at_ns >= m->source.end_ns) continue;
      double px = click.x_physical / w;
      double py = click.y_physical / h;
      if (m->crop) {
        // From a fraction of the full screen to one of the crop: with a crop at x = 0.5 and w =
        // 0.5, 0.75 becomes 0.5. The small minimum prevents a division by zero.
        px = (px - m->crop->x) / std::max(m->crop->w, 0.000001);
        py = (py - m->crop->y) / std::max(m->crop->h, 0.000001);
      }
      // Drops clicks outside the visible crop. It must come before the placement step, after which
      // such a click could still fall inside the frame.
      if (!unit(px) || !unit(py)) continue;
      if (m->placement) {
        // From the picture to its place in the frame: with a placement at y = 0.1 and h = 0.4, 0.5
        // becomes 0.3.
        px = m->placement->x + px * m->placement->w;
        py = m->placement->y + py * m->placement->h;
      }
      // A click at 12 s in a source that starts at 10 s, on an item placed at 30 s, lands at 32 s.
      points.push_back({sat_add(sat_sub(click.at_ns, m->source.start_ns), item.timeline.start_ns), px, py});
    }
  }
  // Points were collected by click and item, and a reordered edit changes their order; the
  // grouping below compares only neighbours.
  std::stable_sort(points.begin(), points.end(), [](const ClickPoint& a, const ClickPoint& b) { return a.at_ns < b.at_ns; });

  std::vector<EdlItem> out;
  std::size_t j = 0;
  while (j < points.size()) {
    const ClickPoint& first = points[j];
    const std::int64_t s = first.at_ns <= kZoomLeadNs ? 0 : first.at_ns - kZoomLeadNs;
    contracts::media::Zoom zoom;
    // The first centre is set at the zoom's start, not at the click, so the picture already heads
    // for the target while it scales up.
    zoom.center_x.push_back({s, first.x, Easing::EaseInOut});
    zoom.center_y.push_back({s, first.y, Easing::EaseInOut});
    std::int64_t last = first.at_ns;
    std::size_t k = j + 1;
    // A click joins if its own lead-in would begin before the current hold ends, that is, within
    // 2.1 s of the previous click. Of clicks at 5, 7 and 9.5 s the first two share a zoom (6.7 <=
    // 6.8) and the third starts another (9.2 > 8.8). Separate zooms therefore do not overlap.
    while (k < points.size() && sat_sub(points[k].at_ns, kZoomLeadNs) <= sat_add(last, kZoomHoldNs)) {
      zoom.center_x.push_back({points[k].at_ns, points[k].x, Easing::EaseInOut});
      zoom.center_y.push_back({points[k].at_ns, points[k].y, Easing::EaseInOut});
      last = points[k].at_ns;
      ++k;
    }
    // The hold is cut at the list's end, but not below the shortest length. With a click at 9.9 s
    // in a 10 s list, the zoom runs from 9.6 s to 10.3 s.
    const std::int64_t e = std::min(sat_add(last, kZoomHoldNs), std::max(sat_add(s, kZoomShortestNs), list.duration_ns));
    // For a single click at 5 s: scale 1.0 at 4.7 s, 1.6 from 5.05 s to 6.45 s, and 1.0 again at
    // 6.8 s. The maximum keeps the third keyframe from falling before the second when the zoom is
    // short.
    zoom.scale = {{s, 1.0, Easing::EaseInOut},
                  {sat_add(s, kZoomRampNs), kZoomScale, Easing::Hold},
                  {std::max(sat_sub(e, kZoomRampNs), sat_add(s, kZoomRampNs)), kZoomScale, Easing::EaseInOut},
                  {e, 1.0, Easing::Linear}};
    zoom.auto_ = true;
    zoom.needs_manual_review = false;
    EdlItem item;
    item.id = contracts::ids::new_id();
    item.timeline = {s, e};
    item.kind = std::move(zoom);
    item.enabled = true;
    out.push_back(std::move(item));
    // `k` is the first click outside the group and at least `j + 1`, so the loop moves on each
    // time.
    j = k;
  }
  return out;
}

}  // namespace media::edl
