// The application's start and stop in its window on generated libraries of 10,000 and
// 1,000,000 assets (the sample library mode). Each session runs in a process of its own, as the
// program does: the database's start (health check, initialisation, pool), the window with its
// page loaded, the first page of 200 assets answered to the page, then a close as the user
// closes the window: how long until the window is off the screen (watched on a connection of
// its own to the display), until the loop has ended, and until the process has ended (the
// stop's copy and record included). The sessions, in order on each library: the first start,
// which has no record (it checks the library's pages, then its tables in the background) and
// lets its start-up clean-up finish; a stop right after a start;
// a browse-only session (five more pages, and the start-up clean-up let finish); a session with
// one write (a description); a last start after that; then a session with one write that is
// killed (SIGKILL) before it stops, and the start after that crash, which checks the library's
// pages and leaves the cross-check of its tables to the background. Each row's start is the start
// after the row above's stop. Beside them, a bare copy of the file (copy_file_range, then fsync) in the same run,
// and each check of the library and its copies and the whole start-up clean-up alone, in processes
// of their own, with the process's peak resident size (goal: at most 300 MB at 1M in every session).
// The window shows before the library opens, as the program's does ("window ms", goal: within 1 s
// at every start and size). Goals: every start and stop at 1M at most 3 times its 10k time; a stop after a write at
// most that plus 1.5 bare copies; the start-up clean-up at 1M after a clean stop at most 3 times its 10k time; the
// start after a kill -9 at most 3 times the clean start at that size plus 5 s.
//
//   xvfb-run -a build/bench/bench_window [--assets N ...] [--dir DIR]   (DIR/window-N/Orlix/orlix.db is
//   filled when missing, else used as it is; ORLIX_BENCH_CHILD_LOG=FILE keeps the sessions' lines)
//   build/bench/bench_window --check cleanup FILE   (the whole start-up clean-up alone on FILE: its
//   time in ms and the process's peak before and after it in KiB; with ORLIX_BENCH_STEPS=1 each of
//   its statements' figures on standard error)
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/context.hpp"
#include "bench_support.hpp"
#include "app/startup.hpp"
#include "db/connection_setup.hpp"
#include "db/file_check.hpp"
#include "db/janitor.hpp"
#include "db/library_init.hpp"
#include "db/startup.hpp"
#include "db/copy_stamp.hpp"
#include "db/library_files.hpp"
#include "platform/file_copy.hpp"
#include "doors/window_door.hpp"
#include "paths/path_utils.hpp"
#include "registry/project_files.hpp"
#include "sample_library_fill.hpp"
#include "temp_env.hpp"
#include "thread_io.hpp"
#include "util/log.hpp"

#include <sqlite3.h>

// Last: the X headers define names (Status, None, Bool) as macros.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

namespace fs = std::filesystem;
using namespace orlix;
using bench::status_kib;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double monotonic_ms() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

// What this process (or, from /proc/thread-self/io, the calling thread alone) has read and
// written through the system so far (rchar and wchar: every read and write call, the page
// cache's included); 0 where the system does not say.
struct IoBytes {
  long long read = 0, written = 0;
};
IoBytes io_bytes(const char* from = "/proc/self/io") {
  IoBytes io;
  FILE* f = std::fopen(from, "r");
  if (f == nullptr) return io;
  char key[64];
  long long value = 0;
  while (std::fscanf(f, "%63s %lld", key, &value) == 2) {
    if (std::strcmp(key, "rchar:") == 0) io.read = value;
    if (std::strcmp(key, "wchar:") == 0) io.written = value;
  }
  std::fclose(f);
  return io;
}

// Runs the GTK loop until `done` holds; false after `seconds`.
template <class F>
bool pump_until(F done, int seconds) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Runs an async script in the page and answers its JSON, or throws.
std::string run_in_page(WebKitWebView* view, const std::string& script) {
  struct Result {
    bool done = false;
    std::string json, error;
  } result;
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer p) {
        auto* r = static_cast<Result*>(p);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (value == nullptr) {
          r->error = error != nullptr ? error->message : "script failed";
          g_clear_error(&error);
        } else {
          char* text = jsc_value_to_json(value, 0);
          r->json = text != nullptr ? text : "null";
          g_free(text);
          g_object_unref(value);
        }
        r->done = true;
      },
      &result);
  if (!pump_until([&] { return result.done; }, 600)) throw std::runtime_error("the script never answered");
  if (!result.error.empty()) throw std::runtime_error(result.error);
  return result.json;
}

// The first page as the page asks for it, through the window door: its item count.
std::string first_page_from_the_page(WebKitWebView* view) {
  return run_in_page(
      view, "const a = await window.webkit.messageHandlers.orlix.postMessage({kind: 'invoke', cmd: 'page', args: "
            "{request: {limit: 200}}}); return a.ok ? {items: a.ok.items.length, total: a.ok.total} : {err: a.err};");
}

