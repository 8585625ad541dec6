#pragma once
// The database steps of start-up: take the library's lock, resolve and check the library file,
// initialise it, open the pool, and start the background upkeep of the session; and the
// session's stop, which leaves the clean-stop record for the next start.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "db/changes.hpp"
#include "db/file.hpp"
#include "db/janitor.hpp"
#include "db/library_lock.hpp"
#include "db/migrations.hpp"
#include "db/pool.hpp"

namespace orlix::db {

// What the window is told of the open library's check: "checking", "ok", "repaired",
// "damaged", "closed" (another process holds the lock) or "stopped", with a sentence for the user;
// "unopened" when the start could open no file as the library (the sentence lists each file found,
// and the window offers the explicit choice of a new library); "set-aside" when the files set
// aside take more room than the library (the window offers to remove them).
struct CheckNotice {
  std::string state;
  std::string text;
};
using CheckNoticeFn = std::function<void(const CheckNotice&)>;

// One session of the library, from the start's check to the stop's record. It holds the
// library's lock, and the upkeep thread that runs once after start-up: after a start that checked
// only the library's pages (a crash), the cross-check of its tables and indexes; the start-up
// clean-up (the janitor and the expired project locks); then the full check of a pending backup
// at the lowest priority. A pending copy that fails its check makes the session check the library
// itself in full. A damaged table closes the library to writes until the next start restores it.
// How long after the library opens the upkeep waits at most for a window's page to have its first
// page answered: a page that never asks still gets the session's checks.
inline constexpr std::chrono::milliseconds kFirstPageWait{30000};

// Where the upkeep thread stands (upkeep_stage): not yet at its first step, waiting for the start's
// delay, waiting for the page's first page, or past both.
enum class UpkeepStage { NotBegun, AwaitingDelay, AwaitingFirstPage, Begun };

class LibrarySession {
 public:
  // The session of the library at `db_path`, resolved once where it starts.
  LibrarySession(std::filesystem::path db_path, LibraryLock lock, LibraryAtStart at_start)
      : db_path_(std::move(db_path)),
        lock_(std::move(lock)),
        at_start_(at_start),
        checked_in_full_(!at_start.pages_only),
        may_fold_(!(at_start.pages_to_verify && at_start.file_at_stop)) {
    if (at_start.stop_record) at_rest_ = AtRest{*at_start.stop_record, {}};
  }
  ~LibrarySession();
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;

  // Starts the upkeep thread with a share of the pool; a thread that cannot be started ends the
  // process like any fatal start-up failure. Its first step waits `delay` after this call and, with
  // `first_page_wait`, also until the page's first page has been answered (first_page_answered),
  // for at most that long after this call: the background reads never compete with what the page
  // shows first. The steps' order and what each vouches for do not depend on the wait.
  void start_upkeep(std::shared_ptr<DbPool> pool, std::chrono::milliseconds delay = kStartupCleanupDelay,
                    std::optional<std::chrono::milliseconds> first_page_wait = std::nullopt);
  // The page's first page of the listing has been read for its answer (the `page` command says it
  // at every answer; only the first counts): an upkeep that waits for it goes on.
  void first_page_answered();
  // Where the upkeep stands (a test's stop point).
  UpkeepStage upkeep_stage() const { return upkeep_stage_; }
  // The clean-up over what changed since its last whole run, when the start's record vouches
  // for everything between; over the whole library otherwise.
  JanitorScope cleanup_scope() const;

  // Ends the upkeep between two of its steps (a running statement is interrupted) and waits for
  // its thread; what it did not finish runs again at the next start. Called twice, it does nothing.
  void stop_upkeep();
  // Waits for the upkeep to end by itself (a test's or a benchmark's settled session).
  void finish_upkeep();

  // Looks every `every` whether the library's lock is still where another process would find it
  // (LibraryLock::keep); once another process holds it, nothing more is written to the library
  // and the stop writes no copy. stop_upkeep ends the looks.
  void watch_lock(std::chrono::milliseconds every = std::chrono::seconds(2));
  // Another process took the library's lock in this session.
  bool lock_taken() const { return lock_taken_; }

  // The window has gone and the stop begins: from now on a start that waits for the library
  // reads in the lock file what this stop does (LibraryLock::stopping_text), the copy's share
  // included. Called again, it does nothing.
  void announce_stop();

