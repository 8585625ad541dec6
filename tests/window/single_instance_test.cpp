// One window per user, with the real program under a display, a window manager and a session bus
// (xvfb-run, openbox, dbus-run-session): a second start raises the running window and ends; one
// that cannot ask (no session bus) or is not answered (the first stopped) says so in a dialog and
// on standard error.
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
// After GoogleTest, whose names Xlib's macros (None, Bool) would replace.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "temp_env.hpp"

namespace fs = std::filesystem;
using orlix::test::read_file;
using orlix::test::TempDir;

namespace {

// A bound for a hung test, never a timing: every wait below ends as soon as its condition holds.
constexpr auto kBound = std::chrono::seconds(90);

bool wait_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// One run of the program with its own standard output and error in `log`.
struct Program {
  pid_t pid = -1;
  fs::path log;

  Program() = default;
  Program(Program&& other) noexcept : pid(other.pid), log(std::move(other.log)), code_(other.code_) { other.pid = -1; }
  Program& operator=(Program&&) = delete;

  static Program start(const fs::path& home, const fs::path& log, const std::vector<std::string>& env = {}) {
    Program p;
    p.log = log;
    p.pid = ::fork();
    if (p.pid == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("LOCALAPPDATA", (home / "lad").c_str(), 1);
      ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      ::execl(ORLIX_EXECUTABLE, ORLIX_EXECUTABLE, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return p;
  }

  std::string output() const { return read_file(log); }
  bool printed(const std::string& part) const { return output().find(part) != std::string::npos; }

  // The exit code once it has ended; none while it runs.
  std::optional<int> ended() {
    if (pid < 0) return code_;
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r != pid) return std::nullopt;
    pid = -1;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
  }
  std::optional<int> wait_end() {
    wait_until([&] { return ended().has_value(); });
    return ended();
  }
  void stop() {
    if (pid < 0) return;
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGTERM);
    if (!wait_end()) {
      ::kill(pid, SIGKILL);
      wait_end();
    }
  }
  ~Program() { stop(); }

 private:
  std::optional<int> code_;
};

// The display's top-level windows as the window manager holds them (each inside its frame).
class Desktop {
 public:
  Desktop() : dpy_(XOpenDisplay(nullptr)) {
    // Windows come and go while the tree is read: a window gone meanwhile is no error here.
    XSetErrorHandler(+[](::Display*, XErrorEvent*) { return 0; });
  }
  ~Desktop() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool open() const { return dpy_ != nullptr; }

  std::vector<Window> titled(const std::string& title) {
    std::vector<Window> found;
    walk(DefaultRootWindow(dpy_), title, found);
    return found;
  }
  bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy_, w, &a) != 0 && a.map_state == IsViewable;
  }
  // How many colours the window shows (at most `enough`): a dialog drawn all black shows one.
  std::size_t colours(Window w, std::size_t enough = 8) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(dpy_, w, &a) == 0 || a.width <= 0 || a.height <= 0) return 0;
    XImage* image = XGetImage(dpy_, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                              ZPixmap);
    if (image == nullptr) return 0;
    std::set<unsigned long> seen;
    for (int y = 0; y < a.height && seen.size() < enough; y += 2)
      for (int x = 0; x < a.width && seen.size() < enough; x += 2) seen.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    return seen.size();
  }
  // The first window titled `title` once it is on screen and drawn (its pixels not one colour);
  // none when it is not within the wait.
  std::optional<Window> drawn(const std::string& title) {
    std::optional<Window> found;
    wait_until([&] {
      const std::vector<Window> windows = titled(title);
      if (!windows.empty() && viewable(windows[0]) && colours(windows[0]) > 2) found = windows[0];
      return found.has_value();
    });
    return found;
  }
  void iconify(Window w) {
    XIconifyWindow(dpy_, w, DefaultScreen(dpy_));
    XFlush(dpy_);
  }
  // What the window manager's close button sends.
  void close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, w, False, NoEventMask, &e);
    XFlush(dpy_);
  }

 private:
  std::string name_of(Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(dpy_, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      name.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return name;
  }
  void walk(Window w, const std::string& title, std::vector<Window>& found) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy_, w, &root, &parent, &children, &n) == 0) return;
    for (unsigned int i = 0; i < n; ++i) {
      if (name_of(children[i]) == title) found.push_back(children[i]);
      walk(children[i], title, found);
    }
    if (children != nullptr) XFree(children);
  }

  ::Display* dpy_;
};

