#include "indexer/pass_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace orlix::indexer {
namespace {

// A folder below the root: never through a link at its name.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::int64_t mtime_millis(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

}  // namespace

std::expected<void, std::string> walk_link_data(const std::string& root_path, const WalkEvents& events) {
  DIR* root = ::opendir(root_path.c_str());
  if (root == nullptr)
    return std::unexpected("Failed to read OrlixLinkData folder: " +
                           std::error_code(errno, std::generic_category()).message());
  // A folder still to list: its path, and its parent's descriptor with its name there.
  struct Pending {
    std::string path;
    DIR* dir = nullptr;
    std::shared_ptr<const platform::UniqueFd> parent;
    std::string name;
  };
  std::vector<Pending> pending;
  pending.push_back({root_path, root, nullptr, {}});
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    const std::string folder = std::move(next.path);
    DIR* dir = next.dir;
    if (dir == nullptr && next.parent) {
      const int fd = ::openat(next.parent->get(), next.name.c_str(), kFolderFlags);
      if (fd >= 0) {
        dir = ::fdopendir(fd);
        if (dir == nullptr) ::close(fd);
      }
    } else if (dir == nullptr) {
      // Its parent's descriptor could not be had: by its path, as the root is.
      dir = ::opendir(folder.c_str());
    }
    next.parent.reset();
    if (dir == nullptr) {
      events.unlisted(folder);
      continue;
    }
    if (auto r = events.before_folder(); !r) {
      ::closedir(dir);
      return r;
    }
    // The folder's own descriptor for its records and its folders, taken once it holds one.
    std::shared_ptr<const platform::UniqueFd> self;
    bool tried = false;
    auto descriptor = [&]() -> const std::shared_ptr<const platform::UniqueFd>& {
      if (!tried) {
        tried = true;
        const int fd = ::fcntl(::dirfd(dir), F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) self = std::make_shared<const platform::UniqueFd>(fd);
      }
      return self;
    };
    // The folder's pictures come from this listing too: it is listed once per pass however
    // many records it holds.
    FolderPictures pictures{.listed = true, .pictures = {}};
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        // A listing cut short may have missed records: keep the folder's assets.
        if (errno != 0) {
          events.unlisted(folder);
        } else {
          std::string key = folder;
          while (key.size() > 1 && key.ends_with('/')) key.pop_back();
          events.listed(std::move(key), std::move(pictures));
        }
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      add_picture_entry(pictures, folder, *entry);
      std::string full = folder;
      if (!full.ends_with('/')) full += '/';
      full += name;
      // Looked up beside the listing's own descriptor: the folder's path is not walked again
      // for each of its entries.
      bool is_dir = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat lst {};
        is_dir = ::fstatat(::dirfd(dir), entry->d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(lst.st_mode);
      }
      // ".json" alone is a hidden file without an extension, as the watchers see it too.
      if (name.size() > 5 && name.ends_with(".json") && name != "orlix_id.json") {
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0) {
          events.record({full, mtime_millis(st), descriptor()});
        } else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
          events.unreadable(full);
        }
      }
      if (is_dir) {
        pending.push_back({std::move(full), nullptr, descriptor(), std::string(name)});
      }
    }
    ::closedir(dir);
    if (auto r = events.after_folder(); !r) return r;
  }
  return {};
}

}  // namespace orlix::indexer
