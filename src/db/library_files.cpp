#include "db/library_files.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "platform/known_folders.hpp"

namespace orlix::db {

namespace fs = std::filesystem;

namespace {

fs::path with_extension(const fs::path& db_path, std::string_view extension) {
  fs::path p = db_path;
  p.replace_extension(extension);
  return p;
}

fs::path with_suffix(const fs::path& db_path, std::string_view suffix) {
  fs::path p = db_path;
  p += suffix;
  return p;
}

}  // namespace

std::expected<fs::path, std::string> get_db_path() {
  if (!platform::local_app_data_dir()) return std::unexpected(std::string("Failed to find local data directory"));
  auto dir = platform::orlix_data_dir();
  if (!dir) return std::unexpected("Failed to create Orlix directory: " + dir.error());
  return *dir / kLibraryFileName;
}

fs::path wal_path_for(const fs::path& db_path) { return with_extension(db_path, ".db-wal"); }
fs::path shm_path_for(const fs::path& db_path) { return with_extension(db_path, ".db-shm"); }
fs::path backup_path_for(const fs::path& db_path) { return with_extension(db_path, ".db.backup"); }
fs::path pending_backup_path_for(const fs::path& db_path) { return with_extension(db_path, ".db.backup.pending"); }
fs::path previous_backup_path_for(const fs::path& db_path) { return with_extension(db_path, ".db.backup.previous"); }
fs::path lock_path_for(const fs::path& db_path) { return with_suffix(db_path, ".lock"); }
fs::path clean_stop_path_for(const fs::path& db_path) { return with_suffix(db_path, ".clean-stop"); }
fs::path check_failed_path_for(const fs::path& db_path) { return with_suffix(db_path, ".check-failed"); }

fs::path temp_name_for(const fs::path& target) {
  fs::path tmp = target;
  tmp += fmt::format(".{}.tmp", ::getpid());
  return tmp;
}

bool is_temp_name_of(const std::string& name, const std::string& target) {
  if (!name.starts_with(target + ".") || !name.ends_with(".tmp")) return false;
  const std::string pid = name.substr(target.size() + 1, name.size() - target.size() - 5);
  return !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace orlix::db
