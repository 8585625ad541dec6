#include "db/startup.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <system_error>

#include "db/clean_stop.hpp"
#include "db/library_init.hpp"
#include "db/elapsed.hpp"
#include "db/library_replaced.hpp"
#include "db/stop_progress.hpp"
#include "platform/file_ops.hpp"
#include "util/log.hpp"

namespace orlix::db {

namespace fs = std::filesystem;

namespace {

std::function<void(const std::string&)> g_on_fatal;

// A pending copy of at most kCheckedAtStopBytes is there.
bool small_pending_copy(const fs::path& db_path) {
  std::error_code ec;
  const std::uintmax_t bytes = fs::file_size(pending_backup_path_for(db_path), ec);
  return !ec && bytes <= checked_at_stop_bytes();
}

[[noreturn]] void fatal(std::string_view text, std::string_view cause) {
  const std::string whole = cause.empty() ? std::string(text) : fmt::format("{}: {}", text, cause);
  log::err("{}", whole);
  if (g_on_fatal) g_on_fatal(whole);
  std::exit(101);
}

// The start's progress told to `fn`, when there is one.
void tell(const CheckNoticeFn& fn, std::string text) {
  if (fn) fn(CheckNotice{"opening", std::move(text)});
}

// A library that could not be restored: nothing in its folder is opened, and the session runs on
// an empty stand-in outside it whose every write is refused with the cause, so that the window can
// say what happened and nothing a user does seems saved.
StartedLibrary start_closed(const fs::path& db_path, LibraryLock lock, const LibraryAtStart& at_start,
                            const MigrationServices& services, const StartOptions& options) {
  std::string dir_template = (fs::temp_directory_path() / "orlix-closed-XXXXXX").string();
  if (::mkdtemp(dir_template.data()) == nullptr) fatal("[Orlix] ❌ Cannot start", at_start.closed_text);
  const fs::path stand_in = fs::path(dir_template) / "closed.db";
  if (auto init = init_db(stand_in, services); !init) fatal("[Orlix] ❌ Cannot start", init.error());
  auto pool = DbPool::create(stand_in);
  if (!pool) fatal("Failed to create database connection pool", pool.error());
  if (auto opened = identify_file(stand_in, Identify::FileOnly))
    refuse_writes_to(opened->device, opened->inode, at_start.closed_text);
  auto session = std::make_shared<LibrarySession>(db_path, std::move(lock), at_start);
  session->set_stand_in(dir_template);
  session->set_check_notice(options.check_notice);
  session->tell_closed();
  return {*pool, session};
}

}  // namespace

void LibrarySession::tell_closed() { notify({"unopened", at_start_.closed_text}); }

LibrarySession::~LibrarySession() {
  stop_upkeep();
  if (announced_) set_stop_sink({});
  if (!stand_in_.empty()) {
    std::error_code ec;
    fs::remove_all(stand_in_, ec);
  }
  // The file is closed to writes for this session; an inode used again later is another file.
  if ((damaged_ || lock_taken_) && opened_) refuse_writes_to(opened_->device, opened_->inode, "");
}

void LibrarySession::announce_stop() {
  if (at_start_.closed || announced_.exchange(true)) return;
  {
    std::lock_guard lock(lock_mutex_);
    lock_.announce_stop("Orlix View is stopping");
  }
  set_stop_sink([this](const std::string& text) {
    std::lock_guard lock(lock_mutex_);
    lock_.announce_stop(text);
  });
}

void LibrarySession::keep_lock() {
  if (lock_taken_) return;
  LibraryLock::Kept kept;
  {
    std::lock_guard lock(lock_mutex_);
    kept = lock_.keep();
  }
  if (kept != LibraryLock::Kept::Taken) return;
  lock_taken_ = true;
  if (opened_)
    refuse_writes_to(opened_->device, opened_->inode,
                     "Another Orlix View has taken this library's lock, so this change was not saved. Close every "
                     "Orlix View and start it again.");
  log::out("[Orlix] ❌ Another Orlix View took the library's lock while this one was using the library: nothing more "
           "is written to it, and this one's stop writes no copy");
  notify({"closed", "Another Orlix View has taken this library's lock. Nothing more is saved here; close every Orlix "
                    "View and start it again."});
}

void LibrarySession::watch_lock(std::chrono::milliseconds every) {
  try {
    lock_watch_ = std::thread([this, every] {
      std::unique_lock lock(watch_mutex_);
      while (!watch_cv_.wait_for(lock, every, [&] { return watch_stop_; })) {
        // The stop's request is never held up by a look.
        lock.unlock();
        keep_lock();
        look_for_rest();
        lock.lock();
      }
    });
  } catch (const std::system_error& e) {
    fatal("failed to spawn thread", e.what());
  }
}

bool LibrarySession::recorded_as_written() const {
  const auto written = written_since_start();
  if (!written || written->changes != 0) return false;
  std::lock_guard lock(rest_mutex_);
  return at_rest_ && at_rest_->written == *written;
}

bool LibrarySession::fold_bookkeeping() {
  if (at_start_.closed || !at_start_.sound || !at_start_.unchanged_since_clean_stop || !opened_ || damaged_ ||
      lock_taken_ || cancel_ || !may_fold_)
    return false;
  const auto before = written_since_start();
  if (!before || before->changes != 0) return false;
  if (recorded_as_written()) return true;
  // A library a check distrusts is checked in full at the next start, whatever a record says.
  if (platform::entry_metadata_readable(check_failed_path_for(db_path_))) return false;
  const bool nothing_written = before->bookkeeping == 0;
  const std::optional<StopRecord> record = record_library_at_rest(
      db_path_, *opened_, nothing_written && at_start_.pages_as_copy,
      cleanup_scope() == JanitorScope::Changes || whole_cleanup_done_, [&] { return written_since_start() == before; });
  // A commit made meanwhile is in the log, or in the file's times: the record holds for no stop.
  if (!record || written_since_start() != before) {
    std::lock_guard lock(rest_mutex_);
    declined_ = Declined{*before, std::chrono::steady_clock::now()};
    return false;
  }
  {
    std::lock_guard lock(rest_mutex_);
    at_rest_ = AtRest{*record, *before};
  }
  // A whole clean-up that ended while this record was written finds it written, or is found here.
  if (!record->janitor_clean && whole_cleanup_done_) (void)record_whole_cleanup(db_path_);
  log::out("[DB Backup] 📝 What the program saw is in the library file, recorded as it is: a stop now has nothing "
           "to save");
  return true;
}

void LibrarySession::look_for_rest() {
  const auto written = written_since_start();
  const bool still = written && last_look_ && *last_look_ == *written;
  last_look_ = written;
  if (still && !recorded_as_written() && !declined_lately(*written)) (void)fold_bookkeeping();
}

bool LibrarySession::pending_copy_failed(PendingReach reach) {
  if (check_pending_backup(db_path_, &interruption_, true, reach) != PendingBackup::FailedCheck || cancel_)
    return false;
  // A failed copy ends the trust the start gave the library: it is checked in full now.
  if (!platform::entry_metadata_readable(check_failed_path_for(db_path_))) return false;
  checked_in_full_ = false;
  check_library_now(CheckReach::PagesThenTables);
  return true;
}

bool LibrarySession::declined_lately(const CommittedWrites& written) const {
  // A fold declined at these very counts (a reader kept the log) is tried again after a commit, or
  // half a minute later, not at every look.
  constexpr auto kAgainAfter = std::chrono::seconds(30);
  std::lock_guard lock(rest_mutex_);
  return declined_ && declined_->at == written && std::chrono::steady_clock::now() - declined_->when < kAgainAfter;
}

bool LibrarySession::stop_finds_file_as_recorded() {
  if (at_start_.closed || !at_start_.sound || !at_start_.unchanged_since_clean_stop || !opened_ || damaged_ ||
      lock_taken_ || !recorded_as_written())
    return false;
  StopRecord record;
  {
    std::lock_guard lock(rest_mutex_);
    record = at_rest_->record;
  }
  // Looked at, never read: a write since the record, by any program, is in the log or in the
  // file's times.
  if (platform::entry_metadata_readable(check_failed_path_for(db_path_)) || !log_is_empty(db_path_)) return false;
  const auto now = identify_file(db_path_, Identify::FileOnly);
  return now && *now == record.file && now->device == opened_->device && now->inode == opened_->inode &&
         noted_library_stamp(db_path_) == record.stamp;
}

JanitorScope LibrarySession::cleanup_scope() const {
  return at_start_.unchanged_since_clean_stop && at_start_.janitor_clean ? JanitorScope::Changes : JanitorScope::Whole;
}

void LibrarySession::set_opened(FileIdentity opened) {
  opened_ = opened;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = {};
  if (::localtime_r(&now, &local) != nullptr) std::strftime(text, sizeof text, "%H:%M:%S", &local);
  opened_at_ = text;
}

void LibrarySession::set_check_notice(CheckNoticeFn fn) {
  std::lock_guard lock(notice_mutex_);
  notice_fn_ = std::move(fn);
}

std::optional<CheckNotice> LibrarySession::last_check_notice() const {
  std::lock_guard lock(notice_mutex_);
  return last_notice_;
}

void LibrarySession::notify(CheckNotice notice) {
  CheckNoticeFn fn;
  {
    std::lock_guard lock(notice_mutex_);
    last_notice_ = notice;
    fn = notice_fn_;
  }
  if (fn) fn(notice);
}

void LibrarySession::check_library_now(CheckReach reach) {
  const bool pages_too = reach == CheckReach::PagesThenTables;
  const auto start = std::chrono::steady_clock::now();
  notify({"checking", pages_too ? "The copy of the last stop failed its check: the whole library is being checked"
                                : "Orlix View did not stop cleanly: the library's tables are being checked"});
  if (pages_too) log::out("[DB Check] 🔎 Checking the whole library while it is open, at the lowest priority");
  const TablesChecked tables = check_in_background(db_path_, &interruption_, reach);
  if (tables.stopped || cancel_) {
    notify({"stopped", "The check stopped with the program; it runs again at the next start"});
    return;
  }
  const IntegrityStatus& status = tables.status;
  if (status.kind == IntegrityStatus::Kind::Healthy) {
    checked_in_full_ = true;
    // A mark left by a failed copy is answered: the library itself is sound.
    std::error_code ec;
    fs::remove(check_failed_path_for(db_path_), ec);
    log::out("[DB Check] ✅ The library's tables agree with their indexes (checked in {}{})", elapsed_since(start),
             tables.rebuilt.empty() ? std::string() : fmt::format(", {} index(es) rebuilt", tables.rebuilt.size()));
    if (tables.rebuilt.empty()) {
      notify({"ok", "The library passed its check"});
    } else {
      std::string names;
      for (const auto& name : tables.rebuilt) names += (names.empty() ? "" : ", ") + name;
      notify({"repaired", "Indexes that disagreed with their tables were rebuilt: " + names});
    }
    return;
  }
  damaged_ = true;
  checked_in_full_ = false;
  distrust_library(db_path_, "The library failed its check: " + status.text);
  if (opened_)
    refuse_writes_to(opened_->device, opened_->inode,
                     fmt::format("The library is damaged ({}), so this change was not saved. Restart Orlix View to "
                                 "restore it from its newest good copy.",
                                 status.text));
  log::out("[DB Check] ❌ The library is damaged: {}. Nothing more is written to it; the next start restores it from "
           "its newest good copy",
           status.text);
  notify({"damaged", fmt::format("The library is damaged ({}). Nothing more is saved to it; restart Orlix View to "
                                 "restore it from its newest good copy.",
                                 status.text)});
}

void LibrarySession::verify_pages_at_rest() {
  const CopyStamp& copy = *at_start_.pages_to_verify;
  const FileIdentity& recorded = *at_start_.file_at_stop;
  // Both sides are identities without the header's counter: the record keeps none.
  const auto same_as_recorded = [&](const std::optional<FileIdentity>& now) { return now == recorded; };
  // Pages this session wrote since its start are no longer the copy's: the record alone vouches.
  const auto skipped = [] {
    log::out("[DB Check] ⏭️ The library was written before its pages could be read against its newest copy; the "
             "last stop's record vouches for it");
  };
  if (!same_as_recorded(identify_file(db_path_, Identify::FileOnly))) return skipped();
  const auto start = std::chrono::steady_clock::now();
  CopyRead read;
  {
    IdlePriority idle;
    auto fd = platform::open_for_reading_beside_locks(db_path_);
    if (!fd) {
      read = {CopyPages::Unreadable, std::strerror(errno)};
    } else {
      read = verify_pages(fd->get(), copy, interruption_.flag());
    }
  }
  if (interruption_.stopped() || cancel_) {
    log::out(
        "[DB Check] ⏸️ The read of the library's pages against its newest copy stopped; it runs again at the next "
        "start");
    return;
  }
  if (!same_as_recorded(identify_file(db_path_, Identify::FileOnly))) return skipped();
  if (read.verdict == CopyPages::Match) {
    log::out("[DB Check] ✅ The library's pages match its newest copy (read in {})", elapsed_since(start));
    return;
  }
  // Pages that differ from the copy while nothing wrote the file since the stop (its times say so):
  // the record cannot vouch, and what the library holds is not known.
  const std::string why = read.verdict == CopyPages::Differ
                              ? std::string("its pages differ from its newest copy although the file's times say "
                                            "nothing wrote it since the last stop")
                              : "its pages cannot be read (" + read.text + ")";
  damaged_ = true;
  checked_in_full_ = false;
  distrust_library(db_path_, "The library failed its check: " + why);
  if (opened_)
    refuse_writes_to(opened_->device, opened_->inode,
                     fmt::format("The library is not what its last stop left ({}), so this change was not saved. "
                                 "Restart Orlix View to check it in full.",
                                 why));
  log::out("[DB Check] ❌ The library is not what its last stop left: {}. Nothing more is written to it; the next "
           "start checks it in full",
           why);
  notify({"damaged", fmt::format("The library is not what its last stop left ({}). Nothing more is saved to it; "
                                 "restart Orlix View to check it in full.",
                                 why)});
}

bool LibrarySession::wait_to_begin(std::chrono::steady_clock::time_point opened, std::chrono::milliseconds delay,
                                   std::optional<std::chrono::milliseconds> first_page_wait) {
  std::unique_lock lock(gate_mutex_);
  upkeep_stage_ = UpkeepStage::AwaitingDelay;
  if (gate_cv_.wait_until(lock, opened + delay, [&] { return cancel_.load(); })) return false;
  if (first_page_wait && !page_answered_) {
    upkeep_stage_ = UpkeepStage::AwaitingFirstPage;
    const bool done = gate_cv_.wait_until(lock, opened + *first_page_wait,
                                          [&] { return cancel_.load() || page_answered_.load(); });
    if (cancel_) return false;
    if (!done)
      log::out("[Orlix] ⏱️ The page asked for no first page within {:g} s of the library's opening: the background "
               "checks begin",
               std::chrono::duration<double>(*first_page_wait).count());
  }
  upkeep_stage_ = UpkeepStage::Begun;
  return true;
}

void LibrarySession::first_page_answered() {
  if (page_answered_) return;
  {
    std::lock_guard lock(gate_mutex_);
    page_answered_ = true;
  }
  gate_cv_.notify_all();
}

void LibrarySession::start_upkeep(std::shared_ptr<DbPool> pool, std::chrono::milliseconds delay,
                                  std::optional<std::chrono::milliseconds> first_page_wait) {
  // A closed library's folder is left as it was found.
  if (at_start_.closed) return;
  const auto opened = std::chrono::steady_clock::now();
  // One thread for all: the clean-up's writes come first, and the long read of the pending
  // copy's check never competes with them.
  try {
    upkeep_ = std::thread([this, pool = std::move(pool), delay, first_page_wait, opened] {
      // The first pages go first: every step below waits for the start's delay and, in a window,
      // for the page's first page.
      if (!wait_to_begin(opened, delay, first_page_wait)) return;
      bool checked_before_cleanup = false;
      if (at_start_.pages_only) {
        // The tables against their indexes, before the clean-up writes anything.
        check_library_now(CheckReach::Tables);
        checked_before_cleanup = true;
        if (damaged_ || cancel_) return;
      }
      if (at_start_.pages_to_verify && at_start_.file_at_stop) {
        // Before the clean-up writes anything, at the lowest priority.
        verify_pages_at_rest();
        may_fold_ = true;
        checked_before_cleanup = true;
        if (damaged_ || cancel_) return;
      }
      // A pending copy small enough for a stop to check it before its own copy replaces it is
      // checked before the clean-up: a short session's stop then finds it checked, and rarely
      // waits for that check.
      if (delay.count() > 0 && !checked_before_cleanup && small_pending_copy(db_path_)) {
        if (pending_copy_failed() || damaged_ || cancel_) return;
      } else if (delay.count() > 0 && !small_pending_copy(db_path_)) {
        // A large pending copy's checksum and pages, the first parts of its full check (a large
        // library's stop does not check its pages; the parts that pass stay passed): a copy of
        // damaged pages ends the trust in the library it came from before the clean-up writes.
        if (pending_copy_failed(PendingReach::Pages) || damaged_ || cancel_) return;
      }
      const JanitorScope scope = cleanup_scope();
      const auto began = std::chrono::steady_clock::now();
      const auto result = startup_cleanup(pool, std::chrono::milliseconds(0), scope, &cancel_);
      if (result == StartupCleanupResult::Done || result == StartupCleanupResult::Unfinished)
        cleanup_ns_ =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began).count();
      if (result == StartupCleanupResult::Done) {
        if (scope == JanitorScope::Whole) {
          whole_cleanup_done_ = true;
          // Finding nothing to mend, it left the file as recorded: the record says so from now on.
          (void)record_whole_cleanup(db_path_);
        }
      }
      if (cancel_) return;
      (void)pending_copy_failed();
    });
  } catch (const std::system_error& e) {
    fatal("failed to spawn thread", e.what());
  }
}

