// RIFF/WAVE files read by the analysis code and by the speech program: a tolerant reader of the
// common PCM and float layouts that mixes every file down to one channel of 32-bit floats.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "contracts/error.hpp"

namespace analysis::wav {

struct WavAudio {
  std::vector<float> samples;    // mono, one per sample frame, nominally -1.0 .. 1.0
  std::uint32_t sample_rate = 0; // Hz, as the file says (no resampling)
};

// An input/output error of the WAV routines: an operating-system error as it came, the end of the
// file met where more bytes were needed, or the reader's own refusal of the content ("invalid
// data", with a Spanish text).
struct WavError {
  enum class Kind { Os, Eof, InvalidData };
  Kind kind = Kind::InvalidData;
  int os_error = 0;  // errno, for Kind::Os
  std::string text;  // the description: the system's text, or the reader's own

  const std::string& message() const { return text; }
  // Through the I/O conversion: the system error's kind, the text as the detail.
  contracts::AppError to_app_error() const;

  friend bool operator==(const WavError&, const WavError&) = default;
};

// An "invalid data" error holding its own copy of `text`.
WavError invalid(std::string_view text);

// Reads a WAV file (see wav.cpp for the layouts accepted). Blocks: run it on a worker thread.
tl::expected<WavAudio, WavError> read_wav(const std::filesystem::path& path);

}  // namespace analysis::wav
