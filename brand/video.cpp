/*
 * Builds a small sample edit, has the subtitle writer turn it into an ASS document, and reads two
 * style lines back as plain numbers and colours. `video_style` drives the path: `sample_ass`
 * cleans the texts, wraps them in an edit and gets the document, then `parse_style` picks out
 * "Sub" and "Lower". Because the styles are read from the written document, they follow what the
 * writer emits. Nothing is kept between calls.
 */
#include "brand/video.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/proc/text.hpp"
#include "editorial/text/chars.hpp"
#include "media/subs/ass.hpp"

namespace brand::video {
namespace chars = editorial::text::chars;
using contracts::AppError;
using contracts::fail;
using namespace contracts::media;

namespace {

constexpr std::int64_t kSampleNs = 2'000'000'000;

// Trimming works on decoded characters, not bytes, so "  Ana " becomes "Ana" and accented letters
// stay whole. Text that is empty after trimming gives the placeholder as it stands.
std::string trimmed_or(std::string_view text, std::string_view placeholder) {
  std::string t = chars::encode(chars::trim(chars::decode(text)));
  return t.empty() ? std::string(placeholder) : t;
}

EdlTrack sample_track(std::string id, EdlTrackKind kind, EdlItemKind item) {
  EdlTrack track;
  track.id = id;
  track.kind = kind;
  track.items.push_back(EdlItem{id + "-1", TimeRange{0, kSampleNs}, std::move(item), true});
  return track;
}

// Split at line feeds, one carriage return before each dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. Empty text gives one empty line. The
  // piece after the last line feed keeps its carriage return: "a\r\nb\r" gives "a" and "b\r".
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl == std::string_view::npos) {
      lines.push_back(line);
      return lines;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
}

std::optional<float> read_f32(std::string_view field) {
  const std::string_view t = core::proc::trim_ws(field);
  float v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// Truncation towards zero with saturation at the type's limits; NaN gives 0.
template <typename U>
U saturate(float v) {
  // Written as a negated test so that NaN, for which `v > 0` is false, lands here with zero and
  // the negatives.
  if (!(v > 0)) return 0;
  // A double holds the 32-bit maximum exactly and a float does not; converting a value beyond the
  // type's range would be undefined. For an 8-bit type 2.9 gives 2 and 300 gives 255.
  const double d = static_cast<double>(v);
  if (d >= static_cast<double>(std::numeric_limits<U>::max())) return std::numeric_limits<U>::max();
  return static_cast<U>(d);
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::pair<std::string, std::string> sample_texts(std::string_view public_name, std::string_view tagline) {
  return {trimmed_or(public_name, kNamePlaceholder), trimmed_or(tagline, kTaglinePlaceholder)};
}

EditDecisionList sample_edl(AspectPreset aspect, std::string_view title, std::string_view subtitle) {
  EditDecisionList edl;
  edl.schema_version = 1;
  edl.id = edl.piece_id = edl.session_id = "marca-muestra";
  edl.title = "Muestra de marca";
  edl.aspect = aspect;
  const FrameSize size = frame_size(aspect);
  edl.width = size.width;
  edl.height = size.height;
  edl.fps = 30.0f;
  edl.duration_ns = kSampleNs;
  edl.audio = AudioProcessing{true, -16.0f, true, -1.5f, 0.0f};
  edl.burn_subtitles = true;
  edl.revision = 1;
  std::optional<std::string> sub;
  // A blank subtitle leaves `sub` empty, so the title item carries none; otherwise the text goes
  // in untrimmed. Through `sample_ass` it is never blank, since the placeholder has replaced it.
  if (!chars::trim(chars::decode(subtitle)).empty()) sub = std::string(subtitle);
  edl.tracks.push_back(sample_track("subtitulos", EdlTrackKind::Subtitles, Subtitle{std::string(kSampleSubtitle)}));
  edl.tracks.push_back(
      sample_track("titulos", EdlTrackKind::Titles, Title{std::string(title), std::move(sub), "LOWER_THIRD"}));
  return edl;
}

std::string sample_ass(AspectPreset aspect, const contracts::VisualIdentity& visual, std::string_view public_name,
                       std::string_view tagline, bool lower_third_logo) {
  const auto [title, subtitle] = sample_texts(public_name, tagline);
  const EditDecisionList edl = sample_edl(aspect, title, subtitle);
  return media::subs::ass_document(edl, edl.width, edl.height, &visual, true, lower_third_logo);
}

std::optional<std::pair<std::string, float>> parse_ass_color(std::string_view value) {
  const std::string_view v = core::proc::trim_ws(value);
  // Exactly ten characters: "&H" and eight digits. The short form without alpha, or one with a
  // closing "&", is refused.
  if (v.size() != 10 || v[0] != '&' || v[1] != 'H') return std::nullopt;
  for (std::size_t i = 2; i < 10; ++i)
    if (!hex_digit(v[i])) return std::nullopt;
  std::string color = "#";
  // The digits run alpha, blue, green, red, so the pairs are taken from the back: "&H80332211"
  // gives "#112233".
  for (std::size_t i : {8u, 9u, 6u, 7u, 4u, 5u}) color += upper_ascii(v[i]);
  // Alpha counts transparency: 00 gives opacity 1, FF gives 0, and 80 gives 1 − 128/255, about
  // 0.5. The digits were checked above, so the conversion's result is not tested.
  unsigned alpha = 0;
  std::from_chars(v.data() + 2, v.data() + 4, alpha, 16);
  return std::pair{std::move(color), 1.0f - static_cast<float>(alpha) / 255.0f};
}

contracts::Result<AssStyle> parse_style(std::string_view document, std::string_view name) {
  const auto unreadable = [&] {
    return fail(AppError::internal("estilo ASS «" + std::string(name) + "» no encontrado o ilegible"));
  };
  // With the comma in the prefix, "Sub" does not match a style called "Subtitle". The first
  // matching line wins.
  const std::string prefix = "Style: " + std::string(name) + ",";
  std::optional<std::string_view> line;
  for (std::string_view l : split_lines(document))
    if (l.starts_with(prefix)) {
      line = l;
      break;
    }
  if (!line) return unreadable();
  std::vector<std::string_view> f;
  for (std::size_t start = 0;;) {
    const std::size_t comma = line->find(',', start);
    f.push_back(line->substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // `f[0]` still holds "Style: " and the name, so the indexes below follow the format's own order:
  // 1 font, 2 size, 3 and 5 colours, 7 bold, 15 border style, 16 outline, 18 alignment, 19 left
  // margin, 21 vertical margin. Empty fields keep their place.
  if (f.size() < 23) return unreadable();

  AssStyle s;
  auto primary = parse_ass_color(f[3]);
  if (!primary) return unreadable();
  s.color = std::move(primary->first);
  auto outline_color = parse_ass_color(f[5]);
  if (!outline_color) return unreadable();
  s.outline_color = std::move(outline_color->first);
  s.outline_opacity = outline_color->second;
  s.font = std::string(f[1]);
  const auto size = read_f32(f[2]);
  if (!size) return unreadable();
  s.size = *size;
  // Border style 3 is the opaque box; 1 is outline and shadow.
  s.boxed = core::proc::trim_ws(f[15]) == "3";
  const auto outline = read_f32(f[16]);
  if (!outline) return unreadable();
  s.outline = *outline;
  // ASS writes true as -1, so the test is for anything but "0".
  s.bold = core::proc::trim_ws(f[7]) != "0";
  const auto alignment = read_f32(f[18]);
  if (!alignment) return unreadable();
  s.alignment = saturate<std::uint8_t>(*alignment);
  const auto side = read_f32(f[19]);
  if (!side) return unreadable();
  s.margin_side = saturate<std::uint32_t>(*side);
  const auto margin_v = read_f32(f[21]);
  if (!margin_v) return unreadable();
  s.margin_v = saturate<std::uint32_t>(*margin_v);
  return s;
}

contracts::Result<VideoStyle> video_style(AspectPreset aspect, const contracts::VisualIdentity& visual,
                                          std::string_view public_name, std::string_view tagline) {
  const FrameSize size = frame_size(aspect);
  const std::string document = sample_ass(aspect, visual, public_name, tagline);
  const media::subs::SafeMargins margins =
      media::subs::safe_margins(visual.safe_margin_pct, size.width, size.height, aspect);
  auto [title, subtitle] = sample_texts(public_name, tagline);
  const std::string lines =
      visual.subtitle_style.uppercase ? media::subs::upper_full(kSampleSubtitle) : std::string(kSampleSubtitle);

  auto sub = parse_style(document, "Sub");
  if (!sub) return fail(std::move(sub.error()));
  auto lower = parse_style(document, "Lower");
  if (!lower) return fail(std::move(lower.error()));

  VideoStyle v;
  v.aspect = aspect;
  v.width = size.width;
  v.height = size.height;
  v.safe_side = margins.side;
  v.safe_top = margins.top;
  v.safe_bottom = margins.bottom;
  v.subtitle = std::move(*sub);
  v.lower_third = std::move(*lower);
  for (std::string_view l : split_lines(lines)) v.subtitle_lines.emplace_back(l);
  v.lower_third_title = std::move(title);
  v.lower_third_subtitle = std::move(subtitle);
  return v;
}

}  // namespace brand::video
