#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "db/content_sizes.hpp"
#include "db/migrations.hpp"
#include "db/schema.hpp"
#include "db/startup.hpp"
#include "command_calls.hpp"
#include "db_test_util.hpp"
#include "library/asset_loader.hpp"
#include "library/page_cursor.hpp"
#include "library/asset_loader_selection.hpp"
#include "library/asset_loader_sizes.hpp"
#include "library/collection_stats.hpp"
#include "library/commands.hpp"
#include "library_fixture.hpp"
#include "shell/command.hpp"
#include "temp_env.hpp"

using namespace orlix;
using namespace orlix::library;

namespace {

PageRequest request(std::string_view text) {
  auto r = read_page_request(Json::parse(text));
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

AssetPage page_of(test::AssetLibrary& lib, const PageRequest& req, SearchPlan plan = SearchPlan::ByMatchCount) {
  auto p = query_asset_page(lib.conn(), req, plan);
  if (!p) throw std::runtime_error(p.error());
  return *p;
}

std::vector<std::int64_t> ids_of(const AssetPage& p) {
  std::vector<std::int64_t> out;
  for (const auto& a : p.items) out.push_back(a.id);
  return out;
}

// Follows the cursors from the first page; every page must report the same total.
std::vector<std::int64_t> follow(test::AssetLibrary& lib, PageRequest req, std::uint32_t expected_total,
                                 SearchPlan plan = SearchPlan::ByMatchCount) {
  std::vector<std::int64_t> all;
  for (int pages = 0; pages < 10000; ++pages) {
    const AssetPage p = page_of(lib, req, plan);
    EXPECT_EQ(p.total, expected_total);
    EXPECT_LE(p.items.size(), req.limit.value_or(100));
    for (const auto& a : p.items) all.push_back(a.id);
    if (!p.cursor_next) return all;
    EXPECT_EQ(p.items.size(), req.limit.value_or(100)) << "a page before the last is full";
    req.cursor = p.cursor_next;
  }
  ADD_FAILURE() << "the cursors never ended";
  return all;
}

std::string cursor_of(const Json& payload) { return base64_encode(payload.dump()); }

// A page at a place holds what the cursors give after that many rows (the same rows, next
// cursor and total): at the first two places, the exact middle and the place after it (from there
// on the page is read from the other end), the last page's place, the last place, the end and past
// it.
void check_places(test::AssetLibrary& lib, const PageRequest& req, const std::vector<std::int64_t>& listed,
                  SearchPlan plan = SearchPlan::ByMatchCount) {
  const std::uint64_t total = listed.size();
  const std::int64_t n = static_cast<std::int64_t>(total), size = req.limit.value_or(100);
  std::set<std::uint64_t> places;
  for (const std::int64_t place : {std::int64_t{0}, std::int64_t{1}, n / 2, n / 2 + 1, n - size, n - 1, n, n + 1})
    if (place >= 0) places.insert(static_cast<std::uint64_t>(place));
  for (const std::uint64_t place : places) {
    SCOPED_TRACE(fmt::format("offset {} of {}", place, total));
    PageRequest after = req;
    if (place > 0) {
      PageRequest head = req;
      head.limit = static_cast<std::uint32_t>(place);
      after.cursor = page_of(lib, head, plan).cursor_next;
    }
    PageRequest at = req;
    at.offset = place;
    const AssetPage expected = place < total ? page_of(lib, after, plan)
                                             : AssetPage{{}, static_cast<std::uint32_t>(total), {}};
    const AssetPage got = page_of(lib, at, plan);
    EXPECT_EQ(ids_of(got), ids_of(expected));
    EXPECT_EQ(got.cursor_next, expected.cursor_next);
    EXPECT_EQ(got.total, total);
    const auto from = listed.begin() + static_cast<std::ptrdiff_t>(std::min(place, total));
    const auto to = from + std::min<std::ptrdiff_t>(req.limit.value_or(100), listed.end() - from);
    EXPECT_EQ(ids_of(got), std::vector<std::int64_t>(from, to));
  }
  // A run of places in the id listing is that run of the whole listing: a range the page picks
  // by place holds the assets its pages show there, loaded or not.
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  for (const auto& [first, count] : {std::pair<std::uint64_t, std::uint32_t>{0, 3},
                                     {1, 0},
                                     {total / 3, 5},
                                     {total - 2, 10},
                                     {total, 1},
                                     {total + 7, 2},
                                     {limit, 4}}) {
    SCOPED_TRACE(fmt::format("ids from {}, {} of them, of {}", first, count, total));
    const auto run = query_page_ids(lib.conn(), req, {first, count});
    ASSERT_TRUE(run) << run.error();
    const auto from = listed.begin() + static_cast<std::ptrdiff_t>(std::min(first, total));
    const auto to = from + std::min<std::ptrdiff_t>(count, listed.end() - from);
    EXPECT_EQ(*run, std::vector<std::int64_t>(from, to));
  }
}

// A library of many ties: few names (in several letter cases), numeric columns from three
// values and NULL, three projects (two named alike but for case), one asset whose project row
// is gone, and assets spread over favourites, trash and two collections.
void fill_with_ties(test::AssetLibrary& lib, std::uint64_t seed, int count) {
  std::mt19937_64 rng(seed);
  const std::vector<std::int64_t> projects = {lib.project("Alpha"), lib.project("alpha"), lib.project("Beta")};
  const std::int64_t doomed = lib.project("Gone");
  lib.collection("c1", "Rocks");
  lib.collection("c2", "Trees");
  const char* names[] = {"rock", "Rock", "ROCK", "tree", "Ärger"};
  const char* types[] = {"StaticMesh", "Material"};
  auto value = [&]() -> std::string {
    const int v = static_cast<int>(rng() % 4);
    return v == 3 ? "NULL" : std::to_string(v * 1000);
  };
  for (int i = 0; i < count; ++i) {
    const auto project = i == 0 ? doomed : projects[rng() % projects.size()];
    const auto id = lib.asset(project, names[rng() % 5], types[rng() % 2]);
    lib.set(id, "mtime = " + value() + ", size_bytes = " + value() + ", poly_count = " + value() +
                    ", rating = " + value() + ", created_at = " + std::to_string(rng() % 3));
    const auto r = rng() % 10;
    if (r == 0) lib.link(id, "system:trash");
    if (r <= 2) lib.link(id, "system:favorites");
    if (r % 3 == 0) lib.link(id, "c1");
    if (r % 2 == 0) lib.link(id, "c2");
  }
  sample::exec(lib.conn(), "PRAGMA foreign_keys = OFF; DELETE FROM projects WHERE id = " + std::to_string(doomed) +
                               "; PRAGMA foreign_keys = ON;");
  // Packages shared between assets with sizes that disagree: own packages in both separator
  // forms that other assets list as dependencies, an own package listed again by its asset,
  // repeated members, texts that add nothing, and sizes whose sum depends on its order.
  sample::exec(
      lib.conn(),
      "UPDATE assets SET source_rel_path = CASE id % 5 WHEN 0 THEN NULL WHEN 1 THEN 'Content/Props/P' || (id "
      "% 7) || '.uasset' WHEN 2 THEN 'Props\\P' || (id % 7) || '.uasset' ELSE 'Shared/S' || (id % 3) || "
      "'.uasset' END, dependency_sizes_json = CASE id % 6 WHEN 0 THEN NULL WHEN 1 THEN '{\"/Game/Shared/S0\":' "
      "|| (id % 9) || '.1,\"/Game/Props/P3\":0.3}' WHEN 2 THEN '{\"/Game/Shared/S1\":12,\"/Game/Shared/S1\":' "
      "|| id || '.75,\"/Game/Shared/S' || (id % 3) || '\":-2}' WHEN 3 THEN '{\"/Game/Shared/S2\":\"x\"}' WHEN 4 "
      "THEN 'not json' ELSE '{\"/Game/Shared/S' || (id % 4) || '\":1e13,\"/Game/D' || (id % 10) || '\":0.1}' END");
}

// Moves the library through what its triggers must follow: type changes (of trashed assets
// too), trash moves and restores, a collection that files assets (some only there) and is
// deleted, links taken out, deletions by row and by a batch that silences the search index,
// and later inserts into the trash and a collection.
void churn(test::AssetLibrary& lib) {
  lib.collection("c3", "Passing");
  sample::exec(lib.conn(),
               "INSERT OR IGNORE INTO asset_collections (asset_id, collection_id, added_at) SELECT id, 'c3', 0 FROM "
               "assets WHERE id % 4 = 0; "
               "INSERT OR IGNORE INTO asset_collections (asset_id, collection_id, added_at) SELECT id, 'system:trash', "
               "0 FROM assets WHERE id % 8 = 4; "
               "UPDATE assets SET asset_type = 'Material' WHERE id % 4 = 0; "
               "DELETE FROM asset_collections WHERE collection_id = 'c1' AND asset_id % 8 = 3; "
               "DELETE FROM collections WHERE id = 'c3';");
  sample::exec(lib.conn(),
               "UPDATE assets SET asset_type = CASE asset_type WHEN 'Material' THEN 'StaticMesh' ELSE 'Material' END "
               "WHERE id % 5 = 1; "
               "INSERT OR IGNORE INTO asset_collections (asset_id, collection_id, added_at) SELECT id, 'system:trash', "
               "0 FROM assets WHERE id % 7 = 2; "
               "DELETE FROM asset_collections WHERE collection_id = 'system:trash' AND asset_id % 3 = 0; "
               "UPDATE assets SET asset_type = 'Material' WHERE id % 2 = 0 AND id IN (SELECT asset_id FROM "
               "asset_collections WHERE collection_id = 'system:trash'); "
               "DELETE FROM assets WHERE id % 11 = 4; "
               "INSERT INTO system_flags (name) VALUES ('batch_delete_active'); DELETE FROM assets WHERE id % 13 = 6; "
               "DELETE FROM system_flags;");
  sample::exec(
      lib.conn(),
      "UPDATE assets SET dependency_sizes_json = '{\"/Game/Shared/S0\":0.7,\"/Game/Late\":3}' WHERE id % 9 = 1; "
      "UPDATE assets SET source_rel_path = NULL WHERE id % 10 = 3; "
      "UPDATE assets SET size_bytes = 4096, source_rel_path = 'Props/P3.uasset' WHERE id % 10 = 7;");
  const auto project = lib.project("Late");
  for (int i = 0; i < 12; ++i) {
    const auto id = lib.asset(project, i % 2 ? "late" : "Rock", i % 3 ? "StaticMesh" : "Material");
    if (i % 4 == 0) lib.link(id, "system:trash");
    if (i % 3 == 1) lib.link(id, "c1");
  }
}

// How the library came by its trash flags and counts: kept by the triggers through inserts,
// through inserts and every later change, or derived by the upgrade from a library of the
// version before them.
// Churned and then without its list of the search rows that batch deletes left, and with one
// asset's search row gone: a library whose search index the program cannot vouch for.
enum class SetUp { Inserted, Churned, Migrated, Unvouched };

std::unique_ptr<test::AssetLibrary> library_for(SetUp setup, std::uint64_t seed) {
  auto lib = std::make_unique<test::AssetLibrary>();
  if (setup == SetUp::Migrated) sample::revert_to_v26(lib->conn());
  fill_with_ties(*lib, seed, 120);
  if (setup == SetUp::Churned || setup == SetUp::Unvouched) churn(*lib);
  if (setup == SetUp::Unvouched)
    sample::exec(lib->conn(),
                 "DELETE FROM fts_ghost_ids; DELETE FROM assets_fts WHERE rowid = (SELECT MIN(id) FROM assets)");
  if (setup == SetUp::Migrated) {
    testing::internal::CaptureStdout();
    auto migrated = db::run_migrations(lib->conn(), {});
    testing::internal::GetCapturedStdout();
    if (!migrated) throw std::runtime_error(migrated.error());
  }
  return lib;
}

// The steps of the plan of a page's statement, in order; none when it cannot be prepared.
std::vector<std::string> page_plan_steps(db::Connection& conn, const PagePlan& plan) {
  auto st = conn.prepare("EXPLAIN QUERY PLAN " + plan.page_sql);
  if (!st) ADD_FAILURE() << st.error();
  std::vector<std::string> steps;
  if (!st) return steps;
  bind_values(*st, plan.page_values);
  while (st->step().value_or(false)) steps.push_back(st->column_text(3));
  return steps;
}

// The same steps joined, each followed by `separator`.
std::string joined(const std::vector<std::string>& steps, std::string_view separator) {
  std::string out;
  for (const auto& step : steps) out += step + std::string(separator);
  return out;
}

const std::vector<std::string> kSortFields = {"name",   "mtime",       "size",   "polyCount", "createdAt",
                                              "rating", "projectName", "random", "Unknown"};

constexpr const char* kNotTrashed =
    "id NOT IN (SELECT asset_id FROM asset_collections WHERE collection_id = 'system:trash')";

// The assets whose search row matches `match` (written as SQL text), and then `rest`.
std::string matching(const char* match, const std::string& rest) {
  return fmt::format("id IN (SELECT rowid FROM assets_fts WHERE assets_fts MATCH '{}') AND {}", match, rest);
}

struct FilterCase {
  const char* filter;
  // The matching assets, in any order.
  std::string expected_sql;
  // A search alone in its view, counted from the search index when the walk lists it and the
  // library vouches for its index.
  bool counted_from_matches = false;
};

// Following the cursors lists every matching asset exactly once, in the id listing's order,
// under every sort key, both directions and several seeds, with NULLs and ties, on each set-up;
// pages at places hold what the cursors give. A search is listed by each plan.
void check_filters(const std::vector<FilterCase>& filters, const std::vector<std::pair<SetUp, const char*>>& setups) {
  for (const auto& [setup, setup_name] : setups)
    for (std::uint64_t seed : {1u, 2u}) {
      SCOPED_TRACE(setup_name);
      auto library = library_for(setup, seed);
      test::AssetLibrary& lib = *library;
      // A collection small enough to be read from its links (its assets are all filed already).
      lib.collection("c9", "Few");
      sample::exec(lib.conn(),
                   "INSERT INTO asset_collections (asset_id, collection_id, added_at) SELECT asset_id, 'c9', "
                   "0 FROM asset_collections WHERE collection_id = 'c1' AND asset_id % 5 = 0");
      for (const auto& f : filters) {
        auto expected = lib.ids(f.expected_sql);
        std::sort(expected.begin(), expected.end());
        ASSERT_FALSE(expected.empty()) << f.filter;
        std::vector<std::string> requests;
        for (const auto& s : kSortFields)
          for (const char* dir : {"asc", "DESC"})
            requests.push_back(fmt::format(R"({{"filter":{},"sort":[{{"field":"{}","direction":"{}"}}],"limit":7}})",
                                           f.filter, s, dir));
        for (const char* random_seed : {"7", "-1", "-9223372036854775808", "9223372036854775807"}) {
          Json filter = Json::parse(f.filter);
          if (filter.is_null()) filter = Json::object();
          filter["randomSeed"] = Json::parse(random_seed);
          requests.push_back(fmt::format(R"({{"filter":{},"sort":[{{"field":"mtime","direction":"desc"}}],"limit":9}})",
                                         filter.dump()));
        }
        const bool search = std::string_view(f.filter).find("search") != std::string_view::npos;
        const std::vector<SearchPlan> plans = search ? std::vector{SearchPlan::Walk, SearchPlan::Join,
                                                                   SearchPlan::ByMatchCount}
                                                     : std::vector{SearchPlan::ByMatchCount};
        for (const auto& text : requests)
          for (const SearchPlan plan : plans) {
            SCOPED_TRACE(fmt::format("{}, plan {}", text, static_cast<int>(plan)));
            const PageRequest req = request(text);
            if (search) {
              const auto planned = plan_asset_page(lib.conn(), req, plan);
              ASSERT_TRUE(planned) << planned.error();
              const bool indexed = planned->listing.key != SortKey::Random &&
                                   planned->listing.key != SortKey::ProjectName;
              if (plan == SearchPlan::Walk) {
                EXPECT_EQ(planned->walked, indexed);
              }
              if (plan == SearchPlan::Join) {
                EXPECT_FALSE(planned->walked);
              }
              EXPECT_EQ(planned->total.has_value(),
                        planned->walked && f.counted_from_matches && setup != SetUp::Unvouched);
            }
            const auto listed = follow(lib, req, static_cast<std::uint32_t>(expected.size()), plan);
            auto ids = query_page_ids(lib.conn(), req);
            ASSERT_TRUE(ids) << ids.error();
            EXPECT_EQ(listed, *ids) << "the pages are the id listing cut in pieces";
            auto sorted = listed;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(sorted, expected);
            check_places(lib, req, listed, plan);
          }
      }
    }
}

}  // namespace

TEST(AssetListing, CursorsCoverEveryMatchingAssetOnce) {
  const std::vector<FilterCase> filters = {
      {"null", std::string("SELECT id FROM assets WHERE ") + kNotTrashed},
      {R"({"types":["Material"]})",
       std::string("SELECT id FROM assets WHERE asset_type = 'Material' AND ") + kNotTrashed},
      {R"({"favorites":true})",
       std::string("SELECT asset_id FROM asset_collections WHERE collection_id = 'system:favorites' AND asset_") +
           kNotTrashed},
      {R"({"collectionIdsAny":["c1","c2"]})",
       std::string("SELECT DISTINCT asset_id FROM asset_collections WHERE collection_id IN ('c1','c2') AND asset_") +
           kNotTrashed},
      {R"({"collectionIdsAny":["c2","c2"],"types":["Material"]})",
       std::string("SELECT asset_id FROM asset_collections WHERE collection_id = 'c2' AND asset_id IN (SELECT id FROM "
                   "assets WHERE asset_type = 'Material') AND asset_") +
           kNotTrashed},
      {R"({"collectionIdsAny":["c1","c2"],"types":["Material","StaticMesh"]})",
       std::string("SELECT DISTINCT asset_id FROM asset_collections WHERE collection_id IN ('c1','c2') AND asset_id IN "
                   "(SELECT id FROM assets WHERE asset_type IN ('Material','StaticMesh')) AND asset_") +
           kNotTrashed},
      {R"({"favorites":true,"types":["StaticMesh","Texture2D"]})",
       std::string("SELECT asset_id FROM asset_collections WHERE collection_id = 'system:favorites' AND asset_id IN "
                   "(SELECT id FROM assets WHERE asset_type = 'StaticMesh') AND asset_") +
           kNotTrashed},
      {R"({"collectionIdsAny":["c1","system:trash"]})",
       "SELECT asset_id FROM asset_collections WHERE collection_id = 'system:trash'"},
      {R"({"types":["Material","Material","Texture2D"],"collectionIdsAny":["system:trash"]})",
       "SELECT asset_id FROM asset_collections WHERE collection_id = 'system:trash' AND asset_id IN (SELECT id FROM "
       "assets WHERE asset_type = 'Material')"},
      {R"({"collectionIdsAny":["c9"]})",
       std::string("SELECT asset_id FROM asset_collections WHERE collection_id = 'c9' AND asset_") + kNotTrashed},
      {R"({"unsorted":true})",
       std::string(
           "SELECT id FROM assets WHERE id NOT IN (SELECT asset_id FROM asset_collections WHERE collection_id IN "
           "('c1','c2')) AND ") +
           kNotTrashed},
      {R"({"unsorted":true,"types":["Material"]})",
       std::string("SELECT id FROM assets WHERE asset_type = 'Material' AND id NOT IN (SELECT asset_id FROM "
                   "asset_collections WHERE collection_id IN ('c1','c2')) AND ") +
           kNotTrashed},
      {R"({"unsorted":true,"polyCountRange":{"min":1,"max":2000}})",
       std::string("SELECT id FROM assets WHERE poly_count BETWEEN 1 AND 2000 AND id NOT IN (SELECT asset_id FROM "
                   "asset_collections WHERE collection_id IN ('c1','c2')) AND ") +
           kNotTrashed},
  };
  check_filters(filters, {{SetUp::Inserted, "inserted"}, {SetUp::Churned, "churned"}, {SetUp::Migrated, "migrated"}});
}

// The same for searches, broad (most names, and the assets in the collection named Rocks) and
// narrow, alone and with every other filter, in the library view and the trash, by both plans
// and by the one the match count chooses; also on a library whose search index holds rows
// nothing lists (the total then counted from the rows).
TEST(AssetListing, SearchPlansListAlike) {
  const std::vector<FilterCase> filters = {
      {R"({"search":"r"})", "SELECT id FROM assets WHERE " + matching("\"r\"*", kNotTrashed), true},
      {R"({"search":" ROCK  "})", "SELECT id FROM assets WHERE " + matching("\"rock\"*", kNotTrashed), true},
      {R"({"search":"ärg trees"})", "SELECT id FROM assets WHERE " + matching("\"ärg\"* AND \"trees\"*", kNotTrashed),
       true},
      {R"({"search":"r","types":["Material"]})",
       "SELECT id FROM assets WHERE asset_type = 'Material' AND " + matching("\"r\"*", kNotTrashed)},
      {R"({"search":"tree","favorites":true})",
       "SELECT asset_id FROM asset_collections WHERE collection_id = 'system:favorites' AND asset_" +
           matching("\"tree\"*", std::string("asset_") + kNotTrashed)},
      {R"({"search":"r","collectionIdsAny":["c2"]})",
       "SELECT asset_id FROM asset_collections WHERE collection_id = 'c2' AND asset_" +
           matching("\"r\"*", std::string("asset_") + kNotTrashed)},
      {R"({"search":"r","unsorted":true,"polyCountRange":{"min":1}})",
       "SELECT id FROM assets WHERE poly_count >= 1 AND id NOT IN (SELECT asset_id FROM asset_collections WHERE "
       "collection_id IN ('c1','c2')) AND " +
           matching("\"r\"*", kNotTrashed)},
      {R"({"search":"r","collectionIdsAny":["system:trash"]})",
       "SELECT asset_id FROM asset_collections WHERE collection_id = 'system:trash' AND asset_" +
           matching("\"r\"*", "1"),
       true},
      {R"({"search":"tree","collectionIdsAny":["c1","system:trash"]})",
       "SELECT asset_id FROM asset_collections WHERE collection_id = 'system:trash' AND asset_" +
           matching("\"tree\"*", "1"),
       true},
  };
  check_filters(filters, {{SetUp::Inserted, "inserted"},
                          {SetUp::Churned, "churned"},
                          {SetUp::Migrated, "migrated"},
                          {SetUp::Unvouched, "unvouched"}});
}

// A broad search walks the sort index, its page's rows then read by id, and is counted from the
// search index alone; a narrow one joins the matches it read, counted by their rows. The search
// text reaches neither statement: it is bound.
TEST(AssetListing, BroadSearchesWalkAndNarrowOnesJoin) {
  test::AssetLibrary lib;
  const auto p = lib.project("P");
  sample::exec(lib.conn(),
               fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                           "INSERT INTO assets (project_id, name, path, asset_type, created_at) SELECT {}, CASE WHEN i "
                           "% 200 = 0 THEN 'Ancient_Prop_' || i WHEN i % 10 = 0 THEN 'Rock_' || i ELSE 'Prop_' || i "
                           "END, '/Game/A' || i, 'StaticMesh', 0 FROM n",
                           p));
  struct Case {
    const char* search;
    bool walked;
    std::uint32_t total;
  };
  for (const Case& c :
       {Case{"pro", true, 1810}, Case{"ancient", false, 10}, Case{"pro'); DROP TABLE assets; --", false, 0}}) {
    SCOPED_TRACE(c.search);
    PageRequest req;
    req.filter = FilterDSL{};
    req.filter->search = c.search;
    const auto plan = plan_asset_page(lib.conn(), req);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->walked, c.walked);
    // Counted from the search index alone, or by the rows of the matches read.
    EXPECT_EQ(plan->total.has_value(), c.walked);
    if (!c.walked) {
      EXPECT_NE(plan->count_sql.find("json_each"), std::string::npos) << plan->count_sql;
    }
    for (const std::string& sql : {plan->count_sql, plan->page_sql}) {
      EXPECT_EQ(sql.find("assets_fts"), std::string::npos) << sql;
      EXPECT_EQ(sql.find("DROP"), std::string::npos) << sql;
    }
    const auto steps = page_plan_steps(lib.conn(), *plan);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), "SEARCH a USING INTEGER PRIMARY KEY (rowid=?)") << joined(steps, "; ");
    EXPECT_EQ(page_of(lib, req).total, c.total);
  }

  // The walk reads its sort index in order and sorts nothing, in the library view and the trash,
  // before a cursor and after it.
  for (const auto& [sort, index] : {std::pair{"name", "idx_assets_by_name"}, std::pair{"mtime", "idx_assets_by_mtime"},
                                    std::pair{"rating", "idx_assets_by_rating"}})
    for (const char* view : {"", R"(,"collectionIdsAny":["system:trash"])"}) {
      const PageRequest first = request(fmt::format(
          R"({{"filter":{{"search":"pro"{}}},"sort":[{{"field":"{}","direction":"desc"}}],"limit":3}})", view, sort));
      PageRequest next = first;
      next.cursor = page_of(lib, first, SearchPlan::Walk).cursor_next;
      for (const PageRequest& req : {first, next}) {
        const auto plan = plan_asset_page(lib.conn(), req, SearchPlan::Walk);
        ASSERT_TRUE(plan) << plan.error();
        ASSERT_TRUE(plan->walked);
        auto st = lib.conn().prepare("EXPLAIN QUERY PLAN " + plan->walk_sql);
        ASSERT_TRUE(st) << st.error();
        bind_values(*st, plan->walk_values);
        std::vector<std::string> steps;
        while (st->step().value_or(false)) steps.push_back(st->column_text(3));
        const std::string text = joined(steps, "; ");
        // An index on an expression is not named covering, but its rows are never read: only the id
        // is taken, and the order comes from the index.
        EXPECT_NE(text.find(std::string("INDEX ") + index), std::string::npos) << text;
        EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << text;
      }
    }
}

