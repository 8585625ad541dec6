// A comment may name "system:all", as a request carries it.
constexpr const char* kFavourites = "EXISTS (SELECT 1 FROM asset_collections WHERE collection_id = 'system:favorites')";
constexpr const char* kUnsorted = "NOT EXISTS (SELECT 1 FROM collections c WHERE c.type = 'user' OR c.id LIKE 'project-%')";
constexpr const char* kNamed = "SELECT name FROM collections WHERE id NOT LIKE 'system:%'";
const std::string trash = "system:trash";
constexpr const char* kProject = "'project-system:trash'";  /* "system:root" */
constexpr const char* kMade = "INSERT INTO collections (id, type) VALUES (?, 'user')";
