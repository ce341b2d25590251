/*
 * Gathers facts about a rendered file and compares them with what the export asked for. The entry
 * point checks that the file exists, probes it, decodes it in full with FFmpeg and passes that log
 * to the parser, then removes the black that was intended before judging the rest. After the
 * comparisons it walks the MP4 boxes and hashes the file. Mismatches are collected as sentences,
 * so one run reports several at once, while a tool that cannot run ends the check with an error.
 * The functions share no mutable state, and the ranges of full cards are computed apart, for a
 * caller to pass in as ignored.
 */
#include "media/validate/validate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/proc/files.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"
#include "media/session/probe.hpp"

namespace media::validate {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::media::ExportSettings;
using contracts::media::ExportValidation;

namespace {

constexpr std::int64_t kWiden = 120'000'000;       // ns each side of an intended black stretch
// Equal to the d=0.4 given to blackdetect in analysis_args; the two have to change together, or
// remnants would be held to another minimum than detected ranges.
constexpr std::int64_t kMinBlack = 400'000'000;    // ns, the detector's shortest stretch

// The whole text must be a number, so "0.6x" gives none. from_chars ignores the locale, and it
// accepts "inf" and "nan", which is why to_ns has to deal with both.
std::optional<double> read_f64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// Reads directly as float rather than narrowing a double, so the value is rounded once. "-inf",
// the peak of pure silence, is a valid result.
std::optional<float> read_f32(std::string_view text) {
  if (text.empty()) return std::nullopt;
  float v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// Seconds to nanoseconds, half away from zero, saturated; not a number gives 0.
std::int64_t to_ns(double seconds) {
  // A NaN would pass both limit tests below, and casting it to an integer is undefined.
  if (std::isnan(seconds)) return 0;
  const double ns = std::round(seconds * 1e9);
  // The constant is 2^63, which a double holds exactly but an int64 cannot, hence >= and not >.
  if (ns >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ns <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ns);
}

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of being read past its end.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The words are views into `text` and last no longer than its storage.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t b = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // Trailing blanks leave i equal to b, and no empty word is added.
    if (i > b) out.push_back(text.substr(b, i - b));
  }
  return out;
}

// The first element of "streams" of the given type.
const nlohmann::json* first_stream(const nlohmann::json& doc, std::string_view type) {
  // The pointer returned refers into `doc`, which must outlive it.
  const auto it = doc.find("streams");
  if (it == doc.end() || !it->is_array()) return nullptr;
  for (const auto& s : *it) {
    if (!s.is_object()) continue;
    const auto t = s.find("codec_type");
    // The type is tested first because get_ref throws on a value that is not a string.
    if (t != s.end() && t->is_string() && t->get_ref<const std::string&>() == type) return &s;
  }
  return nullptr;
}

// The "format" object carries its duration in the same form as a stream, so the same reader serves
// both. 0 stands for unknown.
double container_duration_s(const nlohmann::json& doc) {
  const auto f = doc.find("format");
  if (f == doc.end() || !f->is_object()) return 0;
  return stream_duration_s(*f).value_or(0);
}

// Exact read at an offset; interrupted reads are retried, a short file is an I/O error.
contracts::Status read_exact(int fd, std::uint64_t offset, unsigned char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // pread takes its own offset, so the calls do not depend on a file position. It may return
    // fewer bytes than asked, hence the loop.
    const ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::from_errno(errno, "lectura de cajas MP4"));
    }
    // Zero means the end of the file; without this exit the loop would spin forever.
    if (r == 0) return fail(AppError::from_io(std::make_error_code(std::errc::io_error), "fin de archivo inesperado"));
    got += static_cast<std::size_t>(r);
  }
  return {};
}

// Big-endian, so 00 00 01 02 gives 258. `n` may be at most 8, or the first bytes are shifted out.
std::uint64_t be(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Owns the descriptor, so that the many returns of is_faststart all close it. Copying is disabled
// because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<double> stream_duration_s(const nlohmann::json& stream) {
  if (!stream.is_object()) return std::nullopt;
  const auto it = stream.find("duration");
  if (it == stream.end() || !it->is_string()) return std::nullopt;
  // A text such as "N/A" is not a number and gives none, which lets the caller fall back to the
  // container's duration.
  return read_f64(it->get_ref<const std::string&>());
}