// A page at a place in a search, in each order, by the plan its match count chooses; an
// offset beside a cursor is refused, one past the end answers no rows, and the id listing of a
// select-all reads the whole view whatever place the page was at.
TEST(AssetListing, PagesAtAPlace) {
  auto library = library_for(SetUp::Churned, 3);
  test::AssetLibrary& lib = *library;
  for (const char* filter :
       {R"({"search":"rock"})", R"({"search":"ro","types":["Material"]})",
        R"({"search":"rock","collectionIdsAny":["system:trash"]})", R"({"search":"rock","randomSeed":5})"})
    for (const auto& field : kSortFields) {
      const std::string text = fmt::format(R"({{"filter":{},"sort":[{{"field":"{}","direction":"desc"}}],"limit":6}})",
                                           filter, field);
      SCOPED_TRACE(text);
      const PageRequest req = request(text);
      auto ids = query_page_ids(lib.conn(), req);
      ASSERT_TRUE(ids) << ids.error();
      ASSERT_GT(ids->size(), 2u);
      check_places(lib, req, *ids);
    }

  const PageRequest all = request(R"({"limit":5})");
  const auto whole = query_page_ids(lib.conn(), all);
  ASSERT_TRUE(whole) << whole.error();
  const std::uint32_t total = page_of(lib, all).total;
  struct Case {
    std::optional<std::string> cursor;
    std::uint64_t offset;
    std::optional<std::string> error;
  };
  const std::string cursor = *page_of(lib, all).cursor_next;
  const Case cases[] = {
      {cursor, 3, "A page request takes an offset or a cursor, not both"},
      {"not a cursor", 0, "A page request takes an offset or a cursor, not both"},
      {std::nullopt, total + 1, std::nullopt},
      {std::nullopt, std::numeric_limits<std::uint64_t>::max(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    PageRequest req = all;
    req.cursor = c.cursor;
    req.offset = c.offset;
    const auto page = query_asset_page(lib.conn(), req);
    if (c.error) {
      ASSERT_FALSE(page);
      EXPECT_EQ(page.error(), *c.error);
    } else {
      ASSERT_TRUE(page) << page.error();
      EXPECT_TRUE(page->items.empty());
      EXPECT_FALSE(page->cursor_next);
      EXPECT_EQ(page->total, total);
    }
    const auto ids = query_page_ids(lib.conn(), req);
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_EQ(*ids, *whole);
  }
}

// A page at a place deep in a view of some types (in the library view and the Trash, alone, among
// the favourites and in a search its plan walks) reads the rows of the ids it found by id, in every
// indexed order from either end: beside the type's condition a statement ordered as the type's sort
// index is would walk that index, to its end for the last page.
TEST(AssetListing, PagesAtAPlaceReadTheirRowsById) {
  auto library = library_for(SetUp::Churned, 4);
  test::AssetLibrary& lib = *library;
  for (const char* filter : {R"({"types":["Material"]})", R"({"types":["Material","StaticMesh"]})",
                             R"({"types":["Material"],"collectionIdsAny":["system:trash"]})",
                             R"({"types":["StaticMesh"],"favorites":true})", R"({"types":["Material"],"search":"r"})"})
    for (const char* field : {"name", "mtime", "rating"})
      for (const char* dir : {"asc", "desc"}) {
        const std::string text = fmt::format(R"({{"filter":{},"sort":[{{"field":"{}","direction":"{}"}}],"limit":2}})",
                                             filter, field, dir);
        const std::uint32_t total = page_of(lib, request(text), SearchPlan::Walk).total;
        ASSERT_GT(total, 6u) << text;
        for (const std::uint64_t place : {std::uint64_t{3}, std::uint64_t{total / 2}, std::uint64_t{total - 2}}) {
          SCOPED_TRACE(fmt::format("{} at {}", text, place));
          PageRequest req = request(text);
          req.offset = place;
          const auto plan = plan_asset_page(lib.conn(), req, SearchPlan::Walk);
          ASSERT_TRUE(plan) << plan.error();
          // The page's own read of the assets comes first, before that of the statement of its ids.
          const auto steps = page_plan_steps(lib.conn(), *plan);
          const auto assets = std::ranges::find_if(steps, [](const std::string& step) {
            return step.starts_with("SEARCH a ") || step.starts_with("SCAN a");
          });
          ASSERT_NE(assets, steps.end()) << joined(steps, "; ");
          EXPECT_NE(assets->find("rowid=?"), std::string::npos) << joined(steps, "; ");
        }
      }
}

// Views of no asset and of one, in every order and direction: a page at every place holds what
// the cursors give, the places past the only row none; a view of one row is its own last page and
// its own middle.
TEST(AssetListing, PagesAtAPlaceOfEmptyAndSingleViews) {
  test::AssetLibrary lib;
  const auto project = lib.project("P");
  lib.collection("c1", "Everything");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 40; ++i) {
    ids.push_back(lib.asset(project, i == 7 ? "Lonely" : "Rock", i % 2 ? "Material" : "StaticMesh"));
    lib.set(ids.back(), fmt::format("mtime = {}, size_bytes = {}", i % 3, 40 - i));
    if (i != 11) lib.link(ids.back(), "c1");
  }
  lib.link(ids[5], "system:favorites");
  // A filed asset in the trash, and a favourite there: neither view lists it.
  lib.link(ids[20], "system:trash");
  lib.link(ids[20], "system:favorites");
  struct View {
    const char* filter;
    std::vector<std::int64_t> listed;
  };
  const std::vector<View> views = {
      {R"({"favorites":true})", {ids[5]}},
      {R"({"unsorted":true})", {ids[11]}},
      {R"({"unsorted":true,"types":["StaticMesh"]})", {}},
      {R"({"collectionIdsAny":["system:trash"]})", {ids[20]}},
      {R"({"favorites":true,"collectionIdsAny":["system:trash"],"types":["Texture2D"]})", {}},
      {R"({"search":"lonely"})", {ids[7]}},
      {R"({"search":"nothing"})", {}},
      {R"({"types":["Texture2D","SoundWave"]})", {}},
  };
  for (const View& view : views)
    for (const auto& field : kSortFields)
      for (const char* dir : {"asc", "desc"}) {
        const std::string text = fmt::format(R"({{"filter":{},"sort":[{{"field":"{}","direction":"{}"}}],"limit":3}})",
                                             view.filter, field, dir);
        SCOPED_TRACE(text);
        const PageRequest req = request(text);
        EXPECT_EQ(follow(lib, req, static_cast<std::uint32_t>(view.listed.size())), view.listed);
        check_places(lib, req, view.listed);
      }
}

// The whole library's size with shared packages counted once, read from the package index,
// equals the size read from every asset's row in id order: on each set-up, while changed assets
// are still marked, once their rows are written, and after trash moves, restores, new sizes and
// deletions on top of written rows.
TEST(LibraryStatistics, WholeLibrarySizeEqualsEveryAssetRead) {
  const std::string every_row = std::string(
                                    "SELECT source_rel_path, size_bytes, dependency_sizes_json FROM assets WHERE ") +
                                kNotTrashed + " ORDER BY id";
  for (const auto& [setup, setup_name] : {std::pair{SetUp::Inserted, "inserted"}, std::pair{SetUp::Churned, "churned"},
                                          std::pair{SetUp::Migrated, "migrated"}})
    for (std::uint64_t seed : {1u, 2u}) {
      SCOPED_TRACE(fmt::format("{} {}", setup_name, seed));
      auto library = library_for(setup, seed);
      test::AssetLibrary& lib = *library;
      auto expect_equal = [&](std::string_view when) {
        SCOPED_TRACE(when);
        const auto expected = calculate_unique_size(lib.conn(), every_row, {});
        ASSERT_TRUE(expected) << expected.error();
        ASSERT_GT(*expected, 0u);
        // The other figures as the statements over every asset outside the trash answer them.
        const std::string outside = "(SELECT a.id FROM assets a WHERE NOT EXISTS (SELECT 1 FROM asset_collections ac_t "
                                    "WHERE ac_t.asset_id = a.id AND ac_t.collection_id = 'system:trash'))";
        const auto counts = lib.ids(
            "SELECT COUNT(*) FROM assets WHERE id IN " + outside +
            " UNION ALL SELECT "
            "COALESCE(SUM(poly_count), 0) FROM assets WHERE id IN " +
            outside + " UNION ALL SELECT COUNT(DISTINCT tag_id) FROM asset_tags WHERE asset_id IN " + outside +
            " UNION ALL SELECT COUNT(DISTINCT collection_id) FROM asset_collections "
            "WHERE asset_id IN " +
            outside);
        std::vector<std::string> types;
        for (const auto& row : test::rows(lib.conn(), "SELECT DISTINCT a.asset_type FROM assets a WHERE NOT EXISTS "
                                                      "(SELECT 1 FROM asset_collections ac_t WHERE ac_t.asset_id = "
                                                      "a.id AND ac_t.collection_id = 'system:trash') LIMIT 10"))
          types.push_back(row[0].substr(2));
        for (const char* view : {"root", "system:all"}) {
          const auto stats = compute_collection_stats(lib.conn(), {view}, std::nullopt);
          ASSERT_TRUE(stats) << stats.error();
          EXPECT_EQ(static_cast<std::uint64_t>(stats->total_size), *expected) << view;
          EXPECT_EQ((std::vector<std::int64_t>{stats->asset_count, stats->total_poly_count, stats->tags_count,
                                               stats->related_collections_count}),
                    counts)
              << view;
          EXPECT_EQ(stats->types, types) << view;
        }
      };
      expect_equal("as filled");
      const auto written = db::mend_content_sizes(lib.conn());
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(lib.ids("SELECT asset_id FROM content_sizes_stale").size(), 0u);
      EXPECT_GT(lib.ids("SELECT DISTINCT asset_id FROM asset_content_sizes").size(), 50u);
      expect_equal("rows written");
      sample::exec(lib.conn(),
                   "INSERT OR IGNORE INTO asset_collections (asset_id, collection_id, added_at) SELECT id, "
                   "'system:trash', 0 FROM assets WHERE id % 6 = 5; "
                   "DELETE FROM asset_collections WHERE collection_id = 'system:trash' AND asset_id % 4 = 0; "
                   "UPDATE assets SET dependency_sizes_json = '{\"/Game/Shared/S1\":0.5}' WHERE id % 7 = 3; "
                   "UPDATE assets SET source_rel_path = 'Content/Shared/S2.uasset', size_bytes = 1 WHERE id % 8 = 6; "
                   "DELETE FROM assets WHERE id % 17 = 2;");
      expect_equal("changed after writing");
      ASSERT_TRUE(db::mend_content_sizes(lib.conn()));
      expect_equal("written again");

      // Each figure above was read twice, the second time from the total kept by the first.
      // Every change of the packages drops it, those that mark no asset included.
      const std::vector<std::pair<const char*, const char*>> changes = {
          {"trashed", "INSERT OR IGNORE INTO asset_collections (asset_id, collection_id, added_at) SELECT id, "
                      "'system:trash', 0 FROM assets WHERE id % 5 = 1"},
          {"restored", "DELETE FROM asset_collections WHERE collection_id = 'system:trash' AND asset_id % 3 = 0"},
          {"deleted", "DELETE FROM assets WHERE id % 11 = 3"},
          {"resized", "UPDATE assets SET size_bytes = size_bytes + 1024 WHERE id % 9 = 4"},
          {"added", "INSERT INTO assets (project_id, name, path, asset_type, created_at, source_rel_path, "
                    "size_bytes) SELECT project_id, 'Added', '/Game/Added.Added', 'Texture2D', 1, "
                    "'Content/Added.uasset', 4096 FROM assets LIMIT 1"},
      };
      for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        EXPECT_EQ(lib.ids("SELECT COUNT(*) FROM library_size_total"), (std::vector<std::int64_t>{1}));
        sample::exec(lib.conn(), change);
        ASSERT_GT(lib.conn().changes(), 0);
        EXPECT_EQ(lib.ids("SELECT COUNT(*) FROM library_size_total"), (std::vector<std::int64_t>{0}));
        expect_equal(what);
        ASSERT_TRUE(db::mend_content_sizes(lib.conn()));
        expect_equal(std::string(what) + ", rows written");
      }
    }
}

