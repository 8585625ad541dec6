#pragma once
// Tests of Windows-style path text, read as text on every system: a drive letter ("C:..."),
// a share ("\\server\share\..."). Libraries made on Windows hold such paths; nothing here
// touches the file system.
#include <optional>
#include <string_view>

namespace orlix::paths {

// "X:" at the start, X an ASCII letter of either case: a path on a drive letter ("C:",
// "C:\x", "c:x").
bool starts_with_drive_letter(std::string_view path);

// Exactly a drive letter and its colon ("C:"): a drive without the separator of its root.
bool is_bare_drive(std::string_view path);

// Begins with two backslashes: a share path, verbatim forms ("\\?\...") included.
bool is_share_form(std::string_view path);

// A drive-letter or a share path: text that keeps its own separators on every system.
bool is_windows_style(std::string_view path);

// The drive part of "X:...": its first character, whole also where it takes several bytes of
// UTF-8, whatever character it is; none when no ':' follows that character. Looser than
// `starts_with_drive_letter`, for naming the drive a stored path claims.
std::optional<std::string_view> drive_prefix(std::string_view path);

}  // namespace orlix::paths
