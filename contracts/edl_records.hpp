// The edit decision list: the stored form of one video edit, with its tracks, the items laid on
// them, the item kinds and their settings, keyframes, the output's audio settings and the classes
// of title styles.
//
// Plain data with one JSON declaration each. The compact text is what the "edls" rows and their
// history versions hold and what the piece review fingerprints, so its bytes must never drift;
// command answers carry the value form. Readers check the JSON form only: repeated ids, items that
// overlap or stand out of order, unsorted keyframes and ranges outside the frame read and write back
// unchanged. The timeline logic owns those rules.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "contracts/media_records.hpp"
#include "contracts/privacy_records.hpp"

namespace contracts::media {

inline constexpr std::string_view kEdlTable = "edls";
inline constexpr std::string_view kEdlEntity = "edl";

// Rectangles in fractions of a frame are one type across the program.
using NormRect = contracts::privacy::NormRect;

// ---- aspect presets --------------------------------------------------------------------------------

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// The frame a new list of the preset gets (and the one the editing page offers with it).
FrameSize frame_size(AspectPreset aspect) noexcept;

// ---- keyframes -----------------------------------------------------------------------------------

// The shape of the change from a keyframe to the next one in time.
enum class Easing : std::uint8_t { Linear, EaseInOut, Hold };

LUMI_JSON_ENUM(Easing, (Linear, "LINEAR"), (EaseInOut, "EASE_IN_OUT"), (Hold, "HOLD"))

// One timed value of an animated quantity; `at_ns` is on the edit's timeline, not the item's.
struct Keyframe {
  std::int64_t at_ns = 0;
  double value = 0;
  Easing easing = Easing::Linear;
  friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

LUMI_JSON_RECORD(Keyframe, at_ns, value, easing)
LUMI_JSON_EXTERN(Keyframe)

// The value of a keyframe list at time `t`: the keyframes taken in time order (equal times keep
// their list order), the first value at or before the first time, the last value after the last,
// and between two keyframes the earlier one's easing (HOLD keeps its value until the next time).
// An empty list gives 0. The list itself is not reordered.
double keyframe_value(std::span<const Keyframe> keyframes, std::int64_t t);

// ---- vocabularies of the item kinds --------------------------------------------------------------

enum class WebcamShape : std::uint8_t { Rectangle, Rounded, Circle };
LUMI_JSON_ENUM(WebcamShape, (Rectangle, "RECTANGLE"), (Rounded, "ROUNDED"), (Circle, "CIRCLE"))

enum class TransitionStyle : std::uint8_t { Fade, Crossfade, DipToBlack };
LUMI_JSON_ENUM(TransitionStyle, (Fade, "FADE"), (Crossfade, "CROSSFADE"), (DipToBlack, "DIP_TO_BLACK"))

enum class MaskEffect : std::uint8_t { Blur, Pixelate, Solid };
LUMI_JSON_ENUM(MaskEffect, (Blur, "BLUR"), (Pixelate, "PIXELATE"), (Solid, "SOLID"))

// ---- the twelve item kinds -----------------------------------------------------------------------
// Each kind's fields in their written order. Optional fields are written as null when empty; a
// field with a default takes it only when its key (or its trailing place in the array form) is
// absent, never for null.

// A stretch of one track of a recording session.
struct Media {
  std::string session_id;
  std::string track_id;
  TimeRange source;
  std::optional<NormRect> crop;
  std::optional<NormRect> placement;
  std::optional<WebcamShape> shape;
  float gain_db = 0.0f;
  bool muted = false;
  friend bool operator==(const Media&, const Media&) = default;
};
LUMI_JSON_RECORD(Media, session_id, track_id, source, crop, placement, shape, (gain_db, default_value(0.0f)),
                 (muted, default_value(false)))
LUMI_JSON_EXTERN(Media)

// One subtitle cue; a line feed separates its lines.
struct Subtitle {
  std::string text;
  friend bool operator==(const Subtitle&, const Subtitle&) = default;
};
LUMI_JSON_RECORD(Subtitle, text)
LUMI_JSON_EXTERN(Subtitle)

// A title, lower third, card or chapter; the style is free text (see title_style).
struct Title {
  std::string text;
  std::optional<std::string> subtitle;
  std::string style;
  friend bool operator==(const Title&, const Title&) = default;
};
LUMI_JSON_RECORD(Title, text, subtitle, style)
LUMI_JSON_EXTERN(Title)

// A bibliographic label on screen.
struct Citation {
  std::string source_id;
  std::optional<std::string> claim_id;
  std::string label;
  friend bool operator==(const Citation&, const Citation&) = default;
};
LUMI_JSON_RECORD(Citation, source_id, claim_id, label)
LUMI_JSON_EXTERN(Citation)

// A privacy mask over a rectangle that may travel along keyframes.
struct Mask {
  MaskEffect effect = MaskEffect::Blur;
  std::vector<Keyframe> x;
  std::vector<Keyframe> y;
  std::vector<Keyframe> w;
  std::vector<Keyframe> h;
  float strength = 0.0f;
  bool needs_manual_review = false;
  std::optional<std::string> privacy_finding_id;
  friend bool operator==(const Mask&, const Mask&) = default;
};
LUMI_JSON_RECORD(Mask, effect, x, y, w, h, strength, needs_manual_review, privacy_finding_id)
LUMI_JSON_EXTERN(Mask)

// A zoom into the picture: magnification and the point shown at the centre, over time.
struct Zoom {
  std::vector<Keyframe> scale;
  std::vector<Keyframe> center_x;
  std::vector<Keyframe> center_y;
  bool auto_ = false;
  bool needs_manual_review = false;
  friend bool operator==(const Zoom&, const Zoom&) = default;
};
LUMI_JSON_RECORD(Zoom, scale, center_x, center_y, (auto_, rename("auto")), (needs_manual_review, defaulted))
LUMI_JSON_EXTERN(Zoom)

// A transition between shots.
struct Transition {
  TransitionStyle style = TransitionStyle::Fade;
  std::uint32_t duration_ms = 0;
  friend bool operator==(const Transition&, const Transition&) = default;
};
LUMI_JSON_RECORD(Transition, style, duration_ms)
LUMI_JSON_EXTERN(Transition)

// Words or figures stressed in the subtitles.
struct SubtitleEmphasis {
  std::vector<std::string> words;
  friend bool operator==(const SubtitleEmphasis&, const SubtitleEmphasis&) = default;
};
LUMI_JSON_RECORD(SubtitleEmphasis, words)
LUMI_JSON_EXTERN(SubtitleEmphasis)

// A frame around a rectangle of the picture, optionally darkening the rest.
struct RegionHighlight {
  std::vector<Keyframe> x;
  std::vector<Keyframe> y;
  std::vector<Keyframe> w;
  std::vector<Keyframe> h;
  bool focus = false;
  float dim_opacity = 0.0f;
  std::optional<std::string> color;
  bool needs_manual_review = false;
  friend bool operator==(const RegionHighlight&, const RegionHighlight&) = default;
};
LUMI_JSON_RECORD(RegionHighlight, x, y, w, h, focus, dim_opacity, color, needs_manual_review)
LUMI_JSON_EXTERN(RegionHighlight)

// Circles drawn at the recorded clicks.
struct CursorHighlight {
  float radius_rel = 0.0f;
  std::string color;
  friend bool operator==(const CursorHighlight&, const CursorHighlight&) = default;
};
LUMI_JSON_RECORD(CursorHighlight, radius_rel, color)
LUMI_JSON_EXTERN(CursorHighlight)

// An image asset shown in a rectangle of the output frame.
struct Image {
  std::string asset_id;
  NormRect placement;
  float opacity = 0.0f;
  friend bool operator==(const Image&, const Image&) = default;
};
LUMI_JSON_RECORD(Image, asset_id, placement, opacity)
LUMI_JSON_EXTERN(Image)

// A named marker.
struct Marker {
  std::string label;
  friend bool operator==(const Marker&, const Marker&) = default;
};
LUMI_JSON_RECORD(Marker, label)
LUMI_JSON_EXTERN(Marker)

// What an item is: tagged by "type", which may stand anywhere among the members. The tagged object
// is read as held content (the values nested in it follow those rules), and the variant order is
// the order of the tag list in the reader's message.
using EdlItemKind = std::variant<Media, Subtitle, Title, Citation, Mask, Zoom, Transition, SubtitleEmphasis,
                                 RegionHighlight, CursorHighlight, Image, Marker>;

LUMI_JSON_UNION_BUFFERED(EdlItemKind, "type", (Media, "MEDIA"), (Subtitle, "SUBTITLE"), (Title, "TITLE"),
                         (Citation, "CITATION"), (Mask, "MASK"), (Zoom, "ZOOM"), (Transition, "TRANSITION"),
                         (SubtitleEmphasis, "SUBTITLE_EMPHASIS"), (RegionHighlight, "REGION_HIGHLIGHT"),
                         (CursorHighlight, "CURSOR_HIGHLIGHT"), (Image, "IMAGE"), (Marker, "MARKER"))
LUMI_JSON_EXTERN(EdlItemKind)

// The two classes of title styles that the edit-list rules single out: whole-string, byte for byte.
namespace title_style {
bool is_chapter(std::string_view style) noexcept;
bool is_context_card(std::string_view style) noexcept;
}  // namespace title_style

// ---- tracks and items ----------------------------------------------------------------------------

// The eleven track kinds (plural words where the item kinds are singular: a separate vocabulary).
// The first four carry recorded material.
enum class EdlTrackKind : std::uint8_t {
  Video,
  Screen,
  Webcam,
  Audio,
  Subtitles,
  Titles,
  Citations,
  Overlays,
  Masks,
  Markers,
  Transitions
};

LUMI_JSON_ENUM(EdlTrackKind, (Video, "VIDEO"), (Screen, "SCREEN"), (Webcam, "WEBCAM"), (Audio, "AUDIO"),
               (Subtitles, "SUBTITLES"), (Titles, "TITLES"), (Citations, "CITATIONS"), (Overlays, "OVERLAYS"),
               (Masks, "MASKS"), (Markers, "MARKERS"), (Transitions, "TRANSITIONS"))

// One element placed on a track over a span of the output timeline.
struct EdlItem {
  std::string id;
  TimeRange timeline;
  EdlItemKind kind;
  bool enabled = true;
  friend bool operator==(const EdlItem&, const EdlItem&) = default;
};
LUMI_JSON_RECORD(EdlItem, id, timeline, kind, enabled)
LUMI_JSON_EXTERN(EdlItem)

// One layer of the edit with its items in the order given.
struct EdlTrack {
  std::string id;
  EdlTrackKind kind = EdlTrackKind::Video;
  std::string name;
  std::vector<EdlItem> items;
  bool muted = false;
  bool locked = false;
  bool hidden = false;
  friend bool operator==(const EdlTrack&, const EdlTrack&) = default;
};
LUMI_JSON_RECORD(EdlTrack, id, kind, name, items, muted, locked, hidden)
LUMI_JSON_EXTERN(EdlTrack)

// ---- audio settings ------------------------------------------------------------------------------

// Loudness normalisation, peak limiting and noise reduction of the output; the initial values are
// those of a new list. Nothing is bounded here.
struct AudioProcessing {
  bool normalize = true;
  float target_lufs = -16.0f;
  bool limiter = true;
  float limiter_ceiling_db = -1.5f;
  float noise_reduction = 0.0f;
  friend bool operator==(const AudioProcessing&, const AudioProcessing&) = default;
};
LUMI_JSON_RECORD(AudioProcessing, normalize, target_lufs, limiter, limiter_ceiling_db, noise_reduction)
LUMI_JSON_EXTERN(AudioProcessing)

// ---- the list ------------------------------------------------------------------------------------

// One video edit; the initial values are those of a new list. Every key is required on reading
// except clip_candidate_id (absent or null: none); no field has a default.
struct EditDecisionList {
  std::uint32_t schema_version = 1;
  std::string id;
  std::string piece_id;
  std::string session_id;
  std::string title;
  AspectPreset aspect = AspectPreset::Vertical9x16;
  std::uint32_t width = 1080;
  std::uint32_t height = 1920;
  float fps = 30.0f;
  std::int64_t duration_ns = 0;
  std::vector<EdlTrack> tracks;
  AudioProcessing audio;
  bool burn_subtitles = true;
  std::uint32_t revision = 1;
  std::optional<std::string> clip_candidate_id;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const EditDecisionList&, const EditDecisionList&) = default;
};
LUMI_JSON_RECORD(EditDecisionList, schema_version, id, piece_id, session_id, title, aspect, width, height, fps,
                 duration_ns, tracks, audio, burn_subtitles, revision, clip_candidate_id, created_at, updated_at)
LUMI_JSON_EXTERN(EditDecisionList)

}  // namespace contracts::media
