#pragma once
// A failed step's error: what was being done, then why it failed ("Failed to commit cleanup: ...").
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace orlix::db {

inline std::unexpected<std::string> failed(std::string_view action, const std::string& cause) {
  return std::unexpected(fmt::format("{}: {}", action, cause));
}

}  // namespace orlix::db
