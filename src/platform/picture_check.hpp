#pragma once
// The structure of a picture's stream, checked before the decoder sees it: libvips decodes on
// worker threads and reports some damage late, vaguely ("unknown libvips error") or not at
// all (a PNG chunk whose checksum is wrong is decoded as if it were right). These walks name
// what is wrong: the format, the damage, or data that ends early.
#include <optional>
#include <string>
#include <string_view>

namespace orlix::platform {

// The text for a stream cut short, in any format.
inline constexpr std::string_view kEndsEarly = "the picture's data ends early";

// Whether the PNG walk also inflates the image data: as costly as the decoder's own inflating,
// so the decoder asks for it only once it has reason to doubt the data.
enum class InflateData { No, Yes };

// A PNG's chunks walked by their lengths from the signature to IEND: each chunk's type and
// CRC-32, the IHDR first with a size, bit depth and colour type that exist, a palette where the
// colour type needs one, and image data (IDAT) before the end; with InflateData::Yes, image data
// that inflates to every row the header's size needs (not inflated for a picture beyond the
// size limits, which its header refuses). Bytes after IEND are left alone. None when the stream
// is sound; else the reason: "not a PNG file: its signature is damaged", kEndsEarly, "the PNG
// is damaged: ..." (a checksum, a chunk type, the chunks' order, image data that does not
// inflate or is too short), "the PNG's header is invalid: ..." (a field of IHDR) or "the PNG
// holds no image data".
std::optional<std::string> png_fault(std::string_view bytes, InflateData inflate_data = InflateData::No);

// A JPEG's markers walked from SOI: each segment by its length, each scan's entropy-coded data
// to the marker after it, up to EOI, with at least one scan before it. Stray bytes between
// segments are passed over, as the decoder passes them with a warning; bytes after EOI are
// left alone, whatever they hold. None when the stream is sound; else "not a JPEG file: it
// does not begin with a start-of-image marker", kEndsEarly, "the JPEG is damaged: ..." (a
// marker out of place, a segment length below 2) or "the JPEG holds no image data".
std::optional<std::string> jpeg_fault(std::string_view bytes);

}  // namespace orlix::platform
