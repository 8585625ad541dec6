/*
 * Turns the shell's callback replies into futures, so that a test can wait for a command's answer
 * with a time limit.
 */
#include "command_calls.hpp"

#include <atomic>
#include <memory>
#include <stdexcept>

namespace orlix::test {

std::future<shell::CommandResult> send_command(shell::Shell& shell, std::string name, Json args) {
  // Shared with the reply, which may outlive a caller that stopped waiting.
  struct Pending {
    std::promise<shell::CommandResult> promise;
    std::atomic<bool> answered{false};
  };
  auto pending = std::make_shared<Pending>();
  auto answer = pending->promise.get_future();
  shell.invoke(std::move(name), std::move(args), [pending](shell::CommandResult r) {
    // exchange returns the old value, so just the first reply fulfils the promise; a second
    // set_value would throw std::future_error inside the dispatcher's callback.
    if (!pending->answered.exchange(true)) pending->promise.set_value(std::move(r));
  });
  return answer;
}

shell::CommandResult call_command(shell::Shell& shell, std::string name, Json args, std::chrono::seconds limit) {
  // The name is copied here, not moved, because the timeout message still needs it.
  auto answer = send_command(shell, name, std::move(args));
  if (answer.wait_for(limit) != std::future_status::ready) throw std::runtime_error(name + " never answered");
  return answer.get();
}

std::string error_of(const shell::CommandResult& r) { return r ? "<ok: " + r->dump() + ">" : r.error(); }

}  // namespace orlix::test
