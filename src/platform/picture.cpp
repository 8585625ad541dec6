#include "platform/picture.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "platform/file_ops.hpp"
#include "platform/picture_check.hpp"
#include "util/ascii.hpp"
#include "util/short_id.hpp"

namespace orlix::platform {
namespace {

namespace fs = std::filesystem;

void start_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("orlix") != 0) throw std::runtime_error("libvips failed to start");
    // Pictures on disk change under the same names (a preview replaced, a cover rewritten): a
    // cached load would answer the old pixels.
    vips_cache_set_max(0);
  });
}

// libvips keeps its error texts in one buffer; take them out so the next call starts clean.
// Some failures leave no text there: `otherwise` says what failed.
std::string vips_error_text(std::string_view otherwise = "unknown libvips error") {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = otherwise;
  return text;
}

// The header of a picture is read; refuse it before any pixel is decoded when it is too large.
bool too_large(std::uint64_t width, std::uint64_t height) {
  return width > kMaxPictureSide || height > kMaxPictureSide || width * height > kMaxPicturePixels;
}
constexpr std::string_view kTooLarge = "image too large";

enum class Format { Jpeg, Png, Webp, Bmp, Tga };

// The bytes of decoded pixels alive at once, held to `kDecodeBudgetBytes`.
class DecodeBudget {
 public:
  void acquire(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    // Alone, any picture fits; otherwise it waits for room.
    ++waiting_;
    changed_.wait(lock, [&] { return in_use_ == 0 || in_use_ + bytes <= capacity_; });
    --waiting_;
    in_use_ += bytes;
  }
  DecodeBudgetState state() {
    std::lock_guard lock(mutex_);
    return {in_use_, waiting_};
  }
  void set_capacity(std::uint64_t bytes) {
    {
      std::lock_guard lock(mutex_);
      capacity_ = bytes == 0 ? kDecodeBudgetBytes : bytes;
    }
    changed_.notify_all();
  }
  void release(std::uint64_t bytes) {
    {
      std::lock_guard lock(mutex_);
      in_use_ -= bytes;
    }
    changed_.notify_all();
  }

 private:
  // Guards capacity_, in_use_ and waiting_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t capacity_ = kDecodeBudgetBytes;
  std::uint64_t in_use_ = 0;
  int waiting_ = 0;
};

DecodeBudget& decode_budget() {
  static DecodeBudget budget;
  return budget;
}

// Held by a decoded image and given back when libvips frees it with its pixels.
struct BudgetShare {
  std::uint64_t bytes;
};
void give_back(gpointer data) {
  auto* share = static_cast<BudgetShare*>(data);
  decode_budget().release(share->bytes);
  delete share;
}

// libvips loads lazily: the loader calls below read the header only. The pixels are decoded by
// `materialise`, after the size test and once the decode budget has room for them, so that a
// decode error is reported as one and not later by whatever first touches the pixels.
std::expected<Picture, std::string> materialise(VipsImage* header_only, std::string_view undecodable) {
  Picture lazy(header_only);
  if (too_large(lazy.width(), lazy.height())) return std::unexpected(std::string(kTooLarge));
  const auto bytes = static_cast<std::uint64_t>(VIPS_IMAGE_SIZEOF_IMAGE(lazy.get()));
  decode_budget().acquire(bytes);
  auto* share = new BudgetShare{bytes};
  VipsImage* decoded = vips_image_copy_memory(lazy.get());
  if (decoded == nullptr) {
    give_back(share);
    return std::unexpected(vips_error_text(undecodable));
  }
  g_object_set_data_full(G_OBJECT(decoded), "orlix-decode-budget", share, &give_back);
  return Picture(decoded);
}

std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
std::int64_t le32s(std::string_view b, std::size_t at) {
  const std::uint32_t u = le16(b, at) | (le16(b, at + 2) << 16);
  return static_cast<std::int32_t>(u);
}

