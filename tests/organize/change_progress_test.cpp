// The progress of long changes run side by side through the dispatcher: every report names the
// change its caller gave (null for a call that gave none), counts that change's ids alone, and
// never reports more done than there are.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <vector>

#include "organize/commands.hpp"
#include "organize_fixture.hpp"

using namespace orlix;

namespace {

// One event as the listener copied it. `change_id` stays Json so that a null id and a text id can
// be compared with the case's own by one expression.
struct Report {
  std::string command;
  Json change_id;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

class ChangeProgress : public ::testing::Test {
 protected:
  // The rows go in first, then the pool and the two command tables, and the listener last, so it
  // is in place before a test sends its first command.
  ChangeProgress() {
    sample::exec(lib.conn(), "INSERT INTO collections (id, name, order_index, type, created_at, updated_at) VALUES "
                             "('shelf', 'Shelf', 0, 'user', 0, 0)");
    sample::exec(lib.conn(), "INSERT INTO tags (name, tag_type, created_at) VALUES ('red', 'custom', 0)");
    // More ids than one transaction takes, so that every change is cut into parts and reports.
    sample::insert_bulk_assets(lib.conn(), 4500);
    // The helper puts a type mark before a value, so "i:17" is cut to "17" before it is read as a
    // number.
    for (const auto& row : test::rows(lib.conn(), "SELECT id FROM assets ORDER BY id"))
      ids.push_back(std::stoll(row[0].substr(2)));
    tag = std::stoll(test::value(lib.conn(), "SELECT id FROM tags").substr(2));
    shell.manage(pool);
    shell::register_table(shell, organize::organize_commands());
    shell::register_table(shell, organize::tagging_commands());
    // `at` throws on an absent key, so a report must carry `changeId` even when its value is null.
    EXPECT_TRUE(shell.events().listen("assets_change_progress", [this](const Json& p) {
      const std::lock_guard lock(mutex);
      reports.push_back({p.at("command").get<std::string>(), p.at("changeId"), p.at("done").get<std::uint64_t>(),
                         p.at("total").get<std::uint64_t>()});
    }));
  }

  // The lowest `n` ids; `n` must not pass `ids.size()`. Changes built from it overlap, since a
  // shorter list is the start of a longer one.
  Json first(std::size_t n) const { return Json(std::vector<std::int64_t>(ids.begin(), ids.begin() + n)); }

  test::AssetLibrary lib;
  std::shared_ptr<db::DbPool> pool = lib.open_pool({.max_size = 8});
  shell::Shell shell{8};
  std::vector<std::int64_t> ids;
  std::int64_t tag = 0;
  // Guards reports.
  std::mutex mutex;
  std::vector<Report> reports;
};

}  // namespace

TEST_F(ChangeProgress, ChangesRunSideBySideAreToldApartByTheirCallersIds) {
  struct Case {
    const char* command;
    std::size_t count;
    Json extra;
    Json change_id;
  };
  // The six counts all differ, so a total taken from another change fails the comparison. Ids such
  // as "page-b:1" and "page-b:2" share a page and differ in the number alone.
  const std::vector<Case> cases = {
      {"add_assets_to_collection", 4500, {{"collectionId", "system:trash"}}, "page-a:1"},
      {"remove_assets_from_collection", 2500, {{"collectionId", "system:favorites"}}, "page-b:1"},
      {"change_asset_memberships",
       3000,
       {{"steps", Json::array({{{"op", "add"}, {"collectionId", "shelf"}}})}},
       "page-b:2"},
      {"add_tags_to_assets", 2600, {{"tagIds", Json::array({tag})}}, "page-c:1"},
      {"remove_tags_from_assets", 2700, {{"tagIds", Json::array({tag})}}, "page-c:2"},
      // A caller that names no change hears its reports with a null id.
      {"remove_assets_from_all_user_collections", 2800, Json::object(), nullptr},
  };
  std::vector<std::future<shell::CommandResult>> answers;
  // All six are sent before the first answer is awaited, which lets them overlap.
  for (const Case& c : cases) {
    Json args = c.extra;
    args["assetIds"] = first(c.count);
    // The key is left out for the null case, not sent as null.
    if (!c.change_id.is_null()) args["changeId"] = c.change_id;
    answers.push_back(test::send_command(shell, c.command, std::move(args)));
  }
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(60)), std::future_status::ready) << cases[i].command;
    const auto r = answers[i].get();
    EXPECT_TRUE(r) << cases[i].command << ": " << test::error_of(r);
  }

  const std::lock_guard lock(mutex);
  // Grouping by command works because no command appears twice in `cases`.
  std::map<std::string, std::vector<Report>> by_command;
  for (const Report& r : reports) by_command[r.command].push_back(r);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto& seen = by_command[c.command];
    ASSERT_FALSE(seen.empty()) << "a change cut into parts reports";
    for (const Report& r : seen) {
      EXPECT_EQ(r.change_id, c.change_id);
      EXPECT_EQ(r.total, c.count) << "a report counts its own change's ids";
      EXPECT_LE(r.done, r.total);
    }
    // This needs a change's reports to arrive in order, and the last one before its answer.
    EXPECT_EQ(seen.back().done, c.count) << "the last report is the whole change";
  }
}
