// Numbers written into FFmpeg arguments and list files. Always through std::to_chars: the
// program's locale (GTK sets it from the environment) must never change a decimal point.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace media::session {

// A 64-bit float with exactly six decimals ("2.000000", "-0.500000").
inline std::string fixed6(double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) return "0.000000";
  return std::string(buf, r.ptr);
}

// Nanoseconds as seconds with six decimals: the count as a 64-bit float divided by 1e9.
inline std::string seconds6(std::int64_t ns) { return fixed6(static_cast<double>(ns) / 1e9); }

// A whole number in plain decimal.
template <class I>
std::string decimal(I value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

}  // namespace media::session