// Five more pages after the first, as a user scrolls.
constexpr const char* kBrowse =
    "const ask = (cmd, args) => window.webkit.messageHandlers.orlix.postMessage({kind: 'invoke', cmd, args}); "
    "let a = await ask('page', {request: {limit: 200}}); let n = 0; "
    "for (let i = 0; i < 5 && a.ok && a.ok.cursorNext; i++) { a = await ask('page', {request: {limit: 200, cursor: "
    "a.ok.cursorNext}}); n += a.ok ? a.ok.items.length : 0; } return a.ok ? {pages: n} : {err: a.err};";
// One write: the first asset's description.
constexpr const char* kWrite =
    "const ask = (cmd, args) => window.webkit.messageHandlers.orlix.postMessage({kind: 'invoke', cmd, args}); "
    "const a = await ask('page', {request: {limit: 1}}); if (!a.ok) return {err: a.err}; "
    "const w = await ask('set_asset_description', {assetId: a.ok.items[0].id, description: 'bench ' + Date.now()}); "
    "return w.err ? {err: w.err} : {written: a.ok.items[0].id};";

// Watches one window on a display connection of its own: the moment it stops being viewable.
class UnmapWatch {
 public:
  explicit UnmapWatch(unsigned long xid) : xid_(xid) {
    thread_ = std::thread([this] {
      Display* display = XOpenDisplay(nullptr);
      if (display == nullptr) return;
      while (!stop_) {
        XWindowAttributes attributes{};
        const bool exists = XGetWindowAttributes(display, xid_, &attributes) != 0;
        if (!exists || attributes.map_state != IsViewable) {
          gone_at_ = monotonic_ms();
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      XCloseDisplay(display);
    });
  }
  ~UnmapWatch() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double gone_at() {
    if (thread_.joinable()) thread_.join();
    return gone_at_;
  }

 private:
  unsigned long xid_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<double> gone_at_{0};
};

// One start and close in this process; prints its figures on one line.
int child() {
  // A handler of X errors that ends nothing: the watched window may be gone between two looks.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  const char* scenario_text = std::getenv("ORLIX_BENCH_SCENARIO");
  const std::string scenario = scenario_text != nullptr ? scenario_text : "close";
  const auto start = Clock::now();
  const IoBytes io_at_start = io_bytes();
  auto shell = std::make_unique<shell::Shell>();
  if (!doors::WindowDoor::init_toolkit()) throw std::runtime_error("no display");
  auto context = app::build_app_context(doors::embedded_table());
  double close_at = 0;
  {
    // As the program starts: the window first, the library opened beside it, the page's calls
    // held until it is open.
    doors::WindowDoor door(*shell, *context.files);
    door.set_window_event_handler([&](const std::string&, doors::WindowEvent e) { app::on_window_event(*shell, e); });
    shell->hold_calls();
    if (auto r = app::create_main_window(door, context); !r) throw std::runtime_error(r.error());
    bool loaded = false;
    g_signal_connect(door.view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                       if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                     }),
                     &loaded);
    if (!pump_until([&] { return gtk_widget_get_mapped(door.window()) != FALSE; }, 120))
      throw std::runtime_error("the window was never shown");
    const auto shown = Clock::now();
    std::atomic<bool> opened{false};
    std::thread opening([&] {
      app::start_core(*shell, app::CoreStart{.first_page_wait = db::kFirstPageWait});
      opened = true;
    });
    pump_until([&] { return opened.load(); }, 3600);
    opening.join();
    const auto core = Clock::now();
    door.set_asset_handler(app::asset_handler(*shell));
    if (auto r = app::finish_setup(*shell); !r) throw std::runtime_error(r.error());
    shell->open_calls();
    if (!pump_until([&] { return loaded; }, 120)) throw std::runtime_error("the page did not load");
    const auto page_loaded = Clock::now();
    const std::string page = first_page_from_the_page(door.view());
    const auto first_page = Clock::now();
    const long long read_before_first_page = io_bytes().read - io_at_start.read;
    auto session = shell->state<db::LibrarySession>();
    if (scenario == "browse") {
      const std::string browsed = run_in_page(door.view(), kBrowse);
      if (browsed.find("err") != std::string::npos) throw std::runtime_error(browsed);
      // The start-up clean-up let finish, as in a session of a few minutes, and what the session
      // saw folded into the library file, as the lock's looks do a few seconds after the last of it.
      if (!pump_until([&] { return session->cleanup_time().has_value(); }, 1800))
        throw std::runtime_error("the start-up clean-up never finished");
      if (!pump_until([&] { return session->recorded_as_written(); }, 120))
        std::fprintf(stderr, "the session's bookkeeping was not folded into the library within 120 s\n");
    } else if (scenario == "write" || scenario == "settle" || scenario == "crash") {
      if (scenario == "write" || scenario == "crash") {
        const std::string written = run_in_page(door.view(), kWrite);
        if (written.find("err") != std::string::npos) throw std::runtime_error(written);
      } else if (!pump_until([&] { return session->cleanup_time().has_value(); }, 1800)) {
        throw std::runtime_error("the start-up clean-up never finished");
      }
    }
    const double cleanup_ms = session->cleanup_time()
                                  ? std::chrono::duration<double, std::milli>(*session->cleanup_time()).count()
                                  : -1;
    pump_until([] { return false; }, 0);
    UnmapWatch watch(gdk_x11_window_get_xid(gtk_widget_get_window(door.window())));
    close_at = monotonic_ms();
    g_idle_add(
        +[](gpointer d) {
          gtk_window_close(GTK_WINDOW(static_cast<doors::WindowDoor*>(d)->window()));
          return G_SOURCE_REMOVE;
        },
        &door);
    door.run();
    const double loop_ended = monotonic_ms();
    const double gone = watch.gone_at();
    const char* fd_text = std::getenv("ORLIX_BENCH_ANSWER_FD");
    const std::string line = fmt::format(
        "{:.0f} {:.0f} {:.0f} {:.0f} {:.0f} {:.0f} {:.3f} {:.0f} {:.3f} {} {}", ms_between(start, core),
        ms_between(core, page_loaded), ms_between(page_loaded, first_page), gone > 0 ? gone - close_at : -1,
        loop_ended - close_at, cleanup_ms, close_at, ms_between(start, shown),
        std::chrono::duration<double, std::milli>(core.time_since_epoch()).count(), read_before_first_page, page);
    if (fd_text != nullptr) (void)!::write(std::atoi(fd_text), line.data(), line.size());
  }
  // The process's peak resident size over the whole session, its stop included, on a line of
  // its own.
  // The stop decides and copies on this thread; the process's figure adds what the background
  // work read while it wound down, the lock file's words and the log.
  // The thread's own figure is the library's stop alone, from its decision to the close of the
  // last connection, after the other workers have ended (their threads woken through a pipe of
  // their own); it leaves out its diagnostic lines (standard output's writes) and its own look at
  // the figure.
  const IoBytes io_before_stop = io_bytes();
  test::ThreadIo thread_before_stop;
  std::uint64_t lines_before_stop = 0;
  const auto decision_begins = [&] {
    thread_before_stop = test::thread_io();
    lines_before_stop = log::bytes_on_this_thread();
  };
  decision_begins();
  double copy_ms = -1;  // the stop's own decision and copy (stop_library), without the window's teardown
  const auto tell_peak = [&io_before_stop, &thread_before_stop, &lines_before_stop, &copy_ms] {
    const test::ThreadIo thread = test::thread_io();
    const auto lines = static_cast<long long>(log::bytes_on_this_thread() - lines_before_stop);
    sqlite3_int64 now = 0, most = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &most, 0);
    const IoBytes io = io_bytes();
    const std::string peak = fmt::format("\n{} {} {} {} {} {} {} {:.1f}", status_kib("VmHWM"), most / 1024,
                                         io.read - io_before_stop.read, io.written - io_before_stop.written,
                                         thread.read - thread_before_stop.read - thread_before_stop.cost,
                                         thread.written - thread_before_stop.written - lines, lines, copy_ms);
    if (const char* fd_text = std::getenv("ORLIX_BENCH_ANSWER_FD"))
      (void)!::write(std::atoi(fd_text), peak.data(), peak.size());
  };
  // A crash after the write: the process ends without its stop's copy or record.
  if (scenario == "crash") {
    tell_peak();
    ::kill(::getpid(), SIGKILL);
  }
  app::stop_core(*shell);
  decision_begins();
  const auto stopping = Clock::now();
  app::stop_library(*shell);
  copy_ms = ms_between(stopping, Clock::now());
  shell.reset();
  tell_peak();
  return 0;
}

