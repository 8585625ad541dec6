#pragma once
// Folder collections: every asset the pass writes belongs to the collection that mirrors its
// `FolderStructure` (Props/Kitchen/Chairs) as a chain of ordinary user collections under the
// project's root collection "project-<id>". A level is known by its parent and its name, so a
// collection the user made with that name there serves as the level.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "util/short_id.hpp"

namespace orlix::db {
class Connection;
}

namespace orlix::indexer {

// What one write transaction of the asset pass remembers about collections, so that a batch
// does not list the link-data folder and query the project again for every asset: the projects
// whose root collection was ensured, and the levels met. Inside the transaction nothing else
// writes collections; whoever rolls part of it back calls `forget`, as rolled-back levels are
// gone. Also the source of new ids (the system's unless one is given).
class CollectionMemo {
 public:
  explicit CollectionMemo(short_id::RandomSource random = {}) : random_(std::move(random)) {}
  void forget() {
    roots_ready_.clear();
    levels_.clear();
  }

 private:
  friend class FolderChain;
  std::unordered_set<std::int64_t> roots_ready_;
  std::map<std::pair<std::string, std::string>, std::string> levels_;  // (parent id, name) -> id
  short_id::RandomSource random_;
};

// Makes sure the root collection and every level of the folder structure exist (a new level
// gets a 21-character id) and answers the deepest level's id, the root's for an absent, empty
// or all-slash structure. Runs inside the caller's transaction and commits nothing. Errors:
// "Failed to get project name: {}", the root collection's own texts, and the database's text
// of a failed level lookup or insert. Without a memo every call reads the project and ensures
// its root collection.
std::expected<std::string, std::string> ensure_folder_collections(db::Connection& conn, std::int64_t project_id,
                                                                  const std::optional<std::string>& folder_structure,
                                                                  CollectionMemo* memo = nullptr);

// The collection a folder structure leads to, only looked up: none when a level is missing.
// Errors: the database's text.
std::expected<std::optional<std::string>, std::string> find_folder_collection(
    db::Connection& conn, std::int64_t project_id, const std::optional<std::string>& folder_structure,
    CollectionMemo* memo = nullptr);

}  // namespace orlix::indexer
