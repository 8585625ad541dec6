#include <fcntl.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "ai/picture.hpp"

namespace orlix::ai {

namespace {

// A picture larger than this is refused from its header, before any pixel is decoded.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

struct Unref {
  void operator()(VipsImage* i) const { g_object_unref(i); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

std::string vips_message() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "unknown error" : text;
}

}  // namespace

std::expected<RgbPicture, std::string> decode_picture(const std::filesystem::path& path) {
  static std::once_flag once;
  std::call_once(once, [] { (void)vips_init("orlix"); });

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string("Failed to open image: ") + std::strerror(errno));
  unsigned char head[16];
  const ssize_t n = ::read(fd, head, sizeof head);
  const int read_errno = errno;
  ::close(fd);
  if (n < 0) return std::unexpected(std::string("Failed to guess format: ") + std::strerror(read_errno));

  Image img(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!img) return std::unexpected("Failed to decode image: " + vips_message());
  const std::uint64_t w = static_cast<std::uint64_t>(vips_image_get_width(img.get()));
  const std::uint64_t h = static_cast<std::uint64_t>(vips_image_get_height(img.get()));
  if (w * h > kMaxPixels) return std::unexpected("Failed to decode image: the picture is larger than the decoder's limit");

  VipsImage* out = nullptr;
  int bands = vips_image_get_bands(img.get());
  // Alpha is dropped; grey and grey with alpha keep their first band.
  if (bands == 2 || bands > 3) {
    if (vips_extract_band(img.get(), &out, 0, "n", bands == 2 ? 1 : 3, nullptr) != 0)
      return std::unexpected("Failed to decode image: " + vips_message());
    img.reset(out);
    bands = vips_image_get_bands(img.get());
  }
  const VipsBandFormat format = vips_image_get_format(img.get());
  if (format == VIPS_FORMAT_USHORT || format == VIPS_FORMAT_SHORT) {
    if (vips_msb(img.get(), &out, nullptr) != 0) return std::unexpected("Failed to decode image: " + vips_message());
    img.reset(out);
  } else if (format == VIPS_FORMAT_FLOAT || format == VIPS_FORMAT_DOUBLE) {
    if (vips_linear1(img.get(), &out, 255.0, 0.0, nullptr) != 0)
      return std::unexpected("Failed to decode image: " + vips_message());
    img.reset(out);
  }
  if (vips_image_get_format(img.get()) != VIPS_FORMAT_UCHAR) {
    if (vips_cast_uchar(img.get(), &out, nullptr) != 0) return std::unexpected("Failed to decode image: " + vips_message());
    img.reset(out);
  }
  if (bands == 1) {
    VipsImage* copies[3] = {img.get(), img.get(), img.get()};
    if (vips_bandjoin(copies, &out, 3, nullptr) != 0) return std::unexpected("Failed to decode image: " + vips_message());
    img.reset(out);
  }
  std::size_t size = 0;
  void* mem = vips_image_write_to_memory(img.get(), &size);
  if (mem == nullptr) return std::unexpected("Failed to decode image: " + vips_message());
  RgbPicture pic;
  pic.width = static_cast<std::uint32_t>(w);
  pic.height = static_cast<std::uint32_t>(h);
  pic.pixels.assign(static_cast<std::uint8_t*>(mem), static_cast<std::uint8_t*>(mem) + size);
  g_free(mem);
  return pic;
}

}  // namespace orlix::ai