// Ranges come in track and item order, neither sorted nor merged. discount_intended accepts that,
// since it applies them one after another.
std::vector<TimeRange> full_card_ranges(const contracts::media::EditDecisionList& edl) {
  std::vector<TimeRange> out;
  for (const auto& track : edl.tracks) {
    if (track.hidden) continue;
    for (const auto& item : track.items) {
      if (!item.enabled) continue;
      // Null for items of other kinds, which are skipped.
      const auto* title = std::get_if<contracts::media::Title>(&item.kind);
      if (title && title->style == "CONTEXT_CARD") out.push_back(item.timeline);
    }
  }
  return out;
}

std::vector<TimeRange> discount_intended(std::vector<TimeRange> black, const std::vector<TimeRange>& ignored) {
  if (ignored.empty()) return black;
  std::vector<TimeRange> out;
  for (const auto& b : black) {
    // Starts with the whole range and lets the ignored windows cut it in turn, each working on
    // what the previous ones left.
    std::vector<TimeRange> pieces{b};
    for (const auto& i : ignored) {
      const std::int64_t lo = i.start_ns - kWiden;
      const std::int64_t hi = i.end_ns + kWiden;
      std::vector<TimeRange> next;
      for (const auto& p : pieces) {
        // Ranges that merely touch do not overlap, so the piece goes on unchanged and can still
        // equal `b` below.
        if (p.start_ns >= hi || p.end_ns <= lo) {
          next.push_back(p);
          continue;
        }
        // Both tests can hold: black from 0 to 3 s with 1 to 2 s ignored splits into 0 to 0.88 and
        // 2.12 to 3 s. If neither holds, the window covers the piece and it disappears.
        if (p.start_ns < lo) next.push_back({p.start_ns, lo});
        if (hi < p.end_ns) next.push_back({hi, p.end_ns});
      }
      pieces = std::move(next);
    }
    for (const auto& p : pieces) {
      // A range that was not cut stays however short it is. A remnant needs at least 400 ms, so
      // one of exactly 400 ms is kept.
      if (p == b || p.end_ns - p.start_ns >= kMinBlack) out.push_back(p);
    }
  }
  return out;
}

