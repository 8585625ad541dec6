#pragma once
// The core side of our desktop-webview shell: managed states keyed by type, the event bus,
// the blocking worker pool and the command dispatcher. The two doors (window and loopback)
// only carry messages to and from it.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/blocking_pool.hpp"
#include "shell/events.hpp"
#include "util/json.hpp"

namespace orlix::shell {

using CommandResult = std::expected<Json, std::string>;
// Answers one call exactly once: the value resolves the page's promise, the text rejects it.
using Reply = std::function<void(CommandResult)>;
// A call's answer as the doors send it: {"ok": value} or {"err": text}.
Json answer_json(CommandResult result);

struct Invocation {
  std::string name;
  Json args;
  Reply reply;
};

class Shell;
// A command wrapper: reads its arguments, takes its states and starts its body. It must not
// block; its answer goes through `call.reply`.
using Wrapper = std::function<void(Shell&, Invocation& call)>;

class Shell {
 public:
  explicit Shell(std::size_t blocking_threads = 256);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // --- managed states: one value per type; a second value of a registered type is refused.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(states_mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::shared_lock lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  // A state a command relies on; missing means a start-up ordering fault.
  template <class T>
  std::shared_ptr<T> state() const {
    auto s = try_state<T>();
    if (!s) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
    return s;
  }

  EventBus& events() { return events_; }
  BlockingPool& blocking() { return blocking_; }

  // Emits an event to core listeners and the page; a bad name is reported and dropped.
  void emit(std::string_view name, const Json& payload);

  // --- commands
  void add_command(std::string name, Wrapper wrapper);
  std::vector<std::string> command_names() const;

  // Answers whether the name is a known command; for a known one the wrapper has started
  // (an event-loop command such as `greet` has already answered). Never blocks.
  bool dispatch_command(Invocation& call);
  // What a door calls: dispatches, and rejects an unknown name with "Command {} not found".
  void invoke(std::string name, Json args, Reply reply);

  // A door that opens before the core is ready (the window shows the start's progress): calls
  // that come meanwhile wait, in their order, and `open_calls` dispatches them once the commands
  // and their states are in place. The shell opens its calls at once unless held.
  void hold_calls();
  void open_calls();

 private:
  // Guards states_ (shared for a lookup, whole for a new state).
  mutable std::shared_mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  EventBus events_;
  // Guards commands_ (shared for a call, whole for a registration).
  mutable std::shared_mutex commands_mutex_;
  std::unordered_map<std::string, Wrapper> commands_;
  // Guards holding_ and held_.
  std::mutex held_mutex_;
  bool holding_ = false;
  std::vector<Invocation> held_;
  BlockingPool blocking_;
};

// Text of a body that ended abnormally.
std::string failed_task_text(std::string_view command, std::string_view cause);

// Registers the core's own commands (`greet`), which every shell starts with. Defined beside the
// command runtime (command.cpp), so that the shell's own source needs none of it.
void register_core_commands(Shell& shell);

// Runs `body` (no arguments, answers CommandResult) on the blocking pool and answers its
// outcome; a body that throws answers the failed-task text, after `failure_prefix`.
void run_blocking(Shell& shell, Invocation& call, std::function<CommandResult()> body,
                  std::string_view failure_prefix = {});

}  // namespace orlix::shell
