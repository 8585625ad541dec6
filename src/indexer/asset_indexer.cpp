#include "indexer/asset_indexer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/ranges.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "db/busy_wait.hpp"
#include "db/changes.hpp"
#include "db/content_sizes.hpp"
#include "db/fts.hpp"
#include "db/fts_recovery.hpp"
#include "db/project_locks.hpp"
#include "db/schema.hpp"
#include "db/system_ids.hpp"
#include "db/connection.hpp"
#include "db/statement.hpp"
#include "db/transaction.hpp"
#include "db/wal.hpp"
#include "indexer/derived_values.hpp"
#include "indexer/folder_collections.hpp"
#include "indexer/orlix_asset.hpp"
#include "paths/path_utils.hpp"
#include "registry/project_collections.hpp"
#include "registry/registration.hpp"
#include "util/clock.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace orlix::indexer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A batch: the records whose search rows are written together, and after which a writer
// waiting for the lock is let in. A transaction holds up to `kBatchesPerCommit` of them and ends
// sooner once a writer waits: each commit writes every page its rows touched, and with the
// twenty-odd indexes an asset's row lands in, a transaction of one batch wrote most of a large
// library's index pages once per batch (over twice the pages per asset at 100,000 assets as at
// 10,000).
constexpr std::size_t kBatchSize = kPassBatchSize;
constexpr std::size_t kBatchesPerCommit = kPassAssetsPerTransaction / kPassBatchSize;
// The log is folded back into the library once it outgrows 64 MiB, or the library's own size
// when that is larger, up to 256 MiB: each fold writes every page the log holds and flushes the
// file, and a log a fraction of a large library's size held nearly as many pages as there were
// transactions' worth in it, so folds came more often the larger the library and each wrote the
// same pages again.
constexpr double kCheckpointThresholdMb = 64.0;
constexpr double kCheckpointThresholdMostMb = 256.0;
constexpr auto kBatchPause = 20ms;
constexpr auto kKeepAliveInterval = 1s;
// The page cache of the pass's connection while the pass runs, in KiB (SQLite's negative form).
// Each asset's rows land at scattered places of a dozen indexes; with the connection's usual
// 2 MiB a large library's pages were read back from the file and written out again many times
// within one batch.
constexpr std::int64_t kPassCacheKib = 64 * 1024;

// The search-index triggers an asset's insert and its links fire, with their stored texts.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kRowTriggers{{
    {"assets_ai", db::fts::kStoredAssetsAi},
    {"asset_collections_ai", db::fts::kStoredAssetCollectionsAi},
    {"asset_tags_ai", db::fts::kStoredAssetTagsAi},
}};
// The counters' triggers an asset's insert and its links fire, set aside with the search
// index's in a batch without savepoints: their work is done in one statement each over the
// batch's assets (`kCountsOfAssets`), and each asset's package rows are written with it
// instead of marked for `db::mend_content_sizes` to write from its row. The Trash's own
// triggers stay (the pass never files an asset in the Trash).
constexpr std::array<std::string_view, 7> kCountTriggers{
    "asset_counts_ai",     "content_sizes_ai", "collection_counts_ai",   "filed_counts_ai",
    "membership_total_ai", "tag_counts_ai",    "size_total_packages_ai",
};
// What those triggers write for newly inserted assets, named by a JSON array of their ids (all
// their links are written in the same batch, so an asset filed at all is filed once).
#define ORLIX_BATCH_IDS "(SELECT value FROM json_each(?1))"
#define ORLIX_ADD_COUNTS "DO UPDATE SET assets = assets + excluded.assets, trashed = trashed + excluded.trashed"
constexpr std::array<std::string_view, 6> kCountsOfAssets{
    "INSERT INTO asset_type_counts (asset_type, assets, trashed) SELECT asset_type, COUNT(*), SUM(in_trash) FROM "
    "assets WHERE id IN " ORLIX_BATCH_IDS " GROUP BY asset_type ON CONFLICT(asset_type) " ORLIX_ADD_COUNTS,
    "DELETE FROM library_size_total",
    "INSERT INTO collection_type_counts (collection_id, asset_type, assets, trashed) SELECT ac.collection_id, "
    "a.asset_type, COUNT(*), SUM(a.in_trash) FROM asset_collections ac CROSS JOIN assets a ON a.id = ac.asset_id WHERE "
    "ac.asset_id IN " ORLIX_BATCH_IDS " AND ac.collection_id <> " ORLIX_TRASH_ID_SQL
    " GROUP BY 1, 2 ON CONFLICT(collection_id, asset_type) " ORLIX_ADD_COUNTS,
    "INSERT INTO filed_type_counts (asset_type, assets, trashed) SELECT a.asset_type, COUNT(*), SUM(a.in_trash) FROM "
    "assets a WHERE a.id IN " ORLIX_BATCH_IDS
    " AND " ORLIX_FILED_LINK("a.id") " GROUP BY 1 ON CONFLICT(asset_type) " ORLIX_ADD_COUNTS,
    "UPDATE membership_total SET links = links + (SELECT COUNT(*) FROM asset_collections WHERE asset_id IN " ORLIX_BATCH_IDS
    ")",
    "INSERT INTO tag_asset_counts (tag_id, assets, trashed) SELECT t.tag_id, COUNT(*), SUM(a.in_trash) FROM asset_tags "
    "t CROSS JOIN assets a ON a.id = t.asset_id WHERE t.asset_id IN " ORLIX_BATCH_IDS
    " GROUP BY 1 ON CONFLICT(tag_id) " ORLIX_ADD_COUNTS,
};
#undef ORLIX_ADD_COUNTS
#undef ORLIX_BATCH_IDS

// A counter trigger's text as the schema creates it; none for a name it does not have.
std::optional<std::string> stored_count_trigger(std::string_view name) {
  constexpr std::string_view kIfNew = "CREATE TRIGGER IF NOT EXISTS ";
  const std::string head = fmt::format("{}{} ", kIfNew, name);
  namespace s = db::schema;
  for (auto list : {std::span<const std::string_view>(s::kTrashAndCountTriggers),
                    std::span<const std::string_view>(s::kCollectionCountTriggers),
                    std::span<const std::string_view>(s::kFiledCountTriggers),
                    std::span<const std::string_view>(s::kTagCountTriggers),
                    std::span<const std::string_view>(s::kContentSizeTriggers),
                    std::span<const std::string_view>(s::kMembershipTotalTriggers),
                    std::span<const std::string_view>(s::kLibrarySizeTotalTriggers)})
    for (std::string_view text : list)
      if (text.starts_with(head)) return "CREATE TRIGGER " + std::string(text.substr(kIfNew.size()));
  return std::nullopt;
}

// One asset's search row from its stored rows.
const std::string kSearchRowOfAsset = std::string(db::fts::kPopulate) + " WHERE a.id = ?1";
// The search rows of a batch's assets, named by a JSON array of their ids, in one statement.
const std::string kSearchRowsOfAssets = std::string(db::fts::kPopulate) +
                                        " WHERE a.id IN (SELECT value FROM json_each(?1))";

// Last write in milliseconds since the epoch; 0 before it.
std::int64_t mtime_millis(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// `FileSizeKB` and `TotalContentSizeKB` in bytes: ten bits to the left. The reader refuses
// kilobytes whose bytes would not fit a signed 64-bit value, so nothing wraps.
std::int64_t kb_to_bytes(const std::optional<std::int64_t>& kb) {
  if (!kb) return 0;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(*kb) << 10);
}

