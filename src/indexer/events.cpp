/*
 * Builds, on first use, a table named "indexer" that declares four indexing events and no
 * commands.
 */
#include "indexer/events.hpp"

namespace orlix::indexer {

const shell::CommandTable& indexer_events() {
  static const shell::CommandTable table = [] {
    shell::CommandTable t("indexer");
    t.event(kOrlixDataChanged);
    t.event(kAssetsUpdated);
    t.event(kProjectIndexed);
    t.event(kAiTagsAssigned);
    return t;
  }();
  return table;
}

}  // namespace orlix::indexer
