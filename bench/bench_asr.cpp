// lumivale-asr "transcribe" against whisper-cli built from the same whisper.cpp source: the same
// generated model, the same 5-minute 16 kHz noise WAV, the same thread count and decoding settings
// (greedy, one candidate, token times, full JSON output, no flash attention). Five runs of each,
// interleaved; the best wall time of each is compared. Target: lumivale-asr within 1.05x.
#include <sys/wait.h>
#include <spawn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/tests/model_generator.hpp"
#include "bench/timing.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 5;
constexpr double kTarget = 1.05;
constexpr const char* kThreads = "4";

// Runs a program with its output sent to /dev/null; the wall time in seconds, or a negative value
// when it fails.
double timed_run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("bench-asr-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string model = (dir / "model.bin").string();
  const std::string wav = (dir / "noise.wav").string();
  asr_test::write_speech_model(model, asr_test::SpeechModel::HolaMundo);
  if (timed_run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "anoisesrc=d=300:r=16000:a=0.1", "-ac", "1", "-c:a",
                 "pcm_s16le", wav}) < 0) {
    std::fprintf(stderr, "bench_asr: ffmpeg could not write the noise WAV\n");
    return 1;
  }
  const std::vector<std::string> ours = {LUMIVALE_ASR_PATH, "transcribe", "--model", model, "--wav", wav,
                                         "--language", "es", "--threads", kThreads};
  const std::vector<std::string> theirs = {WHISPER_CLI_PATH, "-m", model, "-f", wav, "-l", "es", "-t", kThreads,
                                           "-bs", "1", "-bo", "1", "-ojf", "-nfa", "-np",
                                           "-of", (dir / "cli").string()};
  double best_ours = 1e300;
  double best_theirs = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    const double a = timed_run(ours);
    const double b = timed_run(theirs);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "bench_asr: a run failed (lumivale-asr %s, whisper-cli %s)\n", a < 0 ? "failed" : "ok",
                   b < 0 ? "failed" : "ok");
      fs::remove_all(dir);
      return 1;
    }
    best_ours = std::min(best_ours, a);
    best_theirs = std::min(best_theirs, b);
  }
  fs::remove_all(dir);
  const double ratio = best_ours / best_theirs;
  std::printf("transcribe, 5 min of 16 kHz noise, %s threads, best of %d: lumivale-asr %.3f s, whisper-cli %.3f s, "
              "ratio %.3f (target <= %.2f)\n",
              kThreads, kRounds, best_ours, best_theirs, ratio, kTarget);
  return bench::report("lumivale-asr vs whisper-cli", ratio, kTarget) ? 0 : 1;
}