// With ORLIX_BENCH_STEPS set, each statement the start-up clean-up runs (not those the search
// index runs inside one), on standard error as it ends: its time, how much it raised the
// process's peak resident size, the most SQLite held while it ran, the resident size after it
// and the peak so far.
struct StepTrace {
  long hwm_before = 0;
  void* running = nullptr;  // the statement being measured
  static int on_trace(unsigned kind, void* self, void* p, void* x) {
    auto* trace = static_cast<StepTrace*>(self);
    if (kind == SQLITE_TRACE_STMT) {
      const char* sql = static_cast<const char*>(x);
      if (sql != nullptr && std::strncmp(sql, "--", 2) == 0) return 0;
      if (trace->running != nullptr) return 0;
      trace->running = p;
      trace->hwm_before = status_kib("VmHWM");
      sqlite3_int64 now = 0, most = 0;
      sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &most, 1);
    } else if (kind == SQLITE_TRACE_PROFILE) {
      if (p != trace->running) return 0;
      trace->running = nullptr;
      char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(p));
      sqlite3_int64 now = 0, most = 0;
      sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &most, 0);
      const long hwm = status_kib("VmHWM");
      std::fprintf(stderr, "%9.0f ms  peak +%6.1f MB  sqlite %6.1f MB  rss %6.1f MB  peak %6.1f MB  %.150s\n",
                   static_cast<double>(*static_cast<sqlite3_int64*>(x)) / 1e6,
                   static_cast<double>(hwm - trace->hwm_before) / 1024, static_cast<double>(most) / (1 << 20),
                   static_cast<double>(status_kib("VmRSS")) / 1024, static_cast<double>(hwm) / 1024,
                   sql != nullptr ? sql : "?");
      sqlite3_free(sql);
    }
    return 0;
  }
};

