// The one picture decoder and the JPEG writer, over real files written by libvips and
// hand-made headers.
#include "platform/picture.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/file_ops.hpp"
#include "temp_env.hpp"

namespace orlix::platform {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void start_vips() { ASSERT_EQ(VIPS_INIT("picture-test"), 0); }

// A picture of the given layout, every pixel holding `values` (one per band).
Picture uniform(int width, int height, std::vector<double> values, VipsBandFormat format) {
  start_vips();
  VipsImage* black = nullptr;
  EXPECT_EQ(vips_black(&black, width, height, "bands", static_cast<int>(values.size()), nullptr), 0);
  VipsImage* filled = nullptr;
  std::vector<double> ones(values.size(), 1.0);
  EXPECT_EQ(vips_linear(black, &filled, ones.data(), values.data(), static_cast<int>(values.size()), nullptr), 0);
  g_object_unref(black);
  VipsImage* cast = nullptr;
  EXPECT_EQ(vips_cast(filled, &cast, format, nullptr), 0);
  g_object_unref(filled);
  return Picture(cast);
}

// Random-looking pixels, so that the JPEG stream is large.
Picture noise(int width, int height) {
  start_vips();
  VipsImage* g = nullptr;
  EXPECT_EQ(vips_gaussnoise(&g, width, height, "sigma", 80.0, nullptr), 0);
  VipsImage* three = nullptr;
  std::array<VipsImage*, 3> bands{g, g, g};
  EXPECT_EQ(vips_bandjoin(bands.data(), &three, 3, nullptr), 0);
  VipsImage* cast = nullptr;
  EXPECT_EQ(vips_cast(three, &cast, VIPS_FORMAT_UCHAR, nullptr), 0);
  g_object_unref(g);
  g_object_unref(three);
  return Picture(cast);
}

std::string encode(const Picture& p, const char* suffix) {
  void* buf = nullptr;
  std::size_t len = 0;
  EXPECT_EQ(vips_image_write_to_buffer(p.get(), suffix, &buf, &len, nullptr), 0) << vips_error_buffer();
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG whose header claims the size and whose data would decode to gigabytes.
std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  std::string ihdr = "IHDR" + be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1A\n";
  png += be32(13) + ihdr + be32(crc32(ihdr));
  // One stored deflate block of a single zero byte: far too little data, which is never read.
  const std::string idat = "IDAT" + std::string("\x78\x01\x01\x01\x00\xFE\xFF\x00\x00\x01\x00\x01", 12);
  png += be32(12) + idat + be32(crc32(idat));
  const std::string iend = "IEND";
  png += be32(0) + iend + be32(crc32(iend));
  return png;
}

std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

std::string bmp_header_only(std::uint32_t width, std::uint32_t height) {
  std::string bmp = "BM" + le32(54) + le32(0) + le32(54);
  bmp += le32(40) + le32(width) + le32(height) + std::string("\x01\x00\x18\x00", 4) + le32(0) + le32(0);
  bmp += le32(2835) + le32(2835) + le32(0) + le32(0);
  return bmp;
}

std::array<double, 3> pixel(const Picture& p, int x, int y) {
  double* values = nullptr;
  int n = 0;
  EXPECT_EQ(vips_getpoint(p.get(), &values, &n, x, y, nullptr), 0);
  std::array<double, 3> out{};
  for (int i = 0; i < std::min(n, 3); ++i) out[static_cast<std::size_t>(i)] = values[i];
  g_free(values);
  return out;
}

// The markers of a JPEG stream up to its first scan.
std::vector<unsigned char> jpeg_markers(const std::string& s) {
  std::vector<unsigned char> markers;
  std::size_t i = 2;
  while (i + 4 <= s.size() && static_cast<unsigned char>(s[i]) == 0xFF) {
    const auto m = static_cast<unsigned char>(s[i + 1]);
    markers.push_back(m);
    if (m == 0xDA) break;
    i += 2 + ((static_cast<unsigned char>(s[i + 2]) << 8) | static_cast<unsigned char>(s[i + 3]));
  }
  return markers;
}

class PictureFiles : public ::testing::Test {
 protected:
  test::TempDir dir_;
  fs::path at(const std::string& name) const { return dir_.path() / name; }
};

TEST_F(PictureFiles, DecodesByExtensionAndRefusesWhatDoesNotFit) {
  const Picture rgb = uniform(40, 30, {10, 20, 30}, VIPS_FORMAT_UCHAR);
  spit(at("a.jpg"), encode(rgb, ".jpg"));
  spit(at("b.PNG"), encode(rgb, ".png"));
  spit(at("c.JpEg"), encode(rgb, ".jpg"));
  spit(at("d.webp"), encode(rgb, ".webp"));
  spit(at("e.bmp"), bmp_header_only(4, 2) + std::string(4 * 2 * 3 + 4, '\x40'));
  spit(at("png-named.jpg"), encode(rgb, ".png"));
  spit(at("x.txt"), encode(rgb, ".png"));
  spit(at("empty.png"), "");
  spit(at("huge.png"), png_header_only(20000, 20000));
  spit(at("wide.png"), png_header_only(16385, 1));
  spit(at("many.png"), png_header_only(12000, 9000));  // each side allowed, 108 megapixels not
  spit(at("huge.bmp"), bmp_header_only(20000, 20000));
  ASSERT_EQ(::mkfifo(at("fifo.jpg").c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::uint32_t width;  // 0: the decode fails
    std::optional<DecodeFailure::Stage> stage;
    const char* message = "";
  };
  const Case cases[] = {
      {"a.jpg", 40, {}},
      {"b.PNG", 40, {}},
      {"c.JpEg", 40, {}},
      {"d.webp", 40, {}},
      {"e.bmp", 4, {}},
      {"png-named.jpg", 0, DecodeFailure::Stage::Decode},
      {"x.txt", 0, DecodeFailure::Stage::Decode},
      {"empty.png", 0, DecodeFailure::Stage::Decode},
      {"huge.png", 0, DecodeFailure::Stage::Decode, "image too large"},
      {"wide.png", 0, DecodeFailure::Stage::Decode, "image too large"},
      {"many.png", 0, DecodeFailure::Stage::Decode, "image too large"},
      {"huge.bmp", 0, DecodeFailure::Stage::Decode, "image too large"},
      {"fifo.jpg", 0, DecodeFailure::Stage::Open},
      {"missing.jpg", 0, DecodeFailure::Stage::Open, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = decode_picture_file(at(c.name));
    if (c.width != 0) {
      ASSERT_TRUE(picture) << picture.error().message;
      EXPECT_EQ(picture->width(), c.width);
      continue;
    }
    ASSERT_FALSE(picture);
    EXPECT_EQ(picture.error().stage, *c.stage);
    EXPECT_FALSE(picture.error().message.empty());
    if (*c.message != '\0') {
      EXPECT_EQ(picture.error().message, c.message);
    }
  }
}

// The bytes this process has read through read() and its kin so far.
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// A file above the size limit is refused by its size, unread: a sparse file of 600 MiB costs
// no disk, and the process reads almost nothing of it.
TEST_F(PictureFiles, AFileAboveTheSizeLimitIsRefusedUnread) {
  const Picture rgb = uniform(40, 30, {10, 20, 30}, VIPS_FORMAT_UCHAR);
  spit(at("big.png"), encode(rgb, ".png"));
  fs::resize_file(at("big.png"), kMaxPictureFileBytes + (88u << 20));

  const std::uint64_t before = bytes_read_so_far();
  auto big = decode_picture_file(at("big.png"));
  EXPECT_LT(bytes_read_so_far() - before, std::uint64_t{1} << 20);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().stage, DecodeFailure::Stage::Decode);
  EXPECT_EQ(big.error().message, "image too large");
}

// libvips decodes lazily; a picture whose data ends early is refused, wherever it is cut, also
// with many worker threads on a machine of few cores.
TEST_F(PictureFiles, ATruncatedPictureIsRefusedEveryTime) {
  const Picture pixels = noise(300, 200);
  vips_concurrency_set(8);
  for (const char* suffix : {".png", ".jpg", ".webp"}) {
    const std::string whole = encode(pixels, suffix);
    ASSERT_TRUE(decode_picture_bytes(whole)) << suffix;
    for (const double kept : {0.2, 0.5, 0.8, 0.95}) {
      SCOPED_TRACE(fmt::format("{} cut at {}", suffix, kept));
      const std::string cut = whole.substr(0, static_cast<std::size_t>(static_cast<double>(whole.size()) * kept));
      for (int again = 0; again < 3; ++again) {
        EXPECT_FALSE(decode_picture_bytes(cut));
        spit(at(std::string("cut") + suffix), cut);
        EXPECT_FALSE(decode_picture_file(at(std::string("cut") + suffix)));
      }
    }
  }
  vips_concurrency_set(0);  // libvips' default again
}

// Decoded pixels count against the budget while their picture lives; a decode that would pass
// it waits until an earlier picture goes, and one picture alone always fits.
TEST_F(PictureFiles, DecodesBeyondTheBudgetWaitForRoom) {
  start_vips();
  const std::string png = encode(uniform(400, 400, {1, 2, 3}, VIPS_FORMAT_UCHAR), ".png");  // 480,000 bytes decoded
  set_decode_budget_for_tests(1'000'000);
  ASSERT_EQ(decode_budget_state().in_use, 0u);
  std::optional<Picture> first(*decode_picture_bytes(png));
  auto second = decode_picture_bytes(png);
  ASSERT_TRUE(second);
  EXPECT_EQ(decode_budget_state().in_use, 960'000u);

  std::atomic<bool> third_done{false};
  std::thread third([&] {
    auto p = decode_picture_bytes(png);
    EXPECT_TRUE(p);
    third_done.store(true);
  });
  while (decode_budget_state().waiting == 0) std::this_thread::yield();
  EXPECT_FALSE(third_done.load());
  first.reset();  // its pixels go, and the waiting decode goes on
  third.join();
  EXPECT_TRUE(third_done.load());
  EXPECT_EQ(decode_budget_state().in_use, 480'000u);  // the third's picture is gone with its thread's scope

  // Larger than the whole budget: decoded when nothing else is held.
  *second = Picture();
  set_decode_budget_for_tests(100'000);
  auto alone = decode_picture_bytes(png);
  EXPECT_TRUE(alone);
  alone = std::unexpected(std::string());
  EXPECT_EQ(decode_budget_state().in_use, 0u);
  set_decode_budget_for_tests(0);
}

TEST_F(PictureFiles, BytesAreRecognisedByTheirLeadingBytes) {
  const Picture rgb = uniform(30, 20, {1, 2, 3}, VIPS_FORMAT_UCHAR);
  for (const char* suffix : {".jpg", ".png", ".webp"}) {
    auto p = decode_picture_bytes(encode(rgb, suffix));
    ASSERT_TRUE(p) << suffix << ": " << p.error();
    EXPECT_EQ(p->width(), 30u);
    EXPECT_EQ(p->height(), 20u);
  }
  EXPECT_FALSE(decode_picture_bytes(""));
  EXPECT_FALSE(decode_picture_bytes("GIF89a not supported here"));
  EXPECT_FALSE(decode_picture_bytes(encode(rgb, ".png").substr(0, 60)));  // cut short
  EXPECT_EQ(decode_picture_bytes(png_header_only(20000, 20000)).error(), "image too large");
}

// A PNG's chunks: type and data, in file order.
struct Chunk {
  std::string type;
  std::string data;
};
std::vector<Chunk> png_chunks(const std::string& png) {
  std::vector<Chunk> out;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
                                 static_cast<unsigned char>(png[at + 3]);
    out.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
    at += 12 + length;
  }
  return out;
}
// The chunks written back with their lengths and true checksums, unless `bad_crc` names one.
std::string png_of(const std::vector<Chunk>& chunks, const std::string& bad_crc = "") {
  std::string png = "\x89PNG\r\n\x1A\n";
  for (const Chunk& c : chunks) {
    const std::uint32_t crc = crc32(c.type + c.data);
    png += be32(static_cast<std::uint32_t>(c.data.size())) + c.type + c.data + be32(c.type == bad_crc ? crc ^ 1u : crc);
  }
  return png;
}

// Damaged PNGs of the kinds a PNG test suite keeps (a signature byte changed, line breaks
// converted, a header field that does not exist, a wrong checksum, no image data), made from
// sound ones: each refused with what is wrong, from bytes and from a file alike. libpng takes a
// wrong checksum in the image data as it is; the check before it does not.
TEST_F(PictureFiles, DamagedPngsAreRefusedWithWhatIsWrong) {
  const std::string grey = encode(uniform(8, 8, {100}, VIPS_FORMAT_UCHAR), ".png");
  const std::string rgb = encode(uniform(8, 8, {1, 2, 3}, VIPS_FORMAT_UCHAR), ".png");
  const std::string noisy = encode(noise(64, 48), ".png");
  ASSERT_EQ(png_chunks(grey)[0].data[9], '\0');  // colour type 0: grey
  ASSERT_EQ(png_chunks(rgb)[0].data[9], '\2');   // colour type 2: RGB
  ASSERT_TRUE(decode_picture_bytes(png_of(png_chunks(grey))));

  const auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
      text.replace(at, from.size(), to);
    return text;
  };
  const auto at_byte = [](std::string text, std::size_t at, char value) {
    text[at] = value;
    return text;
  };
  const auto with_header = [](const std::string& png, std::size_t field, char value) {
    auto chunks = png_chunks(png);
    chunks[0].data[field] = value;
    return png_of(chunks);
  };
  const auto with_data = [](const std::string& png, const auto& change) {
    auto chunks = png_chunks(png);
    for (auto& c : chunks)
      if (c.type == "IDAT") change(c.data);
    return png_of(chunks);
  };
  const auto without = [](const std::string& png, const std::string& type) {
    auto chunks = png_chunks(png);
    std::erase_if(chunks, [&](const Chunk& c) { return c.type == type; });
    return png_of(chunks);
  };
  const std::string signature = "not a PNG file: its signature is damaged";
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"signature byte 1 without its high bit", at_byte(grey, 0, '\x09'), signature},
      {"signature byte 2 changed", at_byte(grey, 1, 'Q'), signature},
      {"signature byte 4 in lower case", at_byte(grey, 3, 'g'), signature},
      {"signature byte 7 a space", at_byte(grey, 6, ' '), signature},
      {"line feeds made CR LF", replaced(grey, "\n", "\r\n"), signature},
      {"carriage returns made CR LF", replaced(grey, "\r", "\r\n"), signature},
      {"header checksum wrong", png_of(png_chunks(grey), "IHDR"),
       "the PNG is damaged: the checksum of its IHDR chunk is wrong"},
      {"colour type 1", with_header(grey, 9, '\1'), "the PNG's header is invalid: colour type 1 does not exist"},
      {"colour type 9", with_header(rgb, 9, '\x09'), "the PNG's header is invalid: colour type 9 does not exist"},
      {"bit depth 0", with_header(rgb, 8, '\0'),
       "the PNG's header is invalid: bit depth 0 is not allowed for colour type 2"},
      {"bit depth 3", with_header(rgb, 8, '\3'),
       "the PNG's header is invalid: bit depth 3 is not allowed for colour type 2"},
      {"bit depth 99", with_header(rgb, 8, '\x63'),
       "the PNG's header is invalid: bit depth 99 is not allowed for colour type 2"},
      {"no image data", without(grey, "IDAT"), "the PNG holds no image data"},
      {"image data checksum wrong", png_of(png_chunks(grey), "IDAT"),
       "the PNG is damaged: the checksum of its IDAT chunk is wrong"},
      // The 45 bytes of a signature, a header and an end.
      {"header and end only", png_of({png_chunks(grey)[0], {"IEND", ""}}), "the PNG holds no image data"},
      {"width 0", with_header(grey, 3, '\0'), "the PNG's header is invalid: its width or height is 0"},
      {"palette colours without a palette", with_header(grey, 9, '\3'),
       "the PNG is damaged: its palette (PLTE) is missing"},
      {"no end", without(grey, "IEND"), "the picture's data ends early"},
      // Image data whose checksums are right but that does not inflate to every row: the
      // decoder's own refusal of it is now and then lost on its worker threads.
      {"image data that does not inflate", with_data(grey, [](std::string& d) { d.assign(d.size(), '\x55'); }),
       "the PNG is damaged: its image data does not inflate"},
      {"image data cut short", with_data(noisy, [](std::string& d) { d.resize(d.size() / 2); }),
       "the PNG is damaged: its image data is shorter than its size needs"},
  };
  ASSERT_EQ(cases[14].bytes.size(), 45u);
  for (int again = 0; again < 3; ++again) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto from_bytes = decode_picture_bytes(c.bytes);
      ASSERT_FALSE(from_bytes);
      EXPECT_EQ(from_bytes.error(), c.reason);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto from_bytes = decode_picture_bytes(c.bytes);
    ASSERT_FALSE(from_bytes);
    spit(at("damaged.png"), c.bytes);
    auto from_file = decode_picture_file(at("damaged.png"));
    ASSERT_FALSE(from_file);
    EXPECT_EQ(from_file.error().message, from_bytes.error());
    EXPECT_EQ(from_bytes.error(), c.reason);
  }
}