// BMP and TGA go through ImageMagick, which decodes the whole picture when asked for its
// header: their sizes are read here from the file's own header first.
std::expected<void, std::string> check_magick_header(Format format, std::string_view bytes) {
  std::int64_t width = 0, height = 0;
  if (format == Format::Bmp) {
    if (bytes.size() < 26 || bytes.substr(0, 2) != "BM") return std::unexpected(std::string("not a BMP file"));
    width = le32s(bytes, 18);
    height = le32s(bytes, 22);
    if (height < 0) height = -height;  // a top-down bitmap
  } else {
    if (bytes.size() < 18) return std::unexpected(std::string("not a TGA file"));
    width = le16(bytes, 12);
    height = le16(bytes, 14);
  }
  if (width < 0 || too_large(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
    return std::unexpected(std::string(kTooLarge));
  return {};
}

// Whether the stream is whole and sound, before any decoder thread starts: libvips decodes on
// its worker threads, and a read error met in one of them (data that ends early) is now and
// then lost, the picture answered with rows never filled in; libpng takes a chunk whose
// checksum is wrong as it is, and some damage reaches us only as "unknown libvips error".
// JPEG and PNG are walked to their end (picture_check.hpp); WebP's RIFF container length must
// fit in the data. None when sound, else the reason.
std::optional<std::string> stream_fault(Format format, std::string_view b) {
  switch (format) {
    case Format::Jpeg: return jpeg_fault(b);
    case Format::Png: return png_fault(b);
    case Format::Webp:
      if (b.size() >= 8 && std::uint64_t{le16(b, 4)} + (std::uint64_t{le16(b, 6)} << 16) + 8 <= b.size())
        return std::nullopt;
      return std::string(kEndsEarly);
    case Format::Bmp:
    case Format::Tga: return std::nullopt;  // ImageMagick reads the whole file in the calling thread
  }
  return std::nullopt;
}

std::string_view format_name(Format format) {
  switch (format) {
    case Format::Jpeg: return "JPEG";
    case Format::Png: return "PNG";
    case Format::Webp: return "WebP";
    case Format::Bmp: return "BMP";
    case Format::Tga: return "TGA";
  }
  return "picture";
}

// Sequential access: the loader streams its rows into the one copy `materialise` makes, where
// random access would first decode into a buffer of its own.
VipsImage* load_buffer(Format format, std::string_view bytes) {
  VipsImage* out = nullptr;
  void* data = const_cast<char*>(bytes.data());
  const VipsAccess seq = VIPS_ACCESS_SEQUENTIAL;
  int rc = -1;
  switch (format) {
    case Format::Jpeg:
      rc = vips_jpegload_buffer(data, bytes.size(), &out, "fail_on", VIPS_FAIL_ON_ERROR, "access", seq, nullptr);
      break;
    case Format::Png:
      rc = vips_pngload_buffer(data, bytes.size(), &out, "fail_on", VIPS_FAIL_ON_ERROR, "access", seq, nullptr);
      break;
    case Format::Webp:
      rc = vips_webpload_buffer(data, bytes.size(), &out, "fail_on", VIPS_FAIL_ON_ERROR, "access", seq, nullptr);
      break;
    case Format::Bmp:
    case Format::Tga: rc = vips_magickload_buffer(data, bytes.size(), &out, "access", seq, nullptr); break;
  }
  return rc == 0 ? out : nullptr;
}

std::optional<Format> format_of_extension(const fs::path& path) {
  const std::string ext = ascii::to_lower(path.extension().string());
  if (ext == ".jpg" || ext == ".jpeg") return Format::Jpeg;
  if (ext == ".png") return Format::Png;
  if (ext == ".webp") return Format::Webp;
  if (ext == ".bmp") return Format::Bmp;
  if (ext == ".tga") return Format::Tga;
  return std::nullopt;
}

std::optional<Format> format_of_signature(std::string_view b) {
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return Format::Jpeg;
  if (b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1A\n") return Format::Png;
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return Format::Webp;
  if (b.size() >= 2 && b.substr(0, 2) == "BM") return Format::Bmp;
  // A PNG whose signature was damaged (a line break converted, a bit lost) still shows its
  // header chunk near the start: it is read as a PNG, so that the reason names the damage.
  if (b.substr(0, 32).find("IHDR") != std::string_view::npos) return Format::Png;
  return std::nullopt;
}

std::expected<Picture, std::string> decode_as(Format format, std::string_view bytes, const fs::path* file) {
  start_vips();
  if (format == Format::Bmp || format == Format::Tga) {
    if (auto ok = check_magick_header(format, bytes); !ok) return std::unexpected(ok.error());
  }
  if (auto fault = stream_fault(format, bytes)) return std::unexpected(std::move(*fault));
  VipsImage* header = nullptr;
  if (format == Format::Tga && file != nullptr) {
    // TGA has no signature: ImageMagick knows it only by the file name's extension.
    if (vips_magickload(file->c_str(), &header, "access", VIPS_ACCESS_SEQUENTIAL, nullptr) != 0) header = nullptr;
  } else {
    header = load_buffer(format, bytes);
  }
  const std::string undecodable = fmt::format("the {} data could not be decoded", format_name(format));
  if (header == nullptr) return std::unexpected(vips_error_text(undecodable));
  auto picture = materialise(header, undecodable);
  // libpng's refusal of image data that does not inflate is now and then lost on libvips'
  // worker threads, the picture answered with rows never filled in; its text is still left in
  // libvips' error buffer. A failure, or any text there (maybe another thread's), has the data
  // inflated here, and what that finds is the answer.
  if (format == Format::Png && (!picture || vips_error_buffer()[0] != '\0')) {
    if (auto fault = png_fault(bytes, InflateData::Yes)) {
      if (picture) vips_error_clear();
      return std::unexpected(std::move(*fault));
    }
  }
  return picture;
}

// Runs a libvips operation that builds a new image from one input; a failure is a fault of
// ours (arguments out of range) or the machine's (memory), never of the user's data.
template <class F>
Picture run_op(F op) {
  VipsImage* out = nullptr;
  if (op(&out) != 0) throw std::runtime_error(vips_error_text());
  return Picture(out);
}

// 8-bit RGB: alpha dropped (not blended), grey copied into three channels, deeper channels
// scaled down. Lazy: nothing is computed until the result is written or copied.
std::expected<Picture, std::string> to_rgb8(const Picture& picture) {
  VipsImage* in = picture.get();
  // Print-ready JPEGs carry CMYK (often inverted, Adobe style); their fourth band is ink, not
  // alpha, so they go through the colour management first.
  Picture converted;
  if (vips_image_guess_interpretation(in) == VIPS_INTERPRETATION_CMYK) {
    VipsImage* out = nullptr;
    if (vips_colourspace(in, &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return std::unexpected(vips_error_text());
    converted = Picture(out);
    in = converted.get();
  }
  const int bands = vips_image_get_bands(in);
  if (bands < 1 || bands > 4) return std::unexpected(fmt::format("unsupported pixel layout with {} channels", bands));
  g_object_ref(in);
  Picture current(in);
  auto step = [&](auto op) -> bool {
    VipsImage* out = nullptr;
    if (op(current.get(), &out) != 0) return false;
    current = Picture(out);
    return true;
  };
  bool ok = true;
  const int colour_bands = (bands == 2 || bands == 4) ? bands - 1 : bands;
  if (colour_bands != bands)
    ok = step([&](VipsImage* i, VipsImage** o) { return vips_extract_band(i, o, 0, "n", colour_bands, nullptr); });
  const VipsBandFormat format = vips_image_get_format(current.get());
  if (ok && format != VIPS_FORMAT_UCHAR) {
    double scale = 1.0;
    if (format == VIPS_FORMAT_USHORT) scale = 255.0 / 65535.0;
    if (format == VIPS_FORMAT_FLOAT || format == VIPS_FORMAT_DOUBLE) scale = 255.0;
    if (scale != 1.0) ok = step([&](VipsImage* i, VipsImage** o) { return vips_linear1(i, o, scale, 0.0, nullptr); });
    // The cast clamps to 0..255 and rounds to the nearest value.
    if (ok)
      ok = step(
          [](VipsImage* i, VipsImage** o) { return vips_cast(i, o, VIPS_FORMAT_UCHAR, "shift", FALSE, nullptr); });
  }
  if (ok && colour_bands == 1)
    ok = step([](VipsImage* i, VipsImage** o) {
      std::array<VipsImage*, 3> three{i, i, i};
      return vips_bandjoin(three.data(), o, 3, nullptr);
    });
  if (ok)
    ok = step([](VipsImage* i, VipsImage** o) {
      return vips_copy(i, o, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    });
  if (!ok) return std::unexpected(vips_error_text());
  return current;
}

std::string errno_message(int err) { return std::system_category().message(err); }

}  // namespace

Picture& Picture::operator=(Picture&& other) noexcept {
  if (this != &other) {
    if (image_ != nullptr) g_object_unref(image_);
    image_ = other.image_;
    other.image_ = nullptr;
  }
  return *this;
}

Picture::~Picture() {
  if (image_ != nullptr) g_object_unref(image_);
}

std::uint32_t Picture::width() const { return static_cast<std::uint32_t>(vips_image_get_width(image_)); }
std::uint32_t Picture::height() const { return static_cast<std::uint32_t>(vips_image_get_height(image_)); }
std::uint32_t Picture::bands() const { return static_cast<std::uint32_t>(vips_image_get_bands(image_)); }

DecodeBudgetState decode_budget_state() { return decode_budget().state(); }
void set_decode_budget_for_tests(std::uint64_t bytes) { decode_budget().set_capacity(bytes); }

std::expected<Picture, DecodeFailure> decode_picture_file(const fs::path& path) {
  const auto format = format_of_extension(path);
  // The whole file is read first through the reader that refuses FIFOs and devices; pictures
  // within the size limit are small next to their decoded pixels, larger files are not read.
  auto bytes = read_whole_file(path, kMaxPictureFileBytes);
  if (!bytes) {
    if (bytes.error().too_large)
      return std::unexpected(DecodeFailure{DecodeFailure::Stage::Decode, std::string(kTooLarge)});
    if (bytes.error().at_open || bytes.error().message == "not a regular file")
      return std::unexpected(DecodeFailure{DecodeFailure::Stage::Open, bytes.error().message});
    return std::unexpected(DecodeFailure{DecodeFailure::Stage::Decode, bytes.error().message});
  }
  if (!format)
    return std::unexpected(DecodeFailure{
        DecodeFailure::Stage::Decode, fmt::format("The image format could not be determined from {}", path.string())});
  auto picture = decode_as(*format, *bytes, &path);
  if (!picture) return std::unexpected(DecodeFailure{DecodeFailure::Stage::Decode, picture.error()});
  return std::move(*picture);
}

std::expected<Picture, std::string> decode_picture_bytes(std::string_view bytes) {
  const auto format = format_of_signature(bytes);
  if (!format) return std::unexpected(std::string("The image format could not be determined"));
  return decode_as(*format, bytes, nullptr);
}

Picture crop_picture(const Picture& picture, std::uint32_t left, std::uint32_t top, std::uint32_t width,
                     std::uint32_t height) {
  return run_op([&](VipsImage** out) {
    return vips_extract_area(picture.get(), out, static_cast<int>(left), static_cast<int>(top), static_cast<int>(width),
                             static_cast<int>(height), nullptr);
  });
}

Picture resize_picture_lanczos3(const Picture& picture, std::uint32_t width, std::uint32_t height) {
  const double hshrink = static_cast<double>(picture.width()) / width;
  const double vshrink = static_cast<double>(picture.height()) / height;
  Picture out;
  if (hshrink >= 1.0 && vshrink >= 1.0) {
    // A pure Lanczos3 convolution at any factor: no box pre-shrink.
    out = run_op([&](VipsImage** o) {
      return vips_reduce(picture.get(), o, hshrink, vshrink, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr);
    });
  } else {
    out = run_op([&](VipsImage** o) {
      return vips_resize(picture.get(), o, 1.0 / hshrink, "vscale", 1.0 / vshrink, "kernel", VIPS_KERNEL_LANCZOS3,
                         nullptr);
    });
  }
  // The resamplers round the size; settle the last pixel so the answer is exact.
  if (out.width() != width || out.height() != height) {
    Picture exact = run_op([&](VipsImage** o) {
      return vips_embed(out.get(), o, 0, 0, static_cast<int>(width), static_cast<int>(height), "extend",
                        VIPS_EXTEND_COPY, nullptr);
    });
    out = std::move(exact);
  }
  return out;
}

std::expected<std::string, std::string> picture_rgb8(const Picture& picture) {
  auto rgb = to_rgb8(picture);
  if (!rgb) return std::unexpected(rgb.error());
  std::size_t size = 0;
  void* pixels = vips_image_write_to_memory(rgb->get(), &size);
  if (pixels == nullptr) return std::unexpected(vips_error_text());
  std::string out(static_cast<const char*>(pixels), size);
  g_free(pixels);
  return out;
}

std::expected<void, std::string> save_jpeg_thumbnail(const Picture& picture, const fs::path& target) {
  start_vips();
  auto rgb = to_rgb8(picture);
  if (!rgb) return std::unexpected(fmt::format("Failed to save JPEG: {}", rgb.error()));
  void* buffer = nullptr;
  std::size_t length = 0;
  // Baseline (not progressive) at quality 85; metadata of the source is not carried over.
  if (vips_jpegsave_buffer(rgb->get(), &buffer, &length, "Q", 85, "interlace", FALSE, "strip", TRUE, nullptr) != 0)
    return std::unexpected(fmt::format("Failed to save JPEG: {}", vips_error_text()));
  const std::string_view stream(static_cast<const char*>(buffer), length);

  // A name no one else uses; not a picture extension, so a leftover after a crash is never
  // listed or counted as a preview.
  const fs::path temp = target.parent_path() /
                        fmt::format(".{}.{}.tmp", target.filename().string(), short_id::generate(8));
  std::string fill_error;
  const auto fill = [&](const fs::path& at) -> std::expected<void, std::string> {
    int fd;
    do {
      fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      fill_error = fmt::format("Failed to create target file: {}", errno_message(errno));
      return std::unexpected(fill_error);
    }
    if (!write_all(fd, stream)) fill_error = fmt::format("Failed to save JPEG: {}", errno_message(errno));
    if (::close(fd) != 0 && fill_error.empty())
      fill_error = fmt::format("Failed to save JPEG: {}", errno_message(errno));
    if (!fill_error.empty()) {
      ::unlink(at.c_str());
      return std::unexpected(fill_error);
    }
    return {};
  };
  auto replaced = replace_file_durably(target, temp, fill);
  g_free(buffer);
  if (replaced) return {};
  if (!fill_error.empty()) return std::unexpected(fill_error);
  if (replaced.error().stage == ReplaceFailure::Stage::Rename)
    return std::unexpected(fmt::format("Failed to create target file: {}", replaced.error().message));
  return std::unexpected(fmt::format("Failed to sync file: {}", replaced.error().message));
}

}  // namespace orlix::platform
