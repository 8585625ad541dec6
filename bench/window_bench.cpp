// The application's start and close in its window on generated libraries of 10,000 and
// 1,000,000 assets (the sample library mode). Each start runs in a process of its own, as the
// program does: the database's start (health check, initialisation, pool), the window with its
// page loaded, the first page of 200 assets answered to the page, then a close as the user
// closes the window: how long until the window is off the screen (watched on a connection of
// its own to the display), until the close's backups are done, and until the process has ended.
// The first start of a library runs the full integrity check; the next, after that clean stop,
// needs none. Goals: the window gone within a second of the close; the start after a clean stop
// at 1M at most 3 times that at 10k.
//
//   xvfb-run -a build/bench/bench_window [--assets N ...] [--dir DIR]   (DIR/window-N/Orlix/orlix.db is
//   filled when missing, else used as it is)
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "doors/window_door.hpp"
#include "paths/path_utils.hpp"
#include "registry/project_files.hpp"
#include "sample_library_fill.hpp"
#include "temp_env.hpp"

// Last: the X headers define names (Status, None, Bool) as macros.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

namespace fs = std::filesystem;
using namespace orlix;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double monotonic_ms() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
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

// The first page as the page asks for it, through the window door: its item count.
std::string first_page_from_the_page(WebKitWebView* view) {
  struct Result {
    bool done = false;
    std::string json, error;
  } result;
  webkit_web_view_call_async_javascript_function(
      view,
      "const a = await window.webkit.messageHandlers.orlix.postMessage({kind: 'invoke', cmd: 'page', args: "
      "{request: {limit: 200}}}); return a.ok ? {items: a.ok.items.length, total: a.ok.total} : {err: a.err};",
      -1, nullptr, nullptr, nullptr, nullptr,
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
  if (!pump_until([&] { return result.done; }, 600)) throw std::runtime_error("the first page never came");
  if (!result.error.empty()) throw std::runtime_error(result.error);
  return result.json;
}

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
  const auto start = Clock::now();
  auto shell = std::make_unique<shell::Shell>();
  app::start_core(*shell);
  const auto core = Clock::now();
  if (!doors::WindowDoor::init_toolkit()) throw std::runtime_error("no display");
  auto context = app::build_app_context(doors::embedded_table());
  double close_at = 0;
  {
    doors::WindowDoor door(*shell, *context.files);
    door.set_asset_handler(app::asset_handler(*shell));
    door.set_window_event_handler([&](const std::string&, doors::WindowEvent e) { app::on_window_event(*shell, e); });
    if (auto r = app::app_setup(*shell, &door, context); !r) throw std::runtime_error(r.error());
    bool loaded = false;
    g_signal_connect(door.view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                       if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                     }),
                     &loaded);
    if (!pump_until([&] { return loaded; }, 120)) throw std::runtime_error("the page did not load");
    const auto page_loaded = Clock::now();
    const std::string page = first_page_from_the_page(door.view());
    const auto first_page = Clock::now();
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
    const std::string line = fmt::format("{:.0f} {:.0f} {:.0f} {:.0f} {:.0f} {:.3f} {}", ms_between(start, core),
                                         ms_between(core, page_loaded), ms_between(page_loaded, first_page),
                                         gone > 0 ? gone - close_at : -1, loop_ended - close_at, close_at, page);
    if (fd_text != nullptr) (void)!::write(std::atoi(fd_text), line.data(), line.size());
  }
  app::stop_core(*shell);
  shell.reset();
  return 0;
}

struct StartFigures {
  double core_ms = 0, page_load_ms = 0, first_page_ms = 0, gone_ms = 0, backups_ms = 0, ended_ms = 0;
  std::string page;
};

// One start in a process of its own, under `app_data`.
StartFigures run_child(const fs::path& app_data) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    setenv("LOCALAPPDATA", app_data.c_str(), 1);
    setenv("ORLIX_BENCH_ANSWER_FD", std::to_string(fds[1]).c_str(), 1);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execl(self.c_str(), self.c_str(), "--child", nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  const std::string answer = bench::read_to_end(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double ended = monotonic_ms();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty())
    throw std::runtime_error("the start failed: " + answer);
  StartFigures f;
  double close_at = 0;
  std::istringstream in(answer);
  in >> f.core_ms >> f.page_load_ms >> f.first_page_ms >> f.gone_ms >> f.backups_ms >> close_at;
  std::getline(in, f.page);
  f.ended_ms = ended - close_at;
  return f;
}

void fill(const fs::path& app_data, std::int64_t assets) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    setenv("LOCALAPPDATA", app_data.c_str(), 1);
    test::QuietStdout quiet;
    auto conn = db::init_db({.find_project_preview = registry::find_project_preview,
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
  std::cout << fmt::format("| {:<28} | {:>9.0f} | {:>9.0f} | {:>10.0f} | {:>9.0f} | {:>9.0f} | {:>9.0f} | {} |\n", what,
                           f.core_ms, f.page_load_ms, f.first_page_ms, f.gone_ms, f.backups_ms, f.ended_ms,
                           f.page);
}

}  // namespace

int main(int argc, char** argv) {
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
  std::cout << "# Start and close in the window\n\n"
               "| library                      |  core ms | page load | first page |  gone ms | backups ms | ended ms | first page answer |\n"
               "|------------------------------|---------:|----------:|-----------:|---------:|-----------:|---------:|---|\n";
  std::vector<double> clean_starts;
  for (const auto n : sizes) {
    // A library left by an earlier run (or by `sample_exports --library N` under that folder)
    // is used again; its clean-stop record goes, so that the first start checks it in full.
    const fs::path app_data = work / fmt::format("window-{}", n);
    const fs::path library = app_data / "Orlix" / "orlix.db";
    if (fs::exists(library)) {
      fs::remove(library.string() + ".clean-stop");
    } else {
      fs::create_directories(app_data);
      const auto filling = Clock::now();
      fill(app_data, n);
      std::cerr << fmt::format("{} assets filled in {:.1f} s\n", n, ms_between(filling, Clock::now()) / 1000);
    }
    print(fmt::format("{} first start", n), run_child(app_data));
    StartFigures best;
    for (int r = 0; r < 3; ++r) {
      const StartFigures f = run_child(app_data);
      if (r == 0 || f.core_ms + f.page_load_ms < best.core_ms + best.page_load_ms) best = f;
    }
    print(fmt::format("{} after a clean stop", n), best);
    clean_starts.push_back(best.core_ms + best.page_load_ms);
  }
  if (clean_starts.size() >= 2)
    std::cout << fmt::format(
        "\nstart after a clean stop (core and page load) at {}: {:.2f} x that at {} (goal: at most 3 x); the window "
        "goal: gone within 1000 ms of the close\n",
        sizes.back(), clean_starts.back() / clean_starts.front(), sizes.front());
  return 0;
}