// Sound PNGs of every layout the check reads (grey, grey with alpha, RGB, RGBA, a palette,
// 1 and 16 bits, interlaced) pass it and decode at their size.
TEST_F(PictureFiles, SoundPngsOfEveryLayoutPassTheCheck) {
  const auto png = [](const Picture& p, auto... options) {
    void* buf = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(vips_pngsave_buffer(p.get(), &buf, &len, options..., nullptr), 0) << vips_error_buffer();
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
  };
  const Picture grey = noise(37, 23);
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t width = 37;
  };
  const Case cases[] = {
      {"grey", png(uniform(37, 23, {90}, VIPS_FORMAT_UCHAR))},
      {"grey with alpha", png(uniform(37, 23, {90, 200}, VIPS_FORMAT_UCHAR))},
      {"rgb", png(grey)},
      {"rgba", png(uniform(37, 23, {1, 2, 3, 4}, VIPS_FORMAT_UCHAR))},
      {"16-bit grey", png(uniform(37, 23, {40000}, VIPS_FORMAT_USHORT))},
      {"1 bit", png(uniform(37, 23, {255}, VIPS_FORMAT_UCHAR), "bitdepth", 1)},
      {"palette", png(grey, "palette", TRUE)},
      {"interlaced rgb", png(grey, "interlace", TRUE)},
      {"interlaced 1 bit", png(uniform(37, 23, {0}, VIPS_FORMAT_UCHAR), "interlace", TRUE, "bitdepth", 1)},
      {"1 x 1 interlaced", png(uniform(1, 1, {7}, VIPS_FORMAT_UCHAR), "interlace", TRUE), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = decode_picture_bytes(c.bytes);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->width(), c.width);
  }
}

