#pragma once
// The one request this program sends the editor-side plug-in: is it there?
#include <chrono>
#include <cstdint>

namespace orlix::unreal {

// The plug-in's loopback port.
inline constexpr std::uint16_t kPluginPort = 30050;

// POSTs an empty body to http://127.0.0.1:{port}/api/ping and answers whether the status was
// 2xx. `limit` covers connecting, sending and the answer's status line and headers; the body
// is never read. No proxy is ever used: an http_proxy variable would send the loopback
// request away. Any failure (refused, timed out, not HTTP) answers false.
bool plugin_answers(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::milliseconds(500));

}  // namespace orlix::unreal
