/*
 * Puts the project collection operations within the page's reach: small handlers take decoded
 * arguments, run one operation on the connection of the call and pass its result or error text
 * back unchanged, except the hierarchy one, which answers true. Handlers that stamp rows read the
 * clock here, in Unix seconds, so the database functions below them receive the time as a plain
 * argument. The table at the end ties each handler to its command name and to the argument keys
 * the page uses.
 */
#include "organize/project_collection_commands.hpp"

#include "organize/collection_color.hpp"
#include "organize/project_user_collections.hpp"
#include "util/clock.hpp"
#include "util/expected.hpp"

namespace orlix::organize {

namespace {

std::expected<std::vector<ProjectCollectionRecord>, std::string> list_project_collections_command(
    shell::DataCall& call) {
  return list_project_collections(call.conn);
}

// Filled by key, not by position: the table maps "parentId" to `parent_id` and the other keys to
// their fields. The two optional fields may be missing from a call.
struct NewProjectCollection {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;
  std::optional<std::string> color;
};

std::expected<ProjectCollectionRecord, std::string> create_project_collection_command(shell::DataCall& call,
                                                                                      NewProjectCollection args) {
  // The colour is checked before anything touches the database, so a refused colour leaves no row
  // behind.
  ORLIX_TRY(check_collection_color(args.color));
  return create_project_collection(call.conn, args.id, args.name, args.parent_id, args.color, clock::unix_seconds());
}

struct CollectionRenaming {
  std::string id;
  std::string new_name;
};

// An id that matches no collection answers false rather than an error, so the page can tell a
// vanished collection from a failed write.
std::expected<bool, std::string> rename_project_collection_command(shell::DataCall& call, CollectionRenaming args) {
  return rename_project_collection(call.conn, args.id, args.new_name, clock::unix_seconds());
}

std::expected<bool, std::string> delete_project_collection_command(shell::DataCall& call, std::string id) {
  return delete_project_collection(call.conn, id);
}

std::expected<std::int64_t, std::string> add_projects_to_collection_command(shell::DataCall& call,
                                                                            std::vector<std::int64_t> project_ids,
                                                                            std::string collection_id) {
  // The clock is read once for the whole list, so the memberships added by one call share the same
  // `added_at`.
  return add_projects_to_collection(call.conn, project_ids, collection_id, clock::unix_seconds());
}

std::expected<std::int64_t, std::string> remove_projects_from_collection_command(shell::DataCall& call,
                                                                                 std::vector<std::int64_t> project_ids,
                                                                                 std::string collection_id) {
  return remove_projects_from_collection(call.conn, project_ids, collection_id);
}

std::expected<bool, std::string> update_project_collection_hierarchy_command(shell::DataCall& call,
                                                                             std::vector<HierarchyUpdate> updates) {
  // The operation has no value of its own, so success is answered as true. A failure, a cycle
  // included, leaves through the error and never as false.
  ORLIX_TRY(update_project_collection_hierarchy(call.conn, updates, clock::unix_seconds()));
  return true;
}

std::expected<std::vector<std::int64_t>, std::string> get_project_collection_members(shell::DataCall& call,
                                                                                     std::string collection_id) {
  return project_collection_members(call.conn, collection_id);
}

}  // namespace

const shell::CommandTable& project_collection_commands() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. Initialisation of a local static runs once even when several threads arrive together.
  static const shell::CommandTable table = [] {
    shell::CommandTable t("project_collections");
    t.data<&list_project_collections_command>("list_project_collections");
    using shell::arg;
    using New = NewProjectCollection;
    t.data<&create_project_collection_command>(
        "create_project_collection",
        shell::keys(arg("id", &New::id, "chosen by the page"), arg("name", &New::name),
                    arg("parentId", &New::parent_id, "null or absent for the top level"), arg("color", &New::color)));
    t.data<&rename_project_collection_command>(
        "rename_project_collection",
        shell::keys(arg("id", &CollectionRenaming::id), arg("newName", &CollectionRenaming::new_name)));
    t.data<&delete_project_collection_command>("delete_project_collection",
                                               {{"id", "its children move to the top level"}});
    // The argument names stand in the order of the handler's parameters after the call, here the
    // project ids and then the collection id. Keep both lists in step.
    t.data<&add_projects_to_collection_command>("add_projects_to_collection",
                                                {{"projectIds", "answers how many were added"}, {"collectionId"}});
    t.data<&remove_projects_from_collection_command>(
        "remove_projects_from_collection", {{"projectIds", "answers how many were removed"}, {"collectionId"}});
    t.data<&update_project_collection_hierarchy_command>(
        "update_project_collection_hierarchy",
        {{"updates", "[id, parentId or null, orderIndex] per moved collection; all or none, no cycles"}});
    t.data<&get_project_collection_members>("get_project_collection_members", {{"collectionId"}});
    return t;
  }();
  return table;
}

}  // namespace orlix::organize
