/*
 * Builds, on first use, the table that declares the import progress event.
 */
#include "unreal/events.hpp"

namespace orlix::unreal {

const shell::CommandTable& unreal_events() {
  static const shell::CommandTable table = [] {
    shell::CommandTable t("unreal");
    t.event(kImportProgress);
    return t;
  }();
  return table;
}

}  // namespace orlix::unreal
