#pragma once
// Restarting the program in place: once the door's loop has ended and the shell is gone, the
// same executable is started again in this process (`execv`, so the PID stays) with the same
// arguments. The loopback door hands its port and token to the new process through the
// environment, never through the arguments, which every local user can read in /proc.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace orlix::doors {

// The executable this process runs, resolved once at start: once an update has been renamed
// over it, /proc/self/exe names the replaced file, no longer the path.
std::expected<std::filesystem::path, std::string> resolve_executable();

// What the loopback door keeps across a restart: the page's address and its cookie stay good.
struct Handover {
  int port = 0;
  std::string token;
};
inline constexpr const char* kHandoverPortVar = "ORLIX_HANDOVER_PORT";
inline constexpr const char* kHandoverTokenVar = "ORLIX_HANDOVER_TOKEN";

// Reads the hand-over left by the process this one replaced and removes it from the
// environment, so that no child inherits it. None when absent or malformed.
std::optional<Handover> take_handover();

// A restart the page asked for: the door says how its loop ends, the page's request ends it,
// and the program's entry carries the restart out when the loop has returned.
class ProcessRestart {
 public:
  void set_stop_loop(std::function<void()> stop);
  void set_handover(std::optional<Handover> handover);
  // Marks the restart and ends the door's loop.
  void request();
  bool requested() const { return requested_.load(); }
  std::optional<Handover> handover() const;

 private:
  // Guards stop_ and handover_.
  mutable std::mutex mutex_;
  std::function<void()> stop_;
  std::optional<Handover> handover_;
  std::atomic<bool> requested_{false};
};

// Replaces this process with `executable` run with `argv`, the hand-over (when given) in its
// environment; every open descriptor is closed on the way. Answers only when that failed.
std::string exec_again(const std::filesystem::path& executable, char** argv, const std::optional<Handover>& handover);

}  // namespace orlix::doors
