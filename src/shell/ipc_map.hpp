#pragma once
// The page's side of the command declarations: a TypeScript module with the typed command and
// event maps and the constants both sides rely on, and a JSON manifest of the same for scripts
// that speak to the loopback door without a compiler (the browser tests).
#include <span>
#include <string>

#include "shell/command.hpp"
#include "util/json.hpp"

namespace orlix::shell {

// A value the core and the page must agree on (a limit, a fixed id), written into the map as a
// named constant so that the page never spells it itself.
struct SharedConstant {
  const char* name;     // the page's name, in capitals
  const char* comment;  // one line saying what it is
  Json value;           // a number, a text, or an object of texts
};

std::string typescript_map(std::span<const CommandTable* const> tables, std::span<const SharedConstant> constants);
std::string manifest_json(std::span<const CommandTable* const> tables, std::span<const SharedConstant> constants);

}  // namespace orlix::shell
