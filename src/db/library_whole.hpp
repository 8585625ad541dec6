#pragma once
// Whether the library file open in this process is still whole: what a session looks at before it
// lets a commit through and before its stop copies the file.
#include <filesystem>
#include <optional>
#include <string>

namespace orlix::db {

// Why the library file is no longer whole (emptied, its header gone, ended inside a page, and with
// `by_header_pages` cut shorter than the pages its header counts, which holds only while no
// checkpoint is writing into it); none while it is.
std::optional<std::string> library_file_not_whole(const std::filesystem::path& db_path, bool by_header_pages = false);

}  // namespace orlix::db
