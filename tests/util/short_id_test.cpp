/*
 * Checks short ids from both sides: injected byte sources fix which character each byte gives, and
 * the default source is tested for length, alphabet and distinctness.
 */
#include "util/short_id.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orlix {
namespace {

TEST(ShortId, EachByteChoosesOneCharacterOfTheAlphabet) {
  // Bytes 0..63 and their copies 64 apart give the alphabet in order, four times over.
  unsigned char next = 0;
  const short_id::RandomSource counting = [&](std::span<unsigned char> bytes) {
    for (auto& b : bytes) b = next++;
  };
  const std::string all = short_id::generate(256, counting);
  const std::string alphabet(short_id::kAlphabet);
  EXPECT_EQ(all, alphabet + alphabet + alphabet + alphabet);
  // 255 modulo 64 is 63, so a source of nothing but 0xFF repeats the alphabet's last character.
  EXPECT_EQ(short_id::generate(21, [](std::span<unsigned char> b) { std::fill(b.begin(), b.end(), 0xFF); }),
            std::string(21, 'Z'));
}

TEST(ShortId, TheSystemSourceGivesDistinctIdsOverTheAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = short_id::generate(21);
    ASSERT_EQ(id.size(), 21u);
    EXPECT_EQ(id.find_first_not_of(short_id::kAlphabet), std::string::npos) << id;
    seen.insert(id);
  }
  // With 64^21 possible ids, a repeat among 1000 would not be chance.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace orlix
