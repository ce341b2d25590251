/*
 * Runs FFmpeg and ffprobe through the runner and turns their output into progress, a version line
 * or JSON. During run_ffmpeg, output lines pass through progress_out_time_ms and progress_fraction
 * to the sink. The sink's answer, its token and the caller's token all feed one stop source, whose
 * token is the one the runner gets. Lookup and run failures come back as errors, except in
 * ffmpeg_version, which gives an empty value.
 */
#include "core/proc/ffmpeg.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/proc/text.hpp"

namespace core::proc {
namespace {

using contracts::AppError;

struct StopOnFire {
  std::stop_source* source;
  void operator()() const noexcept { source->request_stop(); }
};

// Decimal floating-point text as a whole: an optional sign, digits with an optional fraction
// and exponent, or "inf"/"infinity"/"nan" in any letter case.
std::optional<double> parse_float(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  // from_chars takes a minus but no plus, so the sign is handled here. A second sign is refused,
  // because from_chars would otherwise read "+-5" as -5.
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  }
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() && ec != std::errc::result_out_of_range) return std::nullopt;
  if (ptr != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

std::optional<double> progress_out_time_ms(std::string_view line) {
  if (line.size() < 12) return std::nullopt;
  const std::string_view key = line.substr(0, 12);
  // "out_time_ms=1500000" gives 1500.0, the same as with the other key. A value such as "N/A" does
  // not parse and gives none.
  if (key != "out_time_us=" && key != "out_time_ms=") return std::nullopt;
  const auto value = parse_float(trim_ws(line.substr(12)));
  if (!value) return std::nullopt;
  return *value / 1000.0;
}

std::optional<float> progress_fraction(double highest_ms, std::optional<double> total_ms) {
  // Written as a negation so that a NaN total is refused too.
  if (!total_ms || !(*total_ms > 0.0)) return std::nullopt;
  double fraction = highest_ms / *total_ms;
  // Infinity over infinity gives NaN, which clamp would pass through. The upper bound keeps 1.0
  // from being reported: 130 s reached of 120 s gives 0.999.
  if (std::isnan(fraction)) fraction = 0.0;
  fraction = std::clamp(fraction, 0.0, 0.999);
  return static_cast<float>(fraction);
}

contracts::Result<RunOutput> run_ffmpeg(std::optional<double> total_ms, std::vector<std::string> args,
                                        RunOptions options, std::string_view step,
                                        contracts::traits::ProgressSink& progress) {
  std::vector<std::string> full = ffmpeg_fixed_args();
  full.reserve(full.size() + args.size());
  for (auto& a : args) full.push_back(std::move(a));

  // The run stops when the caller's token fires, when the sink's token fires, or when the sink
  // answers that the operation is cancelled.
  std::stop_source run_stop;
  // A token that has already fired calls back at once, so the run begins with its stop requested.
  // The callbacks are declared after run_stop and so destroyed before it, which keeps their
  // pointer valid.
  std::stop_callback<StopOnFire> from_caller(options.cancel, StopOnFire{&run_stop});
  std::stop_callback<StopOnFire> from_sink(progress.stop_token(), StopOnFire{&run_stop});
  options.cancel = run_stop.get_token();

  auto program = ffmpeg();
  if (!program) return contracts::fail(std::move(program.error()));

  double highest = 0.0;
  const LineFn on_line = [&](std::string_view line) {
    const auto ms = progress_out_time_ms(line);
    if (!ms) return;
    // Keeps the fraction from going back when an earlier time is printed. A NaN leaves the highest
    // value as it is, but the report is still made.
    if (!std::isnan(*ms)) highest = std::max(highest, *ms);
    if (!progress.report(progress_fraction(highest, total_ms), step)) run_stop.request_stop();
  };
  auto output = run_with_lines(*program, std::move(full), std::move(options), false, on_line);
  if (!output) return output;
  if (!output->success) return contracts::fail(tool_failed("FFmpeg", *output));
  return output;
}

std::optional<std::string> ffmpeg_version(std::chrono::milliseconds timeout) {
  auto program = ffmpeg();
  if (!program) return std::nullopt;
  RunOptions options;
  options.timeout = timeout;
  auto output = run(*program, {"-version"}, std::move(options));
  if (!output || output->stdout.empty()) return std::nullopt;
  std::string_view first = output->stdout;
  const std::size_t lf = first.find('\n');
  if (lf != std::string_view::npos) {
    first = first.substr(0, lf);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  }
  const std::string text = utf8_lossy(first);
  return std::string(trim_ws(text));
}

contracts::Result<nlohmann::json> ffprobe_json(const std::filesystem::path& media, std::chrono::milliseconds timeout,
                                               std::stop_token cancel) {
  auto program = ffprobe();
  if (!program) return contracts::fail(std::move(program.error()));
  RunOptions options;
  options.timeout = timeout;
  options.cancel = std::move(cancel);
  auto output = run(*program,
                    {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", file_output(media)},
                    std::move(options));
  if (!output) return contracts::fail(std::move(output.error()));
  // Checked before parsing, so a failed probe gives the tool's error rather than one about JSON.
  // Empty output from a successful run makes parse throw and ends in the handler below.
  if (!output->success) return contracts::fail(tool_failed("ffprobe", *output));
  try {
    return nlohmann::json::parse(output->stdout);
  } catch (const nlohmann::json::exception& e) {
    return contracts::fail(AppError::from_json(e.what()));
  }
}

}  // namespace core::proc
