/*
 * Exercises the queue of project ids that could not be written to their `.uproject` files, and the
 * self-healing pass that feeds it. Tests make real files, insert matching project rows, queue
 * writes with a chosen number of attempts, then run a pass and compare its counts, its log, the
 * queue table and the files. A processing pass first purges expired, exhausted and orphaned
 * entries and then tries the remaining ones. Locks and read-only flags are put on the files after
 * their content is written, because the set-up itself has to write them.
 */
#include <gtest/gtest.h>

#include <list>
#include <map>

#include "registry/pending_writes.hpp"
#include "registry/uproject.hpp"
#include "registry_fixture.hpp"

using namespace orlix;
using registry::PendingUuidRetryStats;
namespace fs = std::filesystem;

namespace {

class PendingWrites : public test::RegistryLibrary {
 protected:
  // Queues a write for the row of `p` and sets its attempts.
  std::int64_t queue(const fs::path& p, const std::string& uuid, int attempts) {
    // The row must already exist. The helper gives an integer as \"i:12\", so dropping two
    // characters leaves the digits for the conversion.
    const std::int64_t id = std::stoll(
        value(fmt::format("SELECT id FROM projects WHERE path = '{}'", p.string())).substr(2));
    // Queuing sets its own attempt count, so the wanted one is put in by the update that follows.
    auto r = registry::add_pending_uuid_write(conn, id, uuid, p.string(), std::nullopt);
    EXPECT_TRUE(r) << r.error();
    (void)conn.exec(fmt::format("UPDATE pending_uuid_writes SET attempts = {} WHERE project_id = {}", attempts, id));
    return id;
  }
  PendingUuidRetryStats process() {
    // Both streams are captured because ordinary progress goes to stdout while errors such as
    // invalid JSON go to stderr. Each pass replaces the text of the previous one.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto stats = registry::process_pending_uuid_writes(conn);
    log = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return stats;
  }
  std::string entry(std::int64_t id) {
    // A project has at most one entry, so the first row is enough. A locked file after its second
    // attempt reads \"i:2 | NULL\", and a removed entry reads \"<gone>\".
    auto r = rows(fmt::format("SELECT attempts, last_error FROM pending_uuid_writes WHERE project_id = {}", id));
    return r.empty() ? "<gone>" : fmt::format("{}", fmt::join(r.front(), " | "));
  }
  // The added line break pins the end of the line, so a message with further text after it does
  // not match.
  bool logged(const std::string& line) { return log.find(line + "\n") != std::string::npos; }

  std::string log;
  std::string err;
};

// Puts the five counts into one string, so that a failed comparison shows them all at once.
std::string stats_text(const PendingUuidRetryStats& s) {
  return fmt::format("success={} failed={} ttl={} attempts={} orphaned={}", s.success, s.failed, s.cleaned_ttl,
                     s.cleaned_attempts, s.cleaned_orphaned);
}

}  // namespace

TEST_F(PendingWrites, QueuingAgainKeepsOneEntryWithTheLatestValuesAndOneMoreAttempt) {
  const std::int64_t id = insert_row((dir / "A.uproject").string(), kId);
  ASSERT_TRUE(registry::add_pending_uuid_write(conn, id, "first", "/a/A.uproject", std::nullopt));
  ASSERT_TRUE(registry::add_pending_uuid_write(conn, id, "second", "/b/A.uproject", "File is locked: x"));
  // The seven days count from the latest queuing.
  (void)conn.exec("UPDATE pending_uuid_writes SET created_at = datetime('now', '-8 days')");
  // The first queuing counts as attempt 1 and each repeat adds one, which makes 3 here. The entry
  // was just aged by eight days, so the recent created_at checked below can only come from this
  // call.
  ASSERT_TRUE(registry::add_pending_uuid_write(conn, id, "third", "/c/A.uproject", "File is locked: y"));
  EXPECT_EQ(rows("SELECT project_id, uuid, uproject_path, attempts, last_error, created_at > datetime('now', '-1 "
                 "minute') FROM pending_uuid_writes"),
            (test::Rows{{fmt::format("i:{}", id), "t:third", "t:/c/A.uproject", "i:3", "t:File is locked: y", "i:1"}}));
}

