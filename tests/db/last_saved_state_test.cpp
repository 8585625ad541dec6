// The rule for which copy holds the last saved state (file.hpp), tried the way disks, sync tools,
// backup tools and crashes treat the library: each case is a real sequence of sessions, each
// session a process of its own that starts the library, writes, and stops cleanly or is killed
// (SIGKILL) at a point of its stop; bytes are damaged at the file's own page size.
//
// Every case starts from the same two sessions: the first writes "mark-1" and stops, the second
// lets its upkeep promote that stop's copy to the backup, writes "mark-2" and stops. Then the
// library holds marks 1 and 2 (generation 2), its pending copy marks 1 and 2 (generation 2), and
// the backup mark 1 (generation 1). After the case's steps and one last session:
//  - every mark whose write answered ok is in a file beside the library (set aside or moved into
//    a folder of earlier files included) that passes the full check: no such file was removed;
//  - some copy or the library that passes the full check holds every mark up to the case's `holds`;
//  - a library damaged before a start was never written again (it is kept aside as it was);
//  - each of the case's lines was printed (what the program did, and what was lost), and none of
//    its `never` lines;
//  - no more than two copies lie beside the library;
//  - the last session started and stopped.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <ctime>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "db/clean_stop.hpp"
#include "db/file.hpp"
#include "db/startup.hpp"
#include "db_test_util.hpp"
#include "sample_library.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

enum class File { Library, Pending, Backup, Previous, PendingCheck };

enum class Damage {
  None,
  Delete,
  Empty,
  TruncateMidPage,
  AssetsPage,             // one page of the `assets` table overwritten
  IndexPage,              // one page of an index of `assets` overwritten
  IndexDisagrees,         // an index whose entries no longer match its table (no page damaged)
  OlderCopyByRename,      // the library as the first session left it, renamed into place
  OtherByRename,          // another library renamed into place
  OtherInPlace,           // another library written over the file (same inode)
  FourBytesInARow,        // four bytes changed inside a row that no index covers
  Link,                   // the file moved to another folder, a link left at its name
  FillDisk,               // the library's small disk filled up to a few KB (the file is left alone)
  FreeDisk,               // ... and freed again
  MoveFolder,             // the whole folder copied elsewhere with `cp -a`, and used from there
  IndexBitsFlipped,       // one bit of one key flipped in four indexes of `assets` (see flip_index_bits)
  CutInHalf,              // the file cut to half its length
  Unreadable,             // mode 000 (a session run as another user cannot read it)
  Readable,               // mode 0600 again
  ToOtherUser,            // the whole folder given to the user the sessions `as_other_user` run as
  BackToRoot,             // ... and back to the test's own user
  GarbleStamp,            // eight bytes of the copy's stamp at its end changed (its pages intact)
  CutStamp,               // the copy's stamp cut in the middle
  AsEarlierFormat,        // the pending copy made a copy of the earlier version: no stamp, no stamp table,
                          // moved to the kept copy's name, as a stop of that version killed before its record
  CopyBackupOverIt,       // `cp orlix.db.backup orlix.db`: the library replaced by hand by its newest copy
  CopyFolderAside,        // the whole folder copied with `cp -a` to a second place
  UseSecondPlace,         // the sessions from now on use the copy of the folder ...
  UseFirstPlace,          // ... or the first place again
  SecondPendingAsBackup,  // the second place's pending copy put at this place's backup name
  SetAsideByAClockAhead,  // a library set aside by an earlier version while the clock was a year ahead
  AnUnfinishedCopy,       // a copy a stop did not finish (no stamp) at the pending copy's temporary name
  OnlyTheLog,             // the library's log left alone, its library gone
};

enum class End { Clean, Kill, KillAt };

struct Session {
  int mark = 0;                  // the project this session writes, 0: none
  Damage during = Damage::None;  // done to the library by another process after the write
  int mark_after = 0;            // a second write after that damage
  End end = End::Clean;
  const char* kill_at = nullptr;  // the stop point (set_stop_point_for_tests) where it is killed
  // The stop point where `during` is done (else after the first write).
  const char* damage_at = nullptr;
  // The upkeep (cross-check, clean-up, the pending copy's check and promotion) runs to its end
  // before the writes; else the session is over before its upkeep begins, as a short one at a
  // million assets is.
  bool settle = true;
  // Run as another user (nobody), for whom a file of mode 000 cannot be read; only as root.
  bool as_other_user = false;
  // Before its writes, what the program saw written and folded into the library file, which is
  // recorded as it then is (LibrarySession::fold_bookkeeping).
  bool fold = false;
  // The stop point where `mark` is written, by the session's pool (else after the fold).
  const char* write_at = nullptr;
  // The session treats the library and its copies as too large for a check at the stop: its stop
  // copies the library's pages unchecked, and leaves an unchecked pending copy to the next session.
  bool large = false;
};

struct Step {
  // Either damage to a file between two sessions, or a session.
  File file = File::Library;
  Damage damage = Damage::None;
  std::optional<Session> session;
};

Step damage(File f, Damage d) { return {f, d, std::nullopt}; }
Step session(Session s) { return {File::Library, Damage::None, s}; }

struct Case {
  const char* name;
  std::vector<Step> steps;
  int holds;                       // every mark up to this one is in a file that passes the full check
  std::vector<const char*> lines;  // printed by the sessions after the baseline
  bool damaged_before_start = false;
  std::vector<const char*> never = {};  // never printed by them
  bool small_disk = false;              // the library's folder on a small file system of its own
  // The last session fails closed: no file can stand in while some file may hold the library.
  bool closed_at_end = false;
  // The case itself removes or damages from outside the files that hold writes answered ok (a
  // file damaged while a session runs is a limit docs/library.md states): those writes are not
  // looked for.
  bool lost_by_outside_damage = false;
};

const char* g_kill_at = nullptr;
const char* g_damage_at = nullptr;
Damage g_damage = Damage::None;
const fs::path* g_scratch = nullptr;
const char* g_write_at = nullptr;
int g_write_mark = 0;
db::DbPool* g_pool = nullptr;
// Where the case's LOCALAPPDATA lies, and the second place a folder may be copied to.
fs::path g_first_place;
fs::path g_second_place;
constexpr uid_t kOtherUser = 65534;

fs::path db_path() { return *db::get_db_path(); }

