// Local transcription of a 10-minute imported talk as the transcription job runs it (analysis
// audio extracted by FFmpeg, voice activity, the speech program on a generated model of the
// "whisper-tiny" size, word snapping, the transcript stored) against the same work by hand on the
// same files: FFmpeg extracting 16 kHz mono PCM, then lumivale-asr "transcribe" on that WAV with
// the same model. The cached analysis audio is removed before every run so both sides extract.
// Runs are interleaved; the best wall time of each side is compared. Target: within 1.15x.
//
//   bench_transcribe_local [minutes] [runs]   # defaults: 10 minutes, 3 runs of each
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/jobs.hpp"
#include "analysis/import/import.hpp"
#include "analysis/models/catalogue.hpp"
#include "analysis/pipeline/pipeline.hpp"
#include "analysis/tests/model_generator.hpp"
#include "bench/timing.hpp"
#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr double kTarget = 1.15;

// Runs a program with its output sent to /dev/null; true when it exits with 0.
bool run_quiet(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class QuietSink final : public contracts::traits::ProgressSink {
 public:
  bool report(std::optional<float>, std::string_view) override { return true; }
  bool is_cancelled() const override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const fs::path dir = fs::temp_directory_path() / ("bench-transcribe-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};

  const auto& tiny = **analysis::models::spec("whisper-tiny");
  const fs::path models = dir / "modelos";
  fs::create_directories(models);
  const fs::path model = models / tiny.file_name;
  asr_test::write_speech_model(model, asr_test::SpeechModel::HolaMundo, tiny.size_bytes);
  ::setenv("LUMIVALE_WHISPER_MODELS_DIR", models.c_str(), 1);
  ::setenv("LUMIVALE_LUMIVALE_ASR", LUMIVALE_ASR_PATH, 1);

  // A talk: 4 s of tone and 1 s of silence, over and over, in AAC at 44.1 kHz as a phone records.
  const fs::path talks = dir / "charlas";
  fs::create_directories(talks);
  const fs::path talk = talks / "Charla.m4a";
  const std::string source = "aevalsrc=if(lt(mod(t\\,5)\\,4)\\,0.3*sin(2*PI*220*t)*(1+0.5*sin(2*PI*3*t))\\,0):s=44100:d=" +
                             std::to_string(minutes * 60);
  if (!run_quiet({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", source, "-c:a", "aac", talk.string()})) {
    std::fprintf(stderr, "bench_transcribe_local: ffmpeg could not write the talk\n");
    return 1;
  }

  auto ctx = core::context::AppContext::init(
      {dir / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
  if (!ctx) {
    std::fprintf(stderr, "bench_transcribe_local: %s\n", ctx.error().log_text().c_str());
    return 1;
  }
  analysis::jobs::set_engine(*ctx);
  if (auto st = (*ctx)->authorize_root(talks); !st) {
    std::fprintf(stderr, "bench_transcribe_local: %s\n", st.error().log_text().c_str());
    return 1;
  }
  auto session = analysis::import::import_talk(**ctx, {talk.string(), std::nullopt, std::nullopt});
  if (!session) {
    std::fprintf(stderr, "bench_transcribe_local: %s\n", session.error().log_text().c_str());
    return 1;
  }

  const fs::path cached = (*ctx)->paths->cache_dir / "analysis" / session->id;
  const fs::path wav = dir / "a-mano.wav";
  QuietSink sink;
  double best_job = 1e300;
  double best_hand = 1e300;
  for (int round = 0; round < runs; ++round) {
    std::error_code ec;
    fs::remove_all(cached, ec);
    auto t0 = bench::Clock::now();
    auto transcript = analysis::pipeline::transcribe_session(**ctx, sink, {session->id, "es", std::nullopt,
                                                                           std::nullopt, std::nullopt});
    const double job = bench::seconds_since(t0);
    if (!transcript) {
      std::fprintf(stderr, "bench_transcribe_local: %s\n", transcript.error().log_text().c_str());
      return 1;
    }

    fs::remove(wav, ec);
    t0 = bench::Clock::now();
    const bool ok = run_quiet({"ffmpeg", "-nostdin", "-y", "-i", talk.string(), "-vn", "-map", "0:a:0", "-ac", "1",
                               "-ar", "16000", "-c:a", "pcm_s16le", wav.string()}) &&
                    run_quiet({LUMIVALE_ASR_PATH, "transcribe", "--model", model.string(), "--wav", wav.string(),
                               "--language", "es"});
    const double hand = bench::seconds_since(t0);
    if (!ok) {
      std::fprintf(stderr, "bench_transcribe_local: the run by hand failed\n");
      return 1;
    }
    best_job = std::min(best_job, job);
    best_hand = std::min(best_hand, hand);
  }
  const double ratio = best_job / best_hand;
  std::printf("local transcription of a %d-minute talk, best of %d: job %.3f s, FFmpeg + lumivale-asr by hand %.3f s, "
              "ratio %.3f (target <= %.2f)\n",
              minutes, runs, best_job, best_hand, ratio, kTarget);
  return bench::report("local transcription job vs by hand", ratio, kTarget) ? 0 : 1;
}
