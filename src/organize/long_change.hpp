#pragma once
// Membership and tag changes of any number of assets, all or nothing.
//
// Up to a few thousand pairs (ChangeLimits) a change is one BEGIN IMMEDIATE. Above it, the ids are cut
// into parts that each take about a quarter of a second in a transaction of their own, so that other
// writers (index passes, the page's other calls) take the lock between two parts; every pair a
// part changes is written into a journal, kept in the library (`long_changes`,
// `long_change_links`, `long_change_tags`) in the same transaction as the part, so a part and
// its journal rows commit together. When a part fails, the parts already committed are undone
// from the journal, again in short transactions, and the failure is answered: the change is
// whole or absent. A change cut into parts reports how far it got. A change that ends, done or
// undone, clears its journal in the transaction of its last step.
//
// A process that ends in the middle of a long change (a crash, a kill, a lost power) leaves its
// journal: the next start undoes that change whole before the library is used
// (`undo_interrupted_changes`). Undone rather than finished: the user asked for the whole change
// and got neither answer nor the change, and an undo needs nothing but the journal, while
// finishing would need the ids of the parts never written. A stop of the program ends a long
// change the same way, between two parts (`cut_long_changes_short`), so that the stop never
// waits for the rest of the change, and answers `kCutShort`.
//
// One change cut into parts runs at a time per library: another waits until the running one has
// ended (done, undone, or cut short by a stop) before it writes anything, so a change answered ok
// never has pairs in the journal of one still under way. The waiting ones take their turns in the
// order they came, hold no connection of the library's pool while they wait (`ChangeTurn`, taken
// by the command before it borrows one), and are at most `kMostWaitingChanges`: one more is
// refused at once. Changes of one transaction go on between the parts.
//
// An undo puts back what the change itself did, never what other calls did meanwhile: a pair
// that another call writes while the journal is open (added, removed, added again, or asked for
// and found as asked) leaves every journal, and keeps that call's state through a rollback.
// Writes through these functions claim the pairs they name; every other write of a link is
// caught by triggers that exist only while a journal is open. A collection or tag deleted while
// the journal is open takes its pairs out of it, so that an undo never writes into another
// collection or tag made later with the same id.
//
// A change cut into parts keeps the library's log within a bound (`log_bound`): between two parts
// it folds the log back once it has grown past three quarters of it, waiting for nobody. While a
// reader of older pages (the start's check of the tables, a long listing) keeps the log from
// starting over, the change waits before its next part instead, and the library's other writers
// go on meanwhile; a stop ends that wait as it ends the change between two parts. Before its first part it refuses when
// the library's disk has less room than the bound, the journal and a small reserve need. A part that fails (a full
// disk, an I/O error) undoes the parts before it in the same call, with the reserve given back first; when even that
// fails, the library is closed to writes for the session and the answer says so, and the next start undoes the change
// from its journal.
//
// Every choice goes by the number of pairs a change writes (its assets times its steps or tags),
// never by its assets alone: one asset with 12,000 tags is cut into parts, and written set-wise, as
// 12,000 assets with one tag are. From a few hundred pairs on, the links are written set-wise with
// the row triggers set aside (organize/bulk_links.hpp); below it the triggers fire, which costs
// less than setting them aside. A part holds whole assets with all their items, or some of the
// items of one asset that has more than a part takes.
//
// Errors are the database's own texts.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlix::db {
class Connection;
}

namespace orlix::organize {

class ChangeTurn;

// Where a change is cut into parts and where it is written set-wise, and the pairs of its parts;
// tests lower them to run a small library through the paths of a large one.
struct ChangeLimits {
  std::size_t one_transaction_up_to = 2000;
  std::size_t set_wise_from = 256;
  std::size_t first_part = 1000;
  std::size_t smallest_part = 200;
  std::size_t largest_part = 200000;
  // The bound of the log while the change runs; 0 takes `log_bound` of the library's size.
  std::int64_t log_bound_bytes = 0;
};

// Who runs a change and who hears of it: `command` names the change in its journal (and in the
// line of a start that undoes it; empty names it by its kind), and `change_id` is its caller's id
// of it; `tell` is told (done, total) ids after the first part and then at most every 250 ms, and
// at the end. `waits` is told once, before anything is written, when the change has to wait for
// another long change of the same library to end (that change's command and caller's id);
// `skipped` once at the end, with the text that says how many assets were deleted meanwhile and
// left out.
struct ChangeProgress {
  std::string command{};
  std::function<void(std::size_t done, std::size_t total)> tell{};
  std::optional<std::string> change_id{};
  std::function<void(const std::string& command, const std::optional<std::string>& change_id, std::size_t total)>
      waits{};
  std::function<void(std::size_t total, const std::string& note)> skipped{};
  // The turn its caller took for it, when it did.
  const ChangeTurn* turn = nullptr;
};

// Whether a change that writes this many pairs is cut into parts (and so waits for its turn).
bool cut_into_parts(std::size_t pairs, const ChangeLimits& limits = {});

// The changes cut into parts that may wait for their turn on one library beside the one running;
// one more is refused at once with `queue_full_text`.
inline constexpr std::size_t kMostWaitingChanges = 16;
// "{n} changes are already waiting"
std::string queue_full_text(std::size_t waiting);

// The turn of one change cut into parts on its library, held until it has ended: one runs at a
// time, the others wait in the order they came. Taken by the caller before it borrows the
// connection the change runs on, so that a change waiting for its turn holds nothing of the
// library; a change given none takes its own on its connection.
class ChangeTurn {
 public:
  // `library`: the library file. Waits until every change that came before has ended, telling
  // `progress.waits` once; answers `kNotStarted` when a stop comes first, and the queue's text
  // at once when `kMostWaitingChanges` are waiting already.
  static std::expected<ChangeTurn, std::string> take(const std::string& library, const std::string& command,
                                                     const ChangeProgress& progress, std::size_t total);
  ChangeTurn(ChangeTurn&& other) noexcept : key_(std::exchange(other.key_, std::nullopt)) {}
  ChangeTurn(const ChangeTurn&) = delete;
  ChangeTurn& operator=(const ChangeTurn&) = delete;
  ChangeTurn& operator=(ChangeTurn&&) = delete;
  ~ChangeTurn();