fs::path path_of(File f) {
  switch (f) {
    case File::Library: return db_path();
    case File::Pending: return db::pending_backup_path_for(db_path());
    case File::Backup: return db::backup_path_for(db_path());
    case File::Previous: return db::previous_backup_path_for(db_path());
    case File::PendingCheck: return db::pending_check_path_for(db_path());
  }
  return {};
}

bool write_mark(db::Connection& conn, int mark) {
  return conn
      .exec(fmt::format(
          "INSERT INTO projects (name, path, uuid, engine_version, indexed_at, asset_count) VALUES ('mark-{0}', "
          "'C:\\Marks\\mark-{0}.uproject', 'mark-{0}', 'engine of mark-{0}', 0, 0)",
          mark))
      .has_value();
}

std::uint32_t page_size_of(const fs::path& p) {
  const std::string head = test::read_file(p).substr(0, 100);
  const std::uint32_t size = (static_cast<unsigned char>(head[16]) << 8) | static_cast<unsigned char>(head[17]);
  return size == 1 ? 65536 : size;
}

// The root page of a b-tree named in the schema.
std::int64_t root_page(const fs::path& p, const std::string& where) {
  db::Connection conn = test::open_db(p);
  return std::stoll(test::value(conn, "SELECT rootpage FROM sqlite_master WHERE " + where).substr(2));
}

void overwrite_page(const fs::path& p, std::int64_t page) {
  const std::uint32_t size = page_size_of(p);
  const int fd = ::open(p.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string garbage(size, '\xa5');
  ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), static_cast<off_t>((page - 1) * size)),
            static_cast<ssize_t>(size));
  ::close(fd);
}

// Another library: the same tables, other content.
fs::path other_library(const fs::path& dir) {
  const fs::path p = dir / "other.db";
  if (!fs::exists(p)) {
    db::Connection conn = test::quiet_migrated(p);
    sample::insert_bulk_assets(conn, 40);
    (void)conn.exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE");
  }
  return p;
}

// --- Indexes that disagree with their table in the system SQLite's own words

// One bit flipped in one key of each of four indexes of `assets`, the UNIQUE one over
// (project_id, path) among them: "Asset299" becomes "Asset298", its neighbour, so each index stays
// in order and every page stays sound. Only the full check sees the indexes disagree with the
// table, in the words of the SQLite this test links, the system's ("non-unique entry in index ..."
// and "row N missing from index ..." on Debian 12).
void flip_index_bits(const fs::path& p) {
  const std::pair<const char*, std::string> keys[] = {
      {"sqlite_autoindex_assets_1", "/Game/Bulk/Asset299"},
      {"idx_assets_name", "Asset299"},
      {"idx_assets_by_name", "Asset299"},
      {"idx_assets_type_by_name", "Asset299"},
  };
  const std::uint32_t size = page_size_of(p);
  std::vector<std::vector<std::int64_t>> pages;
  {
    db::Connection conn = test::open_db(p);
    for (const auto& [index, key] : keys) {
      std::vector<std::int64_t>& of = pages.emplace_back();
      for (const auto& row : test::rows(conn, fmt::format("SELECT pageno FROM dbstat WHERE name = '{}'", index)))
        of.push_back(std::stoll(row[0].substr(2)));
      ASSERT_FALSE(of.empty()) << index;
    }
  }
  const std::string bytes = test::read_file(p);
  const int fd = ::open(p.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    const std::string& key = keys[i].second;
    std::vector<std::size_t> found;
    for (const std::int64_t page : pages[i]) {
      const std::size_t from = static_cast<std::size_t>(page - 1) * size;
      const std::string_view in(bytes.data() + from, size);
      for (auto at = in.find(key); at != std::string_view::npos; at = in.find(key, at + 1))
        if (at + key.size() < in.size() && !std::isdigit(static_cast<unsigned char>(in[at + key.size()])))
          found.push_back(from + at + key.size() - 1);
    }
    ASSERT_EQ(found.size(), 1u) << keys[i].first;
    const char flipped = static_cast<char>(bytes[found[0]] ^ 0x01);
    ASSERT_EQ(::pwrite(fd, &flipped, 1, static_cast<off_t>(found[0])), 1);
  }
  ::close(fd);
  db::Connection conn = test::open_db(p);
  ASSERT_EQ(test::value(conn, "PRAGMA quick_check"), "t:ok");
  ASSERT_NE(test::value(conn, "PRAGMA integrity_check"), "t:ok");
}

// ---

// The page a damage overwrites, for the damages that overwrite one.
std::optional<std::int64_t> page_damaged_by(Damage d, const fs::path& p) {
  if (d == Damage::AssetsPage) return root_page(p, "type = 'table' AND name = 'assets'");
  if (d == Damage::IndexPage)
    return root_page(p, "type = 'index' AND tbl_name = 'assets' AND rootpage > 0 ORDER BY name LIMIT 1");
  return std::nullopt;
}

