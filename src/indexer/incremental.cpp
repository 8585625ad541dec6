#include "indexer/incremental.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "paths/path_key.hpp"
#include "paths/path_utils.hpp"
#include "registry/registration.hpp"
#include "util/clock.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::indexer {

namespace {

enum class LinkFolder { Present, Missing };

// Only a folder that is plainly not there counts as gone; any other failure (a stale mount, a
// refused permission) must not empty the project.
std::expected<LinkFolder, std::string> probe_link_folder(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return LinkFolder::Present;
  const int err = errno;
  if (err == ENOENT || err == ENOTDIR) return LinkFolder::Missing;
  return std::unexpected(fmt::format("Failed to read OrlixLinkData folder: {}: {}", folder, std::strerror(err)));
}

std::optional<std::int64_t> stored_project_id(db::Connection& conn, const std::string& path) {
  auto st = conn.prepare("SELECT id FROM projects WHERE path = ?");
  if (!st) return std::nullopt;
  auto row = st->bind(1, path).step();
  if (!row || !*row) return std::nullopt;
  return st->column_int64(0);
}

bool stop_requested(const IncrementalOptions& o) { return o.stopping && o.stopping->load(); }

// The lock held for one pass: renewed by the pass's keep-alive, released at the end.
class PassLock {
 public:
  PassLock(db::Connection& conn, const IncrementalOptions& options) : conn_(conn), options_(options) {}
  PassLock(const PassLock&) = delete;
  PassLock& operator=(const PassLock&) = delete;
  // GCC 12 takes the held lock's name for maybe uninitialized where it inlines the optional's
  // destructor here: a false positive of its -Wmaybe-uninitialized (the optional is empty or whole).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  ~PassLock() { release(); }
#pragma GCC diagnostic pop

  // Takes the lock (ten tries): answers an error only for a lock held throughout.
  std::expected<void, std::string> take(const std::string& key, const std::string& name) {
    for (int attempt = 1; attempt <= 10; ++attempt) {
      auto got = db::take_project_lock(conn_, key, kProjectLockTtl, clock());
      if (!got) {
        log::err("[Incremental Index] ⚠️ Failed to acquire lock for '{}': {}. Proceeding without lock.", name,
                 got.error());
        return {};
      }
      if (*got) {
        held_ = **got;
        last_renewal_ = clock()();
        return {};
      }
      if (attempt == 10) break;
      log::out("[Incremental Index] ⏳ Project '{}' is locked by another process, waiting... ({}/{})", name, attempt,
               10);
      sleep(std::chrono::milliseconds(500 * attempt));
    }
    if (options_.gave_up_on_lock) *options_.gave_up_on_lock = true;
    return std::unexpected(
        fmt::format("Project '{}' is being processed by another operation. Please try again later.", name));
  }

  // Called between the pass's steps, never inside a transaction.
  std::expected<void, std::string> keep_alive() {
    if (stop_requested(options_)) return std::unexpected(std::string("Indexing stopped: the program is closing"));
    if (!held_) return {};
    const std::int64_t now = clock()();
    if (now - last_renewal_ < kLockRenewEvery / 2) return {};
    auto renewed = db::renew_project_lock(conn_, *held_, kProjectLockTtl, clock());
    // A failed write is tried again at the next call; the row still has most of its life.
    if (!renewed) return {};
    if (!*renewed) {
      std::string key = held_->key;
      held_.reset();
      return std::unexpected(fmt::format("Project lock lost: {}", key));
    }
    last_renewal_ = now;
    return {};
  }

  void release() {
    if (!held_) return;
    if (auto r = db::release_project_lock(conn_, *held_); !r)
      log::err("[ProjectLock] ⚠️ Failed to release lock for '{}': {}", held_->key, r.error());
    held_.reset();
  }

 private:
  db::LockClock clock() const { return options_.clock ? options_.clock : db::LockClock(orlix::clock::unix_seconds); }
  void sleep(std::chrono::milliseconds d) const {
    if (options_.sleep)
      options_.sleep(d);
    else
      std::this_thread::sleep_for(d);
  }

  db::Connection& conn_;
  const IncrementalOptions& options_;
  std::optional<db::HeldLock> held_;
  std::int64_t last_renewal_ = 0;
};

}  // namespace

std::string project_lock_key(const std::string& uproject_path) { return paths::folded_path_key(uproject_path); }

std::expected<IndexResult, std::string> index_project_incremental(
    db::Connection& conn, const std::string& uproject_path, const std::string& project_name,
    const std::optional<std::string>& engine_version, const AiHandles& ai, const IncrementalOptions& options) {
  const auto folder = registry::project_folder_of(uproject_path);
  const auto link_folder = registry::link_data_folder_of(uproject_path);
  if (uproject_path.empty() || !folder || !link_folder || *folder == uproject_path)
    return std::unexpected(std::string("Invalid project path"));
  if (!paths::path_reachable_with_timeout(uproject_path))
    return std::unexpected(std::string("Project path unreachable: network timeout or cooldown"));
  // The path may come from the export log, which any local program can write: only a real
  // project file is registered and rewritten.
  if (auto ok = registry::check_project_file(uproject_path); !ok) return std::unexpected(ok.error());

  const auto not_found = [&] {
    return std::unexpected(fmt::format("OrlixLinkData folder not found: {}", *link_folder));
  };
  auto presence = probe_link_folder(*link_folder);
  if (!presence) return std::unexpected(presence.error());
  std::optional<std::int64_t> gone_project;
  if (*presence == LinkFolder::Missing) {
    gone_project = stored_project_id(conn, uproject_path);
    if (!gone_project) return not_found();
  }

  PassLock lock(conn, options);
  if (auto taken = lock.take(project_lock_key(uproject_path), project_name); !taken)
    return std::unexpected(taken.error());

  if (gone_project) {
    // Looked at again under the lock: another pass may have seen the folder come back.
    presence = probe_link_folder(*link_folder);
    if (!presence) return std::unexpected(presence.error());
    if (*presence == LinkFolder::Missing) {
      const std::uint64_t n = ORLIX_TRY(delete_project_assets(conn, *gone_project));
      if (n == 0) return not_found();
      log::out("[Incremental Index] 🗑️ OrlixLinkData removed for '{}', deleted {} assets from DB", project_name,
               n);
      IndexResult result;
      result.project_name = project_name;
      result.deleted = n;
      return result;
    }
  }

  PassOptions pass;
  pass.keep_alive = [&lock] { return lock.keep_alive(); };
  return index_project_assets(conn, uproject_path, project_name, engine_version, ai, *link_folder, pass);
}

}  // namespace orlix::indexer