std::string file_name_of(const std::string& path) { return fs::path(path).filename().string(); }

struct StoredAsset {
  std::int64_t id = 0;
  std::int64_t mtime = 0;
  bool has_preview = false;
  std::string meta_dir_rel;
};

struct WalkedFile {
  std::string path;
  std::int64_t mtime = 0;
};

struct UpdateEntry {
  std::string path;
  std::int64_t id = 0;
  std::int64_t mtime = 0;
};

struct InsertEntry {
  std::string path;
  std::int64_t mtime = 0;
};

struct LatePreview {
  std::string preview_path;
  std::int64_t id = 0;
  std::uint32_t count = 0;
};

// Threads that run one job at a time over the indexes [0, count), a few indexes at a time: the
// pass hands them the reading of its metadata files, and reads the next transaction's records
// on them while its own thread writes the current one. A job must not throw (the pass's jobs
// catch what the reading throws).
class Readers {
 public:
  explicit Readers(std::size_t threads) {
    for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { run(); });
  }
  ~Readers() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      count_ = next_;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  // Starts `job` over [0, count) once the job before it has ended.
  void start(std::size_t count, std::function<void(std::size_t)> job) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return idle(); });
    job_ = std::move(job);
    count_ = count;
    next_ = 0;
    wake_.notify_all();
  }

  // Waits at most `at_most` for the job to end; true once it has.
  bool wait_for(std::chrono::milliseconds at_most) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, at_most, [&] { return idle(); });
  }

  // Runs the job's indexes on the calling thread too until none is left to begin, then waits
  // for those begun on the readers; `between` is called after each few, without the lock, and
  // its error ends the wait (the job then goes on without this thread).
  template <class Between>
  std::expected<void, std::string> help(Between&& between) {
    std::unique_lock lock(mutex_);
    while (!idle()) {
      if (next_ < count_) {
        run_next(lock);
      } else {
        done_.wait_for(lock, std::chrono::milliseconds(100), [&] { return idle(); });
      }
      lock.unlock();
      if (auto r = between(); !r) return r;
      lock.lock();
    }
    return {};
  }

  // Ends the job: indexes not begun are left, those begun run to their end first.
  void stop() {
    std::unique_lock lock(mutex_);
    count_ = next_;
    done_.wait(lock, [&] { return idle(); });
  }

 private:
  static constexpr std::size_t kIndexesAtATime = 8;

  bool idle() const { return next_ >= count_ && busy_ == 0; }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || next_ < count_; });
      if (stop_) return;
      run_next(lock);
    }
  }

  // Runs the next few indexes with the lock let go meanwhile: called with it held and work left.
  void run_next(std::unique_lock<std::mutex>& lock) {
    const std::size_t from = next_, to = std::min(count_, next_ + kIndexesAtATime);
    next_ = to;
    ++busy_;
    lock.unlock();
    for (std::size_t i = from; i < to; ++i) job_(i);
    lock.lock();
    --busy_;
    if (idle()) done_.notify_all();
  }

  // Guards job_, count_, next_, busy_ and stop_; wake_ and done_ are waited on under it.
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::function<void(std::size_t)> job_;
  std::size_t count_ = 0, next_ = 0, busy_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;  // last: they start once the rest is in place
};

// Stops the readers' job when it goes out of scope, so that no job outlives what it writes to.
class StopReading {
 public:
  explicit StopReading(Readers& readers) : readers_(readers) {}
  ~StopReading() { readers_.stop(); }
  StopReading(const StopReading&) = delete;
  StopReading& operator=(const StopReading&) = delete;

 private:
  Readers& readers_;
};

class Pass {
 public:
  Pass(db::Connection& conn, const std::string& uproject_path, const std::string& project_name,
       const std::optional<std::string>& engine_version, const AiHandles& ai, const std::string& link_data_folder,
       const PassOptions& options)
      : conn_(conn),
        uproject_(uproject_path),
        engine_version_(engine_version),
        ai_(ai),
        root_(link_data_folder),
        options_(options) {
    result_.project_name = project_name;
  }

  std::expected<IndexResult, std::string> run() {
    const LargerCache cache(conn_);
    project_id_ = ORLIX_TRY(register_project());
    ORLIX_TRY(read_stored());
    ORLIX_TRY(walk());
    ORLIX_TRY(parse());
    ORLIX_TRY(keep_alive());
    classify();
    ORLIX_TRY(delete_gone());
    checkpoint_if_log_is_large();
    ORLIX_TRY(write_updates());
    ORLIX_TRY(write_inserts());
    ORLIX_TRY(write_late_previews());
    ORLIX_TRY(update_project_row());
    fold_.reset();  // a fold still running ends first
    if (auto r = db::wal_checkpoint(conn_, "PASSIVE"); !r)
      log::err("[Asset Indexer] ⚠️ Final checkpoint warning: {}", r.error());
    hand_over_ai_tasks();
    if (result_.inserted > 0) {
      if (auto r = registry::anchor_project(conn_, project_id_); !r)
        log::err(
            "[Indexer] ⚠️ Не вдалося закріпити проект після індексації: {}",
            r.error());
    }
    return std::move(result_);
  }

 private:
  // ------------------------------------------------------------------ helpers

  // The connection's page cache at `kPassCacheKib` while it lives, then as it was (pages above
  // it are given back then).
  class LargerCache {
   public:
    explicit LargerCache(db::Connection& conn) : conn_(conn) {
      auto size = conn_.query_int64("PRAGMA cache_size");
      if (!size || !conn_.exec(fmt::format("PRAGMA cache_size = {}", -kPassCacheKib))) return;
      saved_ = *size;
    }
    ~LargerCache() {
      if (saved_) (void)conn_.exec(fmt::format("PRAGMA cache_size = {}", *saved_));
    }
    LargerCache(const LargerCache&) = delete;
    LargerCache& operator=(const LargerCache&) = delete;

   private:
    db::Connection& conn_;
    std::optional<std::int64_t> saved_;
  };

  void pause(std::chrono::milliseconds ms) {
    if (options_.pause)
      options_.pause(ms);
    else
      std::this_thread::sleep_for(ms);
  }

  std::expected<void, std::string> keep_alive() {
    last_keep_alive_ = std::chrono::steady_clock::now();
    if (!options_.keep_alive) return {};
    return options_.keep_alive();
  }

  // During the walk and the reading: about once a second.
  std::expected<void, std::string> tick() {
    if (std::chrono::steady_clock::now() - last_keep_alive_ < kKeepAliveInterval) return {};
    return keep_alive();
  }

  // ------------------------------------------------------------------ 1. registration

  std::expected<std::int64_t, std::string> register_project() {
    auto tx = db::Transaction::begin(conn_, db::Transaction::Kind::Immediate);
    if (!tx) return std::unexpected("Failed to start project upsert transaction: " + tx.error());
    const std::int64_t id = ORLIX_TRY(
        registry::upsert_project(conn_, result_.project_name, uproject_, engine_version_));
    if (auto r = tx->commit(); !r) return std::unexpected("Failed to commit project upsert: " + r.error());
    return id;
  }

  // ------------------------------------------------------------------ 2. stored assets

