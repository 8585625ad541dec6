/*
 * Runs project registration against a migrated library and real project files in a temporary
 * folder, then checks the pure decision function on facts alone. A typical test writes a project
 * file, registers it inside an immediate transaction, and compares the returned row id, the row's
 * printed text and the id now held by the file. Rows and files have to agree, so most checks look
 * at both sides. The two loops that plant rows empty the projects table at the start of each
 * round, because all rounds share one connection.
 */
#include <gtest/gtest.h>

#include <regex>

#include "db/connection_setup.hpp"
#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "paths/path_utils.hpp"
#include "registry/registration.hpp"
#include "registry/uproject.hpp"
#include "registry_fixture.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// Tests form only: the whole text must be lower-case hex with version digit 4 and a variant digit
// of 8, 9, a or b. The constant kId passes too, so a test that needs a new id must also compare it
// with the old one.
bool is_fresh_id(const std::string& id) {
  static const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, v4);
}

class Registration : public test::RegistryLibrary {
 protected:
  // Cells arrive with a type prefix, "t:" for text and "i:" for integers, while NULL stands bare.
  // A registered project therefore reads "t:Demo | t:<path> | t:<id> | t:5.3", and one without an
  // engine ends in "| NULL". A missing row gives a marker text, so front() is never called on an
  // empty result.
  std::string row_of(std::int64_t id) {
    auto r = rows(fmt::format("SELECT name, path, uuid, engine_version FROM projects WHERE id = {}", id));
    if (r.empty()) return "<no row>";
    return fmt::format("{}", fmt::join(r.front(), " | "));
  }
  // Answers prefixed text, so two rows compare equal to "i:2", not to the number 2.
  std::string count() { return value("SELECT COUNT(*) FROM projects"); }
};

}  // namespace

TEST_F(Registration, TwiceAtOnePlaceAnswersOneRowAndRefreshesNameAndEngineOnly) {
  const fs::path p = make_project("Demo");
  const std::int64_t id = register_project(p, "Demo", "5.3");
  const std::string uuid = file_uuid(p);
  EXPECT_TRUE(is_fresh_id(uuid)) << uuid;
  EXPECT_EQ(row_of(id), fmt::format("t:Demo | t:{} | t:{} | t:5.3", p.string(), uuid));
  EXPECT_NE(value("SELECT indexed_at FROM projects"), "NULL");
  // Taken after the first registration has stamped the id, so the last check proves that the
  // second registration did not touch the file.
  const std::string stamped = test::read_file(p);

  // Passing no engine clears the stored "5.3" to NULL; it does not mean "keep what is there".
  EXPECT_EQ(register_project(p, "Renamed", std::nullopt), id);
  EXPECT_EQ(row_of(id), fmt::format("t:Renamed | t:{} | t:{} | NULL", p.string(), uuid));
  EXPECT_EQ(count(), "i:1");
  EXPECT_EQ(test::read_file(p), stamped);
}

TEST_F(Registration, MovedFolderKeepsItsRowWithTheNewPath) {
  const fs::path old_file = make_project("Old/Demo");
  const std::int64_t id = register_project(old_file);
  const std::string uuid = file_uuid(old_file);
  // Renaming the parent folder carries the file along with its id and leaves nothing at the stored
  // path. Those two facts together make this a move.
  fs::rename(dir / "Old", dir / "New");
  const fs::path new_file = dir / "New" / "Demo" / "Demo.uproject";

  testing::internal::CaptureStdout();
  EXPECT_EQ(register_project(new_file, "Moved"), id);
  const std::string log = testing::internal::GetCapturedStdout();
  // The log names the branch that was taken, which the returned id alone would not show.
  EXPECT_NE(log.find("виявлено ПЕРЕМІЩЕННЯ"), std::string::npos) << log;
  EXPECT_EQ(row_of(id), fmt::format("t:Moved | t:{} | t:{} | t:5.3", new_file.string(), uuid));
  EXPECT_EQ(file_uuid(new_file), uuid);
  EXPECT_EQ(count(), "i:1");
}

