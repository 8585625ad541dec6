#include "doors/asset_scope.hpp"

#include <algorithm>
#include <system_error>

#include "platform/file_ops.hpp"
#include "util/ascii.hpp"

namespace orlix::doors {

namespace fs = std::filesystem;

bool is_picture_path(const fs::path& path) {
  static const std::unordered_set<std::string> kPictures{".png", ".jpg", ".jpeg", ".gif", ".webp",
                                                         ".bmp", ".tga", ".ico",  ".avif"};
  return kPictures.contains(ascii::to_lower(path.extension().string()));
}

void AssetScope::allow_dir(const fs::path& dir) {
  if (!dir.is_absolute()) return;
  std::error_code ec;
  fs::path real = fs::canonical(dir, ec);
  std::lock_guard lock(mutex_);
  if (ec) {
    // Every registration of a project allows its folder again; one entry per folder keeps the
    // look-ups of later picture requests from growing with each registration.
    fs::path normal = dir.lexically_normal();
    if (std::find(pending_.begin(), pending_.end(), normal) == pending_.end()) pending_.push_back(std::move(normal));
  } else
    roots_.insert(real.string());
}

bool AssetScope::inside(const fs::path& real) {
  std::lock_guard lock(mutex_);
  auto walk = [&] {
    for (fs::path p = real.parent_path(); !p.empty(); p = p.parent_path()) {
      if (roots_.contains(p.string())) return true;
      if (p == p.root_path()) break;
    }
    return false;
  };
  if (walk()) return true;
  // Folders that appeared since they were allowed join the real roots now.
  bool moved = false;
  for (auto it = pending_.begin(); it != pending_.end();) {
    std::error_code ec;
    fs::path r = fs::canonical(*it, ec);
    if (!ec) {
      roots_.insert(r.string());
      it = pending_.erase(it);
      moved = true;
    } else {
      ++it;
    }
  }
  return moved && walk();
}

bool AssetScope::allows(const std::string& path) {
  fs::path p(path);
  if (!p.is_absolute() || !is_picture_path(p)) return false;
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  if (ec || !is_picture_path(real) || !fs::is_regular_file(real, ec)) return false;
  return inside(real);
}

AssetResponse AssetScope::serve(const std::string& path) {
  fs::path p(path);
  if (!p.is_absolute() || !is_picture_path(p)) return {403, {}, {}};
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  if (ec) {
    // Tell "missing" only for paths whose folder is inside the scope, so the protocol does not
    // reveal what exists elsewhere.
    fs::path parent = fs::canonical(p.parent_path(), ec);
    if (!ec && inside(parent / p.filename())) return {404, {}, {}};
    return {403, {}, {}};
  }
  if (!is_picture_path(real) || !inside(real) || !fs::is_regular_file(real, ec)) return {403, {}, {}};
  // Opened without blocking: a FIFO put in place of the picture since the test above is
  // refused. The door reads the file a piece at a time.
  auto file = platform::OpenedFile::open(real);
  if (!file) return {404, {}, {}};
  return {200, {}, std::string(mime_type_for(real.string())), std::move(*file)};
}

}  // namespace orlix::doors
