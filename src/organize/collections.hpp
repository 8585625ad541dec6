#pragma once
// Asset collections: the built-in ones every library has.
#include <expected>
#include <string>

namespace orlix::db {
class Connection;
}

namespace orlix::organize {

// Makes sure `system:favorites` and `system:trash` exist; existing rows are left as they are.
std::expected<void, std::string> ensure_system_collections(db::Connection& conn);

}  // namespace orlix::organize
