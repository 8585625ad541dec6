/*
 * Routes a named call to its registered wrapper and turns failures into error answers. A call
 * enters through invoke, waits in held_ while the shell is holding, and otherwise goes to
 * dispatch_command, which runs the wrapper on the caller's thread. Slow work moves on through
 * run_blocking to the worker pool and takes the reply with it. Commands have to be registered
 * before open_calls, since a released call with an unknown name is rejected.
 */
#include "shell/shell.hpp"

#include <algorithm>

#include "shell/args.hpp"
#include "util/log.hpp"

namespace orlix::shell {

Json answer_json(CommandResult result) {
  Json out = Json::object();
  // Tests whether a value is present, not what it is: a command that answers JSON null still gives
  // {"ok": null}.
  if (result)
    out["ok"] = std::move(*result);
  else
    out["err"] = std::move(result.error());
  return out;
}

Shell::Shell(std::size_t blocking_threads) : blocking_(blocking_threads) { register_core_commands(*this); }
Shell::~Shell() = default;

void Shell::emit(std::string_view name, const Json& payload) {
  if (auto r = events_.emit(name, payload); !r) log::err("[Orlix] ⚠️ {}", r.error());
}

void Shell::add_command(std::string name, Wrapper wrapper) {
  std::unique_lock lock(commands_mutex_);
  if (!commands_.try_emplace(name, std::move(wrapper)).second)
    throw std::logic_error("command registered twice: " + name);
}

std::vector<std::string> Shell::command_names() const {
  std::shared_lock lock(commands_mutex_);
  std::vector<std::string> names;
  names.reserve(commands_.size());
  for (auto& [n, w] : commands_) names.push_back(n);
  std::sort(names.begin(), names.end());
  return names;
}

std::string failed_task_text(std::string_view command, std::string_view cause) {
  return fmt::format("task for command `{}` failed: {}", command, cause);
}

bool Shell::dispatch_command(Invocation& call) {
  Wrapper wrapper;
  {
    std::shared_lock lock(commands_mutex_);
    auto it = commands_.find(call.name);
    if (it == commands_.end()) return false;
    // Copied so that the lock ends before the wrapper runs; a wrapper that registers a command
    // would otherwise wait on this shared lock.
    wrapper = it->second;
  }
  try {
    wrapper(*this, call);
  } catch (const ArgError& e) {
    if (call.reply) call.reply(std::unexpected(std::string(e.what())));
  } catch (const std::exception& e) {
    // A wrapper that already handed its reply to a task has nothing left to answer.
    if (call.reply) call.reply(std::unexpected(failed_task_text(call.name, e.what())));
  }
  return true;
}

void Shell::invoke(std::string name, Json args, Reply reply) {
  Invocation call{std::move(name), std::move(args), std::move(reply)};
  {
    std::lock_guard lock(held_mutex_);
    if (holding_) {
      held_.push_back(std::move(call));
      return;
    }
  }
  if (!dispatch_command(call)) call.reply(std::unexpected(fmt::format("Command {} not found", call.name)));
}

void Shell::hold_calls() {
  std::lock_guard lock(held_mutex_);
  holding_ = true;
}

void Shell::open_calls() {
  for (;;) {
    std::vector<Invocation> waiting;
    {
      std::lock_guard lock(held_mutex_);
      // Holding ends under the same lock that finds the queue empty, so no call can slip into
      // held_ after the last look and stay there.
      if (held_.empty()) {
        holding_ = false;
        return;
      }
      waiting.swap(held_);
    }
    // Calls that come while these are dispatched keep waiting behind them, in order.
    for (Invocation& call : waiting)
      if (!dispatch_command(call)) call.reply(std::unexpected(fmt::format("Command {} not found", call.name)));
  }
}

void run_blocking(Shell& shell, Invocation& call, std::function<CommandResult()> body,
                  std::string_view failure_prefix) {
  // The task owns what it uses, as the call and the prefix text may be gone before a worker
  // starts. The name is copied, not moved, because dispatch_command still reads it for its error
  // text.
  shell.blocking().post([name = call.name, reply = std::move(call.reply), body = std::move(body),
                         prefix = std::string(failure_prefix)]() {
    CommandResult result;
    try {
      result = body();
    } catch (const std::exception& e) {
      result = std::unexpected(prefix + failed_task_text(name, e.what()));
    } catch (...) {
      result = std::unexpected(prefix + failed_task_text(name, "unknown failure"));
    }
    reply(std::move(result));
  });
}

}  // namespace orlix::shell
