#pragma once
// The content-security policy both doors send with every response. The page runs only its
// own scripts (no inline script, no eval), keeps inline styles (the dock sets them), shows
// pictures of its own origin, inline data and blobs, and talks only to its own origin.
// ui/index.html repeats it in a meta element, without `frame-ancestors`, which a meta
// element cannot carry.
#include <string_view>

namespace orlix::doors {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The window door's pictures come from its own asset scheme.
inline constexpr std::string_view kWindowContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: "
    "orlix-asset:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

}  // namespace orlix::doors
