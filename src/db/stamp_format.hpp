#pragma once
// The bytes of a copy's stamp (copy_stamp.hpp) and the checksum of its pages: the format alone,
// with nothing of SQLite, so that whatever checks a file's size can know a stamp at its end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orlix::db {

inline constexpr std::size_t kCopyStampBytes = 128;

struct CopyStamp {
  std::uint64_t generation = 0;
  std::uint64_t session = 0;
  std::uint64_t page_bytes = 0;  // the database's part of the file, before the stamp
  std::uint64_t checksum = 0;    // of those bytes
  // The start-up clean-up had covered the whole library (see CleanStop).
  bool janitor_clean = false;
  bool operator==(const CopyStamp&) const = default;
};

// The stamp's bytes, and the stamp read back from them; none for any bytes this program did not
// write (the stamp checks itself).
std::string copy_stamp_bytes(const CopyStamp& stamp);
std::optional<CopyStamp> parse_copy_stamp(std::string_view bytes);

// The checksum of a stream of bytes, four 64-bit lanes at a time (several GB/s).
class PageChecksum {
 public:
  void update(const unsigned char* data, std::size_t size);
  std::uint64_t digest() const;

 private:
  void stripe(const unsigned char* p);
  std::uint64_t lanes_[4] = {0x60ea27eeadc0b5d6ULL, 0xc2b2ae3d27d4eb4fULL, 0, 0x61c8864e7a143579ULL};
  unsigned char carry_[32] = {};
  std::size_t carried_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace orlix::db