TEST_F(Registration, CopyBesideTheOriginalBecomesAProjectOfItsOwn) {
  const fs::path original = make_project("A/Demo");
  const std::int64_t original_id = register_project(original);
  const std::string original_uuid = file_uuid(original);
  const std::string original_text = test::read_file(original);
  const std::string original_row = row_of(original_id);
  // The copied file carries the original's id while the original still stands at its stored path,
  // so two files now claim one row.
  fs::copy(dir / "A", dir / "B", fs::copy_options::recursive);
  const fs::path copy = dir / "B" / "Demo" / "Demo.uproject";

  testing::internal::CaptureStdout();
  const std::int64_t copy_id = register_project(copy, "Demo copy");
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("виявлено КОПІЮ"), std::string::npos) << log;
  EXPECT_NE(copy_id, original_id);
  const std::string copy_uuid = file_uuid(copy);
  EXPECT_TRUE(is_fresh_id(copy_uuid)) << copy_uuid;
  EXPECT_NE(copy_uuid, original_uuid);
  EXPECT_EQ(row_of(copy_id), fmt::format("t:Demo copy | t:{} | t:{} | t:5.3", copy.string(), copy_uuid));
  // The original's row and file are compared with snapshots taken before the copy: settling the
  // clash may change the copy only.
  EXPECT_EQ(row_of(original_id), original_row);
  EXPECT_EQ(test::read_file(original), original_text);

  // Both are at home now.
  EXPECT_EQ(register_project(copy, "Demo copy"), copy_id);
  // The original comes last on purpose: its id must still lead to its own row after the copy has
  // received another one.
  EXPECT_EQ(register_project(original), original_id);
  EXPECT_EQ(count(), "i:2");
}

// A file carries the id of a row registered elsewhere: what is at the row's old place decides.
TEST_F(Registration, OldPlaceDecidesBetweenMoveCopyAndNewRecord) {
  // NewRow covers two different decisions, a copy and a row whose drive is missing. From outside
  // both look the same: a second row, and a fresh id in the file.
  enum class Expect { Move, NewRow };
  struct Case {
    std::string name;
    // Runs before the row is inserted, since it both prepares the old place on disk and answers
    // the path that the row will store.
    std::function<std::string(const fs::path& case_dir)> old_place;  // answers the stored path
    Expect expect;
  };
  auto old_file_holding = [&](std::optional<std::string> content) {
    // The content is captured by value because this lambda is kept in the table and runs in the
    // loop, after the parameter it came from is gone.
    return [content](const fs::path& case_dir) {
      const fs::path p = case_dir / "Old" / "Demo.uproject";
      test::write_file(p, *content);
      return p.string();
    };
  };
  // Creates nothing and only names a path. The place it names decides the result: "/nowhere/..."
  // counts as really gone and gives a move, "/media/ann/GONE/..." may come back and gives a new
  // row.
  auto gone = [](std::string path) { return [path](const fs::path&) { return path; }; };
  const std::vector<Case> cases = {
      {"gone, on an unplugged drive", gone("/media/ann/GONE/Demo/Demo.uproject"), Expect::NewRow},
      {"gone, on an absent drive letter", gone("Q:\\Old\\Demo.uproject"), Expect::NewRow},
      {"gone, on a share (counted as available)", gone("\\\\server\\share\\Old\\Demo.uproject"), Expect::Move},
      {"gone, on no drive", gone("/nowhere/Old/Demo.uproject"), Expect::Move},
      {"still there without an id", old_file_holding(test::uproject_text()), Expect::Move},
      {"still there with another id", old_file_holding(test::uproject_text(kOtherId)), Expect::Move},
      {"still there, unreadable", old_file_holding(std::string("{ not json")), Expect::Move},
      {"still there with the same id", old_file_holding(test::uproject_text(kId)), Expect::NewRow},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)conn.exec("DELETE FROM projects");
    // A folder per case keeps an old file left by one case from being found at the old place of
    // the next.
    const fs::path case_dir = dir / fmt::format("case{}", n++);
    const std::string old_path = c.old_place(case_dir);
    // The row is planted without an engine version. That makes the NULL in the NewRow branch proof
    // that registration left this row alone.
    const std::int64_t old_id = insert_row(old_path, kId);
    const fs::path file = case_dir / "New" / "Demo.uproject";
    test::write_file(file, test::uproject_text(kId));

    const std::int64_t id = register_project(file);
    // A move reuses the planted row: its path now points to the new file, its engine is filled in,
    // and the file keeps the id it had.
    if (c.expect == Expect::Move) {
      EXPECT_EQ(id, old_id);
      EXPECT_EQ(row_of(id), fmt::format("t:Demo | t:{} | t:{} | t:5.3", file.string(), kId));
      EXPECT_EQ(file_uuid(file), kId);
      EXPECT_EQ(count(), "i:1");
    } else {
      // A new row leaves the old one whole, with its path and id, and it is the file being
      // registered that gives up the shared id for a fresh one.
      EXPECT_NE(id, old_id);
      EXPECT_EQ(row_of(old_id), fmt::format("t:Demo | t:{} | t:{} | NULL", old_path, kId));
      const std::string fresh = file_uuid(file);
      EXPECT_TRUE(is_fresh_id(fresh)) << fresh;
      EXPECT_EQ(row_of(id), fmt::format("t:Demo | t:{} | t:{} | t:5.3", file.string(), fresh));
      EXPECT_EQ(count(), "i:2");
    }
  }
}