Analysis parse_analysis(std::string_view log) {
  Analysis out;
  // Carries over from line to line, because the summary puts the header and its value on separate
  // lines.
  bool in_peak_block = false;
  std::size_t pos = 0;
  // A log that ends in a newline yields one last empty line, which matches nothing; the break
  // below then ends the loop.
  while (pos <= log.size()) {
    const std::size_t nl = log.find('\n', pos);
    std::string_view line = log.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // Searched for anywhere in the line, since FFmpeg puts the filter's tag in front.
    if (const auto at = line.find("black_start:"); at != std::string_view::npos) {
      std::optional<double> start;
      std::optional<double> end;
      bool seen_start = false;
      bool seen_end = false;
      for (const auto w : words(line.substr(at))) {
        // The first word of each key decides, even when its number does not parse; a later one is
        // not tried.
        if (!seen_start && starts_with(w, "black_start:")) {
          seen_start = true;
          start = read_f64(w.substr(12));
        } else if (!seen_end && starts_with(w, "black_end:")) {
          seen_end = true;
          end = read_f64(w.substr(10));
        }
      }
      // Without both ends there is no range to report, so half a pair is dropped.
      if (start && end) out.black.push_back({to_ns(*start), to_ns(*end)});
    }

    const std::string_view trimmed = core::proc::trim_ws(line);
    if (starts_with(trimmed, "True peak:")) {
      in_peak_block = true;
    } else if (in_peak_block && starts_with(trimmed, "Peak:")) {
      // Closes the block, so another "Peak:" line is ignored until a new header appears.
      in_peak_block = false;
      std::string_view rest = trimmed;
      while (starts_with(rest, "Peak:")) rest.remove_prefix(5);
      const auto ws = words(rest);
      // Overwrites the value of an earlier block, even with none when this one cannot be read.
      out.true_peak_db = ws.empty() ? std::nullopt : read_f32(ws.front());
    }

    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

contracts::Result<bool> is_faststart(const fs::path& path) {
  int raw = -1;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail(AppError::from_errno(errno, path.string()));
  const Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(AppError::from_errno(errno, path.string()));
  const auto length = static_cast<std::uint64_t>(st.st_size);
  // Too short for one header: the answer is no, not an error.
  if (length < 8) return false;
  std::uint64_t offset = 0;
  for (;;) {
    std::array<unsigned char, 8> head{};
    if (auto r = read_exact(fd.get(), offset, head.data(), head.size()); !r) return fail(std::move(r.error()));
    std::uint64_t size = be(head.data(), 4);
    const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
    // A size of 1 means that the real one follows the type as 64 bits.
    if (size == 1) {
      std::array<unsigned char, 8> large{};
      if (auto r = read_exact(fd.get(), offset + 8, large.data(), large.size()); !r) return fail(std::move(r.error()));
      size = be(large.data(), 8);
    } else if (size == 0) {
      // A size of 0 means that the box runs to the end of the file.
      size = length - offset;
    }
    // The type is tested before the size, so a moov or mdat header settles the answer whatever
    // length it declares.
    if (type == "mdat") return false;
    if (type == "moov") return true;
    // A box cannot be smaller than its header, and a size of 0 from the 64-bit field would leave
    // the offset standing still.
    if (size < 8) return false;
    // offset + size + 8 > length, without wrap-around.
    if (size > length || offset > length - size || length - size - offset < 8) return false;
    // The check above guarantees eight more bytes from here, enough for the next header. In a
    // 24-byte file a first box of 16 just fits.
    offset += size;
  }
}

std::vector<std::string> analysis_args(std::string_view path) {
  // The findings are printed at info level, so a quieter level would leave nothing to parse.
  // "-nostats" keeps progress output from mixing with them.
  std::vector<std::string> args{"-hide_banner", "-nostdin", "-nostats", "-loglevel", "info"};
  for (auto& a : core::proc::file_input(path)) args.push_back(std::move(a));
  // Logging frames at verbose level hides the per-frame loudness lines while the final summary
  // still appears. The null output decodes both streams without writing a file.
  for (const char* a : {"-vf", "blackdetect=d=0.4:pix_th=0.10", "-af", "ebur128=peak=true:framelog=verbose", "-f",
                        "null", "-"}) {
    args.emplace_back(a);
  }
  return args;
}

contracts::Result<ExportValidation> validate_export_ignoring(const fs::path& path, const ExportSettings& settings,
                                                             const std::vector<TimeRange>& ignored,
                                                             double expected_duration_ms, std::stop_token cancel) {
  std::error_code ec;
  // The overload with an error code does not throw. It runs before the tools so that a missing
  // file gets its own message.
  const auto size = fs::file_size(path, ec);
  if (ec) {
    return fail(AppError::make(ErrorCode::Integrity, "El archivo exportado no existe tras el render.")
                    .with_detail(core::proc::utf8_lossy(path.string())));
  }

  auto doc = session::probe_json(path);
  if (!doc) return fail(std::move(doc.error()));
  const auto info = session::media_info_from_probe(*doc);
  const nlohmann::json* vstream = first_stream(*doc, "video");
  const nlohmann::json* astream = first_stream(*doc, "audio");
  const std::optional<double> vdur = vstream ? stream_duration_s(*vstream) : std::nullopt;
  const std::optional<double> adur = astream ? stream_duration_s(*astream) : std::nullopt;

  ExportValidation v;
  v.video_codec = info.video_codec;
  v.pixel_format = info.pix_fmt;
  v.audio_codec = info.audio_codec;
  v.audio_sample_rate = info.sample_rate;
  v.width = info.width;
  v.height = info.height;
  v.fps = info.fps;
  // The video stream's own duration is preferred. The container's can be longer when the audio
  // outlasts the picture.
  v.duration_ms = vdur.value_or(container_duration_s(*doc)) * 1000.0;
  v.expected_duration_ms = expected_duration_ms;
  // Needs both durations; otherwise 0, which keeps the difference check below from firing.
  v.av_duration_delta_ms = vdur && adur ? std::abs(*vdur - *adur) * 1000.0 : 0.0;
  v.size_bytes = static_cast<std::int64_t>(size);

  auto ffmpeg = core::proc::ffmpeg();
  if (!ffmpeg) return fail(std::move(ffmpeg.error()));
  core::proc::RunOptions options;
  options.nice = true;
  // Cancellation reaches this pass alone, not the probe before it or the hash after it.
  options.cancel = std::move(cancel);
  auto run = core::proc::run(*ffmpeg, analysis_args(path.string()), std::move(options));
  if (!run) return fail(std::move(run.error()));
  Analysis analysis;
  // A failed run leaves a partial log, so its findings are not used: the black list and the peak
  // stay empty, and the failure sentence speaks for them.
  if (run->success) analysis = parse_analysis(run->stderr);
  v.black_frame_ranges = discount_intended(std::move(analysis.black), ignored);
  v.max_true_peak_db = analysis.true_peak_db;

  auto& f = v.failures;
  if (!run->success) f.emplace_back("El archivo no se puede decodificar por completo.");
  if (v.video_codec != "h264") f.push_back(fmt::format("El vídeo no es H.264 (es «{}»).", v.video_codec));
  if (v.pixel_format != "yuv420p") f.push_back(fmt::format("El formato de píxel no es yuv420p (es «{}»).", v.pixel_format));
  if (v.audio_codec != "aac") {
    f.push_back(fmt::format("El audio no es AAC (es «{}»).", v.audio_codec.empty() ? "ausente" : v.audio_codec));
  }
  if (v.audio_sample_rate != settings.audio_sample_rate) {
    f.push_back(fmt::format("La frecuencia de audio es {} Hz y se esperaban {} Hz.", v.audio_sample_rate,
                            settings.audio_sample_rate));
  }
  if (v.width != settings.width || v.height != settings.height) {
    f.push_back(fmt::format("Las dimensiones son {}×{} y se esperaban {}×{}.", v.width, v.height, settings.width,
                            settings.height));
  }
  // Allows for rounding of fractional rates, but 29.97 against 30 differs by 0.03 and fails.
  if (std::abs(v.fps - settings.fps) > 0.02f) {
    f.push_back(fmt::format("La cadencia es {:.3f} fps y se esperaban {:.3f} fps.", v.fps, settings.fps));
  }
  // Two frames, but at least 100 ms: 30 fps gives 67 and so 100, while 10 fps gives 200. The inner
  // max avoids dividing by zero when the rate is 0.
  const double tolerance = std::max(2.0 * 1000.0 / std::max(static_cast<double>(settings.fps), 1.0), 100.0);
  if (std::abs(v.duration_ms - expected_duration_ms) > tolerance) {
    f.push_back(fmt::format("La duración es {:.2f} s y se esperaban {:.2f} s.", v.duration_ms / 1000.0,
                            expected_duration_ms / 1000.0));
  }
  if (v.av_duration_delta_ms > 100.0) {
    f.push_back(fmt::format("Audio y vídeo difieren {:.0f} ms en duración.", v.av_duration_delta_ms));
  }
  auto faststart = is_faststart(path);
  // An error while reading the boxes counts as not faststart, so it fails the file instead of
  // ending the check.
  v.faststart = faststart && *faststart;
  if (!v.faststart) f.emplace_back("El archivo no tiene «faststart» (moov antes de mdat).");
  if (!v.black_frame_ranges.empty()) {
    double total_ms = 0;
    // Converted to double before subtracting, because saturated bounds could overflow an int64. A
    // reversed range adds 0 rather than lowering the total.
    for (const auto& r : v.black_frame_ranges) total_ms += std::max(static_cast<double>(r.end_ns) - static_cast<double>(r.start_ns), 0.0) / 1e6;
    // Strictly more than half: in a 2 s file 1.0 s of black warns and 1.1 s fails. The failure
    // replaces the warning.
    if (total_ms > v.duration_ms * 0.5) {
      f.emplace_back("Más de la mitad del vídeo son fotogramas negros.");
    } else {
      v.warnings.push_back(fmt::format("Se han detectado {} tramo(s) de fotogramas negros ({:.1f} s en total). Revísalos.",
                                       v.black_frame_ranges.size(), total_ms / 1000.0));
    }
  }
  if (v.max_true_peak_db && *v.max_true_peak_db > -0.1f) {
    v.warnings.push_back(fmt::format("El pico real de audio alcanza {:.1f} dBTP: posible saturación.", *v.max_true_peak_db));
  }

  // Files that failed are hashed too, so their record is complete.
  auto hash = core::proc::sha256_file(path);
  if (!hash) return fail(std::move(hash.error()));
  v.sha256 = std::move(*hash);
  // Has to follow the last check that can add a failure; warnings do not count.
  v.passed = v.failures.empty();
  return v;
}

}  // namespace media::validate