// The whole library's tags and related collections come from counts kept by triggers: they
// equal the distinct counts over every link outside the trash through tag links written, moved
// and taken out, a tag deleted, assets trashed, restored and deleted (one by a batch that
// silences the search index), and a library whose last link of a tag is trashed.
TEST(LibraryStatistics, TagAndCollectionCountsFollowEveryLinkChange) {
  const std::string outside = std::string("(SELECT id FROM assets WHERE ") + kNotTrashed + ")";
  const std::string truth =
      "SELECT COUNT(DISTINCT tag_id) FROM asset_tags WHERE asset_id IN " + outside +
      " UNION ALL SELECT COUNT(DISTINCT collection_id) FROM asset_collections WHERE asset_id IN " + outside;
  for (const auto& [setup, setup_name] : {std::pair{SetUp::Inserted, "inserted"}, std::pair{SetUp::Churned, "churned"},
                                          std::pair{SetUp::Migrated, "migrated"}}) {
    SCOPED_TRACE(setup_name);
    auto library = library_for(setup, 3);
    test::AssetLibrary& lib = *library;
    auto expect_equal = [&](std::string_view when) {
      SCOPED_TRACE(when);
      const auto expected = lib.ids(truth);
      const auto stats = compute_collection_stats(lib.conn(), {"root"}, std::nullopt);
      ASSERT_TRUE(stats) << stats.error();
      EXPECT_EQ((std::vector<std::int64_t>{stats->tags_count, stats->related_collections_count}), expected);
      EXPECT_EQ(test::rows(lib.conn(), "SELECT tag_id, assets, trashed FROM tag_asset_counts WHERE assets <> 0 OR "
                                       "trashed <> 0 ORDER BY tag_id"),
                test::rows(lib.conn(), std::string(db::schema::kTagAssetCountsTruth) + " ORDER BY 1"));
    };
    // Tag k on every asset whose id is a multiple of k + 2; "only trashed" on one trashed asset.
    const auto assets = lib.ids("SELECT id FROM assets ORDER BY id");
    for (int k = 0; k < 6; ++k)
      for (auto id : assets)
        if (id % (k + 2) == 0) lib.tag(id, fmt::format("t{}", k));
    const auto trashed = lib.ids("SELECT asset_id FROM asset_collections WHERE collection_id = 'system:trash' LIMIT 1");
    ASSERT_FALSE(trashed.empty());
    lib.tag(trashed.front(), "only trashed");
    expect_equal("tagged");
    EXPECT_GT(lib.ids(truth).front(), 3);

    sample::exec(
        lib.conn(),
        "INSERT OR IGNORE INTO asset_collections (asset_id, collection_id, added_at) SELECT id, 'system:trash', "
        "0 FROM assets WHERE id % 5 = 1; "
        "DELETE FROM asset_collections WHERE collection_id = 'system:trash' AND asset_id % 3 = 0;");
    expect_equal("trashed and restored");
    sample::exec(
        lib.conn(),
        "DELETE FROM asset_tags WHERE tag_id = (SELECT id FROM tags WHERE name = 't1') AND asset_id % 2 = 1; "
        "UPDATE OR IGNORE asset_tags SET tag_id = (SELECT id FROM tags WHERE name = 't5') WHERE tag_id = (SELECT id FROM "
        "tags WHERE name = 't0') AND asset_id % 4 = 0; "
        "UPDATE OR IGNORE asset_tags SET asset_id = COALESCE((SELECT MIN(id) FROM assets WHERE id > "
        "asset_tags.asset_id), asset_id) WHERE tag_id = (SELECT id FROM tags WHERE name = 't2') AND asset_id "
        "% 8 = 0; "
        "DELETE FROM tags WHERE name = 't3';");
    expect_equal("links moved and taken out, a tag deleted");
    sample::exec(
        lib.conn(),
        "DELETE FROM assets WHERE id % 9 = 2; "
        "INSERT INTO system_flags (name) VALUES ('batch_delete_active'); DELETE FROM assets WHERE id % 10 = 7; "
        "DELETE FROM system_flags;");
    expect_equal("assets deleted");
    // Every asset of the collections trashed: no collection but the trash has one outside it.
    sample::exec(
        lib.conn(),
        "INSERT OR IGNORE INTO asset_collections (asset_id, collection_id, added_at) SELECT id, 'system:trash', "
        "0 FROM assets");
    expect_equal("everything trashed");
    EXPECT_EQ(lib.ids(truth), (std::vector<std::int64_t>{0, 0}));
  }
}