// The startup-notification messages sent to the display's root window ("new: ...",
// "remove: ID=..."), each joined from the 20-byte pieces it travels in.
class StartupMessages {
 public:
  StartupMessages() : dpy_(XOpenDisplay(nullptr)) {
    if (dpy_ == nullptr) return;
    begin_ = XInternAtom(dpy_, "_NET_STARTUP_INFO_BEGIN", False);
    more_ = XInternAtom(dpy_, "_NET_STARTUP_INFO", False);
    XSelectInput(dpy_, DefaultRootWindow(dpy_), PropertyChangeMask);
    XFlush(dpy_);
  }
  ~StartupMessages() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool open() const { return dpy_ != nullptr; }

  const std::vector<std::string>& read() {
    while (XPending(dpy_) > 0) {
      XEvent e{};
      XNextEvent(dpy_, &e);
      if (e.type != ClientMessage || e.xclient.format != 8) continue;
      if (e.xclient.message_type != begin_ && e.xclient.message_type != more_) continue;
      std::string& part = partial_[e.xclient.window];
      if (e.xclient.message_type == begin_) part.clear();
      const char* bytes = e.xclient.data.b;
      const auto end = std::find(bytes, bytes + 20, '\0');
      part.append(bytes, end);
      if (end != bytes + 20) done_.push_back(std::exchange(part, {}));
    }
    return done_;
  }
  bool has(const std::string& part) {
    const auto& all = read();
    return std::any_of(all.begin(), all.end(), [&](const std::string& m) { return m.find(part) != std::string::npos; });
  }

 private:
  ::Display* dpy_;
  Atom begin_ = 0, more_ = 0;
  std::map<Window, std::string> partial_;
  std::vector<std::string> done_;
};

constexpr const char* kTitle = "Orlix View";
constexpr const char* kRefusalTitle = "Orlix View cannot start";

// The first start, its window shown and its library open.
Program first_start(const TempDir& home, Desktop& display) {
  Program first = Program::start(home.path(), home / "first.log");
  EXPECT_TRUE(wait_until([&] {
    auto w = display.titled(kTitle);
    return !w.empty() && display.viewable(w[0]) && first.printed("[Orlix] ✅ Focused Watcher initialized");
  })) << first.output();
  return first;
}

}  // namespace

TEST(SingleWindow, ASecondStartRaisesTheRunningWindowAndEnds) {
  Desktop display;
  ASSERT_TRUE(display.open());
  TempDir home;
  Program first = first_start(home, display);
  const std::vector<Window> windows = display.titled(kTitle);
  ASSERT_EQ(windows.size(), 1u) << first.output();
  display.iconify(windows[0]);
  ASSERT_TRUE(wait_until([&] { return !display.viewable(windows[0]); }));

  // Started by a launcher that shows it as busy until its startup id is completed: the window
  // it raises completes it.
  StartupMessages startup;
  ASSERT_TRUE(startup.open());
  const std::string id = "orlix-launcher-" + std::to_string(::getpid()) + "_TIME4242";
  Program second = Program::start(home.path(), home / "second.log", {"DESKTOP_STARTUP_ID=" + id});
  EXPECT_EQ(second.wait_end(), 0) << second.output();
  EXPECT_TRUE(second.printed("[Orlix] 🪟 Orlix View is already running: its window was raised")) << second.output();
  // It never opened the library: the first holds it.
  EXPECT_FALSE(second.printed("Перевірка цілісності")) << second.output();
  EXPECT_TRUE(wait_until([&] { return display.viewable(windows[0]); })) << first.output();
  EXPECT_TRUE(first.printed("Another start asked for the window: it is raised")) << first.output();
  EXPECT_EQ(display.titled(kTitle).size(), 1u);
  EXPECT_TRUE(wait_until([&] { return startup.has("remove:") && startup.has(id); }))
      << ::testing::PrintToString(startup.read()) << first.output();

  first.stop();
  EXPECT_EQ(first.ended(), 0) << first.output();
}