void apply(File f, Damage d, const fs::path& scratch) {
  const fs::path p = path_of(f);
  switch (d) {
    case Damage::None: return;
    case Damage::Delete: fs::remove(p); return;
    case Damage::Empty: fs::resize_file(p, 0); return;
    case Damage::TruncateMidPage: {
      const auto size = fs::file_size(p);
      fs::resize_file(p, size - page_size_of(p) - page_size_of(p) / 2);
      return;
    }
    case Damage::AssetsPage:
    case Damage::IndexPage: overwrite_page(p, *page_damaged_by(d, p)); return;
    case Damage::IndexDisagrees: {
      // The index is told it covers another column: its entries no longer match the table.
      db::Connection conn = test::open_db(p);
      ASSERT_TRUE(conn.exec("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE INDEX "
                            "idx_projects_last_seen ON projects(uuid)' WHERE name = 'idx_projects_last_seen'"));
      ASSERT_EQ(test::value(conn, "SELECT changes()"), "i:1");
      return;
    }
    case Damage::OlderCopyByRename: fs::rename(scratch / "older.db", p); return;
    case Damage::OtherByRename: {
      fs::copy_file(other_library(scratch), scratch / "moving.db", fs::copy_options::overwrite_existing);
      fs::rename(scratch / "moving.db", p);
      return;
    }
    case Damage::OtherInPlace: {
      const std::string bytes = test::read_file(other_library(scratch));
      const int fd = ::open(p.c_str(), O_WRONLY | O_TRUNC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ::close(fd);
      return;
    }
    case Damage::FourBytesInARow: {
      // Inside the engine version of mark-2, which no index covers.
      std::string bytes = test::read_file(p);
      const auto at = bytes.find("engine of mark-2");
      ASSERT_NE(at, std::string::npos);
      const int fd = ::open(p.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, "ZZZZ", 4, static_cast<off_t>(at + 3)), 4);
      ::close(fd);
      return;
    }
    case Damage::Link: {
      fs::create_directories(scratch / "elsewhere");
      fs::rename(p, scratch / "elsewhere" / "orlix.db");
      fs::create_symlink(scratch / "elsewhere" / "orlix.db", p);
      return;
    }
    case Damage::FillDisk: {
      struct statvfs vfs {};
      ASSERT_EQ(::statvfs(p.parent_path().c_str(), &vfs), 0);
      const auto free = static_cast<off_t>(vfs.f_bavail * vfs.f_frsize);
      const int fd = ::open((p.parent_path().parent_path() / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::posix_fallocate(fd, 0, free - 16 * 1024), 0);
      ::close(fd);
      return;
    }
    case Damage::FreeDisk: fs::remove(p.parent_path().parent_path() / "filler"); return;
    case Damage::MoveFolder: {
      const fs::path moved = scratch / "moved";
      fs::create_directories(moved);
      ASSERT_EQ(std::system(fmt::format("cp -a '{}' '{}/'", p.parent_path().string(), moved.string()).c_str()), 0);
      ::setenv("LOCALAPPDATA", moved.c_str(), 1);
      return;
    }
    case Damage::IndexBitsFlipped: flip_index_bits(p); return;
    case Damage::CutInHalf: fs::resize_file(p, fs::file_size(p) / 2); return;
    case Damage::Unreadable: fs::permissions(p, fs::perms::none); return;
    case Damage::Readable: fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write); return;
    case Damage::ToOtherUser:
    case Damage::BackToRoot: {
      const uid_t to = d == Damage::ToOtherUser ? kOtherUser : ::getuid();
      ASSERT_EQ(std::system(fmt::format("chown -R {0}:{0} '{1}'", to, g_first_place.string()).c_str()), 0);
      return;
    }
    case Damage::GarbleStamp: {
      const int fd = ::open(p.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, "GARBLED!", 8, static_cast<off_t>(fs::file_size(p) - 60)), 8);
      ::close(fd);
      return;
    }
    case Damage::CutStamp: fs::resize_file(p, fs::file_size(p) - 60); return;
    case Damage::AsEarlierFormat: {
      fs::resize_file(p, fs::file_size(p) - db::kCopyStampBytes);
      {
        db::Connection conn = test::open_db(p);
        ASSERT_TRUE(conn.exec("DROP TABLE library_copy_stamp; PRAGMA journal_mode = DELETE"));
      }
      fs::rename(p, db::previous_backup_path_for(db_path()));
      return;
    }
    case Damage::CopyBackupOverIt:
      fs::remove(db::wal_path_for(db_path()));
      fs::remove(db::shm_path_for(db_path()));
      fs::copy_file(db::backup_path_for(db_path()), db_path(), fs::copy_options::overwrite_existing);
      return;
    case Damage::CopyFolderAside:
      fs::create_directories(g_second_place);
      ASSERT_EQ(std::system(fmt::format("cp -a '{}' '{}/'", p.parent_path().string(), g_second_place.string()).c_str()),
                0);
      return;
    case Damage::UseSecondPlace: ::setenv("LOCALAPPDATA", g_second_place.c_str(), 1); return;
    case Damage::UseFirstPlace: ::setenv("LOCALAPPDATA", g_first_place.c_str(), 1); return;
    case Damage::SecondPendingAsBackup:
      fs::copy_file(g_second_place / "Orlix" / "orlix.db.backup.pending", db::backup_path_for(db_path()),
                    fs::copy_options::overwrite_existing);
      return;
    case Damage::SetAsideByAClockAhead: {
      fs::path aside = db_path();
      aside += fmt::format(".corrupt-{}", ::time(nullptr) + 366 * 24 * 3600);
      fs::copy_file(db::pending_backup_path_for(db_path()), aside);
      fs::resize_file(aside, fs::file_size(aside) - db::kCopyStampBytes);
      return;
    }
    case Damage::AnUnfinishedCopy: {
      fs::path temp = db::pending_backup_path_for(db_path());
      temp += ".4242.tmp";
      fs::copy_file(db::pending_backup_path_for(db_path()), temp);
      fs::resize_file(temp, fs::file_size(temp) / 2);
      return;
    }
    case Damage::OnlyTheLog: test::write_file(db::wal_path_for(db_path()), std::string(4096, 'w')); return;
  }
}

// Another process changes the library file while this one has it open.
// A page to overwrite is found in this process before the fork: a thread of this one may hold a
// lock of SQLite's at that moment (the stop's check runs beside its copy), and a child that opened
// SQLite would wait for it for ever.
void damage_from_another_process(Damage d, const fs::path& scratch) {
  const std::optional<std::int64_t> page = page_damaged_by(d, path_of(File::Library));
  const pid_t helper = ::fork();
  if (helper == 0) {
    if (page)
      overwrite_page(path_of(File::Library), *page);
    else
      apply(File::Library, d, scratch);
    ::_exit(0);
  }
  ::waitpid(helper, nullptr, 0);
}

