#pragma once
// The event bus: named events with a JSON payload. Core listeners subscribe by name; page
// subscribers (the transports of the two doors) receive every event and pass it to the page.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace orlix::shell {

class EventBus {
 public:
  using Listener = std::function<void(const Json& payload)>;
  using Subscriber = std::function<void(const std::string& name, const Json& payload)>;

  // Letters, digits, '-', '/', ':' and '_' only, and not empty.
  static bool valid_name(std::string_view name);

  // A core listener of one event name; listeners live as long as the bus.
  std::expected<void, std::string> listen(std::string name, Listener listener);

  // A page-side transport that receives every event.
  std::uint64_t subscribe(Subscriber subscriber);
  void unsubscribe(std::uint64_t id);

  // Delivers to the core listeners of that name and to every page subscriber, on the
  // calling thread, outside the bus's lock. A listener that throws is reported and skipped.
  std::expected<void, std::string> emit(std::string_view name, const Json& payload);

 private:
  // Guards next_id_, listeners_ and subscribers_; never held while a listener runs.
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::multimap<std::string, std::shared_ptr<Listener>, std::less<>> listeners_;
  std::map<std::uint64_t, std::shared_ptr<Subscriber>> subscribers_;
};

}  // namespace orlix::shell
