/*
 * Pins down how the shell keeps one value per type, how scan cancel flags are found by id, and how
 * events are split between listeners of one name and subscribers of the whole bus. Each test
 * builds its own Shell, AppState or EventBus, so no state passes between them. The scan tests
 * separate two outcomes: cancel_scan answers false for an id it does not know, whereas a poisoned
 * lock gives an error text.
 */
#include <gtest/gtest.h>

#include "shell/app_state.hpp"
#include "shell/events.hpp"
#include "shell/shell.hpp"

using namespace orlix;
using namespace orlix::shell;

TEST(ManagedStates, ASecondValueOfARegisteredTypeIsRefused) {
  Shell sh;
  auto first = std::make_shared<AppState>();
  // A missing type gives null from try_state, but makes state throw, as the lookup of double shows
  // below.
  EXPECT_EQ(sh.try_state<AppState>(), nullptr);
  EXPECT_TRUE(sh.manage(first));
  EXPECT_FALSE(sh.manage(std::make_shared<AppState>()));
  EXPECT_EQ(sh.state<AppState>(), first);  // the registered one stays
  EXPECT_TRUE(sh.manage(std::make_shared<int>(5)));
  EXPECT_EQ(*sh.state<int>(), 5);
  EXPECT_THROW(sh.state<double>(), std::logic_error);
}

TEST(AppStateScans, CancelReachesOnlyTheLatestFlagOfAnId) {
  AppState state;
  auto first = std::make_shared<std::atomic<bool>>(false);
  auto second = std::make_shared<std::atomic<bool>>(false);
  auto other = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(cancel_scan(state, "scan-1"), false);  // never registered
  ASSERT_TRUE(register_scan(state, "scan-1", first));
  ASSERT_TRUE(register_scan(state, "scan-1", second));
  ASSERT_TRUE(register_scan(state, "scan-2", other));
  EXPECT_EQ(first.use_count(), 1);                 // the replaced flag is released
  EXPECT_EQ(cancel_scan(state, "SCAN-1"), false);  // exact text
  EXPECT_EQ(cancel_scan(state, "scan-1"), true);
  EXPECT_FALSE(first->load());
  EXPECT_TRUE(second->load());
  EXPECT_FALSE(other->load());
  // The scan task removes its own entry when it ends.
  (*lock_active_scans(state))->erase("scan-1");
  // With its entry gone the id is unknown again, so the answer is false although its flag was set
  // earlier.
  EXPECT_EQ(cancel_scan(state, "scan-1"), false);
  EXPECT_EQ(cancel_scan(state, "scan-2"), true);
}

TEST(AppStateScans, APoisonedLockAnswersItsText) {
  AppState state;
  try {
    auto guard = state.active_scans->lock();
    ASSERT_TRUE(guard);
    // Unwinding destroys the guard while the exception is in flight, and that is what poisons the
    // lock.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.active_scans->is_poisoned());
  auto flag = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(register_scan(state, "a", flag).error(), "Poisoned lock in AppState::active_scans");
  EXPECT_EQ(cancel_scan(state, "a").error(), "Poisoned lock in AppState::active_scans");
}

TEST(EventBus, NamesAreCheckedAndEventsReachListenersAndThePage) {
  EventBus bus;
  for (std::string good : {"projects-changed-event", "scan_update_abc", "a/b:c", "X9"})
    EXPECT_TRUE(EventBus::valid_name(good)) << good;
  for (std::string bad : {"", "has space", "dot.name", "ümlaut", "semi;colon"})
    EXPECT_FALSE(EventBus::valid_name(bad)) << bad;

  std::vector<Json> core;
  std::vector<std::string> page;
  ASSERT_TRUE(bus.listen("app-ready", [&](const Json& p) { core.push_back(p); }));
  EXPECT_FALSE(bus.listen("bad name", [](const Json&) {}));
  auto sub = bus.subscribe([&](const std::string& n, const Json&) { page.push_back(n); });
  ASSERT_TRUE(bus.emit("app-ready", Json(nullptr)));
  // No listener has this name, so core stays at one entry while the subscriber records both
  // events.
  ASSERT_TRUE(bus.emit("assets-updated", Json{{"projectId", 1}}));
  EXPECT_FALSE(bus.emit("bad name", Json()));
  ASSERT_EQ(core.size(), 1u);
  EXPECT_EQ(page, (std::vector<std::string>{"app-ready", "assets-updated"}));
  bus.unsubscribe(sub);
  // After the unsubscribe only the listener hears this: core grows from 1 to 2, page stays at 2.
  ASSERT_TRUE(bus.emit("app-ready", Json(1)));
  EXPECT_EQ(page.size(), 2u);
  EXPECT_EQ(core.size(), 2u);
}