void LibrarySession::stop_upkeep() {
  {
    std::lock_guard lock(gate_mutex_);
    cancel_ = true;
  }
  gate_cv_.notify_all();
  interruption_.stop();
  if (upkeep_.joinable()) upkeep_.join();
  {
    std::lock_guard lock(watch_mutex_);
    watch_stop_ = true;
  }
  watch_cv_.notify_all();
  if (lock_watch_.joinable()) lock_watch_.join();
}

void LibrarySession::finish_upkeep() {
  if (upkeep_.joinable()) upkeep_.join();
}

std::optional<CommittedWrites> LibrarySession::written_since_start() const {
  if (!opened_) return std::nullopt;
  const CommittedWrites now = committed_to(opened_->device, opened_->inode);
  return CommittedWrites{.changes = now.changes - written_before_.changes,
                         .bookkeeping = now.bookkeeping - written_before_.bookkeeping};
}

void LibrarySession::finish_small_pending_check() {
  // Only a stop that copies replaces the pending copy; one that copies nothing leaves it, and its
  // check goes on in the next session.
  const auto written = written_since_start();
  if (at_start_.closed || damaged_ || (written && written->changes == 0 && at_start_.unchanged_since_clean_stop))
    return;
  if (!small_pending_copy(db_path_)) return;
  if (stop_hurried()) {
    log::out("[DB Backup] ⏩ A start waits: the pending copy is left unchecked, and the new copy replaces it");
    return;
  }
  tell_stop("Orlix View is checking its last copy");
  set_hurry_hook([this] { stop_check_.stop(); });
  const PendingBackup checked = check_pending_backup(db_path_, &stop_check_, false);
  set_hurry_hook({});
  if (checked == PendingBackup::FailedCheck) {
    // The copy was the library as its stop left it: the library is not to be trusted either, and
    // this stop copies nothing; the next start checks it in full.
    damaged_ = true;
  }
}

