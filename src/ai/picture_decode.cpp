/*
 * Reads a picture file, decodes it by content or else through its path, and copies the result into
 * an RgbPicture, giving each failure the prefix of the step that failed.
 */
#include "ai/picture.hpp"
#include "platform/file_ops.hpp"
#include "platform/picture.hpp"

namespace orlix::ai {

std::expected<RgbPicture, std::string> decode_picture(const std::filesystem::path& path) {
  // A preview file larger than the decoder's file limit is refused unread.
  auto bytes = platform::read_whole_file(path, platform::kMaxPictureFileBytes);
  if (!bytes) {
    if (bytes.error().too_large) return std::unexpected(std::string("Failed to decode image: image too large"));
    // A file that opens but cannot be read to its end counts as a failure to guess the format.
    return std::unexpected((bytes.error().at_open ? "Failed to open image: " : "Failed to guess format: ") +
                           bytes.error().message);
  }
  // The content decides; when it is not recognised, the extension does.
  auto picture = platform::decode_picture_bytes(*bytes);
  // The file's bytes are given up before the second decoding attempt and the RGB conversion, so
  // they do not add to the memory those need.
  bytes->clear();
  bytes->shrink_to_fit();
  if (!picture) {
    auto by_name = platform::decode_picture_file(path);
    if (!by_name)
      return std::unexpected((by_name.error().stage == platform::DecodeFailure::Stage::Open
                                  ? "Failed to open image: "
                                  : "Failed to decode image: ") +
                             by_name.error().message);
    picture = std::move(*by_name);
  }
  auto rgb = platform::picture_rgb8(*picture);
  if (!rgb) return std::unexpected("Failed to decode image: " + rgb.error());
  RgbPicture out;
  out.width = picture->width();
  out.height = picture->height();
  out.pixels.assign(rgb->begin(), rgb->end());
  return out;
}

}  // namespace orlix::ai
