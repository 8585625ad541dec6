#include "paths/path_key.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "util/utf8.hpp"

namespace orlix::paths {

std::string project_path_key(const std::string& path) {
  // Plain ASCII text lower-cases byte by byte exactly as the full mapping does; registration
  // compares the key of every stored path, so the common case stays cheap.
  if (std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string key = path;
    for (char& c : key) {
      if (c == '\\') c = '/';
      else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
  }
  std::string text = utf8::lossy(path);
  for (char& c : text)
    if (c == '\\') c = '/';
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string key;
  u.toUTF8String(key);
  return key;
}

}  // namespace orlix::paths
