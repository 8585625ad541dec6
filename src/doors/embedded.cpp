/*
 * Finds a compiled-in file by its exact path, unpacks it with Brotli into a buffer of the size the
 * table records, and separately picks a content type from a path's extension.
 */
#include "doors/embedded.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

#include "util/ascii.hpp"

namespace orlix::doors {

// A linear, case-sensitive search. The result points into the table's own array, so it is valid as
// long as that array.
const EmbeddedFile* find_embedded(const EmbeddedTable& table, std::string_view path) {
  for (const auto& f : table.files)
    if (f.path == path) return &f;
  return nullptr;
}

std::optional<std::string> read_embedded(const EmbeddedTable& table, std::string_view path) {
  const EmbeddedFile* f = find_embedded(table, path);
  if (f == nullptr) return std::nullopt;
  std::string out(f->size, '\0');
  std::size_t out_size = f->size;
  // An empty file is answered without decoding, so it differs from a missing one, which gives
  // none.
  if (f->size == 0) return out;
  auto rc = BrotliDecoderDecompress(f->brotli.size(), reinterpret_cast<const uint8_t*>(f->brotli.data()), &out_size,
                                    reinterpret_cast<uint8_t*>(out.data()));
  // Output shorter than recorded would leave zero bytes at the end of the buffer, so it counts as
  // undecodable.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != f->size) return std::nullopt;
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".bmp", "image/bmp"},
      {".tga", "image/x-tga"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".map", "application/json"},
  }};
  // The last dot decides: "/app.min.js" gives ".js". A dot in a folder name alone, as in "/a.b/c",
  // gives ".b/c", which matches nothing and falls to the binary type.
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = ascii::to_lower(path.substr(dot));
  for (auto& [e, t] : kTypes)
    if (e == ext) return t;
  return "application/octet-stream";
}

}  // namespace orlix::doors
