#pragma once
// Decoded pictures and the JPEG writer, over libvips. Every place that reads a picture the
// user or the exporter gave us (asset previews, collection covers, the tagger) decodes it
// here, so the size limit below guards them all; every preview and cover is written by
// `save_jpeg_thumbnail`. libvips itself stays out of this header.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/picture_limits.hpp"

struct _VipsImage;

namespace orlix::platform {

// A decoded raster picture: grey, grey with alpha, RGB or RGBA, with 8-bit or 16-bit integer or
// 32-bit float channels, as the decoder gave it. Move-only; owns one libvips reference.
class Picture {
 public:
  Picture() = default;
  // Takes over the caller's reference.
  explicit Picture(_VipsImage* image) : image_(image) {}
  Picture(Picture&& other) noexcept : image_(other.image_) { other.image_ = nullptr; }
  Picture& operator=(Picture&& other) noexcept;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  ~Picture();

  explicit operator bool() const { return image_ != nullptr; }
  std::uint32_t width() const;
  std::uint32_t height() const;
  // Channels per pixel: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
  std::uint32_t bands() const;
  _VipsImage* get() const { return image_; }

 private:
  _VipsImage* image_ = nullptr;
};

// A picture file larger than this is refused by its size, before any of it is read, with the
// same text; no picture the limits above allow needs more.
inline constexpr std::uint64_t kMaxPictureFileBytes = std::uint64_t{512} << 20;

// The decoded pixels of all pictures alive at once are held to about this many bytes: a decode
// whose pixels would pass it waits until earlier pictures are released, so a burst of large
// pictures is decoded a few at a time. One picture larger than the whole budget is decoded
// alone. Each thread holds at most one decoded picture at a time.
inline constexpr std::uint64_t kDecodeBudgetBytes = std::uint64_t{640} << 20;

// What the decode budget holds now: the bytes of decoded pictures alive and the decodes
// waiting for room. Tests set a smaller budget (0 restores `kDecodeBudgetBytes`).
struct DecodeBudgetState {
  std::uint64_t in_use = 0;
  int waiting = 0;
};
DecodeBudgetState decode_budget_state();
void set_decode_budget_for_tests(std::uint64_t bytes);

// How a decode failed: opening the file (its text is the system's) or decoding it (the
// decoder's text, "image too large" included). Callers put their own prefix in front.
struct DecodeFailure {
  enum class Stage { Open, Decode };
  Stage stage = Stage::Decode;
  std::string message;
};

// Decodes a picture file by the format its extension names, in any letter case: jpg and jpeg,
// png, webp, bmp and tga. A file larger than `kMaxPictureFileBytes` is refused unread. Any other extension, and content
// that is not of the named format (a PNG named .jpg), fail at the decode stage. Only a regular file is opened: a FIFO
// or a device fails at the open stage without waiting.
std::expected<Picture, DecodeFailure> decode_picture_file(const std::filesystem::path& path);

// Decodes a picture held in memory, its format recognised from the leading bytes: JPEG, PNG,
// WebP or BMP. Anything else, empty data included, fails with the decoder's text.
std::expected<Picture, std::string> decode_picture_bytes(std::string_view bytes);

// The region of `width` x `height` pixels at (`left`, `top`), same layout. The region must lie
// inside the picture (a programming fault otherwise).
Picture crop_picture(const Picture& picture, std::uint32_t left, std::uint32_t top, std::uint32_t width,
                     std::uint32_t height);

// The picture resampled to exactly `width` x `height` with the Lanczos filter of radius 3.
Picture resize_picture_lanczos3(const Picture& picture, std::uint32_t width, std::uint32_t height);

// The picture as 8-bit RGB, three bytes a pixel, row by row: grey copied into all three
// channels, 16-bit and float channels scaled to 8 bits, an alpha channel dropped without
// blending. Fails with the decoder's text when the pixels cannot be computed.
std::expected<std::string, std::string> picture_rgb8(const Picture& picture);

// Writes the picture to `target` as a baseline JPEG at quality 85, 8-bit RGB (converted as
// `picture_rgb8` does), at the picture's own size. The folder must exist; nothing is created
// above it. The file is replaced durably: the new stream is written to a temporary file beside
// the target, flushed to the storage device and renamed over the target, so on success the
// target holds exactly the new stream, on the device, with no handle left open, and on any
// failure the earlier target (if any) is whole and no temporary file remains.
// Errors: "Failed to create target file: {}" (the temporary file or the rename into the
// target's place), "Failed to save JPEG: {}" (the encoder or a write), "Failed to sync file: {}"
// (the flush), each with the underlying text.
std::expected<void, std::string> save_jpeg_thumbnail(const Picture& picture, const std::filesystem::path& target);

}  // namespace orlix::platform