 private:
  explicit ChangeTurn(std::string key) : key_(std::move(key)) {}
  std::optional<std::string> key_;
};

// One membership step applied to every asset of a change, in order.
struct MembershipStep {
  enum class Kind { Add, Remove, RemoveFromAllUserCollections };
  Kind kind = Kind::Add;
  std::string collection_id;  // none for RemoveFromAllUserCollections
};

// The pairs a step writes per asset, for the choice of a change's way: one, or (for a removal
// from every user collection) four standing for the few links an asset has.
constexpr std::size_t pairs_of(MembershipStep::Kind kind) {
  return kind == MembershipStep::Kind::RemoveFromAllUserCollections ? 4 : 1;
}

// Applies the steps to the assets in order: a link made by an Add gets `added_at`, one that is
// there keeps its own. An asset or collection without a row fails the whole change with the
// foreign-key text; a change cut into parts finds the assets without a row before it writes
// anything, and an asset deleted while it runs is left out of the parts still to come.
std::expected<void, std::string> change_memberships(db::Connection& conn, std::span<const std::int64_t> asset_ids,
                                                    std::span<const MembershipStep> steps, std::int64_t added_at,
                                                    const ChangeProgress& progress = {},
                                                    const ChangeLimits& limits = {});

enum class TagChange { Link, Unlink };

// Links (or unlinks) every tag to every asset; an existing link is left alone, a missing one is
// no error. A pair whose asset or tag has no row fails the whole change.
std::expected<void, std::string> change_tag_links(db::Connection& conn, std::span<const std::int64_t> asset_ids,
                                                  std::span<const std::int64_t> tag_ids, TagChange change,
                                                  const ChangeProgress& progress = {}, const ChangeLimits& limits = {});

// The answer of a long change that was still waiting for another when the program's stop came.
inline constexpr std::string_view kNotStarted =
    "Not started: the program is closing, and nothing of this change was written";

// The answer of a long change that a stop of the program ended between two parts.
inline constexpr std::string_view kCutShort =
    "Stopped before it finished: the program is closing, and its next start puts back the assets this change had "
    "reached";

// From now on every long change (and every undo of one) ends before its next part with
// `kCutShort`, leaving its journal for the next start. For the program's stop; `let_long_changes_run`
// lets them run whole again (tests).
void cut_long_changes_short();
void let_long_changes_run();
bool long_changes_cut_short();

// The size the library's log may reach while a change cut into parts runs: 256 MiB, or a quarter
// of the library file when that is more.
std::int64_t log_bound(std::int64_t library_bytes);

// Undoes whole, newest first, every long change whose journal a process left in the library,
// and prints one line for each: "[Orlix] ↩️ Rolled back the unfinished {command}: {n} ids put
// back as they were". Pairs whose asset, collection or tag was deleted since are skipped. Runs at
// start, once the migrations are done and before anything else uses the library; the undo of a
// change is cut into transactions like the change itself, the last of which clears its journal,
// so a start cut short in turn leaves the journal for the next. Answers the database's text.
// `tell`, when given, hears (command, ids put back, ids in all) before each change and after each
// of its transactions; standard output hears "[Orlix] ⏳ Rolling back the unfinished {command}: {n}
// of {total} ids put back" every 5 s while one runs.
using UndoProgress = std::function<void(const std::string& command, std::size_t done, std::size_t total)>;
std::expected<void, std::string> undo_interrupted_changes(db::Connection& conn, const ChangeLimits& limits = {},
                                                          const UndoProgress& tell = {});

}  // namespace orlix::organize
