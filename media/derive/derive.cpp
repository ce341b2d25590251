/*
 * Makes the light files a session is browsed with: one preview with picture and sound, a silent
 * proxy for each further camera or screen track, a waveform and thumbnails. build drives it all:
 * it returns the stored result when that is still current, otherwise it runs FFmpeg step by step
 * and stores the new record at the end. Source tracks are first placed on session time, and the
 * waveform and thumbnails are then read from the finished preview and proxies, so their positions
 * are session positions too. List files for FFmpeg live in a work folder that must last until the
 * runs using them are over.
 */
#include "media/derive/derive.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "contracts/ids.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "core/proc/ffmpeg.hpp"
#include "core/proc/files.hpp"
#include "core/proc/runner.hpp"
#include "media/session/probe.hpp"
#include "media/session/run.hpp"
#include "media/session/text.hpp"
#include "media/state/state.hpp"

namespace media::derive {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::fail;
using session::SessionIndex;
using session::Track;
using session::TrackKind;

namespace {

// File names may hold bytes that are not UTF-8, which JSON cannot carry, so paths pass through
// here on their way into a record.
std::string lossy(const fs::path& p) { return contracts::json::make_valid_utf8(p.native()); }

// Any camera track with segments beats a screen track, whatever their order in the session; within
// a kind the first one wins. The pointer leads into the index, which must outlive it. Callers ask
// again instead of passing the track on, so the answer has to stay the same for one index.
const Track* preview_video_track(const SessionIndex& index) {
  for (const auto kind : {TrackKind::Camera, TrackKind::Screen}) {
    for (const auto& t : index.session.tracks) {
      if (t.kind == kind && !t.segments.empty()) return &t;
    }
  }
  return nullptr;
}

// Without a primary audio track the preview falls back on the sound recorded in its own video
// track, if that has a sample rate; null means a silent preview.
const Track* preview_audio_track(const SessionIndex& index) {
  if (const Track* a = index.primary_audio()) return a;
  const Track* v = preview_video_track(index);
  return v && v->sample_rate ? v : nullptr;
}

// The preview's track is left out because the preview already serves as its proxy: with one camera
// and two screens, the screens get proxies and the camera does not.
std::vector<const Track*> proxied_tracks(const SessionIndex& index) {
  const Track* preview = preview_video_track(index);
  std::vector<const Track*> out;
  for (const auto& t : index.session.tracks) {
    if ((t.kind == TrackKind::Camera || t.kind == TrackKind::Screen) && !t.segments.empty() &&
        !(preview && t.id == preview->id)) {
      out.push_back(&t);
    }
  }
  return out;
}

// The image2 muxer expands "%" in the whole output path: the folder part is doubled so that a
// project folder like "100% salud" is written literally.
std::string literal_folder(const fs::path& folder) {
  std::string out;
  for (char c : folder.native()) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

void append(std::vector<std::string>& out, std::vector<std::string> more) {
  for (auto& a : more) out.push_back(std::move(a));
}

}  // namespace

// Maps a step's own 0 to 1 onto its share of the whole: with offset 0.25 and span 0.25, a report
// of 0.5 reaches the parent as 0.375. A report without a figure is passed on without one.
bool SubProgress::report(std::optional<float> progress, std::string_view step) {
  if (!progress) return parent_.report(std::nullopt, step);
  const float p = std::clamp(*progress, 0.0f, 1.0f);
  return parent_.report(offset_ + p * span_, step);
}

contracts::Result<std::vector<std::string>> session_time_input(const SessionIndex& index, const session::WorkDir& work,
                                                               const Track& track, std::string_view label) {
  auto spec = index.concat_spec(track);
  if (!spec) return fail(std::move(spec.error()));
  auto list = work.write(std::string(label) + ".ffconcat", spec->text);
  if (!list) return fail(std::move(list.error()));
  // FFmpeg applies -itsoffset to the next input only, so it has to stand before the list's own
  // arguments. It delays a track that began 2.5 s into the session by 2.5 s, which keeps the
  // tracks in step.
  std::vector<std::string> args{"-itsoffset", session::seconds6(spec->start_ns)};
  append(args, core::proc::concat_input(list->string()));
  return args;
}

contracts::Result<std::optional<Preview>> build_preview(const SessionIndex& index, const session::WorkDir& work,
                                                        contracts::traits::ProgressSink& progress) {
  const Track* video = preview_video_track(index);
  const Track* audio = preview_audio_track(index);
  if (!video && !audio) return std::optional<Preview>();
  std::vector<std::string> args{"-y"};
  std::vector<std::string> filters;
  std::vector<std::string> maps;
  int inputs = 0;
  if (video) {
    auto in = session_time_input(index, work, *video, "previa-v");
    if (!in) return fail(std::move(in.error()));
    append(args, std::move(*in));
    filters.push_back("[" + session::decimal(inputs) + ":v]" + std::string(kProxyVideoFilter) + "[v]");
    append(maps, {"-map", "[v]"});
    ++inputs;
  }
  if (audio) {
    int index_of_audio = 0;
    // When the sound comes from the video track itself, its input is already open and number 0 is
    // reused. Otherwise the audio gets its own input: 1 after a video, 0 when it stands alone.
    if (!(video && video->id == audio->id)) {
      auto in = session_time_input(index, work, *audio, "previa-a");
      if (!in) return fail(std::move(in.error()));
      append(args, std::move(*in));
      index_of_audio = inputs;
    }
    filters.push_back("[" + session::decimal(index_of_audio) + ":a]" + index.audio_resample_filter(*audio, 48000) + "[a]");
    append(maps, {"-map", "[a]"});
  }
  std::string graph;
  for (const auto& f : filters) graph += (graph.empty() ? "" : ";") + f;
  append(args, {"-filter_complex", graph});
  append(args, maps);
  // At most 15 frames lie between keyframes, which costs some file size but lets a player seek
  // quickly.
  if (video) append(args, {"-c:v", "libx264", "-preset", "veryfast", "-crf", "27", "-g", "15", "-pix_fmt", "yuv420p"});
  if (audio) append(args, {"-c:a", "aac", "-b:a", "128k", "-ar", "48000"});
  const std::int64_t end = index.end_ns();
  const fs::path final_path = index.proxies_dir / (video ? "previa.mp4" : "previa.m4a");
  // The faststart flag moves the MP4 index to the front so playback can begin before the whole
  // file is read, and -t ends the output at the session's end.
  append(args, {"-movflags", "+faststart", "-t", session::seconds6(end), tmp_of(final_path).string()});
  auto run = core::proc::run_ffmpeg(static_cast<double>(end) / 1e9 * 1000.0, std::move(args), session::low_priority(),
                                    kStepPreview, progress);
  if (!run) return fail(std::move(run.error()));
  // FFmpeg writes under the temporary name, so a failed run returns above without having touched
  // the final file.
  if (auto st = commit(tmp_of(final_path), final_path); !st) return fail(std::move(st.error()));
  Preview p;
  p.path = final_path;
  p.has_video = video != nullptr;
  if (video) p.track_id = video->id;
  return std::optional<Preview>(std::move(p));
}

contracts::Result<TrackProxy> build_track_proxy(const SessionIndex& index, const session::WorkDir& work,
                                                const Track& track, contracts::traits::ProgressSink& progress) {
  const fs::path final_path = index.proxies_dir / ("pista-" + track.id + ".mp4");
  std::vector<std::string> args{"-y"};
  auto in = session_time_input(index, work, track, "pista-" + track.id);
  if (!in) return fail(std::move(in.error()));
  append(args, std::move(*in));
  const std::int64_t end = index.end_ns();
  // Proxies carry no sound; the preview has it.
  append(args, {"-vf", std::string(kProxyVideoFilter), "-an", "-c:v", "libx264", "-preset", "veryfast", "-crf", "27",
                "-g", "15", "-movflags", "+faststart", "-t", session::seconds6(end), tmp_of(final_path).string()});
  auto run = core::proc::run_ffmpeg(static_cast<double>(end) / 1e9 * 1000.0, std::move(args), session::low_priority(),
                                    kStepTrackProxy, progress);
  if (!run) return fail(std::move(run.error()));
  if (auto st = commit(tmp_of(final_path), final_path); !st) return fail(std::move(st.error()));
  // The size is read from the finished file, since the filter may have changed it from the track's
  // own.
  auto info = session::probe(final_path);
  if (!info) return fail(std::move(info.error()));
  return TrackProxy{track.id, track.kind, lossy(final_path), info->width, info->height};
}

std::vector<std::uint8_t> peaks_from_pcm(std::string_view pcm, std::size_t bucket) {
  std::vector<std::uint8_t> out;
  // A zero bucket would never advance the loop below. Samples take two bytes, so the bucket should
  // be even, or the next one would begin in the middle of a sample.
  if (bucket == 0) return out;
  for (std::size_t at = 0; at < pcm.size(); at += bucket) {
    // The last bucket may be shorter and still yields a peak; a lone byte at its end is ignored.
    const std::size_t len = std::min(bucket, pcm.size() - at);
    std::uint32_t loudest = 0;
    for (std::size_t i = 0; i + 1 < len; i += 2) {
      // Going through unsigned bytes avoids sign extension, and joining them low byte first reads
      // the little-endian data the same way on every host.
      const auto lo = static_cast<std::uint8_t>(pcm[at + i]);
      const auto hi = static_cast<std::uint8_t>(pcm[at + i + 1]);
      const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
      // Widened before the sign is turned, because 32768, the opposite of the lowest sample, does
      // not fit in 16 bits.
      const std::uint32_t a = sample < 0 ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(sample))
                                         : static_cast<std::uint32_t>(sample);
      loudest = std::max(loudest, a);
    }
    // Scales the loudest sample to one byte: 16384 gives 127, and full scale at -32768 gives 255.
    out.push_back(static_cast<std::uint8_t>(std::min<std::uint32_t>(255, loudest * 255 / 32768)));
  }
  return out;
}

contracts::Result<WaveformRef> build_waveform(const SessionIndex& index, const fs::path& source,
                                              std::string_view track_id) {
  std::vector<std::string> args{"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error"};
  append(args, core::proc::file_input(source.string()));
  append(args, {"-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", "-"});
  auto program = core::proc::ffmpeg();
  if (!program) return fail(std::move(program.error()));
  auto out = core::proc::run(*program, std::move(args), session::low_priority());
  if (!out) return fail(std::move(out.error()));
  if (!out->success) return fail(core::proc::tool_failed("FFmpeg", *out));
  // At 8000 mono samples a second of two bytes each, 640 bytes are 320 samples or 40 ms. The
  // sample rate, this size and both 40s below must change together.
  const auto peaks = peaks_from_pcm(out->stdout, 640);
  nlohmann::json doc = nlohmann::json::object();
  doc["schema_version"] = 1;
  doc["track_id"] = std::string(track_id);
  doc["bucket_ms"] = 40;
  doc["peaks"] = peaks;
  const fs::path file = index.proxies_dir / ("onda-" + std::string(track_id) + ".json");
  if (auto st = core::proc::write_atomic(file, contracts::json::write_value(doc)); !st) return fail(std::move(st.error()));
  return WaveformRef{std::string(track_id), lossy(file), 40};
}

contracts::Result<ThumbsRef> build_thumbs(const SessionIndex& index, const fs::path& source, std::string_view track_id) {
  const fs::path folder = index.proxies_dir / ("miniaturas-" + std::string(track_id));
  std::error_code ec;
  // Pictures left from an earlier, longer build would otherwise stay in the folder and be counted
  // below.
  fs::remove_all(folder, ec);
  ec.clear();
  fs::create_directories(folder, ec);
  if (ec) return fail(AppError::from_io(ec, ec.message()));
  std::vector<std::string> args{"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y"};
  append(args, core::proc::file_input(source.string()));
  // One picture every 5 s matches the 5000 ms in the result, so a minute gives about 12. The
  // height is 72 and the width follows the aspect ratio, rounded to an even number. Only the %05d
  // may reach FFmpeg as a pattern.
  append(args, {"-an", "-vf", "fps=1/5,scale=-2:72", "-q:v", "6", literal_folder(folder) + "/m_%05d.jpg"});
  auto program = core::proc::ffmpeg();
  if (!program) return fail(std::move(program.error()));
  auto out = core::proc::run(*program, std::move(args), session::low_priority());
  if (!out) return fail(std::move(out.error()));
  if (!out->success) return fail(core::proc::tool_failed("FFmpeg", *out));
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(AppError::from_io(ec, ec.message()));
  std::uint32_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    ++count;
  }
  return ThumbsRef{std::string(track_id), lossy(folder), 5000, count};
}

