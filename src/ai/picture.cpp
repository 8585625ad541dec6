/*
 * Resamples a decoded picture to a fixed 224 x 224 crop and turns it into the model's input.
 * plan_resize fixes the target size and the crop's corner, resample_crop filters columns and then
 * rows, and to_tensor normalises the result. Both passes take fixed-point weights from make_taps
 * and round through clamp_round, so these two must agree on kPrecision.
 */
#include "ai/picture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orlix::ai {

namespace {

constexpr int kPrecision = 22;  // fixed-point bits of a weight; 8-bit values leave room
constexpr std::int64_t kOne = std::int64_t{1} << kPrecision;

// The taps of target pixels [first, first + count) along one axis of `src` pixels resampled
// to `dst`.
struct Taps {
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> length;
  std::vector<std::int32_t> weights;  // `stride` per target pixel
  std::size_t stride = 0;
};

// From 448 pixels to 224 the scale is 2: target 1 is centred at 3 and reads source pixels 1 to 4
// with raw weights 0.25, 0.75, 0.75, 0.25, which their sum of 2 turns into 0.125, 0.375, 0.375,
// 0.125.
Taps make_taps(std::uint32_t src, std::uint32_t dst, std::uint32_t first, std::uint32_t count) {
  const double scale = static_cast<double>(src) / dst;
  // When shrinking, the triangle widens with the scale so that no source pixel is skipped; when
  // enlarging, its radius stays at one pixel.
  const double filter_scale = std::max(scale, 1.0);
  const double support = filter_scale;
  Taps t;
  // The window from floor to ceil spans fewer than 2 x support + 2 pixels, so it fits this width.
  t.stride = static_cast<std::size_t>(std::ceil(support)) * 2 + 2;
  t.start.resize(count);
  t.length.resize(count);
  t.weights.assign(t.stride * count, 0);
  std::vector<double> w(t.stride);
  for (std::uint32_t n = 0; n < count; ++n) {
    const double centre = (static_cast<double>(first + n) + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::max(std::floor(centre - support), 0.0));
    const auto hi = std::min(static_cast<std::int64_t>(std::ceil(centre + support)), static_cast<std::int64_t>(src));
    const std::size_t len = hi > lo ? static_cast<std::size_t>(hi - lo) : 0;
    double sum = 0;
    for (std::size_t k = 0; k < len; ++k) {
      const double x = (static_cast<double>(lo + static_cast<std::int64_t>(k)) + 0.5 - centre) / filter_scale;
      w[k] = std::abs(x) < 1.0 ? 1.0 - std::abs(x) : 0.0;
      sum += w[k];
    }
    t.start[n] = static_cast<std::uint32_t>(lo);
    t.length[n] = static_cast<std::uint32_t>(len);
    // Dividing by the sum keeps the brightness at the edges, where the window is cut off.
    for (std::size_t k = 0; k < len; ++k)
      t.weights[n * t.stride + k] = static_cast<std::int32_t>(std::lround((sum != 0 ? w[k] / sum : w[k]) * kOne));
  }
  return t;
}

// Adding half before the shift rounds to nearest; the clamp absorbs weights that, rounded one by
// one, add up to slightly more than kOne.
std::uint8_t clamp_round(std::int64_t acc) {
  const std::int64_t v = (acc + (kOne >> 1)) >> kPrecision;
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

}  // namespace

std::expected<ResizePlan, std::string> plan_resize(std::uint32_t width, std::uint32_t height) {
  if (width == 0 && height == 0) return std::unexpected("Invalid width");
  if (width == 0) return std::unexpected("Image width is 0");
  if (height == 0) return std::unexpected("Image height is 0");
  ResizePlan p;
  double longer = 0;
  if (width < height) {
    p.width = kSide;
    longer = static_cast<double>(height) * kSide / width;
  } else {
    p.height = kSide;
    longer = static_cast<double>(width) * kSide / height;
  }
  // Converting a double beyond 32 bits would be undefined, so such a size is refused first.
  if (longer > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected("Failed to resize image: the resampled picture would be too long");
  (width < height ? p.height : p.width) = static_cast<std::uint32_t>(longer);
  // The longer side is at least 224, so neither subtraction wraps. A 1000 x 600 picture becomes
  // 373 x 224 with the corner at (74, 0).
  p.x0 = (p.width - kSide) / 2;
  p.y0 = (p.height - kSide) / 2;
  return p;
}

std::expected<std::vector<std::uint8_t>, std::string> resample_crop(const RgbPicture& picture, const ResizePlan& plan) {
  const std::uint32_t w = picture.width;
  const std::uint32_t h = picture.height;
  if (picture.pixels.size() != static_cast<std::size_t>(w) * h * 3)
    return std::unexpected("Failed to create source image: the pixel buffer does not match the picture size");
  const Taps cols = make_taps(w, plan.width, plan.x0, kSide);
  const Taps rows = make_taps(h, plan.height, plan.y0, kSide);

  // The source rows the crop's rows draw on.
  std::uint32_t row_lo = h;
  std::uint32_t row_hi = 0;
  // For a 600 x 1000 picture, resampled to 224 x 373 with y0 = 74, this finds source rows 197 to
  // 800.
  for (std::uint32_t n = 0; n < kSide; ++n) {
    if (rows.length[n] == 0) continue;
    row_lo = std::min(row_lo, rows.start[n]);
    row_hi = std::max(row_hi, rows.start[n] + rows.length[n]);
  }
  if (row_lo > row_hi) row_lo = row_hi;

  // Horizontal pass over those rows, 224 columns wide.
  std::vector<std::uint8_t> band(static_cast<std::size_t>(row_hi - row_lo) * kSide * 3);
  for (std::uint32_t y = row_lo; y < row_hi; ++y) {
    const std::uint8_t* src = picture.pixels.data() + static_cast<std::size_t>(y) * w * 3;
    std::uint8_t* dst = band.data() + static_cast<std::size_t>(y - row_lo) * kSide * 3;
    for (std::uint32_t x = 0; x < kSide; ++x) {
      std::int64_t acc[3] = {0, 0, 0};
      const std::int32_t* wt = cols.weights.data() + x * cols.stride;
      const std::uint8_t* p = src + static_cast<std::size_t>(cols.start[x]) * 3;
      for (std::uint32_t k = 0; k < cols.length[x]; ++k, p += 3) {
        acc[0] += std::int64_t{p[0]} * wt[k];
        acc[1] += std::int64_t{p[1]} * wt[k];
        acc[2] += std::int64_t{p[2]} * wt[k];
      }
      for (int c = 0; c < 3; ++c) dst[x * 3 + c] = clamp_round(acc[c]);
    }
  }

  // Vertical pass into the crop.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(kSide) * kSide * 3);
  // rows.start counts from the top of the picture while the band begins at row_lo, hence the
  // subtraction below.
  for (std::uint32_t y = 0; y < kSide; ++y) {
    const std::int32_t* wt = rows.weights.data() + y * rows.stride;
    for (std::uint32_t x = 0; x < kSide * 3; ++x) {
      std::int64_t acc = 0;
      for (std::uint32_t k = 0; k < rows.length[y]; ++k)
        acc += std::int64_t{band[(static_cast<std::size_t>(rows.start[y] - row_lo + k)) * kSide * 3 + x]} * wt[k];
      out[static_cast<std::size_t>(y) * kSide * 3 + x] = clamp_round(acc);
    }
  }
  return out;
}

std::vector<float> to_tensor(const std::vector<std::uint8_t>& crop) {
  static constexpr float kMean[3] = {0.48145466f, 0.4578275f, 0.40821073f};
  static constexpr float kStd[3] = {0.26862954f, 0.26130258f, 0.27577711f};
  constexpr std::size_t plane = static_cast<std::size_t>(kSide) * kSide;
  std::vector<float> t(plane * 3, 0.0f);
  // Interleaved bytes become three consecutive planes. In the first channel 255 becomes about 1.93
  // and 0 about -1.79. The crop must hold 224 x 224 x 3 bytes.
  for (std::size_t i = 0; i < plane; ++i)
    for (int c = 0; c < 3; ++c) t[c * plane + i] = (static_cast<float>(crop[i * 3 + c]) / 255.0f - kMean[c]) / kStd[c];
  return t;
}

}  // namespace orlix::ai
