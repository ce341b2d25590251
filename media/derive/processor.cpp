/*
 * Produces two kinds of cached file from a session track with FFmpeg: a WAV for analysis and
 * single PNG frames. Both methods take the same path: lock the weak context, load the session
 * index, find the track and refuse the wrong kind, look for a finished output, take that output's
 * lock and look again. Only then do they write a concat list into a work folder, run FFmpeg into a
 * temporary name and commit the result to the final one. The second look matters because another
 * call may have made the file during the wait.
 */
#include "media/derive/processor.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <limits>
#include <system_error>

#include "core/context/context.hpp"
#include "core/proc/ffmpeg.hpp"
#include "core/proc/runner.hpp"
#include "media/session/index.hpp"
#include "media/session/run.hpp"
#include "media/session/text.hpp"
#include "media/session/workdir.hpp"
#include "media/state/state.hpp"

namespace media::derive {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using session::SessionIndex;
using session::TrackKind;

namespace {

// Built from shifts, so the result does not depend on the host's byte order or on alignment: bytes
// 10 02 00 00 (hex) give 0x0210 = 528. Each byte is widened to 32 bits first, so that the shift by
// 24 cannot reach a signed int's sign bit.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A camera or screen track counts only if a sample rate was recorded for it; media::edl::build
// picks its audio tracks by the same rule.
bool carries_audio(const session::Track& t) {
  switch (t.kind) {
    case TrackKind::Microphone:
    case TrackKind::SystemAudio:
      return true;
    case TrackKind::Camera:
    case TrackKind::Screen:
      return t.sample_rate.has_value();
    case TrackKind::Clicks:
      return false;
  }
  return false;
}

// A reusable analysis file: samples in it, and made after the manifest last changed (a
// recovery or a later "sync.json" rewrites the manifest).
bool reusable(const fs::path& wav, const fs::path& session_dir) {
  if (!wav_has_samples(wav)) return false;
  std::error_code ec;
  const auto made = fs::last_write_time(wav, ec);
  if (ec) return false;
  const auto manifest = fs::last_write_time(session_dir / "session.json", ec);
  // Equal times count as fresh, and a manifest whose time cannot be read does not force a rebuild.
  // An unreadable time on the WAV itself does, through the return above.
  return ec || made >= manifest;
}

}  // namespace

bool wav_has_samples(const fs::path& wav) {
  std::error_code ec;
  const auto size = fs::file_size(wav, ec);
  // 12 bytes hold the RIFF tag, its size field and the WAVE tag; anything shorter cannot have a
  // chunk.
  if (ec || size < 12) return false;
  std::ifstream in(wav, std::ios::binary);
  std::array<unsigned char, 12> head{};
  if (!in.read(reinterpret_cast<char*>(head.data()), 12)) return false;
  if (std::string_view(reinterpret_cast<const char*>(head.data()), 4) != "RIFF" ||
      std::string_view(reinterpret_cast<const char*>(head.data()) + 8, 4) != "WAVE") {
    return false;
  }
  // The position is 64-bit, so adding a 32-bit chunk length cannot wrap, and it grows by at least
  // 8 each round, so the walk ends.
  std::uint64_t at = 12;
  while (at + 8 <= size) {
    std::array<unsigned char, 8> chunk{};
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(chunk.data()), 8)) return false;
    const std::uint32_t len = le32(chunk.data() + 4);
    if (std::string_view(reinterpret_cast<const char*>(chunk.data()), 4) == "data") {
      // The declared length alone is not enough: with "data" at byte 36, a 44-byte file ends right
      // after the chunk header and is refused, while 46 bytes hold one sample.
      return len >= 2 && at + 8 + 2 <= size;
    }
    // RIFF pads odd chunks to an even length: a 25-byte chunk at 12 puts the next one at 12 + 8 +
    // 25 + 1 = 46.
    at += 8 + static_cast<std::uint64_t>(len) + (len & 1u);
  }
  return false;
}