// The type list is read from the kept counts per type: it names each type some asset has,
// trashed or not, once in byte order, as the assets themselves give it, through types changed
// (to a new one and to none), a type's every asset trashed, restored and deleted (some by a batch
// that silences the search index), and one type moved onto another.
TEST(LibraryStatistics, TheTypeListIsTheAssetsDistinctTypes) {
  const std::string truth = "SELECT DISTINCT asset_type FROM assets WHERE asset_type != '' ORDER BY asset_type";
  for (const auto& [setup, setup_name] : {std::pair{SetUp::Inserted, "inserted"}, std::pair{SetUp::Churned, "churned"},
                                          std::pair{SetUp::Migrated, "migrated"}}) {
    SCOPED_TRACE(setup_name);
    auto library = library_for(setup, 5);
    test::AssetLibrary& lib = *library;
    auto expect_equal = [&](std::string_view when) {
      SCOPED_TRACE(when);
      const auto types = list_asset_types(lib.conn());
      ASSERT_TRUE(types) << types.error();
      test::Rows listed;
      for (const auto& type : *types) listed.push_back({"t:" + type});
      EXPECT_EQ(listed, test::rows(lib.conn(), truth));
    };
    expect_equal("as made");
    sample::exec(lib.conn(), "UPDATE assets SET asset_type = 'Texture2D' WHERE id % 7 = 3; "
                             "UPDATE assets SET asset_type = '' WHERE id % 11 = 5; "
                             "UPDATE assets SET asset_type = 'blueprint' WHERE id = (SELECT MAX(id) FROM assets)");
    expect_equal("types changed");
    EXPECT_EQ(test::value(lib.conn(), "SELECT COUNT(DISTINCT asset_type) FROM assets"), "i:5");
    sample::exec(lib.conn(), "INSERT OR IGNORE INTO asset_collections (asset_id, collection_id, added_at) SELECT id, "
                             "'system:trash', 0 FROM assets WHERE asset_type = 'Texture2D'");
    expect_equal("a type's every asset trashed");
    sample::exec(lib.conn(), "DELETE FROM asset_collections WHERE collection_id = 'system:trash'");
    expect_equal("everything restored");
    sample::exec(lib.conn(), "DELETE FROM assets WHERE asset_type = 'blueprint'; "
                             "INSERT INTO system_flags (name) VALUES ('batch_delete_active'); DELETE FROM assets WHERE "
                             "asset_type = 'Texture2D'; DELETE FROM system_flags;");
    expect_equal("two types' every asset deleted");
    sample::exec(lib.conn(), "UPDATE assets SET asset_type = 'Material' WHERE asset_type = 'StaticMesh'");
    expect_equal("one type moved onto another");
    EXPECT_EQ(list_asset_types(lib.conn()).value_or(std::vector<std::string>{}),
              (std::vector<std::string>{"Material"}));
  }
}

