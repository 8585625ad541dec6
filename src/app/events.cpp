/*
 * Declares the start-up events in one table, built on the first call and shared by later ones.
 */
#include "app/events.hpp"

namespace orlix::app {

const shell::CommandTable& startup_events() {
  static const shell::CommandTable table = [] {
    shell::CommandTable t("startup");
    t.event(kAppReady, shell::EventSource::Page);
    t.event(kLibraryCheck);
    return t;
  }();
  return table;
}

}  // namespace orlix::app
