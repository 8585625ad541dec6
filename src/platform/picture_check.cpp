#include "platform/picture_check.hpp"

#include "platform/picture_limits.hpp"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace orlix::platform {

namespace {

std::uint32_t be32(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

std::uint32_t crc_of(std::string_view bytes) {
  // zlib takes at most 4 GiB a call; a chunk is below 2 GiB by the format's own rule.
  const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
  return static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), data, static_cast<uInt>(bytes.size())));
}

bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The IHDR fields that libpng refuses: none when they exist.
std::optional<std::string> header_fault(std::string_view ihdr) {
  const std::uint32_t width = be32(ihdr, 0), height = be32(ihdr, 4);
  const int depth = static_cast<unsigned char>(ihdr[8]), colour = static_cast<unsigned char>(ihdr[9]);
  const int compression = static_cast<unsigned char>(ihdr[10]), filter = static_cast<unsigned char>(ihdr[11]);
  const int interlace = static_cast<unsigned char>(ihdr[12]);
  const auto invalid = [](std::string what) { return "the PNG's header is invalid: " + what; };
  if (width == 0 || height == 0) return invalid("its width or height is 0");
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return invalid("its width or height is beyond the format's range");
  bool depth_fits = false;
  switch (colour) {
    case 0: depth_fits = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
    case 3: depth_fits = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
    case 2:
    case 4:
    case 6: depth_fits = depth == 8 || depth == 16; break;
    default: return invalid(fmt::format("colour type {} does not exist", colour));
  }
  if (!depth_fits) return invalid(fmt::format("bit depth {} is not allowed for colour type {}", depth, colour));
  if (compression != 0) return invalid(fmt::format("compression method {} does not exist", compression));
  if (filter != 0) return invalid(fmt::format("filter method {} does not exist", filter));
  if (interlace > 1) return invalid(fmt::format("interlace method {} does not exist", interlace));
  return std::nullopt;
}

// The bytes the image data inflates to: each row of each pass (one pass, or Adam7's seven) is a
// filter byte and the row's pixels packed to whole bytes.
std::uint64_t raw_size(std::string_view ihdr) {
  const std::uint64_t width = be32(ihdr, 0), height = be32(ihdr, 4);
  const int depth = static_cast<unsigned char>(ihdr[8]), colour = static_cast<unsigned char>(ihdr[9]);
  const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  const auto rows = [&](std::uint64_t w, std::uint64_t h) {
    return w == 0 || h == 0 ? 0 : h * (1 + (w * static_cast<std::uint64_t>(channels * depth) + 7) / 8);
  };
  if (ihdr[12] == 0) return rows(width, height);
  static constexpr int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::uint64_t total = 0;
  for (const auto& [x0, y0, dx, dy] : kPasses) {
    const std::uint64_t w = width > static_cast<std::uint64_t>(x0) ? (width - x0 + dx - 1) / dx : 0;
    const std::uint64_t h = height > static_cast<std::uint64_t>(y0) ? (height - y0 + dy - 1) / dy : 0;
    total += rows(w, h);
  }
  return total;
}

// Whether the image data, the IDAT chunks' bodies in order, inflates to at least `wanted`
// bytes. The decoder refuses data that does not, but on its worker threads the refusal is now
// and then lost and the picture answered with rows never filled in. What follows the pixels is
// left alone, as the decoder leaves it.
std::optional<std::string> data_fault(const std::vector<std::string_view>& data, std::uint64_t wanted) {
  z_stream z{};
  if (::inflateInit(&z) != Z_OK) return std::string("the PNG's image data could not be inflated: out of memory");
  std::array<unsigned char, 64 * 1024> out{};
  std::uint64_t made = 0;
  int rc = Z_OK;
  for (std::size_t i = 0; i < data.size() && made < wanted && rc == Z_OK; ++i) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data[i].data()));
    z.avail_in = static_cast<uInt>(data[i].size());
    while (made < wanted && rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0)) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = ::inflate(&z, Z_NO_FLUSH);
      made += out.size() - z.avail_out;
      if (rc == Z_BUF_ERROR && z.avail_in == 0) rc = Z_OK;  // this chunk is used up; the next goes on
    }
  }
  ::inflateEnd(&z);
  if (made >= wanted) return std::nullopt;
  if (rc != Z_OK && rc != Z_STREAM_END) return std::string("the PNG is damaged: its image data does not inflate");
  return std::string("the PNG is damaged: its image data is shorter than its size needs");
}

}  // namespace