TEST_F(Registration, LockedFileQueuesTheWriteInsideTheCallersTransaction) {
  const fs::path p = make_project("Locked");
  const std::string before = test::read_file(p);
  {
    test::HeldFile held(p);
    auto tx = db::Transaction::begin(conn, db::Transaction::Kind::Immediate);
    ASSERT_TRUE(tx);
    // Called directly rather than through the fixture, whose helpers begin and commit a
    // transaction of their own. Here the uncommitted rows must be looked at and then rolled back.
    auto id = registry::upsert_project(conn, "Locked", p.string(), "5.3");
    ASSERT_TRUE(id) << id.error();
    // Drops the two characters of the "t:" prefix, leaving the bare id.
    const std::string uuid = value("SELECT uuid FROM projects").substr(2);
    const auto pending = rows("SELECT project_id, uuid, uproject_path, attempts, last_error FROM pending_uuid_writes");
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0][0], fmt::format("i:{}", *id));
    EXPECT_EQ(pending[0][1], "t:" + uuid);
    EXPECT_EQ(pending[0][2], "t:" + p.string());
    // The write that has just failed already counts, so a newly queued entry starts at 1 and not
    // at 0.
    EXPECT_EQ(pending[0][3], "i:1");
    EXPECT_TRUE(pending[0][4].starts_with("t:File is locked: ")) << pending[0][4];
    EXPECT_EQ(test::read_file(p), before);
    // After the rollback both tables are empty, which shows that the project row and the queued
    // write belong to the caller's transaction and that upsert_project commits neither.
    tx->rollback();
  }
  EXPECT_EQ(count(), "i:0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM pending_uuid_writes"), "i:0");
}

TEST_F(Registration, ReadOnlyNewProjectHasItsIdInTheLibraryOnlyAndIsFoundByKey) {
  const fs::path p = make_project("Demo");
  // Without a write bit the file cannot take its id. The second registration then has no id to go
  // by and must find the row through the path key.
  test::make_read_only(p);
  const std::string before = test::read_file(p);
  const std::int64_t id = register_project(p);
  EXPECT_TRUE(is_fresh_id(value("SELECT uuid FROM projects").substr(2)));
  EXPECT_EQ(test::read_file(p), before);

  testing::internal::CaptureStdout();
  EXPECT_EQ(register_project(p), id);
  const std::string log = testing::internal::GetCapturedStdout();
  // Every registration tries the write again.
  EXPECT_NE(log.find("[UpsertProject] ⚠️ Файл тільки для читання\n"), std::string::npos) << log;
  EXPECT_EQ(count(), "i:1");
}

TEST_F(Registration, NonAsciiCapitalsInThePathMatchByTheFullKey) {
  const fs::path p = make_project("Проєкти/Ärger");
  // Keeps the id out of the file, so the second lookup depends on the key of a path with capitals
  // outside ASCII.
  test::make_read_only(p);
  const std::int64_t id = register_project(p);
  auto again = try_register(p);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, id);
  EXPECT_EQ(count(), "i:1");
}

