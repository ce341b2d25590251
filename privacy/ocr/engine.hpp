// The local OCR engine: Tesseract run as a child process over image files, its TSV table read
// into words and lines, and the choice of the installed languages. Every image is read twice, in
// sparse-text mode (scattered dark text on a light screen) and in automatic page segmentation
// (which also reads light text on a dark band, a title bar or a banner, that the sparse mode
// misses), and the two readings are merged. Many images are read in one run per mode. No image or
// text leaves the machine; nothing is kept between calls.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"

namespace privacy::ocr {

// One recognised word; the box is in pixels of the image.
struct OcrWord {
  std::string text;  // trimmed, never empty
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  float conf = 0;  // Tesseract's 0-100 scale; at least 20 in a page

  friend bool operator==(const OcrWord&, const OcrWord&) = default;
};

// The words of one text line, in the order Tesseract reported them.
struct OcrLine {
  std::vector<OcrWord> words;

  friend bool operator==(const OcrLine&, const OcrLine&) = default;
};

// Lines ordered by (block, paragraph, line); width and height 0 when the output had no page row.
struct OcrPage {
  std::vector<OcrLine> lines;
  double width = 0;
  double height = 0;

  friend bool operator==(const OcrPage&, const OcrPage&) = default;
};

// Words under this confidence are dropped.
inline constexpr float kMinConfidence = 20.0f;
// How long the language listing may take before it is killed and counts as no languages.
inline constexpr std::chrono::milliseconds kListLangsTimeout{10'000};

// The page segmentation modes of the two readings, in the order they run and merge.
inline constexpr std::array<std::string_view, 2> kPasses = {"11", "3"};
// Images read by one Tesseract run: its start-up (the language data) is paid once per run.
inline constexpr std::size_t kBatchSize = 24;

// A page from Tesseract's TSV output. Never fails: what is not TSV gives an empty page.
OcrPage parse_tsv(std::string_view text);

// The pages of a TSV output over `count` images, by their page number (1 to count); a page
// without rows is empty. Rows of other page numbers are dropped.
std::vector<OcrPage> parse_tsv_pages(std::string_view text, std::size_t count);

// The lines of `first`, then each line of `second` unless `first` holds a line of the same text
// whose box overlaps it (the same words read twice). Every line keeps the boxes its own reading
// gave; the size is the first page's, else the second's.
OcrPage merge_pages(OcrPage first, const OcrPage& second);

// The codes of a language listing (standard output followed by standard error): the header line
// is dropped, and so is every line that is empty or holds a space once trimmed.
std::vector<std::string> parse_language_listing(std::string_view text);

// "spa+eng", "spa" or "eng" for the installed codes; "eng" when neither is installed.
std::string choose_lang(const std::vector<std::string>& installed);

// The languages of the installed Tesseract; none when it is missing, cannot be run, or does not
// answer within kListLangsTimeout (then it is killed).
std::optional<std::vector<std::string>> probe_languages();

// probe_languages(), with no answer as no languages.
std::vector<std::string> tesseract_languages();

// The language argument for the installed Tesseract. Never fails.
std::string ocr_lang();

struct OcrOptions {
  // When it fires, Tesseract is killed and the run ends CANCELLED. A default token never fires.
  std::stop_token cancel;
  // Longest the run may take; past it Tesseract is killed and the run ends as a failed run
  // ("código None: tiempo agotado"). None: no limit.
  std::optional<std::chrono::milliseconds> timeout;
};

// Both readings of one image file (its absolute path is what Tesseract gets), merged; the
// timeout holds for the two together. Errors: EXTERNAL_TOOL when Tesseract is missing, cannot be
// started or ends without success; CANCELLED; I/O errors of the pipes.
contracts::Result<OcrPage> ocr_image(const std::filesystem::path& image, std::string_view lang,
                                     const OcrOptions& options = {});

// Both readings of several images, one page per image in their order. The images are handed to
// Tesseract in a list written into a temporary folder "ocr-XXXXXX" of `work_dir`, removed before
// this returns; a path that a list cannot carry (a line break, white space at either end) is read
// alone. The timeout holds for each run. Errors as ocr_image().
contracts::Result<std::vector<OcrPage>> ocr_images(const std::vector<std::filesystem::path>& images,
                                                   std::string_view lang, const std::filesystem::path& work_dir,
                                                   const OcrOptions& options = {});

// Called with the number of images done so far.
using FramesProgress = std::function<void(std::size_t done)>;

// The pages of sampled frames, in their order. A frame whose file has the same bytes as the one
// before it takes that frame's page and is not read again (a still screen costs one reading);
// the others are read by ocr_images() in runs of kBatchSize. Errors as ocr_images(), and the
// errors of reading a file.
contracts::Result<std::vector<OcrPage>> ocr_frames(const std::vector<std::filesystem::path>& frames,
                                                   std::string_view lang, const std::filesystem::path& work_dir,
                                                   const OcrOptions& options = {},
                                                   const FramesProgress& progress = {});

}  // namespace privacy::ocr
