#pragma once
// The window's icon: the product's icon at several sizes, each raw RGBA rows (top row first,
// 4 bytes a pixel), rendered at build time from the same picture as the icons installed for
// the desktop. The desktop draws the size it needs: 16 px in a title bar, 48 or 64 in a
// switcher.
#include <cstdint>
#include <span>

namespace orlix::app {

// The default icon, 32 x 32 pixels.
inline constexpr int kWindowIconSize = 32;
extern const std::uint8_t kWindowIconRgba[kWindowIconSize * kWindowIconSize * 4];

// One picture of the icon: `size` x `size` pixels.
struct WindowIconPicture {
  int size;
  const std::uint8_t* rgba;
};
// Every size of the icon, smallest first, the default among them.
extern const std::span<const WindowIconPicture> kWindowIcons;

}  // namespace orlix::app
