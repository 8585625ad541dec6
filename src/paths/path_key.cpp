#include "paths/path_key.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "util/utf8.hpp"

namespace orlix::paths {

std::string project_path_key(const std::string& path) {
  const bool posix = path.starts_with('/') && !path.starts_with("//") && path.find('\\') == std::string::npos;
  if (posix) return utf8::lossy_per_invalid_part(path);
  return folded_path_key(path);
}

std::string folded_path_key(const std::string& path) {
  std::string key = unicode_lower(path);
  for (char& c : key)
    if (c == '\\') c = '/';
  return key;
}

std::string asset_path_key(const std::string& path) {
  std::string key = path;
  for (char& c : key)
    if (c == '\\') c = '/';
  return key;
}

std::string unicode_lower(const std::string& text) {
  // Plain ASCII text lower-cases byte by byte exactly as the full mapping does; registration
  // compares the key of every stored path, so the common case stays cheap.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out = text;
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  const std::string valid = utf8::lossy_per_invalid_part(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace orlix::paths
