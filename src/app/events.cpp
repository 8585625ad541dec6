#include "app/events.hpp"

namespace orlix::app {

const shell::CommandTable& startup_events() {
  static const shell::CommandTable table = [] {
    shell::CommandTable t("startup");
    t.event(kAppReady, shell::EventSource::Page);
    t.event(kExportBatchDetected);
    return t;
  }();
  return table;
}

}  // namespace orlix::app
