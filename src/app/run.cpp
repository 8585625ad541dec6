#include "app/run.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/context.hpp"
#include "app/events.hpp"
#include "app/startup.hpp"
#include "db/startup.hpp"
#include "db/file.hpp"
#include "db/library_lock.hpp"
#include "db/stop_progress.hpp"
#include "shell/app_state.hpp"
#include "doors/process_restart.hpp"
#include "doors/serve.hpp"
#include "shell/shell.hpp"
#include "doors/single_instance.hpp"
#include "doors/window_door.hpp"
#include "organize/long_change.hpp"
#include "unreal/import_commands.hpp"
#include "unreal/open_editors.hpp"
#include "unreal/scan_job.hpp"
#include "util/log.hpp"

namespace orlix::app {

namespace {

struct Options {
  bool serve = false;
  int port = 0;
  Library library = Library::Kept;
};

constexpr std::string_view kUsage =
    "usage: orlix [--serve] [--port N]\n"
    "       orlix --new-library [--serve] [--port N]\n"
    "       orlix --help | --version\n"
    "\n"
    "Orlix View keeps one library of the assets that Unreal Engine projects export. It opens its\n"
    "window, or serves its interface on 127.0.0.1 when there is no display or when asked to.\n"
    "\n"
    "  --serve        serve the interface over HTTP on 127.0.0.1 and print the address to open\n"
    "  --port N       serve on port N (1 to 65535) instead of a free one\n"
    "  --new-library  start a new, empty library: every earlier file of the library is moved into\n"
    "                 a dated folder beside it, and none is removed\n"
    "  -h, --help     print this help and exit\n"
    "  -v, --version  print the version and exit\n";

// Writes all of `text` to `stream`; a closed pipe is no reason to report anything.
void write_text(std::FILE* stream, std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stream);
  (void)std::fflush(stream);
}

[[noreturn]] void usage_error(std::string_view why) {
  log::err("orlix: {}", why);
  write_text(stderr, kUsage);
  std::exit(2);
}

// Help and version are answered before anything else runs: nothing is opened or created.
Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      write_text(stdout, kUsage);
      std::exit(0);
    } else if (a == "--version" || a == "-v") {
      write_text(stdout, fmt::format("orlix {}\n", program_version()));
      std::exit(0);
    } else if (a == "--serve") {
      o.serve = true;
    } else if (a == "--new-library") {
      o.library = Library::New;
    } else if (a == "--port") {
      if (i + 1 >= argc) usage_error("--port needs a number");
      char* end = nullptr;
      long p = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || p < 1 || p > 65535) usage_error("--port needs a number from 1 to 65535");
      o.port = static_cast<int>(p);
    } else {
      usage_error(fmt::format("unknown argument {}", a));
    }
  }
  return o;
}

// SIGINT, SIGTERM and SIGHUP (the terminal closed) end the event loop the way a user would. Libraries start threads of
// their own before `main` (the web engine's among them), so a blocked mask cannot be relied on: the handler only posts
// a semaphore, and one thread waits for it and stops the loop.
sem_t g_termination;

void post_termination(int) { sem_post(&g_termination); }

void on_termination_signal(std::function<void()> stop) {
  sem_init(&g_termination, 0, 0);
  struct sigaction action {};
  action.sa_handler = post_termination;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  std::thread([stop = std::move(stop)] {
    while (sem_wait(&g_termination) != 0) {
    }
    stop();
  }).detach();
}

// Every client of the loopback door holds a socket, and a page may keep hundreds of slow or
// streaming ones open; the usual soft limit of 1024 descriptors would stop new connections
// long before the door's thread is busy.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

// Forgets the door's way of ending its loop when the door goes, on every way out.
struct ForgetStopLoop {
  doors::ProcessRestart& restart;
  ~ForgetStopLoop() { restart.set_stop_loop(nullptr); }
};