// A JPEG ends at its end-of-image marker, found by walking its segments and scans: whatever
// follows (bytes that look like a scan's start included) is left alone, and one cut before its
// end is refused.
TEST_F(PictureFiles, AJpegIsReadToItsEndMarkerWhateverFollows) {
  const std::string jpeg = encode(noise(64, 48), ".jpg");
  const std::string progressive = [&] {
    void* buf = nullptr;
    std::size_t len = 0;
    const Picture p = noise(64, 48);
    EXPECT_EQ(vips_jpegsave_buffer(p.get(), &buf, &len, "interlace", TRUE, nullptr), 0);
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
  }();
  ASSERT_TRUE(jpeg.ends_with("\xFF\xD9"));
  const std::size_t first_segment_end = 4 + ((static_cast<std::size_t>(static_cast<unsigned char>(jpeg[4])) << 8) |
                                             static_cast<unsigned char>(jpeg[5]));
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;  // empty: decoded
  };
  const Case cases[] = {
      {"as written", jpeg, ""},
      {"progressive, many scans", progressive, ""},
      {"followed by a scan's start", jpeg + std::string("\xFF\xDA\x00\x08trailing\xFF\xDA", 14), ""},
      {"followed by another picture", jpeg + jpeg.substr(0, jpeg.size() / 2), ""},
      {"stray bytes between segments",
       jpeg.substr(0, first_segment_end) + std::string("\x00\x01", 2) + jpeg.substr(first_segment_end), ""},
      {"without its end marker", jpeg.substr(0, jpeg.size() - 2), "the picture's data ends early"},
      {"cut in a segment", jpeg.substr(0, 30), "the picture's data ends early"},
      {"a start and an end only", "\xFF\xD8\xFF\xD9", "the JPEG holds no image data"},
      {"a segment length below 2", std::string("\xFF\xD8\xFF\xE0\x00\x01\xFF\xD9", 8),
       "the JPEG is damaged: the segment at byte 2 has a length below 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = decode_picture_bytes(c.bytes);
    if (c.reason.empty()) {
      ASSERT_TRUE(picture) << picture.error();
      EXPECT_EQ(picture->width(), 64u);
    } else {
      ASSERT_FALSE(picture);
      EXPECT_EQ(picture.error(), c.reason);
    }
  }
}

