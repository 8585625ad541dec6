#pragma once
// Folders held open by descriptor, for every deletion and write in a user's folders (the trash,
// the import, the preview pictures). A path checked and then used by its text can be redirected
// between the check and the use: a folder on it exchanged for a link sends the use elsewhere.
// Here the caller opens one anchor folder and reaches everything below it one component at a
// time with O_NOFOLLOW, then creates, renames and removes entries relative to the descriptor it
// holds. A link met on the way is refused (ELOOP, or ENOTDIR for anything else that is not a
// folder); a link inside a tree being removed is removed itself, never followed.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/unique_fd.hpp"

namespace orlix::platform {

// An open folder; closed when it goes.
using DirFd = UniqueFd;

// Opens the anchor folder by its path; links on that path are followed (the place a project
// lives is the user's choice). Error: the system's.
std::expected<DirFd, std::error_code> open_dir(const std::filesystem::path& path);

// Opens the folder `name` (one component) in `parent` without following a link: a link fails
// ELOOP, a file or anything else that is no folder ENOTDIR, a name that is not one component
// EINVAL.
std::expected<DirFd, std::error_code> open_subdir(int parent, const std::string& name);

// Opens the folders `components` below `base`, one at a time, each without following a link.
// An empty list answers a second descriptor of `base`.
std::expected<DirFd, std::error_code> open_dirs_at(int base, std::span<const std::string> components);

// As `open_dirs_at`, making each missing folder first (mkdirat, mode 0777 less the umask). A
// folder made meanwhile by someone else is used; a link is still refused.
std::expected<DirFd, std::error_code> make_dirs_at(int base, std::span<const std::string> components);

// What an entry of a folder is, not following a link.
enum class EntryKind { Missing, Folder, File, Link, Other };
EntryKind entry_kind_at(int dir, const std::string& name);

// Removes the entry `name` of `parent` with everything below it. Folders are entered only by
// descriptors opened without following links, so nothing outside the tree is touched even when
// a folder inside it is exchanged for a link meanwhile. A missing entry is no error. Error: the
// system's text of the first failure (what was removed before it stays removed).
std::expected<void, std::error_code> remove_tree_at(int parent, const std::string& name);

// The names in a folder ("." and ".." left out), in the order the folder yields them. Error:
// the system's.
std::expected<std::vector<std::string>, std::error_code> list_dir(int dir);

// A path to the entry `name` of the open folder `dir` that resolves through the descriptor
// (/proc/self/fd/N/name), for calls that take a path: however the folder's own path changes,
// it names an entry of that folder. Valid while `dir` stays open.
std::filesystem::path path_through(int dir, const std::string& name);

}  // namespace orlix::platform