  std::expected<void, std::string> read_stored() {
    auto st = ORLIX_TRY(
        conn_.prepare("SELECT id, path, mtime, preview_path, meta_dir_rel FROM assets WHERE project_id = ?"));
    st.bind(1, project_id_);
    auto column_error = [&](int index) {
      return fmt::format("Invalid column type {} at index: {}, name: {}", db::column_type_name(st.column_type(index)),
                         index, st.column_name(index));
    };
    while (ORLIX_TRY(st.step())) {
      if (st.column_type(0) != db::ColumnType::Integer) return std::unexpected(column_error(0));
      if (st.column_type(1) != db::ColumnType::Text) return std::unexpected(column_error(1));
      StoredAsset stored;
      stored.id = st.column_int64(0);
      // A row written before modification times were kept reads as never modified.
      const auto mtime_type = st.column_type(2);
      if (mtime_type == db::ColumnType::Integer)
        stored.mtime = st.column_int64(2);
      else if (mtime_type != db::ColumnType::Null)
        return std::unexpected(column_error(2));
      const auto preview_type = st.column_type(3);
      if (preview_type == db::ColumnType::Text)
        stored.has_preview = !st.column_text(3).empty();
      else if (preview_type != db::ColumnType::Null)
        return std::unexpected(column_error(3));
      if (st.column_type(4) == db::ColumnType::Text) stored.meta_dir_rel = st.column_text(4);
      stored_[asset_path_key(st.column_text(1))] = std::move(stored);
    }
    return {};
  }

  // ------------------------------------------------------------------ 3. walk

