/*
 * Turns the words of an OCR page into the lines a viewer sees and flags those that may carry
 * patient data. read_image runs the engine and hands the page to flag_lines, which calls
 * screen_lines to sort, split and measure the words and then runs a second detection over whole
 * engine lines. Word boxes come in page units and leave as fractions of the page. No state is kept
 * between calls.
 */
#include "privacy/screen_reader.hpp"

#include <algorithm>
#include <compare>
#include <string>

#include "privacy/detector.hpp"

namespace privacy::screen_reader {
namespace {

// Word boxes may reach past the page edge; the results stay within 0 to 1.
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Needs a non-empty group and a page with positive sides, which screen_lines guarantees before
// calling.
ScreenTextLine build(const std::vector<const ocr::OcrWord*>& group, double page_w, double page_h) {
  ScreenTextLine line;
  double left = group.front()->left, top = group.front()->top;
  double right = left + group.front()->width, bottom = top + group.front()->height;
  float sum = 0;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const ocr::OcrWord& w = *group[i];
    if (i) line.text.push_back(' ');
    line.text += w.text;
    left = std::min(left, w.left);
    top = std::min(top, w.top);
    right = std::max(right, w.left + w.width);
    bottom = std::max(bottom, w.top + w.height);
    sum += w.conf;
  }
  line.x = clamp01(left / page_w);
  line.y = clamp01(top / page_h);
  line.width = clamp01((right - left) / page_w);
  line.height = clamp01((bottom - top) / page_h);
  line.confidence = sum / static_cast<float>(group.size());
  line.flagged = !detector::detect(line.text).empty();
  return line;
}

}  // namespace

std::vector<ScreenTextLine> screen_lines(const ocr::OcrPage& page) {
  std::vector<ScreenTextLine> out;
  // Written as negated comparisons so that a NaN size is turned away along with zero and negative
  // ones.
  if (!(page.width > 0) || !(page.height > 0)) return out;
  for (const auto& engine_line : page.lines) {
    if (engine_line.words.empty()) continue;
    std::vector<const ocr::OcrWord*> sorted;
    for (const auto& w : engine_line.words) sorted.push_back(&w);
    // strong_order ranks even NaN positions, so the comparator stays a valid ordering; words with
    // an equal left edge keep the engine's order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const ocr::OcrWord* a, const ocr::OcrWord* b) {
      return std::strong_order(a->left, b->left) < 0;
    });
    std::vector<const ocr::OcrWord*> group{sorted.front()};
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      const ocr::OcrWord& p = *group.back();
      const ocr::OcrWord& w = *sorted[i];
      // With heights 20 and 10 the limit is 1.6 * 20 = 32: a gap of 30 joins the words, 33 splits
      // them. Overlapping words give a negative gap and stay together.
      if (kGapFactor * std::max(p.height, w.height) >= w.left - (p.left + p.width)) {
        group.push_back(&w);
      } else {
        out.push_back(build(group, page.width, page.height));
        group = {&w};
      }
    }
    out.push_back(build(group, page.width, page.height));
  }
  return out;
}

// Splitting can cut one piece of data across two screen lines, where neither half is detected
// alone; detecting on the unsplit engine line catches it.
std::vector<ScreenTextLine> flag_lines(const ocr::OcrPage& page) {
  std::vector<ScreenTextLine> lines = screen_lines(page);
  if (lines.empty()) return lines;
  for (const auto& engine_line : page.lines) {
    if (engine_line.words.empty()) continue;
    std::string text;
    double top = engine_line.words.front().top;
    double bottom = top + engine_line.words.front().height;
    for (std::size_t i = 0; i < engine_line.words.size(); ++i) {
      const auto& w = engine_line.words[i];
      if (i) text.push_back(' ');
      text += w.text;
      top = std::min(top, w.top);
      bottom = std::max(bottom, w.top + w.height);
    }
    if (detector::detect(text).empty()) continue;
    // Brought to page fractions, the unit of line.y and line.height below.
    top /= page.height;
    bottom /= page.height;
    for (auto& line : lines) {
      const double centre = line.y + line.height * 0.5;
      if (!(top <= centre && centre <= bottom)) continue;
      const bool shares = std::any_of(engine_line.words.begin(), engine_line.words.end(), [&](const ocr::OcrWord& w) {
        return line.text.find(w.text) != std::string::npos;
      });
      if (shares) line.flagged = true;
    }
  }
  return lines;
}

contracts::Result<std::vector<ScreenTextLine>> LocalScreenReader::read_image(const std::filesystem::path& image) {
  const std::string lang = ocr::ocr_lang();
  ocr::OcrOptions options;
  options.timeout = kReadTimeout;
  auto page = ocr::ocr_image(image, lang, options);
  if (!page) return contracts::fail(std::move(page.error()));
  return flag_lines(*page);
}

}  // namespace privacy::screen_reader
