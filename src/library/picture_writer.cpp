/*
 * Crops first and resamples after, so the resampler works only on pixels that are kept.
 */
#include "library/picture_writer.hpp"

#include <algorithm>

namespace orlix::library {

Picture crop_preview_square(Picture picture) {
  const std::uint32_t side = std::min(picture.width(), picture.height());
  // For 3001 x 2000 the offsets are 500 and 0, leaving 501 columns on the right.
  Picture square = platform::crop_picture(picture, (picture.width() - side) / 2, (picture.height() - side) / 2, side,
                                          side);
  if (side > kPreviewSide) return platform::resize_picture_lanczos3(square, kPreviewSide, kPreviewSide);
  return square;
}

}  // namespace orlix::library