TEST_F(PictureFiles, JpegIsBaselineRgbAtThePicturesSizeWithColoursUnderAlphaKept) {
  struct Case {
    const char* name;
    Picture picture;
    std::array<double, 3> expected;
  };
  Case cases[] = {
      {"rgba, fully transparent", uniform(16, 8, {200, 30, 40, 0}, VIPS_FORMAT_UCHAR), {200, 30, 40}},
      {"16-bit grey", uniform(16, 8, {40000}, VIPS_FORMAT_USHORT), {155.6, 155.6, 155.6}},
      {"grey with alpha", uniform(16, 8, {90, 255}, VIPS_FORMAT_UCHAR), {90, 90, 90}},
      {"float rgb", uniform(16, 8, {0.5, 0.25, 1.0}, VIPS_FORMAT_FLOAT), {127.5, 63.75, 255}},
      {"1 x 1", uniform(1, 1, {0, 255, 0}, VIPS_FORMAT_UCHAR), {0, 255, 0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = at("out.jpg");
    ASSERT_TRUE(save_jpeg_thumbnail(c.picture, target));
    const std::string stream = slurp(target);
    const auto markers = jpeg_markers(stream);
    EXPECT_NE(std::find(markers.begin(), markers.end(), 0xC0), markers.end()) << "no baseline frame";
    EXPECT_EQ(std::find(markers.begin(), markers.end(), 0xC2), markers.end()) << "progressive";
    auto back = decode_picture_bytes(stream);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width(), c.picture.width());
    EXPECT_EQ(back->height(), c.picture.height());
    EXPECT_EQ(back->bands(), 3u);
    EXPECT_EQ(vips_image_get_format(back->get()), VIPS_FORMAT_UCHAR);
    const auto got = pixel(*back, 0, 0);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.expected[i], 6.0) << "channel " << i;
  }
}

