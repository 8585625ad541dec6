#pragma once
// A library file replaced underneath the running program (a sync tool, a restore by hand):
// whatever a connection to the old file writes would be lost at the stop. Every connection
// notes the device and inode of the file it opened and, before each commit, compares them
// with the file now at its path; once they differ (or no file is there) the commit is refused
// with `kLibraryReplacedText`, and the first refusal for a library adds `kRestartAdvice`.
// In-memory and temporary databases are left alone.

namespace orlix::db {

inline constexpr const char* kLibraryReplacedText =
    "The library file was replaced while Orlix View was running, so this change was not saved.";
inline constexpr const char* kRestartAdvice = " Restart Orlix View to open the library that is there now.";

}  // namespace orlix::db
