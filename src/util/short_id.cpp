/*
 * Fills a buffer with random bytes, then maps each to an alphabet character.
 */
#include "util/short_id.hpp"

#include <vector>

#include "util/uuid.hpp"

namespace orlix::short_id {

std::string generate(std::size_t length, const RandomSource& source) {
  std::vector<unsigned char> bytes(length);
  if (source)
    source(bytes);
  else
    uuid::fill_random(bytes);
  std::string id(length, '_');
  // Byte 200 masks to index 8, giving '6'.
  for (std::size_t i = 0; i < length; ++i) id[i] = kAlphabet[bytes[i] & 63];
  return id;
}

}  // namespace orlix::short_id