int serve(shell::Shell& shell, const AppContext& context, const Options& options,
          const std::optional<doors::Handover>& handover, doors::ProcessRestart& restart) {
  // A library that could not be restored is not served: the cause is on standard error.
  if (auto session = shell.try_state<db::LibrarySession>(); session && session->closed()) return 1;
  // After a restart the page's address and cookie stay good: the same port and token.
  doors::ServeOptions serve_options{.port = handover ? handover->port : options.port,
                                    .token = handover ? handover->token : std::string()};
  doors::LoopbackDoor door(shell, *context.files, serve_options);
  raise_open_file_limit();
  door.set_asset_handler(asset_handler(shell));
  auto bound = door.bind();
  if (!bound) {
    log::err("[Orlix] ❌ {}", bound.error());
    return 101;
  }
  // A long change under way ends at its next part, so that its call answers before the door goes.
  auto stop_serving = [&door] {
    organize::cut_long_changes_short();
    door.stop();
  };
  on_termination_signal(stop_serving);
  restart.set_handover(doors::Handover{door.port(), door.token()});
  restart.set_stop_loop(stop_serving);
  ForgetStopLoop forget{restart};
  if (auto r = app_setup(shell, nullptr, context); !r) {
    log::err("[Orlix] ❌ error while running the application: {}", r.error());
    return 101;
  }
  log::out("Orlix View serving at {}", door.url());
  bool ok = door.run();
  on_serve_stopped(shell);
  return ok ? 0 : 101;
}

// Answers a later start on the session bus while this process stops (see StopService); it lives
// until the process ends.
doors::StopService& stop_service() {
  static doors::StopService service;
  return service;
}

// How long a running start has to answer a later one that asks it for its window.
constexpr std::chrono::milliseconds kRaiseAnswerWithin{1000};
// How long a start that has no session bus to ask waits for the library's lock before it says
// that another Orlix View is using the library.
constexpr std::chrono::milliseconds kLoneLockWait{1000};

// This start cannot open a window: the reason on standard error and in a dialog.
int refuse_window(const std::string& text) {
  log::err("[Orlix] ❌ Cannot start: {}", text);
  doors::refusal_dialog("Orlix View cannot start", text);
  return 101;
}

// What the window's start told the page last while the library opened, for a page that loads
// after it was told ("app-ready"); none once the library is open.
struct StartShown {
  // Guards last, open and page_ready.
  std::mutex mutex;
  std::optional<db::CheckNotice> last;
  bool open = false;
  bool page_ready = false;  // the page said "app-ready" before the listeners of the open library were there
};

void show_start(shell::Shell& shell, StartShown& shown, const db::CheckNotice& notice) {
  {
    std::lock_guard lock(shown.mutex);
    if (shown.open) return;
    shown.last = notice;
  }
  (void)shell::emit_event(shell, kLibraryCheck, LibraryCheck{notice.state, notice.text});
}

// Whether the window's loop runs, so that work handed to it from the start's thread is done.
std::atomic<bool> g_window_loop{false};
// The window while it shows (on the toolkit's thread only): what a dialog of the start stands over.
GtkWidget* g_main_window = nullptr;
// The start waits for another process's stop to give the library up: nothing of it is open, so a
// window closed meanwhile ends the process at once.
std::atomic<bool> g_waiting_for_library{false};
// The start holds the library's lock (its session may not be there yet).
std::atomic<bool> g_holding_library{false};

// A fatal failure while the window shows: told in a dialog over the window, then the process ends
// as any fatal start-up failure does. Nothing of the library is open yet.
[[noreturn]] void fatal_in_window(const std::string& text) {
  auto shown = std::make_shared<std::promise<void>>();
  std::future<void> closed = shown->get_future();
  if (g_window_loop) {
    doors::WindowDoor::on_gtk_thread([text, shown] {
      doors::show_refusal(g_main_window, "Orlix View cannot start", text, [shown] { shown->set_value(); });
    });
    // The window closed meanwhile: standard error alone tells it.
    while (closed.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout && g_window_loop) {
    }
  }
  std::fflush(nullptr);
  ::_exit(101);
}

// What a window's start holds before it builds anything: the application id on the session bus
// and, when it could be had at once, the library's lock.
struct WindowClaim {
  doors::SingleInstance single;
  std::shared_ptr<db::LibraryLock> lock;
};

