/*
 * Passes named JSON events to the listeners of that name, then to every subscriber. Emitting
 * checks the name, copies the matching handlers under the mutex and calls them after releasing it.
 * Shared pointers keep a copied handler alive even if it is unsubscribed meanwhile.
 */
#include "shell/events.hpp"

#include <vector>

#include "util/log.hpp"

namespace orlix::shell {

bool EventBus::valid_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<void, std::string> EventBus::listen(std::string name, Listener listener) {
  if (!valid_name(name)) return std::unexpected(fmt::format("invalid event name `{}`", name));
  std::lock_guard lock(mutex_);
  // The multimap keeps a second listener of the same name beside the first, and it is called after
  // it.
  listeners_.emplace(std::move(name), std::make_shared<Listener>(std::move(listener)));
  return {};
}

std::uint64_t EventBus::subscribe(Subscriber subscriber) {
  std::lock_guard lock(mutex_);
  auto id = next_id_++;
  subscribers_.emplace(id, std::make_shared<Subscriber>(std::move(subscriber)));
  return id;
}

// An emit that has already copied its list may still call this subscriber after the return. An
// unknown id does nothing.
void EventBus::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  subscribers_.erase(id);
}

std::expected<void, std::string> EventBus::emit(std::string_view name, const Json& payload) {
  if (!valid_name(name)) return std::unexpected(fmt::format("invalid event name `{}`", name));
  std::vector<std::shared_ptr<Listener>> listeners;
  std::vector<std::shared_ptr<Subscriber>> subscribers;
  {
    // A handler may itself emit or subscribe; calling it under this non-recursive mutex would
    // deadlock.
    std::lock_guard lock(mutex_);
    auto [lo, hi] = listeners_.equal_range(name);
    for (auto it = lo; it != hi; ++it) listeners.push_back(it->second);
    for (auto& [id, s] : subscribers_) subscribers.push_back(s);
  }
  const std::string event_name(name);
  for (auto& l : listeners) {
    try {
      (*l)(payload);
    } catch (const std::exception& e) {
      log::err("[Orlix] ⚠️ Listener of {} failed: {}", event_name, e.what());
    }
  }
  for (auto& s : subscribers) {
    try {
      (*s)(event_name, payload);
    } catch (const std::exception& e) {
      log::err("[Orlix] ⚠️ Event transport failed for {}: {}", event_name, e.what());
    }
  }
  return {};
}

}  // namespace orlix::shell
