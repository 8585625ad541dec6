#include "platform/dir_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orlix::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A folder being emptied: its descriptor, the name it has in the folder above, and the
// entries still to remove.
struct Level {
  DirFd fd;
  std::string name;
  std::vector<std::string> entries;
};

}  // namespace

std::expected<DirFd, std::error_code> open_dir(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return DirFd(fd);
}

std::expected<DirFd, std::error_code> open_subdir(int parent, const std::string& name) {
  // One component only: a name holding "/" would walk further without the per-step check.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const int fd = ::openat(parent, name.c_str(), kDirFlags);
  if (fd >= 0) return DirFd(fd);
  // Linux answers a link with ENOTDIR when O_DIRECTORY is asked too; a link is told apart.
  if (errno == ENOTDIR && entry_kind_at(parent, name) == EntryKind::Link)
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  return std::unexpected(last_error());
}

namespace {

// What a walk does at a folder that is missing: fails, or makes it.
enum class MissingFolder { Fail, Make };

// Walks `components` below `base` one at a time without following a link, making each missing
// folder first with `MissingFolder::Make`.
std::expected<DirFd, std::error_code> walk_dirs(int base, std::span<const std::string> components,
                                                MissingFolder missing) {
  const int first = ::openat(base, ".", kDirFlags);
  if (first < 0) return std::unexpected(last_error());
  DirFd current(first);
  for (const auto& name : components) {
    auto next = open_subdir(current.get(), name);
    if (missing == MissingFolder::Make && !next && next.error() == std::errc::no_such_file_or_directory) {
      if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(last_error());
      next = open_subdir(current.get(), name);
    }
    if (!next) return next;
    current = std::move(*next);
  }
  return current;
}

}  // namespace

std::expected<DirFd, std::error_code> open_dirs_at(int base, std::span<const std::string> components) {
  return walk_dirs(base, components, MissingFolder::Fail);
}

std::expected<DirFd, std::error_code> make_dirs_at(int base, std::span<const std::string> components) {
  return walk_dirs(base, components, MissingFolder::Make);
}

EntryKind entry_kind_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Missing;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  return EntryKind::Other;
}

std::expected<std::vector<std::string>, std::error_code> list_dir(int dir) {
  const int copy = ::openat(dir, ".", kDirFlags);
  if (copy < 0) return std::unexpected(last_error());
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    const auto err = last_error();
    ::close(copy);
    return std::unexpected(err);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return std::unexpected(std::error_code(err, std::generic_category()));
  return names;
}

std::expected<void, std::error_code> remove_tree_at(int parent, const std::string& name) {
  // A file, a link or anything else that is not a folder goes with one unlink.
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return std::unexpected(last_error());

  // A folder: emptied depth first without recursion, one descriptor per level open.
  std::vector<Level> stack;
  auto enter = [&](int dir, const std::string& child) -> std::expected<bool, std::error_code> {
    auto fd = open_subdir(dir, child);
    if (!fd) {
      // Exchanged for a link or a file since it was seen: that entry is removed, not entered.
      if (fd.error() == std::errc::too_many_symbolic_link_levels || fd.error() == std::errc::not_a_directory) {
        if (::unlinkat(dir, child.c_str(), 0) == 0 || errno == ENOENT) return false;
        return std::unexpected(last_error());
      }
      if (fd.error() == std::errc::no_such_file_or_directory) return false;
      return std::unexpected(fd.error());
    }
    auto names = list_dir(fd->get());
    if (!names) return std::unexpected(names.error());
    stack.push_back({std::move(*fd), child, std::move(*names)});
    return true;
  };
  if (auto entered = enter(parent, name); !entered)
    return std::unexpected(entered.error());
  else if (!*entered)
    return {};

  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.entries.empty()) {
      const std::string done = std::move(top.name);
      stack.pop_back();
      const int above = stack.empty() ? parent : stack.back().fd.get();
      if (::unlinkat(above, done.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        // Something was put in meanwhile: list it again and go on emptying.
        if (errno != ENOTEMPTY && errno != EEXIST) return std::unexpected(last_error());
        if (auto again = enter(above, done); !again) return std::unexpected(again.error());
      }
      continue;
    }
    const std::string child = std::move(top.entries.back());
    top.entries.pop_back();
    if (::unlinkat(top.fd.get(), child.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR && errno != EPERM) return std::unexpected(last_error());
    const int dir = top.fd.get();
    if (auto entered = enter(dir, child); !entered) return std::unexpected(entered.error());
  }
  return {};
}

std::filesystem::path path_through(int dir, const std::string& name) {
  return std::filesystem::path("/proc/self/fd") / std::to_string(dir) / name;
}

}  // namespace orlix::platform
