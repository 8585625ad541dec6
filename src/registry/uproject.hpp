#pragma once
#include <filesystem>
// The project id inside a project's `.uproject` file: the string member "ProjectId" of the
// top-level object "Orlix". The id travels with the project folder, so a moved or copied
// project is recognised by it. The file is also read by Unreal Editor and the Epic launcher,
// and an open editor may hold it, so it is only ever rewritten whole, through a flushed
// temporary file renamed onto it, after a backup copy of its previous content.
#include <expected>
#include <optional>
#include <string>

#include "paths/path_key.hpp"
#include "util/json.hpp"

namespace orlix::registry {

// Whether the name ends in ".uproject", compared without regard to ASCII letter case.
bool has_uproject_extension(const std::filesystem::path& path);

// The result of stamping a project id into a `.uproject`.
class UuidWriteOutcome {
 public:
  enum class Kind {
    Written,   // the file now holds the id
    Locked,    // another process holds the file; worth retrying later
    ReadOnly,  // the file is read-only; retrying is pointless
    Failed,    // any other failure; the message names the step
  };

  static UuidWriteOutcome written() { return {Kind::Written, {}}; }
  static UuidWriteOutcome locked(std::string message) { return {Kind::Locked, std::move(message)}; }
  static UuidWriteOutcome read_only() { return {Kind::ReadOnly, {}}; }
  static UuidWriteOutcome failed(std::string message) { return {Kind::Failed, std::move(message)}; }

  Kind kind() const { return kind_; }
  // The message of `Locked` and `Failed`; empty otherwise.
  const std::string& message() const { return message_; }
  bool operator==(const UuidWriteOutcome&) const = default;

 private:
  UuidWriteOutcome(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

// "Written", "Locked(msg)", "ReadOnly", "Failed(msg)": for diagnostics and test output.
std::string to_string(const UuidWriteOutcome& outcome);

// The id a `.uproject` holds: the id text exactly as the file spells it; none when the file
// has no id (no object root, no "Orlix" object, no string "ProjectId"); or an error text
// ("File not found: ...", "Cannot open file: ...", "Cannot read file: ...", "Invalid JSON: ...",
// "Invalid UUID format: ...").
std::expected<std::optional<std::string>, std::string> read_project_uuid(const std::string& uproject_path);

// Stamps `uuid` into the `.uproject` as {"Orlix": {"ProjectId": uuid}}, keeping every other
// member in place. Writers of one project path key in this process take turns.
UuidWriteOutcome write_project_uuid(const std::string& uproject_path, const std::string& uuid);

// The tab-indented text form of a rewritten `.uproject`.
std::expected<std::string, std::string> format_uproject_json(const Json& root);

// The backup copy: `uproject-backups/<stem>_<hash>.uproject.bak` in the program's data folder;
// none when that folder cannot be determined or the path has no file name.
std::optional<std::string> uproject_backup_path(const std::string& uproject_path);

// The hash in a backup name: SipHash-1-3 (zero key) of the path text followed by 0xFF, in
// lower-case hexadecimal without leading zeros.
std::string uproject_backup_hash(const std::string& uproject_path);

// A fresh project id: lower-case hyphenated version-4 UUID.
std::string new_project_uuid();

}  // namespace orlix::registry
