// The screen text reader: the lines of text a viewer sees on a still image of a screen, each with
// its box, its mean confidence and whether it may carry patient data. Runs the local OCR engine;
// keeps nothing, sends nothing, and never copies, changes or deletes the image.
#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

#include "contracts/traits.hpp"
#include "privacy/ocr/engine.hpp"

namespace privacy::screen_reader {

using contracts::traits::ScreenTextLine;

// Longest one reading may take: a hung Tesseract must not hold the editing assistant.
inline constexpr std::chrono::milliseconds kReadTimeout{60'000};
// Two words of one engine line stay in one screen line while the gap between them is at most
// this many times the taller one's height.
inline constexpr double kGapFactor = 1.6;

// The screen lines of a page: each engine line's words sorted left to right and split where the
// gap is too wide; `flagged` when the detector finds something in the line's own text. Empty when
// the page has no size. Never fails.
std::vector<ScreenTextLine> screen_lines(const ocr::OcrPage& page);

// screen_lines() plus the flags of the second pass: a screen line at the height of an engine line
// holding patient data that shares one of its words is flagged as well.
std::vector<ScreenTextLine> flag_lines(const ocr::OcrPage& page);

class LocalScreenReader final : public contracts::traits::ScreenTextReader {
 public:
  // The errors are those of the OCR engine, unchanged; past kReadTimeout Tesseract is killed and
  // the reading fails as a Tesseract error ("código None: tiempo agotado").
  contracts::Result<std::vector<ScreenTextLine>> read_image(const std::filesystem::path& image) override;
};

}  // namespace privacy::screen_reader