contracts::Result<Derivatives> build(core::context::AppContext& ctx, const SessionIndex& index,
                                     contracts::traits::ProgressSink& progress) {
  auto stored = current(ctx, index.session);
  if (!stored) return fail(std::move(stored.error()));
  // A current result is returned as it is, with no FFmpeg run, no write and no event.
  if (*stored) return std::move(**stored);

  if (auto st = index.ensure_dirs(); !st) return fail(std::move(st.error()));
  auto work = session::WorkDir::create(index.proxies_dir, "derivados");
  if (!work) return fail(std::move(work.error()));

  const auto proxied = proxied_tracks(index);
  // Progress is split into equal bands: one for the preview, one for each proxy and one for
  // waveform and thumbnails. With two proxies T is 4, the preview fills 0 to 0.25, the proxies run
  // up to 0.75, and the overview step is reported there.
  const float T = static_cast<float>(proxied.size()) + 2.0f;
  SubProgress preview_band(progress, 0.0f, 1.0f / T);
  auto preview = build_preview(index, *work, preview_band);
  if (!preview) return fail(std::move(preview.error()));

  Derivatives d;
  d.session_id = index.session.id;
  d.duration_ns = index.end_ns();
  for (std::size_t k = 0; k < proxied.size(); ++k) {
    if (progress.is_cancelled()) return fail(AppError::cancelled());
    const float kf = static_cast<float>(k);
    SubProgress band(progress, (kf + 1.0f) / T, 1.0f / T);
    auto proxy = build_track_proxy(index, *work, *proxied[k], band);
    if (!proxy) return fail(std::move(proxy.error()));
    d.tracks.push_back(std::move(*proxy));
  }
  (void)progress.report((T + (-1.0f)) / T, kStepOverview);

  // The preview is absent when the session has neither usable video nor audio; the record is still
  // stored, without preview or waveform.
  if (*preview) {
    if (const Track* wave = preview_audio_track(index)) {
      // The samples come from the preview file but are filed under the id of the track that
      // supplied its sound, which may differ from the video's.
      auto w = build_waveform(index, (*preview)->path, wave->id);
      if (!w) return fail(std::move(w.error()));
      d.waveforms.push_back(std::move(*w));
    }
    if ((*preview)->has_video && (*preview)->track_id) {
      auto t = build_thumbs(index, (*preview)->path, *(*preview)->track_id);
      if (!t) return fail(std::move(t.error()));
      d.thumbs.push_back(std::move(*t));
    }
  }
  for (const auto& p : d.tracks) {
    auto t = build_thumbs(index, p.path, p.track_id);
    if (!t) return fail(std::move(t.error()));
    d.thumbs.push_back(std::move(*t));
  }
  if (*preview) {
    d.preview = lossy((*preview)->path);
    d.preview_has_video = (*preview)->has_video;
    if ((*preview)->has_video) d.preview_track_id = (*preview)->track_id;
  }
  d.built_at = contracts::ids::now_ts();
  // Taken from the same loaded session the files were built from, so the record describes that
  // state.
  d.fingerprint = fingerprint(index.session);
  // The record is stored before the event goes out, so a listener that reads it at once finds the
  // new one.
  if (auto st = state::set(ctx, d.session_id, state::StateColumn::Derivatives, d); !st) return fail(std::move(st.error()));
  ctx.events.entity_changed("session", d.session_id);
  return d;
}

}  // namespace media::derive
