#pragma once
// Membership and tag changes of any number of assets, all or nothing.
//
// Up to a few thousand ids (ChangeLimits) a change is one BEGIN IMMEDIATE. Above it, the ids are cut into
// parts that each take about a quarter of a second in a transaction of their own, so that other
// writers (index passes, the page's other calls) take the lock between two parts; every pair a
// part changes is written into a journal of the connection. When a part fails, the parts
// already committed are undone from the journal, again in short transactions, and the failure
// is answered: the change is whole or absent. A change cut into parts reports how far it got.
//
// From a few hundred ids on, the links are written set-wise with the row triggers set aside
// (organize/bulk_links.hpp); below it the triggers fire, which costs less than setting them
// aside.
//
// Errors are the database's own texts. A process that ends in the middle of a long change
// leaves the parts committed so far: the journal lives with the connection.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace orlix::db {
class Connection;
}

namespace orlix::organize {

// Where a change is cut into parts and where it is written set-wise; tests lower them to run a
// small library through the paths of a large one.
struct ChangeLimits {
  std::size_t one_transaction_up_to = 2000;
  std::size_t set_wise_from = 256;
  std::size_t first_part = 1000;
  std::size_t smallest_part = 200;
};

// Told (done, total) ids after the first part and then at most every 250 ms, and at the end.
using ChangeProgress = std::function<void(std::size_t done, std::size_t total)>;

// One membership step applied to every asset of a change, in order.
struct MembershipStep {
  enum class Kind { Add, Remove, RemoveFromAllUserCollections };
  Kind kind = Kind::Add;
  std::string collection_id;  // none for RemoveFromAllUserCollections
};

// Applies the steps to the assets in order: a link made by an Add gets `added_at`, one that is
// there keeps its own. An asset or collection without a row fails the whole change with the
// foreign-key text.
std::expected<void, std::string> change_memberships(db::Connection& conn, std::span<const std::int64_t> asset_ids,
                                                    std::span<const MembershipStep> steps, std::int64_t added_at,
                                                    const ChangeProgress& progress = {}, const ChangeLimits& limits = {});

enum class TagChange { Link, Unlink };

// Links (or unlinks) every tag to every asset; an existing link is left alone, a missing one is
// no error. A pair whose asset or tag has no row fails the whole change.
std::expected<void, std::string> change_tag_links(db::Connection& conn, std::span<const std::int64_t> asset_ids,
                                                  std::span<const std::int64_t> tag_ids, TagChange change,
                                                  const ChangeProgress& progress = {}, const ChangeLimits& limits = {});

}  // namespace orlix::organize
