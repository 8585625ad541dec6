#include "indexer/asset_indexer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "db/busy_wait.hpp"
#include "db/changes.hpp"
#include "db/content_sizes.hpp"
#include "db/pending_indexes.hpp"
#include "db/project_locks.hpp"
#include "db/connection.hpp"
#include "db/statement.hpp"
#include "db/transaction.hpp"
#include "db/wal.hpp"
#include "indexer/derived_values.hpp"
#include "indexer/folder_collections.hpp"
#include "indexer/orlix_asset.hpp"
#include "indexer/pass_log.hpp"
#include "indexer/pass_readers.hpp"
#include "indexer/pass_records.hpp"
#include "indexer/pass_set_wise.hpp"
#include "indexer/pass_walk.hpp"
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
constexpr auto kBatchPause = 20ms;
constexpr auto kKeepAliveInterval = 1s;
// The page cache of the pass's connection while the pass runs, in KiB (SQLite's negative form).
// Each asset's rows land at scattered places of a dozen indexes; with the connection's usual
// 2 MiB a large library's pages were read back from the file and written out again many times
// within one batch.
constexpr std::int64_t kPassCacheKib = 64 * 1024;

std::string file_name_of(const std::string& path) { return fs::path(path).filename().string(); }

struct StoredAsset {
  std::int64_t id = 0;
  std::int64_t mtime = 0;
  bool has_preview = false;
  std::string meta_dir_rel;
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
    log_.fold_if_large();
    ORLIX_TRY(write_updates());
    ORLIX_TRY(write_inserts_then_indexes());
    ORLIX_TRY(write_late_previews());
    ORLIX_TRY(update_project_row());
    log_.end_fold();  // a fold still running ends first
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

  std::expected<void, std::string> walk() {
    return walk_link_data(root_,
                          {
                              .before_folder = [this] { return tick(); },
                              .record =
                                  [this](WalkedFile file) {
                                    if (file.folder && file.folder.get() != walked_->last_folder) {
                                      walked_->last_folder = file.folder.get();
                                      ++walked_->folders;
                                    }
                                    walked_->files.push_back(std::move(file));
                                  },
                              .unreadable = [this](std::string path) { unreadable_files_.push_back(std::move(path)); },
                              .listed =
                                  [this](std::string folder, FolderPictures pictures) {
                                    folders_.insert_or_assign(std::move(folder), PictureFinder(pictures));
                                  },
                              .unlisted = [this](std::string folder) { unlisted_.push_back(std::move(folder)); },
                              .after_folder = [this] { return after_folder(); },
                          });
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
    // The folders whose descriptors its files hold, and the last of them.
    std::size_t folders = 0;
    const platform::UniqueFd* last_folder = nullptr;
  };
  // The walk hands its files over once it has found this many and the readers are idle, so
  // that they read while it lists the folders after.
  static constexpr std::size_t kFilesPerHandOver = 256;
  // Each part holds its files' folders open until they are read: the walk's open part and the
  // one being read hold at most this many each.
  static constexpr std::size_t kMostFoldersHeld = 256;