TEST(SingleWindow, AStartThatCannotAskOrIsNotAnsweredSaysSoInADialogAndOnStandardError) {
  struct Case {
    const char* name;
    bool stop_first;               // the first start stopped (SIGSTOP): it holds the bus name, answers nothing
    std::vector<std::string> env;  // the second start's environment
    const char* text;              // on standard error and in the dialog
  };
  const Case cases[] = {
      {"the first start does not answer", true, {}, "Another Orlix View is running but does not answer"},
      {"no session bus to ask",
       false,
       {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"},
       "Another Orlix View is still using the library"},
  };
  Desktop display;
  ASSERT_TRUE(display.open());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    Program first = first_start(home, display);
    if (c.stop_first) ::kill(first.pid, SIGSTOP);

    Program second = Program::start(home.path(), home / "second.log", c.env);
    EXPECT_TRUE(wait_until([&] { return second.printed(std::string("[Orlix] ❌ Cannot start: ") + c.text); }))
        << second.output();
    std::vector<Window> dialogs;
    EXPECT_TRUE(wait_until([&] {
      dialogs = display.titled(kRefusalTitle);
      return !dialogs.empty() && display.viewable(dialogs[0]);
    }));
    // It is drawn: its text and button, not one colour.
    EXPECT_TRUE(wait_until([&] { return !dialogs.empty() && display.colours(dialogs[0]) > 2; }));
    // The dialog stays until it is closed; then the start ends as a start that failed.
    EXPECT_FALSE(second.ended());
    if (!dialogs.empty()) display.close(dialogs[0]);
    EXPECT_EQ(second.wait_end(), 101) << second.output();
    EXPECT_FALSE(second.printed("Перевірка цілісності")) << second.output();

    if (c.stop_first) ::kill(first.pid, SIGCONT);
    first.stop();
    EXPECT_EQ(first.ended(), 0) << first.output();
  }
}