contracts::Result<fs::path> MediaProcessor::extract_analysis_audio(std::string_view session_id,
                                                                   std::string_view track_id,
                                                                   contracts::traits::ProgressSink& progress) {
  auto ctx = ctx_.lock();
  if (!ctx) return fail(AppError::internal("contexto no disponible"));
  auto index = SessionIndex::load(*ctx, session_id);
  if (!index) return fail(std::move(index.error()));
  auto track = index->track(track_id);
  if (!track) return fail(std::move(track.error()));
  const session::Track& t = **track;
  if (!carries_audio(t) || t.segments.empty()) return fail(AppError::make(ErrorCode::InvalidInput, std::string(kNoAudio)));
  if (auto st = index->ensure_dirs(); !st) return fail(std::move(st.error()));

  const fs::path out = index->derived_dir / ("analisis-" + t.id + ".wav");
  // Looked at before locking, so a ready file is returned without waiting for another call.
  if (reusable(out, index->session_dir)) return out;
  auto guard = outputs_.lock(out.native());
  if (reusable(out, index->session_dir)) return out;  // made by the call this one waited for

  auto work = session::WorkDir::create(index->derived_dir, "audio");
  if (!work) return fail(std::move(work.error()));
  auto spec = index->concat_spec(t);
  if (!spec) return fail(std::move(spec.error()));
  auto list = work->write("analisis.ffconcat", spec->text);
  if (!list) return fail(std::move(list.error()));
  const std::int64_t end = index->end_ns();
  // FFmpeg applies "-itsoffset" to the input that follows it, so it has to come before the concat
  // arguments.
  std::vector<std::string> args{"-y", "-itsoffset", session::seconds6(spec->start_ns)};
  for (auto& a : core::proc::concat_input(list->string())) args.push_back(std::move(a));
  for (auto& a : std::vector<std::string>{"-vn", "-af", index->audio_resample_filter(t, 16000), "-ac", "1", "-c:a",
                                          "pcm_s16le", "-t", session::seconds6(end), tmp_of(out).string()}) {
    args.push_back(std::move(a));
  }
  // The session's length goes in as milliseconds: 90 s is 90,000,000,000 ns and becomes 90000.
  auto run = core::proc::run_ffmpeg(static_cast<double>(end) / 1e9 * 1000.0, std::move(args), session::low_priority(),
                                    kStepAnalysisAudio, progress);
  if (!run) return fail(std::move(run.error()));
  // Reached only after a successful run, so a failed or cancelled one puts nothing under the name
  // that reusable() checks.
  if (auto st = commit(tmp_of(out), out); !st) return fail(std::move(st.error()));
  return out;
}

contracts::Result<fs::path> MediaProcessor::extract_frame(std::string_view session_id, std::string_view track_id,
                                                          std::int64_t time_ns) {
  auto ctx = ctx_.lock();
  if (!ctx) return fail(AppError::internal("contexto no disponible"));
  auto index = SessionIndex::load(*ctx, session_id);
  if (!index) return fail(std::move(index.error()));
  auto track = index->track(track_id);
  if (!track) return fail(std::move(track.error()));
  const session::Track& t = **track;
  if (t.kind != TrackKind::Camera && t.kind != TrackKind::Screen) {
    return fail(AppError::make(ErrorCode::InvalidInput, std::string(kNoPicture)));
  }
  // The smallest range that contains the instant, [t, t + 1). The largest int64 is left as it is,
  // because adding 1 would overflow.
  const std::int64_t after = time_ns == std::numeric_limits<std::int64_t>::max() ? time_ns : time_ns + 1;
  auto spec = index->concat_spec(t, session::TimeRange{time_ns, after});
  if (!spec) return fail(std::move(spec.error()));

  const fs::path folder = index->derived_dir / "fotogramas";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(AppError::from_io(ec, ec.message()));
  const fs::path out = folder / (t.id + "-" + session::decimal(time_ns) + ".png");
  if (fs::is_regular_file(out, ec)) return out;
  auto guard = outputs_.lock(out.native());
  if (fs::is_regular_file(out, ec)) return out;

  auto work = session::WorkDir::create(index->derived_dir, "fotograma");
  if (!work) return fail(std::move(work.error()));
  auto list = work->write("f.ffconcat", spec->text);
  if (!list) return fail(std::move(list.error()));
  auto program = core::proc::ffmpeg();
  if (!program) return fail(std::move(program.error()));
  const fs::path tmp = tmp_of(out);
  // The seek counts from the list's first start, not from session time 0. The difference is taken
  // in 128 bits so it cannot overflow, and a time before that start seeks to 0.
  __int128 seek_ns = static_cast<__int128>(time_ns) - spec->start_ns;
  if (seek_ns < 0) seek_ns = 0;
  // FFmpeg gives the first frame at or after the seek; within a segment's last frame interval
  // there is none, and the run ends well without a file: one more try a tenth of a second earlier.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<std::string> args{"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y", "-ss",
                                  session::fixed6(static_cast<double>(seek_ns) / 1e9)};
    for (auto& a : core::proc::concat_input(list->string())) args.push_back(std::move(a));
    for (const char* a : {"-frames:v", "1", "-f", "image2", "-update", "1", "-c:v", "png"}) args.emplace_back(a);
    args.push_back(tmp.string());
    auto run = core::proc::run(*program, std::move(args), session::low_priority());
    if (!run) return fail(std::move(run.error()));
    if (!run->success) return fail(core::proc::tool_failed("FFmpeg", *run));
    if (fs::is_regular_file(tmp, ec)) {
      if (auto st = commit(tmp, out); !st) return fail(std::move(st.error()));
      return out;
    }
    if (attempt == 0) {
      // At 0 there is nothing earlier to try. Otherwise 5.02 s becomes 4.92 s, and a seek of 0.1 s
      // or less becomes 0.
      if (seek_ns == 0) return fail(core::proc::tool_failed("FFmpeg", *run));
      seek_ns = seek_ns > 100'000'000 ? seek_ns - 100'000'000 : 0;
      continue;
    }
    return fail(core::proc::tool_failed("FFmpeg", *run));
  }
  return fail(AppError::internal("fotograma sin resultado"));
}

}  // namespace media::derive
