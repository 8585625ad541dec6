/*
 * Offers one command, which passes its collection ids and optional filter to
 * `compute_collection_stats` on the call's own connection and returns the outcome unchanged.
 */
#include "library/stats_commands.hpp"

#include "library/collection_stats.hpp"

namespace orlix::library {

namespace {

std::expected<CollectionStats, std::string> get_collection_stats(shell::DataCall& call,
                                                                 std::vector<std::string> collection_ids,
                                                                 std::optional<FilterDSL> filter) {
  return compute_collection_stats(call.conn, collection_ids, filter);
}

}  // namespace

const shell::CommandTable& stats_commands() {
  // Built on the first call and kept until the program ends; C++ runs this initialisation once
  // even when first calls coincide, so the returned reference stays valid.
  static const shell::CommandTable table = [] {
    shell::CommandTable t("stats");
    t.data<&get_collection_stats>(
        "get_collection_stats",
        {{"collectionIds", "collection ids; the first built-in view id (all, root, trash, unsorted, favorites, "
                           "or system:...) decides alone"},
         {"filter", "FilterDSL narrowing the scope; collectionIdsAny and randomSeed are not used"}},
        {.pool_error = shell::PoolError::ShortPrefixed});
    return t;
  }();
  return table;
}

}  // namespace orlix::library
