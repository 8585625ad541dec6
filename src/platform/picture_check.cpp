#include "platform/picture_check.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstring>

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

}  // namespace

std::optional<std::string> png_fault(std::string_view b) {
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1A\n";
  if (b.size() < kSignature.size() || b.substr(0, kSignature.size()) != kSignature)
    return std::string("not a PNG file: its signature is damaged");
  const auto damaged = [](std::string what) { return "the PNG is damaged: " + what; };
  std::size_t at = kSignature.size();
  bool first = true, palette = false, data = false;
  int colour = 0;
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
      first = false;
    } else if (type == "IHDR") {
      return damaged("it has a second header (IHDR)");
    } else if (type == "PLTE") {
      palette = true;
    } else if (type == "IDAT") {
      if (colour == 3 && !palette) return damaged("its palette (PLTE) is missing");
      data = true;
    } else if (type == "IEND") {
      if (!data) return std::string("the PNG holds no image data");
      return std::nullopt;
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
    if (marker == 0x00 || marker == 0xD8) return damaged(fmt::format("marker {:02X} at byte {} is out of place", marker, at - 1));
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
