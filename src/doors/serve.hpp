#pragma once
// The loopback door: the embedded interface, the IPC and the asset protocol over HTTP,
// bound to 127.0.0.1 only. Every request carries the per-run token (cookie `orlix_token`,
// set by the first page load with `?token=`, or `Authorization: Bearer`), names the
// loopback address in its Host header and comes from the same origin.
//
// One thread serves every connection asynchronously: a client that sends its head a byte at a
// time, or keeps an event stream open, holds a socket and a little memory, never a thread.
// Command bodies, message parsing and asset reads run on the shell's blocking pool; a picture is
// read and sent a piece at a time, so a large file never sits whole in memory.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "doors/embedded.hpp"
#include "doors/ipc_body.hpp"
#include "platform/file_ops.hpp"
#include "shell/shell.hpp"

namespace orlix::doors {

struct AssetResponse {
  int status = 403;
  std::string body;
  std::string content_type;
  // A 200 answer from disk: the opened file, streamed piece by piece in place of `body`.
  std::optional<platform::OpenedFile> file = std::nullopt;
};
// Answers a request of the asset protocol for one absolute path.
using AssetHandler = std::function<AssetResponse(const std::string& path)>;

struct ServeOptions {
  int port = 0;       // 0: a random free port
  std::string token;  // empty: a fresh random token
  // The whole request head must arrive within this time, counted from the connection (or, on a
  // kept-alive connection, from the request's first byte), however its bytes trickle in.
  std::chrono::milliseconds head_deadline{5000};
  std::size_t max_body_bytes = kMaxIpcBodyBytes;  // larger bodies are answered 413
  // A body's buffer grows as its bytes arrive, never to its declared length at once; the
  // buffers of all bodies still arriving hold at most this much together. A body that would
  // pass it is answered 503 "Too many unfinished uploads: try again when the others are done"
  // and its connection ends. Room for one largest body and some more.
  std::size_t max_unfinished_body_bytes = kMaxIpcBodyBytes + 64 * 1024 * 1024;
  // A body counts there until it is read as a message, not only while it arrives.
  //
  // Answers handed to their connections and not yet taken by their clients hold at most this
  // much together: an answer larger than 64 KiB that would pass it is answered 503 "Too many
  // unread answers: try again when the others are read" in its place, and its connection ends.
  // Smaller answers (every write's) always go out, and count all the same. Once large answers or
  // bodies end, the memory they took is given back to the system.
  std::size_t max_unread_answer_bytes = 256 * 1024 * 1024;
};

class LoopbackDoor {
 public:
  LoopbackDoor(shell::Shell& shell, const EmbeddedTable& files, ServeOptions options);
  ~LoopbackDoor();

  void set_asset_handler(AssetHandler handler);
  // Binds the socket; answers the port, or an error text.
  std::expected<int, std::string> bind();
  // Serves until `stop`; blocks the calling thread.
  bool run();
  // Ends `run` soon; callable from any thread, also before `run`.
  void stop();

  int port() const;
  const std::string& token() const;
  std::string url() const;  // http://127.0.0.1:PORT/?token=TOKEN

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A fresh random token (hex of 32 random bytes).
std::string random_token();

}  // namespace orlix::doors