  // The stop's copy and record (see write_stop_copy), after the upkeep has stopped. Callers
  // stop every other writer of the library first. A stop that copies and finds a pending copy of
  // at most kCheckedAtStopBytes still unchecked (a session too short for its check) checks
  // it first, at its own priority, so that the backup does not fall behind; a start that waits
  // for the library (stop_hurried) ends that check, and the new copy replaces the pending one.
  std::expected<void, std::string> back_up_at_stop();

  // The library's log folded into its file while this session has written nothing but
  // bookkeeping, and the file recorded as the stop would record it (record_library_at_rest), so
  // that the stop finds it as recorded and reads and writes nothing. The lock's looks do it once
  // the session's commits have been still for a whole look (after the page's first load, the
  // clean-up's writes), at the lowest priority, never waiting for a writer; a test calls it at
  // once. Answers whether the file is now recorded with everything the session committed.
  bool fold_bookkeeping();
  // By what the session knows: the record its stop would leave (the start's, or a fold's) already
  // holds everything it committed, which was nothing but bookkeeping.
  bool recorded_as_written() const;

  const std::filesystem::path& db_path() const { return db_path_; }
  const LibraryAtStart& at_start() const { return at_start_; }
  // The file the session works on, as the pool opened it (device and inode are what count).
  void set_opened(FileIdentity opened);
  // What this process had committed to the library file before the session began; the stop counts
  // the session's own commits from it.
  void set_written_before(CommittedWrites before) { written_before_ = before; }
  // What the session committed to the file it opened; none when that file is not known.
  std::optional<CommittedWrites> written_since_start() const;
  // The library passed the full check in this session (or its start's record vouched for it).
  bool checked_in_full() const { return checked_in_full_; }
  // A check in this session found the library damaged; nothing more is written to it.
  bool found_damaged() const { return damaged_; }
  // No restore could be made at start while a file holds the library: the session runs on an
  // empty stand-in that refuses every write, and leaves the library's folder as it found it.
  bool closed() const { return at_start_.closed; }
  // Tells the window why the library is closed.
  void tell_closed();
  // Tells the window `notice` (kept as the last one for a page that loads later).
  void tell(CheckNotice notice) { notify(std::move(notice)); }
  // Where the stand-in lies, removed with the session.
  void set_stand_in(std::filesystem::path dir) { stand_in_ = std::move(dir); }
  // Where the check of the open library is told (the window); set before the check can begin.
  void set_check_notice(CheckNoticeFn fn);
  // The last notice, for a page that loads after it was sent.
  std::optional<CheckNotice> last_check_notice() const;
  // How long the start-up clean-up's janitor took, once it has finished (not when stopped).
  std::optional<std::chrono::nanoseconds> cleanup_time() const {
    const auto ns = cleanup_ns_.load();
    if (ns < 0) return std::nullopt;
    return std::chrono::nanoseconds(ns);
  }

 private:
  // The full check of the library while it is open: the tables of a library whose pages the start
  // checked, or everything once its copy failed. Damage closes it to writes.
  void check_library_now(CheckReach reach);
  // The library's pages read against its newest copy's checksum, when the start took the stop's
  // record for their proof; pages that differ while nothing wrote the file close it to writes.
  void verify_pages_at_rest();

  // The stop's decision from what the session knows, the file's times looked at but nothing
  // read: the file is as the record on disk says, and the session committed nothing since.
  bool stop_finds_file_as_recorded();
  // One look of the lock's watch: a fold once the commits are as they were at the last look.
  void look_for_rest();
  // A fold was declined at these counts less than half a minute ago.
  bool declined_lately(const CommittedWrites& written) const;
  // The pending copy's full check (or its first parts), on the upkeep's thread; true when the copy
  // failed it and the library, no longer trusted, was checked in full.
  bool pending_copy_failed(PendingReach reach = PendingReach::Whole);

  void notify(CheckNotice notice);
  // The lock as the looks and the stop find it; a lock taken by another process closes the library.
  void keep_lock();