TEST_F(PendingWrites, PurgesComeBeforeAnyFileIsTouched) {
  const fs::path expired = make_project("Expired");
  const fs::path exhausted = make_project("Exhausted");
  const fs::path orphan = make_project("Orphan");
  insert_row(expired.string(), "e");
  insert_row(exhausted.string(), "x");
  insert_row(orphan.string(), "o");
  // Each entry meets one purge condition: this one will be too old, the next has reached the limit
  // of 10 attempts, and the third will lose its project. That is why each count below is exactly
  // 1.
  const std::int64_t expired_id = queue(expired, kId, 1);
  queue(exhausted, kId, 10);
  const std::int64_t orphan_id = queue(orphan, kId, 1);
  (void)conn.exec(fmt::format(
      "UPDATE pending_uuid_writes SET created_at = datetime('now', '-8 days') WHERE project_id = {}", expired_id));
  // An entry whose project went without the cascade (foreign keys off at the time).
  (void)conn.exec(fmt::format("PRAGMA foreign_keys = OFF; DELETE FROM projects WHERE id = {}; PRAGMA foreign_keys = ON",
                              orphan_id));

  const auto stats = process();
  EXPECT_EQ(stats_text(stats), "success=0 failed=0 ttl=1 attempts=1 orphaned=1");
  EXPECT_TRUE(logged("[Pending UUID] 🗑️ Removed 1 expired entries (TTL > 7 days)")) << log;
  EXPECT_TRUE(logged("[Pending UUID] 🗑️ Removed 1 entries (attempts >= 10)")) << log;
  EXPECT_TRUE(logged("[Pending UUID] 🗑️ Removed 1 orphaned entries (project deleted)")) << log;
  EXPECT_EQ(value("SELECT COUNT(*) FROM pending_uuid_writes"), "i:0");
  // The files exist and are writable, so a pass that tried the writes before purging would have
  // left an id in them.
  for (const auto& p : {expired, exhausted, orphan}) EXPECT_EQ(file_uuid(p), "<none>") << p;
}

TEST_F(PendingWrites, EachOutcomeOfTheRetry) {
  const fs::path writable = make_project("Writable");
  const fs::path read_only = make_project("ReadOnly");
  const fs::path missing = dir / "Missing" / "Missing.uproject";
  const fs::path broken = dir / "Broken" / "Broken.uproject";
  // The file exists but does not parse, which sets it apart from the missing one, whose entry is
  // removed at once.
  test::write_file(broken, "{ not json");
  const fs::path locked = make_project("Locked");
  const fs::path last_try = make_project("LastTry");
  // Each row gets the file's stem as its id, which differs from the queued kId. The writable file
  // therefore shows which of the two was used.
  for (const auto& p : {writable, read_only, missing, broken, locked, last_try})
    insert_row(p.string(), p.stem().string());
  // The queued id is written, not whatever the row holds now.
  const std::int64_t written_id = queue(writable, kId, 1);
  const std::int64_t read_only_id = queue(read_only, kId, 1);
  const std::int64_t missing_id = queue(missing, kId, 1);
  const std::int64_t broken_id = queue(broken, kId, 1);
  const std::int64_t locked_id = queue(locked, kId, 1);
  // One failure takes this entry from 9 to the limit of 10, but it stays in the queue until the
  // next pass purges it.
  const std::int64_t last_try_id = queue(last_try, kId, 9);
  test::make_read_only(read_only);
  // The holders live to the end of the test, so both files are still locked during the second
  // pass.
  test::HeldFile hold_locked(locked);
  test::HeldFile hold_last_try(last_try);

  const auto stats = process();
  // A removed entry still counts as failed: the five are the read-only, missing, broken, locked
  // and last-try files. The cleaned counts cover just the purges at the start of the pass.
  EXPECT_EQ(stats_text(stats), "success=1 failed=5 ttl=0 attempts=0 orphaned=0");
  EXPECT_EQ(file_uuid(writable), kId);
  EXPECT_EQ(entry(written_id), "<gone>");
  EXPECT_TRUE(logged(fmt::format("[Pending UUID] ✅ Written: {} -> {}", kId, writable.string()))) << log;
  EXPECT_EQ(entry(read_only_id), "<gone>");
  EXPECT_TRUE(logged("[Pending UUID] ⚠️ Read-only (permanent failure), removing: " + read_only.string())) << log;
  EXPECT_EQ(entry(missing_id), "<gone>");
  EXPECT_TRUE(logged("[Pending UUID] 🗑️ File no longer exists, removing: " + missing.string())) << log;
  // Invalid JSON uses up an attempt and records its error, so the entry is tried again. A lock
  // also uses up an attempt, but last_error stays NULL.
  EXPECT_TRUE(entry(broken_id).starts_with("i:2 | t:Invalid JSON: ")) << entry(broken_id);
  EXPECT_NE(err.find("[Pending UUID] ❌ Error: Invalid JSON: "), std::string::npos) << err;
  EXPECT_EQ(entry(locked_id), "i:2 | NULL");
  EXPECT_NE(log.find("[Pending UUID] ⏳ Still locked (attempt 2/10): File is locked: "), std::string::npos) << log;
  EXPECT_EQ(entry(last_try_id), "i:10 | NULL");
  EXPECT_NE(log.find("[Pending UUID] ⚠️ Max attempts reached (10), will be removed next time: File is locked: "),
            std::string::npos)
      << log;
  EXPECT_TRUE(logged("[Pending UUID] 📊 Results: 1 success, 5 failed, 0 cleaned (ttl=0, attempts=0, orphaned=0)"))
      << log;

  // The next pass drops the exhausted entry before trying the rest again.
  const auto next = process();
  // The two failures are the broken and the locked file. The last-try entry is counted under
  // attempts this time, since it was purged before any retry.
  EXPECT_EQ(stats_text(next), "success=0 failed=2 ttl=0 attempts=1 orphaned=0");
  EXPECT_EQ(entry(last_try_id), "<gone>");
  EXPECT_EQ(entry(locked_id), "i:3 | NULL");
}

