/*
 * Reads the kernel's mount table, either as a list of mount points or to find the file-system type
 * behind one path. The list can be swapped for a supplied source, kept under a mutex; the type
 * lookup reads the real table regardless. Both decode the escaped mount point before using it.
 */
#include "platform/mounts.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

namespace orlix::platform {

namespace {
// Guards g_source.
std::mutex g_mutex;
std::function<std::vector<std::string>()> g_source;

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash counts only with three octal digits after it, else it is copied as it stands.
    // \040 gives 4 * 8 + 0 = 32, a blank.
    if (field[i] == '\\' && i + 3 < field.size()) {
      int v = 0;
      bool ok = true;
      for (std::size_t k = 1; k <= 3; ++k) {
        char c = field[i + k];
        if (c < '0' || c > '7') ok = false;
        v = v * 8 + (c - '0');
      }
      if (ok) {
        out.push_back(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<std::string> read_mountinfo() {
  std::vector<std::string> points;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, mount_point;
    if (fields >> id >> parent >> dev >> root >> mount_point) points.push_back(unescape(mount_point));
  }
  return points;
}
}  // namespace

std::string mount_type_of(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  std::string best_point;
  std::string best_type;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    if (!(fields >> id >> parent >> dev >> root >> point)) continue;
    // The number of optional fields before the dash varies, so the type is found by the separator
    // and not by counting fields.
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type;
    tail >> type;
    point = unescape(point);
    // The added slash keeps /mnt/ab from counting as below /mnt/a.
    const bool under = point == "/" || path == point || path.starts_with(point + "/");
    // On equal length the later line wins: a mount placed over another hides it.
    if (under && point.size() >= best_point.size()) {
      best_point = point;
      best_type = type;
    }
  }
  return best_type;
}

std::vector<std::string> current_mount_points() {
  std::function<std::vector<std::string>()> source;
  {
    // Copied under the lock but called outside it, so a source may itself replace the source
    // without deadlock.
    std::lock_guard lock(g_mutex);
    source = g_source;
  }
  return source ? source() : read_mountinfo();
}

void set_mount_table_source(std::function<std::vector<std::string>()> source) {
  std::lock_guard lock(g_mutex);
  g_source = std::move(source);
}

}  // namespace orlix::platform