namespace {

// The library's lock held by the test itself, as a process that runs or stops on the library
// would hold it; `stopping` writes what such a process says while it stops.
class HeldLock {
 public:
  HeldLock(const TempDir& home, const char* stopping) {
    const fs::path dir = home / "lad" / "Orlix";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    fd_ = ::open((dir / "orlix.db.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    if (stopping != nullptr) {
      std::string line = std::string("stopping: ") + stopping;
      line.resize(511, ' ');
      line += '\n';
      EXPECT_EQ(::pwrite(fd_, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
    }
  }
  ~HeldLock() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace

// A start while another process stops on the library waits for it, however long, and opens the
// library once it is free; closed while it waits, it ends at once. A holder that does not say it
// stops is refused in a dialog drawn over the window.
TEST(SecondStart, WaitsForAStoppingProcessAndRefusesOnlyOneThatRuns) {
  Desktop display;
  ASSERT_TRUE(display.open());
  // With the session bus and without it (the lock's words alone tell that the holder stops).
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{}, std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"}}) {
    SCOPED_TRACE(env.empty() ? "a stopping holder, given up" : "a stopping holder, given up, no session bus");
    TempDir home;
    HeldLock held(home, "Orlix View is saving its copy: 40%");
    Program second = Program::start(home.path(), home / "second.log", env);
    EXPECT_TRUE(wait_until([&] { return second.printed("[Orlix] ⏳ Another Orlix View is stopping"); }))
        << second.output();
    EXPECT_TRUE(wait_until([&] {
      auto w = display.titled(kTitle);
      return !w.empty() && display.viewable(w[0]);
    }));
    held.release();
    EXPECT_TRUE(wait_until([&] { return second.printed("[Orlix] ✅ Focused Watcher initialized"); })) << second.output();
    EXPECT_TRUE(second.printed("[Orlix] 🔓 The other Orlix View gave the library up")) << second.output();
    EXPECT_FALSE(second.printed("Cannot start")) << second.output();
    EXPECT_TRUE(display.titled(kRefusalTitle).empty());
    second.stop();
    EXPECT_EQ(second.ended(), 0) << second.output();
  }
  {
    SCOPED_TRACE("a stopping holder, the waiting window closed");
    TempDir home;
    HeldLock held(home, "Orlix View is stopping");
    Program second = Program::start(home.path(), home / "second.log");
    EXPECT_TRUE(wait_until([&] { return second.printed("[Orlix] ⏳ Another Orlix View is stopping"); }))
        << second.output();
    std::vector<Window> windows;
    EXPECT_TRUE(wait_until([&] {
      windows = display.titled(kTitle);
      return !windows.empty() && display.viewable(windows[0]);
    }));
    if (!windows.empty()) display.close(windows[0]);
    // It ends while the holder still holds the library: nothing waits for it.
    EXPECT_EQ(second.wait_end(), 0) << second.output();
    EXPECT_TRUE(second.printed("The window closed while waiting for the library")) << second.output();
  }
  {
    SCOPED_TRACE("a holder that runs");
    TempDir home;
    HeldLock held(home, nullptr);
    Program second = Program::start(home.path(), home / "second.log");
    const std::optional<Window> dialog = display.drawn(kRefusalTitle);
    EXPECT_TRUE(dialog) << second.output();
    EXPECT_TRUE(second.printed("[Orlix] ❌ Cannot start: Another Orlix View is still using the library"))
        << second.output();
    if (dialog) display.close(*dialog);
    EXPECT_EQ(second.wait_end(), 101) << second.output();
  }
}

// A dialog raised over the window while the web view shows (the start's fatal failure) is drawn.
TEST(SecondStart, AFailureShownOverTheWindowIsDrawn) {
  Desktop display;
  ASSERT_TRUE(display.open());
  TempDir home;
  const fs::path dir = home / "lad" / "Orlix";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  // A FIFO at the lock's name: the start refuses it in its own words once its window shows.
  ASSERT_EQ(::mkfifo((dir / "orlix.db.lock").c_str(), 0600), 0);
  Program start = Program::start(home.path(), home / "start.log");
  const std::optional<Window> dialog = display.drawn(kRefusalTitle);
  EXPECT_TRUE(dialog) << start.output();
  EXPECT_FALSE(display.titled(kTitle).empty());
  EXPECT_TRUE(start.printed("the lock file is not a regular file")) << start.output();
  if (dialog) display.close(*dialog);
  EXPECT_EQ(start.wait_end(), 101) << start.output();
}

// Closed, then started again at once: the second start opens the library when the first has
// ended, with no dialog.
TEST(SecondStart, ACloseThenAStartAtOnceOpensWhenTheFirstEnds) {
  Desktop display;
  ASSERT_TRUE(display.open());
  TempDir home;
  Program first = first_start(home, display);
  const std::vector<Window> windows = display.titled(kTitle);
  ASSERT_EQ(windows.size(), 1u) << first.output();
  display.close(windows[0]);
  ASSERT_TRUE(wait_until([&] { return first.printed("Window destroyed"); })) << first.output();
  // The second at once, while the first stops (how long the stop lasts is the machine's; a start
  // that waits for a stop held as long as a test likes is the case above).
  Program second = Program::start(home.path(), home / "second.log");
  EXPECT_EQ(first.wait_end(), 0) << first.output();
  EXPECT_TRUE(wait_until([&] { return second.printed("[Orlix] ✅ Focused Watcher initialized"); })) << second.output();
  EXPECT_FALSE(second.printed("Cannot start")) << second.output();
  EXPECT_FALSE(second.printed("already running")) << second.output();
  // Asked on the session bus to hurry, the first heard it.
  if (second.printed("[Orlix] ⏩ The stopping Orlix View was asked to hurry")) {
    EXPECT_TRUE(first.printed("[Orlix] ⏩ A start waiting for the library asked this stop to hurry")) << first.output();
  }
  EXPECT_TRUE(display.titled(kRefusalTitle).empty());
  second.stop();
  EXPECT_EQ(second.ended(), 0) << second.output();
}
