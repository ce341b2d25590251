// The local OCR engine: Tesseract run as a child process over one image file, its TSV table read
// into words and lines, and the choice of the installed languages. No image or text leaves the
// machine; nothing is kept between calls.
#pragma once

#include <chrono>
#include <filesystem>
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

// A page from Tesseract's TSV output. Never fails: what is not TSV gives an empty page.
OcrPage parse_tsv(std::string_view text);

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

// One OCR run over one image file (its absolute path is what Tesseract gets). Errors:
// EXTERNAL_TOOL when Tesseract is missing, cannot be started or ends without success; CANCELLED;
// I/O errors of the pipes.
contracts::Result<OcrPage> ocr_image(const std::filesystem::path& image, std::string_view lang,
                                     const OcrOptions& options = {});

}  // namespace privacy::ocr