// One window per user: a start while one runs raises that one's window and ends. Answers the exit
// code when this start ends here.
std::optional<int> claim_window(WindowClaim& claim) {
  claim.single = doors::SingleInstance::claim(kAppIdentifier, kRaiseAnswerWithin);
  if (claim.single.outcome() == doors::SingleInstance::Outcome::Raised) {
    log::out("[Orlix] 🪟 Orlix View is already running: its window was raised");
    return 0;
  }
  if (claim.single.outcome() == doors::SingleInstance::Outcome::Refused) return refuse_window(claim.single.text());
  // Without a bus to ask, the library's lock tells whether another start is using it: one that
  // says it is stopping is waited for (with a card), one that runs is refused.
  if (auto path = db::get_db_path()) {
    auto taken = db::LibraryLock::acquire(*path, claim.single.on_bus() ? std::chrono::milliseconds(0) : kLoneLockWait);
    if (taken) {
      claim.lock = std::make_shared<db::LibraryLock>(std::move(*taken));
    } else if (!claim.single.on_bus() && taken.error().starts_with("Another Orlix View") &&
               !db::LibraryLock::stopping_text(*path)) {
      return refuse_window(taken.error());
    }
    // Otherwise the start says why in its own words, or waits (with a card) for a start that is
    // still stopping.
  }
  return std::nullopt;
}

// How long a holder of the library that does not say it is stopping may stay silent before a
// waiting start refuses: a process between its window's close and its first words.
constexpr std::chrono::milliseconds kSilentHolder{3000};
// How often a waiting start looks at the library's lock and at what its holder says.
constexpr std::chrono::milliseconds kWaitLook{100};

// Waits, however long, for another process that is stopping to give the library up, telling its
// words in the card (`tell`) and asking it once on the session bus to hurry. Answers the lock;
// none when the start is to go on without it (start_database then says why in its own words).
// A holder that does not say it stops (an Orlix View serving its interface) is refused.
std::shared_ptr<db::LibraryLock> wait_for_library(const std::function<void(const std::string&)>& tell) {
  auto path = db::get_db_path();
  if (!path) return nullptr;
  g_waiting_for_library = true;
  bool hurried = false;
  bool logged = false;
  bool silent = false;
  auto silent_since = std::chrono::steady_clock::now();
  std::string last_told;
  for (;;) {
    auto taken = db::LibraryLock::acquire(*path, std::chrono::milliseconds(0));
    if (taken || !taken.error().starts_with("Another Orlix View")) {
      g_waiting_for_library = false;
      if (logged) log::out("[Orlix] 🔓 The other Orlix View gave the library up: it opens now");
      return taken ? std::make_shared<db::LibraryLock>(std::move(*taken)) : nullptr;
    }
    const auto now = std::chrono::steady_clock::now();
    if (auto text = db::LibraryLock::stopping_text(*path)) {
      silent = false;
      if (!logged) {
        log::out("[Orlix] ⏳ Another Orlix View is stopping; the library opens as soon as it is free");
        logged = true;
      }
      if (*text != last_told) {
        tell(*text);
        last_told = *text;
      }
      if (!hurried && doors::ask_stop_to_hurry(kAppIdentifier, std::chrono::milliseconds(500))) {
        log::out("[Orlix] ⏩ The stopping Orlix View was asked to hurry");
        hurried = true;
      }
    } else if (!silent) {
      silent = true;
      silent_since = now;
    } else if (now - silent_since >= kSilentHolder) {
      g_waiting_for_library = false;
      log::err("[Orlix] ❌ Cannot start: {}", taken.error());
      fatal_in_window(taken.error());
    }
    std::this_thread::sleep_for(kWaitLook);
  }
}

