#pragma once
// The id of the built-in Trash collection, which statements of several areas name. Statement
// texts are joined from literals, so the id is kept as a macro for them
// ("... collection_id = " ORLIX_TRASH_ID_SQL) and as `kTrashCollectionId` for code.
#define ORLIX_TRASH_ID "system:trash"
#define ORLIX_TRASH_ID_SQL "'" ORLIX_TRASH_ID "'"

namespace orlix::db {

inline constexpr const char* kTrashCollectionId = ORLIX_TRASH_ID;

}  // namespace orlix::db
