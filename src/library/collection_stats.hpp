#pragma once
// Statistics of a selection for the properties panel: the assets of chosen collections or of a
// built-in view, narrowed by the listing's filter, summarised in one record. Read only: a fixed
// series of SELECT statements on one connection, without a transaction.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "library/query_request.hpp"
#include "util/record.hpp"

namespace orlix::db {
class Connection;
}

namespace orlix::library {

struct TagCount {
  std::string name;
  std::int64_t count = 0;
  std::int64_t total_poly_count = 0;  // always 0
};
struct CollectionCount {
  std::string name;
  std::int64_t count = 0;
};
struct CollectionStats {
  std::string name;
  std::int64_t asset_count = 0;
  std::int64_t total_size = 0;
  std::vector<std::string> types;
  std::vector<TagCount> common_tags;
  std::vector<CollectionCount> common_collections;
  std::int64_t nested_collections_count = 0;
  std::int64_t tags_count = 0;
  std::int64_t related_collections_count = 0;
  std::int64_t nested_assets_count = 0;
  std::int64_t total_poly_count = 0;
  std::int64_t nested_size = 0;
};
inline auto describe(std::type_identity<TagCount>) {
  return record<TagCount>("TagCount", field("name", &TagCount::name), field("count", &TagCount::count),
                          field("totalPolyCount", &TagCount::total_poly_count));
}
inline auto describe(std::type_identity<CollectionCount>) {
  return record<CollectionCount>("CollectionCount", field("name", &CollectionCount::name),
                                 field("count", &CollectionCount::count));
}
inline auto describe(std::type_identity<CollectionStats>) {
  using S = CollectionStats;
  return record<S>("CollectionStats", field("name", &S::name), field("assetCount", &S::asset_count),
                   field("totalSize", &S::total_size), field("types", &S::types), field("commonTags", &S::common_tags),
                   field("commonCollections", &S::common_collections),
                   field("nestedCollectionsCount", &S::nested_collections_count), field("tagsCount", &S::tags_count),
                   field("relatedCollectionsCount", &S::related_collections_count),
                   field("nestedAssetsCount", &S::nested_assets_count), field("totalPolyCount", &S::total_poly_count),
                   field("nestedSize", &S::nested_size));
}

// Which assets the ids select. The first id (in list order) that names a built-in view decides
// alone: "all"/"system:all" and "root"/"system:root" leave the trash out, "trash"/"system:trash",
// "unsorted"/"system:unsorted" and "favorites"/"system:favorites" do not. Without one, the
// assets of the listed collections; an empty list selects nothing.
enum class StatsView { None, Collections, All, Repository, Trash, Unsorted, Favorites };
struct StatsScope {
  StatsView view = StatsView::None;
  std::string condition;            // "WHERE ..."
  std::vector<std::string> params;  // bound in order
  std::optional<std::string> name;  // a view's display name
};
StatsScope build_stats_scope(const std::vector<std::string>& ids);

// The record. A figure whose statement fails is 0 (its cause goes to standard error); the
// statements of `types`, `commonTags` and `commonCollections` that cannot be prepared end the
// call with the database's text.
std::expected<CollectionStats, std::string> compute_collection_stats(db::Connection& conn,
                                                                     const std::vector<std::string>& collection_ids,
                                                                     const std::optional<FilterDSL>& filter);

}  // namespace orlix::library