int open_window(shell::Shell& shell, const AppContext& context, doors::ProcessRestart& restart, WindowClaim& claim,
                Library library) {
  doors::SingleInstance& single = claim.single;
  const std::shared_ptr<db::LibraryLock> lock = std::move(claim.lock);

  doors::WindowDoor door(shell, *context.files);
  // The window closes the way a user closes it (backups included); the new process opens its own.
  restart.set_stop_loop([&door] {
    doors::WindowDoor::on_gtk_thread([&door] {
      if (door.window() != nullptr) gtk_window_close(GTK_WINDOW(door.window()));
    });
  });
  ForgetStopLoop forget{restart};
  door.set_window_event_handler([&shell, &single](const std::string&, doors::WindowEvent e) {
    if (e == doors::WindowEvent::Destroyed) {
      g_main_window = nullptr;
      // A start from now on opens its own window beside this one's stop, and waits for the library,
      // reading what the stop does and asking it to hurry; told before the id goes.
      if (auto session = shell.try_state<db::LibrarySession>()) {
        session->announce_stop();
      } else if (g_holding_library) {
        // Closed while the library opens: the start goes on to its end, then stops.
        if (auto path = db::get_db_path()) db::LibraryLock::announce_stop_at(*path, "Orlix View is stopping");
      }
      stop_service().start(kAppIdentifier, [] {
        log::out("[Orlix] ⏩ A start waiting for the library asked this stop to hurry");
        db::hurry_stop();
      });
      single.release();
    }
    on_window_event(shell, e);
  });
  // The window shows at once; the page's calls wait until the core is ready, and its card tells
  // what the start does meanwhile.
  shell.hold_calls();
  auto shown = std::make_shared<StartShown>();
  (void)shell.events().listen(kAppReady.name, [&shell, shown](const Json&) {
    std::optional<db::CheckNotice> last;
    {
      std::lock_guard lock(shown->mutex);
      if (shown->open) return;
      shown->page_ready = true;
      last = shown->last;
    }
    if (last) (void)shell::emit_event(shell, kLibraryCheck, LibraryCheck{last->state, last->text});
  });
  log::out("[Orlix] 🏁 Початок .setup()");
  if (auto r = create_main_window(door, context); !r) {
    log::err("[Orlix] ❌ error while running the application: {}", r.error());
    return 101;
  }
  g_main_window = door.window();
  single.on_raise([&door](const std::string& startup_id) {
    if (door.window() != nullptr) doors::raise_window(GTK_WINDOW(door.window()), startup_id);
  });

  int code = 0;
  // This thread holds the loop's context from now on, before the start's thread can hand it
  // work: what that thread sends waits for the loop and runs on this thread, never on its own
  // (as it would while no thread holds the context: before the loop runs, and after it ends,
  // when the stop waits for the commands still running). The loop counts as running from here,
  // so that a failure the start meets at once is still shown in its dialog.
  (void)g_main_context_acquire(nullptr);
  g_window_loop = true;
  std::thread core([&shell, &door, &code, shown, lock, library] {
    const auto notice = [&shell, shown](const db::CheckNotice& n) { show_start(shell, *shown, n); };
    std::shared_ptr<db::LibraryLock> held = lock;
    if (!held) held = wait_for_library([&](const std::string& text) { notice({"opening", text}); });
    g_holding_library = held != nullptr;
    start_core(shell, CoreStart{.start_notice = notice,
                                .lock = held,
                                .on_fatal = fatal_in_window,
                                .library = library,
                                .first_page_wait = db::kFirstPageWait});
    // A window closed while the library opened: the stop that follows says what it does too.
    if (!g_window_loop)
      if (auto session = shell.try_state<db::LibrarySession>()) session->announce_stop();
    doors::WindowDoor::on_gtk_thread([&shell, &door, &code, shown] {
      // A window closed before the library opened leaves the rest undone; the stop follows.
      if (!g_window_loop) return;
      door.set_asset_handler(asset_handler(shell));
      if (auto r = finish_setup(shell); !r) {
        log::err("[Orlix] ❌ error while running the application: {}", r.error());
        code = 101;
        gtk_main_quit();
        return;
      }
      bool page_ready = false;
      {
        std::lock_guard lock(shown->mutex);
        shown->open = true;
        page_ready = shown->page_ready;
      }
      shell.open_calls();
      (void)shell::emit_event(shell, kLibraryCheck, LibraryCheck{"opened", "The library is open"});
      // The page loaded first: what its "app-ready" starts (the AI start-up pass, the check's
      // notice) starts now.
      if (page_ready) shell.emit(kAppReady.name, nullptr);
    });
  });
  // The toolkit's threads do not keep our signal mask, so the signals get real handlers
  // here that close the window the way a user would.
  auto close_main = +[](gpointer data) -> gboolean {
    auto* d = static_cast<doors::WindowDoor*>(data);
    if (d->window() != nullptr) gtk_window_close(GTK_WINDOW(d->window()));
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGINT, close_main, &door);
  g_unix_signal_add(SIGTERM, close_main, &door);
  g_unix_signal_add(SIGHUP, close_main, &door);
  door.run();
  g_window_loop = false;
  // Closed while waiting for another process's stop: nothing of the library is open here.
  if (g_waiting_for_library) {
    log::out("[Orlix] 🔒 The window closed while waiting for the library: nothing was opened");
    std::fflush(nullptr);
    ::_exit(0);
  }
  // A window closed while the library was still opening: the start ends before the stop.
  core.join();
  return code;
}

