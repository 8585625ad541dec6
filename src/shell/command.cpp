/*
 * Registers command tables with the shell, supplies the built-in table, and holds the error paths
 * that the table templates call.
 */
#include "shell/command.hpp"

#include <stdexcept>

namespace orlix::shell {

void declaration_fault(const std::string& command, const std::string& what) {
  throw std::logic_error(fmt::format("command `{}` is declared wrongly: {}", command, what));
}

void refuse_unasked_bytes(const Invocation& call) {
  if (!call.args.is_object()) return;
  auto bytes = call.args.find("imageData");
  // Only a binary value is refused here; an array or text under the same key passes, as does a
  // call without the key.
  if (bytes != call.args.end() && bytes->is_binary())
    throw ArgError(fmt::format("invalid args `imageData` for command `{}`: command {} takes no picture bytes",
                               call.name, call.name));
}

void register_table(Shell& shell, const CommandTable& table) {
  for (const auto& c : table.commands()) shell.add_command(c.name, c.wrapper);
}

namespace {

std::expected<std::string, std::string> greet(Call&, std::string name) {
  return fmt::format("Hello, {}! You've been greeted from Orlix View!", name);
}

}  // namespace

const CommandTable& core_commands() {
  // Built once, on the first call, and kept until the program ends, so callers may hold the
  // returned reference.
  static const CommandTable table = [] {
    CommandTable t("shell");
    t.on_loop<&greet>("greet", {{"name", "any text"}});
    return t;
  }();
  return table;
}

void register_core_commands(Shell& shell) { register_table(shell, core_commands()); }

}  // namespace orlix::shell