// A type, common or rare, is read in every indexed order from its own part of the index of view,
// type and key, several types merged from a walk each; the orders no index holds read the type
// index. Every way the cursors list the matching assets once, in the order of the id listing
// (which leaves the choice to the planner).
TEST(AssetListing, CommonAndRareTypesListAlike) {
  struct TypeCase {
    const char* filter;
    int limit;
    std::string expected_sql;
    std::size_t types;  // distinct
  };
  const std::vector<TypeCase> cases = {
      {R"({"types":["Material"]})", 2,
       std::string("SELECT id FROM assets WHERE asset_type = 'Material' AND ") + kNotTrashed, 1},
      {R"({"types":["Texture2D"]})", 2,
       std::string("SELECT id FROM assets WHERE asset_type = 'Texture2D' AND ") + kNotTrashed, 1},
      {R"({"types":["Texture2D","StaticMesh"]})", 2,
       std::string("SELECT id FROM assets WHERE asset_type IN ('Texture2D','StaticMesh') AND ") + kNotTrashed, 2},
      {R"({"types":["Material","StaticMesh","Material"],"collectionIdsAny":["system:trash"]})", 1,
       "SELECT asset_id FROM asset_collections WHERE collection_id = 'system:trash' AND asset_id IN (SELECT id FROM "
       "assets WHERE asset_type <> 'Texture2D')",
       2},
      {R"({"types":["Texture2D"],"collectionIdsAny":["system:trash"]})", 1,
       "SELECT asset_id FROM asset_collections WHERE collection_id = 'system:trash' AND asset_id IN (SELECT id FROM "
       "assets WHERE asset_type = 'Texture2D')",
       1},
      {R"({"types":["Texture2D","Blueprint","Material"]})", 3,
       std::string("SELECT id FROM assets WHERE asset_type IN ('Texture2D','Material') AND ") + kNotTrashed, 3},
  };
  // The index of view, type and key that each indexed order reads.
  auto type_index = [](SortKey key) -> std::string {
    switch (key) {
      case SortKey::Name: return "idx_assets_type_by_name";
      case SortKey::Mtime: return "idx_assets_type_by_mtime";
      case SortKey::Size: return "idx_assets_type_by_size";
      case SortKey::PolyCount: return "idx_assets_type_by_poly_count";
      case SortKey::CreatedAt: return "idx_assets_type_by_created_at";
      case SortKey::Rating: return "idx_assets_type_by_rating";
      default: return "";
    }
  };
  for (const auto& [setup, setup_name] : {std::pair{SetUp::Inserted, "inserted"}, std::pair{SetUp::Churned, "churned"},
                                          std::pair{SetUp::Migrated, "migrated"}}) {
    SCOPED_TRACE(setup_name);
    auto library = library_for(setup, 1);
    test::AssetLibrary& lib = *library;
    const auto project = lib.project("Rare");
    for (int i = 0; i < 4; ++i) {
      const auto id = lib.asset(project, i % 2 ? "rock" : "Tree", "Texture2D");
      if (i == 3) lib.link(id, "system:trash");
    }
    for (const auto& c : cases) {
      auto expected = lib.ids(c.expected_sql);
      std::sort(expected.begin(), expected.end());
      ASSERT_FALSE(expected.empty()) << c.filter;
      for (const auto& s : kSortFields)
        for (const char* dir : {"asc", "DESC"}) {
          const std::string text = fmt::format(
              R"({{"filter":{},"sort":[{{"field":"{}","direction":"{}"}}],"limit":{}}})", c.filter, s, dir, c.limit);
          SCOPED_TRACE(text);
          const PageRequest req = request(text);
          const auto plan = plan_asset_page(lib.conn(), req);
          ASSERT_TRUE(plan) << plan.error();
          {
            const std::string steps = joined(page_plan_steps(lib.conn(), *plan), "; ");
            auto occurrences = [&](std::string_view what) {
              std::size_t n = 0;
              for (auto at = steps.find(what); at != std::string::npos; at = steps.find(what, at + 1)) ++n;
              return n;
            };
            if (plan->listing.key == SortKey::Random) {
              // The page's ids were found by one read of the type's ids; its rows are read by id
              // (each id may be checked against its type's index entry, never walked there).
              EXPECT_EQ(steps.find("idx_assets_asset_type (asset_type=?)"), std::string::npos) << steps;
              EXPECT_TRUE(steps.starts_with("SEARCH a USING INTEGER PRIMARY KEY (rowid=?)")) << steps;
            } else if (const std::string index = type_index(plan->listing.key); !index.empty()) {
              // One walk of the view, type and key index per type, and a sort of their first rows
              // only when there are several.
              EXPECT_EQ(occurrences("USING COVERING INDEX " + index + " ") + occurrences("USING INDEX " + index + " "),
                        c.types)
                  << steps;
              EXPECT_EQ(occurrences("TEMP B-TREE"), c.types > 1 ? 1u : 0u) << steps;
            } else {
              // The type's rows are found by a seek on their type, then sorted; nothing is scanned.
              EXPECT_NE(steps.find("(asset_type=?)"), std::string::npos) << steps;
              EXPECT_EQ(steps.find("SCAN a"), std::string::npos) << steps;
            }
          }
          const auto listed = follow(lib, req, static_cast<std::uint32_t>(expected.size()));
          auto ids = query_page_ids(lib.conn(), req);
          ASSERT_TRUE(ids) << ids.error();
          EXPECT_EQ(listed, *ids);
          auto sorted = listed;
          std::sort(sorted.begin(), sorted.end());
          EXPECT_EQ(sorted, expected);
          check_places(lib, req, listed);
        }
    }
  }
}

