#include "app/events.hpp"

namespace orlix::app {

const shell::CommandTable& startup_events() {
  static const shell::CommandTable table = [] {
    shell::CommandTable t("startup");
    t.event(kAppReady, shell::EventSource::Page);
    return t;
  }();
  return table;
}

}  // namespace orlix::app
