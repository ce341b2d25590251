/*
 * Runs the Tesseract command line over images and turns its tab-separated output into pages of
 * lines and words. An image is read once per entry of kPasses, and later passes are merged into
 * the first without repeating lines it already has. The frame reader is the outermost layer: it
 * skips frames identical to the one before and sends the rest in batches to the multi-image
 * reader, which uses one list file where it can and single-image runs elsewhere. Failures travel
 * up as Result values, so one failed read fails the whole call.
 */
#include "privacy/ocr/engine.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <system_error>
#include <tuple>
#include <utility>

#include "core/proc/files.hpp"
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
  // The pieces are views into the caller's text, which must outlive them. "a\r\nb\n" gives "a",
  // "b" and "", and an empty text gives one empty line.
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
  // from_chars stops at the first character it cannot use, so "12px" leaves ptr short of last and
  // is refused. It does not skip leading blanks either, which is why callers trim first.
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last || field.empty()) return std::nullopt;
  return value;
}

double number_or_zero(std::string_view field) { return number<double>(core::proc::trim_ws(field)).value_or(0.0); }

// Reads a page, block, paragraph or line number through a double: "3" gives 3, while unreadable,
// NaN, zero and negative fields give 0. Large values are capped before the cast, because
// converting a double outside the target's range is undefined behaviour.
std::uint32_t key_part(std::string_view field) {
  const double v = number_or_zero(field);
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

// Shared by runs that time out and runs that end without success, so both carry the same message
// and differ only in the detail.
AppError failed(std::string detail) {
  return AppError::make(ErrorCode::ExternalTool, "Tesseract ha terminado con error.").with_detail(std::move(detail));
}

// The last line of the standard-error tail without its line ending; "" for an empty tail.
std::string_view last_line(std::string_view tail) {
  // Only one final line feed is dropped, so "x\ny\r\n" gives "y", whereas a tail ending in a blank
  // line gives "".
  if (!tail.empty() && tail.back() == '\n') tail.remove_suffix(1);
  const std::size_t lf = tail.rfind('\n');
  std::string_view line = lf == std::string_view::npos ? tail : tail.substr(lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

namespace {

using LineKey = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

// Collects one page while its rows are read. The map is ordered by block, paragraph and line
// number, so to_page gets the lines in that order however the rows arrived.
struct PageRows {
  std::map<LineKey, OcrLine> lines;
  double width = 0;
  double height = 0;
};

// The rows of a TSV output by page: every row under page 0 when `by_page` is false, else under
// its page number.
std::map<std::uint32_t, PageRows> parse_rows(std::string_view text, bool by_page) {
  std::map<std::uint32_t, PageRows> pages;
  const auto rows = split_lines(text);
  // Row 0 holds the column names.
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::string_view rest = rows[r];
    std::vector<std::string_view> cols;
    // Splits off at most 11 columns and leaves the remainder as the twelfth, the recognised text.
    // A row with exactly 11 columns therefore has no text column.
    while (cols.size() < 11) {
      const std::size_t tab = rest.find('\t');
      if (tab == std::string_view::npos) break;
      cols.push_back(rest.substr(0, tab));
      rest.remove_prefix(tab + 1);
    }
    cols.push_back(rest);  // the last column keeps any further tab
    if (cols.size() < 11 || cols[0].size() != 1) continue;
    // Level 1 rows describe a page and supply its size; level 5 rows describe a word. The levels
    // between them are skipped, since the line grouping is rebuilt from the word rows' own
    // numbers.
    if (cols[0] != "1" && cols[0] != "5") continue;
    PageRows& page = pages[by_page ? key_part(cols[1]) : 0];
    if (cols[0] == "1") {
      page.width = number_or_zero(cols[8]);
      page.height = number_or_zero(cols[9]);
    } else {
      OcrWord word;
      if (cols.size() == 12) word.text = std::string(core::proc::trim_ws(cols[11]));
      word.conf = number<float>(core::proc::trim_ws(cols[10])).value_or(-1.0f);
      // The negated comparison also drops a NaN confidence, which a plain "less than" test would
      // let through. The line entry is created only after this test, so a line whose words are all
      // dropped never appears in the page.
      if (word.text.empty() || !(word.conf >= kMinConfidence)) continue;
      word.left = number_or_zero(cols[6]);
      word.top = number_or_zero(cols[7]);
      word.width = number_or_zero(cols[8]);
      word.height = number_or_zero(cols[9]);
      page.lines[{key_part(cols[2]), key_part(cols[3]), key_part(cols[4])}].words.push_back(std::move(word));
    }
  }
  return pages;
}

OcrPage to_page(PageRows rows) {
  OcrPage page;
  page.width = rows.width;
  page.height = rows.height;
  page.lines.reserve(rows.lines.size());
  for (auto& [key, line] : rows.lines) page.lines.push_back(std::move(line));
  return page;
}

struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// The line must have at least one word. The box starts as a point at the first word's corner and
// grows: words at left 10 with width 20 and left 35 with width 15 span 10 to 50.
Box line_box(const OcrLine& line) {
  Box b{line.words.front().left, line.words.front().top, line.words.front().left, line.words.front().top};
  for (const auto& w : line.words) {
    b.left = std::min(b.left, w.left);
    b.top = std::min(b.top, w.top);
    b.right = std::max(b.right, w.left + w.width);
    b.bottom = std::max(b.bottom, w.top + w.height);
  }
  return b;
}

std::string line_text(const OcrLine& line) {
  std::string text;
  for (const auto& w : line.words) {
    if (!text.empty()) text.push_back(' ');
    text += w.text;
  }
  return text;
}

// The comparisons are strict, so boxes that merely share an edge do not overlap.
bool overlaps(const Box& a, const Box& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

OcrPage parse_tsv(std::string_view text) {
  // With by_page false all rows fall under key 0, so the map has at most one entry and the page
  // number in the output does not matter.
  auto pages = parse_rows(text, false);
  if (pages.empty()) return OcrPage{};
  return to_page(std::move(pages.begin()->second));
}

std::vector<OcrPage> parse_tsv_pages(std::string_view text, std::size_t count) {
  auto rows = parse_rows(text, true);
  // Page number n lands at index n - 1. A page without usable rows stays empty instead of shifting
  // the later ones, and numbers outside 1 to count are ignored.
  std::vector<OcrPage> pages(count);
  for (auto& [number, page] : rows) {
    if (number >= 1 && number <= count) pages[number - 1] = to_page(std::move(page));
  }
  return pages;
}

// Adds to the first page those lines of the second that it lacks. A line counts as already seen
// only if its text is equal and its box overlaps, so the same text elsewhere on the screen is
// kept. The size comes from the second page when either dimension of the first is not positive.
OcrPage merge_pages(OcrPage first, const OcrPage& second) {
  if (!(first.width > 0) || !(first.height > 0)) {
    first.width = second.width;
    first.height = second.height;
  }
  // Fixed before the loop, so lines appended from the second page are not compared with each
  // other.
  const std::size_t own = first.lines.size();
  for (const OcrLine& line : second.lines) {
    if (line.words.empty()) continue;
    const std::string text = line_text(line);
    const Box box = line_box(line);
    bool twice = false;
    for (std::size_t i = 0; i < own && !twice; ++i) {
      const OcrLine& seen = first.lines[i];
      twice = !seen.words.empty() && line_text(seen) == text && overlaps(line_box(seen), box);
    }
    if (!twice) first.lines.push_back(line);
  }
  return first;
}

std::vector<std::string> parse_language_listing(std::string_view text) {
  std::vector<std::string> codes;
  const auto lines = split_lines(text);
  // Skips the heading line of the listing. Lines with an inner space are dropped below, which
  // keeps messages mixed into the output from passing as language codes.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view code = core::proc::trim_ws(lines[i]);
    if (code.empty() || code.find(' ') != std::string_view::npos) continue;
    codes.emplace_back(code);
  }
  return codes;
}

// The order follows the candidates, not the installed list: {"eng", "spa"} gives "spa+eng". The
// break keeps a code listed twice from being added twice, and with neither installed the answer is
// still "eng".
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

// Absent means the tool was not found or its run failed; an empty list means it ran but named no
// language. tesseract_languages folds both into an empty list.
std::optional<std::vector<std::string>> probe_languages() {
  const auto tool = core::proc::find_tool(kTool);
  if (!tool) return std::nullopt;
  core::proc::RunOptions options;
  // A hung Tesseract must not hold up start-up: past the limit it is killed and offers nothing.
  options.timeout = kListLangsTimeout;
  auto out = core::proc::run(*tool, {"--list-langs"}, std::move(options));
  if (!out) return std::nullopt;
  // The listing is looked for in both output streams, joined into one text.
  std::string text = core::proc::utf8_lossy(out->stdout);
  text += out->stderr;
  return parse_language_listing(text);
}

std::vector<std::string> tesseract_languages() { return probe_languages().value_or(std::vector<std::string>{}); }

// Each call starts a Tesseract process, so callers reading many images should ask once and pass
// the result on, as scan_frames does.
std::string ocr_lang() { return choose_lang(tesseract_languages()); }

namespace {

// One Tesseract run in one mode over `input` (an image, or a list of images), its whole TSV.
contracts::Result<std::string> run_pass(const std::filesystem::path& tool, const std::filesystem::path& input,
                                        std::string_view lang, std::string_view psm, const OcrOptions& options,
                                        std::optional<std::chrono::milliseconds> timeout) {
  core::proc::RunOptions run_options;
  // Holds Tesseract's OpenMP code to one thread per process.
  run_options.env = {{"OMP_THREAD_LIMIT", "1"}};
  run_options.cancel = options.cancel;
  run_options.timeout = timeout;
  auto out = core::proc::run(tool, {input.string(), "stdout", "-l", std::string(lang), "--psm", std::string(psm), "tsv"},
                             std::move(run_options));
  if (!out) {
    AppError error = std::move(out.error());
    // An ExternalTool error from the runner is reported as a failure to start. The program prefix
    // is cut from its detail, so "/usr/bin/tesseract: Permission denied" becomes "Permission
    // denied". Errors other than this and a timeout, such as a cancellation, pass through
    // unchanged.
    if (error.code == ErrorCode::ExternalTool) {
      // The runner's detail is "<program>: <operating system's text>".
      std::string detail = error.detail.value_or("");
      const std::string prefix = tool.string() + ": ";
      if (detail.rfind(prefix, 0) == 0) detail.erase(0, prefix.size());
      return contracts::fail(
          AppError::make(ErrorCode::ExternalTool, "No se ha podido iniciar Tesseract.").with_detail(std::move(detail)));
    }
    if (error.code == ErrorCode::Timeout) return contracts::fail(failed("código None: tiempo agotado"));
    return contracts::fail(std::move(error));
  }
  if (!out->success) {
    std::string detail = "código ";
    // Exit code 1 with a last error line "x" gives "código Some(1): x"; a run that ended without
    // an exit code gives "código None: x".
    detail += out->code ? "Some(" + std::to_string(*out->code) + ")" : std::string("None");
    detail += ": ";
    detail += last_line(out->stderr);
    return contracts::fail(failed(std::move(detail)));
  }
  return core::proc::utf8_lossy(out->stdout);
}

contracts::Result<std::filesystem::path> tesseract() {
  const auto tool = core::proc::find_tool(kTool);
  if (!tool) {
    return contracts::fail(AppError::make(ErrorCode::ExternalTool, "No se ha encontrado Tesseract para el OCR local.")
                               .with_recovery("Instala Tesseract con el idioma español o revisa los fotogramas a mano."));
  }
  return *tool;
}

// An absolute path: a name starting with "-" is never read as an option, nor "-" as standard input.
contracts::Result<std::filesystem::path> absolute_path(const std::filesystem::path& image) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(image, ec);
  if (ec) return contracts::fail(AppError::from_io(ec, ec.message()));
  return absolute;
}

// Whether a list line carries the path unchanged.
bool listable(const std::string& path) {
  // A line break would split the path into two list entries. Blanks inside the path are accepted,
  // but not at either end; ocr_images reads such paths one by one instead.
  if (path.empty() || path.find_first_of("\r\n") != std::string::npos) return false;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  return !blank(path.front()) && !blank(path.back());
}

// A folder removed with its contents when this goes.
class ListFolder {
 public:
  static contracts::Result<ListFolder> make(const std::filesystem::path& parent) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return contracts::fail(AppError::from_io(ec, ec.message()));
    // mkdtemp replaces the X characters in place, so it needs a writable string, and templ
    // afterwards holds the real folder name.
    std::string templ = (parent / "ocr-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) return contracts::fail(AppError::from_errno(errno, "mkdtemp"));
    return ListFolder(std::filesystem::path(templ));
  }
  // Leaves the source with an empty path, which its destructor takes as nothing to remove. Without
  // this, a moved-from object could delete the folder while the new owner still uses it.
  ListFolder(ListFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  ListFolder& operator=(ListFolder&&) = delete;
  ~ListFolder() {
    if (path_.empty()) return;
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // failure is ignored.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  explicit ListFolder(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace

contracts::Result<OcrPage> ocr_image(const std::filesystem::path& image, std::string_view lang,
                                     const OcrOptions& options) {
  auto tool = tesseract();
  if (!tool) return contracts::fail(std::move(tool).error());
  auto absolute = absolute_path(image);
  if (!absolute) return contracts::fail(std::move(absolute).error());
  const auto started = std::chrono::steady_clock::now();
  OcrPage merged;
  for (std::size_t pass = 0; pass < kPasses.size(); ++pass) {
    std::optional<std::chrono::milliseconds> left = options.timeout;
    if (left) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      // The limit covers all passes together: of 10 s, a second pass starting after 7 s gets 3 s.
      // Once the time is used up the pass still gets 1 ms, never zero or a negative limit.
      left = std::max(std::chrono::milliseconds(1), *left - spent);
    }
    auto tsv = run_pass(*tool, *absolute, lang, kPasses[pass], options, left);
    if (!tsv) return contracts::fail(std::move(tsv).error());
    OcrPage page = parse_tsv(*tsv);
    // The first pass is taken whole, so its version of a line wins over later ones.
    merged = pass == 0 ? std::move(page) : merge_pages(std::move(merged), page);
  }
  return merged;
}

contracts::Result<std::vector<OcrPage>> ocr_images(const std::vector<std::filesystem::path>& images,
                                                   std::string_view lang, const std::filesystem::path& work_dir,
                                                   const OcrOptions& options) {
  // Results keep the order of the input whichever way each image is read, since both branches
  // write to the image's own index.
  std::vector<OcrPage> pages(images.size());
  if (images.empty()) return pages;
  auto tool = tesseract();
  if (!tool) return contracts::fail(std::move(tool).error());
  std::vector<std::filesystem::path> absolute;
  absolute.reserve(images.size());
  for (const auto& image : images) {
    auto a = absolute_path(image);
    if (!a) return contracts::fail(std::move(a).error());
    absolute.push_back(std::move(*a));
  }
  std::vector<std::size_t> listed;
  for (std::size_t i = 0; i < absolute.size(); ++i) {
    // A list is only worth making for more than one image, and only for paths that a list line can
    // carry.
    if (absolute.size() > 1 && listable(absolute[i].string())) {
      listed.push_back(i);
    } else {
      auto page = ocr_image(absolute[i], lang, options);
      if (!page) return contracts::fail(std::move(page).error());
      pages[i] = std::move(*page);
    }
  }
  if (listed.empty()) return pages;

  // Must stay in scope until the last pass has run, because its destructor deletes the list that
  // each pass reads.
  auto folder = ListFolder::make(work_dir);
  if (!folder) return contracts::fail(std::move(folder).error());
  const std::filesystem::path list = folder->path() / "imagenes.txt";
  std::string text;
  for (std::size_t i : listed) text += absolute[i].string() + "\n";
  if (auto st = core::proc::write_atomic(list, text); !st) return contracts::fail(std::move(st).error());
  for (std::size_t pass = 0; pass < kPasses.size(); ++pass) {
    auto tsv = run_pass(*tool, list, lang, kPasses[pass], options, options.timeout);
    if (!tsv) return contracts::fail(std::move(tsv).error());
    auto read = parse_tsv_pages(*tsv, listed.size());
    for (std::size_t k = 0; k < listed.size(); ++k) {
      // The k-th path in the list is page k + 1 of the output, and listed[k] leads back to its
      // place among the input images.
      OcrPage& page = pages[listed[k]];
      page = pass == 0 ? std::move(read[k]) : merge_pages(std::move(page), read[k]);
    }
  }
  return pages;
}

// Hashes all frames before reading any. Only neighbours are compared: contents A, A, B, A give
// sources 0, 0, 2, 3 and frames 0, 2 and 3 to read, so the last A is read again.
contracts::Result<std::vector<OcrPage>> ocr_frames(const std::vector<std::filesystem::path>& frames,
                                                   std::string_view lang, const std::filesystem::path& work_dir,
                                                   const OcrOptions& options, const FramesProgress& progress) {
  std::vector<OcrPage> pages(frames.size());
  // For each frame, the earlier frame whose page it takes (itself when it is read).
  std::vector<std::size_t> source(frames.size());
  std::vector<std::size_t> to_read;
  std::string previous;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (options.cancel.stop_requested()) return contracts::fail(AppError::cancelled());
    auto hash = core::proc::sha256_file(frames[i]);
    if (!hash) return contracts::fail(std::move(hash).error());
    if (i > 0 && *hash == previous) {
      // Copies the earlier frame's source rather than its index, so a long run of equal frames
      // points straight at the one that is read.
      source[i] = source[i - 1];
    } else {
      source[i] = i;
      to_read.push_back(i);
    }
    previous = std::move(*hash);
  }
  std::size_t done = 0;
  for (std::size_t begin = 0; begin < to_read.size(); begin += kBatchSize) {
    if (options.cancel.stop_requested()) return contracts::fail(AppError::cancelled());
    const std::size_t end = std::min(to_read.size(), begin + kBatchSize);
    std::vector<std::filesystem::path> batch;
    for (std::size_t k = begin; k < end; ++k) batch.push_back(frames[to_read[k]]);
    auto read = ocr_images(batch, lang, work_dir, options);
    if (!read) return contracts::fail(std::move(read).error());
    for (std::size_t k = begin; k < end; ++k) pages[to_read[k]] = std::move((*read)[k - begin]);
    // Frames up to the next one read are done too.
    done = end < to_read.size() ? to_read[end] : frames.size();
    if (progress) progress(done);
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Copied, not moved, because several frames may take the same page.
    if (source[i] != i) pages[i] = pages[source[i]];
  }
  return pages;
}

}  // namespace privacy::ocr
