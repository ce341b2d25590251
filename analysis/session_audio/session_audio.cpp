/*
 * Produces the WAV that analysis reads for a session. analysis_audio_file picks a track, checks
 * both ids, and hands the work to the registered video processor if there is one. Otherwise it
 * takes a lock tied to the WAV's path, reuses the file when it exists, and else has
 * extract_fallback build it from the track's segments with FFmpeg. Failures travel back as the
 * error of the Result, and the fallback gives its file the final name after FFmpeg has succeeded.
 */
#include "analysis/session_audio/session_audio.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/context/context.hpp"
#include "core/paths/paths.hpp"
#include "core/proc/ffmpeg.hpp"
#include "core/proc/files.hpp"
#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"

namespace analysis::session_audio {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::capture::RecordingSession;
using contracts::capture::Track;
using contracts::capture::TrackKind;

namespace {

// One lock per analysis WAV path, for the check-and-extract of that file.
std::shared_ptr<std::mutex> wav_lock(const fs::path& path) {
  // Guards the map alone and is released on return; the caller locks the mutex it gets back.
  static std::mutex guard;
  // Weak pointers leave a mutex alive just as long as some caller holds it, so the caller must
  // keep the shared_ptr while the mutex is locked.
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  auto& slot = locks[path.string()];
  if (auto held = slot.lock()) return held;
  auto fresh = std::make_shared<std::mutex>();
  // Must come before the sweep: an empty weak_ptr counts as expired and its slot would be erased
  // at once.
  slot = fresh;
  // Forget the paths nobody holds any more.
  for (auto it = locks.begin(); it != locks.end();) {
    it = it->second.expired() ? locks.erase(it) : std::next(it);
  }
  return fresh;
}

fs::path with_extension(fs::path path, std::string_view ext) { return path.replace_extension(ext); }

// The list and temporary names derive from wav, so the caller must hold that path's lock.
contracts::Result<fs::path> extract_fallback(const RecordingSession& session, const Track& track, const fs::path& wav,
                                              contracts::traits::ProgressSink& progress) {
  const fs::path folder = fs::path(session.root_dir) / track.dir;
  std::error_code ec;
  fs::create_directories(wav.parent_path(), ec);
  if (ec) return fail(AppError::from_io(ec, ec.message()));

  std::vector<fs::path> files;
  double total_ms = 0;
  for (const auto& seg : track.segments) {
    fs::path file = folder / seg.file;
    std::error_code st;
    if (!fs::is_regular_file(file, st)) {
      return fail(AppError::make(ErrorCode::Integrity, "Falta un segmento de audio de la sesión.").with_detail(seg.file));
    }
    files.push_back(std::move(file));
    // A segment whose end is not after its start adds nothing; if the sum stays 0, run_ffmpeg is
    // given no total.
    if (seg.end_ns > seg.start_ns) total_ms += static_cast<double>(seg.end_ns - seg.start_ns) / 1'000'000.0;
  }
  auto list = core::proc::concat_list(files);
  if (!list) return fail(std::move(list.error()));

  const fs::path list_path = with_extension(wav, "txt");
  // Keeps a .wav ending because FFmpeg chooses the container from it, and sits beside wav so the
  // rename stays within one folder.
  const fs::path temp = with_extension(wav, "tmp.wav");
  if (auto st = core::proc::write_atomic(list_path, *list); !st) return fail(std::move(st.error()));

  std::vector<std::string> args = core::proc::concat_input(list_path.string());
  // -y overwrites a temporary file left by an interrupted run, which would otherwise stop FFmpeg.
  for (const char* a : {"-vn", "-map", "0:a:0", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", "-y"}) {
    args.emplace_back(a);
  }
  args.push_back(core::proc::file_output(temp));
  core::proc::RunOptions options;
  options.nice = true;
  auto run = core::proc::run_ffmpeg(total_ms > 0 ? std::optional<double>(total_ms) : std::nullopt, std::move(args),
                                    std::move(options), kExtractStep, progress);
  fs::remove(list_path, ec);
  if (!run) return fail(std::move(run.error()));

  // The caller takes an existing wav as finished, so the file must get that name only once it is
  // complete.
  fs::rename(temp, wav, ec);
  if (ec) return fail(AppError::from_io(ec, ec.message()));
  return wav;
}

}  // namespace

// The pointer leads into session.tracks, so the session must outlive it.
contracts::Result<const Track*> pick_audio_track(const RecordingSession& session) {
  auto first = [&](auto&& pred) -> const Track* {
    for (const auto& t : session.tracks) {
      if (!t.segments.empty() && pred(t)) return &t;
    }
    return nullptr;
  };
  if (auto t = first([](const Track& t) { return t.kind == TrackKind::Microphone; })) return t;
  if (auto t = first([](const Track& t) { return t.kind == TrackKind::SystemAudio; })) return t;
  if (auto t = first([](const Track& t) { return t.kind != TrackKind::Clicks && t.sample_rate.has_value(); })) return t;
  return fail(AppError::make(ErrorCode::NotFound, "La sesión no tiene ninguna pista de audio con datos.")
                  .with_recovery("Graba con micrófono o importa un archivo con audio."));
}

contracts::Status check_path_id(std::string_view id) {
  if (!core::paths::is_plain_component(id)) {
    return fail(AppError::invalid("El identificador no es válido.").with_detail(core::proc::utf8_lossy(id)));
  }
  return {};
}

fs::path analysis_wav_path(const core::paths::AppPaths& paths, std::string_view session_id, std::string_view track_id) {
  // Appended as text, since replacing an extension would turn the id "a.b" into "a.wav".
  return paths.cache_dir / "analysis" / fs::path(std::string(session_id)) / fs::path(std::string(track_id) + ".wav");
}

std::string concat_entry(const fs::path& path) {
  const std::string text = core::proc::utf8_lossy(path.string());
  std::string out = "file '";
  for (char c : text) {
    if (c == '\'') {
      // Inside single quotes nothing can be escaped, so the quote is closed, escaped and reopened:
      // it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'\n";
  return out;
}

contracts::Result<AnalysisAudio> analysis_audio_file(core::context::AppContext& ctx, const RecordingSession& session,
                                                     contracts::traits::ProgressSink& progress) {
  auto picked = pick_audio_track(session);
  if (!picked) return fail(std::move(picked.error()));
  Track track = **picked;
  if (auto st = check_path_id(session.id); !st) return fail(std::move(st.error()));
  if (auto st = check_path_id(track.id); !st) return fail(std::move(st.error()));

  if (auto video = ctx.services.video()) {
    auto path = video->extract_analysis_audio(session.id, track.id, progress);
    if (!path) return fail(std::move(path.error()));
    return AnalysisAudio{std::move(track), std::move(*path), true};
  }

  const fs::path wav = analysis_wav_path(*ctx.paths, session.id, track.id);
  // Declared before the guard so that the mutex is still alive when the guard unlocks it.
  auto lock = wav_lock(wav);
  std::lock_guard hold(*lock);
  std::error_code ec;
  if (fs::is_regular_file(wav, ec)) return AnalysisAudio{std::move(track), wav, false};
  auto made = extract_fallback(session, track, wav, progress);
  if (!made) return fail(std::move(made.error()));
  return AnalysisAudio{std::move(track), std::move(*made), false};
}

// Drops session_clock, so a caller that needs to line the WAV up with session time should use
// analysis_audio_file.
contracts::Result<std::pair<Track, fs::path>> analysis_audio(core::context::AppContext& ctx,
                                                             const RecordingSession& session,
                                                             contracts::traits::ProgressSink& progress) {
  auto audio = analysis_audio_file(ctx, session, progress);
  if (!audio) return fail(std::move(audio.error()));
  return std::pair{std::move(audio->track), std::move(audio->wav)};
}

}  // namespace analysis::session_audio
