#include "organize/long_change.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "db/busy_wait.hpp"
#include "db/connection.hpp"
#include "db/transaction.hpp"
#include "organize/bulk_links.hpp"
#include "util/expected.hpp"

namespace orlix::organize {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A part's transaction aims at this long: well inside the half second another writer may be
// kept waiting, and long enough that setting the triggers aside and back is a small share.
constexpr auto kPartTarget = milliseconds(250);
constexpr auto kReportEvery = milliseconds(250);
constexpr std::size_t kLargestPart = 200000;
// Assets per transaction of an undo.
constexpr std::size_t kUndoPart = 5000;

std::string json_ids(std::span<const std::int64_t> ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }

// Writes one part in one transaction: `apply(ids as a JSON array, how)`.
template <class Apply>
std::expected<void, std::string> run_part(db::Connection& conn, std::span<const std::int64_t> ids, bulk::Links links,
                                          bool journal, const ChangeLimits& limits, const Apply& apply) {
  auto tx = ORLIX_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  std::optional<bulk::SetAside> aside;
  if (ids.size() >= limits.set_wise_from) aside = ORLIX_TRY(bulk::SetAside::begin(conn, links));
  ORLIX_TRY(apply(json_ids(ids), bulk::Write{.aside = aside.has_value(), .journal = journal}));
  if (aside) ORLIX_TRY(aside->restore());
  return tx.commit();
}

// Puts back every pair the journal holds, a few thousand assets per transaction.
std::expected<void, std::string> undo(db::Connection& conn, const ChangeLimits& limits) {
  const std::vector<std::int64_t> assets = ORLIX_TRY(bulk::journal_assets(conn));
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  const std::size_t per_part = std::max(limits.first_part, kUndoPart);
  for (std::size_t from = 0; from < assets.size(); from += per_part) {
    const std::int64_t up_to = assets[std::min(from + per_part, assets.size()) - 1];
    auto tx = ORLIX_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
    std::optional<bulk::SetAside> memberships = ORLIX_TRY(bulk::SetAside::begin(conn, bulk::Links::Memberships));
    std::optional<bulk::SetAside> tags;
    if (memberships) {
      tags = ORLIX_TRY(bulk::SetAside::begin(conn, bulk::Links::Tags));
      if (!tags) {
        ORLIX_TRY(memberships->restore());
        memberships.reset();
      }
    }
    ORLIX_TRY(bulk::undo_range(conn, after, up_to, memberships.has_value()));
    if (memberships) ORLIX_TRY(memberships->restore());
    if (tags) ORLIX_TRY(tags->restore());
    ORLIX_TRY(tx.commit());
    after = up_to;
    db::let_waiting_writers_in();
  }
  return {};
}

template <class Apply>
std::expected<void, std::string> run_change(db::Connection& conn, std::span<const std::int64_t> ids, bulk::Links links,
                                            const Apply& apply, const ChangeProgress& progress,
                                            const ChangeLimits& limits) {
  ORLIX_TRY(bulk::prepare_work_tables(conn));
  if (ids.size() <= limits.one_transaction_up_to) return run_part(conn, ids, links, false, limits, apply);

  const std::size_t total = ids.size();
  std::size_t done = 0;
  std::size_t part = limits.first_part;
  auto reported = Clock::now();
  while (done < total) {
    const std::size_t n = std::min(part, total - done);
    const auto started = Clock::now();
    if (auto written = run_part(conn, ids.subspan(done, n), links, true, limits, apply); !written) {
      if (auto undone = undo(conn, limits); !undone)
        return std::unexpected(
            fmt::format("{} (undoing the parts already written failed: {})", written.error(), undone.error()));
      return written;
    }
    done += n;
    const auto now = Clock::now();
    const double took = std::max<double>(std::chrono::duration<double>(now - started).count(), 0.001);
    part = std::clamp<std::size_t>(static_cast<std::size_t>(static_cast<double>(n) *
                                                            std::chrono::duration<double>(kPartTarget).count() / took),
                                   limits.smallest_part, kLargestPart);
    if (progress && (done == total || now - reported >= kReportEvery)) {
      progress(done, total);
      reported = now;
    }
    if (done < total) db::let_waiting_writers_in();
  }
  return {};
}

}  // namespace

std::expected<void, std::string> change_memberships(db::Connection& conn, std::span<const std::int64_t> asset_ids,
                                                    std::span<const MembershipStep> steps, std::int64_t added_at,
                                                    const ChangeProgress& progress, const ChangeLimits& limits) {
  auto apply = [&](const std::string& ids, bulk::Write how) -> std::expected<void, std::string> {
    for (const MembershipStep& step : steps) {
      switch (step.kind) {
        case MembershipStep::Kind::Add:
          if (ORLIX_TRY(bulk::pairs_to_add(conn, ids, step.collection_id, added_at)) > 0)
            ORLIX_TRY(bulk::add_links(conn, how));
          break;
        case MembershipStep::Kind::Remove:
          if (ORLIX_TRY(bulk::pairs_to_remove(conn, ids, step.collection_id)) > 0)
            ORLIX_TRY(bulk::remove_links(conn, how));
          break;
        case MembershipStep::Kind::RemoveFromAllUserCollections:
          if (ORLIX_TRY(bulk::pairs_in_user_collections(conn, ids)) > 0) ORLIX_TRY(bulk::remove_links(conn, how));
          break;
      }
    }
    return {};
  };
  return run_change(conn, asset_ids, bulk::Links::Memberships, apply, progress, limits);
}

std::expected<void, std::string> change_tag_links(db::Connection& conn, std::span<const std::int64_t> asset_ids,
                                                  std::span<const std::int64_t> tag_ids, TagChange change,
                                                  const ChangeProgress& progress, const ChangeLimits& limits) {
  const std::string tags = json_ids(tag_ids);
  auto apply = [&](const std::string& ids, bulk::Write how) -> std::expected<void, std::string> {
    if (change == TagChange::Link) {
      if (ORLIX_TRY(bulk::tag_pairs_to_add(conn, ids, tags)) > 0) ORLIX_TRY(bulk::add_tag_links(conn, how));
    } else if (ORLIX_TRY(bulk::tag_pairs_to_remove(conn, ids, tags)) > 0) {
      ORLIX_TRY(bulk::remove_tag_links(conn, how));
    }
    return {};
  };
  return run_change(conn, asset_ids, bulk::Links::Tags, apply, progress, limits);
}

}  // namespace orlix::organize