  const std::filesystem::path db_path_;
  LibraryLock lock_;
  std::mutex lock_mutex_;  // the lock's file as the looks, the stop's words and the stop use it
  std::atomic<bool> announced_{false};
  LibraryAtStart at_start_;
  // Guards notice_fn_ and last_notice_.
  mutable std::mutex notice_mutex_;
  CheckNoticeFn notice_fn_;
  std::optional<CheckNotice> last_notice_;
  std::optional<FileIdentity> opened_;
  // What this process had committed to the library before the session's start (changes.hpp).
  CommittedWrites written_before_;
  std::string opened_at_;
  std::atomic<bool> checked_in_full_{true};
  std::atomic<bool> damaged_{false};
  std::atomic<bool> cancel_{false};
  // Guards the upkeep's wait before its first step: cancel_ and page_answered_ change under it.
  std::mutex gate_mutex_;
  std::condition_variable gate_cv_;
  std::atomic<bool> page_answered_{false};
  std::atomic<UpkeepStage> upkeep_stage_{UpkeepStage::NotBegun};
  // The upkeep's wait before its first step; false when the stop came first.
  bool wait_to_begin(std::chrono::steady_clock::time_point opened, std::chrono::milliseconds delay,
                     std::optional<std::chrono::milliseconds> first_page_wait);
  Interruption interruption_;
  void finish_small_pending_check();
  // The stop's own check of a small pending copy (finish_small_pending_check), which a start that
  // waits ends by asking the stop to hurry.
  Interruption stop_check_;
  std::atomic<bool> whole_cleanup_done_{false};
  std::atomic<std::int64_t> cleanup_ns_{-1};
  std::filesystem::path stand_in_;
  std::thread upkeep_;
  // Guards watch_stop_.
  std::mutex watch_mutex_;
  std::condition_variable watch_cv_;
  bool watch_stop_ = false;
  std::atomic<bool> lock_taken_{false};
  std::thread lock_watch_;
  // The record `orlix.db.last-stop` holds, and what the session had committed when it was made.
  struct AtRest {
    StopRecord record;
    CommittedWrites written;
  };
  // Guards at_rest_.
  mutable std::mutex rest_mutex_;
  std::optional<AtRest> at_rest_;
  // The counts at which the last fold recorded nothing, and when (guarded by rest_mutex_).
  struct Declined {
    CommittedWrites at;
    std::chrono::steady_clock::time_point when;
  };
  std::optional<Declined> declined_;
  // The pages the start took the record's word for have been read against the copy (a fold
  // before would change them under that read).
  std::atomic<bool> may_fold_{true};
  // What the watch's last look found committed (its thread's alone).
  std::optional<CommittedWrites> last_look_;
};

struct StartOptions {
  std::chrono::milliseconds lock_wait = kLibraryLockWait;
  std::chrono::milliseconds cleanup_delay = kStartupCleanupDelay;
  // Where the session tells of its check of the open library (see LibrarySession).
  CheckNoticeFn check_notice = {};
  // How often the session looks that its lock is still in place (LibrarySession::watch_lock).
  std::chrono::milliseconds lock_watch = std::chrono::seconds(2);
  // Where the start tells what it does until the library is open (a window that shows at once):
  // state "opening" with a sentence, again as a check or a wait goes on.
  CheckNoticeFn start_notice = {};
  // The library's lock, taken already by the caller (the window's start asks for it before it
  // shows anything); none: taken here.
  std::shared_ptr<LibraryLock> lock = {};
  // Told a fatal failure's whole text before the process ends (the window shows it in a dialog).
  std::function<void(const std::string& text)> on_fatal = {};
  // The user chose a new library (`orlix --new-library`): every earlier file beside it is moved
  // into a dated folder first (move_to_earlier_folder), and the start makes a new library.
  bool new_library = false;
  // A start with a page of its own (the window): the upkeep also waits for the page's first page,
  // at most this long (LibrarySession::start_upkeep). None: the delay alone.
  std::optional<std::chrono::milliseconds> first_page_wait = std::nullopt;
};

struct StartedLibrary {
  std::shared_ptr<DbPool> pool;
  std::shared_ptr<LibrarySession> session;
};

// Runs the database steps of start-up in order and answers the pool and the session, whose
// upkeep has started. A fatal failure (another process keeps the library past `lock_wait`
// among them) prints its text and cause on standard error and ends the process with exit code 101.
StartedLibrary start_database(const MigrationServices& services, const StartOptions& options = {});

}  // namespace orlix::db