// Runs one session in a child process: its standard output is appended to `out`; true when it
// ended as the plan says (a clean exit, or killed).
bool run_session(const Session& s, const fs::path& scratch, std::string& out) {
  const fs::path log = scratch / "session.log";
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (s.as_other_user && (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0))
      ::_exit(3);
    g_kill_at = s.end == End::KillAt ? s.kill_at : nullptr;
    g_damage_at = s.damage_at;
    g_damage = s.during;
    g_scratch = &scratch;
    g_write_at = s.write_at;
    g_write_mark = s.mark;
    if (s.large) db::set_checked_at_stop_bytes_for_tests(1);
    db::set_stop_point_for_tests(+[](const char* point) {
      if (g_kill_at != nullptr && std::strcmp(point, g_kill_at) == 0) ::kill(::getpid(), SIGKILL);
      if (g_write_at != nullptr && std::strcmp(point, g_write_at) == 0) {
        g_write_at = nullptr;
        auto conn = g_pool->get();
        const bool ok = conn && write_mark(**conn, g_write_mark);
        std::printf("[test] write mark-%d at %s: %s\n", g_write_mark, point, ok ? "ok" : "refused");
      }
      if (g_damage_at != nullptr && std::strcmp(point, g_damage_at) == 0) {
        g_damage_at = nullptr;
        damage_from_another_process(g_damage, *g_scratch);
      }
    });
    db::StartedLibrary started = db::start_database(
        {},
        {.cleanup_delay = s.settle ? std::chrono::milliseconds(0) : std::chrono::milliseconds(std::chrono::hours(1))});
    if (s.settle) started.session->finish_upkeep();
    g_pool = started.pool.get();
    const auto write = [&](int mark) {
      if (mark == 0) return;
      auto conn = started.pool->get();
      const bool ok = conn && write_mark(**conn, mark);
      std::printf("[test] write mark-%d: %s\n", mark, ok ? "ok" : "refused");
    };
    if (s.fold) {
      {
        auto conn = started.pool->get();
        const db::Bookkeeping seen;
        const bool ok = conn && (*conn)->exec("UPDATE projects SET last_validated_at = 4242");
        std::printf("[test] bookkeeping: %s\n", ok ? "ok" : "refused");
      }
      std::printf("[test] folded: %s\n", started.session->fold_bookkeeping() ? "yes" : "no");
    }
    if (s.write_at == nullptr) write(s.mark);
    if (s.during != Damage::None && s.damage_at == nullptr) damage_from_another_process(s.during, scratch);
    write(s.mark_after);
    if (s.end == End::Kill) ::kill(::getpid(), SIGKILL);
    const auto stopped = started.session->back_up_at_stop();
    std::printf("[test] stop: %s\n", stopped ? "ok" : stopped.error().c_str());
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  out += test::read_file(log);
  if (s.end == End::Clean) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The marks a file holds, when it passes the full check; none otherwise.
std::optional<std::string> marks_in(const fs::path& p) {
  if (!fs::is_regular_file(p)) return std::nullopt;
  if (db::check_db_integrity(p).kind != db::IntegrityStatus::Kind::Healthy) return std::nullopt;
  db::Connection conn = test::open_db(p);
  return test::value(conn, "SELECT group_concat(name, ' ') FROM (SELECT name FROM projects WHERE name LIKE 'mark-%' "
                           "ORDER BY name)");
}

bool holds_marks_up_to(const std::optional<std::string>& marks, int n) {
  if (!marks) return false;
  for (int i = 1; i <= n; ++i)
    if (marks->find(fmt::format("mark-{}", i)) == std::string::npos) return false;
  return true;
}

struct Seen {
  std::uint64_t inode = 0, size = 0;
  std::int64_t mtime = 0;
};

std::optional<Seen> seen(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return Seen{st.st_ino, static_cast<std::uint64_t>(st.st_size),
              static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// A small file system of its own for the library's folder (a tmpfs, as root); none where the
// system does not allow one.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : at_(at) {
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=16m") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// The marks whose writes answered ok in a session's output.
std::vector<int> marks_answered_ok(const std::string& out) {
  std::vector<int> marks;
  const std::string head = "[test] write mark-";
  for (auto at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
    const std::size_t colon = out.find(':', at);
    if (colon == std::string::npos) break;
    if (out.compare(colon, 5, ": ok\n") == 0) marks.push_back(std::stoi(out.substr(at + head.size(), colon)));
  }
  return marks;
}

// Every database file under `dir` (set aside, or moved into a folder of earlier files, included)
// that passes the full check, with the marks it holds.
std::vector<std::pair<fs::path, std::string>> checked_files_under(const fs::path& dir) {
  std::vector<std::pair<fs::path, std::string>> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file() || it->is_symlink() || name.ends_with("-wal") || name.ends_with("-shm") ||
        name.ends_with("-journal") || test::read_file(it->path()).substr(0, 15) != "SQLite format 3")
      continue;
    if (auto marks = marks_in(it->path())) found.push_back({it->path(), *marks});
  }
  return found;
}

// The copies beside the library: the backup and the pending copy, or whatever else took such a
// name (a copy being made, one of an earlier version).
int copies_at_rest(const fs::path& db) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(db.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("orlix.db.backup") && name.find(".corrupt-") == std::string::npos) ++n;
  }
  return n;
}

}  // namespace

