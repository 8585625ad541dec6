#pragma once
// Registration: a `.uproject` path, a display name and an optional engine version become
// exactly one row of `projects`, whose id is the answer. A project seen before is recognised
// by the project id stamped into its `.uproject` (also after its folder was moved), else by its
// path key; a copy of a registered project becomes a project of its own with a fresh id.
//
// Registration never begins, commits or rolls back a transaction: every caller runs it inside
// its own "BEGIN IMMEDIATE" and commits or rolls back afterwards. Trouble with the `.uproject`
// itself (unreadable, locked, read-only, a failed write) never fails it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Every caller of registration also finds a project's folders.
#include "registry/project_folder.hpp"

namespace orlix::db {
class Connection;
}

namespace orlix::registry {

// Registers the project; answers its row id, or an error text when a statement failed or the
// path has no parent folder.
std::expected<std::int64_t, std::string> upsert_project(db::Connection& conn, const std::string& name,
                                                        const std::string& uproject_path,
                                                        const std::optional<std::string>& engine_version);

// How registration goes: it first finds what it needs (the file's id, the rows, the old place),
// then decides (`decide_registration`, a value from what it found), then applies the decision
// in one place (the id written into the file, a retry queued for a locked file, the statements,
// the printed texts).

// What stands at the place of the row that carries the file's id, when that row stands
// elsewhere.
enum class OldPlace {
  Gone,          // no file, on a drive that is available (or on no drive letter at all)
  DriveMissing,  // no file, on a drive letter that is not available
  IdUnreadable,  // a file whose id cannot be read
  NoId,          // a file that holds no id
  OtherId,       // a file that holds another id
  SameId,        // a file that holds the same id: the file being registered is its copy
};

// What registration finds before it decides.
struct RegistrationFacts {
  std::optional<std::string> file_uuid;  // the id the `.uproject` holds; an unreadable one is none
  std::string file_uuid_error;           // why it could not be read; empty when it could

  // The row that carries `file_uuid`.
  struct RowById {
    std::int64_t id = 0;
    std::string path;
    bool here = false;  // it stands at this place (the same path key, or the same file)
    OldPlace old_place = OldPlace::Gone;
    std::string old_place_detail{};  // the old file's id (`OtherId`) or its read error (`IdUnreadable`)
  };
  std::optional<RowById> by_id;

  // The row at this place, found by path key.
  struct RowHere {
    std::int64_t id = 0;
    std::optional<std::string> uuid;  // none in libraries from before ids were kept
  };
  std::optional<RowHere> by_key;
};

struct RegistrationDecision {
  enum class Kind {
    Refresh,             // the row carrying the file's id stands here: name and engine refreshed
    AtThisPlace,         // the row at this place is this project: its id completed, then refreshed
    Move,                // the row carrying the file's id follows the file, keeping its id
    Copy,                // a copy of a registered project: a project of its own under a fresh id
    BesideMissingDrive,  // the original's drive is missing: a new row under a fresh id, both kept
    New,                 // a new row under the file's id, or a fresh one
  };
  Kind kind = Kind::New;
  std::int64_t row_id = 0;  // the row refreshed, completed or moved
  bool fresh_id = false;    // an id is drawn: for the new row, or for a row at this place without one
  bool stamp_file = false;  // the id is written into the file, which holds none or a copy's
  bool operator==(const RegistrationDecision&) const = default;
};

// The decision, from what was found alone. The old place counts only for a row carrying the
// file's id that stands elsewhere while no row stands here.
RegistrationDecision decide_registration(const RegistrationFacts& facts);

// Inserts a new project row with the given id and gives it its initial collection when its
// link-data folder has content; answers the new row id.
std::expected<std::int64_t, std::string> insert_project(db::Connection& conn, const std::string& name,
                                                        const std::string& path_text,
                                                        const std::optional<std::string>& engine_version,
                                                        const std::string& uuid, bool link_data_has_content);

// What may be registered from outside (the page, the export log): an existing regular file
// named *.uproject in any ASCII letter case. Any other path would have its content rewritten as
// a project file. Errors: "Project path must be absolute: {}", "Project file does not exist: {}",
// "Not a .uproject file: {}".
std::expected<void, std::string> check_project_file(const std::string& path);

}  // namespace orlix::registry
