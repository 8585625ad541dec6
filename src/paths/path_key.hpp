#pragma once
// The project path key, in a library of its own: the registry matches stored paths by it and
// every pooled database connection offers it to SQL, so the database store links it too.
#include <string>

namespace orlix::paths {

// The key by which stored project paths are matched. A POSIX path (it begins with one "/" and
// holds no backslash) names its folders by their exact letters here, so its key is the path
// itself (invalid sequences read as U+FFFD): two folders differing only in letter case are two
// places. Any other text (a drive letter, a share, a relative path, backslashes) is Windows'
// and compares as Windows does: its key is `folded_path_key`.
std::string project_path_key(const std::string& path);

// The case- and separator-insensitive key of a path: backslashes made forward slashes, then
// the full Unicode lower-case mapping. Nothing else changes. The project locks are taken
// under this key (two programs of different versions share them), and a record whose `Path`
// differs from a stored one only in letter case is matched by it.
std::string folded_path_key(const std::string& path);

// The asset match key: the record's `Path` with backslashes made forward slashes, its letter
// case kept. Stored paths go through the same key.
std::string asset_path_key(const std::string& path);

// The text (invalid sequences read as U+FFFD) with the full Unicode lower-case mapping, the
// separators left as they are: the key by which discovered and open projects are compared.
std::string unicode_lower(const std::string& text);

}  // namespace orlix::paths