TEST(LastSavedState, NoDamageStopOrCrashLosesIt) {
  const Session settle{};
  const Case cases[] = {
      {"a sound library and clean stops", {session({.mark = 3})}, 3, {"full check skipped"}},
      {"a session that changes nothing writes no copy",
       {session({})},
       2,
       {"[DB Backup] ✅ Backup is current: the library is unchanged since its newest copy"},
       false,
       {"[DB Backup] ✅ Backup created"}},
      {"the library deleted between a stop and the next start",
       {damage(File::Library, Damage::Delete)},
       2,
       {"[DB Check] ❌ Database is corrupted: the library file is missing",
        "[DB Restore] 🔎 orlix.db.backup.pending (generation 2) passed its full check",
        "[DB Check] ✅ Successfully restored from backup"}},
      {"the library emptied between a stop and the next start",
       {damage(File::Library, Damage::Empty)},
       2,
       {"the library file is empty", "[DB Check] ✅ Successfully restored from backup"}},
      {"the library truncated in the middle of a page",
       {damage(File::Library, Damage::TruncateMidPage)},
       2,
       {"[DB Check] ✅ Successfully restored from backup"},
       true},
      {"a page of assets overwritten before a start",
       {damage(File::Library, Damage::AssetsPage)},
       2,
       {"[DB Check] ✅ Successfully restored from backup"},
       true},
      {"a page of an index overwritten before a start",
       {damage(File::Library, Damage::IndexPage)},
       2,
       {"[DB Check] ✅ Successfully restored from backup"},
       true},
      {"an index that disagrees with its table, found after a crash's start",
       {damage(File::Library, Damage::IndexDisagrees), session({.mark = 3})},
       3,
       {"was rebuilt", "The library's tables agree with their indexes"}},
      // The check tells an index from damage by what passes, never by the words it prints.
      {"one bit flipped in four indexes of assets between a stop and the next start",
       {damage(File::Library, Damage::IndexBitsFlipped), session({.mark = 3})},
       3,
       {"The index sqlite_autoindex_assets_1 disagreed with its table assets and was rebuilt",
        "The index idx_assets_type_by_name disagreed with its table assets and was rebuilt", "4 index(es) rebuilt"}},
      {"the library replaced by an older sound copy by rename",
       {damage(File::Library, Damage::OlderCopyByRename)},
       2,
       {"the library is older than its newest copy (generation 1 of 2)",
        "[DB Check] ✅ Successfully restored from backup"}},
      {"another library renamed into the library's place while stopped",
       {damage(File::Library, Damage::OtherByRename)},
       2,
       {"another file stands in its place", "[DB Check] ✅ Successfully restored from backup"},
       true},
      {"another library copied over the library in place while stopped",
       {damage(File::Library, Damage::OtherInPlace), session({.mark = 3})},
       3,
       {"another file stands in its place", "[DB Check] ✅ Successfully restored from backup"},
       true},
      {"the library a link to its file elsewhere", {damage(File::Library, Damage::Link), session({.mark = 3})}, 3, {}},
      {"the whole folder copied elsewhere with cp -a and started there",
       {damage(File::Library, Damage::MoveFolder), session({.mark = 3})},
       3,
       {"full check skipped", "[test] write mark-3: ok"},
       false,
       {"kept as", "Restore", "set aside"}},
      {"a page of assets overwritten during a session, then clean stops",
       {session({.mark = 3, .during = Damage::AssetsPage, .mark_after = 4}), session(settle)},
       2,
       {"[DB Backup] ❌ The library's pages are damaged",
        "is only in the library file, which the next start keeps aside",
        "[DB Check] ✅ Successfully restored from backup"},
       false,
       {"[test] stop: ok\n[DB Check] ✅ Database unchanged"},
       false,
       false,
       true},
      // A large library's stop leaves its pages to the copy's full check in the next session: the
      // copy of damaged pages fails it there, the library is distrusted with it, and the backup
      // that session's upkeep made of the last stop's copy stands in.
      {"a page of assets overwritten during a session of a large library, then clean stops",
       {session({.mark = 3, .during = Damage::AssetsPage, .mark_after = 4, .large = true}), session(settle)},
       2,
       {"[DB Backup] ⏭️ The library's", "[DB Backup] ❌ The pending backup failed its check",
        "[DB Check] ✅ Successfully restored from backup"},
       false,
       {"[DB Backup] ❌ The library's pages are damaged"},
       false,
       false,
       true},
      // A session too short for that check carries the damage into its own copy, which replaces
      // the unchecked one: what the sessions wrote since the backup is lost, the backup is not.
      {"a page of assets overwritten during a session of a large library, then a short one that writes",
       {session({.mark = 3, .during = Damage::AssetsPage, .mark_after = 4, .large = true}),
        session({.mark = 5, .settle = false, .large = true}), session({.large = true})},
       2,
       {"[DB Backup] 🔁 The new copy replaces the pending copy of generation 3, whose state it holds\n",
        "[DB Backup] ❌ The pending backup failed its check", "[DB Check] ✅ Successfully restored from backup"},
       false,
       {},
       false,
       false,
       true},
      {"a page of assets overwritten during the stop's copy of a large library",
       {session({.mark = 3, .during = Damage::AssetsPage, .damage_at = "stop-copying", .large = true}),
        session(settle)},
       2,
       {"[DB Backup] ⚠️ The library file was written by another program while its copy was made: nothing was copied",
        "[DB Check] ✅ Successfully restored from backup"},
       false,
       {"orlix.db.backup.pending (generation 3)", "[DB Backup] ⏭️ The library's"},
       false,
       false,
       true},
      // The stop checks the library's pages while it copies them: a write by another program
      // between the two reads is found by the file's times, and nothing is copied.
      {"a page of assets overwritten during the stop's copy",
       {session({.mark = 3, .during = Damage::AssetsPage, .damage_at = "stop-copying"}), session(settle)},
       2,
       {"[DB Backup] ⚠️ The library file was written by another program while its copy was made: nothing was copied",
        "[DB Check] ✅ Successfully restored from backup"},
       false,
       {"orlix.db.backup.pending (generation 3)"},
       false,
       false,
       true},
      {"the library replaced by another library by rename during a session",
       {session({.mark = 3, .during = Damage::OtherByRename, .mark_after = 4})},
       2,
       {"[test] write mark-4: refused",
        "[DB Backup] ⚠️ The library file was replaced or removed while Orlix View was running. 1 change(s) made after "
        "that were refused",
        "What this session saved before it", "another file stands in its place"},
       false,
       {},
       false,
       false,
       true},
      {"the library deleted during a session",
       {session({.mark = 3, .during = Damage::Delete, .mark_after = 4})},
       2,
       {"[test] write mark-4: refused", "The library file was replaced or removed while Orlix View was running",
        "[DB Check] ❌ Database is corrupted: the library file is missing"},
       false,
       {},
       false,
       false,
       true},
      {"the library emptied during a session",
       {session({.mark = 3, .during = Damage::Empty, .mark_after = 4})},
       2,
       {"[test] write mark-4: refused",
        "The library file was damaged (the library file was emptied) while Orlix View "
        "was running. 1 change(s) made after that were refused",
        "[DB Check] ✅ Successfully restored from backup"},
       false,
       {},
       false,
       false,
       true},
      {"the library truncated during a session",
       {session({.mark = 3, .during = Damage::TruncateMidPage, .mark_after = 4})},
       2,
       {"[test] write mark-4: refused", "The library file was damaged (the library file was cut short",
        "1 change(s) made after that were refused", "[DB Check] ✅ Successfully restored from backup"},
       false,
       {},
       false,
       false,
       true},
      {"the library overwritten in place by another library during a session",
       {session({.mark = 3, .during = Damage::OtherInPlace, .mark_after = 4}), session(settle)},
       2,
       {},
       false,
       {},
       false,
       false,
       true},
      {"the pending copy replaced by another library between a stop and the next start",
       {damage(File::Pending, Damage::OtherByRename), session({.mark = 3})},
       3,
       {"orlix.db.backup.pending bears no stamp of this program"}},
      {"four bytes of a row changed in the pending copy",
       {damage(File::Pending, Damage::FourBytesInARow), session({.mark = 3})},
       3,
       {"orlix.db.backup.pending holds other pages than its stamp says"}},
      {"the library and the backup damaged, the pending copy sound",
       {damage(File::Backup, Damage::AssetsPage), damage(File::Library, Damage::AssetsPage)},
       2,
       {"[DB Restore] 🔎 orlix.db.backup.pending (generation 2) passed its full check",
        "[DB Check] ✅ Successfully restored from backup"},
       true},
      {"the library deleted and the pending copy damaged: the backup stands in",
       {damage(File::Pending, Damage::AssetsPage), damage(File::Library, Damage::Delete)},
       1,
       {"orlix.db.backup.pending holds other pages than its stamp says",
        "[DB Check] ✅ Successfully restored from backup"},
       false,
       {},
       false,
       false,
       true},
      {"the library deleted after a short session",
       {session({.mark = 3, .settle = false}), damage(File::Library, Damage::Delete)},
       3,
       {"[DB Restore] 🔎 orlix.db.backup.pending (generation 3) passed its full check"}},
      {"a page of assets overwritten during a short session after another short one",
       {session({.mark = 3, .settle = false}),
        session({.mark = 4, .during = Damage::AssetsPage, .mark_after = 5, .settle = false}), session(settle)},
       3,
       // The short sessions' stops check the small pending copy before they replace it: generation
       // 3 is the backup by then.
       {"[DB Backup] ❌ The library's pages are damaged", "orlix.db.backup (generation 3) passed its full check",
        "[DB Check] ✅ Successfully restored from backup"},
       false,
       {},
       false,
       false,
       true},
      {"a damaged library whose restore fails for lack of space",
       {damage(File::Library, Damage::AssetsPage), damage(File::Library, Damage::FillDisk), session({.mark = 3}),
        damage(File::Library, Damage::FreeDisk)},
       2,
       {"No space left on device", "MB on the disk of", "every file of the library is kept as it was",
        "[test] write mark-3: refused", "[test] stop: The library was not opened",
        "[DB Check] ✅ Successfully restored from backup"},
       true,
       {"starting fresh", "[test] write mark-3: ok"},
       true},
      {"a full disk during the stop's copy",
       {session({.mark = 3, .during = Damage::FillDisk}), damage(File::Library, Damage::FreeDisk)},
       3,
       {"[test] write mark-3: ok",
        "[test] stop: Failed to copy database: Cannot write the copy: No space left on device"},
       false,
       {},
       true},
      // The start after it goes over the whole library, and is killed too before its clean-up commits.
      {"kill -9 during a session, then kill -9 in the next start's clean-up",
       {session({.mark = 3, .end = End::Kill}), session({.mark = 4, .end = End::KillAt, .kill_at = "cleanup-mended"})},
       3,
       {"[DB Check] ✅ Database integrity OK", "The library's tables agree with their indexes"},
       false,
       {"[test] write mark-4", "Failed to commit cleanup"}},
      {"kill -9 after the stop raised the generation, then the library deleted",
       {session({.mark = 3, .end = End::KillAt, .kill_at = "stop-stamped"}), damage(File::Library, Damage::Delete)},
       2,
       {"[DB Restore] 🔎 orlix.db.backup (generation 2) passed its full check"},
       false,
       {"starting fresh"},
       false,
       false,
       true},
      {"kill -9 during the stop's copy",
       {session({.mark = 3, .end = End::KillAt, .kill_at = "stop-copied"})},
       3,
       {"[DB Backup] 🧹 Removed an unfinished copy", "[DB Check] ✅ Database integrity OK"}},
      // The unfinished copy is whole with its stamp: it alone holds mark-3, and it stands in.
      {"kill -9 during the stop's copy, then the library deleted",
       {session({.mark = 3, .end = End::KillAt, .kill_at = "stop-copied"}), damage(File::Library, Damage::Delete)},
       3,
       {"(generation 3) passed its full check", "[DB Check] ✅ Successfully restored from backup"},
       false,
       {"starting fresh", "Removed an unfinished copy"}},
      {"kill -9 right after the stop's copy took its name, then the library truncated",
       {session({.mark = 3, .end = End::KillAt, .kill_at = "stop-placed"}),
        damage(File::Library, Damage::TruncateMidPage)},
       3,
       {"[DB Restore] 🔎 orlix.db.backup.pending (generation 3) passed its full check"}},
      {"kill -9 during the pending copy's check",
       {session({.end = End::KillAt, .kill_at = "pending-checked"})},
       2,
       {"The pending backup passed its full check"}},
      // The record of the pending copy's check, part by part (its pages were recorded at its stop).
      {"kill -9 after a part of the pending copy's check passed, before it was recorded",
       {session({.end = End::KillAt, .kill_at = "pending-part-checked"})},
       2,
       {"[DB Backup] ⏯️ The check of orlix.db.backup.pending goes on: 1 part(s) passed in an earlier session",
        "The pending backup passed its full check"}},
      {"kill -9 right after a part of the pending copy's check was recorded",
       {session({.end = End::KillAt, .kill_at = "pending-part-recorded"})},
       2,
       {"[DB Backup] ⏯️ The check of orlix.db.backup.pending goes on: 2 part(s) passed in an earlier session",
        "The pending backup passed its full check"},
       false,
       {"starts over"}},
      // Trusted, the record would skip the read of the pages against the stamp, and the changed row
      // passes every other check.
      {"the pending copy changed after part of its check was recorded",
       {session({.end = End::KillAt, .kill_at = "pending-part-recorded"}),
        damage(File::Pending, Damage::FourBytesInARow), session({.mark = 3})},
       3,
       {"The record of orlix.db.backup.pending's check does not speak of it as it is",
        "orlix.db.backup.pending holds other pages than its stamp says"}},
      {"the record of the pending copy's check cut in half",
       {session({.end = End::KillAt, .kill_at = "pending-part-recorded"}),
        damage(File::PendingCheck, Damage::CutInHalf)},
       2,
       {"The record of orlix.db.backup.pending's check does not speak of it as it is",
        "The pending backup passed its full check"}},
      {"kill -9 during the promotion",
       {session({.end = End::KillAt, .kill_at = "promoting"})},
       2,
       {"The pending backup passed its full check"}},
      // What the program saw, folded into the library while a session runs and recorded: a start
      // after a kill trusts that record only while nothing was written after it.
      {"bookkeeping folded while a session runs, then kill -9",
       {session({.end = End::Kill, .fold = true})},
       2,
       {"[test] folded: yes", "full check skipped"},
       false,
       {"[DB Check] ✅ Database integrity OK"}},
      {"a change after the bookkeeping was folded, then kill -9",
       {session({.mark = 3, .end = End::Kill, .fold = true})},
       3,
       {"[test] folded: yes", "[test] write mark-3: ok", "[DB Check] ✅ Database integrity OK"}},
      {"a change committed while the bookkeeping is folded, then kill -9",
       {session({.mark = 3, .end = End::Kill, .fold = true, .write_at = "fold-stamp-read"})},
       3,
       {"[test] write mark-3 at fold-stamp-read: ok", "[test] folded: no", "[DB Check] ✅ Database integrity OK"}},
      {"kill -9 while the bookkeeping is folded, before the file is recorded",
       {session({.end = End::KillAt, .kill_at = "fold-checkpointed", .fold = true})},
       2,
       {"[test] bookkeeping: ok", "[DB Check] ✅ Database integrity OK"},
       false,
       {"[test] folded"}},
      {"a change after the bookkeeping was folded, a clean stop, then the library deleted",
       {session({.mark = 3, .fold = true}), damage(File::Library, Damage::Delete)},
       3,
       {"[test] folded: yes", "[DB Backup] ✅ Backup created", "[DB Check] ✅ Successfully restored from backup"}},
      {"bookkeeping folded, a stop that writes nothing, then the library deleted",
       {session({.fold = true}), damage(File::Library, Damage::Delete)},
       2,
       {"[test] folded: yes", "nothing in the library but what the program saw",
        "[DB Check] ✅ Successfully restored from backup"}},
      // The rows of the generation rule's round of damage.
      {"row 1: the library missing, its only copy with four bytes of a row changed",
       {session(settle), damage(File::Backup, Damage::FourBytesInARow), damage(File::Library, Damage::Delete)},
       0,
       {"[DB Restore] ❌ orlix.db.backup holds other pages than its stamp says",
        "[DB Check] 📦 A copy whose pages differ from its stamp kept as",
        " - orlix.db.backup.corrupt-1: pages differ from its stamp, once orlix.db.backup",
        "No file can stand in for the library", "orlix --new-library"},
       false,
       {"first run", "starting fresh"},
       false,
       true},
      {"row 2: the library deleted, both copies unreadable to the program",
       {damage(File::Library, Damage::Delete), damage(File::Pending, Damage::Unreadable),
        damage(File::Backup, Damage::Unreadable), damage(File::Library, Damage::ToOtherUser),
        session({.as_other_user = true}), damage(File::Library, Damage::BackToRoot),
        damage(File::Pending, Damage::Readable), damage(File::Backup, Damage::Readable)},
       2,
       {"[DB Restore] ❌ Cannot read orlix.db.backup.pending: Permission denied",
        " - orlix.db.backup: the backup, unreadable (Permission denied): make it readable",
        " - orlix.db.backup.pending: unreadable (Permission denied): make it readable",
        "[test] stop: The library was not opened",
        "[DB Restore] 🔎 orlix.db.backup.pending (generation 2) passed its full check"},
       false,
       {"first run", "changed or replaced", "📦"}},
      {"row 3: the library cut in half, the pending copy unreadable, the backup readable",
       {damage(File::Library, Damage::CutInHalf), damage(File::Pending, Damage::Unreadable),
        damage(File::Library, Damage::ToOtherUser), session({.mark = 3, .as_other_user = true}),
        damage(File::Library, Damage::BackToRoot), damage(File::Pending, Damage::Readable)},
       2,
       {"[DB Restore] ❌ Cannot read orlix.db.backup.pending: Permission denied", "[test] write mark-3: refused",
        " - orlix.db.backup.pending: unreadable (Permission denied): make it readable",
        "[DB Restore] 🔎 orlix.db.backup.pending (generation 2) passed its full check"},
       true,
       {"orlix.db.backup (generation 1) passed", "changed or replaced"}},
      {"an unreadable pending copy beside a sound library",
       {damage(File::Pending, Damage::Unreadable), damage(File::Library, Damage::ToOtherUser),
        session({.mark = 3, .as_other_user = true}), damage(File::Library, Damage::BackToRoot)},
       3,
       {"[DB Backup] ⚠️ orlix.db.backup.pending cannot be read (Permission denied); it stays",
        "[DB Check] 📦 The pending copy that the new copy does not descend from kept as"},
       false,
       {"changed or replaced", "replaces the pending copy"}},
      {"row 4: an earlier version's folder whose stop was killed after it kept its pending copy, then the library "
       "deleted",
       {damage(File::Backup, Damage::Delete), damage(File::Pending, Damage::AsEarlierFormat),
        damage(File::Library, Damage::Delete)},
       2,
       {"[DB Restore] 🔎 orlix.db.backup.previous passed its full check",
        "[DB Check] ✅ Successfully restored from backup"},
       false,
       {"starting fresh", "first run"}},
      {"row 5: the folder copied with cp -a, both used to one generation, the other's copy put at the backup",
       {damage(File::Library, Damage::CopyFolderAside), session({.mark = 3}),
        damage(File::Library, Damage::UseSecondPlace), session({.mark = 4}),
        damage(File::Library, Damage::UseFirstPlace), damage(File::Backup, Damage::SecondPendingAsBackup)},
       3,
       {"orlix.db.backup holds generation 3 of another session, as the library in place does",
        "[DB Check] 📦 The copy orlix.db.backup that lost the tie kept as", "The pending backup passed its full check"},
       false,
       {"Damaged database kept as", "[DB Restore]"}},
      {"row 6: the library replaced by hand by its own newest copy",
       {session(settle), damage(File::Library, Damage::CopyBackupOverIt), session({.mark = 3}), session({.mark = 4})},
       4,
       {"[test] write mark-3: ok", "[test] write mark-4: ok"},
       false,
       {"cut short", "[test] stop: The", "refused"}},
      {"row 7: the pending copy's stamp garbled, then the library deleted",
       {damage(File::Pending, Damage::GarbleStamp), damage(File::Library, Damage::Delete)},
       2,
       {"[DB Restore] ⚠️ The stamp at the end of orlix.db.backup.pending is garbled or cut",
        "[DB Restore] 🔎 orlix.db.backup.pending (generation 2) passed its full check"},
       false,
       {"orlix.db.backup (generation 1) passed", "set aside"}},
      {"row 7: the pending copy's stamp cut, then the library deleted",
       {damage(File::Pending, Damage::CutStamp), damage(File::Library, Damage::Delete)},
       2,
       {"[DB Restore] ⚠️ The stamp at the end of orlix.db.backup.pending is garbled or cut",
        "[DB Restore] 🔎 orlix.db.backup.pending (generation 2) passed its full check"},
       false,
       {"orlix.db.backup (generation 1) passed", "set aside"}},
      {"a library set aside while the clock was a year ahead, then two damaged starts",
       {damage(File::Library, Damage::SetAsideByAClockAhead), damage(File::Library, Damage::AssetsPage),
        session({.mark = 3}), damage(File::Library, Damage::AssetsPage), session({.mark = 4})},
       4,
       {"[DB Check] 📦 Damaged database kept as", "orlix.db.backup.pending (generation 3) passed its full check"},
       true},
      {"no file in the folder: a new library",
       {damage(File::Pending, Damage::Delete), damage(File::Backup, Damage::Delete),
        damage(File::Library, Damage::Delete)},
       0,
       {"[DB Check] 📂 Database does not exist yet (first run)"},
       false,
       {},
       false,
       false,
       true},
      {"only a library set aside in the folder: no new library",
       {damage(File::Library, Damage::SetAsideByAClockAhead), damage(File::Pending, Damage::Delete),
        damage(File::Backup, Damage::Delete), damage(File::Library, Damage::Delete)},
       0,
       {"No file can stand in for the library", ": a file set aside earlier, which may hold a library"},
       false,
       {"first run"},
       false,
       true},
      {"only an unfinished copy in the folder: no new library",
       {damage(File::Library, Damage::AnUnfinishedCopy), damage(File::Pending, Damage::Delete),
        damage(File::Backup, Damage::Delete), damage(File::Library, Damage::Delete)},
       0,
       {"No file can stand in for the library",
        " - orlix.db.backup.pending.4242.tmp: a copy a process did not finish, without the library it came from"},
       false,
       {"first run", "Removed an unfinished copy"},
       false,
       true,
       true},
      {"only the library's log in the folder: no new library",
       {damage(File::Pending, Damage::Delete), damage(File::Backup, Damage::Delete),
        damage(File::Library, Damage::Delete), damage(File::Library, Damage::OnlyTheLog)},
       0,
       {"No file can stand in for the library", " - orlix.db-wal: the library's log, which may hold its last writes"},
       false,
       {"first run"},
       false,
       true,
       true},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempLocalAppData lad;
    test::TempDir scratch;
    g_first_place = lad.path();
    g_second_place = scratch / "second";
    const bool other_user = std::any_of(c.steps.begin(), c.steps.end(),
                                        [](const Step& s) { return s.session && s.session->as_other_user; });
    if (other_user && ::getuid() != 0) {
      // Mode 000 stops only another user: the case runs where the test can be that user.
      std::printf("[ SKIPPED  ] %s: runs only as root, as another user\n", c.name);
      continue;
    }
    std::optional<SmallDisk> disk;
    if (c.small_disk) {
      disk.emplace(lad.path());
      if (!disk->mounted()) {
        std::printf("[ SKIPPED  ] %s: no small file system can be mounted here\n", c.name);
        continue;
      }
    }
    {
      db::Connection conn = test::quiet_migrated(db_path());
      sample::insert_sample_rows(conn);
      sample::insert_bulk_assets(conn, 300);
    }
    std::string baseline;
    ASSERT_TRUE(run_session({.mark = 1}, scratch.path(), baseline)) << baseline;
    fs::copy_file(db_path(), scratch / "older.db");
    ASSERT_TRUE(run_session({.mark = 2}, scratch.path(), baseline)) << baseline;
    ASSERT_TRUE(holds_marks_up_to(marks_in(path_of(File::Pending)), 2)) << baseline;
    ASSERT_TRUE(holds_marks_up_to(marks_in(path_of(File::Backup)), 1)) << baseline;

    std::string out;
    std::optional<Seen> damaged;
    for (const Step& step : c.steps) {
      if (step.session) {
        EXPECT_TRUE(run_session(*step.session, scratch.path(), out)) << out;
      } else {
        apply(step.file, step.damage, scratch.path());
        const bool changes_library = step.damage != Damage::FillDisk && step.damage != Damage::FreeDisk &&
                                     step.damage != Damage::MoveFolder;
        if (step.file == File::Library && changes_library) damaged = seen(path_of(File::Library));
      }
    }
    ASSERT_TRUE(run_session(settle, scratch.path(), out)) << out;
    if (c.closed_at_end) {
      const std::size_t last = out.rfind("[Orlix] 🔧");
      EXPECT_NE(out.find("[test] stop: The library was not opened", last), std::string::npos) << out;
      // Only the empty stand-in outside the folder is opened.
      EXPECT_EQ(out.find("Шлях до БД: " + db_path().string(), last), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("[test] stop: ok"), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("Removed an older damaged library"), std::string::npos) << out;

    // Every write answered ok is in a file here that passes the full check.
    if (!c.lost_by_outside_damage) {
      std::vector<std::pair<fs::path, std::string>> files = checked_files_under(db_path().parent_path());
      if (fs::exists(g_second_place)) {
        auto more = checked_files_under(g_second_place);
        files.insert(files.end(), more.begin(), more.end());
      }
      for (const int mark : marks_answered_ok(baseline + out)) {
        const std::string name = fmt::format("mark-{}", mark);
        const bool kept = std::any_of(files.begin(), files.end(), [&](const auto& f) {
          // "t:mark-1 mark-2 ..."
          return (" " + f.second.substr(2) + " ").find(" " + name + " ") != std::string::npos;
        });
        std::string seen_files;
        for (const auto& f : files) seen_files += f.first.string() + ": " + f.second + "\n";
        EXPECT_TRUE(kept) << name << " answered ok and is in no file that passes the full check\n" << seen_files << out;
      }
    }

    bool held = false;
    for (File f : {File::Library, File::Pending, File::Backup})
      held = held || holds_marks_up_to(marks_in(path_of(f)), c.holds);
    if (c.holds > 0) {
      EXPECT_TRUE(held) << out;
    }
    for (const char* line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    for (const char* line : c.never) EXPECT_EQ(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_LE(copies_at_rest(db_path()), 2) << out;
    if (c.damaged_before_start && damaged) {
      // The damaged file is kept aside, untouched since the damage.
      bool kept = false;
      for (const auto& entry : fs::directory_iterator(db_path().parent_path())) {
        const auto now = seen(entry.path());
        kept = kept ||
               (now && now->inode == damaged->inode && now->size == damaged->size && now->mtime == damaged->mtime);
      }
      EXPECT_TRUE(kept) << out;
    }
  }
}