std::expected<void, std::string> LibrarySession::back_up_at_stop() {
  stop_upkeep();
  if (at_start_.closed) return std::unexpected("The library was not opened: " + at_start_.closed_text);
  // A copy made beside another process's session could replace what that one saved.
  keep_lock();
  if (lock_taken_)
    return std::unexpected(
        std::string("Another Orlix View holds the library's lock: this stop writes no copy and leaves the files as "
                    "they are"));
  // The clean-up covers the whole library when this session's start could trust its record, or
  // when this session's whole run finished.
  const bool janitor_clean = cleanup_scope() == JanitorScope::Changes || whole_cleanup_done_;
  if (stop_finds_file_as_recorded()) {
    // Nothing to copy and nothing to record: no connection is opened, no page read, and the lock
    // file keeps the words it has (a waiting start learns nothing new from them).
    const auto written = written_since_start();
    if (written && written->bookkeeping > 0)
      log::out("[DB Backup] ✅ Backup is current: this session changed nothing in the library but what the program "
               "saw");
    else
      log::out("[DB Backup] ✅ Backup is current: the library is unchanged since its newest copy");
    return {};
  }
  finish_small_pending_check();
  tell_stop("Orlix View is saving its library");
  return write_stop_copy(db_path_, {.sound = at_start_.sound && !damaged_,
                                    .janitor_clean = janitor_clean,
                                    .opened = opened_,
                                    .opened_at = opened_at_,
                                    .unchanged_at_start = at_start_.unchanged_since_clean_stop,
                                    .pages_as_copy_at_start = at_start_.pages_as_copy,
                                    .written = written_since_start()});
}

