#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orlix::doors {

// Strict percent-decoding ('+' stays '+'); none on a malformed escape or a NUL byte, so that a
// decoded path can never be cut short or smuggle a terminator.
std::optional<std::string> percent_decode(std::string_view in);

}  // namespace orlix::doors
