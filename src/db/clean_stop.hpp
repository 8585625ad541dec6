#pragma once
// The clean-stop record: a small file beside the library (`orlix.db.clean-stop`) that names the
// library file which passed a full integrity check and was copied to the backup when the
// program last stopped cleanly, as the file system and the database header describe it. A
// library that still matches it, with an empty log, holds exactly what was checked, so the next
// start needs no second full check. Any change (a write by this or another program, a crash
// that left the log, another file put at that path) makes the record stale, and a stale or
// missing record means the full check.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "db/file_identity.hpp"
#include "db/library_files.hpp"

namespace orlix::db {

// The library and its copy as a clean stop recorded them. The copy is the pending backup the
// stop made (or, once the next session checked it, the backup it became). `janitor_clean`: the
// start-up clean-up had gone over the whole library, and every change since was this program's
// own, so the next start-up clean-up needs to look only at what sessions leave behind.
// `previous`: the copy of an earlier stop that no session had checked when this stop made its
// own (`orlix.db.backup.previous`), kept until a newer copy has passed its check.
struct CleanStop {
  FileIdentity library;
  FileIdentity backup;
  bool janitor_clean = false;
  std::optional<FileIdentity> previous = std::nullopt;
  bool operator==(const CleanStop&) const = default;
};

// Whether `now` is the copy `recorded` names: the same file with the same content. Its
// status-change time is left out, since renaming a checked pending copy to the backup moves it.
bool same_copy(const FileIdentity& now, const FileIdentity& recorded);

// The record's text, and the record read back from it; none for any text this program did not
// write (a reader of a file anyone may have put there).
std::string clean_stop_text(const CleanStop& stop);
std::optional<CleanStop> parse_clean_stop(std::string_view text);

// The record beside `db_path`; none when it is missing, unreadable, not a regular file, larger
// than a record can be, or not a record.
std::optional<CleanStop> read_clean_stop(const std::filesystem::path& db_path);

// Whether the library at `db_path` is the file the record names, unchanged, with no log
// holding further writes.
bool unchanged_since_clean_stop(const std::filesystem::path& db_path);
// The record, when the library at `db_path` still matches it as above.
std::optional<CleanStop> matching_clean_stop(const std::filesystem::path& db_path);

// Whether the log beside `db_path` holds no frames (missing or empty).
bool log_is_empty(const std::filesystem::path& db_path);

// The record with its library forgotten: the library in place is not the file the record names
// (restored, made afresh, failed a check), while the copies it names may still be promoted.
void forget_recorded_library(const std::filesystem::path& db_path);

// Writes the record durably (flushed, renamed into place, the folder flushed).
std::expected<void, std::string> write_clean_stop(const std::filesystem::path& db_path, const CleanStop& stop);

}  // namespace orlix::db
