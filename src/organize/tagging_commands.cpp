/*
 * Offers the page two parallel sets of tag commands, one for assets and one for projects. Most
 * handlers run a single operation on the connection that comes with their call. Linking and
 * unlinking asset tags differ: they are registered as blocking, get their connection through
 * `in_turn` and report progress under an id the caller may supply. Both kinds of tag get their
 * creation time from `now_millis`, in milliseconds. The table at the end binds the handlers to
 * command names, argument keys and the notes on them.
 */
#include "organize/tagging_commands.hpp"

#include "organize/events.hpp"
#include "organize/project_tags.hpp"
#include "organize/tags.hpp"
#include "util/clock.hpp"

namespace orlix::organize {

namespace {

// Creation moments of tags: milliseconds, 0 for a clock set before 1970.
std::int64_t now_millis() { return std::max<std::int64_t>(clock::unix_millis(), 0); }

std::expected<std::vector<TagRecord>, std::string> get_all_tags(shell::DataCall& call,
                                                                std::optional<bool> include_deleted) {
  // A missing flag counts as false. True does not add the deleted tags to the live ones but lists
  // them alone, whatever the argument's name suggests.
  return list_tags(call.conn, include_deleted.value_or(false));
}

struct NewTag {
  std::string name;
  // Stays empty when the page sends no type; the handler then fills in "custom".
  std::optional<std::string> tag_type;
};

std::expected<TagRecord, std::string> create_tag(shell::DataCall& call, NewTag args) {
  return find_or_create_tag(call.conn, args.name, args.tag_type.value_or("custom"), now_millis());
}

// Every pair of the two lists: assets or projects, and tags.
struct TagPairs {
  // The two commands that take this struct both fill it from the key "projectIds".
  std::vector<std::int64_t> target_ids;
  std::vector<std::int64_t> tag_ids;
};

// The same for assets, whose changes report their progress under the caller's id.
struct AssetTagPairs {
  std::vector<std::int64_t> asset_ids;
  std::vector<std::int64_t> tag_ids;
  // Optional, and moved into the progress reporter when the command runs, so it must not be read
  // from the arguments afterwards.
  std::optional<std::string> change_id;
};

std::expected<void, std::string> add_tags_to_assets(shell::Call& call, AssetTagPairs args) {
  // Passes on the number of assets and the number of pairs: 200 assets and 3 tags give 200 and
  // 600. If either list is empty, the number of pairs is 0.
  return in_turn(call, args.asset_ids.size(), args.asset_ids.size() * args.tag_ids.size(),
                 progress_of(call, std::move(args.change_id)),
                 [&](db::Connection& conn, const ChangeProgress& progress) {
                   // The lambda refers to `args` rather than copying the lists, which works
                   // because `args` lives until the handler returns. Only the change id is moved
                   // out above; the two lists stay intact for this call.
                   return link_tags(conn, args.asset_ids, args.tag_ids, progress);
                 });
}

std::expected<void, std::string> remove_tags_from_assets(shell::Call& call, AssetTagPairs args) {
  // Sized and reported like the linking command, by assets and by pairs. The pair count is that of
  // the request, whether or not each link exists.
  return in_turn(call, args.asset_ids.size(), args.asset_ids.size() * args.tag_ids.size(),
                 progress_of(call, std::move(args.change_id)),
                 [&](db::Connection& conn, const ChangeProgress& progress) {
                   return unlink_tags(conn, args.asset_ids, args.tag_ids, progress);
                 });
}

std::expected<void, std::string> delete_tag(shell::DataCall& call, std::int64_t tag_id) {
  return soft_delete_tag(call.conn, tag_id);
}

// The suffix keeps the handler apart from the `restore_tag` it calls. The page still sees the
// command as "restore_tag".
std::expected<void, std::string> restore_tag_command(shell::DataCall& call, std::int64_t tag_id) {
  return restore_tag(call.conn, tag_id);
}

std::expected<std::vector<ProjectTagRecord>, std::string> get_all_project_tags(shell::DataCall& call,
                                                                               std::optional<bool> include_deleted) {
  return list_project_tags(call.conn, include_deleted.value_or(false));
}

std::expected<ProjectTagRecord, std::string> create_project_tag(shell::DataCall& call, std::string name) {
  // The time is used only if a new tag is inserted; a tag found by its name keeps its first
  // creation time.
  return find_or_create_project_tag(call.conn, name, now_millis());
}

std::expected<void, std::string> add_tags_to_projects(shell::DataCall& call, TagPairs args) {
  // Unlike the asset commands this runs directly on the connection of the call and reports no
  // progress.
  return assign_project_tags(call.conn, args.target_ids, args.tag_ids);
}

std::expected<void, std::string> remove_tags_from_projects(shell::DataCall& call, TagPairs args) {
  return unassign_project_tags(call.conn, args.target_ids, args.tag_ids);
}

std::expected<void, std::string> delete_project_tag(shell::DataCall& call, std::int64_t tag_id) {
  // Deleting and restoring go through the same function and differ only in the state they pass.
  // Repeating either one succeeds, while an unknown id is an error.
  return set_project_tag_state(call.conn, tag_id, ProjectTagState::Deleted);
}

std::expected<void, std::string> restore_project_tag(shell::DataCall& call, std::int64_t tag_id) {
  return set_project_tag_state(call.conn, tag_id, ProjectTagState::Live);
}

std::expected<std::vector<std::int64_t>, std::string> get_project_tag_ids(shell::DataCall& call,
                                                                          std::int64_t project_id) {
  // A project without live tags, or an id that names no project, gives an empty list rather than
  // an error.
  return live_project_tag_ids(call.conn, project_id);
}

}  // namespace

const shell::CommandTable& tagging_commands() {
  static const shell::CommandTable table = [] {
    shell::CommandTable t("tagging");
    // Shared by the asset and project listings, which treat the flag alike. It points to a string
    // literal, so it stays valid after this lambda has returned.
    const char* deleted_rule = "true lists only the soft-deleted tags; absent, null or false only the live ones";
    t.data<&get_all_tags>("get_all_tags", {{"includeDeleted", deleted_rule}});
    using shell::arg;
    t.data<&create_tag>("create_tag", shell::keys(arg("name", &NewTag::name, "used as sent: not trimmed, case kept"),
                                                  arg("tagType", &NewTag::tag_type,
                                                      "\"custom\" when absent; an existing tag keeps its own")));
    // Registered as blocking because the handler takes a `shell::Call`, which it needs for
    // `in_turn` and the progress. The event it may send is declared with it in `emits`.
    t.blocking<&add_tags_to_assets>(
        "add_tags_to_assets",
        shell::keys(arg("assetIds", &AssetTagPairs::asset_ids, "every pair or none is linked"),
                    arg("tagIds", &AssetTagPairs::tag_ids), arg("changeId", &AssetTagPairs::change_id, kChangeIdRule)),
        {.emits = {kAssetsChangeProgress}});
    t.blocking<&remove_tags_from_assets>("remove_tags_from_assets",
                                         shell::keys(arg("assetIds", &AssetTagPairs::asset_ids),
                                                     arg("tagIds", &AssetTagPairs::tag_ids),
                                                     arg("changeId", &AssetTagPairs::change_id, kChangeIdRule)),
                                         {.emits = {kAssetsChangeProgress}});
    t.data<&delete_tag>("delete_tag", {{"tagId", "soft delete: the links stay"}});
    t.data<&restore_tag_command>("restore_tag", {{"tagId"}});
    t.data<&get_all_project_tags>("get_all_project_tags", {{"includeDeleted", deleted_rule}});
    t.data<&create_project_tag>("create_project_tag", {{"name", "unique ignoring ASCII case"}});
    // The key is "projectIds" although the field has the neutral name `target_ids`; the page only
    // ever sees the key.
    t.data<&add_tags_to_projects>(
        "add_tags_to_projects", shell::keys(arg("projectIds", &TagPairs::target_ids, "every pair or none is assigned"),
                                            arg("tagIds", &TagPairs::tag_ids)));
    t.data<&remove_tags_from_projects>(
        "remove_tags_from_projects",
        shell::keys(arg("projectIds", &TagPairs::target_ids), arg("tagIds", &TagPairs::tag_ids)));
    t.data<&delete_project_tag>("delete_project_tag", {{"tagId", "soft delete: the assignments stay"}});
    t.data<&restore_project_tag>("restore_project_tag", {{"tagId"}});
    t.data<&get_project_tag_ids>("get_project_tag_ids", {{"projectId", "its live tags only"}});
    return t;
  }();
  // The table is built once, on the first call, and the same object is returned from then on.
  return table;
}

}  // namespace orlix::organize