StartedLibrary start_database(const MigrationServices& services, const StartOptions& options) {
  if (options.on_fatal) g_on_fatal = options.on_fatal;
  log::out("[Orlix] 🔧 Підготовка пулу з'єднань з БД...");
  auto path = get_db_path();
  if (!path) fatal("Failed to resolve database path for pool", path.error());
  log::out("[Orlix] 📄 Використовуємо БД за шляхом: {}", path->string());

  // Before anything reads the file: an earlier process may still be stopping on it.
  std::expected<LibraryLock, std::string> lock = std::unexpected(std::string());
  if (options.lock && options.lock->held()) {
    lock = std::move(*options.lock);
  } else {
    lock = LibraryLock::acquire(*path, options.lock_wait, [&] {
      tell(options.start_notice,
           "Waiting for another Orlix View to finish with the library (it may still be saving its copy)");
    });
    // A process that says it is stopping is waited for however long its stop takes.
    std::string told;
    while (!lock && lock.error().starts_with("Another Orlix View")) {
      const auto stopping = LibraryLock::stopping_text(*path);
      if (!stopping) break;
      if (*stopping != told) tell(options.start_notice, told = *stopping);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      lock = LibraryLock::acquire(*path, std::chrono::milliseconds(0));
    }
  }
  if (!lock) fatal("[Orlix] ❌ Cannot start", lock.error());
  if (options.new_library) {
    auto moved = move_to_earlier_folder(*path);
    if (!moved) fatal("[Orlix] ❌ Cannot start a new library", moved.error());
    if (*moved)
      log::out("[Orlix] 📂 A new library, as asked: every earlier file is in {}", (*moved)->string());
    else
      log::out("[Orlix] 📂 A new library, as asked: there was no earlier file to move");
  }
  remove_abandoned_copies(*path);
  // A library an earlier version made readable by other users is theirs no longer.
  if (auto narrowed = narrow_to_owner(path->parent_path()); !narrowed.empty())
    log::out("[Orlix] 🔒 Narrowed to the owner alone: {}", fmt::join(narrowed, ", "));

  log::out("[Orlix] 🔍 Перевірка цілісності БД...");
  tell(options.start_notice, "Checking the library");
  LibraryAtStart at_start;
  if (options.start_notice)
    set_check_progress([fn = options.start_notice](const std::string& text) { tell(fn, text); });
  auto ready = check_and_restore_db(*path, at_start);
  set_check_progress({});
  if (!ready) {
    log::err("[Orlix] ❌ Критична помилка перевірки БД: {}", ready.error());
  } else if (*ready != LibraryOutcome::New) {
    log::out("[Orlix] ✅ БД готова до роботи");
  } else {
    log::out("[Orlix] ⚠️ БД буде створена заново (backup недоступний)");
  }

  if (at_start.closed) {
    log::err("[Orlix] ❌ {}", at_start.closed_text);
    return start_closed(*path, std::move(*lock), at_start, services, options);
  }

  // The session's commits are counted from here: its initialisation's (a migration) included.
  const auto before_init = identify_file(*path, Identify::FileOnly);
  const CommittedWrites written_before = before_init ? committed_to(before_init->device, before_init->inode)
                                                     : CommittedWrites{};
  {
    tell(options.start_notice, "Opening the library");
    auto init = init_db(*path, services);
    if (!init) fatal(fmt::format("[Orlix] ❌ Не вдалося ініціалізувати БД перед створенням пулу: {}", init.error()), "");
    log::out(
        "[Orlix] 🧱 Початкова ініціалізація БД завершена, таблиці створено.");
    // The initialisation connection closes here, before the pool opens any.
  }

  auto pool = DbPool::create(*path);
  if (!pool) fatal("Failed to create database connection pool", pool.error());
  log::out("[Orlix] 🚀 Пул з'єднань з БД створено (max_size=8, timeout=3s)");

  auto session = std::make_shared<LibrarySession>(*path, std::move(*lock), at_start);
  if (auto opened = identify_file(*path, Identify::FileOnly)) {
    session->set_opened(*opened);
    if (before_init && before_init->device == opened->device && before_init->inode == opened->inode)
      session->set_written_before(written_before);
  }
  session->set_check_notice(options.check_notice);
  // Files set aside are never removed by themselves: the window offers it when they outweigh the library.
  if (auto room = set_aside_room(*path))
    session->tell({"set-aside", *room + ". None is removed by itself; they may hold an earlier state of the library."});
  session->start_upkeep(*pool, options.cleanup_delay, options.first_page_wait);
  session->watch_lock(options.lock_watch);
  return {*pool, session};
}

}  // namespace orlix::db
