/*
 * Converts session audio between forms: a WAV file becomes 16-bit samples with its speech ranges,
 * chosen ranges are copied out, and samples or files become Ogg Opus bytes in memory. encode_pcm
 * joins the steps by writing its samples to an intermediate WAV, passing that to encode_range,
 * which runs ffmpeg, and deleting it afterwards. Callers receive the encoded bytes, not a file,
 * once encoding succeeds.
 */
#include "analysis/cloud/audio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "analysis/wav/wav.hpp"
#include "contracts/traits.hpp"
#include "core/proc/ffmpeg.hpp"
#include "core/proc/tools.hpp"

namespace analysis::cloud {

using contracts::AppError;

std::int16_t to_pcm16(float x) {
  // NaN would pass through the min and max below, and converting it to an integer is undefined.
  // Infinities need no such test, as they clamp to full scale.
  if (std::isnan(x)) return 0;
  // Written without branches on the sample (min, max and copysign), since a sample's sign is as
  // good as random: halves round away from zero, as llround does, because v is a float times
  // 32 767, so v ± 0.5 is exact in a double and the conversion's truncation finishes the rounding.
  const double v = std::min(std::max(static_cast<double>(x), -1.0), 1.0) * 32767.0;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(v + std::copysign(0.5, v)));
}

// Joins the ranges in the order given, without gaps. Overlapping ranges repeat their shared
// samples.
std::vector<std::int16_t> SessionPcm::collect(const std::vector<vad::MsRange>& ranges) const {
  const std::int64_t n = static_cast<std::int64_t>(samples.size());
  auto index = [&](std::int64_t ms) {
    // Wide arithmetic keeps the product from overflowing: 1,500 ms at 16,000 Hz gives index
    // 24,000. Negative times become 0 and later ones stop at the end, so a reversed or outlying
    // range copies nothing.
    const __int128 v = static_cast<__int128>(std::max<std::int64_t>(ms, 0)) * rate / 1000;
    return static_cast<std::int64_t>(std::min<__int128>(v, n));
  };
  __int128 wanted = 0;
  for (const auto& r : ranges) wanted += static_cast<__int128>(std::max<std::int64_t>(r.end - r.start, 0)) * rate / 1000;
  std::vector<std::int16_t> out;
  // Each range end is rounded down separately, so a range may hold one sample more than estimated;
  // the 16 extra leave room for that. The estimate affects allocation only.
  out.reserve(static_cast<std::size_t>(std::min<__int128>(wanted, n)) + 16);
  for (const auto& r : ranges) {
    const std::int64_t a = index(r.start);
    const std::int64_t b = index(r.end);
    if (a < b) out.insert(out.end(), samples.begin() + a, samples.begin() + b);
  }
  return out;
}

contracts::Result<LoadedAudio> load_session_audio(const std::filesystem::path& wav) {
  auto audio = wav::read_wav(wav);
  if (!audio) return contracts::fail(audio.error().to_app_error());
  LoadedAudio out;
  // Speech detection needs the float samples, so it runs before they are released below.
  out.speech = vad::detect_speech(*audio);
  if (audio->sample_rate != 0) {
    const double ms = static_cast<double>(audio->samples.size()) * 1000.0 / audio->sample_rate;
    // 9223372036854775807.0 is 2^63 as a double, and converting a value that large to int64 is
    // undefined, hence the comparison before the cast.
    out.duration_ms = ms >= 9223372036854775807.0 ? std::numeric_limits<std::int64_t>::max()
                                                  : static_cast<std::int64_t>(ms);
  }
  out.pcm.rate = audio->sample_rate;
  out.pcm.samples.resize(audio->samples.size());
  std::transform(audio->samples.begin(), audio->samples.end(), out.pcm.samples.begin(), to_pcm16);
  audio->samples.clear();
  audio->samples.shrink_to_fit();
  return out;
}

