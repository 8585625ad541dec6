#pragma once
// Reading an IPC message from the page: {"cmd": name, "args": {...}} and its kin.
//
// Picture uploads send their bytes as `args.imageData`, a JSON array of integers 0 to 255: up
// to 50 MiB of bytes, some 200 MB of text. As a tree of JSON numbers such an array takes
// sixteen times its byte count, so the reader stores it as one `Json::binary` value instead.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace orlix::doors {

// The largest picture a page may upload, in bytes.
inline constexpr std::size_t kMaxUploadBytes = 50 * 1024 * 1024;
// The largest request body the loopback door reads: a maximal upload written as JSON text
// ("255," per byte) and room for the rest of the message.
inline constexpr std::size_t kMaxIpcBodyBytes = 4 * kMaxUploadBytes + 1024 * 1024;

// Parses one message. A repeated key keeps its last value, as the JSON reader does. The array
// `args.imageData` becomes `Json::binary` when all its elements are integers 0 to 255; one
// that is not keeps only its first element that is no byte, which is all that its reader
// reports. None for any text that is not one valid JSON value (numbers beyond double range
// included); never throws.
std::optional<Json> read_ipc_message(std::string_view text);

// A picture upload sent as bytes: the call's message text {"cmd": name, "args": {...}} comes
// beside the bytes (the loopback door's query parameter `call`, the window door's message), and
// the bytes become `args.imageData`, a `Json::binary`, without ever being written as numbers.
// None when the text is no such call, its `args` is no object, or it names `imageData` itself.
std::optional<Json> read_ipc_binary_call(std::string_view message, std::vector<std::uint8_t> bytes);

}  // namespace orlix::doors
