#pragma once
// The asset pass's set-wise writes: in a transaction of inserts the search index's row triggers
// (and, without savepoints, the counters') are set aside, and their work is done at each batch's
// end in one statement each over the batch's assets; each new asset's package rows are written
// with it meanwhile.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/content_sizes.hpp"
#include "indexer/orlix_asset.hpp"

namespace orlix::db {
class Connection;
}

namespace orlix::indexer {

class SetWiseRows {
 public:
  explicit SetWiseRows(db::Connection& conn) : conn_(conn) {}

  // Inside the transaction: the search index's triggers set aside (when of the stored form),
  // and with `with_counters` the counters' too (when each one is).
  std::expected<void, std::string> set_triggers_aside(bool with_counters);
  // Creates the triggers set aside again, before the transaction's commit.
  std::expected<void, std::string> restore_triggers();
  // After a rollback, which took back their drops.
  void forget_triggers();

  bool search_rows_aside() const { return !aside_.empty(); }
  bool counters_aside() const { return !counts_aside_.empty(); }

  // The batch's inserted assets, whose search rows (and counters) `write_batch_rows` writes.
  void start_batch() { search_ids_.clear(); }
  void add_to_batch(std::int64_t asset_id);
  // false once a statement failed: the batch then runs again guarded.
  bool write_batch_rows();

  // One asset's package rows, while the counters' triggers are set aside.
  std::expected<void, std::string> write_packages(std::int64_t asset_id, const OrlixAsset& r,
                                                  const std::string& dependency_sizes);
  // One asset's search row, while the search index's triggers are set aside (a guarded batch).
  std::expected<void, std::string> write_search_row(std::int64_t asset_id);

 private:
  // A statement without values, prepared once for the whole pass.
  std::expected<void, std::string> run_sql(std::string_view sql);

  db::Connection& conn_;
  std::vector<std::string> aside_;         // the search-index triggers set aside, to create again
  std::vector<std::string> counts_aside_;  // the counters' triggers set aside, likewise
  db::DependencySizes packages_;           // scratch space of `write_packages`
  std::vector<std::int64_t> search_ids_;   // the unguarded batch's inserted assets, their search rows to write
};

}  // namespace orlix::indexer
