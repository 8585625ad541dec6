#pragma once
// The window's icon: the product's icon at 32 x 32 pixels, raw RGBA rows (top row first,
// 4 bytes a pixel), rendered at build time from the same picture as the icons installed for
// the desktop.
#include <cstdint>

namespace orlix::app {

inline constexpr int kWindowIconSize = 32;
extern const std::uint8_t kWindowIconRgba[kWindowIconSize * kWindowIconSize * 4];

}  // namespace orlix::app
