#pragma once
// The ids of the built-in collections, which statements and code of several areas name and
// the page's generated map carries to the interface. Statement texts are joined from
// literals, so the ids that statements name are kept as macros for them
// ("... collection_id = " ORLIX_TRASH_ID_SQL) and every id as a `k…CollectionId` for code.
#define ORLIX_TRASH_ID "system:trash"
#define ORLIX_TRASH_ID_SQL "'" ORLIX_TRASH_ID "'"
#define ORLIX_FAVORITES_ID "system:favorites"
#define ORLIX_FAVORITES_ID_SQL "'" ORLIX_FAVORITES_ID "'"

namespace orlix::db {

// All and Unsorted are views without rows; Favorites and Trash are rows with fixed ids.
inline constexpr const char* kAllCollectionId = "system:all";
inline constexpr const char* kFavoritesCollectionId = ORLIX_FAVORITES_ID;
inline constexpr const char* kUnsortedCollectionId = "system:unsorted";
inline constexpr const char* kTrashCollectionId = ORLIX_TRASH_ID;
// Not a collection: the statistics of the whole repository, trash left out.
inline constexpr const char* kRepositoryStatsId = "system:root";

}  // namespace orlix::db
