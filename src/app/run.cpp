#include "app/run.hpp"

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/context.hpp"
#include "app/startup.hpp"
#include "shell/app_state.hpp"
#include "shell/serve.hpp"
#include "shell/shell.hpp"
#include "util/log.hpp"

namespace orlix::app {

namespace {

struct Options {
  bool serve = false;
  int port = 0;
};

[[noreturn]] void usage_error(std::string_view why) {
  log::err("orlix: {}", why);
  log::err("usage: orlix [--serve] [--port N]");
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--serve") {
      o.serve = true;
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

int serve(shell::Shell& shell, const AppContext& context, const Options& options) {
  shell::LoopbackDoor door(shell, *context.files, shell::ServeOptions{.port = options.port, .token = {}});
  door.set_asset_handler(asset_handler(shell));
  auto bound = door.bind();
  if (!bound) {
    log::err("[Orlix] ❌ {}", bound.error());
    return 101;
  }
  // Signals end the serve loop; they are blocked in every thread and awaited by one.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  std::thread([set, &door]() mutable {
    int sig = 0;
    sigwait(&set, &sig);
    door.stop();
  }).detach();
  app_setup_serve(shell);
  log::out("Orlix View serving at {}", door.url());
  bool ok = door.run();
  on_exit_serve(shell);
  return ok ? 0 : 101;
}

}  // namespace

int run(int argc, char** argv) {
  Options options = parse_options(argc, argv);

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto shell = std::make_unique<shell::Shell>();
  start_core(*shell);

  AppContext context = build_app_context_on_thread(shell::embedded_table());
  return serve(*shell, context, options);
}

}  // namespace orlix::app
