// The cloud engine's two passes over a one-hour 16 kHz analysis WAV: loading it as the engine
// does (read, energy voice detection, 16-bit copy) against one pass that reads the file and sums
// its squared samples (target within 6x), and the cache key of the hour's samples against SHA-256
// of the same bytes (target within 1.2x). Median of interleaved runs.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "analysis/cloud/audio.hpp"
#include "analysis/cloud/cache.hpp"
#include "bench/timing.hpp"

namespace {

// An odd number of runs lets the median lambda in main return a time that was really measured:
// index 2 of the five sorted values.
constexpr int kRuns = 5;
constexpr std::int64_t kRate = 16000;
constexpr std::int64_t kSeconds = 3600;

// Ends the process with code 1 on a failed step, while a missed target makes main return 2, so a
// caller can tell a broken run from a slow one.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_cloud: %s failed\n", what);
    std::exit(1);
  }
}

// Speech-like bursts: 4 s of a varying tone, then 1 s of near silence, for the whole hour.
std::vector<std::int16_t> one_hour() {
  std::vector<std::int16_t> s(static_cast<std::size_t>(kRate * kSeconds));
  // The seed is fixed and unsigned arithmetic wraps modulo 2^32, so each run of the benchmark gets
  // the same samples.
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < s.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    const bool loud = (i / kRate) % 5 != 4;
    // The top 12 bits give 0 to 4095, so noise runs from -2048 to 2047. Times 6 it stays within
    // about 12,288 either way and fits 16 bits; divided by 64 it stays within 32, which makes the
    // quiet second.
    const int noise = static_cast<int>(x >> 20) - 2048;
    s[i] = static_cast<std::int16_t>(loud ? noise * 6 : noise / 64);
  }
  return s;
}

double sum_squares(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  // Moves past a header taken as 44 bytes, so that the loop below sums samples only.
  in.read(buf.data(), 44);
  double sum = 0;
  // The last read comes up short and sets the stream's end state, but its bytes are still summed
  // through gcount before the loop ends. The buffer size is even, so no 16-bit sample is split
  // between two full reads.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = static_cast<std::size_t>(in.gcount()) / 2;
    const auto* p = reinterpret_cast<const std::int16_t*>(buf.data());
    for (std::size_t i = 0; i < n; ++i) {
      const double v = p[i] / 32768.0;
      sum += v * v;
    }
  }
  return sum;
}

std::string sha256_bytes(const void* data, std::size_t size) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data, size, out, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("bench-cloud-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto wav = dir / "hora.wav";
  {
    // The inner scope frees these 57,600,000 samples (115,200,000 bytes) before the timing starts.
    const auto samples = one_hour();
    check(bool(analysis::cloud::write_wav_pcm16(wav, samples, kRate)), "writing the WAV");
  }
  std::printf("bench_cloud: one hour at 16 kHz, %ju bytes\n", static_cast<std::uintmax_t>(std::filesystem::file_size(wav)));

  std::vector<double> load_t, pass_t;
  double sink = 0;
  std::vector<std::int16_t> pcm;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = bench::Clock::now();
    auto loaded = analysis::cloud::load_session_audio(wav);
    load_t.push_back(bench::seconds_since(t0));
    check(loaded.has_value() && loaded->duration_ms == kSeconds * 1000, "loading");
    sink += static_cast<double>(loaded->speech.size());
    // Moved out after the clock was read, and from the first run only. The key and SHA-256 timings
    // below then work on the samples the engine itself loaded.
    if (pcm.empty()) pcm = std::move(loaded->pcm.samples);
    t0 = bench::Clock::now();
    sink += sum_squares(wav);
    pass_t.push_back(bench::seconds_since(t0));
  }

  const analysis::cloud::cache::CacheScope scope{"transcribe", "es", "dolor torácico", false};
  std::vector<double> key_t, sha_t;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = bench::Clock::now();
    sink += static_cast<double>(analysis::cloud::cache::key(scope, kRate, pcm).size());
    key_t.push_back(bench::seconds_since(t0));
    t0 = bench::Clock::now();
    sink += static_cast<double>(sha256_bytes(pcm.data(), pcm.size() * 2).size());
    sha_t.push_back(bench::seconds_since(t0));
  }
  // Using the sum of all the results keeps the compiler from dropping the timed work.
  check(sink > 0, "measuring");
  std::filesystem::remove_all(dir);

  // Takes its vector by value, so sorting leaves the recorded times in their order.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double load = median(load_t), pass = median(pass_t), key = median(key_t), sha = median(sha_t);
  std::printf("load as the engine  %8.3f s   read + sum of squares %8.3f s   ratio %.2f (target <= 6.00)\n", load, pass,
              load / pass);
  std::printf("cache key           %8.3f s   SHA-256 of the bytes  %8.3f s   ratio %.2f (target <= 1.20)\n", key, sha,
              key / sha);
  const bool load_met = bench::report("cloud audio load vs read + sum of squares", load / pass, 6.0);
  const bool key_met = bench::report("cloud cache key vs SHA-256", key / sha, 1.2);
  return load_met && key_met ? 0 : 2;
}
