#pragma once
// Short random ids over the URL-safe alphabet of 64 characters, for collections and picture
// names. They draw from the same random source as the UUIDs; tests hand in their own.
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace orlix::short_id {

inline constexpr std::string_view kAlphabet = "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Fills the bytes it is given with random bits.
using RandomSource = std::function<void(std::span<unsigned char>)>;

// `length` characters, each drawn independently and uniformly from `kAlphabet`: one random byte
// per character, its low six bits choosing it (256 is a multiple of 64, so none is favoured).
// An empty source means the system's.
std::string generate(std::size_t length, const RandomSource& source = {});

}  // namespace orlix::short_id