// An order no index holds sorts its whole view: the trash view found from its links. The library
// view in random order, and alone in project-name order, reads only its page's rows, by id.
TEST(AssetListing, OrdersWithoutAnIndexReadTheLibraryViewsPageRowsById) {
  auto library = library_for(SetUp::Inserted, 1);
  for (const char* text :
       {R"({"sort":[{"field":"projectName","direction":"desc"}]})", R"({"filter":{"randomSeed":3}})",
        R"({"filter":{"favorites":true,"randomSeed":3}})",
        R"({"filter":{"collectionIdsAny":["system:trash"]},"sort":[{"field":"projectName","direction":"asc"}]})"}) {
    SCOPED_TRACE(text);
    const auto plan = plan_asset_page(library->conn(), request(text));
    ASSERT_TRUE(plan) << plan.error();
    const std::vector<std::string> steps = page_plan_steps(library->conn(), *plan);
    ASSERT_FALSE(steps.empty());
    const std::string& first = steps.front();
    if (plan->listing.trash_view) {
      // The trashed assets are found from the trash's links, as many as it holds.
      EXPECT_EQ(first, "SEARCH a USING INTEGER PRIMARY KEY (rowid=?)");
      EXPECT_NE(joined(steps, "; ").find("idx_asset_collections_collection_id (collection_id=?)"), std::string::npos)
          << joined(steps, "; ");
    } else if (plan->listing.key == SortKey::ProjectName) {
      EXPECT_EQ(first, "SEARCH a USING INTEGER PRIMARY KEY (rowid=?)");
    } else if (plan->listing.key == SortKey::Random) {
      // The page's ids were found by one read of the view's ids, their order computed from the
      // ids alone; only the page's rows are then read whole, by id, and nothing else is scanned.
      EXPECT_EQ(first, "SEARCH a USING INTEGER PRIMARY KEY (rowid=?)");
      for (const auto& step : steps) EXPECT_FALSE(step.starts_with("SCAN ")) << step;
    } else {
      EXPECT_EQ(first, "SCAN a");
    }
  }
}