// A CMYK JPEG's fourth band is ink: taken for alpha, a red picture would come out in the
// wrong colours.
TEST_F(PictureFiles, CmykJpegIsConvertedToRgb) {
  Picture rgb = uniform(32, 16, {200, 30, 40}, VIPS_FORMAT_UCHAR);
  VipsImage* tagged = nullptr;
  ASSERT_EQ(vips_copy(rgb.get(), &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0);
  Picture srgb(tagged);
  VipsImage* cmyk = nullptr;
  ASSERT_EQ(vips_colourspace(srgb.get(), &cmyk, VIPS_INTERPRETATION_CMYK, nullptr), 0) << vips_error_buffer();
  Picture ink(cmyk);
  void* buffer = nullptr;
  std::size_t length = 0;
  ASSERT_EQ(vips_jpegsave_buffer(ink.get(), &buffer, &length, "Q", 95, nullptr), 0) << vips_error_buffer();
  const std::string stream(static_cast<const char*>(buffer), length);
  g_free(buffer);

  auto decoded = decode_picture_bytes(stream);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->bands(), 4u);
  const fs::path target = at("cmyk.jpg");
  ASSERT_TRUE(save_jpeg_thumbnail(*decoded, target));
  auto back = decode_picture_bytes(slurp(target));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->bands(), 3u);
  const auto got = pixel(*back, 8, 8);
  EXPECT_GT(got[0], 150.0);
  EXPECT_LT(got[1], 90.0);
  EXPECT_LT(got[2], 90.0);
}

