#pragma once
// Whether the library file open in this process is still whole: what a session looks at before it
// lets a commit through and before its stop copies the file.
#include <filesystem>
#include <optional>
#include <string>

namespace orlix::db {

// How much library_file_not_whole looks at: whole pages, or (ByHeaderPages) also that the file is
// not shorter than the pages its header counts, which holds only while no checkpoint is writing
// into it.
enum class Whole { Pages, ByHeaderPages };

// Why the library file is no longer whole (emptied, its header gone, ended inside a page, cut
// shorter than its header's pages); none while it is. A copy's stamp at its end (a copy put in the
// library's place by hand) is no damage.
std::optional<std::string> library_file_not_whole(const std::filesystem::path& db_path, Whole what = Whole::Pages);

}  // namespace orlix::db
