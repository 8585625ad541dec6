#pragma once
// The interface files compiled into the executable: a read-only table keyed by "/path",
// each value Brotli-compressed at build time and decompressed when served.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orlix::doors {

struct EmbeddedFile {
  std::string_view path;    // "/index.html"
  std::string_view brotli;  // compressed bytes
  std::size_t size;         // bytes once decompressed
};

struct EmbeddedTable {
  std::span<const EmbeddedFile> files;
  std::span<const std::string_view> script_hashes;  // "'sha256-...'"
};

// The table of this executable (generated at build time).
const EmbeddedTable& embedded_table();

const EmbeddedFile* find_embedded(const EmbeddedTable& table, std::string_view path);
// The decompressed bytes of a file; none when missing or undecodable.
std::optional<std::string> read_embedded(const EmbeddedTable& table, std::string_view path);
// Content type by file extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace orlix::doors