TEST_F(PictureFiles, AnExistingTargetIsReplacedWholeAndAFailureLeavesItAndNoTemporaryFile) {
  const Picture small = uniform(8, 8, {1, 2, 3}, VIPS_FORMAT_UCHAR);
  const fs::path target = at("p.jpg");
  spit(target, std::string(100000, 'x'));  // longer than the new stream
  ASSERT_TRUE(save_jpeg_thumbnail(small, target));
  const std::string fresh = slurp(target);
  EXPECT_EQ(fresh.substr(0, 2), "\xFF\xD8");
  EXPECT_LT(fresh.size(), 100000u);
  EXPECT_EQ(fresh.find('x', fresh.size() - 2), std::string::npos);

  auto only_target_left = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"p.jpg"});
    EXPECT_EQ(slurp(target), fresh);
  };

  // A write that fails midway: the stream is larger than the file size the process may write.
  {
    const Picture big = noise(512, 512);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small_files = old;
    small_files.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small_files), 0);
    auto r = save_jpeg_thumbnail(big, target);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to save JPEG: File too large");
    only_target_left();
  }
  // The flush to the device fails.
  {
    set_file_sync_for_tests([](int) {
      errno = EIO;
      return -1;
    });
    auto r = save_jpeg_thumbnail(small, target);
    set_file_sync_for_tests(nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to sync file: Input/output error");
    only_target_left();
  }
  // A folder in the target's place cannot be replaced.
  fs::create_directory(at("dir.jpg"));
  auto into_dir = save_jpeg_thumbnail(small, at("dir.jpg"));
  ASSERT_FALSE(into_dir);
  EXPECT_TRUE(into_dir.error().starts_with("Failed to create target file: ")) << into_dir.error();
  fs::remove(at("dir.jpg"));
  only_target_left();

  auto no_folder = save_jpeg_thumbnail(small, at("missing/p.jpg"));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Failed to create target file: No such file or directory");
}

}  // namespace
}  // namespace orlix::platform
