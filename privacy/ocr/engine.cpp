#include "privacy/ocr/engine.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <system_error>
#include <tuple>
#include <utility>

#include "core/proc/runner.hpp"
#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"

namespace privacy::ocr {
namespace {

using contracts::AppError;
using contracts::ErrorCode;

constexpr std::string_view kTool = "tesseract";

// Lines ending at LF, a CR before the LF removed; the piece after a final LF is an empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// The whole field as a number; anything else (also a partial number) does not parse.
template <typename T>
std::optional<T> number(std::string_view field) {
  T value{};
  const char* first = field.data();
  const char* last = field.data() + field.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last || field.empty()) return std::nullopt;
  return value;
}

double number_or_zero(std::string_view field) { return number<double>(core::proc::trim_ws(field)).value_or(0.0); }

std::uint32_t key_part(std::string_view field) {
  const double v = number_or_zero(field);
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

AppError failed(std::string detail) {
  return AppError::make(ErrorCode::ExternalTool, "Tesseract ha terminado con error.").with_detail(std::move(detail));
}

// The last line of the standard-error tail without its line ending; "" for an empty tail.
std::string_view last_line(std::string_view tail) {
  if (!tail.empty() && tail.back() == '\n') tail.remove_suffix(1);
  const std::size_t lf = tail.rfind('\n');
  std::string_view line = lf == std::string_view::npos ? tail : tail.substr(lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

OcrPage parse_tsv(std::string_view text) {
  OcrPage page;
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, OcrLine> lines;
  const auto rows = split_lines(text);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::string_view rest = rows[r];
    std::vector<std::string_view> cols;
    while (cols.size() < 11) {
      const std::size_t tab = rest.find('\t');
      if (tab == std::string_view::npos) break;
      cols.push_back(rest.substr(0, tab));
      rest.remove_prefix(tab + 1);
    }
    cols.push_back(rest);  // the last column keeps any further tab
    if (cols.size() < 11 || cols[0].size() != 1) continue;
    if (cols[0] == "1") {
      page.width = number_or_zero(cols[8]);
      page.height = number_or_zero(cols[9]);
    } else if (cols[0] == "5") {
      OcrWord word;
      if (cols.size() == 12) word.text = std::string(core::proc::trim_ws(cols[11]));
      word.conf = number<float>(core::proc::trim_ws(cols[10])).value_or(-1.0f);
      if (word.text.empty() || !(word.conf >= kMinConfidence)) continue;
      word.left = number_or_zero(cols[6]);
      word.top = number_or_zero(cols[7]);
      word.width = number_or_zero(cols[8]);
      word.height = number_or_zero(cols[9]);
      lines[{key_part(cols[2]), key_part(cols[3]), key_part(cols[4])}].words.push_back(std::move(word));
    }
  }
  page.lines.reserve(lines.size());
  for (auto& [key, line] : lines) page.lines.push_back(std::move(line));
  return page;
}

std::vector<std::string> parse_language_listing(std::string_view text) {
  std::vector<std::string> codes;
  const auto lines = split_lines(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view code = core::proc::trim_ws(lines[i]);
    if (code.empty() || code.find(' ') != std::string_view::npos) continue;
    codes.emplace_back(code);
  }
  return codes;
}

std::string choose_lang(const std::vector<std::string>& installed) {
  std::string lang;
  for (std::string_view candidate : {std::string_view("spa"), std::string_view("eng")}) {
    for (const auto& code : installed) {
      if (code == candidate) {
        if (!lang.empty()) lang += '+';
        lang += candidate;
        break;
      }
    }
  }
  return lang.empty() ? std::string("eng") : lang;
}

std::optional<std::vector<std::string>> probe_languages() {
  const auto tool = core::proc::find_tool(kTool);
  if (!tool) return std::nullopt;
  core::proc::RunOptions options;
  // A hung Tesseract must not hold up start-up: past the limit it is killed and offers nothing.
  options.timeout = kListLangsTimeout;
  auto out = core::proc::run(*tool, {"--list-langs"}, std::move(options));
  if (!out) return std::nullopt;
  std::string text = core::proc::utf8_lossy(out->stdout);
  text += out->stderr;
  return parse_language_listing(text);
}

std::vector<std::string> tesseract_languages() { return probe_languages().value_or(std::vector<std::string>{}); }

std::string ocr_lang() { return choose_lang(tesseract_languages()); }

contracts::Result<OcrPage> ocr_image(const std::filesystem::path& image, std::string_view lang,
                                     const OcrOptions& options) {
  const auto tool = core::proc::find_tool(kTool);
  if (!tool) {
    return contracts::fail(AppError::make(ErrorCode::ExternalTool, "No se ha encontrado Tesseract para el OCR local.")
                               .with_recovery("Instala Tesseract con el idioma español o revisa los fotogramas a mano."));
  }
  // An absolute path: a name starting with "-" is never read as an option, nor "-" as standard input.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(image, ec);
  if (ec) return contracts::fail(AppError::from_io(ec, ec.message()));

  core::proc::RunOptions run_options;
  run_options.env = {{"OMP_THREAD_LIMIT", "1"}};
  run_options.cancel = options.cancel;
  run_options.timeout = options.timeout;
  auto out = core::proc::run(*tool, {absolute.string(), "stdout", "-l", std::string(lang), "--psm", "11", "tsv"},
                             std::move(run_options));
  if (!out) {
    AppError error = std::move(out.error());
    if (error.code == ErrorCode::ExternalTool) {
      // The runner's detail is "<program>: <operating system's text>".
      std::string detail = error.detail.value_or("");
      const std::string prefix = tool->string() + ": ";
      if (detail.rfind(prefix, 0) == 0) detail.erase(0, prefix.size());
      return contracts::fail(
          AppError::make(ErrorCode::ExternalTool, "No se ha podido iniciar Tesseract.").with_detail(std::move(detail)));
    }
    if (error.code == ErrorCode::Timeout) return contracts::fail(failed("código None: tiempo agotado"));
    return contracts::fail(std::move(error));
  }
  if (!out->success) {
    std::string detail = "código ";
    detail += out->code ? "Some(" + std::to_string(*out->code) + ")" : std::string("None");
    detail += ": ";
    detail += last_line(out->stderr);
    return contracts::fail(failed(std::move(detail)));
  }
  return parse_tsv(core::proc::utf8_lossy(out->stdout));
}

}  // namespace privacy::ocr
