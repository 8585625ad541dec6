#pragma once
// The favourite mark of a project.
#include <cstdint>
#include <expected>
#include <string>

namespace orlix::db {
class Connection;
}

namespace orlix::registry {

// Flips the favourite mark and answers the new state.
std::expected<bool, std::string> flip_project_favorite(db::Connection& conn, std::int64_t project_id);

}  // namespace orlix::registry
