#pragma once
// The picture side of tagging: a decoded picture as 8-bit RGB, the size it is resampled to
// (shorter side 224), the 224 x 224 centre crop made with a triangle filter, and the model's
// normalised input tensor.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace orlix::ai {

inline constexpr std::uint32_t kSide = 224;

// Three bytes per pixel, rows top to bottom without padding.
struct RgbPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The resampled size and the crop's corner in it.
struct ResizePlan {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
};

// "Invalid width" (0 x 0), "Image width is 0", "Image height is 0"; otherwise the shorter side
// becomes 224 and the longer one side x 224 / shorter side, truncated.
std::expected<ResizePlan, std::string> plan_resize(std::uint32_t width, std::uint32_t height);

// The 224 x 224 crop at (x0, y0) of the picture resampled to the plan's size with a separable
// triangle filter (fixed-point weights). Only the band of rows and columns that feed the crop
// is resampled, so a long thin strip needs no huge intermediate picture; the pixels are those
// of the whole resample, cropped.
std::expected<std::vector<std::uint8_t>, std::string> resample_crop(const RgbPicture& picture, const ResizePlan& plan);

// [1, 3, 224, 224] floats, channel-planar, with the image normalisation of the model.
std::vector<float> to_tensor(const std::vector<std::uint8_t>& crop);

// Decodes a picture file to RGB8: the format is recognised from the content, the extension
// serving when the content is not recognised. Errors carry the tagger's prefixes ("Failed to
// open image: ", "Failed to guess format: ", "Failed to decode image: ").
std::expected<RgbPicture, std::string> decode_picture(const std::filesystem::path& path);

}  // namespace orlix::ai