// The editor-side peers when the endpoints ask for other than the defaults: the plug-in's port,
// and the running editors narrowed to one folder (for the streaming scan, the open-project
// listing and the import's readiness alike).
void manage_unreal_peers(shell::Shell& shell, const EndpointSettings& endpoints) {
  if (endpoints.plugin_port == 0 && endpoints.open_editors_under.empty()) return;
  auto peers = std::make_shared<unreal::UnrealPeers>();
  if (endpoints.plugin_port != 0) peers->plugin_port = endpoints.plugin_port;
  if (!endpoints.open_editors_under.empty()) {
    unreal::ScanSources sources = unreal::machine_scan_sources();
    std::string under = unreal::canonicalize_path_string(endpoints.open_editors_under);
    if (!under.ends_with('/')) under += '/';
    auto open_inside = [roots = sources.roots, under] {
      if (!roots) return std::vector<unreal::OpenEditorProject>{};
      auto open = unreal::find_open_editor_projects(*roots);
      std::erase_if(open, [&](const unreal::OpenEditorProject& p) { return !p.path.starts_with(under); });
      return open;
    };
    sources.open_editors = open_inside;
    peers->open_editor_paths = [open_inside] {
      std::vector<std::string> paths;
      for (auto& editor : open_inside()) paths.push_back(std::move(editor.path));
      return paths;
    };
    shell.manage(std::make_shared<unreal::ScanSources>(std::move(sources)));
  }
  shell.manage(std::move(peers));
}

}  // namespace

int run(int argc, char** argv, const EndpointSettings& endpoints) {
  Options options = parse_options(argc, argv);

  signal(SIGPIPE, SIG_IGN);
  // Before anything can replace the file, and before any child could inherit the hand-over.
  auto executable = doors::resolve_executable();
  if (!executable) log::err("[Orlix] ⚠️ {}", executable.error());
  const auto handover = doors::take_handover();

  auto shell = std::make_unique<shell::Shell>();
  // The window when a display is there, the loopback door otherwise (or when asked for). The
  // window shows before the library opens; the loopback door opens it first.
  const bool window = !options.serve && doors::WindowDoor::init_toolkit();
  WindowClaim claim;
  if (window) {
    if (auto ended = claim_window(claim)) return *ended;
  } else {
    start_core(*shell, CoreStart{.library = options.library});
  }

  AppContext context = build_app_context_on_thread(doors::embedded_table(), endpoints);
  auto restart = std::make_shared<doors::ProcessRestart>();
  manage_shell_operations(*shell, context, executable.value_or(std::filesystem::path()), restart);
  manage_unreal_peers(*shell, endpoints);

  int code = window ? open_window(*shell, context, *restart, claim, options.library)
                    : serve(*shell, context, options, handover, *restart);
  stop_core(*shell);
  // A stop whose copy failed says so in the exit status.
  if (!stop_library(*shell) && code == 0) code = 1;
  if (!restart->requested()) return code;
  // Every thread of the shell ends before the image is replaced.
  shell.reset();
  if (!executable) return 101;
  log::out("[Orlix] 🔄 Restarting {}", executable->string());
  log::err("[Orlix] ❌ {}", doors::exec_again(*executable, argv, restart->handover()));
  return 101;
}

}  // namespace orlix::app
