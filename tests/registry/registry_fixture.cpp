/*
 * Builds project files and rows for the registry tests and registers them as a caller would: begin
 * an immediate transaction, upsert, commit. The constructor sets up the library's connection
 * first, and rows planted by hand go through that same connection. HeldFile and make_read_only
 * bring about the two states in which a file cannot be stamped.
 */
#include "registry_fixture.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "db/connection_setup.hpp"
#include "db/transaction.hpp"
#include "registry/registration.hpp"
#include "registry/uproject.hpp"
#include "util/expected.hpp"

namespace orlix::test {

namespace fs = std::filesystem;

std::string uproject_text(const std::optional<std::string>& id) {
  std::string text = "{\n\t\"FileVersion\": 3,\n\t\"EngineAssociation\": \"5.3\",\n\t\"Modules\": [\n\t]";
  // The comma sits in front of this member, so the text stays valid JSON with or without an id.
  if (id) text += ",\n\t\"Orlix\": {\n\t\t\"ProjectId\": \"" + *id + "\"\n\t}";
  return text + "\n}\n";
}

RegistryLibrary::RegistryLibrary() {
  if (auto r = db::init_pooled_connection(conn); !r) throw std::runtime_error(r.error());
}

fs::path RegistryLibrary::make_project(const std::string& folder, const std::optional<std::string>& id) {
  const fs::path p = dir / folder / (fs::path(folder).filename().string() + ".uproject");
  write_file(p, uproject_text(id));
  return p;
}

std::expected<std::int64_t, std::string> RegistryLibrary::try_register(const fs::path& uproject,
                                                                       const std::string& name,
                                                                       const std::optional<std::string>& engine) {
  // An error in any of the three steps returns early, and the uncommitted transaction is rolled
  // back.
  auto tx = ORLIX_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  const std::int64_t id = ORLIX_TRY(registry::upsert_project(conn, name, uproject.string(), engine));
  ORLIX_TRY(tx.commit());
  return id;
}

std::int64_t RegistryLibrary::register_project(const fs::path& uproject, const std::string& name,
                                               const std::optional<std::string>& engine) {
  auto id = try_register(uproject, name, engine);
  EXPECT_TRUE(id) << id.error();
  // A failure becomes -1, which also fails a comparison with a real row id.
  return id.value_or(-1);
}

std::string RegistryLibrary::file_uuid(const fs::path& uproject) {
  auto id = registry::read_project_uuid(uproject.string());
  if (!id) return "<error: " + id.error() + ">";
  return id->value_or("<none>");
}

std::int64_t RegistryLibrary::insert_row(const std::string& path, const std::string& uuid, const std::string& name) {
  // The engine version is left out and stays NULL, and indexed_at is 0.
  auto st = conn.prepare("INSERT INTO projects (name, path, uuid, indexed_at) VALUES (?, ?, ?, 0)");
  if (!st) throw std::runtime_error(st.error());
  st->bind(1, name).bind(2, path).bind(3, uuid);
  if (auto r = st->run(); !r) throw std::runtime_error(r.error());
  return conn.last_insert_rowid();
}

HeldFile::HeldFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY)) {
  // LOCK_NB makes a lock held elsewhere an immediate error instead of a wait.
  if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) throw std::runtime_error("cannot lock " + path.string());
}
HeldFile::~HeldFile() {
  // Closing the descriptor releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

void make_read_only(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace orlix::test
