/*
 * Checks an edit list from recording to cut piece: building it from a recorded session and a
 * chosen stretch, adding tracks and items, testing it against the session's index, and clipping or
 * slicing it. Small helpers make sessions, items and a valid list that share one session id, so a
 * test states little beyond what it changes. Build and validation run from case tables, and their
 * error messages are compared as exact text. Times are in nanoseconds, and many limits are tried
 * from both sides.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/capture_records.hpp"
#include "contracts/edl_records.hpp"
#include "media/edl/edl.hpp"
#include "media/session/index.hpp"

namespace edl_test {

using namespace media::edl;
using contracts::capture::ClickEvent;
using contracts::capture::RecordingSession;
using contracts::capture::Segment;
using contracts::capture::Track;
using contracts::capture::TrackKind;
using contracts::media::AspectPreset;
using contracts::media::Easing;
using contracts::media::Media;
using contracts::media::NormRect;
using contracts::media::WebcamShape;

constexpr std::int64_t kS = 1'000'000'000;
constexpr std::int64_t kMs = 1'000'000;

// An end_ns of 0 gives a track without segments, which stands for one that recorded nothing.
// Setting rate gives a picture track sound, so that build and validate accept a camera as an audio
// source.
Track track(std::string id, TrackKind kind, std::int64_t end_ns, std::optional<std::uint32_t> rate = std::nullopt) {
  Track t;
  t.id = std::move(id);
  t.kind = kind;
  t.sample_rate = rate;
  if (end_ns > 0) t.segments.push_back(Segment{.index = 0, .file = "seg0.mkv", .start_ns = 0, .end_ns = end_ns, .size_bytes = 0, .sha256 = {}, .recovered = false});
  return t;
}

RecordingSession session_of(std::vector<Track> tracks) {
  RecordingSession s;
  s.id = "ses-1";
  s.tracks = std::move(tracks);
  return s;
}

// Stores the address of s, so the session must outlive the input; callers pass a named session,
// not a temporary.
BuildInput input_for(const RecordingSession& s, TimeRange range, AspectPreset aspect = AspectPreset::Vertical9x16) {
  BuildInput in;
  in.session = &s;
  in.piece_id = "piece-1";
  in.title = "Título";
  in.range = range;
  in.aspect = aspect;
  return in;
}

// std::get throws std::bad_variant_access when the item holds another kind, which fails the test.
// The returned reference lives only as long as the item.
const Media& media_of(const EdlItem& item) { return std::get<Media>(item.kind); }

// The ASSERT returns from this helper only, before an empty optional would be read; the calling
// test goes on. The tolerance absorbs rounding in the layout arithmetic.
void expect_rect(const std::optional<NormRect>& got, NormRect want, const std::string& what) {
  ASSERT_TRUE(got.has_value()) << what;
  EXPECT_NEAR(got->x, want.x, 1e-12) << what;
  EXPECT_NEAR(got->y, want.y, 1e-12) << what;
  EXPECT_NEAR(got->w, want.w, 1e-12) << what;
  EXPECT_NEAR(got->h, want.h, 1e-12) << what;
}

std::vector<std::string> track_names(const EditDecisionList& list) {
  std::vector<std::string> out;
  for (const auto& t : list.tracks) out.push_back(t.name);
  return out;
}

// Tracks expected after the media tracks of a built list, in this order and without items.
const std::vector<std::string> kEmptyTracks = {"Subtítulos", "Títulos y rótulos", "Rótulos bibliográficos",
                                               "Zoom y cursor", "Máscaras de privacidad", "Marcadores"};

// ---- build ---------------------------------------------------------------------------------------

TEST(EdlBuild, LayoutPerAspect) {
  // A screen without a recorded size and a camera with sound.
  const auto s = session_of({track("scr", TrackKind::Screen, 10 * kS), track("cam", TrackKind::Camera, 10 * kS, 48000)});
  struct Case {
    AspectPreset aspect;
    std::uint32_t w, h;
    std::optional<NormRect> screen;
    NormRect webcam;
    WebcamShape shape;
  };
  // Worked for 1080 x 1920: a screen of unknown size counts as 16:9, so at full width it is 607.5
  // px high, and 607.5 / 1920 = 0.31640625. The webcam starts 0.03 below it at 0.46640625, is
  // centred at (1 - 0.46) / 2 = 0.27, and is square in pixels: 0.46 * 1080 / 1920 = 0.25875. In
  // the 1:1 and 4:5 frames its lower edge lies at 0.83, which gives the heights 0.83 - 0.6525 =
  // 0.1775 and 0.83 - 0.54 = 0.29.
  const Case cases[] = {
      {AspectPreset::Vertical9x16, 1080, 1920, NormRect{0, 0.12, 1, 0.31640625}, {0.27, 0.46640625, 0.46, 0.25875},
       WebcamShape::Rounded},
      {AspectPreset::Square1x1, 1080, 1080, NormRect{0, 0.06, 1, 0.5625}, {0.41125, 0.6525, 0.1775, 0.1775},
       WebcamShape::Rounded},
      {AspectPreset::Portrait4x5, 1080, 1350, NormRect{0, 0.06, 1, 0.45}, {0.31875, 0.54, 0.3625, 0.29},
       WebcamShape::Rounded},
      {AspectPreset::Horizontal16x9, 1920, 1080, std::nullopt, {0.79, 0.62, 0.18, 0.32}, WebcamShape::Circle},
  };
  for (const auto& c : cases) {
    auto list = build(input_for(s, {0, 10 * kS}, c.aspect));
    ASSERT_TRUE(list) << list.error().message;
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_EQ(list->width, c.w);
    EXPECT_EQ(list->height, c.h);
    EXPECT_EQ(list->fps, 30.0f);
    std::vector<std::string> names = {"Pantalla", "Cámara", "Audio 1"};
    names.insert(names.end(), kEmptyTracks.begin(), kEmptyTracks.end());
    EXPECT_EQ(track_names(*list), names);
    EXPECT_EQ(list->tracks[0].kind, EdlTrackKind::Screen);
    // The camera becomes a Webcam track beside a screen; without one, as in RangesCutsAndPauses,
    // it is a Video track.
    EXPECT_EQ(list->tracks[1].kind, EdlTrackKind::Webcam);
    EXPECT_EQ(list->tracks[2].kind, EdlTrackKind::Audio);
    const auto& scr = media_of(list->tracks[0].items.at(0));
    if (c.screen) {
      expect_rect(scr.placement, *c.screen, what + " screen");
    } else {
      EXPECT_FALSE(scr.placement) << what;
    }
    EXPECT_FALSE(scr.shape);
    const auto& cam = media_of(list->tracks[1].items.at(0));
    expect_rect(cam.placement, c.webcam, what + " webcam");
    EXPECT_EQ(cam.shape, c.shape);
    EXPECT_EQ(cam.track_id, "cam");
    EXPECT_FALSE(media_of(list->tracks[2].items.at(0)).placement);
    EXPECT_EQ(list->tracks.back().kind, EdlTrackKind::Markers);
  }
}

// A 9:16 recording at full width would fill the 9:16 frame, so its height is capped at 0.6. The
// webcam then starts at 0.12 + 0.6 + 0.03 = 0.75, where only 0.08 is left above 0.83, so the floor
// of 0.12 applies. Being square in pixels, it is 0.12 * 1920 / 1080 = 0.2133 wide.
TEST(EdlBuild, PortraitScreenHitsCapAndFloor) {
  auto scr = track("scr", TrackKind::Screen, 10 * kS);
  scr.width = 1080;
  scr.height = 1920;
  const auto s = session_of({scr, track("cam", TrackKind::Camera, 10 * kS)});
  auto list = build(input_for(s, {0, 10 * kS}));
  ASSERT_TRUE(list);
  expect_rect(media_of(list->tracks[0].items[0]).placement, {0, 0.12, 1, 0.6}, "screen");
  const double d = 0.12 * 1920.0 / 1080.0;
  expect_rect(media_of(list->tracks[1].items[0]).placement, {(1 - d) * 0.5, 0.75, d, 0.12}, "webcam");
}

TEST(EdlBuild, RangesCutsAndPauses) {
  struct Case {
    const char* what;
    TimeRange range;
    std::vector<TimeRange> cuts;
    std::vector<TimeRange> pauses;
    std::vector<std::pair<TimeRange, TimeRange>> items;  // (timeline, source)
  };
  // Timeline spans close up over what is removed, while source spans keep recording time. With 2
  // to 3 s cut and a pause from 5 to 6 s, the kept sources 0-2, 3-5 and 6-10 s land at 0-2, 2-4
  // and 4-8 s. A stretch of exactly 100 ms is still long enough.
  const Case cases[] = {
      {"clamped to the recording", {-5 * kS, 12 * kS}, {}, {}, {{{0, 10 * kS}, {0, 10 * kS}}}},
      {"one cut", {0, 10 * kS}, {{2 * kS, 3 * kS}}, {}, {{{0, 2 * kS}, {0, 2 * kS}}, {{2 * kS, 9 * kS}, {3 * kS, 10 * kS}}}},
      {"a pause like a cut",
       {0, 10 * kS},
       {{2 * kS, 3 * kS}},
       {{5 * kS, 6 * kS}},
       {{{0, 2 * kS}, {0, 2 * kS}}, {{2 * kS, 4 * kS}, {3 * kS, 5 * kS}}, {{4 * kS, 8 * kS}, {6 * kS, 10 * kS}}}},
      {"exactly 100 ms", {1 * kS, 1 * kS + 100 * kMs}, {}, {}, {{{0, 100 * kMs}, {1 * kS, 1 * kS + 100 * kMs}}}},
  };
  for (const auto& c : cases) {
    // The camera stops at 8 s but must get the same items as the microphone, up to source 10 s:
    // the longest track sets the recording's end and both are cut alike, which keeps them in step.
    // The camera also comes first in the list although it is second in the session.
    auto s = session_of({track("mic", TrackKind::Microphone, 10 * kS), track("cam", TrackKind::Camera, 8 * kS)});
    s.pauses = c.pauses;
    auto in = input_for(s, c.range);
    in.cuts = c.cuts;
    in.clip_candidate_id = "cand";
    auto list = build(std::move(in));
    ASSERT_TRUE(list) << c.what << ": " << list.error().message;
    EXPECT_EQ(track_names(*list)[0], "Cámara") << c.what;
    EXPECT_EQ(list->tracks[0].kind, EdlTrackKind::Video);
    EXPECT_EQ(list->tracks[1].name, "Voz");
    std::int64_t total = 0;
    for (const auto& t : list->tracks) {
      if (t.kind != EdlTrackKind::Video && t.kind != EdlTrackKind::Audio) {
        EXPECT_TRUE(t.items.empty());
        continue;
      }
      ASSERT_EQ(t.items.size(), c.items.size()) << c.what;
      for (std::size_t i = 0; i < c.items.size(); ++i) {
        EXPECT_EQ(t.items[i].timeline, c.items[i].first) << c.what << " " << i;
        EXPECT_EQ(media_of(t.items[i]).source, c.items[i].second) << c.what << " " << i;
        EXPECT_TRUE(t.items[i].enabled);
        EXPECT_EQ(media_of(t.items[i]).session_id, "ses-1");
      }
      // The media tracks end together, so it does not matter whose end is kept for the duration
      // check.
      total = t.items.back().timeline.end_ns;
    }
    EXPECT_EQ(list->duration_ns, total) << c.what;
    EXPECT_EQ(list->clip_candidate_id, "cand");
    EXPECT_EQ(list->piece_id, "piece-1");
    EXPECT_EQ(list->revision, 1u);
    EXPECT_EQ(list->created_at, list->updated_at);
    EXPECT_EQ(list->audio, (contracts::media::AudioProcessing{true, -16.0f, true, -1.5f, 0.0f}));
  }
}

// Two refusals are told apart: one for a range that is too short within the recording, one for a
// valid range of which the cuts leave nothing usable.
TEST(EdlBuild, Failures) {
  const std::string short_range = "El tramo elegido es demasiado corto o queda fuera de la sesión.";
  const std::string nothing_left = "Tras aplicar los cortes no queda material en el tramo elegido.";
  const auto mic = session_of({track("mic", TrackKind::Microphone, 10 * kS)});
  const auto clicks_only = session_of({track("clk", TrackKind::Clicks, 10 * kS)});
  struct Case {
    const char* what;
    const RecordingSession* s;
    TimeRange range;
    std::vector<TimeRange> cuts;
    std::string message;
  };
  // The range 11 to 20 s lies past the 10 s recording and shrinks to nothing. Clicks do not count
  // towards the recording's length, so the clicks-only session has none. The last row leaves 9.95
  // to 10 s, and a 50 ms rest is below the 100 ms minimum.
  const Case cases[] = {
      {"50 ms", &mic, {0, 50 * kMs}, {}, short_range},
      {"after the end", &mic, {11 * kS, 20 * kS}, {}, short_range},
      {"only clicks", &clicks_only, {0, 10 * kS}, {}, short_range},
      {"cut everything", &mic, {0, 10 * kS}, {{-1 * kS, 11 * kS}}, nothing_left},
      {"cut all but 50 ms", &mic, {0, 10 * kS}, {{0, 9950 * kMs}}, nothing_left},
  };
  for (const auto& c : cases) {
    auto in = input_for(*c.s, c.range);
    in.cuts = c.cuts;
    auto list = build(std::move(in));
    ASSERT_FALSE(list) << c.what;
    EXPECT_EQ(list.error().code, contracts::ErrorCode::InvalidInput);
    EXPECT_EQ(list.error().message, c.message) << c.what;
    EXPECT_FALSE(list.error().detail);
    EXPECT_FALSE(list.error().recovery);
    EXPECT_FALSE(list.error().retryable);
  }
  // Any non-CLICKS track with segments yields a list track, so a session without usable tracks
  // has no recorded end and is refused at the stretch.
  auto odd = session_of({track("cam", TrackKind::Camera, 0), track("clk", TrackKind::Clicks, 10 * kS)});
  auto none = build(input_for(odd, {0, 10 * kS}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, short_range);
}

// The number in "Audio n" is the place among all sound tracks, including those with a name of
// their own: microphone 1, camera 2, system sound 3, screen 4. In LayoutPerAspect the camera's
// sound comes first and is therefore "Audio 1".
TEST(EdlBuild, SoundTrackNamesCountEverySoundTrack) {
  const auto s = session_of({track("mic", TrackKind::Microphone, 5 * kS), track("cam", TrackKind::Camera, 5 * kS, 48000),
                             track("sys", TrackKind::SystemAudio, 5 * kS), track("scr", TrackKind::Screen, 5 * kS, 44100),
                             track("clk", TrackKind::Clicks, 9 * kS)});
  auto list = build(input_for(s, {0, 9 * kS}));
  ASSERT_TRUE(list);
  std::vector<std::string> names = {"Pantalla", "Cámara", "Voz", "Audio 2", "Audio del sistema", "Audio 4"};
  names.insert(names.end(), kEmptyTracks.begin(), kEmptyTracks.end());
  EXPECT_EQ(track_names(*list), names);
  EXPECT_EQ(list->duration_ns, 5 * kS);  // the clicks track does not extend the recording
  const auto mic_only = session_of({track("mic", TrackKind::Microphone, 5 * kS)});
  auto voice = build(input_for(mic_only, {0, 5 * kS}));
  ASSERT_TRUE(voice);
  names = {"Voz"};
  names.insert(names.end(), kEmptyTracks.begin(), kEmptyTracks.end());
  EXPECT_EQ(track_names(*voice), names);
}

// ---- track helpers -------------------------------------------------------------------------------

EdlItem item_at(std::string id, std::int64_t start, std::int64_t end, contracts::media::EdlItemKind kind = Media{},
                bool enabled = true) {
  EdlItem i;
  i.id = std::move(id);
  i.timeline = {start, end};
  i.kind = std::move(kind);
  i.enabled = enabled;
  return i;
}

Media media_src(std::int64_t start, std::int64_t end, std::string track_id = "cam") {
  Media m;
  m.session_id = "ses-1";
  m.track_id = std::move(track_id);
  m.source = {start, end};
  return m;
}

TEST(EdlTracks, PushEnsureAndDuration) {
  EditDecisionList list;
  // The reference points into list.tracks and may dangle once a later call appends a track, so the
  // test reads list.tracks[0] from then on.
  auto& titles = ensure_track(list, EdlTrackKind::Titles);
  titles.items = {item_at("a", 0, kS, contracts::media::Marker{}), item_at("b", 4 * kS, 5 * kS, contracts::media::Marker{}),
                  item_at("c", 8 * kS, 9 * kS, contracts::media::Marker{})};
  // The new item starts at 4 s like "b" and must come after it: order is by start, and on a tie
  // the newcomer goes last.
  push_item(list, EdlTrackKind::Titles, item_at("new", 4 * kS, 6 * kS, contracts::media::Marker{}));
  std::vector<std::string> ids;
  for (const auto& i : list.tracks[0].items) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "new", "c"}));

  auto& tr = ensure_track(list, EdlTrackKind::Transitions);
  EXPECT_EQ(tr.name, "Transiciones");
  const auto id = tr.id;
  EXPECT_EQ(ensure_track(list, EdlTrackKind::Transitions).id, id);
  EXPECT_EQ(list.tracks.size(), 2u);
  EXPECT_EQ(ensure_track(list, EdlTrackKind::Audio).name, "Pista");

  // Enabled media items give the list its length. The markers up to 9 s count for nothing here,
  // and neither do the later subtitle ending at 9.5 s and the disabled media ending at 20 s, which
  // leaves the 9 s of "m".
  EXPECT_EQ(compute_duration(list), 0);
  push_item(list, EdlTrackKind::Video, item_at("m", 0, 9 * kS, media_src(0, 9 * kS)));
  push_item(list, EdlTrackKind::Subtitles, item_at("s", 0, 9500 * kMs, contracts::media::Subtitle{"hola"}));
  push_item(list, EdlTrackKind::Audio, item_at("off", 0, 20 * kS, media_src(0, 20 * kS), false));
  EXPECT_EQ(compute_duration(list), 9 * kS);
  ensure_track(list, EdlTrackKind::Video).items[0].enabled = false;
  EXPECT_EQ(compute_duration(list), 0);
}

// ---- validation ----------------------------------------------------------------------------------

media::session::SessionIndex index_of(RecordingSession s) {
  media::session::SessionIndex idx;
  idx.session = std::move(s);
  return idx;
}

// A valid list: a camera picture, a voice, and one item per other kind on a TITLES track.
EditDecisionList valid_list() {
  EditDecisionList list;
  // Width, height and fps keep the record's defaults, so the "valid" case also requires those
  // defaults to pass.
  list.session_id = "ses-1";
  EdlTrack video;
  video.kind = EdlTrackKind::Video;
  video.name = "Cámara";
  video.items = {item_at("v", 0, 10 * kS, media_src(0, 10 * kS, "cam"))};
  EdlTrack audio;
  audio.kind = EdlTrackKind::Audio;
  audio.name = "Voz";
  audio.items = {item_at("a", 0, 10 * kS, media_src(0, 10 * kS, "mic"))};
  EdlTrack extras;
  extras.kind = EdlTrackKind::Titles;
  extras.name = "Títulos y rótulos";
  // The order matters: the edits in the tests address the picture as track 0, the voice as track 1
  // and the empty titles track as track 2.
  list.tracks = {video, audio, extras};
  list.duration_ns = 10 * kS;
  return list;
}

// Built on the first call and shared as const. The camera has no sample rate and is thus a silent
// source, and the clicks run to 20 s without moving the recording's end past 10 s.
const media::session::SessionIndex& the_index() {
  static const auto idx = index_of(session_of({track("cam", TrackKind::Camera, 10 * kS), track("mic", TrackKind::Microphone, 10 * kS),
                                               track("clk", TrackKind::Clicks, 20 * kS)}));
  return idx;
}

// Keyframes are 1 ns apart, as the cases that use them vary only the values.
std::vector<Keyframe> kfs(std::initializer_list<double> values) {
  std::vector<Keyframe> out;
  std::int64_t t = 0;
  for (double v : values) out.push_back({t++, v, Easing::Linear});
  return out;
}

EdlItem extra(contracts::media::EdlItemKind kind, bool enabled = true) { return item_at("x", kS, 2 * kS, std::move(kind), enabled); }

contracts::media::Title title(std::string text, std::string style, std::optional<std::string> sub = std::nullopt) {
  return {std::move(text), std::move(sub), std::move(style)};
}

// The value under test sits in the second keyframe behind a valid first one, so a check of the
// first keyframe alone would miss it.
contracts::media::RegionHighlight region(double x, double w, float dim = 0.5f) {
  return {kfs({0.1, x}), kfs({0.1}), kfs({0.2, w}), kfs({0.2}), true, dim, std::nullopt, false};
}

// n counts repeats of the unit, not bytes: "á" takes two bytes in UTF-8, so 80 of them are 160
// bytes but still 80 characters.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(EdlValidate, RulesAtTheirBounds) {
  using Edit = std::function<void(EditDecisionList&)>;
  // The new item goes on the titles track. kind and enabled are captured by copy because the
  // returned edit runs later, when these parameters are gone.
  const auto add = [](contracts::media::EdlItemKind kind, bool enabled = true) -> Edit {
    return [kind, enabled](EditDecisionList& l) { l.tracks[2].items.push_back(extra(kind, enabled)); };
  };
  // Passes the first picture item along with its Media, since a changed source may need a matching
  // timeline to keep the length rule out of play.
  const auto video = [](std::function<void(EdlItem&, Media&)> f) -> Edit {
    return [f](EditDecisionList& l) { f(l.tracks[0].items[0], std::get<Media>(l.tracks[0].items[0].kind)); };
  };
  const std::string ok;
  const std::string size = "Las dimensiones de salida deben ser pares y mayores que cero.";
  // NaN is refused too. Comparisons with it are false, so a test for "below 1 or above 120" would
  // let it through; the rule has to ask whether the value lies inside.
  const std::string fps = "La cadencia de fotogramas debe estar entre 1 y 120 fps.";
  const std::string range = "Un elemento referencia un tramo fuera de la grabación.";
  // The two lengths may differ by 2 ms; one more nanosecond is refused.
  const std::string length = "La duración de un elemento no coincide con la de su origen.";
  // A rectangle may stick out by 0.001, and rounding decides at the edge: from -0.001, a width
  // computed as 1.001 - -0.001 in doubles passes, while the literal 1.002 is refused.
  const std::string frame = "Un recorte o una colocación queda fuera del fotograma.";
  // Lengths are counted in characters, surrounding spaces included: 1 + 79 + 1 = 81 is too long
  // for a title. The limits belong to the chapter and card styles; LOWER_THIRD takes 500
  // characters, and lower-case "chapter" is not treated as a chapter.
  const std::string too_long = "El texto es demasiado largo: el título admite 80 caracteres y el cuerpo de una tarjeta, 220.";
  const std::string emph = "El énfasis de subtítulos necesita entre 1 y 12 palabras o expresiones breves.";
  // The bounds apply to scale values: a centre of 9 passes, and so does a zoom without scale
  // keyframes.
  const std::string zoom = "El zoom debe estar entre 1× y 8×.";
  const std::string trans = "Una transición debe durar entre 100 y 1000 milisegundos.";
  // Position and size are judged apart, not by their sum: x 1.0 passes with w 0.005, and w 1.001
  // passes from x 0.5.
  const std::string reg = "Un resaltado de región queda fuera del fotograma o es demasiado pequeño.";
  const std::string active = "La pieza no tiene ningún elemento de medios activo.";
  // The recording ends at 10 s and a source may run 100 ms past that. The two cases at this limit
  // start the source at 1 s and give the timeline the same length, limit - kS = 9.1 s, so that
  // only the range rule is in play.
  constexpr std::int64_t limit = 10 * kS + 100 * kMs;
  struct Case {
    const char* what;
    Edit edit;
    std::string message;
  };
  // Many rows come in pairs around a limit, one that just passes and one that just fails. Mask
  // positions have no bounds, as 5 and -5 pass. A blank title may consist of any mix of plain,
  // no-break (U+00A0) and ideographic (U+3000) spaces. For the dim limit, std::nextafter gives the
  // very next float above 0.9f.
  const std::vector<Case> cases = {
      {"valid", [](EditDecisionList&) {}, ok},
      {"other session", [](EditDecisionList& l) { l.session_id = "ses-2"; }, "La EDL no corresponde a esta sesión."},
      {"16 x 16", [](EditDecisionList& l) { l.width = l.height = 16; }, ok},
      {"width 15", [](EditDecisionList& l) { l.width = 15; }, size},
      {"width 0", [](EditDecisionList& l) { l.width = 0; }, size},
      {"height odd", [](EditDecisionList& l) { l.height = 1081; }, size},
      {"fps 1", [](EditDecisionList& l) { l.fps = 1.0f; }, ok},
      {"fps 120", [](EditDecisionList& l) { l.fps = 120.0f; }, ok},
      {"fps 0.99", [](EditDecisionList& l) { l.fps = 0.99f; }, fps},
      {"fps 120.5", [](EditDecisionList& l) { l.fps = 120.5f; }, fps},
      {"fps NaN", [](EditDecisionList& l) { l.fps = std::nanf(""); }, fps},
      {"a marker has no rule", add(contracts::media::Marker{"m"}), ok},
      {"inverted title item",
       [](EditDecisionList& l) { l.tracks[2].items.push_back(item_at("t", 3 * kS, 3 * kS, contracts::media::Marker{})); },
       "Hay un elemento con duración nula o negativa en la pista «Títulos y rótulos»."},
      {"negative start",
       [](EditDecisionList& l) { l.tracks[2].items.push_back(item_at("t", -1, 3 * kS, contracts::media::Marker{})); },
       "Hay un elemento con duración nula o negativa en la pista «Títulos y rótulos»."},
      {"missing session track", video([](EdlItem&, Media& m) { m.track_id = "gone"; }),
       "La pista «Cámara» referencia material que ya no existe en la sesión."},
      {"mic on a video track", video([](EdlItem&, Media& m) { m.track_id = "mic"; }),
       "La pista «Cámara» referencia un origen del tipo equivocado."},
      {"clicks on a video track", video([](EdlItem&, Media& m) { m.track_id = "clk"; }),
       "La pista «Cámara» referencia un origen del tipo equivocado."},
      {"silent camera on the audio track",
       [](EditDecisionList& l) { std::get<Media>(l.tracks[1].items[0].kind).track_id = "cam"; },
       "La pista «Voz» referencia un origen del tipo equivocado."},
      {"source to the limit", video([](EdlItem& i, Media& m) { m.source = {kS, limit}; i.timeline = {0, limit - kS}; }), ok},
      {"source 1 ns past the limit",
       video([](EdlItem& i, Media& m) { m.source = {kS, limit + 1}; i.timeline = {0, limit + 1 - kS}; }), range},
      {"negative source", video([](EdlItem&, Media& m) { m.source = {-1, 10 * kS - 1}; }), range},
      {"lengths 2 ms apart", video([](EdlItem& i, Media&) { i.timeline.end_ns = 10 * kS + 2 * kMs; }), ok},
      {"lengths 2 ms + 1 apart", video([](EdlItem& i, Media&) { i.timeline.end_ns = 10 * kS - 2 * kMs - 1; }), length},
      {"crop on the edge",
       video([](EdlItem&, Media& m) { m.crop = NormRect{-0.001, -0.001, 1.001 - -0.001, 1.001 - -0.001}; }), ok},
      {"crop w 1.002 from -0.001", video([](EdlItem&, Media& m) { m.crop = NormRect{-0.001, 0, 1.002, 1}; }), frame},
      {"crop w 0", video([](EdlItem&, Media& m) { m.crop = NormRect{0, 0, 0, 1}; }), frame},
      {"placement y below", video([](EdlItem&, Media& m) { m.placement = NormRect{0, -0.0011, 1, 0.5}; }), frame},
      {"chapter of 80 accents", add(title(repeat("á", 80), "CHAPTER")), ok},
      {"chapter of 81", add(title(repeat("a", 81), "CHAPTER")), too_long},
      {"spaces count", add(title(" " + repeat("a", 79) + " ", "CHAPTER_LABEL")), too_long},
      {"blank chapter", add(title(" \u00A0\u3000", "CHAPTER")), "Un capítulo necesita un título."},
      {"blank card", add(title("  ", "CONTEXT_CARD_SIDE")), "Una tarjeta de contexto necesita un título."},
      {"card body 220", add(title("T", "CONTEXT_CARD", repeat("é", 220))), ok},
      {"chapter body 221", add(title("T", "CHAPTER", repeat("b", 221))), too_long},
      {"other style any length", add(title(repeat("a", 500), "LOWER_THIRD")), ok},
      {"other style blank", add(title("", "chapter")), ok},
      {"mask without h", add(contracts::media::Mask{{}, kfs({0}), kfs({0}), kfs({0}), {}, 1.0f, false, {}}),
       "Una máscara necesita al menos una posición y un tamaño."},
      {"mask strength 1", add(contracts::media::Mask{{}, kfs({5}), kfs({-5}), kfs({0}), kfs({0}), 1.0f, false, {}}), ok},
      {"mask strength 1.01", add(contracts::media::Mask{{}, kfs({0}), kfs({0}), kfs({0}), kfs({0}), 1.01f, false, {}}),
       "La intensidad de una máscara debe estar entre 0 y 1."},
      {"zoom without scale", add(contracts::media::Zoom{{}, kfs({9}), {}, false, false}), ok},
      {"zoom 8", add(contracts::media::Zoom{kfs({1, 8}), {}, {}, true, false}), ok},
      {"zoom 8.01", add(contracts::media::Zoom{kfs({1, 8.01}), {}, {}, true, false}), zoom},
      {"zoom 0.99", add(contracts::media::Zoom{kfs({0.99}), {}, {}, true, false}), zoom},
      {"transition 100", add(contracts::media::Transition{{}, 100}), ok},
      {"transition 1000", add(contracts::media::Transition{{}, 1000}), ok},
      {"transition 99", add(contracts::media::Transition{{}, 99}), trans},
      {"transition 1001", add(contracts::media::Transition{{}, 1001}), trans},
      {"emphasis of 12", add(contracts::media::SubtitleEmphasis{std::vector<std::string>(12, "sí")}), ok},
      {"emphasis of 13", add(contracts::media::SubtitleEmphasis{std::vector<std::string>(13, "sí")}), emph},
      {"emphasis of 0", add(contracts::media::SubtitleEmphasis{}), emph},
      {"emphasis entry of 60", add(contracts::media::SubtitleEmphasis{{repeat("ñ", 60)}}), ok},
      {"emphasis entry of 61", add(contracts::media::SubtitleEmphasis{{repeat("ñ", 61)}}), emph},
      {"emphasis entry blank", add(contracts::media::SubtitleEmphasis{{"ok", "\t "}}), emph},
      {"region x 1.0 w 0.005", add(region(1.0, 0.005)), ok},
      {"region x 1.0001", add(region(1.0001, 0.2)), reg},
      {"region w 0.004", add(region(0.2, 0.004)), reg},
      {"region w 1.001 is fine alone", add(region(0.5, 1.001)), ok},
      {"region empty y",
       add(contracts::media::RegionHighlight{kfs({0}), {}, kfs({0.1}), kfs({0.1}), false, 0.0f, std::nullopt, false}),
       "Un resaltado de región necesita al menos una posición y un tamaño."},
      {"region dim 0.9", add(region(0.2, 0.2, 0.9f)), ok},
      {"region dim just over 0.9", add(region(0.2, 0.2, std::nextafter(0.9f, 1.0f))), "El oscurecimiento del foco debe estar entre 0 y 0,9."},
      {"disabled item still tested", add(contracts::media::Transition{{}, 5}, false), trans},
      {"all media disabled",
       [](EditDecisionList& l) { l.tracks[0].items[0].enabled = l.tracks[1].items[0].enabled = false; }, active},
      {"disabled media with a broken rule first",
       [](EditDecisionList& l) {
         // Two rules are broken here and the zoom message must win, so the item rules have to run
         // before the search for active media.
         l.tracks[0].items[0].enabled = l.tracks[1].items[0].enabled = false;
         l.tracks[2].items.push_back(extra(contracts::media::Zoom{kfs({9}), {}, {}, true, false}));
       },
       zoom},
      {"no tracks", [](EditDecisionList& l) { l.tracks.clear(); }, active},
      {"media on a subtitles track", [](EditDecisionList& l) { l.tracks[1].items.clear(); l.tracks[0].kind = EdlTrackKind::Subtitles; }, ok},
  };
  for (const auto& c : cases) {
    // A new list per case keeps one edit from reaching the next.
    auto list = valid_list();
    c.edit(list);
    auto got = validate(list, the_index());
    if (c.message.empty()) {
      EXPECT_TRUE(got) << c.what << ": " << got.error().message;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().message, c.message) << c.what;
      EXPECT_EQ(got.error().code, contracts::ErrorCode::InvalidInput);
      EXPECT_FALSE(got.error().detail);
    }
  }
}

// The table refuses the silent camera as an audio source; here its track has a sample rate, and
// the same list passes.
TEST(EdlValidate, AudioSourcesAndRecordingEnd) {
  auto idx = index_of(session_of({track("cam", TrackKind::Camera, 10 * kS, 48000), track("mic", TrackKind::Microphone, 10 * kS)}));
  auto list = valid_list();
  std::get<Media>(list.tracks[1].items[0].kind).track_id = "cam";
  EXPECT_TRUE(validate(list, idx));
  // Only CLICKS carries segments: the recording end is 0, and a source ending after 100 ms fails.
  auto none = index_of(session_of({track("cam", TrackKind::Camera, 0), track("clk", TrackKind::Clicks, 20 * kS)}));
  none.session.tracks.push_back(track("mic", TrackKind::Microphone, 0));
  auto small = valid_list();
  small.tracks.resize(1);
  // With a recording end of 0, only the 100 ms allowance is left: a source up to 100 ms passes and
  // one more nanosecond fails. Cutting the list to its picture track keeps the 10 s voice item
  // from failing first.
  small.tracks[0].items[0] = item_at("v", 0, 100 * kMs, media_src(0, 100 * kMs));
  EXPECT_TRUE(validate(small, none));
  small.tracks[0].items[0] = item_at("v", 0, 100 * kMs + 1, media_src(0, 100 * kMs + 1));
  EXPECT_EQ(validate(small, none).error().message, "Un elemento referencia un tramo fuera de la grabación.");
}

// ---- clipping and slicing ------------------------------------------------------------------------

TEST(EdlClip, ClipMedia) {
  // Clipping needs 100 ms of overlap: from 4.95 s only 50 ms remain and nothing comes back, while
  // from 4.9 s exactly 100 ms do. An inverted window, 3 to 2 s, gives nothing either.
  const auto plain = item_at("p", 0, 5 * kS, contracts::media::Marker{"m"});
  EXPECT_FALSE(clip_media(plain, 4950 * kMs, 10 * kS));
  auto edge = clip_media(plain, 4900 * kMs, 10 * kS);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->timeline, (TimeRange{4900 * kMs, 5 * kS}));
  EXPECT_FALSE(clip_media(plain, 3 * kS, 2 * kS));

  // The source is trimmed by as much as the timeline: 2 s off the front and 5 s off the back turn
  // 100-110 s into 102-105 s.
  const auto media = item_at("m", 10 * kS, 20 * kS, media_src(100 * kS, 110 * kS), false);
  auto cut = clip_media(media, 12 * kS, 15 * kS);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->id, "m");
  EXPECT_FALSE(cut->enabled);
  EXPECT_EQ(cut->timeline, (TimeRange{12 * kS, 15 * kS}));
  EXPECT_EQ(media_of(*cut).source, (TimeRange{102 * kS, 105 * kS}));

  // Clipping leaves keyframes alone, even those at -1 s and 9 s outside the window, because the
  // item keeps its place in time. slice moves items to a new origin and so has to shift them.
  const auto mask = item_at("k", 0, 5 * kS, contracts::media::Mask{{}, {{-kS, 0.1, Easing::Linear}, {9 * kS, 0.2, Easing::Hold}}, kfs({0}), kfs({0}), kfs({0}), 1.0f, false, {}});
  auto masked = clip_media(mask, kS, 2 * kS);
  ASSERT_TRUE(masked);
  EXPECT_EQ(std::get<contracts::media::Mask>(masked->kind), std::get<contracts::media::Mask>(mask.kind));
}

TEST(EdlClip, Slice) {
  EditDecisionList list;
  list.id = "edl";
  list.revision = 7;
  list.duration_ns = 6 * kS;
  EdlTrack v;
  v.kind = EdlTrackKind::Video;
  v.locked = true;
  // In the window from 5 to 8 s, "m1" keeps 5 to 6 s, which becomes 0 to 1 s, and its source loses
  // the same first second. "m2" starts exactly at the window's end and is left out.
  v.items = {item_at("m1", 4 * kS, 6 * kS, media_src(40 * kS, 42 * kS)), item_at("m2", 8 * kS, 9 * kS, media_src(0, kS))};
  EdlTrack t;
  t.kind = EdlTrackKind::Transitions;
  // "t1" sticks out past the window's end and is dropped whole, unlike the zoom below, which is
  // trimmed; "t2" lies inside and moves to 1 to 2 s.
  t.items = {item_at("t1", 7900 * kMs, 8100 * kMs, contracts::media::Transition{{}, 200}),
             item_at("t2", 6 * kS, 7 * kS, contracts::media::Transition{{}, 200})};
  EdlTrack o;
  o.kind = EdlTrackKind::Overlays;
  // Keyframes move back by the 5 s window start and are kept even when they fall outside the
  // result: 2 s becomes -3 s and 9 s becomes 4 s. Dropping them would change the curve inside the
  // window.
  o.items = {item_at("z", 0, 10 * kS, contracts::media::Zoom{{{2 * kS, 1, Easing::Linear}}, {}, {{9 * kS, 0.5, Easing::Hold}}, true, false}),
             item_at("tiny", 4 * kS, 5 * kS + 1, contracts::media::Marker{})};
  EdlTrack empty;
  empty.kind = EdlTrackKind::Markers;
  list.tracks = {v, t, o, empty};

  const auto out = slice(list, 5 * kS, 8 * kS);
  EXPECT_EQ(out.id, "edl");
  EXPECT_EQ(out.revision, 7u);
  ASSERT_EQ(out.tracks.size(), 4u);
  EXPECT_TRUE(out.tracks[0].locked);
  ASSERT_EQ(out.tracks[0].items.size(), 1u);
  EXPECT_EQ(out.tracks[0].items[0].timeline, (TimeRange{0, kS}));
  EXPECT_EQ(media_of(out.tracks[0].items[0]).source, (TimeRange{41 * kS, 42 * kS}));
  ASSERT_EQ(out.tracks[1].items.size(), 1u);
  EXPECT_EQ(out.tracks[1].items[0].id, "t2");
  EXPECT_EQ(out.tracks[1].items[0].timeline, (TimeRange{kS, 2 * kS}));
  ASSERT_EQ(out.tracks[2].items.size(), 2u);
  const auto& z = std::get<contracts::media::Zoom>(out.tracks[2].items[0].kind);
  EXPECT_EQ(out.tracks[2].items[0].timeline, (TimeRange{0, 3 * kS}));
  EXPECT_EQ(z.scale[0].at_ns, -3 * kS);
  EXPECT_EQ(z.center_y[0].at_ns, 4 * kS);
  EXPECT_EQ(out.tracks[2].items[1].timeline, (TimeRange{0, 1}));  // no minimum length
  EXPECT_TRUE(out.tracks[3].items.empty());
  // The duration is worked out again from the media that remain, which end at 1 s; it is neither
  // the 3 s window nor the 6 s stored before.
  EXPECT_EQ(out.duration_ns, kS);
  EXPECT_EQ(slice(list, 7 * kS, 8 * kS).duration_ns, 0);
  const auto inverted = slice(list, 8 * kS, 5 * kS);
  EXPECT_EQ(inverted.duration_ns, 0);
  for (const auto& tr : inverted.tracks) EXPECT_TRUE(tr.items.empty());
  // Keyframes at the ends of the i64 range saturate instead of wrapping.
  auto far = list;
  // Moving the minimum back by 5 s would wrap to a huge positive time and put the keyframe at the
  // far end.
  std::get<contracts::media::Zoom>(far.tracks[2].items[0].kind).scale[0].at_ns = std::numeric_limits<std::int64_t>::min();
  const auto far_out = slice(far, 5 * kS, 8 * kS);
  EXPECT_EQ(std::get<contracts::media::Zoom>(far_out.tracks[2].items[0].kind).scale[0].at_ns,
            std::numeric_limits<std::int64_t>::min());
}

TEST(EdlClip, KeepAndMergeRanges) {
  using R = std::vector<TimeRange>;
  struct Case {
    const char* what;
    std::int64_t s, e;
    R cuts, want;
  };
  // The cuts 2-3 s and 2.5-4 s act as one from 2 to 4 s. A kept part under 100 ms is dropped, so a
  // cut from 50 ms to 1 s loses the first 50 ms as well. An inverted cut changes nothing.
  const Case cases[] = {
      {"overlapping cuts", 0, 10 * kS, {{2 * kS, 3 * kS}, {2500 * kMs, 4 * kS}}, {{0, 2 * kS}, {4 * kS, 10 * kS}}},
      {"short front part dropped", 0, 10 * kS, {{50 * kMs, kS}}, {{kS, 10 * kS}}},
      {"cut before the span", 0, 10 * kS, {{-5 * kS, 500 * kMs}}, {{500 * kMs, 10 * kS}}},
      {"cut after the span", 0, 10 * kS, {{10 * kS, 12 * kS}}, {{0, 10 * kS}}},
      {"no cuts", 0, 10 * kS, {}, {{0, 10 * kS}}},
      {"all but 50 ms", 0, 10 * kS, {{0, 9950 * kMs}}, {}},
      {"exactly 100 ms kept", 0, 10 * kS, {{100 * kMs, 10 * kS}}, {{0, 100 * kMs}}},
      {"span under 100 ms", 0, 99 * kMs, {}, {}},
      {"inverted cut ignored", 0, 10 * kS, {{5 * kS, 4 * kS}}, {{0, 10 * kS}}},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_ranges(c.s, c.e, c.cuts), c.want) << c.what;
  // Input order does not matter, touching ranges join and empty ones vanish: {1, 2} and {2, 3}
  // give {1, 3}, while {4, 4} goes.
  EXPECT_EQ(merge_ranges({{5, 6}, {1, 2}, {2, 3}, {4, 4}}), (R{{1, 3}, {5, 6}}));
  EXPECT_EQ(merge_ranges({{3, 2}, {4, 4}}), R{});
  // A range inside another must not shorten it: after {2, 3} the end has to stay 10, or {10, 12}
  // would no longer touch.
  EXPECT_EQ(merge_ranges({{1, 10}, {2, 3}, {10, 12}}), (R{{1, 12}}));
}

}  // namespace edl_test
