#pragma once
// The colour forms a collection (or a project collection) may store. The page puts the colour
// into an SVG fill and a CSS variable, so only the plain forms it writes itself are kept: a
// `url(...)`, a `var(...)` or any other text could make it fetch or read what it should not.
#include <expected>
#include <optional>
#include <string>

namespace orlix::organize {

// Accepts none (no colour), "#" with 3, 4, 6 or 8 hexadecimal digits, and `rgb()`, `rgba()`,
// `hsl()`, `hsla()` of three numbers (an alpha after a comma or a slash), commas or spaces
// between them, each number optionally with "%" or "deg". Error: "Invalid colour '<text>': use
// #RRGGBB, rgb() or hsl()" (the text left out when longer than 64 bytes).
std::expected<void, std::string> check_collection_color(const std::optional<std::string>& color);

}  // namespace orlix::organize
