#pragma once
// A page's ids found by the program rather than by its statement: a walk of the listing's sort
// index that keeps the entries of a set of ids, the places of a random order computed from the
// ids, the library view in project-name order place by place, and a walk of Favorites or
// Unsorted tested against the view's ids.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.hpp"
#include "library/listing_statement.hpp"
#include "library/query_request.hpp"

namespace orlix::library {

// A set of asset ids that a walk tests its entries against: a bit per id up to the largest while
// that costs little beside the ids themselves, otherwise the ids (ascending), searched.
class IdSet {
 public:
  explicit IdSet(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    const std::int64_t last = ids.back();
    if (ids.front() >= 0 && last / 64 <= static_cast<std::int64_t>(ids.size()) + (1 << 16)) {
      bits_.assign(static_cast<std::size_t>(last / 64) + 1, 0);
      for (std::int64_t id : ids) bits_[static_cast<std::size_t>(id / 64)] |= std::uint64_t{1} << (id % 64);
    } else {
      sorted_ = ids;
    }
  }
  bool contains(std::int64_t id) const {
    if (bits_.empty()) return std::ranges::binary_search(sorted_, id);
    const auto word = static_cast<std::uint64_t>(id) / 64;
    return id >= 0 && word < bits_.size() && (bits_[word] >> (id % 64) & 1) != 0;
  }

 private:
  std::vector<std::uint64_t> bits_;
  std::vector<std::int64_t> sorted_;
};

// Which entries of a walk a set keeps: those in it, or those not in it.
enum class Kept { Members, Others };

// The walk's statement: the listing's ids in its order, which its sort index gives.
std::string walk_statement(const QueryBuilder& q);

// The ids of a page by a walk: the listing's rows read in its order from its sort index, ids alone,
// those `set` keeps (a search's matches, a view's rows) taken, the first `skip` of them passed
// over, until `limit`.
std::expected<std::vector<std::int64_t>, std::string> walk_ids(db::Connection& conn, const QueryBuilder& q,
                                                               const IdSet& set, Kept kept, std::uint64_t skip,
                                                               std::size_t limit);

// The ids a statement answers, ascending.
std::expected<std::vector<std::int64_t>, std::string> read_ids(db::Connection& conn, std::string_view sql,
                                                               const std::vector<SqlValue>& values = {});

// The ids of a page in random order: every id of the view read once, each one's place computed
// here from the id alone (a call into the program per row would cost more than the read), the
// first ones past the cursor kept, or those from 0-based place `skip` on. The cursor's place is
// a number; anything else is compared by the statement (nothing answered).
std::expected<std::optional<std::vector<std::int64_t>>, std::string> random_order_ids(
    db::Connection& conn, const std::string& ids_sql, const std::vector<SqlValue>& values, std::int64_t seed,
    const std::optional<std::pair<SqlValue, std::int64_t>>& after, std::size_t limit, std::uint64_t skip = 0);

// The ids of a page of the library view in project-name order, the order's ties by id: place by
// place, each place's assets read in id order from the project index, until the page is full.
// Each asset row is read only once it is on the page; sorting the view would read them all.
// Nothing when a project id is no integer (the general statement answers then).
std::expected<std::optional<std::vector<std::int64_t>>, std::string> project_order_ids(
    db::Connection& conn, bool descending, const std::optional<std::pair<SqlValue, std::int64_t>>& after,
    std::uint64_t limit);

// Which end a page at a place is read from. The rows at places [place, place + count) of a listing
// of `total` are the reverse order's [total - end, total - place), `end` the lesser of total and
// place + count: read from the start a walk passes place + count rows, from the end total - place.
struct PlaceRun {
  Order order = Order::Listed;
  std::uint64_t skip = 0;
  std::uint64_t count = 0;
};
PlaceRun run_from_nearer_end(std::uint64_t total, std::uint64_t place, std::uint64_t count);

// The ids at a run of places of Favorites or Unsorted in an order an index holds, by a walk of the
// listing without the view's condition, each entry tested against the view's set, when the set
// costs less to read than the probes of the listing's own statement it spares (none otherwise).
// Either walk passes about passed x library / total entries of the index.
std::expected<std::optional<std::vector<std::int64_t>>, std::string> set_walk_ids(db::Connection& conn,
                                                                                  const PageRequest& request,
                                                                                  const Listing& l, std::uint64_t total,
                                                                                  const PlaceRun& run);

}  // namespace orlix::library
