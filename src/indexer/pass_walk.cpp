#include "indexer/pass_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace orlix::indexer {
namespace {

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
  std::vector<std::pair<std::string, DIR*>> pending{{root_path, root}};
  while (!pending.empty()) {
    auto [folder, dir] = pending.back();
    pending.pop_back();
    if (dir == nullptr) dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
      events.unlisted(folder);
      continue;
    }
    if (auto r = events.before_folder(); !r) {
      ::closedir(dir);
      return r;
    }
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
          events.record({full, mtime_millis(st)});
        } else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
          events.unreadable(full);
        }
      }
      if (is_dir) pending.emplace_back(std::move(full), nullptr);
    }
    ::closedir(dir);
    events.after_folder();
  }
  return {};
}

}  // namespace orlix::indexer
