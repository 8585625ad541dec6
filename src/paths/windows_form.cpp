/*
 * Classifies path text by its leading characters and length alone; text too short for a form
 * answers false or none.
 */
#include "paths/windows_form.hpp"

namespace orlix::paths {

namespace {
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

bool starts_with_drive_letter(std::string_view path) {
  return path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':';
}

bool is_bare_drive(std::string_view path) { return path.size() == 2 && starts_with_drive_letter(path); }

bool is_share_form(std::string_view path) { return path.starts_with("\\\\"); }

bool is_windows_style(std::string_view path) { return starts_with_drive_letter(path) || is_share_form(path); }

std::optional<std::string_view> drive_prefix(std::string_view path) {
  if (path.empty()) return std::nullopt;
  // The length a lead byte announces; a stray continuation byte counts as a two-byte start.
  const auto lead = static_cast<unsigned char>(path[0]);
  // For "é:\x" the lead byte 0xC3 gives length 2, so the colon is expected at index 2 and the
  // answer is "é", a view into the caller's text.
  const std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (path.size() <= len || path[len] != ':') return std::nullopt;
  return path.substr(0, len);
}

}  // namespace orlix::paths
