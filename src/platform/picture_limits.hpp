#pragma once
// The size limits every decoded picture stays within, shared by the decoder and the checks of a
// picture's stream that run before it.
#include <cstdint>

namespace orlix::platform {

// The decoder reads a picture's header before its pixels and refuses, with the text
// "image too large", a picture wider or higher than this or with more pixels than the next, so
// that a small file cannot make us allocate gigabytes.
inline constexpr std::uint32_t kMaxPictureSide = 16384;
inline constexpr std::uint64_t kMaxPicturePixels = 100'000'000;

}  // namespace orlix::platform
