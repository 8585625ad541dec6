// Revealing through the session bus: a private bus of our own (dbus-daemon) and a stand-in
// file manager that owns org.freedesktop.FileManager1 and writes down what it is asked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/reveal.hpp"
#include "temp_env.hpp"

extern char** environ;

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// `dbus-daemon --session` in the foreground; its address is read from its first line.
class PrivateBus {
 public:
  PrivateBus() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The daemon's standard output becomes the pipe. The copy on descriptor 1 survives exec, while
    // both original pipe ends are close-on-exec and vanish in the child.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address=1"), nullptr};
    const int rc = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      // After a failed spawn the stored pid is unspecified, and the destructor must not signal a
      // stray process.
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    // Reads up to the newline, waiting for the daemon to announce itself. The parent has closed
    // its write end, so a daemon that exits early gives end of file and leaves the address empty,
    // which the test takes as a reason to skip.
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
    ::close(fds[0]);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// GDBus checks incoming calls against this description, so on_call can count on a string array as
// the first argument.
constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

// The stand-in file manager, served by a main loop of its own thread.
class StandInFileManager {
 public:
  // Returns once run() has finished its attempt to connect and claim the name, whether or not that
  // worked; owns_name() tells which.
  explicit StandInFileManager(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return started_; });
  }
  ~StandInFileManager() {
    {
      std::unique_lock lock(mutex_);
      // run() clears loop_ under the same lock before it releases the loop, so a non-null pointer
      // here still refers to a live object.
      if (loop_) g_main_loop_quit(loop_);
    }
    thread_.join();
  }
  // Needs no lock: owns_ is written before started_ is set under the mutex, and the constructor
  // has already waited for started_.
  bool owns_name() const { return owns_; }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Runs on the manager's thread and records a call as the method name followed by its URIs,
  // separated by spaces. The second argument is ignored.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* me = static_cast<StandInFileManager*>(self);
    GVariant* uris = g_variant_get_child_value(params, 0);
    std::string line = method;
    gsize n = 0;
    const gchar** items = g_variant_get_strv(uris, &n);
    for (gsize i = 0; i < n; ++i) line += std::string(" ") + items[i];
    // g_variant_get_strv allocates just the array; the strings belong to uris, which therefore has
    // to be released after they are copied.
    g_free(items);
    g_variant_unref(uris);
    {
      std::lock_guard lock(me->mutex_);
      me->calls_.push_back(line);
    }
    // The reply goes out after the call is recorded, so a caller that waited for it finds its call
    // in calls().
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // Method calls are delivered to the context that is the thread's default when the object is
    // registered, so this comes before the registration.
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    if (bus && info) {
      static const GDBusInterfaceVTable vtable = {&on_call, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so a client that sees the name
      // owned finds the methods in place.
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // Flag 4 asks the bus not to queue the request if the name is taken, and result 1 means this
      // connection is now the primary owner.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owns_ = result == 1;
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard lock(mutex_);
      loop_ = loop;
      started_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop);
    {
      std::lock_guard lock(mutex_);
      loop_ = nullptr;
    }
    if (info) g_dbus_node_info_unref(info);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  // Guards started_, loop_ and calls_.
  std::mutex mutex_;
  std::condition_variable cv_;
  bool started_ = false;
  bool owns_ = false;
  GMainLoop* loop_ = nullptr;
  std::vector<std::string> calls_;
};

// A recording `xdg-open` first on PATH.
struct RecordingXdgOpen {
  // The script writes its arguments to a temporary file and then renames it, so that record
  // appears with its full content and wait() cannot read half of it.
  explicit RecordingXdgOpen(const fs::path& dir) : record(dir / "args.txt") {
    fs::create_directories(dir / "bin");
    test::write_file(dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.string() + ".tmp\"\nmv \"" +
                                               record.string() + ".tmp\" \"" + record.string() + "\"\n");
    fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
  }
  // Polls for up to 200 × 25 ms, which is 5 seconds, and returns an empty string if nothing was
  // recorded.
  std::string wait() const {
    for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return fs::exists(record) ? test::read_file(record) : "";
  }
  fs::path record;
};

TEST(RevealThroughTheBus, FoldersAndItemsGoToTheFileManagerElseToXdgOpen) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not available";
  test::TempDir dir;
  fs::create_directories(dir / "Game");
  test::write_file(dir / "Game/Game.uproject", "{}");
  RecordingXdgOpen xdg(dir.path());
  const char* path = std::getenv("PATH");
  // The rest of PATH is kept because the recording script itself needs mv.
  test::ScopedEnv env_path("PATH", (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  const std::string game = (dir / "Game").string();

  {
    // The inner block bounds the manager's life: its destructor closes the connection, the bus
    // drops the name, and the last call in the test meets a bus without a file manager.
    StandInFileManager manager(bus.address());
    ASSERT_TRUE(manager.owns_name());
    ASSERT_TRUE(platform::reveal_in_file_manager({game, std::nullopt}));
    ASSERT_TRUE(platform::reveal_in_file_manager({game, game + "/Game.uproject"}));
    EXPECT_EQ(manager.calls(),
              (std::vector<std::string>{"ShowFolders file://" + game, "ShowItems file://" + game + "/Game.uproject"}));
  }
  // The bus is there, the file manager is not: the folder goes to xdg-open.
  ASSERT_TRUE(platform::reveal_in_file_manager({game, game + "/Game.uproject"}));
  // The recorded argument is the folder, although an item was asked for; the script ends each
  // argument with a newline.
  EXPECT_EQ(xdg.wait(), game + "\n");
}

}  // namespace