  // The walk's files go to the readers once enough are found and the readers are idle; the
  // walk waits for them once its part holds `kMostFoldersHeld` folders open.
  std::expected<void, std::string> after_folder() {
    if (walked_->files.size() >= kFilesPerHandOver && readers_.wait_for(std::chrono::milliseconds(0))) {
      hand_over_walked();
    } else if (walked_->folders >= kMostFoldersHeld) {
      ORLIX_TRY(wait_for_readers());
      hand_over_walked();
    }
    return {};
  }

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
        part->checked[i] = check(part->files[i]);
      } catch (const std::exception& e) {
        part->checked[i] = {Checked::Outcome::Unreadable, {}, e.what()};
      }
      // The folder's descriptor closes once its last file is read.
      part->files[i].folder.reset();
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
      case Checked::Outcome::Read: found_[std::move(checked.key)] = {std::move(file.path), file.mtime, nullptr}; break;
    }
  }

  // One file's reading, on a reader. Folder names are stored as text: one that is not UTF-8
  // could never be found again by its stored name (to empty it or add a preview), so its
  // records are left out and what is stored for it stays.
  Checked check(const WalkedFile& file) const {
    const std::string& path = file.path;
    const std::size_t slash = path.rfind('/');
    const std::string_view below = slash != std::string::npos && slash > root_.size()
                                       ? std::string_view(path).substr(root_.size(), slash - root_.size())
                                       : std::string_view();
    if (!utf8::is_valid(below)) return {Checked::Outcome::FolderNotUtf8, {}, {}};
    auto record = file.folder ? read_exporter_json_at(file.folder->get(), path.substr(slash + 1), Reading::Check)
                              : read_exporter_json(path, Reading::Check);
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
    std::vector<PreparedRecord> prepared, ahead;
    std::size_t read_from = 0, ahead_from = 0;
    bool reading_ahead = false;
    const StopReading stop(readers_);  // declared after `ahead`: the readers stop before it goes
    auto read_into = [&](std::vector<PreparedRecord>& into, std::size_t from, std::size_t to) {
      into.clear();
      into.resize(to - from);
      readers_.start(to - from, [&list, &into, from, this](std::size_t i) {
        try {
          into[i] = prepare(list[from + i].path, list[from + i].mtime);
        } catch (const std::exception& e) {
          into[i] = PreparedRecord{std::unexpected(std::string(e.what())), {}, {}, list[from + i].mtime, {}};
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
        std::vector<PreparedRecord> missing;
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
        if (search_rows == SearchRows::OnceABatch) ORLIX_TRY(set_wise_.set_triggers_aside(!guarded));
        const std::size_t stop = guarded ? at : end;
        at = start;
        while (at < stop) {
          const std::size_t batch_end = std::min(stop, at + kBatchSize);
          set_wise_.start_batch();
          forget_batch();
          for (std::size_t i = at; i < batch_end; ++i) write(list[i], prepared[i - start]);
          if (!batch_failed_ && !guarded && !set_wise_.write_batch_rows()) batch_failed_ = true;
          forget_batch();
          at = batch_end;
          if (batch_failed_ && !guarded) break;
          // A writer waiting for the lock gets it at the batch's end, before the next transaction.
          if (db::writers_waiting()) break;
        }
        if (batch_failed_ && !guarded) {
          tx->rollback();
          set_wise_.forget_triggers();
          rewind(before);
          continue;
        }
        ORLIX_TRY(set_wise_.restore_triggers());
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
      log_.fold_if_large();
      pause(kBatchPause);
    }
    return {};
  }

  std::expected<void, std::string> link_tags(std::int64_t asset_id, const OrlixAsset& record) {
    if (record.plugin_dependencies && !record.plugin_dependencies->empty()) {
      AssetTagLists plugins{.auto_tags = plugin_dependency_tags(*record.plugin_dependencies), .ai = {}, .custom = {}};
      ORLIX_TRY(upsert_asset_tags(conn_, asset_id, plugins, &tag_memo_));
    }
    if (record.tags) ORLIX_TRY(upsert_asset_tags(conn_, asset_id, *record.tags, &tag_memo_));
    return {};
  }

  PreparedRecord prepare(const std::string& json_path, std::int64_t mtime) {
    PreparedRecord p{read_exporter_json(json_path), {}, {}, mtime, {}};
    if (!p.record) return p;
    p.texts = take_texts(*p.record);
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

  void write_update(const UpdateEntry& entry, const PreparedRecord& c) {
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
      ORLIX_TRY(update_asset_row(conn_, entry.id, c));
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

  void write_insert(const InsertEntry& entry, const PreparedRecord& c) {
    const auto& record = c.record;
    if (!record) {
      result_.errors.push_back(fmt::format("Failed to parse {}: {}", file_name_of(entry.path), record.error()));
      return;
    }
    std::int64_t asset_id = 0;
    auto done = in_savepoint([&]() -> std::expected<void, std::string> {
      asset_id = ORLIX_TRY(insert_asset_row(conn_, project_id_, c));
      if (!guarded_ && set_wise_.counters_aside())
        ORLIX_TRY(set_wise_.write_packages(asset_id, *c.record, c.texts.dependency_sizes));
      const std::string folder = ORLIX_TRY(
          ensure_folder_collections(conn_, project_id_, c.record->folder_structure, &memo_));
      ORLIX_TRY_WITH(link_collection(asset_id, folder), "Failed to link asset to collection: {}");
      ORLIX_TRY(link_tags(asset_id, *c.record));
      // An unguarded batch writes its search rows together at its end; a guarded one asset by
      // asset, inside each asset's savepoint.
      return guarded_ ? set_wise_.write_search_row(asset_id) : std::expected<void, std::string>{};
    });
    if (!done) {
      result_.errors.push_back(fmt::format("Failed to insert asset {}: {}", record->name, done.error()));
      return;
    }
    if (!guarded_) set_wise_.add_to_batch(asset_id);
    ++result_.inserted;
    if (c.pictures.main_preview)
      tasks_.push_back(
          AiTask{asset_id, *c.pictures.main_preview, project_id_, record->asset_type, c.texts.poly_count > 0});
  }

  std::expected<void, std::string> write_updates() {
    return in_batches(updates_, "update", [&](const UpdateEntry& e, const PreparedRecord& p) { write_update(e, p); });
  }

  std::expected<void, std::string> write_inserts() {
    return in_batches(
        inserts_, "insert", [&](const InsertEntry& e, const PreparedRecord& p) { write_insert(e, p); },
        SearchRows::OnceABatch);
  }

  // A pass of more inserts than one transaction takes into a library without assets sets aside
  // the indexes that may wait while it inserts, and builds them once its rows are in, however
  // it ends (db/pending_indexes.hpp); what an earlier pass left unbuilt is built first.
  std::expected<void, std::string> write_inserts_then_indexes() {
    ORLIX_TRY(build_pending_indexes());
    if (inserts_.size() > kPassAssetsPerTransaction) ORLIX_TRY(set_indexes_aside_if_empty());
    auto inserted = write_inserts();
    auto kept_alive = build_pending_indexes();
    ORLIX_TRY(inserted);
    return kept_alive;
  }

  std::expected<void, std::string> set_indexes_aside_if_empty() {
    auto tx = db::Transaction::begin(conn_, db::Transaction::Kind::Immediate);
    if (!tx) return std::unexpected(fmt::format("Failed to start {} batch transaction: {}", "insert", tx.error()));
    if (ORLIX_TRY(conn_.query_int64("SELECT EXISTS (SELECT 1 FROM assets)")) != 0) return {};
    ORLIX_TRY(db::set_indexes_aside(conn_));
    if (auto r = tx->commit(); !r)
      return std::unexpected(fmt::format("Failed to commit {} batch: {}", "insert", r.error()));
    return {};
  }

  // A failure to build leaves the rest recorded for the library's next open or pass: the
  // library answers without them meanwhile, only slower. Every index is built even once the
  // keep-alive has failed between two of them; its first error is then the answer.
  std::expected<void, std::string> build_pending_indexes() {
    std::expected<void, std::string> kept_alive;
    auto built = db::build_pending_indexes(conn_, [&] {
      db::let_waiting_writers_in();
      if (auto r = keep_alive(); !r && kept_alive) kept_alive = std::move(r);
    });
    if (!built) log::err("[Incremental Index] ⚠️ Indexes left for later: {}", built.error());
    return kept_alive;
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
  PassLog log_{conn_};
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
  SetWiseRows set_wise_{conn_};  // the row triggers set aside and their work done per batch
  bool guarded_ = false;         // each asset of the batch under a savepoint of its own
  bool batch_failed_ = false;    // a step of an unguarded batch failed: it runs again guarded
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
