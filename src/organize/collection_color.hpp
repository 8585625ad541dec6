#pragma once
// The colour forms a collection (or a project collection) may store. The page puts the colour
// into an SVG fill and a CSS variable, so only the plain forms it writes itself are kept: a
// `url(...)`, a `var(...)` or any other text could make it fetch or read what it should not.
#include <expected>
#include <optional>
#include <string>

namespace orlix::organize {

// Accepts none (no colour), "#" with 3, 4, 6 or 8 hexadecimal digits, and `rgb()`, `rgba()`,
// `hsl()`, `hsla()` as CSS reads them, their numbers in range and separated by spaces only:
// - the comma form, `rgb(255, 0, 12)` or `rgba(10,20,30,0.5)`: three channels of 0 to 255 or
//   three of 0% to 100%; `hsl(210, 40%, 50%)`: a hue, then two percentages;
// - the space form, `rgb(10 20 30 / 50%)`, `hsl(210deg 40 50)`: each channel a number or a
//   percentage, an alpha after a slash;
// a hue is a number or degrees from -360 to 360, an alpha 0 to 1 or 0% to 100%.
// Error: "Invalid colour '<text>': use #RRGGBB, rgb() or hsl()", the text with its control
// characters and backslashes written as escapes (`\n`, `\t`, `\x01`, `\u0085`, `\\`), or left out
// when longer than 64 bytes.
std::expected<void, std::string> check_collection_color(const std::optional<std::string>& color);

}  // namespace orlix::organize