TEST_F(Registration, IdsThatDifferInLetterCaseAreDifferentProjects) {
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  // The same digits as kId in capitals, stored for a path where no file exists. If ids were
  // compared without regard to case, registering the file below would look like a move and answer
  // this row.
  const std::int64_t stored = insert_row((dir / "Elsewhere" / "Demo.uproject").string(), upper);
  const fs::path p = make_project("Demo", kId);
  const std::int64_t id = register_project(p);
  EXPECT_NE(id, stored);
  EXPECT_EQ(value(fmt::format("SELECT uuid FROM projects WHERE id = {}", id)), std::string("t:") + kId);
  EXPECT_EQ(value(fmt::format("SELECT uuid FROM projects WHERE id = {}", stored)), "t:" + upper);
}

TEST_F(Registration, RowFoundByKeyKeepsItsPathTextAndStampsItsIdIntoTheFile) {
  const fs::path p = make_project("Demo");
  std::string stored_path = p.string();
  // Gives a spelling that differs from the real path in letter case only. The cast to unsigned
  // char is needed because toupper is undefined for negative values, which the bytes of non-ASCII
  // letters can be.
  for (char& c : stored_path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::int64_t stored = insert_row(stored_path, kId);
  // The file holds no id, so the row is found by its key. The file then takes the row's id, while
  // the row takes the new engine but keeps its capital path text.
  EXPECT_EQ(register_project(p, "Demo", "5.4"), stored);
  EXPECT_EQ(file_uuid(p), kId);
  EXPECT_EQ(row_of(stored), fmt::format("t:Demo | t:{} | t:{} | t:5.4", stored_path, kId));

  // A file holding an id no row carries keeps it, and so does the row.
  test::write_file(p, test::uproject_text(kOtherId));
  EXPECT_EQ(register_project(p), stored);
  EXPECT_EQ(file_uuid(p), kOtherId);
  EXPECT_EQ(value("SELECT uuid FROM projects"), std::string("t:") + kId);
}

// A copy whose file could not take its own id still carries the original's: it must be found
// at its place again rather than be copied a second time onto the same path.
TEST_F(Registration, CopyWhoseFileMissedItsIdIsFoundAgainAtItsPlace) {
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "read-only");
    (void)conn.exec("DELETE FROM projects");
    // Each round has its own pair of folders, RA and RB or LA and LB, so the files of the
    // read-only round do not meet those of the locked one.
    const std::string root = locked ? "L" : "R";
    const fs::path original = make_project(root + "A/Demo");
    register_project(original);
    const std::string original_uuid = file_uuid(original);
    fs::copy(dir / (root + "A"), dir / (root + "B"), fs::copy_options::recursive);
    const fs::path copy = dir / (root + "B") / "Demo" / "Demo.uproject";
    // Filled only in the locked round. It lives to the end of the round, so the lock covers both
    // registrations of the copy.
    std::optional<test::HeldFile> held;
    if (locked)
      held.emplace(copy);
    else
      test::make_read_only(copy);

    const std::int64_t copy_id = register_project(copy);
    // The file's id still leads to the original's row, and the original still holds that id, so by
    // the id alone this would be a copy again. The row already standing at this path has to win.
    auto again = try_register(copy);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, copy_id);
    // Confirms that the file really missed its own id; otherwise the second registration would
    // have proved nothing.
    EXPECT_EQ(file_uuid(copy), original_uuid);
    EXPECT_EQ(count(), "i:2");
  }
}

TEST_F(Registration, PathWithoutParentFolderIsRefusedBeforeAnyStatement) {
  // A bare file name, the root and an empty text are all refused with the same message, and the
  // count at the end shows that no row came of them.
  for (const std::string path : {"Demo.uproject", "/", ""}) {
    auto tx = db::Transaction::begin(conn, db::Transaction::Kind::Immediate);
    auto id = registry::upsert_project(conn, "Demo", path, std::nullopt);
    ASSERT_FALSE(id) << path;
    EXPECT_EQ(id.error(), "Invalid project path: no parent directory");
  }
  EXPECT_EQ(count(), "i:0");
}

