#pragma once
// The project path key, in a library of its own: the registry matches stored paths by it and
// every pooled database connection offers it to SQL, so the database store links it too.
#include <string>

namespace orlix::paths {

// The case- and separator-insensitive key of a path: backslashes made forward slashes, then
// the full Unicode lower-case mapping. Nothing else changes.
std::string project_path_key(const std::string& path);

}  // namespace orlix::paths
