#pragma once
// A library file replaced underneath the running program (a sync tool, a restore by hand):
// whatever a connection to the old file writes would be lost at the stop. Every connection
// notes the device and inode of the file it opened and, before each commit, compares them
// with the file now at its path; once they differ (or no file is there) the commit is refused
// with `kLibraryReplacedText`, and the first refusal for a library adds `kRestartAdvice`.
// In-memory and temporary databases are left alone.
//
// A library found damaged while the program runs is closed to writes the same way: once
// `refuse_writes_to` names its file, every later commit to it is refused with the text given.
#include <cstdint>
#include <string>

namespace orlix::db {

inline constexpr const char* kLibraryReplacedText =
    "The library file was replaced while Orlix View was running, so this change was not saved.";
inline constexpr const char* kRestartAdvice = " Restart Orlix View to open the library that is there now.";

// How many commits to the file at `device` and `inode` were refused because another file stood at
// its path: the changes of this session that are in no file.
std::uint64_t refused_commits_to(std::uint64_t device, std::uint64_t inode);

// Refuses every later commit to the file at `device` and `inode` with `text` (a library whose
// check failed while it was open); an empty text lifts the refusal (its session has ended).
void refuse_writes_to(std::uint64_t device, std::uint64_t inode, const std::string& text);

}  // namespace orlix::db
