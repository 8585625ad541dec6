/*
 * Gathers the command tables and fixed values of the separate areas into single lists.
 * register_all_commands walks the same list that command_tables hands out, so a table added to the
 * array is registered without a further step. Both lists are static arrays answered as spans,
 * which stay valid after the call returns.
 */
#include "app/commands.hpp"

#include <array>

#include "ai/commands.hpp"
#include "db/system_ids.hpp"
#include "library/listing_limits.hpp"
#include "ai/events.hpp"
#include "app/maintenance_commands.hpp"
#include "indexer/commands.hpp"
#include "app/events.hpp"
#include "library/commands.hpp"
#include "library/cover_commands.hpp"
#include "library/preview_commands.hpp"
#include "library/stats_commands.hpp"
#include "organize/commands.hpp"
#include "organize/project_collection_commands.hpp"
#include "organize/tagging_commands.hpp"
#include "organize/trash_commands.hpp"
#include "registry/commands.hpp"
#include "unreal/discovery_commands.hpp"
#include "unreal/events.hpp"
#include "unreal/import_commands.hpp"

namespace orlix::app {

// The array is built on the first call. Its size must match the entries: a number too small does
// not compile, while one too large leaves null pointers at the end, which register_all_commands
// would dereference.
std::span<const shell::CommandTable* const> command_tables() {
  static const std::array<const shell::CommandTable*, 18> tables{&shell::core_commands(),
                                                                 &maintenance_commands(),
                                                                 &registry::registry_commands(),
                                                                 &organize::organize_commands(),
                                                                 &organize::tagging_commands(),
                                                                 &organize::trash_commands(),
                                                                 &organize::project_collection_commands(),
                                                                 &indexer::indexer_commands(),
                                                                 &library::library_commands(),
                                                                 &library::preview_commands(),
                                                                 &library::cover_commands(),
                                                                 &library::stats_commands(),
                                                                 &unreal::discovery_commands(),
                                                                 &unreal::import_commands(),
                                                                 &unreal::unreal_events(),
                                                                 &ai::ai_events(),
                                                                 &ai::ai_commands(),
                                                                 &startup_events()};
  return tables;
}

// The numbers and ids come from the library and db constants, not from copies, so a change there
// reaches this list by itself. As with the tables, a size above the number of entries would add
// empty ones.
std::span<const shell::SharedConstant> shared_constants() {
  static const std::array<shell::SharedConstant, 5> constants{{
      {"DEFAULT_PAGE_SIZE", "The page size of a request that names none.", library::kDefaultPageLimit},
      {"MAX_PAGE_SIZE", "The most assets one page answers: a larger limit is cut to it.", library::kMaxPageLimit},
      {"ID_LISTING_LIMIT", "The most ids one id listing answers: a listing this long may have been cut.",
       library::kMaxListedIds},
      {"SYSTEM_COLLECTION_IDS", "The built-in collections: All and Unsorted are views, Favorites and Trash rows.",
       Json{{"all", db::kAllCollectionId},
            {"favorites", db::kFavoritesCollectionId},
            {"unsorted", db::kUnsortedCollectionId},
            {"trash", db::kTrashCollectionId}}},
      {"REPOSITORY_STATS_ID", "The statistics of the whole repository, trash left out; no collection.",
       db::kRepositoryStatsId},
  }};
  return constants;
}

// The shell's own table is left out by comparing addresses, which works because core_commands
// answers a reference to the same table each time. Of the 18 tables, the other 17 are registered
// in the order of the array.
void register_all_commands(shell::Shell& shell) {
  for (const auto* table : command_tables())
    if (table != &shell::core_commands()) shell::register_table(shell, *table);
}

}  // namespace orlix::app
