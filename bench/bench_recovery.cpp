// Crash recovery of a generated session: a camera and a microphone track of 300 two-second
// segments each, cut by FFmpeg's segmenter, the manifest and journal knowing three quarters of
// them and a quarter never sealed. Recovery (digests of every file, the readable length of every
// never-sealed one, the tracks' media facts, the drift measurement, manifest, "sync.json", store
// row and audit entry) against doing by hand in the same run what it cannot avoid: `sha256sum`
// over the same 600 files, plus the same ffprobe runs for the never-sealed files and the media
// facts. Median of interleaved runs on warm files. Target: within 1.3x.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/timing.hpp"
#include "capture/recovery/recover.hpp"
#include "capture/session/folder.hpp"
#include "capture/session/journal.hpp"
#include "capture/session/session_files.hpp"
#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/proc/ffmpeg.hpp"
#include "core/proc/files.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_capture.hpp"

namespace {

namespace fs = std::filesystem;
namespace je = capture::session::entry;
using namespace contracts::capture;

// With 300 segments, 225 are sealed and 75 are not; over both tracks that makes 600 files, 150 of
// them unsealed.
constexpr int kSegments = 300;
constexpr int kSealed = kSegments * 3 / 4;
constexpr std::int64_t kTwo = 2'000'000'000;
constexpr int kRuns = 5;

// The kind decides the folder, device and codec. The folder name set here is the one that generate
// records into and by_hand reads from.
Track make_track(const std::string& session_id, TrackKind kind) {
  Track t;
  t.id = contracts::ids::new_id();
  t.session_id = session_id;
  t.kind = kind;
  t.backend = CaptureBackend::Synthetic;
  t.device_id = kind == TrackKind::Camera ? "synthetic:camera" : "synthetic:mic";
  t.device_label = "Fuente de prueba";
  t.dir = std::string(track_dir_name(kind));
  t.codec = kind == TrackKind::Camera ? "h264" : "pcm_s24le";
  t.container = "matroska";
  t.clock_source = "ffmpeg-realtime";
  t.synthetic = true;
  return t;
}

// One recording run of the track, cut every 2 s with its live segment list.
bool record(const fs::path& dir, TrackKind kind) {
  fs::create_directories(dir);
  const std::string seconds = std::to_string(kSegments * 2);
  std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-f", "lavfi"};
  if (kind == TrackKind::Camera) {
    // The segmenter can cut video only at a key frame. At 30 frames per second a group of 60 lasts
    // 2 s, and the forcing expression also asks for a key frame at 0, 2, 4 s and so on, so cuts
    // fall on the 2 s marks.
    args.insert(args.end(), {"-i", "testsrc=size=160x120:rate=30", "-t", seconds, "-c:v", "libx264", "-preset",
                             "ultrafast", "-g", "60", "-force_key_frames", "expr:gte(t,n_forced*2)"});
  } else {
    args.insert(args.end(), {"-i", "sine=frequency=440:sample_rate=48000", "-t", seconds, "-c:a", "pcm_s24le"});
  }
  // The name pattern has to match the names that generate builds: six digits from zero, ".mkv" for
  // the camera and ".mka" for the microphone. Resetting timestamps makes each file start its own
  // clock near zero.
  args.insert(args.end(), {"-f", "segment", "-segment_time", "2", "-segment_format", "matroska", "-segment_list",
                           (dir / "lista_r01.csv").string(), "-segment_list_type", "csv", "-segment_list_flags",
                           "live", "-reset_timestamps", "1",
                           (dir / (kind == TrackKind::Camera ? "r01_%06d.mkv" : "r01_%06d.mka")).string()});
  auto out = core::proc::run(*core::proc::ffmpeg(), std::move(args), {});
  // True only if FFmpeg could be started and also ended well.
  return out && out->success;
}

// Everything needed to put the crashed state back before each pass. The media is generated once;
// the session and the journal text are kept in memory and written out again by reset.
struct Fixture {
  fs::path folder;
  RecordingSession session;
  std::string journal;
  std::vector<std::string> files;     // every segment file
  std::vector<std::string> unsealed;  // the never-sealed ones
};

std::optional<Fixture> generate(const fs::path& folder) {
  Fixture f;
  f.folder = folder;
  RecordingSession& s = f.session;
  s.id = contracts::ids::new_id();
  s.title = "Banco de recuperación";
  // Left at Recording, as a session that never reached its normal stop would be.
  s.state = RecordingState::Recording;
  s.root_dir = folder.string();
  s.started_at = contracts::ids::now_ts();
  s.segment_ms = 2000;
  s.app_version = "1.0.0";
  s.platform = "linux/x11";
  s.tracks = {make_track(s.id, TrackKind::Camera), make_track(s.id, TrackKind::Microphone)};
  // The journal is built in the order of events: the header, the start of the run, then for each
  // track its start followed by its sealed segments.
  f.journal = capture::session::journal_line(je::Header{1, s.id, s.started_at}) +
              capture::session::journal_line(je::RunStarted{1, 0, s.started_at, 1});
  for (auto& t : s.tracks) {
    const fs::path dir = folder / t.dir;
    if (!record(dir, t.kind)) return std::nullopt;
    f.journal += capture::session::journal_line(je::TrackStart{1, t.id, 0, t.clock_source});
    for (int i = 0; i < kSegments; ++i) {
      const std::string name = fmt::format("r01_{:06}{}", i, t.kind == TrackKind::Camera ? ".mkv" : ".mka");
      f.files.push_back((dir / name).string());
      // Files from index 225 on are listed but reach neither the journal nor the manifest, so
      // recovery has to find them in the folder.
      if (i >= kSealed) {
        f.unsealed.push_back((dir / name).string());
        continue;
      }
      // Sealing gives the real size and digest, so the entries recorded here agree with the files
      // that recovery will check.
      auto sealed = capture::session::seal_file(dir / name);
      if (!sealed) return std::nullopt;
      // Times are in nanoseconds from the start of the run: segment 3 covers 6 s to 8 s.
      Segment seg{static_cast<std::uint32_t>(i), name, kTwo * i, kTwo * (i + 1), sealed->size_bytes, sealed->sha256,
                  false};
      // Written before seg is moved into the manifest below. The manifest receives indexes 0 to
      // 214 and the journal 0 to 224, so 215 to 224 are known from the journal alone.
      f.journal += capture::session::journal_line(je::Segment{1, t.id, seg});
      // The manifest lags behind the journal by a few segments.
      if (i < kSealed - 10) t.segments.push_back(std::move(seg));
    }
  }
  return f;
}

// The folder, manifest, journal and store row as the crash left them.
bool reset(core::context::AppContext& ctx, const Fixture& f) {
  // The error code is ignored because the file does not exist before the first recovery.
  std::error_code ec;
  fs::remove(f.folder / "sync.json", ec);
  if (!capture::session::SessionFiles(f.folder).write_manifest(f.session)) return false;
  if (!core::proc::write_atomic(f.folder / "journal.jsonl", f.journal)) return false;
  return static_cast<bool>(ctx.store->put(f.session));
}

// Does the unavoidable work with outside programs: one sha256sum process for all 600 files, then
// one ffprobe per unsealed file and one per track.
bool by_hand(const Fixture& f, const fs::path& sha256sum, const fs::path& ffprobe) {
  auto sums = core::proc::run(sha256sum, f.files, {});
  if (!sums || !sums->success) return false;
  for (const auto& file : f.unsealed) {
    // Printing the time and duration of every packet makes ffprobe read the file to its end, which
    // is how the readable length of an unsealed file is found.
    auto out = core::proc::run(ffprobe,
                               {"-v", "error", "-protocol_whitelist", "file,pipe", "-show_entries",
                                "packet=pts_time,duration_time", "-of", "csv=p=0", "-i", file},
                               {});
    if (!out) return false;
  }
  for (const auto& t : f.session.tracks) {
    // Taking the first segment requires a manifest that is not empty; it holds 215 per track here,
    // but would hold none if kSealed fell to 10 or less.
    if (!core::proc::ffprobe_json(f.folder / t.dir / t.segments.front().file)) return false;
  }
  return true;
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / fmt::format("lumivale-bench-recovery-{}", ::getpid());
  fs::remove_all(root);
  auto ctx = core::context::AppContext::init({root / "datos", std::make_shared<core::secrets::MemorySecretStore>(),
                                              false, false});
  auto ffprobe = core::proc::ffprobe();
  const fs::path sha256sum = "/usr/bin/sha256sum";
  if (!ctx || !ffprobe || !fs::exists(sha256sum)) {
    std::fprintf(stderr, "faltan el contexto, ffprobe o sha256sum\n");
    return 1;
  }
  const auto fixture = generate(root / "sesion");
  if (!fixture) {
    std::fprintf(stderr, "no se pudo generar la sesión\n");
    fs::remove_all(root);
    return 1;
  }

  bool ok = true;
  std::uint32_t verified = 0;
  std::uint32_t recovered = 0;
  std::vector<double> recovery_times;
  std::vector<double> hand_times;
  // Warm both paths once, then alternate.
  for (int i = 0; i <= kRuns && ok; ++i) {
    // Recovery changes the manifest and the stored session, so each pass must start from the
    // crashed state again. This happens before the clock starts.
    ok = reset(**ctx, *fixture);
    if (!ok) break;
    auto t0 = bench::Clock::now();
    auto report = capture::recovery::recover(**ctx, fixture->session.id);
    const double rec = bench::seconds_since(t0);
    // All 600 files must be accounted for, as verified or recovered; otherwise the time would
    // describe less work than by_hand does, and the measurement stops.
    ok = static_cast<bool>(report) && report->segments_verified + report->segments_recovered == 2 * kSegments;
    if (!ok) break;
    verified = report->segments_verified;
    recovered = report->segments_recovered;
    t0 = bench::Clock::now();
    ok = by_hand(*fixture, sha256sum, *ffprobe);
    const double hand = bench::seconds_since(t0);
    // Pass 0 only warms the caches. The loop runs six times and keeps five pairs of times.
    if (i > 0) {
      recovery_times.push_back(rec);
      hand_times.push_back(hand);
    }
  }
  // Placed before the check of ok, so the folder goes away whether or not the measurement
  // succeeded.
  fs::remove_all(root);
  if (!ok) {
    std::fprintf(stderr, "la medida no se pudo completar\n");
    return 1;
  }
  std::sort(recovery_times.begin(), recovery_times.end());
  std::sort(hand_times.begin(), hand_times.end());
  // Needs the sorting above: with five times, index 2 is the middle one.
  const double rec = recovery_times[recovery_times.size() / 2];
  const double hand = hand_times[hand_times.size() / 2];
  const double ratio = rec / hand;
  std::printf("recuperación de %d segmentos por pista (cámara y micrófono), %u verificados y %u sin sellar\n",
              kSegments, verified, recovered);
  std::printf("  recuperación:                 %.3f s (mediana de %d)\n", rec, kRuns);
  std::printf("  sha256sum y ffprobe a mano:   %.3f s\n", hand);
  std::printf("  proporción:                   %.3fx (objetivo <= 1.3x)\n", ratio);
  // Exit code 2 means that the target was missed, while 1 means that nothing could be measured.
  return bench::report("crash recovery vs sha256sum + ffprobe", ratio, 1.3) ? 0 : 2;
}