TEST_F(Registration, ShareMappedToADriveIsStoredInDriveForm) {
  // Answers what a drive root is mapped to. With "Z:\" standing for \\server\share\, the path
  // \\server\share\Games\Demo.uproject is stored as Z:\Games\Demo.uproject.
  paths::set_drive_prober([](const std::string& root) -> std::optional<std::string> {
    if (root == "Z:\\") return "\\\\?\\UNC\\server\\share\\";
    return std::nullopt;
  });
  // No such file exists on the test machine, so this also shows that registration succeeds when
  // the project file cannot be read.
  const std::int64_t id = register_project("\\\\server\\share\\Games\\Demo.uproject");
  EXPECT_EQ(value("SELECT path FROM projects"), "t:Z:\\Games\\Demo.uproject");
  // Other slashes and letter case, but the same key, z:/games/demo.uproject, so the same row
  // answers.
  EXPECT_EQ(register_project("z:/games/DEMO.uproject"), id);

  // Without a drive for the share the path stays as given.
  EXPECT_NE(register_project("\\\\other\\share\\Demo.uproject"), id);
  EXPECT_EQ(value("SELECT path FROM projects WHERE id != " + std::to_string(id)), "t:\\\\other\\share\\Demo.uproject");
  // The prober is shared by the whole process and would otherwise stay in force for later tests.
  paths::set_drive_prober(nullptr);
}

TEST_F(Registration, ProjectInTheTrashIsUpdatedAndStaysThere) {
  const fs::path p = make_project("Demo");
  const std::int64_t id = register_project(p);
  (void)conn.exec("UPDATE projects SET is_deleted = 1, deleted_at = 5");
  // The name changes, but is_deleted stays 1 and deleted_at stays 5: registering a project does
  // not restore it.
  EXPECT_EQ(register_project(p, "Back"), id);
  EXPECT_EQ(rows("SELECT name, is_deleted, deleted_at FROM projects"), (test::Rows{{"t:Back", "i:1", "i:5"}}));
}

TEST(PathKeySql, EveryPooledConnectionComputesTheRegistryKey) {
  test::TempLocalAppData app_data;
  auto pool = db::DbPool::create(app_data.path() / "keys.db", {.max_size = 2});
  ASSERT_TRUE(pool) << pool.error();
  for (int i = 0; i < 2; ++i) {
    auto lease = (*pool)->get();
    ASSERT_TRUE(lease) << lease.error();
    for (const std::string path : {"C:\\Work\\Unreal Projects\\Demo\\Demo.uproject", "\\\\server\\share\\p.uproject",
                                   "/home/ÄÖÜ/İstanbul/ΣΑΣ Game.uproject", "", "plain/ascii.UPROJECT"}) {
      auto st = (*lease)->prepare("SELECT project_path_key(?)");
      ASSERT_TRUE(st);
      st->bind(1, path);
      ASSERT_TRUE(st->step().value_or(false));
      // The SQL function and the C++ function must give the same text for drive paths, shares,
      // POSIX paths with non-ASCII letters and the empty text.
      EXPECT_EQ(st->column_text(0), paths::project_path_key(path)) << path;
    }
    // NULL stays NULL and does not turn into the key of an empty path.
    EXPECT_EQ(test::value(**lease, "SELECT project_path_key(NULL)"), "NULL");
  }
  EXPECT_EQ(paths::project_path_key("C:\\Work\\Demo.UPROJECT"), "c:/work/demo.uproject");
  EXPECT_EQ(paths::project_path_key("D:\\ÄRGER\\İ.uproject"), paths::project_path_key("d:/ärger/i\u0307.uproject"));
}