contracts::Status write_wav_pcm16(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                                  std::uint32_t rate) {
  const std::uint64_t data64 = static_cast<std::uint64_t>(samples.size()) * 2;
  const auto data = static_cast<std::uint32_t>(std::min<std::uint64_t>(data64, 0xFFFFFFFFu - 36));
  std::string bytes;
  bytes.reserve(44 + data);
  // Writes the low byte first, as RIFF requires, whatever the byte order of the machine.
  auto u32 = [&bytes](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&bytes](std::uint16_t v) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>(v >> 8));
  };
  bytes += "RIFF";
  // The RIFF size leaves out its own first 8 bytes. One second at 16,000 Hz has 32,000 data bytes,
  // a size field of 32,036 and a file of 32,044 bytes.
  u32(36 + data);
  bytes += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  // Bytes per second: one channel of 2 bytes per sample.
  u32(rate * 2);
  u16(2);
  u16(16);
  bytes += "data";
  u32(data);
  for (std::size_t i = 0; i < data / 2; ++i) u16(static_cast<std::uint16_t>(samples[i]));

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return contracts::fail(AppError::from_errno(errno, path.string()));
  std::size_t done = 0;
  // write() may accept only part of the buffer, so the loop resumes at `done`; an interrupted call
  // is simply repeated.
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close() may overwrite errno.
      const int err = errno;
      ::close(fd);
      return contracts::fail(AppError::from_errno(err, path.string()));
    }
    done += static_cast<std::size_t>(w);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return contracts::fail(AppError::from_errno(err, path.string()));
  }
  if (::close(fd) != 0) return contracts::fail(AppError::from_errno(errno, path.string()));
  return {};
}

contracts::Result<std::string> encode_range(const std::filesystem::path& input, const std::filesystem::path& output,
                                            std::stop_token stop) {
  std::vector<std::string> args = core::proc::file_input(input.string());
  // Drops video and metadata and encodes mono speech at 16 kHz and 24 kbit/s, roughly 180 kB a
  // minute. -y lets ffmpeg replace an existing output without asking.
  for (const char* a : {"-vn", "-map_metadata", "-1", "-ac", "1", "-ar", "16000", "-c:a", "libopus", "-b:a", "24k",
                        "-application", "voip", "-f", "ogg", "-y"}) {
    args.emplace_back(a);
  }
  args.push_back(core::proc::file_output(output));
  core::proc::RunOptions options;
  options.cancel = stop;
  contracts::traits::NoProgress quiet;
  auto run = core::proc::run_ffmpeg(std::nullopt, std::move(args), options, kEncodeStep, quiet);
  std::error_code ec;
  // Checked before the result of the run, so a requested stop is reported as a cancellation and
  // not as whatever error ffmpeg ended with.
  if (stop.stop_requested()) {
    std::filesystem::remove(output, ec);
    return contracts::fail(AppError::cancelled());
  }
  if (!run) return contracts::fail(std::move(run).error());
  std::ifstream in(output, std::ios::binary);
  if (!in) return contracts::fail(AppError::from_errno(errno ? errno : EIO, output.string()));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return contracts::fail(AppError::from_errno(EIO, output.string()));
  in.close();
  // The bytes are already in memory; the error code overload keeps a failed deletion from
  // throwing, and the result is returned anyway.
  std::filesystem::remove(output, ec);
  return std::move(bytes).str();
}

contracts::Result<std::string> encode_pcm(std::span<const std::int16_t> samples, std::uint32_t rate,
                                          const std::filesystem::path& output, std::stop_token stop) {
  std::filesystem::path wav = output;
  // The intermediate file sits beside `output` under the same stem, so `output` needs an extension
  // other than wav, or ffmpeg would read and write one path.
  wav.replace_extension("wav");
  if (auto st = write_wav_pcm16(wav, samples, rate); !st) return contracts::fail(std::move(st).error());
  auto bytes = encode_range(wav, output, stop);
  std::error_code ec;
  // Runs whether or not encoding succeeded, so the intermediate WAV goes in both cases.
  std::filesystem::remove(wav, ec);
  return bytes;
}

}  // namespace analysis::cloud