// A collection small against the library view is read from its links, its ids sorted alone;
// a large one walks the view's sort index and stops at the page's end.
TEST(AssetListing, ASmallCollectionIsReadFromItsLinks) {
  auto library = library_for(SetUp::Inserted, 1);
  test::AssetLibrary& lib = *library;
  lib.collection("c9", "Few");
  sample::exec(lib.conn(), "INSERT INTO asset_collections (asset_id, collection_id, added_at) SELECT id, 'c9', 0 FROM "
                           "assets WHERE id % 20 = 0");
  for (const auto& [collection, small] : {std::pair{"c9", true}, std::pair{"c2", false}}) {
    SCOPED_TRACE(collection);
    const auto plan = plan_asset_page(
        lib.conn(), request(fmt::format(
                        R"({{"filter":{{"collectionIdsAny":["{}"]}},"sort":[{{"field":"name","direction":"asc"}}]}})",
                        collection)));
    ASSERT_TRUE(plan) << plan.error();
    const std::string steps = joined(page_plan_steps(lib.conn(), *plan), "\n");
    EXPECT_EQ(steps.find("idx_assets_by_name") == std::string::npos, small) << steps;
    EXPECT_EQ(steps.find("USE TEMP B-TREE FOR ORDER BY") != std::string::npos, small) << steps;
  }
}

TEST(AssetListing, PageSizes) {
  test::AssetLibrary lib;
  const auto p = lib.project("P");
  EXPECT_EQ(page_of(lib, request("{}")).total, 0u);
  sample::exec(lib.conn(),
               fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10050) "
                           "INSERT INTO assets (project_id, name, path, asset_type, created_at) SELECT {}, "
                           "'A' || i, '/Game/A' || i, 'StaticMesh', 0 FROM n",
                           p));
  struct Case {
    const char* text;
    std::size_t items;
    bool next;
  };
  const Case cases[] = {
      {R"({})", 100, true},
      {R"({"limit":0})", 0, false},
      {R"({"limit":10050})", 10000, true},
      {R"({"limit":50000})", 10000, true},
      {R"({"limit":1,"filter":{"search":"A10050"}})", 1, false},
      {R"({"limit":2,"filter":{"search":"  \t "}})", 2, true},
  };
  for (const auto& c : cases) {
    const auto page = page_of(lib, request(c.text));
    EXPECT_EQ(page.items.size(), c.items) << c.text;
    EXPECT_EQ(page.cursor_next.has_value(), c.next) << c.text;
  }
  EXPECT_EQ(page_of(lib, request(R"({"limit":0})")).total, 10050u);
  // The next page after the first 10000 holds the remaining 50.
  auto first = page_of(lib, request(R"({"limit":50000})"));
  PageRequest next = request(R"({"limit":50000})");
  next.cursor = first.cursor_next;
  EXPECT_EQ(page_of(lib, next).items.size(), 50u);
}

TEST(AssetListing, TrashFavouritesAndCollections) {
  test::AssetLibrary lib;
  const auto p = lib.project("P");
  lib.collection("c1", "One");
  lib.collection("c2", "Two");
  const auto trashed_favourite = lib.asset(p, "TrashedFav");
  lib.link(trashed_favourite, "system:favorites");
  lib.link(trashed_favourite, "system:trash");
  lib.link(trashed_favourite, "c1");
  const auto trashed = lib.asset(p, "Trashed");
  lib.link(trashed, "system:trash");
  const auto in_both = lib.asset(p, "InBoth");
  lib.link(in_both, "c1");
  lib.link(in_both, "c2");
  const auto favourite = lib.asset(p, "Fav");
  lib.link(favourite, "system:favorites");

  struct Case {
    const char* filter;
    std::vector<std::int64_t> ids;
  };
  const Case cases[] = {
      {R"({"favorites":true})", {favourite}},
      {R"({"favorites":false})", {favourite, in_both}},
      {R"({"collectionIdsAny":["c1"]})", {in_both}},
      {R"({"collectionIdsAny":["c1","c2"]})", {in_both}},
      {R"({"collectionIdsAny":["system:trash"]})", {trashed, trashed_favourite}},
      {R"({"collectionIdsAny":["c2","system:trash"]})", {trashed, trashed_favourite}},
      {R"({"collectionIdsAny":["system:trash"],"favorites":true})", {trashed_favourite}},
  };
  for (const auto& c : cases) {
    const auto page = page_of(lib, request(fmt::format(R"({{"filter":{}}})", c.filter)));
    EXPECT_EQ(ids_of(page), c.ids) << c.filter;
    EXPECT_EQ(page.total, c.ids.size()) << c.filter;
  }
  EXPECT_TRUE(page_of(lib, request(R"({"filter":{"favorites":true}})")).items[0].is_favorite);
}

