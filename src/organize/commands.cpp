/*
 * Connects the page's collection commands to the functions that read and change collections and
 * asset links, and publishes them in one command table. Handlers registered with `data` take a
 * shell::DataCall and work directly on its connection; those registered with `blocking` take a
 * shell::Call and give in_turn a lambda that receives a connection and a progress object. The
 * colour check and the translation of membership steps happen here, before any write, while the
 * rules on ids, parents and built-ins are kept by the called functions. Errors go back as text.
 */
#include "organize/commands.hpp"

#include "organize/collection_color.hpp"
#include "organize/collections.hpp"
#include "organize/events.hpp"
#include "organize/membership.hpp"
#include "util/expected.hpp"

namespace orlix::organize {

namespace {

// Wraps the version text so that the answer is an object with one key, "version", instead of a
// bare string.
struct CollectionsDataVersion {
  std::string version;
};
[[maybe_unused]] auto describe(std::type_identity<CollectionsDataVersion>) {
  return record<CollectionsDataVersion>("CollectionsDataVersion", field("version", &CollectionsDataVersion::version));
}

std::expected<std::vector<CollectionRecord>, std::string> list_collections(shell::DataCall& call) {
  return list_all_collections(call.conn);
}

// The time is read once and make_collection writes it to both created_at and updated_at, so a new
// row starts with the two equal.
std::expected<CollectionRecord, std::string> create_collection(shell::DataCall& call, NewCollection args) {
  return make_collection(call.conn, std::move(args), collection_now());
}

struct Renaming {
  std::string id;
  std::string new_name;
};

std::expected<void, std::string> rename_collection(shell::DataCall& call, Renaming args) {
  return rename_collection_row(call.conn, args.id, args.new_name, collection_now());
}

// The page sends only the top id, because delete_collection_tree finds the collections below it:
// for A holding B, and B holding C, the one id A covers all three.
std::expected<void, std::string> delete_collection(shell::DataCall& call, std::string id) {
  return delete_collection_tree(call.conn, id);
}

struct CollectionMove {
  std::string collection_id;
  std::optional<std::string> parent_id;
  // Written to the moved row only; the siblings keep their positions, so two of them can end up
  // sharing a number.
  std::int32_t order_index = 0;
};

// No time is passed, so move_collection reads its default clock itself, after its walk up from the
// new parent.
std::expected<void, std::string> update_collection_hierarchy(shell::DataCall& call, CollectionMove args) {
  return move_collection(call.conn, args.collection_id, args.parent_id, args.order_index);
}

struct ColorChange {
  std::string collection_id;
  std::optional<std::string> color;
};

std::expected<void, std::string> update_collection_color(shell::DataCall& call, ColorChange args) {
  // Must come before the write, since set_collection_color stores the text as given. A refused
  // colour such as `url(...)` returns here and leaves the row and its updated_at untouched.
  ORLIX_TRY(check_collection_color(args.color));
  return set_collection_color(call.conn, args.collection_id, args.color, collection_now());
}

// Assets linked to or unlinked from one collection, with the caller's id of the change.
struct CollectionChange {
  std::string collection_id;
  std::vector<std::int64_t> asset_ids;
  std::optional<std::string> change_id;
};

std::expected<void, std::string> add_assets_to_collection(shell::Call& call, CollectionChange args) {
  // With one collection each asset stands for one link, so both counts are the same: 500 ids give
  // 500 and 500. Only change_id is moved out of args, so the sizes and the lambda still read
  // intact members whatever order the arguments are evaluated in.
  return in_turn(call, args.asset_ids.size(), args.asset_ids.size(), progress_of(call, std::move(args.change_id)),
                 [&](db::Connection& conn, const ChangeProgress& progress) {
                   // The clock is read inside the lambda, so the links get the time at which the
                   // work runs, not the time at which the request arrived.
                   return link_assets(conn, args.collection_id, args.asset_ids, collection_now(), progress);
                 });
}

std::expected<void, std::string> remove_assets_from_collection(shell::Call& call, CollectionChange args) {
  return in_turn(call, args.asset_ids.size(), args.asset_ids.size(), progress_of(call, std::move(args.change_id)),
                 [&](db::Connection& conn, const ChangeProgress& progress) {
                   return unlink_assets(conn, args.collection_id, args.asset_ids, progress);
                 });
}

std::expected<void, std::string> remove_assets_from_all_user_collections(shell::Call& call,
                                                                         std::vector<std::int64_t> asset_ids,
                                                                         std::optional<std::string> change_id) {
  // The second count is the assets times the pairs_of value for this kind of step, the same
  // measure that change_asset_memberships sums over its steps.
  return in_turn(call, asset_ids.size(),
                 asset_ids.size() * pairs_of(MembershipStep::Kind::RemoveFromAllUserCollections),
                 progress_of(call, std::move(change_id)), [&](db::Connection& conn, const ChangeProgress& progress) {
                   return unlink_from_user_collections(conn, asset_ids, progress);
                 });
}

// A membership step as the page sends it (MembershipStep of the generated map).
namespace wire {
constexpr const char* kAdd = "add";
constexpr const char* kRemove = "remove";
constexpr const char* kRemoveFromAllUserCollections = "removeFromAllUserCollections";
// Both the record description and step_of use these constants, so a new operation must be added
// here and handled in step_of as well.
constexpr std::array<const char*, 3> kOps{kAdd, kRemove, kRemoveFromAllUserCollections};

// Shares its name with the organize type that step_of produces; the namespace keeps them apart.
// Here the operation is still text and the collection id may be missing for any of them.
struct MembershipStep {
  std::string op;
  std::optional<std::string> collection_id;
};
[[maybe_unused]] auto describe(std::type_identity<MembershipStep>) {
  return record<MembershipStep>("MembershipStep", closed_text("op", &MembershipStep::op, kOps),
                                omit_empty("collectionId", &MembershipStep::collection_id));
}
}  // namespace wire

std::expected<MembershipStep, std::string> step_of(const wire::MembershipStep& step) {
  using Kind = MembershipStep::Kind;
  // Tested first because this operation needs no collection; a collectionId sent with it is
  // ignored.
  if (step.op == wire::kRemoveFromAllUserCollections) return MembershipStep{Kind::RemoveFromAllUserCollections, {}};
  // After this test only "add" and "remove" are left, which the last line relies on when it turns
  // everything but "add" into Remove.
  if (step.op != wire::kAdd && step.op != wire::kRemove)
    return std::unexpected(fmt::format("Unknown membership step: {}", step.op));
  // Only an absent id is refused here; an empty string counts as present and is passed on.
  if (!step.collection_id) return std::unexpected(fmt::format("Membership step {} needs a collectionId", step.op));
  return MembershipStep{step.op == wire::kAdd ? Kind::Add : Kind::Remove, *step.collection_id};
}

std::expected<void, std::string> change_asset_memberships(shell::Call& call, std::vector<std::int64_t> asset_ids,
                                                          std::vector<wire::MembershipStep> steps,
                                                          std::optional<std::string> change_id) {
  std::vector<MembershipStep> plan;
  std::size_t per_asset = 0;
  // The whole list is translated before in_turn is called, so an invalid third step returns its
  // error with the first two not applied. The sum sizes the work: if the steps' pairs_of values
  // add up to 3, 200 assets give 600. No steps give an empty plan and a count of 0.
  for (const wire::MembershipStep& step : steps) {
    plan.push_back(ORLIX_TRY(step_of(step)));
    per_asset += pairs_of(plan.back().kind);
  }
  return in_turn(call, asset_ids.size(), asset_ids.size() * per_asset, progress_of(call, std::move(change_id)),
                 [&](db::Connection& conn, const ChangeProgress& progress) {
                   // One clock reading serves the whole plan, however many steps it holds.
                   return change_memberships(conn, asset_ids, plan, collection_now(), progress);
                 });
}

std::expected<std::vector<std::int64_t>, std::string> get_collection_assets(shell::DataCall& call,
                                                                            std::string collection_id) {
  return collection_asset_ids(call.conn, collection_id);
}

std::expected<CollectionsDataVersion, std::string> get_collections_data_version(shell::DataCall& call) {
  return CollectionsDataVersion{ORLIX_TRY(collections_data_version(call.conn))};
}

}  // namespace

// The table is built on the first call and kept for the rest of the program, so the returned
// reference stays valid and later calls do no registration. C++ makes that first build happen once
// even when threads call together.
const shell::CommandTable& organize_commands() {
  static const shell::CommandTable table = [] {
    shell::CommandTable t("organize");
    t.data<&list_collections>("list_collections");
    using shell::arg;
    t.data<&create_collection>(
        "create_collection",
        shell::keys(arg("name", &NewCollection::name, "display name, stored as sent"),
                    arg("parentId", &NewCollection::parent_id, "parent collection id; top level when absent"),
                    arg("id", &NewCollection::id, "the new id, used as sent; a random 10-character id when absent")));
    t.data<&rename_collection>("rename_collection",
                               shell::keys(arg("id", &Renaming::id), arg("newName", &Renaming::new_name)));
    t.data<&delete_collection>("delete_collection", {{"id", "removed with every collection below it"}});
    t.data<&update_collection_hierarchy>(
        "update_collection_hierarchy",
        shell::keys(arg("collectionId", &CollectionMove::collection_id),
                    arg("parentId", &CollectionMove::parent_id, "new parent; top level when absent"),
                    arg("orderIndex", &CollectionMove::order_index, "position among the new siblings")));
    t.data<&update_collection_color>(
        "update_collection_color",
        shell::keys(arg("collectionId", &ColorChange::collection_id),
                    arg("color", &ColorChange::color,
                        "#RRGGBB (3, 4, 6 or 8 digits), rgb() or hsl(); absent removes the colour")));
    t.event(kAssetsChangeProgress);
    // Adding and removing take the same CollectionChange, so this builds the same keys for both
    // and their argument names cannot drift apart.
    const auto collection_change = [] {
      return shell::keys(arg("collectionId", &CollectionChange::collection_id),
                         arg("assetIds", &CollectionChange::asset_ids),
                         arg("changeId", &CollectionChange::change_id, kChangeIdRule));
    };
    t.blocking<&add_assets_to_collection>("add_assets_to_collection", collection_change(),
                                          {.emits = {kAssetsChangeProgress}});
    t.blocking<&remove_assets_from_collection>("remove_assets_from_collection", collection_change(),
                                               {.emits = {kAssetsChangeProgress}});
    t.blocking<&remove_assets_from_all_user_collections>(
        "remove_assets_from_all_user_collections",
        {{"assetIds", "favourites and trash links stay"}, {"changeId", kChangeIdRule}},
        {.emits = {kAssetsChangeProgress}});
    // The handler takes separate parameters instead of a struct, so the keys follow their order:
    // assets, steps, change id. Reordering one side means reordering the other.
    t.blocking<&change_asset_memberships>(
        "change_asset_memberships",
        {{"assetIds"},
         {"steps", "applied in order as one change, all or nothing: {op: \"add\" or \"remove\", collectionId} or "
                   "{op: \"removeFromAllUserCollections\"}"},
         {"changeId", kChangeIdRule}},
        {.emits = {kAssetsChangeProgress}});
    t.data<&get_collection_assets>("get_collection_assets", {{"collectionId"}});
    t.data<&get_collections_data_version>("get_collections_data_version");
    return t;
  }();
  return table;
}

}  // namespace orlix::organize
