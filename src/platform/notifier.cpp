/*
 * Turns inotify events into change notifications on a thread of its own. Callers add watches from
 * their threads, while the notifier's thread waits in poll, maps each event's descriptor back to a
 * folder and calls the handler. The two maps are shared between them under one mutex, which is not
 * held while the handler runs. A new folder below a recursive watch is added by the same tree walk
 * that serves the first request. Destruction wakes the thread through an eventfd and joins it
 * before anything it uses is released.
 */
#include "platform/notifier.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace orlix::platform {

namespace fs = std::filesystem;

namespace {

// IN_ONLYDIR makes the kernel refuse a path that is not a folder.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_ONLYDIR;

std::string sys_error(int err) { return std::system_category().message(err); }

ChangeKind kind_of(std::uint32_t mask) {
  if (mask & IN_CREATE) return ChangeKind::Create;
  if (mask & IN_DELETE) return ChangeKind::Remove;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO)) return ChangeKind::Modify;
  return ChangeKind::Other;
}

}  // namespace

struct Notifier::Impl {
  int fd = -1;
  int wake = -1;
  NotificationHandler handler;
  // Guards folders and depths.
  mutable std::mutex mutex;
  std::unordered_map<int, fs::path> folders;   // watch descriptor -> folder
  std::unordered_map<int, WatchDepth> depths;  // watch descriptor -> how deep it watches
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      // Any write makes the eventfd readable and ends the endless poll in run. The join must come
      // before the closes, or the thread could poll a closed or reused descriptor.
      const std::uint64_t one = 1;
      (void)!::write(wake, &one, sizeof one);
      thread.join();
    }
    handler = nullptr;
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
  }

  // Adds one folder's watch; answers the descriptor.
  std::expected<int, int> add_one(const fs::path& folder, WatchDepth depth) {
    const int wd = ::inotify_add_watch(fd, folder.c_str(), kMask);
    if (wd < 0) return std::unexpected(errno);
    std::lock_guard lock(mutex);
    // The same folder reached again answers the same descriptor: kept once.
    folders.try_emplace(wd, folder);
    // Depth is only ever raised: a one-folder request on a folder already watched recursively
    // leaves it recursive.
    auto [it, inserted] = depths.try_emplace(wd, depth);
    if (!inserted && depth == WatchDepth::Recursive) it->second = depth;
    return wd;
  }

  // The folder and every folder below it; symbolic links are not followed, so a loop cannot
  // make the walk endless. `created` collects the files found (for a folder made after the
  // watch began). Answers the first errno that stops the walk (ENOSPC), or 0.
  int add_tree(const fs::path& root, std::vector<fs::path>* created) {
    // Each folder is watched before its entries are listed. Something made in between is then seen
    // by the walk, by an event or by both, so a file may be reported twice but does not slip
    // through.
    if (auto r = add_one(root, WatchDepth::Recursive); !r) return r.error();
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
      const auto status = it->symlink_status(ec);
      if (ec) break;
      if (fs::is_directory(status)) {
        if (auto r = add_one(it->path(), WatchDepth::Recursive); !r) {
          // Running out of watches would hit every further folder too, so it ends the walk; other
          // errors cost just this branch.
          if (r.error() == ENOSPC) return ENOSPC;
          it.disable_recursion_pending();  // vanished or unreadable: its changes are not seen
        }
      } else if (created != nullptr) {
        created->push_back(it->path());
      }
    }
    return 0;
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        handler(std::unexpected(sys_error(errno)));
        return;
      }
      // Tested before the inotify descriptor, so a stop request wins over events still queued.
      if (fds[1].revents != 0) return;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        handler(std::unexpected(n < 0 ? sys_error(errno) : std::string("inotify closed")));
        return;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
        // The name's length, padding included, varies by event: a 16-byte header with len 16 moves
        // on by 32, and one without a name by 16.
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        handle(*ev);
      }
    }
  }

  void handle(const inotify_event& ev) {
    // An overflow event carries descriptor -1, which is in no map, so it must be handled before
    // the lookup.
    if (ev.mask & IN_Q_OVERFLOW) {
      handler(std::unexpected(std::string("event queue overflowed: changes were lost")));
      return;
    }
    fs::path folder;
    bool rec = false;
    {
      // The lock ends with this block because the handler may call watch or watch_count, and
      // add_tree below takes the same mutex.
      std::lock_guard lock(mutex);
      auto it = folders.find(ev.wd);
      if (it == folders.end()) return;
      folder = it->second;
      rec = depths[ev.wd] == WatchDepth::Recursive;
      // The kernel sends this last for a watch that is gone; dropping the entries here keeps
      // watch_count right.
      if (ev.mask & IN_IGNORED) {
        folders.erase(ev.wd);
        depths.erase(ev.wd);
        return;
      }
    }
    // A deleted folder whose parent is watched too is reported twice, here and by the parent's
    // IN_DELETE.
    if (ev.mask & IN_DELETE_SELF) {
      handler(ChangeEvent{ChangeKind::Remove, {folder}});
      return;
    }
    // An event about the watched folder itself has no name.
    const fs::path path = ev.len > 0 ? folder / ev.name : folder;
    handler(ChangeEvent{kind_of(ev.mask), {path}});
    // A folder made (or moved in) below a recursive watch joins it; what was written into it
    // before its watch existed is reported as created.
    if (rec && (ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO))) {
      std::vector<fs::path> created;
      if (add_tree(path, &created) == ENOSPC) handler(std::unexpected(fmt_watch_error(path)));
      for (auto& p : created) handler(ChangeEvent{ChangeKind::Create, {std::move(p)}});
    }
  }

  static std::string fmt_watch_error(const fs::path& path) {
    return "cannot watch " + path.string() + ": " + sys_error(ENOSPC);
  }
};

Notifier::Notifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Notifier::~Notifier() = default;

std::expected<std::unique_ptr<Notifier>, std::string> Notifier::create(NotificationHandler handler) {
  auto impl = std::make_unique<Impl>();
  impl->fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (impl->fd < 0) return std::unexpected(sys_error(errno));
  impl->wake = ::eventfd(0, EFD_CLOEXEC);
  if (impl->wake < 0) return std::unexpected(sys_error(errno));
  impl->handler = std::move(handler);
  // The thread keeps a plain pointer: moving the unique_ptr leaves the Impl where it is, and its
  // destructor joins the thread. The handler is set before the thread starts, so it needs no lock.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<Notifier>(new Notifier(std::move(impl)));
}

std::expected<void, std::string> Notifier::watch(const fs::path& folder, WatchDepth depth) {
  if (depth == WatchDepth::OneFolder) {
    if (auto r = impl_->add_one(folder, WatchDepth::OneFolder); !r) return std::unexpected(sys_error(r.error()));
    return {};
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(sys_error(errno));
  if (const int err = impl_->add_tree(folder, nullptr); err != 0) return std::unexpected(sys_error(err));
  return {};
}

std::size_t Notifier::watch_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->folders.size();
}

}  // namespace orlix::platform
