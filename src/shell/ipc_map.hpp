#pragma once
// The page's side of the command declarations: a TypeScript module with the typed command and
// event maps, and a JSON manifest of the same declarations for scripts that speak to the
// loopback door without a compiler (the browser tests).
#include <span>
#include <string>

#include "shell/command.hpp"

namespace orlix::shell {

std::string typescript_map(std::span<const CommandTable* const> tables);
std::string manifest_json(std::span<const CommandTable* const> tables);

}  // namespace orlix::shell
