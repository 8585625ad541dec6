#pragma once
// The shape of every preview added through the application: a centred square of at most
// 2048 pixels a side, written as a baseline JPEG. The decoder and the JPEG writer live in
// platform/picture.hpp, where the collection covers and the tagger reach them too.
#include <cstdint>

#include "platform/picture.hpp"

namespace orlix::library {

using platform::Picture;
using platform::save_jpeg_thumbnail;

// The largest side of a preview; larger squares are resampled down to it, smaller ones are
// never enlarged.
inline constexpr std::uint32_t kPreviewSide = 2048;

// The largest centred square of the picture (an odd surplus leaves its extra column on the
// right, its extra row at the bottom), resampled with Lanczos3 to exactly 2048 x 2048 when
// its side is larger, else at its own size. Same pixel layout; takes the picture over.
Picture crop_preview_square(Picture picture);

}  // namespace orlix::library