// The start-up clean-up over the whole library, alone, on a connection set up as the pool's are.
db::IntegrityStatus whole_cleanup(const fs::path& file) {
  auto conn = db::Connection::open(file);
  if (!conn) return {db::IntegrityStatus::Kind::CannotOpen, conn.error()};
  if (auto r = db::init_pooled_connection(*conn); !r) return {db::IntegrityStatus::Kind::CannotOpen, r.error()};
  StepTrace trace;
  if (std::getenv("ORLIX_BENCH_STEPS") != nullptr)
    sqlite3_trace_v2(conn->raw(), SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, &StepTrace::on_trace, &trace);
  auto report = db::run_db_janitor(*conn, {.scope = db::JanitorScope::Whole});
  if (!report) return {db::IntegrityStatus::Kind::CannotOpen, report.error()};
  return {db::IntegrityStatus::Kind::Healthy, ""};
}

// One of the library's checks (or the start-up clean-up over the whole library) alone in this
// process, on `file`: its time, and the process's peak resident size before and after it, on
// one line.
int check_child(const std::string& kind, const fs::path& file) {
  const long before = status_kib("VmHWM");
  db::IntegrityStatus status;
  double ms = 0;
  {
    test::QuietStdout quiet;
    const auto start = Clock::now();
    if (kind == "pages")
      status = db::check_db_pages_reporting(file);
    else if (kind == "tables")
      status = db::check_in_background(file, nullptr, db::CheckReach::Tables).status;
    else if (kind == "copy")
      status = db::run_integrity_check(file, nullptr, db::Opening::Copy);
    else if (kind == "stop")
      status = db::run_quick_check(file, nullptr, db::Opening::Copy);
    else if (kind == "cleanup")
      status = whole_cleanup(file);
    else
      throw std::runtime_error("unknown check " + kind);
    ms = ms_between(start, Clock::now());
  }
  if (status.kind != db::IntegrityStatus::Kind::Healthy) throw std::runtime_error(kind + ": " + status.text);
  std::printf("%.0f %ld %ld\n", ms, before, status_kib("VmHWM"));
  return 0;
}

struct StartFigures {
  double core_ms = 0, page_load_ms = 0, first_page_ms = 0, gone_ms = 0, loop_ms = 0, cleanup_ms = 0, ended_ms = 0;
  double window_ms = 0;                            // until the window is on the screen, before the library is open
  double opened_at = 0;                            // when the library was open (the steady clock's ms)
  double ended_at = 0;                             // when the process had ended (the same clock)
  double read_before_first_page = 0;               // bytes the process read until the first page was answered
  double stop_read = 0, stop_written = 0;          // bytes the process read and wrote during the stop
  double decision_read = 0, decision_written = 0;  // of those, the stopping thread's (its decision and copy)
  double decision_lines = 0;                       // ... and the bytes of its diagnostic lines, left out of them
  double copy_ms = -1;                             // the stop's own decision and copy, without the teardown
  double peak_mb = 0;                              // the process's peak resident size over the session
  double sqlite_mb = 0;  // the most SQLite held at once (its connections' page caches, mostly)
  std::string page;
  double start_ms() const { return core_ms + page_load_ms; }
};

// One session in a process of its own, under `app_data`: started, then finished.
struct Running {
  pid_t pid = -1;
  int fd = -1;
  std::string scenario;
  std::string answer;
};

Running spawn_child(const fs::path& app_data, const std::string& scenario) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    setenv("LOCALAPPDATA", app_data.c_str(), 1);
    setenv("ORLIX_BENCH_ANSWER_FD", std::to_string(fds[1]).c_str(), 1);
    setenv("ORLIX_BENCH_SCENARIO", scenario.c_str(), 1);
    if (std::freopen(std::getenv("ORLIX_BENCH_CHILD_LOG") ? std::getenv("ORLIX_BENCH_CHILD_LOG") : "/dev/null", "a",
                     stdout) == nullptr ||
        std::freopen("/dev/null", "w", stderr) == nullptr)
      ::_exit(126);
    ::execl(self.c_str(), self.c_str(), "--child", nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0], scenario, {}};
}