// The decision from what was found alone: no file, no database.
TEST(RegistrationDecision, FollowsTheRowsTheFilesIdAndTheOldPlace) {
  using Kind = registry::RegistrationDecision::Kind;
  using Facts = registry::RegistrationFacts;
  using registry::OldPlace;
  // The row carrying the file's id is always number 7 and the row at this place number 9, so
  // row_id in the result tells which of them was chosen. The old place matters only when here is
  // false.
  const auto by_id = [](bool here, OldPlace old_place = OldPlace::Gone) {
    Facts::RowById row;
    row.id = 7;
    row.path = "/old/Demo.uproject";
    row.here = here;
    row.old_place = old_place;
    return row;
  };
  // What was found: the file's id, the row carrying it, the row at this place.
  const auto found = [](std::optional<std::string> file_uuid, std::optional<Facts::RowById> id_row = std::nullopt,
                        std::optional<Facts::RowHere> key_row = std::nullopt) {
    Facts f;
    f.file_uuid = std::move(file_uuid);
    f.by_id = std::move(id_row);
    f.by_key = std::move(key_row);
    return f;
  };
  const Facts::RowHere here_with_id{.id = 9, .uuid = kOtherId};
  // A row without an id needs a fresh one. The file is stamped with it only if it holds none; a
  // file whose id belongs to a row elsewhere is left as it is.
  const Facts::RowHere here_without_id{.id = 9, .uuid = std::nullopt};
  const struct {
    const char* what;
    Facts facts;
    // Fields not named in a case keep their defaults. The comparison therefore also catches a flag
    // set by mistake, such as a move that asks for the file to be stamped.
    registry::RegistrationDecision expect;
  } cases[] = {
      {"nothing known, the file holds an id", found(kId), {.kind = Kind::New}},
      {"nothing known, the file holds none",
       found(std::nullopt),
       {.kind = Kind::New, .fresh_id = true, .stamp_file = true}},
      {"the id's row stands here", found(kId, by_id(true)), {.kind = Kind::Refresh, .row_id = 7}},
      {"the id's row stands here, beside a row found by key",
       found(kId, by_id(true), here_with_id),
       {.kind = Kind::Refresh, .row_id = 7}},
      {"a row here, no id in the file",
       found(std::nullopt, std::nullopt, here_with_id),
       {.kind = Kind::AtThisPlace, .row_id = 9, .stamp_file = true}},
      {"a row here without an id, none in the file",
       found(std::nullopt, std::nullopt, here_without_id),
       {.kind = Kind::AtThisPlace, .row_id = 9, .fresh_id = true, .stamp_file = true}},
      {"a row here, the file's id known to no row: the file keeps it",
       found(kId, std::nullopt, here_with_id),
       {.kind = Kind::AtThisPlace, .row_id = 9}},
      {"the id's row elsewhere, but a row stands here",
       found(kId, by_id(false, OldPlace::SameId), here_without_id),
       {.kind = Kind::AtThisPlace, .row_id = 9, .fresh_id = true}},
      {"the old place is gone", found(kId, by_id(false, OldPlace::Gone)), {.kind = Kind::Move, .row_id = 7}},
      {"the old file's id is unreadable",
       found(kId, by_id(false, OldPlace::IdUnreadable)),
       {.kind = Kind::Move, .row_id = 7}},
      {"the old file holds no id", found(kId, by_id(false, OldPlace::NoId)), {.kind = Kind::Move, .row_id = 7}},
      {"the old file holds another id", found(kId, by_id(false, OldPlace::OtherId)), {.kind = Kind::Move, .row_id = 7}},
      {"the old file holds the same id",
       found(kId, by_id(false, OldPlace::SameId)),
       {.kind = Kind::Copy, .fresh_id = true, .stamp_file = true}},
      {"the old place's drive is missing",
       found(kId, by_id(false, OldPlace::DriveMissing)),
       {.kind = Kind::BesideMissingDrive, .fresh_id = true, .stamp_file = true}},
  };
  for (const auto& c : cases) {
    // The cases fix an order of precedence: the id's row standing here, then a row found by key,
    // then the state of the old place, and a plain new row when nothing is known. So row 7 wins
    // over row 9 when it is here, and loses to it when it is elsewhere.
    const auto d = registry::decide_registration(c.facts);
    // Compared as a number first, so that a failure prints which kind came out.
    EXPECT_EQ(static_cast<int>(d.kind), static_cast<int>(c.expect.kind)) << c.what;
    EXPECT_EQ(d, c.expect) << c.what;
  }
}
