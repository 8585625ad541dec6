#pragma once
// The ids of the built-in collections, which statements and code of several areas name and
// the page's generated map carries to the interface, and the rule of the collections that file
// an asset. No other source spells a built-in id in a statement (tools/check_shared_facts.py). Statement texts are
// joined from literals, so the ids that statements name are kept as macros for them
// ("... collection_id = " ORLIX_TRASH_ID_SQL) and every id as a `k…CollectionId` for code.
#include <string_view>

#define ORLIX_TRASH_ID "system:trash"
#define ORLIX_TRASH_ID_SQL "'" ORLIX_TRASH_ID "'"
#define ORLIX_FAVORITES_ID "system:favorites"
#define ORLIX_FAVORITES_ID_SQL "'" ORLIX_FAVORITES_ID "'"
// Every built-in id, as a LIKE pattern: a user's or a project's collection never matches it.
#define ORLIX_SYSTEM_IDS_LIKE_SQL "'system:%'"
// The type a user's collection is stored with (and a project's and a folder's, which are the
// user's too), and the test of a collection `c` for it.
#define ORLIX_USER_TYPE_SQL "'user'"
#define ORLIX_USER_COLLECTION(c) "(" c ".type = " ORLIX_USER_TYPE_SQL ")"

// clang-format off
// A collection `c` that files an asset, so that the asset is not in the Unsorted view: a user's
// collection or a project's. The filed counters' triggers, the long changes' set-wise statements
// and the listing's Unsorted view all test it so.
#define ORLIX_FILED(c) "(" c ".type = " ORLIX_USER_TYPE_SQL " OR " c ".id LIKE 'project-%')"
// Whether the asset has a link to such a collection; `_BESIDE`: to one other than `collection`.
#define ORLIX_FILED_LINK_WHERE(asset, more)                                                                  \
  "EXISTS (SELECT 1 FROM asset_collections fl JOIN collections fc ON fc.id = fl.collection_id WHERE fl.asset_id = " \
  asset more " AND " ORLIX_FILED("fc") ")"
#define ORLIX_FILED_LINK(asset) ORLIX_FILED_LINK_WHERE(asset, "")
#define ORLIX_FILED_LINK_BESIDE(asset, collection) ORLIX_FILED_LINK_WHERE(asset, " AND fl.collection_id <> " collection)
// clang-format on

namespace orlix::db {

// All and Unsorted are views without rows; Favorites and Trash are rows with fixed ids.
inline constexpr const char* kAllCollectionId = "system:all";
inline constexpr const char* kFavoritesCollectionId = ORLIX_FAVORITES_ID;
inline constexpr const char* kUnsortedCollectionId = "system:unsorted";
inline constexpr const char* kTrashCollectionId = ORLIX_TRASH_ID;
// Not a collection: the statistics of the whole repository, trash left out.
inline constexpr const char* kRepositoryStatsId = "system:root";
// The beginnings of the ids the system keeps for its own rows, as the LIKE tests above match them
// (ASCII case ignored): the built-ins' and a project's root collection's ("project-<row id>").
inline constexpr std::string_view kSystemIdPrefix = "system:";
inline constexpr std::string_view kProjectRootIdPrefix = "project-";

}  // namespace orlix::db