// Waits until the session has closed its window (its first line, one write, is there); its stop
// goes on.
void wait_for_close(Running& r) {
  char buffer[4096];
  const ssize_t n = ::read(r.fd, buffer, sizeof buffer);
  if (n > 0) r.answer.append(buffer, static_cast<std::size_t>(n));
}

StartFigures finish_child(Running& r) {
  r.answer += bench::read_to_end(r.fd);
  int status = 0;
  ::waitpid(r.pid, &status, 0);
  const double ended = monotonic_ms();
  const bool killed = r.scenario == "crash" && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if ((!killed && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) || r.answer.empty())
    throw std::runtime_error("the start failed: " + r.answer);
  StartFigures f;
  double close_at = 0;
  std::istringstream in(r.answer);
  in >> f.core_ms >> f.page_load_ms >> f.first_page_ms >> f.gone_ms >> f.loop_ms >> f.cleanup_ms >> close_at >>
      f.window_ms >> f.opened_at >> f.read_before_first_page;
  std::getline(in, f.page);
  long peak_kib = -1, sqlite_kib = -1;
  in >> peak_kib >> sqlite_kib >> f.stop_read >> f.stop_written >> f.decision_read >> f.decision_written >>
      f.decision_lines >> f.copy_ms;
  f.peak_mb = static_cast<double>(peak_kib) / 1024;
  f.sqlite_mb = static_cast<double>(sqlite_kib) / 1024;
  f.ended_ms = ended - close_at;
  f.ended_at = ended;
  return f;
}

StartFigures run_child(const fs::path& app_data, const std::string& scenario) {
  Running r = spawn_child(app_data, scenario);
  return finish_child(r);
}