TEST(AssetListing, CursorsThatDoNotFit) {
  test::AssetLibrary lib;
  const auto p = lib.project("P");
  for (int i = 0; i < 5; ++i) lib.set(lib.asset(p, "A" + std::to_string(i)), "mtime = " + std::to_string(i * 100));
  const auto all_by_mtime = ids_of(page_of(lib, request(R"({"sort":[{"field":"mtime","direction":"asc"}]})")));
  auto with_cursor = [&](const char* sort, std::string cursor) {
    PageRequest req = request(fmt::format(R"({{"sort":[{{"field":"{}","direction":"asc"}}]}})", sort));
    req.cursor = std::move(cursor);
    return query_asset_page(lib.conn(), req);
  };
  auto payload = [](Json last_key, std::string key = "mtime", std::string dir = "asc") {
    return Json{{"sortKey", key}, {"sortDir", dir}, {"lastKey", std::move(last_key)}, {"lastId", "2"}};
  };

  // A cursor of another sort: one line, then the first page.
  testing::internal::CaptureStdout();
  auto mismatched = with_cursor("mtime", cursor_of(payload("A1", "name")));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(mismatched) << mismatched.error();
  EXPECT_EQ(ids_of(*mismatched), all_by_mtime);
  EXPECT_NE(
      out.find("[Asset Loader] ⚠️ Ignoring cursor due to mismatched sort (cursor: name asc, request: mtime asc)"),
      std::string::npos)
      << out;

  // ASC in capitals is the same direction; "123" reads as 123.
  auto upper = with_cursor("mtime", cursor_of(payload("100", "mtime", "ASC")));
  ASSERT_TRUE(upper) << upper.error();
  EXPECT_EQ(ids_of(*upper), std::vector<std::int64_t>(all_by_mtime.begin() + 2, all_by_mtime.end()));

  // Not a cursor at all: the first page without a word.
  const std::string good = cursor_of(payload(100));
  std::string unpadded = good;
  while (unpadded.back() == '=') unpadded.pop_back();
  std::string url_safe = cursor_of(payload(Json("?\?\?>>>")));
  std::replace(url_safe.begin(), url_safe.end(), '+', '-');
  std::replace(url_safe.begin(), url_safe.end(), '/', '_');
  ASSERT_NE(url_safe, cursor_of(payload(Json("?\?\?>>>"))));
  std::string deep = "{\"sortKey\":\"mtime\",\"sortDir\":\"asc\",\"lastId\":\"1\",\"lastKey\":";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}";
  const std::string huge = cursor_of(payload(std::string(4 << 20, 'x')));
  for (const std::string& c : {unpadded, url_safe, base64_encode(deep), huge, std::string("!!"), std::string(),
                               base64_encode("{\"sortKey\":\"mtime\"}"), base64_encode("[1,2,3,4]")}) {
    testing::internal::CaptureStdout();
    auto r = with_cursor("mtime", c);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(ids_of(*r), all_by_mtime) << c.substr(0, 40);
  }

  // Sort values that cannot be used end the call.
  struct Bad {
    Json last_key;
    const char* sort;
    std::string error;
  };
  const Bad bad[] = {
      {"12a", "mtime", "Failed to parse numeric cursor value: invalid digit found in string"},
      {"99999999999999999999", "mtime", "Failed to parse numeric cursor value: number too large to fit in target type"},
      {1.5, "mtime", "Cursor numeric value is out of range"},
      {Json::parse("18446744073709551615"), "mtime", "Cursor numeric value is out of range"},
      {true, "mtime", "Expected number cursor value, got true"},
      {Json::array({1}), "mtime", "Expected number cursor value, got [1]"},
      {5, "name", "Expected string cursor value, got 5"},
  };
  for (const auto& b : bad) {
    auto r = with_cursor(b.sort, cursor_of(payload(b.last_key, b.sort)));
    ASSERT_FALSE(r) << b.last_key.dump();
    EXPECT_EQ(r.error(), b.error);
  }
  Json bad_id = payload(100);
  bad_id["lastId"] = "x1";
  auto r = with_cursor("mtime", cursor_of(bad_id));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid cursor lastId: invalid digit found in string");
}

TEST(AssetListing, CursorFormAndRandomOrder) {
  test::AssetLibrary lib;
  const auto p = lib.project("P");
  lib.asset(p, "Rock_00");
  const auto rock = lib.asset(p, "Rock_01");
  lib.asset(p, "Rock_02");
  const auto first = page_of(lib, request(R"({"limit":2})"));
  ASSERT_EQ(ids_of(first).back(), rock);
  const std::string payload = fmt::format(R"({{"sortKey":"name","sortDir":"asc","lastKey":"Rock_01","lastId":"{}"}})",
                                          rock);
  EXPECT_EQ(first.cursor_next, base64_encode(payload));

  // A seed always orders ascending and says so in the cursor, whatever the sort asked.
  const auto random = page_of(
      lib, request(R"({"filter":{"randomSeed":7},"sort":[{"field":"mtime","direction":"desc"}],"limit":1})"));
  auto decoded = decode_page_cursor(*random.cursor_next);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->sort_key, "random");
  EXPECT_EQ(decoded->sort_dir, "asc");
  EXPECT_EQ(decoded->last_key, random_sort_key(7, random.items[0].id));

  // The random field without a seed is seed 0, the same order on every call.
  const auto a = page_of(lib, request(R"({"sort":[{"field":"random","direction":"asc"}]})"));
  const auto b = page_of(lib, request(R"({"filter":{"randomSeed":0}})"));
  EXPECT_EQ(ids_of(a), ids_of(b));
}

TEST(AssetListing, RandomSortKeyIsTheSqlFunction) {
  test::AssetLibrary lib;
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  for (std::int64_t seed : {kMin, kMin + 1, std::int64_t{-1}, std::int64_t{0}, std::int64_t{7}, kMax})
    for (std::int64_t id : {kMin, std::int64_t{-5}, std::int64_t{0}, std::int64_t{1}, std::int64_t{123456789}, kMax}) {
      auto st = db::sql::first_row(lib.conn(), "SELECT orx_hash(?, ?)", seed, id);
      ASSERT_TRUE(st) << st.error();
      EXPECT_EQ(random_sort_key(seed, id), st->column_int64(0)) << seed << " " << id;
    }
}

TEST(AssetListing, FullTextMatch) {
  struct Case {
    std::string text;
    std::string match;
  };
  const Case cases[] = {
      {"red car", R"("red"* AND "car"*)"},
      {"  red\t\ncar  ", R"("red"* AND "car"*)"},
      {"say \"hi\"", R"("say"* AND """hi"""*)"},
      {"it's", R"("it''s"*)"},
      {"a\u00a0b\u3000c\u2028d\u0085e", R"("a"* AND "b"* AND "c"* AND "d"* AND "e"*)"},
      {"Ärger", R"("Ärger"*)"},
      {"  ", ""},
      // Control characters separate words like white space; a NUL would end the engine's string.
      {std::string("red\0car", 7), R"("red"* AND "car"*)"},
      {"a\x01"
       "b\x1f\x7f"
       "c\u0080d\u009f",
       R"("a"* AND "b"* AND "c"* AND "d"*)"},
      {std::string("\0\x02", 2), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(build_fts_match(c.text), c.match) << c.text;

  test::AssetLibrary lib;
  const auto p = lib.project("P");
  const auto red = lib.asset(p, "red car");
  const auto blue = lib.asset(p, "blue boat");
  const auto tagged = lib.asset(p, "thing");
  lib.tag(tagged, "it's");
  struct Search {
    std::string search;
    std::vector<std::int64_t> ids;
  };
  const Search searches[] = {{"re ca", {red}},
                             {"red boat", {}},
                             {"!!!", {}},
                             {"red !!!", {}},
                             {"\"", {}},
                             {"it's", {tagged}},
                             {std::string("re\0ca", 5), {red}},
                             {std::string("\0", 1), {blue, red, tagged}}};
  for (const auto& s : searches) {
    PageRequest req;
    req.filter = FilterDSL{};
    req.filter->search = s.search;
    auto page = query_asset_page(lib.conn(), req);
    ASSERT_TRUE(page) << s.search << ": " << page.error();
    EXPECT_EQ(ids_of(*page), s.ids) << s.search;
  }
}

// The session's background checks of a window's start wait for its first page: the `page`
// command's answer lets them begin, whatever it answers.
TEST(AssetListing, ThePageCommandsAnswerLetsTheSessionsUpkeepBegin) {
  test::TempLocalAppData lad;
  test::QuietStdout quiet;
  auto started = db::start_database(
      {}, {.cleanup_delay = std::chrono::milliseconds(0), .first_page_wait = std::chrono::hours(1)});
  shell::Shell sh;
  sh.manage(started.pool);
  sh.manage(started.session);
  shell::register_table(sh, library_commands());
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (started.session->upkeep_stage() != db::UpkeepStage::AwaitingFirstPage &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(started.session->upkeep_stage(), db::UpkeepStage::AwaitingFirstPage);
  // Other commands are no first page.
  ASSERT_TRUE(test::call_command(sh, "get_asset_types"));
  EXPECT_EQ(started.session->upkeep_stage(), db::UpkeepStage::AwaitingFirstPage);
  // A refused request is answered too.
  EXPECT_FALSE(test::call_command(sh, "page", {{"request", {{"cursor", "not a cursor"}, {"offset", 1}}}}));
  started.session->finish_upkeep();
  EXPECT_EQ(started.session->upkeep_stage(), db::UpkeepStage::Begun);
  EXPECT_TRUE(started.session->cleanup_time());
  EXPECT_TRUE(started.session->back_up_at_stop());
}