// With nothing queued, even the line with the results is left out.
TEST_F(PendingWrites, EmptyQueueAnswersZerosSilently) {
  const auto stats = process();
  EXPECT_EQ(stats_text(stats), "success=0 failed=0 ttl=0 attempts=0 orphaned=0");
  EXPECT_EQ(log, "");
}

// A project is due when it was never seen or was last seen long enough ago: 7200 seconds qualifies
// and 3540, a minute under an hour, does not. Of the eight cases the recent one and the one whose
// file is gone are left out, which gives the 6 checked. The healed ones are the two due files that
// lack an id and can be written.
TEST_F(PendingWrites, SelfHealingRestoresMissingIdsOfStaleProjectsAndOnlyReportsMismatches) {
  enum class File { WithoutId, UpperCasedId, Broken, Missing };
  struct Case {
    std::string folder;
    File file;
    std::string last_seen;  // SQL expression
    bool read_only = false;
    bool locked = false;
  };
  const std::vector<Case> cases = {
      {"NeverSeen", File::WithoutId, "NULL"},
      {"SeenTwoHoursAgo", File::WithoutId, "unixepoch() - 7200"},
      {"SeenRecently", File::WithoutId, "unixepoch() - 3540"},
      {"Mismatch", File::UpperCasedId, "NULL"},
      {"ReadOnly", File::WithoutId, "NULL", true},
      {"Broken", File::Broken, "NULL"},
      {"Gone", File::Missing, "NULL"},
      {"Locked", File::WithoutId, "NULL", false, true},
  };
  std::map<std::string, std::pair<fs::path, std::string>> made;  // folder -> file, row id text
  // A list builds each holder in place and does not move it when more are added, so a lock stays
  // with its object until the test ends.
  std::list<test::HeldFile> held;
  for (const auto& c : cases) {
    const std::string uuid = registry::new_project_uuid();
    const fs::path file = dir / c.folder / (c.folder + ".uproject");
    std::string upper = uuid;
    // Goes through unsigned char because toupper is undefined for negative values other than EOF,
    // which a plain char may hold.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (c.file == File::WithoutId) test::write_file(file, test::uproject_text());
    if (c.file == File::UpperCasedId) test::write_file(file, test::uproject_text(upper));
    if (c.file == File::Broken) test::write_file(file, "{ not json");
    const std::int64_t id = insert_row(file.string(), uuid);
    (void)conn.exec(fmt::format("UPDATE projects SET last_seen_at = {} WHERE id = {}", c.last_seen, id));
    // Comes after the file is written, since the set-up could not write to it once it is read-only
    // or held.
    if (c.read_only) test::make_read_only(file);
    if (c.locked) held.emplace_back(file);
    made[c.folder] = {file, uuid};
  }

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto stats = registry::self_heal_project_uuids(conn);
  log = testing::internal::GetCapturedStdout();
  err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(fmt::format("{} {} {}", stats.checked, stats.healed, stats.errors), "6 2 2");
  EXPECT_EQ(file_uuid(made["NeverSeen"].first), made["NeverSeen"].second);
  EXPECT_EQ(file_uuid(made["SeenTwoHoursAgo"].first), made["SeenTwoHoursAgo"].second);
  EXPECT_EQ(file_uuid(made["SeenRecently"].first), "<none>");
  EXPECT_EQ(file_uuid(made["ReadOnly"].first), "<none>");
  EXPECT_EQ(file_uuid(made["Locked"].first), "<none>");
  // Ids differing in letter case are different ids: reported, neither side changed.
  const auto& [mismatch_file, mismatch_uuid] = made["Mismatch"];
  EXPECT_NE(file_uuid(mismatch_file), mismatch_uuid);
  EXPECT_TRUE(logged(fmt::format("[Self-Heal] ⚠️ UUID mismatch for {}: DB={}, disk={}", mismatch_file.string(),
                                 mismatch_uuid, file_uuid(mismatch_file))))
      << log;
  EXPECT_EQ(value(fmt::format("SELECT COUNT(*) FROM projects WHERE uuid = '{}'", mismatch_uuid)), "i:1");
  EXPECT_NE(err.find("[Self-Heal] ❌ Error reading .uproject " + made["Broken"].first.string() + ": Invalid JSON"),
            std::string::npos)
      << err;
  // Of all the files left without an id, the locked one alone is queued for later, with the id
  // from its row. The read-only file is not queued, as waiting would not make it writable.
  EXPECT_EQ(rows("SELECT uuid, uproject_path FROM pending_uuid_writes"),
            (test::Rows{{"t:" + made["Locked"].second, "t:" + made["Locked"].first.string()}}));
  EXPECT_TRUE(logged("[Self-Heal] 📊 Results: checked=6, healed=2, errors=2")) << log;
  // Self-healing records nothing as seen.
  EXPECT_EQ(value("SELECT COUNT(*) FROM projects WHERE last_seen_at IS NULL"), "i:6");
}
