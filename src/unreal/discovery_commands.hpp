#pragma once
// The commands of project discovery, the streaming scan, running editors and indexing of all
// projects, with the scan events; and the running background scans, stopped before shutdown.
#include <condition_variable>
#include <mutex>

#include "shell/command.hpp"

namespace orlix::shell {
struct AppState;
}

namespace orlix::unreal {

// The background scans that run now. Stopping cancels every registered scan and waits until
// each has ended; after it no new one starts.
class ScanJobs {
 public:
  bool begin();
  void end();
  void stop(shell::AppState& state);

 private:
  // Guards running_ and stopping_.
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
  bool stopping_ = false;
};

const shell::CommandTable& discovery_commands();

}  // namespace orlix::unreal
