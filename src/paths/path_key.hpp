#pragma once
// The project path key, in a library of its own: the registry matches stored paths by it and
// every pooled database connection offers it to SQL, so the database store links it too.
#include <string>

namespace orlix::paths {

// The case- and separator-insensitive key of a path: backslashes made forward slashes, then
// the full Unicode lower-case mapping. Nothing else changes.
std::string project_path_key(const std::string& path);

// The text (invalid sequences read as U+FFFD) with the full Unicode lower-case mapping, the
// separators left as they are: the key by which discovered and open projects are compared.
std::string unicode_lower(const std::string& text);

}  // namespace orlix::paths
