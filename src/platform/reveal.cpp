#include "platform/reveal.hpp"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

extern char** environ;

namespace orlix::platform {
namespace {

// A file manager that is being started by the bus may take a moment to answer.
constexpr int kCallTimeoutMs = 10'000;

// The user's session bus: the address the session announces, else the standard socket of the
// user's runtime folder. None when the session has neither: no bus is started on its behalf.
std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
  }
  return std::nullopt;
}

struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// Asks the session's file manager to show the request; false when there is no bus, no such
// service, or it answers with an error: the caller then opens the folder itself.
bool show_through_bus(const RevealRequest& request) {
  const auto address = session_bus_address();
  if (!address) return false;
  GError* raw_error = nullptr;
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error));
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (!bus) return false;

  const std::string& shown = request.item ? *request.item : request.folder;
  gchar* uri = g_filename_to_uri(shown.c_str(), nullptr, nullptr);
  if (!uri) {
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return false;
  }
  const gchar* uris[] = {uri, nullptr};
  raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      request.item ? "ShowItems" : "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &raw_error);
  error.reset(raw_error);
  g_free(uri);
  if (reply) g_variant_unref(reply);
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return reply != nullptr;
}

}  // namespace

std::expected<void, std::string> spawn_detached(const std::string& program, const std::string& path) {
  if (path.empty() || path.front() != '/') return std::unexpected("not an absolute path: " + path);
  std::string arg0 = program, arg1 = path;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  if (const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ); rc != 0)
    return std::unexpected(std::string(std::strerror(rc)));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::expected<void, std::string> reveal_in_file_manager(const RevealRequest& request) {
  if (request.folder.empty() || request.folder.front() != '/')
    return std::unexpected("not an absolute path: " + request.folder);
  if (request.item && (request.item->empty() || request.item->front() != '/'))
    return std::unexpected("not an absolute path: " + *request.item);
  if (show_through_bus(request)) return {};
  return spawn_detached("xdg-open", request.folder);
}

}  // namespace orlix::platform