void fill(const fs::path& app_data, std::int64_t assets) {
  // What the table printed so far goes out once, not again from the child's copy of the buffer.
  std::cout.flush();
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    setenv("LOCALAPPDATA", app_data.c_str(), 1);
    test::QuietStdout quiet;
    auto db_path = db::get_db_path();
    if (!db_path) ::_exit(1);
    auto conn = db::init_db(*db_path, {.find_project_preview = registry::find_project_preview,
                                       .normalize_path_for_storage = paths::normalize_path_for_storage});
    if (!conn) ::_exit(1);
    sample::LibrarySpec spec{.assets = assets};
    ::_exit(sample::fill_library(*conn, spec) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("filling the library failed");
}

void print(const std::string& what, const StartFigures& f) {
  std::cout << fmt::format(
      "| {:<34} | {:>9.0f} | {:>9.0f} | {:>9.0f} | {:>10.0f} | {:>8.0f} | {:>8.0f} | {:>9.0f} | {:>10.0f} | {:>7.0f} | {} "
      "|\n",
      what, f.window_ms, f.core_ms, f.page_load_ms, f.first_page_ms, f.gone_ms, f.loop_ms, f.ended_ms, f.cleanup_ms,
      f.peak_mb, f.page);
  std::cout.flush();
}

// A bare copy of the library's file with its flush, as `cp` and `fsync` make it (in the kernel
// where it can be): the floor of the stop's copy.
double bare_copy_ms(const fs::path& library) {
  const fs::path target = library.string() + ".bench-copy";
  const auto start = Clock::now();
  auto copied = platform::copy_file_into_place(library, target, target.string() + ".tmp",
                                               platform::ExistingTarget::Replace);
  if (const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
  const double ms = ms_between(start, Clock::now());
  fs::remove(target);
  if (!copied) throw std::runtime_error(copied.error());
  return ms;
}

// One check alone, in a process of its own.
struct CheckFigures {
  double ms = -1, peak_mb = 0, grew_mb = 0;
};

CheckFigures run_check_child(const std::string& kind, const fs::path& file) {
  const std::string command = fmt::format("'{}' --check {} '{}'", fs::read_symlink("/proc/self/exe").string(), kind,
                                          file.string());
  std::fflush(stdout);
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) throw std::runtime_error("cannot run the check");
  double ms = -1;
  long before = 0, after = 0;
  const bool read = std::fscanf(out, "%lf %ld %ld", &ms, &before, &after) == 3;
  if (::pclose(out) != 0 || !read) throw std::runtime_error("the check " + kind + " failed");
  return {ms, static_cast<double>(after) / 1024, static_cast<double>(after - before) / 1024};
}

// The checks, each alone: the start's check of the pages after a crash, the cross-check of the
// tables in the background, the pending copy's full check and the stop copy's check of its pages.
struct ChecksFigures {
  CheckFigures pages, tables, copy, stop, cleanup;
};

// The figures of one library size.
struct SizeFigures {
  StartFigures first, after_start, browse, write, last, crash, after_crash;
  // A start made while a session with a write stops: that session, then the start.
  StartFigures stopping, during_stop;
  // Over ten short sessions with a write each: the most sessions the backup was behind the library.
  int backup_behind = -1;
  double copy_ms = 0;
  std::uintmax_t bytes = 0;
  ChecksFigures checks;
  const StartFigures& peak() const {
    const StartFigures* peak = &first;
    for (const StartFigures* s : {&first, &after_start, &browse, &write, &last, &crash, &after_crash})
      if (s->peak_mb > peak->peak_mb) peak = s;
    return *peak;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--check") {
    try {
      return check_child(argv[2], argv[3]);
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return 1;
    }
  }
  if (argc == 2 && std::string(argv[1]) == "--child") {
    try {
      return child();
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return 1;
    }
  }
  std::vector<std::int64_t> sizes;
  fs::path work;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--assets" && i + 1 < argc)
      sizes.push_back(std::stoll(argv[++i]));
    else if (arg == "--dir" && i + 1 < argc)
      work = argv[++i];
    else {
      std::cerr << "usage: bench_window [--assets N ...] [--dir DIR]   (under a display: xvfb-run -a)\n";
      return 2;
    }
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::cerr << "bench_window needs a display: run it under xvfb-run -a\n";
    return 2;
  }
  if (sizes.empty()) sizes = {10'000, 1'000'000};
  if (work.empty()) work = test::local_app_data_for_run().path();
  std::cout
      << "# Start and stop in the window\n\n"
         "| library and session                | window ms |  core ms | page load | first page |  gone ms |  loop ms |  ended ms | cleanup ms | peak MB | first page answer |\n"
         "|------------------------------------|----------:|---------:|----------:|-----------:|---------:|---------:|----------:|-----------:|--------:|---|\n";
  std::vector<SizeFigures> all;
  for (const auto n : sizes) {
    // A library left by an earlier run (or by `sample_exports --library N` under that folder)
    // is used again; its clean-stop record and copies go, so that the first start checks it in full.
    const fs::path app_data = work / fmt::format("window-{}", n);
    const fs::path library = app_data / "Orlix" / "orlix.db";
    if (fs::exists(library)) {
      for (const char* suffix : {".clean-stop", ".backup.pending", ".backup.previous", ".backup"})
        fs::remove(library.string() + suffix);
    } else {
      fs::create_directories(app_data);
      const auto filling = Clock::now();
      fill(app_data, n);
      std::cerr << fmt::format("{} assets filled in {:.1f} s\n", n, ms_between(filling, Clock::now()) / 1000);
    }
    SizeFigures f;
    f.first = run_child(app_data, "settle");
    print(fmt::format("{} first start (no record)", n), f.first);
    f.after_start = run_child(app_data, "close");
    print(fmt::format("{} stop right after a start", n), f.after_start);
    f.browse = run_child(app_data, "browse");
    print(fmt::format("{} browse-only session", n), f.browse);
    f.write = run_child(app_data, "write");
    print(fmt::format("{} session with one write", n), f.write);
    f.last = run_child(app_data, "close");
    print(fmt::format("{} start after the write", n), f.last);
    f.crash = run_child(app_data, "crash");
    print(fmt::format("{} write, then kill -9", n), f.crash);
    f.after_crash = run_child(app_data, "close");
    print(fmt::format("{} start after the kill -9", n), f.after_crash);
    {
      // A second start as soon as a session's window has closed, while its stop goes on.
      Running stopping = spawn_child(app_data, "write");
      wait_for_close(stopping);
      Running second = spawn_child(app_data, "close");
      f.stopping = finish_child(stopping);
      f.during_stop = finish_child(second);
      print(fmt::format("{} start during a stop", n), f.during_stop);
    }
    {
      // Ten short sessions with a write each: after each, how many sessions' states the backup lacks.
      std::vector<std::uint64_t> generations;
      f.backup_behind = 0;
      for (int i = 0; i < 10; ++i) {
        (void)run_child(app_data, "write");
        const auto stamp = db::read_library_stamp(library);
        if (stamp) generations.push_back(stamp->generation);
        const auto backup = db::read_copy_stamp(db::backup_path_for(library));
        const std::uint64_t held = backup ? backup->generation : 0;
        const int behind = static_cast<int>(
            std::count_if(generations.begin(), generations.end(), [&](std::uint64_t g) { return g > held; }));
        f.backup_behind = std::max(f.backup_behind, behind);
      }
    }
    f.bytes = fs::file_size(library);
    f.copy_ms = bare_copy_ms(library);
    std::cout << fmt::format("| {} bare copy of the file and its flush ({:.0f} MB) | | | | | | | {:>9.0f} | | | |\n", n,
                             static_cast<double>(f.bytes) / (1 << 20), f.copy_ms);
    // The library's newest copy, as the stop left it, for the checks of a copy.
    fs::path copy = library.string() + ".backup.pending";
    if (!fs::exists(copy)) copy = library.string() + ".backup";
    f.checks.pages = run_check_child("pages", library);
    f.checks.tables = run_check_child("tables", library);
    f.checks.cleanup = run_check_child("cleanup", library);
    if (fs::exists(copy)) {
      f.checks.copy = run_check_child("copy", copy);
      f.checks.stop = run_check_child("stop", copy);
    }
    all.push_back(f);
  }
  if (all.size() >= 2) {
    const SizeFigures& a = all.front();
    const SizeFigures& b = all.back();
    const auto ratio = [](double big, double small) { return small > 0 ? big / small : 0.0; };
    std::cout << fmt::format(
        "\nAt {} against {} (goal: at most 3 x):\n"
        "- start after a stop right after a start: {:.2f} x; after a browse-only session: {:.2f} x; after a write: {:.2f} x\n"
        "- stop right after a start (close to process end): {:.2f} x; after a browse-only session: {:.2f} x\n"
        "- stop after a write: {:.0f} ms, that is {:.2f} x the stop after browsing at {} plus {:.2f} bare copies of "
        "{:.0f} ms (goal: 3 x plus at most 1.5 copies)\n"
        "- start-up clean-up after a clean stop (browse-only session): {:.0f} ms against {:.0f} ms: {:.2f} x\n",
        sizes.back(), sizes.front(), ratio(b.browse.start_ms(), a.browse.start_ms()),
        ratio(b.write.start_ms(), a.write.start_ms()), ratio(b.last.start_ms(), a.last.start_ms()),
        ratio(b.after_start.ended_ms, a.after_start.ended_ms), ratio(b.browse.ended_ms, a.browse.ended_ms),
        b.write.ended_ms, ratio(b.write.ended_ms, a.browse.ended_ms), sizes.front(),
        (b.write.ended_ms - 3 * a.browse.ended_ms) / b.copy_ms, b.copy_ms, b.browse.cleanup_ms, a.browse.cleanup_ms,
        ratio(b.browse.cleanup_ms, a.browse.cleanup_ms));
  }
  std::cout << "\nGoals of the close and reopen, each beside its figure:\n";
  const auto verdict = [](bool met) { return met ? "met" : "missed"; };
  for (std::size_t i = 0; i < all.size(); ++i) {
    const SizeFigures& f = all[i];
    const double browse_end = std::max(f.browse.ended_ms, f.after_start.ended_ms);
    const double opened_after = f.during_stop.opened_at - f.stopping.ended_at;
    const double first_cards = f.after_start.core_ms + f.after_start.page_load_ms + f.after_start.first_page_ms;
    const double read_share = f.bytes > 0 ? f.after_start.read_before_first_page / static_cast<double>(f.bytes) : 0;
    std::cout << fmt::format(
        "- {0}: process end after a session that wrote nothing: {1:.0f} ms (goal: within 1000 ms: {2})\n"
        "- {0}: process end after a write: {3:.0f} ms, of which the stop's own decision and copy {20:.0f} ms (goal: "
        "within 2 x the bare copy with its flush, {4:.0f} ms: {5}; the stop's own: {21})\n"
        "- {0}: a start during a stop opened the library {6:.0f} ms after the first process ended, and refused "
        "nothing (goal: within 1000 ms: {7})\n"
        "- {0}: clean start, first cards after {8:.0f} ms; read before the first page {9:.0f} MB, {10:.2f}% of the "
        "library (goal: at most 1%: {11})\n"
        "- {0}: the stop of a session that wrote nothing but bookkeeping: its decision read {12} bytes and wrote "
        "{13} bytes (goal: 0 and 0: {14}; its {19} bytes of diagnostic lines left out); the whole process "
        "meanwhile read {17:.1f} MB and wrote {18:.1f} MB (the background checks ending, the lock file's words, the "
        "log)\n"
        "- {0}: over ten short sessions with a write each, the backup was at most {15} session(s) behind (goal: at "
        "most 3: {16})\n",
        sizes[i], browse_end, verdict(browse_end <= 1000), f.write.ended_ms, 2 * f.copy_ms,
        verdict(f.write.ended_ms <= 2 * f.copy_ms), opened_after, verdict(opened_after <= 1000), first_cards,
        f.after_start.read_before_first_page / 1e6, 100 * read_share, verdict(read_share <= 0.01),
        static_cast<long long>(f.browse.decision_read), static_cast<long long>(f.browse.decision_written),
        verdict(f.browse.decision_read == 0 && f.browse.decision_written == 0), f.backup_behind,
        verdict(f.backup_behind >= 0 && f.backup_behind <= 3), f.browse.stop_read / 1e6, f.browse.stop_written / 1e6,
        static_cast<long long>(f.browse.decision_lines), f.write.copy_ms,
        verdict(f.write.copy_ms >= 0 && f.write.copy_ms <= 2 * f.copy_ms));
  }
  if (all.size() >= 2) {
    const auto cards = [](const StartFigures& s) { return s.core_ms + s.page_load_ms + s.first_page_ms; };
    const double a = cards(all.front().after_start), b = cards(all.back().after_start);
    std::cout << fmt::format("- clean start's first cards at {} against {}: {:.2f} x (goal: at most 1.5 x: {})\n",
                             sizes.back(), sizes.front(), a > 0 ? b / a : 0.0, verdict(a > 0 && b <= 1.5 * a));
  }
  std::cout << "\nThe checks and the whole start-up clean-up alone, each in a process of its own (time; the "
               "process's peak resident size, and how much the check added to it; the serving process's goal is at "
               "most 300 MB at 1M with everything else it holds):\n\n"
               "| library | check                                      |   time ms | peak MB | added MB |\n"
               "|--------:|--------------------------------------------|----------:|--------:|---------:|\n";
  for (std::size_t i = 0; i < all.size(); ++i) {
    const ChecksFigures& c = all[i].checks;
    const std::pair<const char*, const CheckFigures*> rows[] = {
        {"pages after a crash (read in order, quick)", &c.pages},
        {"tables against their indexes", &c.tables},
        {"the pending copy's full check", &c.copy},
        {"the stop copy's check of its pages", &c.stop},
        {"the whole start-up clean-up", &c.cleanup}};
    for (const auto& [what, figures] : rows)
      if (figures->ms >= 0)
        std::cout << fmt::format("| {:>7} | {:<42} | {:>9.0f} | {:>7.1f} | {:>8.1f} |\n", sizes[i], what, figures->ms,
                                 figures->peak_mb, figures->grew_mb);
  }
  std::cout << "\nPeak resident size of the serving process, the slowest session's (goal: at most 300 MB at 1M, "
               "the checks included):\n";
  for (std::size_t i = 0; i < all.size(); ++i) {
    const StartFigures& peak = all[i].peak();
    std::cout << fmt::format(
        "- {}: {:.0f} MB, of which SQLite held at most {:.0f} MB{}\n", sizes[i], peak.peak_mb, peak.sqlite_mb,
        sizes[i] >= 1'000'000 ? (peak.peak_mb <= 300 ? " (goal 300 MB: met)" : " (goal 300 MB: missed)") : "");
  }
  if (all.size() >= 2) {
    // What SQLite holds is mostly its connections' page caches, whose sizes are chosen: the goal
    // allows them beside twice the smaller library's figure.
    const StartFigures& small = all.front().peak();
    const StartFigures& large = all.back().peak();
    const double allowed = 2 * small.peak_mb + large.sqlite_mb;
    const double without = small.peak_mb - small.sqlite_mb > 0
                               ? (large.peak_mb - large.sqlite_mb) / (small.peak_mb - small.sqlite_mb)
                               : 0.0;
    std::cout << fmt::format(
        "- {} against {}: {:.2f} x ({:.2f} x without SQLite's memory); goal: at most 2 x plus the page caches, "
        "{:.0f} MB ({})\n",
        sizes.back(), sizes.front(), small.peak_mb > 0 ? large.peak_mb / small.peak_mb : 0.0, without, allowed,
        large.peak_mb <= allowed ? "met" : "missed");
  }
  std::cout << "\nWindow on the screen, the slowest of the sessions (goal: within 1 s at every start):\n";
  for (std::size_t i = 0; i < all.size(); ++i) {
    const SizeFigures& f = all[i];
    double slowest = 0;
    for (const StartFigures* s : {&f.first, &f.after_start, &f.browse, &f.write, &f.last, &f.crash, &f.after_crash})
      slowest = std::max(slowest, s->window_ms);
    std::cout << fmt::format("- {}: {:.0f} ms ({})\n", sizes[i], slowest, slowest <= 1000 ? "met" : "missed");
  }
  // The start after a crash beside the clean start of the same library.
  std::cout << "\nStart after a kill -9 (goal: at most 3 x the clean start + 5 s):\n";
  for (std::size_t i = 0; i < all.size(); ++i) {
    const SizeFigures& f = all[i];
    const double clean = f.last.start_ms();
    std::cout << fmt::format("- {}: {:.0f} ms against a clean start of {:.0f} ms: {:.2f} x, goal {:.0f} ms ({})\n",
                             sizes[i], f.after_crash.start_ms(), clean,
                             clean > 0 ? f.after_crash.start_ms() / clean : 0.0, 3 * clean + 5000,
                             f.after_crash.start_ms() <= 3 * clean + 5000 ? "met" : "missed");
  }
  return 0;
}
