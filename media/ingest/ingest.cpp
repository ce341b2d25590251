/*
 * Checks a recorded session in two passes and stores the outcome. For each track, ingest first
 * tests its segments one by one, then reads the track as one stream, and probes single files only
 * when that read fails. Afterwards it compares one audio track with one video track, using sync
 * drift when there is some and measured file ends otherwise. Damage to the recording ends up in
 * the report, whereas trouble in doing the check comes back as an error and leaves no new report
 * stored.
 */
#include "media/ingest/ingest.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/proc/files.hpp"
#include "core/proc/runner.hpp"
#include "media/session/probe.hpp"
#include "media/session/workdir.hpp"
#include "media/state/state.hpp"

namespace media::ingest {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::fail;
using contracts::media::IngestReport;
using session::SessionIndex;
using session::Track;
using session::TrackKind;

namespace {

// Ignores the case of ASCII letters, so "AB12" equals "ab12" and a manifest written in capitals
// still matches.
bool same_hash(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::int64_t saturate(double ns) {
  if (std::isnan(ns)) return 0;
  // The limit is 2^63, one more than the largest int64, because a double cannot hold that largest
  // value exactly. Casting a value outside the range would be undefined behaviour.
  if (ns >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ns <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ns);
}

// The order of the session's tracks decides, not the order of kinds: with microphone and system
// audio both asked for, the one listed first in the session wins. The pointer refers into index
// and lives no longer than it.
const Track* first_with_segments(const SessionIndex& index, std::initializer_list<TrackKind> kinds) {
  for (const auto& t : index.session.tracks) {
    if (!t.segments.empty() && std::find(kinds.begin(), kinds.end(), t.kind) != kinds.end()) return &t;
  }
  return nullptr;
}

// Reads the whole list through FFmpeg into the null muxer, packets copied, at low priority.
// "-xerror" makes a list whose middle file cannot be opened fail instead of ending quietly.
contracts::Result<bool> read_through(const fs::path& list) {
  auto program = core::proc::ffmpeg();
  if (!program) return fail(std::move(program.error()));
  std::vector<std::string> args{"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-xerror"};
  for (auto& a : core::proc::concat_input(list.string())) args.push_back(std::move(a));
  // Every stream is mapped and its packets are copied, so the files are read to the end without
  // decoding a frame.
  for (const char* a : {"-map", "0", "-c", "copy", "-f", "null", "-"}) args.emplace_back(a);
  core::proc::RunOptions options;
  options.nice = true;
  auto out = core::proc::run(*program, std::move(args), options);
  if (!out) return fail(std::move(out.error()));
  // A failed FFmpeg run is the value false, which sends ingest looking for the bad segment; an
  // error here would end the whole check.
  return out->success;
}

}  // namespace

std::optional<std::int64_t> measured_end_ns(const SessionIndex& index, const Track& track) {
  if (track.segments.empty()) return std::nullopt;
  // Only the last file is measured: a start of 60 s and a duration of 9.5 s give 69500000000 ns.
  // Earlier segments don't enter the result.
  const auto& last = track.segments.back();
  auto path = index.segment_path(track, last.file);
  if (!path) return std::nullopt;
  auto d = session::content_duration_s(*path);
  if (!d) return std::nullopt;
  const double ns = std::round(*d * 1e9);  // halves away from zero
  const std::int64_t add = saturate(ns);
  std::int64_t out = 0;
  if (__builtin_add_overflow(last.start_ns, add, &out)) {
    out = add > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

std::optional<double> track_drift_ms(const SessionIndex& index, std::string_view track_id) {
  if (!index.sync) return std::nullopt;
  for (const auto& e : index.sync->tracks) {
    if (e.track_id != track_id) continue;
    if (!e.reliable) return std::nullopt;
    if (!std::isfinite(e.drift_ppm) || std::fabs(e.drift_ppm) > 20000.0) return 0.0;
    // Parts per million of the span, in milliseconds: 50 ppm over 3600 s is 180 ms.
    return e.drift_ppm * 1e-6 * e.span_s * 1000.0;
  }
  return std::nullopt;
}

contracts::Result<IngestReport> ingest(core::context::AppContext& ctx, std::string_view session_id,
                                       contracts::traits::ProgressSink& progress) {
  auto loaded = SessionIndex::load(ctx, session_id);
  if (!loaded) return fail(std::move(loaded.error()));
  const SessionIndex& index = *loaded;

  std::size_t total = 0;
  for (const auto& t : index.session.tracks) total += t.segments.size();
  IngestReport report;
  report.session_id = std::string(session_id);
  report.duration_ms = static_cast<double>(index.end_ns()) / 1e9 * 1000.0;

  // Must come before the work directory, which is created inside derived_dir.
  if (auto st = index.ensure_dirs(); !st) return fail(std::move(st.error()));
  auto work = session::WorkDir::create(index.derived_dir, "ingesta");
  if (!work) return fail(std::move(work.error()));

  std::uint32_t visited = 0;
  for (const auto& track : index.session.tracks) {
    // A track without segments starts as not ok: it adds nothing to tracks_ok, yet doesn't fail
    // the report by itself.
    bool ok = !track.segments.empty();
    for (const auto& seg : track.segments) {
      if (progress.is_cancelled()) return fail(AppError::cancelled());
      const std::string label = track.dir + "/" + seg.file;
      auto path = index.segment_path(track, seg.file);
      if (!path) return fail(std::move(path.error()));
      ++visited;
      ++report.segments_checked;
      // The segment pass fills the first 80 % of the progress, told once per 16 segments: 16 of 64
      // reports 0.2.
      if (visited % 16 == 0) {
        progress.report(0.8f * static_cast<float>(visited) / static_cast<float>(std::max<std::size_t>(total, 1)),
                        kStepIntegrity);
      }
      std::error_code ec;
      const auto status = fs::status(*path, ec);
      if (ec || !fs::is_regular_file(status)) {
        report.segments_missing.push_back(label);
        ok = false;
        continue;
      }
      // Without a recorded hash, being present as a regular file is enough.
      if (seg.sha256.empty()) continue;
      auto sha = core::proc::sha256_file(*path);
      if (!sha) return fail(std::move(sha.error()));
      if (!same_hash(*sha, seg.sha256)) {
        report.segments_hash_mismatch.push_back(label);
        ok = false;
      }
    }
    // A clicks track is not given to FFmpeg; its file checks alone decide.
    if (track.kind == TrackKind::Clicks || track.segments.empty()) {
      if (ok) ++report.tracks_ok;
      continue;
    }
    // The fault is already listed, so the slow read-through would add nothing.
    if (!ok) continue;
    auto spec = index.concat_spec(track);
    if (!spec) return fail(std::move(spec.error()));
    auto list = work->write(track.id + ".ffconcat", spec->text);
    if (!list) return fail(std::move(list.error()));
    auto passed = read_through(*list);
    if (!passed) return fail(std::move(passed.error()));
    if (*passed) {
      ++report.tracks_ok;
      continue;
    }
    for (const auto& seg : track.segments) {
      auto path = index.segment_path(track, seg.file);
      if (!path) return fail(std::move(path.error()));
      auto info = session::probe(*path);
      if (!info || (!info->has_video && !info->has_audio)) report.segments_unreadable.push_back(track.dir + "/" + seg.file);
    }
    // Files can each open and still fail when joined. This keeps the list from being empty after a
    // failed read, so the report cannot pass.
    if (report.segments_unreadable.empty()) report.segments_unreadable.push_back(track.dir + "/(flujo)");
  }

  progress.report(0.9f, kStepOffsets);
  const Track* video = first_with_segments(index, {TrackKind::Camera});
  if (!video) video = first_with_segments(index, {TrackKind::Screen});
  const Track* audio = first_with_segments(index, {TrackKind::Microphone, TrackKind::SystemAudio});
  if (video && audio) {
    // Positive when the audio starts later: 2040 ms against 2000 ms gives 40.
    const double start = static_cast<double>(audio->segments.front().start_ns - video->segments.front().start_ns) / 1e6;
    report.av_offset_start_ms = start;
    if (const auto audio_drift = track_drift_ms(index, audio->id)) {
      // With a start offset of 40 ms, an audio drift of 180 ms and no video drift known, the end
      // offset is 220 ms.
      report.av_offset_end_ms = start + *audio_drift - track_drift_ms(index, video->id).value_or(0.0);
    } else {
      const auto video_end = measured_end_ns(index, *video);
      const auto audio_end = measured_end_ns(index, *audio);
      if (video_end && audio_end) report.av_offset_end_ms = static_cast<double>(*audio_end - *video_end) / 1e6;
    }
  }
  // At least one good track is required, so a session with no segments does not pass.
  report.passed = report.tracks_ok > 0 && report.segments_hash_mismatch.empty() && report.segments_missing.empty() &&
                  report.segments_unreadable.empty();
  if (auto st = state::set(ctx, session_id, state::StateColumn::Ingest, report); !st) return fail(std::move(st.error()));
  progress.report(1.0f, kStepDone);
  return report;
}

}  // namespace media::ingest
