#pragma once
// Reading an IPC message from the page: {"cmd": name, "args": {...}} and its kin.
//
// Picture uploads send their bytes as `args.imageData`, a JSON array of integers 0 to 255: up
// to 50 MiB of bytes, some 200 MB of text. As a tree of JSON numbers such an array takes
// sixteen times its byte count, so the reader stores it as one `Json::binary` value instead.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace orlix::doors {

// The largest picture a page may upload, in bytes.
inline constexpr std::size_t kMaxUploadBytes = 50 * 1024 * 1024;
// The largest request body the loopback door reads: a maximal upload written as JSON text
// ("255," per byte) and room for the rest of the message.
inline constexpr std::size_t kMaxIpcBodyBytes = 4 * kMaxUploadBytes + 1024 * 1024;

// Objects and arrays of a message nested deeper than this are refused: copying, writing or
// comparing a tree of JSON values recurses once per level, and a page's message of a few
// hundred kilobytes could otherwise nest deep enough to exhaust a thread's stack wherever the
// value goes (an event's listeners and streams, a command's arguments).
inline constexpr int kMaxIpcDepth = 256;

// Why a message was not read.
enum class IpcFault {
  Malformed,     // not one valid JSON value, or not the call the reader expects
  TooDeep,       // nested deeper than `kMaxIpcDepth`
  DuplicateKey,  // one object names a key twice
};
struct IpcError {
  IpcFault fault = IpcFault::Malformed;
  std::string key;  // DuplicateKey: the key named twice, at most its first 100 characters
};
// The text the doors answer a too deep message with; a malformed one gets the door's own text.
inline constexpr std::string_view kTooDeepText = "The message is nested deeper than 256 levels";
// The refusal of a too deep message or of a doubled key ("The key `cmd` is given more than
// once"); empty for a malformed one, which each door words itself.
std::string ipc_refusal_text(const IpcError& error);

// Parses one message, in time linear in its length however many keys its objects have. A key
// given twice in one object (at any level) is refused: the page never sends one, and a reader
// that took either value silently would run a call the sender did not see. The array
// `args.imageData` becomes `Json::binary` when all its elements are integers 0 to 255; one
// that is not keeps only its first element that is no byte, which is all that its reader
// reports. Malformed for any text that is not one valid JSON value (invalid UTF-8 and numbers
// beyond double range included), TooDeep past `kMaxIpcDepth` levels (the byte array's own
// level counts); never throws and never recurses over the text's nesting.
std::expected<Json, IpcError> read_ipc_message(std::string_view text);

// A picture upload sent as bytes: the call's message text {"cmd": name, "args": {...}} comes
// beside the bytes (the loopback door's query parameter `call`, the window door's message), and
// the bytes become `args.imageData`, a `Json::binary`, without ever being written as numbers.
// Malformed when the text is no such call, its `args` is no object, or it names `imageData`
// itself; TooDeep and DuplicateKey as for `read_ipc_message`.
std::expected<Json, IpcError> read_ipc_binary_call(std::string_view message, std::vector<std::uint8_t> bytes);

}  // namespace orlix::doors
