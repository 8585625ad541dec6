/*
 * Turns a copy's stamp into a fixed 128-byte trailer and back, and computes the checksum that
 * guards it. The writer hashes everything it has laid down so far and appends the result; the
 * reader recomputes that hash before it takes any field. The same checksum class takes a stream in
 * pieces, so its result depends on the bytes and not on where the pieces were split.
 */
#include "db/stamp_format.hpp"

#include <bit>
#include <cstring>

namespace orlix::db {

namespace {

// The explicit length keeps the two trailing NULs, so the fields start at byte 16.
constexpr std::string_view kStampMagic{"orlix-copy v1\n\0\0", 16};
constexpr std::string_view kStampEnd{"ORLXEND\n", 8};
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// Lowest byte first whatever the host's byte order, matching store64; needs 8 readable bytes.
std::uint64_t load64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void store64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint64_t mix(std::uint64_t acc, std::uint64_t input) {
  acc += input * kPrime2;
  acc = std::rotl(acc, 31);
  return acc * kPrime1;
}

std::uint64_t hash_bytes(std::string_view bytes) {
  PageChecksum sum;
  sum.update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return sum.digest();
}

constexpr std::uint64_t kJanitorCleanFlag = 1;

}  // namespace

void PageChecksum::stripe(const unsigned char* p) {
  for (int i = 0; i < 4; ++i) lanes_[i] = mix(lanes_[i], load64(p + 8 * i));
}

void PageChecksum::update(const unsigned char* data, std::size_t size) {
  total_ += size;
  // Carried bytes come first: with 8 held, a 30-byte update gives 24 to complete the block and
  // leaves 6 to carry.
  if (carried_ > 0) {
    const std::size_t take = std::min(size, sizeof carry_ - carried_);
    std::memcpy(carry_ + carried_, data, take);
    carried_ += take;
    data += take;
    size -= take;
    // Without this return the copy at the end would overwrite the bytes just gathered.
    if (carried_ < sizeof carry_) return;
    stripe(carry_);
    carried_ = 0;
  }
  while (size >= 32) {
    stripe(data);
    data += 32;
    size -= 32;
  }
  std::memcpy(carry_, data, size);
  carried_ = size;
}

// Works on a local value, so more updates may follow a digest.
std::uint64_t PageChecksum::digest() const {
  std::uint64_t h = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
                    std::rotl(lanes_[3], 18);
  for (const std::uint64_t lane : lanes_) {
    h ^= mix(0, lane);
    h = h * kPrime1 + kPrime4;
  }
  h += total_;
  for (std::size_t i = 0; i < carried_; ++i) {
    h ^= carry_[i] * kPrime5;
    h = std::rotl(h, 11) * kPrime1;
  }
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

std::string copy_stamp_bytes(const CopyStamp& stamp) {
  std::string out(kStampMagic);
  // Twelve words, 96 bytes; the flag is word 10 and the unused ones are zero.
  for (const std::uint64_t v : {stamp.generation, stamp.session, stamp.page_bytes, stamp.checksum, std::uint64_t{0},
                                std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{0},
                                std::uint64_t{0}, stamp.janitor_clean ? kJanitorCleanFlag : 0, std::uint64_t{0}})
    store64(out, v);
  // Hashed before the append: 16 + 96 = 112 bytes, which is where the parser looks for it.
  store64(out, hash_bytes(out));
  out += kStampEnd;
  return out;
}

std::optional<CopyStamp> parse_copy_stamp(std::string_view bytes) {
  // The exact size comes first, keeping every fixed offset below in range.
  if (bytes.size() != kCopyStampBytes || !bytes.starts_with(kStampMagic) || !bytes.ends_with(kStampEnd))
    return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (load64(p + 112) != hash_bytes(bytes.substr(0, 112))) return std::nullopt;
  const auto at = [&](std::size_t field) { return load64(p + 16 + 8 * field); };
  CopyStamp stamp;
  stamp.generation = at(0);
  stamp.session = at(1);
  stamp.page_bytes = at(2);
  stamp.checksum = at(3);
  stamp.janitor_clean = (at(10) & kJanitorCleanFlag) != 0;
  // Refused even when the checksum agrees, so a stamp with either at zero can be written but not
  // read back.
  if (stamp.generation == 0 || stamp.page_bytes == 0) return std::nullopt;
  return stamp;
}

}  // namespace orlix::db