  // Folders are listed depth first; links to folders are not followed, links to files are.
  std::expected<void, std::string> walk() {
    DIR* root = ::opendir(root_.c_str());
    if (root == nullptr)
      return std::unexpected("Failed to read OrlixLinkData folder: " +
                             std::error_code(errno, std::generic_category()).message());
    std::vector<std::pair<std::string, DIR*>> pending{{root_, root}};
    while (!pending.empty()) {
      auto [folder, dir] = pending.back();
      pending.pop_back();
      if (dir == nullptr) dir = ::opendir(folder.c_str());
      if (dir == nullptr) {
        unlisted_.push_back(folder);
        continue;
      }
      ORLIX_TRY(tick());
      // The folder's pictures come from this listing too: it is listed once per pass however
      // many records it holds.
      FolderPictures pictures{.listed = true, .pictures = {}};
      while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
          // A listing cut short may have missed records: keep the folder's assets.
          if (errno != 0) {
            unlisted_.push_back(folder);
          } else {
            std::string key = folder;
            while (key.size() > 1 && key.ends_with('/')) key.pop_back();
            folders_.insert_or_assign(std::move(key), PictureFinder(pictures));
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
            walked_->files.push_back({full, mtime_millis(st)});
          } else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
            // Present but not readable now (permissions, I/O): not the same as gone.
            unreadable_files_.push_back(full);
          }
        }
        if (is_dir) pending.emplace_back(std::move(full), nullptr);
      }
      ::closedir(dir);
      if (walked_->files.size() >= kFilesPerHandOver && readers_.wait_for(std::chrono::milliseconds(0)))
        hand_over_walked();
    }
    return {};
  }

  // ------------------------------------------------------------------ 4. reading

  // What the reading found of one file.
  struct Checked {
    enum class Outcome { Read, FolderNotUtf8, Unreadable } outcome = Outcome::Read;
    std::string key;    // the record's match key, once read
    std::string error;  // the reader's text, once refused
  };

  // Files the walk found, handed to the readers together: a part is never changed once
  // handed over, and what they found of it stays beside it.
  struct WalkedPart {
    std::vector<WalkedFile> files;
    std::vector<Checked> checked;
  };
  // The walk hands its files over once it has found this many and the readers are idle, so
  // that they read while it lists the folders after.
  static constexpr std::size_t kFilesPerHandOver = 256;

  // Hands the walk's open part to the readers (their job before it ended).
  void hand_over_walked() {
    if (walked_->files.empty()) return;
    WalkedPart* part = walked_.get();
    part->checked.resize(part->files.size());
    handed_.push_back(std::move(walked_));
    walked_ = std::make_unique<WalkedPart>();
    readers_.start(part->files.size(), [this, part](std::size_t i) {
      // A failure the reader throws (memory, say) refuses the record as its text would.
      try {
        part->checked[i] = check(part->files[i].path);
      } catch (const std::exception& e) {
        part->checked[i] = {Checked::Outcome::Unreadable, {}, e.what()};
      }
    });
  }

  // Every file read and checked on the readers, most of them while the walk went on; what
  // they found is then taken in the order of the walk, as one thread reading them would have.
  std::expected<void, std::string> parse() {
    {
      const StopReading stop(readers_);
      ORLIX_TRY(wait_for_readers());
      hand_over_walked();
      ORLIX_TRY(wait_for_readers());
    }
    for (const auto& part : handed_)
      for (std::size_t i = 0; i < part->files.size(); ++i) take_checked(part->files[i], part->checked[i]);
    handed_.clear();
    for (const auto& file : unreadable_files_) {
      if (auto rel = compute_meta_dir_rel(file, uproject_)) unreadable_dirs_.insert(*rel);
    }
    for (const auto& folder : unlisted_) {
      if (auto rel = compute_meta_dir_rel(folder + "/_", uproject_)) unlisted_dirs_.push_back(*rel);
    }
    return {};
  }

  // What the readers found of one file, taken in the walk's order.
  void take_checked(WalkedFile& file, Checked& checked) {
    switch (checked.outcome) {
      case Checked::Outcome::FolderNotUtf8:
        log::err("[Incremental Index] ⚠️ Skipped {}: its folder name is not valid UTF-8",
                 utf8::lossy_per_invalid_part(file.path));
        if (auto rel = compute_meta_dir_rel(file.path, uproject_)) unreadable_dirs_.insert(*rel);
        break;
      case Checked::Outcome::Unreadable:
        log::err("[Incremental Index] ⚠️ Failed to parse {}: {}", file.path, checked.error);
        // Perhaps caught mid-write: what is stored for its folder stays until it reads again.
        if (auto rel = compute_meta_dir_rel(file.path, uproject_)) unreadable_dirs_.insert(*rel);
        break;
      case Checked::Outcome::Read: found_[std::move(checked.key)] = {std::move(file.path), file.mtime}; break;
    }
  }

  // One file's reading, on a reader. Folder names are stored as text: one that is not UTF-8
  // could never be found again by its stored name (to empty it or add a preview), so its
  // records are left out and what is stored for it stays.
  Checked check(const std::string& path) const {
    const std::size_t slash = path.rfind('/');
    const std::string_view below = slash != std::string::npos && slash > root_.size()
                                       ? std::string_view(path).substr(root_.size(), slash - root_.size())
                                       : std::string_view();
    if (!utf8::is_valid(below)) return {Checked::Outcome::FolderNotUtf8, {}, {}};
    auto record = read_exporter_json(path, Reading::Check);
    if (!record) return {Checked::Outcome::Unreadable, {}, std::move(record.error())};
    return {Checked::Outcome::Read, asset_path_key(record->path), {}};
  }

  // Reads beside the readers until their job is done, renewing what the caller holds about
  // once a second meanwhile; the keep-alive's error ends the wait (the caller's `StopReading`
  // then ends the job).
  std::expected<void, std::string> wait_for_readers() {
    return readers_.help([this] { return tick(); });
  }

  // Whether a stored asset lies in a folder whose records could not all be read.
  bool kept_unread(const StoredAsset& stored) const {
    if (unreadable_dirs_.contains(stored.meta_dir_rel)) return true;
    for (const auto& dir : unlisted_dirs_) {
      if (stored.meta_dir_rel == dir) return true;
      if (dir.empty() || (stored.meta_dir_rel.starts_with(dir) && stored.meta_dir_rel[dir.size()] == '/')) return true;
    }
    return false;
  }

  // ------------------------------------------------------------------ 5. classification

  // A stored asset whose own spelling of `Path` no record carries any more takes a new record
  // differing from it only in letter case: the same asset re-exported, or a row an older version
  // stored in other letters. Its key becomes the record's.
  void pair_respelt() {
    std::unordered_map<std::string, std::string> unmatched;  // folded key -> stored key
    for (const auto& [key, stored] : stored_)
      if (!found_.contains(key)) unmatched.try_emplace(paths::folded_path_key(key), key);
    if (unmatched.empty()) return;
    for (const auto& [key, file] : found_) {
      if (stored_.contains(key)) continue;
      auto it = unmatched.find(paths::folded_path_key(key));
      if (it == unmatched.end()) continue;
      auto node = stored_.extract(it->second);
      node.key() = key;
      stored_.insert(std::move(node));
      unmatched.erase(it);
    }
  }

  void classify() {
    pair_respelt();
    for (auto& [key, file] : found_) {
      auto it = stored_.find(key);
      if (it == stored_.end()) {
        inserts_.push_back({file.path, file.mtime});
        continue;
      }
      const StoredAsset& stored = it->second;
      if (file.mtime > stored.mtime) {
        updates_.push_back({file.path, stored.id, file.mtime});
      } else if (stored.has_preview) {
        ++result_.skipped;
      } else if (auto pictures = pictures_of(file.path); !pictures.main_preview) {
        ++result_.skipped;
      } else {
        log::out("[Incremental Index] 📸 Late preview found for asset {}: {}", stored.id, *pictures.main_preview);
        late_.push_back({*pictures.main_preview, stored.id, pictures.count});
      }
    }
    // Written in the order of their paths: neighbouring records share their folder, so a
    // batch's entries land together in the indexes of paths, folders and package names instead
    // of on a page of their own each, and each batch's commit writes fewer pages.
    std::sort(inserts_.begin(), inserts_.end(),
              [](const InsertEntry& a, const InsertEntry& b) { return a.path < b.path; });
    std::sort(updates_.begin(), updates_.end(),
              [](const UpdateEntry& a, const UpdateEntry& b) { return a.path < b.path; });
  }

  // ------------------------------------------------------------------ 6. deletion

  std::expected<void, std::string> delete_gone() {
    std::vector<std::int64_t> gone;
    for (const auto& [key, stored] : stored_) {
      if (found_.contains(key)) continue;
      if (kept_unread(stored)) {
        ++result_.skipped;
        continue;
      }
      gone.push_back(stored.id);
    }
    stored_.clear();
    if (gone.empty()) return {};
    result_.deleted = ORLIX_TRY(batch_delete_assets(conn_, gone, options_.pause));
    return keep_alive();
  }

  // ------------------------------------------------------------------ 7./8. batches

  // Writes one asset's rows. A transaction's batches first run without savepoints (each one
  // would make the search index write out what it holds); once a step fails, the transaction is
  // rolled back and its batches run again with each asset under a savepoint of its own: a
  // failing step then takes back the asset's every write, so a half-written row never carries
  // the file's modification time.
  template <class Steps>
  std::expected<void, std::string> in_savepoint(Steps&& steps) {
    if (!guarded_) {
      auto done = steps();
      if (!done) batch_failed_ = true;
      return done;
    }
    ORLIX_TRY(run_sql("SAVEPOINT asset"));
    auto done = steps();
    if (done) done = run_sql("RELEASE asset");
    if (!done) {
      (void)run_sql("ROLLBACK TO asset");
      (void)run_sql("RELEASE asset");
      forget_batch();
    }
    return done;
  }

  // A statement without values, prepared once for the whole pass.
  std::expected<void, std::string> run_sql(std::string_view sql) {
    auto st = ORLIX_TRY(conn_.prepare(sql));
    return st.run();
  }

  // What a batch remembers of collections and tags holds only inside its transaction.
  void forget_batch() {
    memo_.forget();
    tag_memo_.forget();
  }

  // What a batch may have to take back when it runs again under savepoints.
  struct Mark {
    std::size_t errors, tasks;
    std::uint64_t updated, inserted;
  };
  Mark mark() const { return {result_.errors.size(), tasks_.size(), result_.updated, result_.inserted}; }
  void rewind(const Mark& m) {
    result_.errors.resize(m.errors);
    tasks_.resize(m.tasks);
    result_.updated = m.updated;
    result_.inserted = m.inserted;
  }

  // Each transaction's records are read and their folders listed before it begins, so that the
  // write lock is held only for the writes.
  // Whether a batch's search rows follow each write (through the triggers) or are written once
  // for the whole batch at its end, the triggers set aside for the transaction meanwhile.
  enum class SearchRows { PerWrite, OnceABatch };

  template <class Entry, class Write>
  std::expected<void, std::string> in_batches(std::vector<Entry>& list, std::string_view kind, Write write,
                                              SearchRows search_rows = SearchRows::PerWrite) {
    // The records read for the transactions: list[read_from, read_from + size). The readers
    // read the next transaction's into `ahead` (list[ahead_from, ...)) while this one writes.
    std::vector<Prepared> prepared, ahead;
    std::size_t read_from = 0, ahead_from = 0;
    bool reading_ahead = false;
    const StopReading stop(readers_);  // declared after `ahead`: the readers stop before it goes
    auto read_into = [&](std::vector<Prepared>& into, std::size_t from, std::size_t to) {
      into.clear();
      into.resize(to - from);
      readers_.start(to - from, [&list, &into, from, this](std::size_t i) {
        try {
          into[i] = prepare(list[from + i].path, list[from + i].mtime);
        } catch (const std::exception& e) {
          into[i] = Prepared{std::unexpected(std::string(e.what())), {}, {}, list[from + i].mtime};
        }
      });
    };
    for (std::size_t start = 0; start < list.size();) {
      const std::size_t end = std::min(list.size(), start + kBatchSize * kBatchesPerCommit);
      prepared.erase(prepared.begin(), prepared.begin() + static_cast<std::ptrdiff_t>(start - read_from));
      read_from = start;
      if (reading_ahead) {
        ORLIX_TRY(wait_for_readers());
        reading_ahead = false;
        if (ahead_from == read_from + prepared.size())
          std::move(ahead.begin(), ahead.end(), std::back_inserter(prepared));
      }
      if (const std::size_t have = read_from + prepared.size(); have < end) {
        std::vector<Prepared> missing;
        read_into(missing, have, end);
        ORLIX_TRY(wait_for_readers());
        std::move(missing.begin(), missing.end(), std::back_inserter(prepared));
      }
      ahead_from = read_from + prepared.size();
      if (const std::size_t ahead_to = std::min(list.size(), ahead_from + kBatchSize * kBatchesPerCommit);
          ahead_from < ahead_to) {
        read_into(ahead, ahead_from, ahead_to);
        reading_ahead = true;
      }
      // Run unguarded first; once a step fails, the transaction is rolled back and its batches
      // up to the failing one's end run again guarded. (A savepoint per batch instead would
      // make every statement inside it cost more as the batch's journal grows.)
      const Mark before = mark();
      std::size_t at = start;
      for (const bool guarded : {false, true}) {
        auto tx = db::Transaction::begin(conn_, db::Transaction::Kind::Immediate);
        if (!tx) return std::unexpected(fmt::format("Failed to start {} batch transaction: {}", kind, tx.error()));
        guarded_ = guarded;
        batch_failed_ = false;
        if (search_rows == SearchRows::OnceABatch) ORLIX_TRY(set_search_triggers_aside(!guarded));
        const std::size_t stop = guarded ? at : end;
        at = start;
        while (at < stop) {
          const std::size_t batch_end = std::min(stop, at + kBatchSize);
          search_ids_.clear();
          forget_batch();
          for (std::size_t i = at; i < batch_end; ++i) write(list[i], prepared[i - start]);
          if (!batch_failed_ && !guarded) write_batch_search_rows();
          forget_batch();
          at = batch_end;
          if (batch_failed_ && !guarded) break;
          // A writer waiting for the lock gets it at the batch's end, before the next transaction.
          if (db::writers_waiting()) break;
        }
        if (batch_failed_ && !guarded) {
          tx->rollback();
          aside_.clear();
          counts_aside_.clear();
          rewind(before);
          continue;
        }
        ORLIX_TRY(restore_search_triggers());
        // The batches' assets were marked by their writes; a failure leaves them marked, read
        // from their rows until a later transaction or the janitor writes their package sizes.
        if (auto r = db::mend_content_sizes(conn_); !r)
          log::err("[Incremental Index] ⚠️ Package sizes left for later: {}", r.error());
        if (auto r = tx->commit(); !r)
          return std::unexpected(fmt::format("Failed to commit {} batch: {}", kind, r.error()));
        break;
      }
      start = at;
      db::let_waiting_writers_in();
      ORLIX_TRY(keep_alive());
      checkpoint_if_log_is_large();
      pause(kBatchPause);
    }
    return {};
  }

  // Folds the log back into the library on a connection and a thread of its own, while the
  // pass goes on writing: a fold flushes the log and the library file to disk, which on a large
  // library held the pass for a second and more each time. A fold asked for while one runs is
  // not repeated (the next commit asks again). The log starts over only once it is folded to
  // its end when a transaction begins, so a fold that leaves the pages the pass wrote meanwhile
  // folds those too, round after round until none is left or a while has passed.
  class BackgroundFold {
   public:
    explicit BackgroundFold(std::string file) : thread_([this, file = std::move(file)] { run(file); }) {}
    ~BackgroundFold() {
      {
        std::lock_guard lock(mutex_);
        stop_ = true;
      }
      wake_.notify_one();
      thread_.join();
    }
    BackgroundFold(const BackgroundFold&) = delete;
    BackgroundFold& operator=(const BackgroundFold&) = delete;

    // false once the thread could not open its connection: the caller folds by itself.
    bool ask() {
      std::lock_guard lock(mutex_);
      if (failed_) return false;
      if (!running_) {
        wanted_ = true;
        wake_.notify_one();
      }
      return true;
    }

    // Waits for a fold that runs to end.
    void settle() {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [&] { return !running_ && !wanted_; });
    }

   private:
    void run(const std::string& file) {
      auto conn = db::Connection::open(file);
      std::unique_lock lock(mutex_);
      if (!conn) {
        log::err("[DB WAL] ⚠️ The log is folded between the pass's writes instead: {}", conn.error());
        failed_ = true;
        wanted_ = false;
        idle_.notify_all();
        return;
      }
      for (;;) {
        wake_.wait(lock, [&] { return wanted_ || stop_; });
        if (stop_) return;
        wanted_ = false;
        running_ = true;
        lock.unlock();
        // The first fold says what it did; the rounds after it fold what the pass wrote meanwhile.
        auto first = db::wal_checkpoint(*conn, "PASSIVE");
        bool behind = first && first->checkpointed_frames < first->wal_frames;
        for (int round = 0; behind && round < kCatchUpRounds; ++round) {
          std::this_thread::sleep_for(kCatchUpWait);
          if (std::lock_guard stopping(mutex_); stop_) break;
          int frames = 0, folded = 0;
          behind = sqlite3_wal_checkpoint_v2(conn->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &folded) ==
                       SQLITE_OK &&
                   folded < frames;
        }
        lock.lock();
        running_ = false;
        idle_.notify_all();
      }
    }

    static constexpr int kCatchUpRounds = 400;
    static constexpr auto kCatchUpWait = std::chrono::milliseconds(5);
    // Guards wanted_, running_, stop_ and failed_.
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    bool wanted_ = false, running_ = false, stop_ = false, failed_ = false;
    std::thread thread_;  // last: it starts once the rest is in place
  };

  // The log is folded back once it outgrows the threshold; the connection's own automatic
  // checkpoints are off meanwhile (each one would flush the library file to disk).
  void checkpoint_if_log_is_large() {
    const double size = log_.size_mb();
    if (!(size > kCheckpointThresholdMb)) return;
    double threshold = kCheckpointThresholdMb;
    if (auto pages = conn_.query_int64("PRAGMA page_count"), page = conn_.query_int64("PRAGMA page_size");
        pages && page)
      threshold = std::clamp(static_cast<double>(*pages) * static_cast<double>(*page) / 1048576.0,
                             kCheckpointThresholdMb, kCheckpointThresholdMostMb);
    if (!(size > threshold)) return;
    log::out("[DB WAL] 📊 WAL size {:.2f} MB exceeds threshold {:.2f} MB, running checkpoint", size, threshold);
    // A library without a file of its own (in memory) is folded here.
    const char* file = sqlite3_db_filename(conn_.raw(), "main");
    if (!fold_ && file != nullptr && *file != '\0') fold_.emplace(file);
    // The log starts over only once it is folded to its end as a transaction begins, which the
    // pass's next transaction rarely lets a fold beside it reach: at twice the threshold the
    // pass folds it to its end itself.
    if (fold_ && size <= 2 * threshold && fold_->ask()) return;
    if (fold_) fold_->settle();
    (void)db::wal_checkpoint(conn_, "PASSIVE");
  }

  // An inserted asset fires three search-index triggers: a row written at its insert, then
  // rewritten at its collection link and at each tag link, and every statement after such a
  // write makes the index write out what it holds. A transaction of inserts sets the three
  // aside inside itself (no other connection ever sees them missing) and writes each asset's
  // row once, after its links, as the triggers' last firing leaves it (an unguarded batch
  // writes all its rows in one statement at its end). A library whose triggers are not of the
  // stored form keeps them.
  //
  // A transaction without savepoints (`with_counters`) sets the counters' triggers aside too,
  // when the search index's are and every one of them is of the stored form, and writes what
  // they would have at each batch's end.
  std::expected<void, std::string> set_search_triggers_aside(bool with_counters) {
    aside_.clear();
    counts_aside_.clear();
    std::vector<std::string> texts;
    for (const auto& [name, stored] : kRowTriggers) {
      auto text = ORLIX_TRY(db::trigger_of_form(conn_, name, stored));
      if (!text) return {};
      texts.push_back(std::move(*text));
    }
    for (const auto& [name, stored] : kRowTriggers)
      ORLIX_TRY_WITH(run_sql(fmt::format("DROP TRIGGER {}", name)),
                     "Failed to set the search index triggers aside: {}");
    aside_ = std::move(texts);
    if (!with_counters) return {};
    std::vector<std::string> counts;
    for (std::string_view name : kCountTriggers) {
      const auto stored = stored_count_trigger(name);
      if (!stored) return {};
      auto text = ORLIX_TRY(db::trigger_of_form(conn_, name, *stored));
      if (!text) return {};
      counts.push_back(std::move(*text));
    }
    for (std::string_view name : kCountTriggers)
      ORLIX_TRY_WITH(run_sql(fmt::format("DROP TRIGGER {}", name)), "Failed to set the counters' triggers aside: {}");
    counts_aside_ = std::move(counts);
    return {};
  }

  std::expected<void, std::string> restore_search_triggers() {
    for (const auto& text : aside_) ORLIX_TRY_WITH(run_sql(text), "Failed to restore the search index triggers: {}");
    aside_.clear();
    for (const auto& text : counts_aside_)
      ORLIX_TRY_WITH(run_sql(text), "Failed to restore the counters' triggers: {}");
    counts_aside_.clear();
    return {};
  }

  // The search rows of the unguarded batch's inserted assets, as their triggers' last firings
  // would leave them, in one statement: the index keeps them as one run of its own instead of
  // one per asset (each statement after a write to it makes it write out what it holds). A
  // failure runs the batch again guarded, each row then written with its asset.
  void write_batch_search_rows() {
    if (search_ids_.empty()) return;
    const std::string ids = fmt::format("[{}]", fmt::join(search_ids_, ","));
    search_ids_.clear();
    if (!counts_aside_.empty())
      for (std::string_view sql : kCountsOfAssets) {
        auto counts = conn_.prepare(sql);
        if (counts && sqlite3_bind_parameter_count(counts->raw()) > 0) counts->bind(1, std::string_view(ids));
        if (!counts || !counts->run()) {
          batch_failed_ = true;
          return;
        }
      }
    auto st = conn_.prepare(kSearchRowsOfAssets);
    if (!st || !st->bind(1, std::string_view(ids)).run()) batch_failed_ = true;
  }

  // A new asset's package rows as `db::mend_content_sizes` writes them from its row (its own
  // package from the source path and its size, then each dependency of another key), while
  // its mark's trigger is set aside.
  std::expected<void, std::string> write_packages(std::int64_t asset_id, const OrlixAsset& r,
                                                  const std::string& dependency_sizes) {
    auto st = ORLIX_TRY(conn_.prepare(
        "INSERT OR REPLACE INTO asset_content_sizes (asset_id, content_key, kilobytes, in_trash) VALUES (?, ?, ?, 0)"));
    auto write = [&](const std::string& key, double kilobytes) {
      auto done = st.bind(1, asset_id).bind(2, std::string_view(key)).bind(3, kilobytes).run();
      st.reset();
      return done;
    };
    std::string own_key;
    if (r.source_file) {
      own_key = db::content_key_of(*r.source_file);
      ORLIX_TRY_WITH(write(own_key, static_cast<double>(kb_to_bytes(r.file_size_kb)) / 1024.0),
                     "Failed to write package sizes: {}");
    }
    if (!db::read_dependency_sizes(dependency_sizes, packages_)) return {};
    for (const auto& [name, kilobytes] : packages_)
      if (!r.source_file || name != own_key)
        ORLIX_TRY_WITH(write(name, kilobytes), "Failed to write package sizes: {}");
    return {};
  }

  std::expected<void, std::string> write_search_row(std::int64_t asset_id) {
    if (aside_.empty()) return {};
    auto st = ORLIX_TRY(conn_.prepare(kSearchRowOfAsset));
    st.bind(1, asset_id);
    return st.run();
  }

  std::expected<void, std::string> link_tags(std::int64_t asset_id, const OrlixAsset& record) {
    if (record.plugin_dependencies && !record.plugin_dependencies->empty()) {
      AssetTagLists plugins{.auto_tags = plugin_dependency_tags(*record.plugin_dependencies), .ai = {}, .custom = {}};
      ORLIX_TRY(upsert_asset_tags(conn_, asset_id, plugins, &tag_memo_));
    }
    if (record.tags) ORLIX_TRY(upsert_asset_tags(conn_, asset_id, *record.tags, &tag_memo_));
    return {};
  }

  // One record read and its folder's pictures found, before the batch's transaction.
  struct Prepared {
    std::expected<OrlixAsset, std::string> record;
    AssetPictures pictures;
    std::string meta_dir_rel;
    std::int64_t mtime = 0;
  };

  Prepared prepare(const std::string& json_path, std::int64_t mtime) {
    Prepared p{read_exporter_json(json_path), {}, {}, mtime};
    if (!p.record) return p;
    p.pictures = pictures_of(json_path);
    if (auto rel = compute_meta_dir_rel(json_path, uproject_)) {
      p.meta_dir_rel = std::move(*rel);
    } else {
      log::err("[Indexer] ⚠️ Failed to compute meta_dir_rel: {}", rel.error());
    }
    return p;
  }

  // The pictures of a metadata file from its folder's listing of the walk (listed here only
  // when the walk could not list it whole).
  AssetPictures pictures_of(const std::string& json_path) {
    const std::string folder = fs::path(json_path).parent_path().string();
    std::unique_lock lock(folders_mutex_);
    auto it = folders_.find(folder);
    if (it == folders_.end()) {
      lock.unlock();
      PictureFinder listed(list_folder_pictures(folder));
      lock.lock();
      it = folders_.try_emplace(folder, std::move(listed)).first;
    }
    const PictureFinder& finder = it->second;
    lock.unlock();
    return finder.find(json_path);
  }

  static std::string group_of(const OrlixAsset& r) { return r.group && !r.group->empty() ? *r.group : r.asset_type; }

  void write_update(const UpdateEntry& entry, const Prepared& c) {
    const auto& record = c.record;
    if (!record) {
      result_.errors.push_back(fmt::format("Failed to parse {}: {}", file_name_of(entry.path), record.error()));
      return;
    }
    auto done = in_savepoint([&]() -> std::expected<void, std::string> {
      // The folder the asset was filed under, read before the update overwrites it.
      std::int64_t project_id = 0;
      std::optional<std::string> old_structure;
      {
        auto st = conn_.prepare("SELECT project_id, folder_structure FROM assets WHERE id = ?");
        if (!st) return std::unexpected("Failed to get project_id for asset: " + st.error());
        st->bind(1, entry.id);
        auto row = st->step();
        if (!row) return std::unexpected("Failed to get project_id for asset: " + row.error());
        if (!*row) return std::unexpected(std::string("Failed to get project_id for asset: Query returned no rows"));
        project_id = st->column_int64(0);
        if (st->column_type(1) == db::ColumnType::Text) old_structure = st->column_text(1);
      }
      {
        const OrlixAsset& r = *c.record;
        const auto approx = r.approx_size.value_or(ApproxSize{});
        auto st = conn_.prepare(
            "UPDATE assets SET name = ?, path = ?, asset_type = ?, asset_class = ?, top_level_folder = ?, "
            "file_size_kb = ?, uses_plugin_content = ?, asset_group = ?, preview_path = ?, approx_size_x = "
            "COALESCE(?, approx_size_x), approx_size_y = COALESCE(?, approx_size_y), approx_size_z = COALESCE(?, "
            "approx_size_z), dependency_paths_json = COALESCE(?, dependency_paths_json), dependency_sizes_json = ?, "
            "plugin_dependencies_json = COALESCE(?, plugin_dependencies_json), type_data_json = COALESCE(?, "
            "type_data_json), size_bytes = ?, total_size_bytes = ?, "
            // The poly count is read from the same `Stats` as `type_data_json`: a file without
            // them keeps both as they were.
            "poly_count = CASE WHEN ?16 IS NULL THEN poly_count ELSE ? END, mtime = ?, source_rel_path = ?, "
            "meta_dir_rel = ?, preview_count = ?, folder_structure = ? WHERE id = ?");
        if (!st) return std::unexpected(fmt::format("Failed to update asset {}: {}", entry.id, st.error()));
        st->bind(1, r.name).bind(2, r.path).bind(3, r.asset_type).bind(4, r.asset_class).bind(5, r.top_level_folder);
        st->bind(6, r.file_size_kb).bind(7, r.uses_plugin_content.value_or(false) ? 1 : 0).bind(8, group_of(r));
        st->bind(9, c.pictures.main_preview).bind(10, approx.x).bind(11, approx.y).bind(12, approx.z);
        st->bind(13, json_text(r.content_dependencies)).bind(14, dependency_sizes_to_json(r));
        st->bind(15, plugin_dependencies_to_json(r)).bind(16, json_text(r.stats));
        st->bind(17, kb_to_bytes(r.file_size_kb)).bind(18, kb_to_bytes(r.total_content_size_kb));
        st->bind(19, poly_count_from_json(r.stats)).bind(20, c.mtime).bind(21, r.source_file);
        st->bind(22, c.meta_dir_rel).bind(23, static_cast<std::int64_t>(c.pictures.count));
        st->bind(24, r.folder_structure).bind(25, entry.id);
        if (auto done = st->run(); !done)
          return std::unexpected(fmt::format("Failed to update asset {}: {}", entry.id, done.error()));
      }
      {
        // Only the exporter's own tags are replaced; tags given in the program or by the
        // tagger stay.
        auto st = conn_.prepare(
            "DELETE FROM asset_tags WHERE asset_id = ? AND tag_id IN (SELECT id FROM tags WHERE tag_type = 'auto')");
        if (!st) return std::unexpected("Failed to delete old tags: " + st.error());
        st->bind(1, entry.id);
        if (auto done = st->run(); !done) return std::unexpected("Failed to delete old tags: " + done.error());
      }
      ORLIX_TRY(link_tags(entry.id, *c.record));
      const std::string folder = ORLIX_TRY(
          ensure_folder_collections(conn_, project_id, c.record->folder_structure, &memo_));
      auto previous = find_folder_collection(conn_, project_id, old_structure, &memo_);
      if (!previous) return std::unexpected("Failed to get current collection: " + previous.error());
      if (*previous != folder) {
        log::out("[UpdateAsset] 🔄 Колекція змінилася для асета {}: {} -> {}", entry.id, previous->value_or("none"),
                 folder);
        if (*previous) {
          auto st = conn_.prepare("DELETE FROM asset_collections WHERE asset_id = ? AND collection_id = ?");
          if (!st) return std::unexpected("Failed to remove old collection links: " + st.error());
          st->bind(1, entry.id).bind(2, **previous);
          if (auto done = st->run(); !done)
            return std::unexpected("Failed to remove old collection links: " + done.error());
        }
        ORLIX_TRY_WITH(link_collection(entry.id, folder), "Failed to link asset to new collection: {}");
      }
      return {};
    });
    if (!done) {
      result_.errors.push_back(fmt::format("Failed to update asset {}: {}", record->name, done.error()));
      return;
    }
    ++result_.updated;
  }

  std::expected<void, std::string> link_collection(std::int64_t asset_id, const std::string& collection_id) {
    auto st = ORLIX_TRY(conn_.prepare(
        "INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES (?, ?, ?) ON CONFLICT(asset_id, "
        "collection_id) DO NOTHING"));
    st.bind(1, asset_id).bind(2, collection_id).bind(3, clock::unix_millis());
    return st.run();
  }

  void write_insert(const InsertEntry& entry, const Prepared& c) {
    const auto& record = c.record;
    if (!record) {
      result_.errors.push_back(fmt::format("Failed to parse {}: {}", file_name_of(entry.path), record.error()));
      return;
    }
    std::int64_t asset_id = 0;
    const std::string dependency_sizes = dependency_sizes_to_json(*record);
    auto done = in_savepoint([&]() -> std::expected<void, std::string> {
      {
        const OrlixAsset& r = *c.record;
        const auto approx = r.approx_size.value_or(ApproxSize{});
        auto st = conn_.prepare(
            "INSERT INTO assets ( project_id, name, path, asset_type, asset_class, top_level_folder, file_size_kb, "
            "uses_plugin_content, asset_group, preview_path, approx_size_x, approx_size_y, approx_size_z, "
            "dependency_paths_json, dependency_sizes_json, plugin_dependencies_json, type_data_json, created_at, "
            "size_bytes, total_size_bytes, poly_count, mtime, rating, source_rel_path, meta_dir_rel, preview_count, "
            "folder_structure, description ) VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, 0, ?, ?, ?, ?, ? )");
        if (!st) return std::unexpected("Failed to insert asset: " + st.error());
        st->bind(1, project_id_).bind(2, r.name).bind(3, r.path).bind(4, r.asset_type).bind(5, r.asset_class);
        st->bind(6, r.top_level_folder).bind(7, r.file_size_kb).bind(8, r.uses_plugin_content.value_or(false) ? 1 : 0);
        st->bind(9, group_of(r)).bind(10, c.pictures.main_preview).bind(11, approx.x).bind(12, approx.y);
        st->bind(13, approx.z).bind(14, json_text(r.content_dependencies)).bind(15, dependency_sizes);
        st->bind(16, plugin_dependencies_to_json(r)).bind(17, json_text(r.stats)).bind(18, clock::unix_seconds());
        st->bind(19, kb_to_bytes(r.file_size_kb)).bind(20, kb_to_bytes(r.total_content_size_kb));
        st->bind(21, poly_count_from_json(r.stats)).bind(22, c.mtime).bind(23, r.source_file);
        st->bind(24, c.meta_dir_rel).bind(25, static_cast<std::int64_t>(c.pictures.count));
        st->bind(26, r.folder_structure).bind(27, nullptr);
        if (auto done = st->run(); !done) return std::unexpected("Failed to insert asset: " + done.error());
        asset_id = conn_.last_insert_rowid();
      }
      if (!guarded_ && !counts_aside_.empty()) ORLIX_TRY(write_packages(asset_id, *c.record, dependency_sizes));
      const std::string folder = ORLIX_TRY(
          ensure_folder_collections(conn_, project_id_, c.record->folder_structure, &memo_));
      ORLIX_TRY_WITH(link_collection(asset_id, folder), "Failed to link asset to collection: {}");
      ORLIX_TRY(link_tags(asset_id, *c.record));
      // An unguarded batch writes its search rows together at its end; a guarded one asset by
      // asset, inside each asset's savepoint.
      return guarded_ ? write_search_row(asset_id) : std::expected<void, std::string>{};
    });
    if (!done) {
      result_.errors.push_back(fmt::format("Failed to insert asset {}: {}", record->name, done.error()));
      return;
    }
    if (!guarded_ && !aside_.empty()) search_ids_.push_back(asset_id);
    ++result_.inserted;
    if (c.pictures.main_preview)
      tasks_.push_back(AiTask{asset_id, *c.pictures.main_preview, project_id_, record->asset_type,
                              poly_count_from_json(record->stats) > 0});
  }

  std::expected<void, std::string> write_updates() {
    return in_batches(updates_, "update", [&](const UpdateEntry& e, const Prepared& p) { write_update(e, p); });
  }

  std::expected<void, std::string> write_inserts() {
    return in_batches(
        inserts_, "insert", [&](const InsertEntry& e, const Prepared& p) { write_insert(e, p); },
        SearchRows::OnceABatch);
  }

  // ------------------------------------------------------------------ 9. late previews

  std::expected<void, std::string> write_late_previews() {
    if (late_.empty()) return {};
    auto tx = db::Transaction::begin(conn_, db::Transaction::Kind::Immediate);
    if (!tx) return std::unexpected("Failed to start preview update transaction: " + tx.error());
    for (const auto& late : late_) {
      const std::string stored = paths::normalize_path_for_storage(late.preview_path);
      auto st = conn_.prepare("UPDATE assets SET preview_path = ?, preview_count = ? WHERE id = ?");
      std::expected<void, std::string> done =
          st ? (st->bind(1, stored).bind(2, static_cast<std::int64_t>(late.count)).bind(3, late.id), st->run())
             : std::expected<void, std::string>(std::unexpected(st.error()));
      if (!done) {
        result_.errors.push_back(fmt::format("Failed to update preview_path for asset {}: {}", late.id, done.error()));
        continue;
      }
      ++result_.updated;
      if (!ai_.sender) continue;
      auto lookup = conn_.prepare("SELECT asset_type, poly_count FROM assets WHERE id = ?");
      if (!lookup) continue;
      lookup->bind(1, late.id);
      auto row = lookup->step();
      if (!row || !*row) continue;
      const std::string type = lookup->column_type(0) == db::ColumnType::Text ? lookup->column_text(0) : "";
      const std::int64_t poly = lookup->column_type(1) == db::ColumnType::Integer ? lookup->column_int64(1) : 0;
      tasks_.push_back(AiTask{late.id, late.preview_path, project_id_, type, poly > 0});
    }
    if (auto r = tx->commit(); !r) return std::unexpected("Failed to commit preview update: " + r.error());
    ORLIX_TRY(keep_alive());
    pause(kBatchPause);
    return {};
  }

  // ------------------------------------------------------------------ 10. project row

  // The count is read back, not worked out: two stored rows may share a match key. It is read
  // inside the UPDATE: a count statement still open would hold a read snapshot, and a write
  // that has to upgrade one gets "database is locked" at once instead of waiting its turn. The
  // count is written only when it differs; when the pass was last run is bookkeeping, so that a
  // pass that found every record as the library holds it changes nothing worth a copy.
  std::expected<void, std::string> update_project_row() {
    auto count = conn_.prepare(
        "UPDATE projects SET asset_count = (SELECT COUNT(*) FROM assets WHERE project_id = ?1) WHERE id = ?1 AND "
        "asset_count IS NOT (SELECT COUNT(*) FROM assets WHERE project_id = ?1)");
    if (!count) return std::unexpected("Failed to update project: " + count.error());
    count->bind(1, project_id_);
    if (auto r = count->run(); !r) return std::unexpected("Failed to update project: " + r.error());
    const db::Bookkeeping seen;
    auto when = conn_.prepare("UPDATE projects SET indexed_at = ?2 WHERE id = ?1");
    if (!when) return std::unexpected("Failed to update project: " + when.error());
    when->bind(1, project_id_).bind(2, clock::unix_seconds());
    if (auto r = when->run(); !r) return std::unexpected("Failed to update project: " + r.error());
    return {};
  }

  // ------------------------------------------------------------------ 12. AI hand-over

  // Counted only once sent: a task that never reaches the writer must not stay pending.
  void hand_over_ai_tasks() {
    if (!ai_.sender) return;
    AiSender sender = *ai_.sender;
    std::int64_t sent = 0;
    for (auto& task : tasks_) {
      if (ai_.queued_ids && ai_.queued_ids->count(task.asset_id) > 0) continue;
      const std::int64_t id = task.asset_id;
      if (!sender.send(std::move(task))) continue;
      ++sent;
      if (ai_.queued_ids) ai_.queued_ids->insert(id);
    }
    if (ai_.pending && sent > 0) add_pending(*ai_.pending, sent);
  }

  db::Connection& conn_;
  db::LogWatch log_{conn_};
  std::optional<BackgroundFold> fold_;
  const std::string& uproject_;
  const std::optional<std::string>& engine_version_;
  const AiHandles& ai_;
  const std::string& root_;
  const PassOptions& options_;

  std::int64_t project_id_ = 0;
  IndexResult result_;
  std::chrono::steady_clock::time_point last_keep_alive_ = std::chrono::steady_clock::now();
  std::unordered_map<std::string, StoredAsset> stored_;
  // The walk's files: the part it fills, and those handed to the readers, in the walk's order.
  // Declared before the readers, which end their job before these go.
  std::unique_ptr<WalkedPart> walked_ = std::make_unique<WalkedPart>();
  std::vector<std::unique_ptr<WalkedPart>> handed_;
  std::vector<std::string> unlisted_;
  std::vector<std::string> unreadable_files_;
  std::unordered_set<std::string> unreadable_dirs_;
  std::vector<std::string> unlisted_dirs_;
  std::unordered_map<std::string, WalkedFile> found_;
  std::vector<UpdateEntry> updates_;
  std::vector<InsertEntry> inserts_;
  std::vector<LatePreview> late_;
  std::vector<AiTask> tasks_;
  CollectionMemo memo_;
  TagMemo tag_memo_;
  // Each listed folder's pictures; the readers look them up too. A finder, once in, stays
  // where it is until the pass ends (the map's elements do not move).
  std::unordered_map<std::string, PictureFinder> folders_;
  // Guards folders_ (its insertions and look-ups; a finder found is used outside it).
  std::mutex folders_mutex_;
  Readers readers_{reading_threads()};
  std::vector<std::string> aside_;         // the search-index triggers set aside, to create again
  std::vector<std::string> counts_aside_;  // the counters' triggers set aside, likewise
  db::DependencySizes packages_;           // scratch space of `write_packages`
  std::vector<std::int64_t> search_ids_;   // the unguarded batch's inserted assets, their search rows to write
  bool guarded_ = false;                   // each asset of the batch under a savepoint of its own
  bool batch_failed_ = false;              // a step of an unguarded batch failed: it runs again guarded
};

}  // namespace

std::size_t reading_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 2, 4);
}

std::expected<IndexResult, std::string> index_project_assets(db::Connection& conn, const std::string& uproject_path,
                                                             const std::string& project_name,
                                                             const std::optional<std::string>& engine_version,
                                                             const AiHandles& ai, const std::string& link_data_folder,
                                                             const PassOptions& options) {
  return Pass(conn, uproject_path, project_name, engine_version, ai, link_data_folder, options).run();
}

}  // namespace orlix::indexer
