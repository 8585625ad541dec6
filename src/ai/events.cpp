/*
 * Builds, once on first use, the table that declares the three events of AI tagging.
 */
#include "ai/events.hpp"

namespace orlix::ai {

const shell::CommandTable& ai_events() {
  static const shell::CommandTable table = [] {
    shell::CommandTable t("ai");
    t.event(kAiQueueStatus);
    t.event(kAiModelDownloadProgress);
    t.event(kAiModelDownloadDone);
    return t;
  }();
  return table;
}

}  // namespace orlix::ai
