// The window's default icon: the 32 by 32 application icon (icons/32x32.png) as RGBA pixels, 8
// bits a channel, row by row. Generated at build time from that file.
#pragma once

#include <array>
#include <cstddef>

namespace desktop {

inline constexpr std::size_t kWindowIconSize = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSize * kWindowIconSize * 4;

const std::array<unsigned char, kWindowIconBytes>& window_icon_rgba();

}  // namespace desktop
