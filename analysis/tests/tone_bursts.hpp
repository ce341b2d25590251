// 16 kHz test audio made of 440 Hz tone bursts and silent pauses, for the cloud engine's tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace analysis_test {

// Each entry is (milliseconds, tone or silence), in order.
inline std::vector<std::int16_t> tone_bursts(const std::vector<std::pair<std::int64_t, bool>>& parts,
                                             std::uint32_t rate = 16000) {
  std::vector<std::int16_t> out;
  for (const auto& [ms, tone] : parts) {
    const std::int64_t n = ms * rate / 1000;
    for (std::int64_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(out.size()) / rate;
      out.push_back(tone ? static_cast<std::int16_t>(std::lround(9830.0 * std::sin(2 * M_PI * 440.0 * t))) : 0);
    }
  }
  return out;
}

}  // namespace analysis_test
