/*
 * Builds the paths of the files beside the library from the library's own path, and sorts names
 * found in its folder back into kinds. The two directions must agree: a suffix given out by a path
 * function needs its case in kind_of, or the file counts as Other and the listing leaves it out.
 * files_that_may_hold_library joins the name test with a look at the file's type and size, while
 * kind_of and may_hold_library never touch the disk. The rest creates the library file and takes
 * permissions away from others. No state is kept between calls.
 */
#include "db/library_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/known_folders.hpp"
#include "platform/unique_fd.hpp"

namespace orlix::db {

namespace fs = std::filesystem;

namespace {

// Swaps the last extension, so the new one has to repeat ".db": "orlix.db" with ".db-wal" gives
// "orlix.db-wal".
fs::path with_extension(const fs::path& db_path, std::string_view extension) {
  fs::path p = db_path;
  p.replace_extension(extension);
  return p;
}

// Appends to the whole name with += because / would start a new path component: "orlix.db" with
// ".lock" gives "orlix.db.lock".
fs::path with_suffix(const fs::path& db_path, std::string_view suffix) {
  fs::path p = db_path;
  p += suffix;
  return p;
}

std::string errno_text(int err) { return std::system_category().message(err); }

// Takes `bits` away from what `fd` holds, when the file is the caller's; answers the change.
std::optional<std::string> narrow(int fd, const std::string& name, mode_t keep, std::vector<std::string>& out) {
  // Works on the open descriptor, so the file examined is the file changed, even if its name is
  // moved meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return name + ": " + errno_text(errno);
  // Another user's file is passed over without a message; an empty answer means "no failure", not
  // "changed".
  if (st.st_uid != ::geteuid()) return std::nullopt;
  const mode_t mode = st.st_mode & 07777;
  // Bits are only taken away, never added: with keep 0600, 0644 becomes 0600, while 0400 has
  // nothing outside keep and stays 0400.
  if ((mode & ~keep) == 0) return std::nullopt;
  if (::fchmod(fd, mode & keep) != 0) return name + ": " + errno_text(errno);
  out.push_back(fmt::format("{} {:04o} -> {:04o}", name, mode, mode & keep));
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> create_private_library(const fs::path& db_path) {
  // O_EXCL makes the test for an existing file and its creation one step, so of two processes
  // starting together one creates it and the other gets EEXIST.
  platform::UniqueFd fd(::open(db_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    // An existing file counts as success and keeps its mode and content. A link at the name also
    // ends here, even one that points nowhere.
    if (errno == EEXIST) return {};
    return std::unexpected(fmt::format("Cannot create {}: {}", db_path.string(), errno_text(errno)));
  }
  // Whatever the umask took away, the owner reads and writes it.
  if (::fchmod(fd.get(), 0600) != 0)
    return std::unexpected(fmt::format("Cannot create {}: {}", db_path.string(), errno_text(errno)));
  return {};
}

std::vector<std::string> narrow_to_owner(const fs::path& dir) {
  std::vector<std::string> out;
  // The folder itself may be the user's link to another disk: it is followed, its entries not.
  platform::UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0) {
    out.push_back(dir.filename().string() + ": " + errno_text(errno));
    return out;
  }
  // Changes and failures share one list, the folder's own line first.
  if (auto failed = narrow(dfd.get(), dir.filename().string(), 0700, out)) out.push_back(*failed);
  // closedir closes the descriptor its stream was made from, so the stream gets a duplicate and
  // dfd stays open for the openat calls in the loop.
  const int listing = ::dup(dfd.get());
  DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
  if (entries == nullptr) {
    // fdopendir takes over the descriptor only when it succeeds; after a failure it is still ours
    // to close.
    if (listing >= 0) ::close(listing);
    return out;
  }
  while (const dirent* e = ::readdir(entries)) {
    // Some file systems don't report a type here, so DT_UNKNOWN goes on to the fstat below, which
    // decides.
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    const std::string name = e->d_name;
    // A FIFO or a device opens without waiting and is then passed over; a link is not opened.
    platform::UniqueFd fd(::openat(dfd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (auto failed = narrow(fd.get(), name, 0600, out)) out.push_back(*failed);
  }
  ::closedir(entries);
  return out;
}

// Asks for the local data folder first, so that its absence gets a message of its own, apart from
// a failure to make the program's folder in it.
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
fs::path last_stop_path_for(const fs::path& db_path) { return with_suffix(db_path, ".last-stop"); }
fs::path pending_check_path_for(const fs::path& db_path) { return with_suffix(db_path, ".pending-check"); }

// The shape must stay the one is_temp_name_of accepts: "orlix.db.backup" in process 4242 gives
// "orlix.db.backup.4242.tmp". Within one process the name for a target is the same at every call.
fs::path temp_name_for(const fs::path& target) {
  fs::path tmp = target;
  tmp += fmt::format(".{}.tmp", ::getpid());
  return tmp;
}

namespace {

// At most 18 digits pass, which a signed 64-bit number can hold; an empty text fails.
bool all_digits(std::string_view t) {
  return !t.empty() && t.size() < 19 && t.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

// Tests run from exact names to patterns, and the first match wins. Sharing the library's prefix
// is not enough: "orlix.db2" leaves "2", matches nothing and ends as Other.
FileKind kind_of(std::string_view name, std::string_view library) {
  const std::string lib(library);
  if (!name.starts_with(lib)) return FileKind::Other;
  const std::string_view rest = name.substr(lib.size());
  if (rest.empty()) return FileKind::Library;
  if (rest == "-wal" || rest == "-shm" || rest == kRollbackJournalSuffix) return FileKind::Log;
  if (rest == ".backup") return FileKind::Backup;
  if (rest == ".backup.pending") return FileKind::Pending;
  if (rest == ".backup.previous") return FileKind::Previous;
  if (rest == ".lock" || rest == ".clean-stop" || rest == ".check-failed" || rest == ".last-stop" ||
      rest == ".pending-check")
    return FileKind::Record;
  // A library or a copy set aside: "<name>.corrupt-<n>" or "-<n>-<m>", with its log beside it.
  if (const auto at = name.rfind(kSetAsideMark); at != std::string_view::npos && at >= lib.size()) {
    std::string_view tail = name.substr(at + kSetAsideMark.size());
    // The companion suffix must go before the split at the dash. "orlix.db.corrupt-3-wal" has the
    // tail "3-wal", which would otherwise split into "3" and "wal" and fail the digit test.
    for (const std::string_view suffix : {std::string_view("-wal"), std::string_view("-shm"), kRollbackJournalSuffix})
      if (tail.ends_with(suffix)) {
        tail.remove_suffix(suffix.size());
        break;
      }
    const auto dash = tail.find('-');
    const std::string_view first = tail.substr(0, dash);
    // A missing second number reads as "0" so one test covers both forms: "1700" gives "1700" and
    // "0", "1700-2" gives "1700" and "2". "1700-" leaves an empty second part and is Other.
    const std::string_view second = dash == std::string_view::npos ? std::string_view("0") : tail.substr(dash + 1);
    if (all_digits(first) && all_digits(second)) return FileKind::SetAside;
    return FileKind::Other;
  }
  // Only the prefix is compared; the date after it is not checked.
  if (rest.starts_with(kEarlierMark)) return FileKind::Earlier;
  const std::string text(name);
  // An unfinished record holds no library pages, so its temporary name stays a Record, while one
  // of a backup, pending or restore copy is Temp and is listed as possibly holding the library.
  for (const std::string& target :
       {lib + ".backup", lib + ".backup.pending", lib + std::string(kRestoreMark), lib + ".clean-stop",
        lib + ".check-failed", lib + ".last-stop", lib + ".pending-check"})
    if (is_temp_name_of(text, target))
      return target.ends_with(".clean-stop") || target.ends_with(".check-failed") || target.ends_with(".last-stop") ||
                     target.ends_with(".pending-check")
                 ? FileKind::Record
                 : FileKind::Temp;
  return FileKind::Other;
}

std::string_view kind_text(FileKind kind) {
  // Without a default label, compilers can warn when a new kind has no case; the return after the
  // switch serves values outside the enumerators.
  switch (kind) {
    case FileKind::Library: return "the library";
    case FileKind::Log: return "the library's log";
    case FileKind::Backup: return "the backup";
    case FileKind::Pending: return "the copy of the last stop";
    case FileKind::Previous: return "a copy kept by an earlier version";
    case FileKind::SetAside: return "a file set aside";
    case FileKind::Temp: return "a copy a process did not finish";
    case FileKind::Earlier: return "earlier files moved away for a new library";
    case FileKind::Record: return "a record";
    case FileKind::Other: return "another file";
  }
  return "another file";
}

// Decides what files_that_may_hold_library lists, so a new kind that can carry pages or unmerged
// writes must answer true here.
bool may_hold_library(FileKind kind) {
  switch (kind) {
    case FileKind::Library:
    case FileKind::Log:
    case FileKind::Backup:
    case FileKind::Pending:
    case FileKind::Previous:
    case FileKind::SetAside:
    case FileKind::Temp: return true;
    case FileKind::Earlier:
    case FileKind::Record:
    case FileKind::Other: return false;
  }
  return false;
}

std::vector<FolderFile> files_that_may_hold_library(const fs::path& db_path) {
  std::vector<FolderFile> found;
  const std::string library = db_path.filename().string();
  // A folder that cannot be opened gives the same empty list as one with no such file. The path
  // needs its folder part, since a bare file name has an empty parent.
  platform::UniqueFd dfd(::open(db_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0) return found;
  const int listing = ::dup(dfd.get());
  DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
  if (entries == nullptr) {
    if (listing >= 0) ::close(listing);
    return found;
  }
  while (const dirent* e = ::readdir(entries)) {
    const std::string name = e->d_name;
    const FileKind kind = kind_of(name, library);
    if (!may_hold_library(kind)) continue;
    // The log's index holds no page of its own.
    if (kind == FileKind::Log && name.ends_with("-shm")) continue;
    struct stat st {};
    // Looks at a link itself, not its target, so a link with a matching name is listed, with the
    // length of its target text as its size.
    if (::fstatat(dfd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    // An empty regular file holds nothing (a library created just before a crash, an empty log).
    if (S_ISREG(st.st_mode) && st.st_size == 0) continue;
    found.push_back({name, kind, static_cast<std::uint64_t>(st.st_size)});
  }
  ::closedir(entries);
  // readdir promises no order, so the sort is what makes the result repeatable.
  std::sort(found.begin(), found.end(), [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
  return found;
}

bool is_temp_name_of(const std::string& name, const std::string& target) {
  if (!name.starts_with(target + ".") || !name.ends_with(".tmp")) return false;
  // The 5 is the dot after the target plus ".tmp": for "orlix.db.backup.4242.tmp" and a
  // 15-character target, 24 - 15 - 5 leaves the 4 characters "4242". In "orlix.db.backup.tmp" both
  // tests share one dot, the count wraps round to a huge value, and substr yields "tmp", which the
  // digit test refuses.
  const std::string pid = name.substr(target.size() + 1, name.size() - target.size() - 5);
  // Digits alone keep targets apart: "orlix.db.backup.pending.42.tmp" also starts with
  // "orlix.db.backup.", but its middle "pending.42" is no process number.
  return !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace orlix::db