std::optional<std::string> png_fault(std::string_view b, InflateData inflate_data) {
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1A\n";
  if (b.size() < kSignature.size() || b.substr(0, kSignature.size()) != kSignature)
    return std::string("not a PNG file: its signature is damaged");
  const auto damaged = [](std::string what) { return "the PNG is damaged: " + what; };
  std::size_t at = kSignature.size();
  bool first = true, palette = false;
  int colour = 0;
  std::string_view header;
  std::vector<std::string_view> data;
  while (true) {
    if (b.size() - at < 12) return std::string(kEndsEarly);
    const std::uint32_t length = be32(b, at);
    const std::string_view type = b.substr(at + 4, 4);
    if (!letter(type[0]) || !letter(type[1]) || !letter(type[2]) || !letter(type[3]))
      return damaged(fmt::format("a chunk at byte {} has no valid type", at));
    if (length > 0x7FFFFFFFu) return damaged(fmt::format("its {} chunk has a length beyond the format's range", type));
    if (b.size() - at - 12 < length) return std::string(kEndsEarly);
    const std::string_view body = b.substr(at + 8, length);
    if (crc_of(b.substr(at + 4, 4 + length)) != be32(b, at + 8 + length))
      return damaged(fmt::format("the checksum of its {} chunk is wrong", type));
    if (first) {
      if (type != "IHDR") return damaged("its first chunk is not the header (IHDR)");
      if (length != 13) return damaged("its header (IHDR) has the wrong length");
      if (auto fault = header_fault(body)) return fault;
      colour = static_cast<unsigned char>(body[9]);
      header = body;
      first = false;
    } else if (type == "IHDR") {
      return damaged("it has a second header (IHDR)");
    } else if (type == "PLTE") {
      palette = true;
    } else if (type == "IDAT") {
      if (colour == 3 && !palette) return damaged("its palette (PLTE) is missing");
      data.push_back(body);
    } else if (type == "IEND") {
      if (data.empty()) return std::string("the PNG holds no image data");
      if (inflate_data == InflateData::No) return std::nullopt;
      // A picture beyond the size limits is refused by its header, unread.
      const std::uint64_t width = be32(header, 0), height = be32(header, 4);
      if (width > kMaxPictureSide || height > kMaxPictureSide || width * height > kMaxPicturePixels)
        return std::nullopt;
      return data_fault(data, raw_size(header));
    }
    at += 12 + length;
  }
}

std::optional<std::string> jpeg_fault(std::string_view b) {
  if (b.size() < 2 || static_cast<unsigned char>(b[0]) != 0xFF || static_cast<unsigned char>(b[1]) != 0xD8)
    return std::string("not a JPEG file: it does not begin with a start-of-image marker");
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  const auto damaged = [](std::string what) { return "the JPEG is damaged: " + what; };
  std::size_t at = 2;
  bool scanned = false;
  while (true) {
    // Stray bytes before a marker are passed over, as the decoder itself does with a warning.
    const void* ff = at < b.size() ? std::memchr(b.data() + at, 0xFF, b.size() - at) : nullptr;
    if (ff == nullptr) return std::string(kEndsEarly);
    at = static_cast<std::size_t>(static_cast<const char*>(ff) - b.data());
    while (at < b.size() && byte(at) == 0xFF) ++at;  // fill bytes before a marker
    if (at >= b.size()) return std::string(kEndsEarly);
    const unsigned char marker = byte(at++);
    if (marker == 0xD9) {
      if (!scanned) return std::string("the JPEG holds no image data");
      return std::nullopt;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // markers without a segment
    if (marker == 0x00 || marker == 0xD8)
      return damaged(fmt::format("marker {:02X} at byte {} is out of place", marker, at - 1));
    if (b.size() - at < 2) return std::string(kEndsEarly);
    const std::size_t length = (std::size_t{byte(at)} << 8) | byte(at + 1);
    if (length < 2) return damaged(fmt::format("the segment at byte {} has a length below 2", at - 2));
    if (b.size() - at < length) return std::string(kEndsEarly);
    at += length;
    if (marker != 0xDA) continue;
    scanned = true;
    // The entropy-coded data: a 0xFF in it is followed by 0x00 (a stuffed byte) or a restart
    // marker; any other marker ends the scan.
    while (true) {
      const void* ff = std::memchr(b.data() + at, 0xFF, b.size() - at);
      if (ff == nullptr) return std::string(kEndsEarly);
      at = static_cast<std::size_t>(static_cast<const char*>(ff) - b.data());
      if (at + 1 >= b.size()) return std::string(kEndsEarly);
      const unsigned char next = byte(at + 1);
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        at += 2;
        continue;
      }
      if (next == 0xFF) {
        ++at;
        continue;
      }
      break;
    }
  }
}

}  // namespace orlix::platform
