// The statistics against a plain recount: on a library of trashed, favourite and unfiled
// assets of several types, tags of two kinds, nested collections and package sizes (some of
// them not yet rewritten), every scope and filter answers what the scope's statements count
// when each figure is read the plain way, over the distinct assets of the scope.
#include <algorithm>
#include <set>

#include "db/content_sizes.hpp"
#include "db/sql.hpp"
#include "db_test_util.hpp"
#include "library/asset_loader.hpp"
#include "library/asset_loader_sizes.hpp"
#include "library/collection_stats.hpp"
#include "library_fixture.hpp"

using namespace orlix;
using library::CollectionStats;

namespace {

// A small generator of our own, so that one seed gives one library everywhere.
struct Draw {
  // The seed is fixed and each draw moves the state on, so a draw added, dropped or moved changes
  // each value drawn after it and with it the whole library.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::int64_t below(std::int64_t n) {
    // A linear congruential step modulo 2^64; the unsigned type makes the overflow well defined.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The shift keeps the upper 31 bits, since the low bits of such a generator repeat after short
    // cycles. The result lies in 0 to n - 1, so n must be positive.
    return static_cast<std::int64_t>((state >> 33) % static_cast<std::uint64_t>(n));
  }
  // True for the draws 0 to percent - 1: chance(20) holds for 0 to 19 out of 0 to 99.
  bool chance(int percent) { return below(100) < percent; }
};

// Googletest builds a new fixture for each test, so a test may change the library freely without
// touching what the next one sees.
class CollectionStatsOracleTest : public ::testing::Test {
 protected:
  static constexpr const char* kTypes[] = {"StaticMesh", "Material", "Texture2D", "SoundWave", "Blueprint"};

  CollectionStatsOracleTest() {
    const auto p = lib.project("P");
    // Three levels of user collections, a project folder and a collection that holds nearly
    // half of the library; "Crates" is the name of two of them.
    lib.collection("big", "Big");
    lib.collection("project-9", "Folder", "project");
    for (int i = 0; i < 12; ++i) {
      lib.collection("c" + std::to_string(i), i == 5 ? "Crates" : "Name " + std::to_string(i));
      // Integer division picks the parent: c3 to c5 go below c0, c6 to c8 below c1, c9 to c11
      // below c2. The parent has the lower number, so its row is there already.
      if (i >= 3)
        sample::exec(lib.conn(), "UPDATE collections SET parent_id = 'c" + std::to_string(i / 3 - 1) +
                                     "' WHERE id = 'c" + std::to_string(i) + "'");
    }
    lib.collection("crates2", "Crates");
    sample::exec(lib.conn(), "UPDATE tags SET deleted = 0");
    Draw draw;
    for (int i = 0; i < 900; ++i) {
      // The two name prefixes are what the search filters "rock" and "prop" look for, in another
      // letter case.
      const auto a = lib.asset(p, (draw.chance(20) ? "Rock " : "Prop ") + std::to_string(i),
                               kTypes[draw.below(std::size(kTypes))]);
      if (draw.chance(90))
        lib.set(a, fmt::format("poly_count = {}", draw.below(100000)));
      else
        lib.set(a, "poly_count = NULL");
      // Own packages, packages shared by a few and by all, and assets with none.
      if (draw.chance(85))
        lib.set(a, fmt::format("source_rel_path = 'Content/Props/P{}.uasset', size_bytes = {}, dependency_sizes_json = "
                               "'{{\"/Game/Shared/M_Base\": 12, \"/Game/Shared/T_{}\": {}.5}}'",
                               i, 1024 * (1 + draw.below(500)), draw.below(40), draw.below(90)));
      // These links are drawn independently, so one asset can be in several collections, in the
      // trash and a favourite at once, or in none of them.
      if (draw.chance(92)) lib.link(a, "c" + std::to_string(draw.below(12)));
      if (draw.chance(45)) lib.link(a, "big");
      if (draw.chance(10)) lib.link(a, "project-9");
      if (draw.chance(8)) lib.link(a, "crates2");
      if (draw.chance(6)) lib.link(a, "system:favorites");
      if (draw.chance(12)) lib.link(a, "system:trash");
      // The set drops a pair drawn twice, but keeps one number with both kinds: (5, auto) and (5,
      // custom) give the asset tag5 twice.
      std::set<std::pair<std::int64_t, bool>> tags;
      for (int t = static_cast<int>(draw.below(4)); t-- > 0;) tags.emplace(draw.below(25), draw.chance(30));
      for (const auto& [n, automatic] : tags) lib.tag(a, "tag" + std::to_string(n), automatic ? "auto" : "custom");
    }
    // The recount never reads the deleted flag, so a tag marked this way still counts in its
    // figures through its asset_tags rows.
    sample::exec(lib.conn(), "UPDATE tags SET deleted = 1 WHERE name = 'tag3'");
    // Every asset of crates2 bears "crated", some of them as a tag of either kind.
    for (const auto a : lib.ids("SELECT asset_id FROM asset_collections WHERE collection_id = 'crates2'"))
      lib.tag(a, "crated", a % 2 ? "custom" : "auto");
    // The package rows written, then a few assets changed after: those are read from their rows.
    EXPECT_TRUE(db::mend_content_sizes(lib.conn()));
    // This must stay after mend_content_sizes; run before it, the change would already be in the
    // written rows. It hits the ids 3, 100, 197 and so on, including assets that had no packages
    // so far.
    sample::exec(lib.conn(),
                 "UPDATE assets SET dependency_sizes_json = '{\"/Game/Shared/T_1\": 1.25}' WHERE id % 97 = 3");
  }

  // The scope's statement pieces as the figures' plain statements read them.
  struct Plain {
    std::string joins;
    std::string where;
    std::vector<library::SqlValue> values;
  };
  static Plain plain(const std::vector<std::string>& ids, const std::optional<library::FilterDSL>& filter) {
    const auto scope = library::build_stats_scope(ids);
    library::QueryBuilder q;
    if (filter) library::add_filter_conditions(q, *filter);
    Plain out;
    // Only a scope of the None or Collections kind is joined to its links. That join can return an
    // asset more than once: one linked to both c1 and big gives two rows for the scope c1, c4,
    // big. Statements built from these pieces therefore need DISTINCT or an IN over the ids.
    const bool view = scope.view != library::StatsView::None && scope.view != library::StatsView::Collections;
    if (!view) out.joins = " JOIN asset_collections ac ON a.id = ac.asset_id";
    for (const auto& j : q.joins) out.joins += " " + j;
    // No WHERE is added here, so the scope's condition has to bring its own; the filter's
    // conditions then follow with AND.
    out.where = " " + scope.condition;
    for (const auto& c : q.conditions()) out.where += " AND " + c;
    // The scope's parameters go first because its condition stands before the filter's conditions
    // in the text.
    for (const auto& p : scope.params) out.values.emplace_back(p);
    for (const auto& v : q.values()) out.values.push_back(v);
    return out;
  }

  // The first column of each row, sorted, because the statements set no order and the vectors are
  // compared element by element. A statement that can't be prepared fails the test and gives an
  // empty list.
  std::vector<std::string> texts(const std::string& sql, const std::vector<library::SqlValue>& values) {
    auto st = lib.conn().prepare(sql);
    EXPECT_TRUE(st) << st.error();
    if (!st) return {};
    library::bind_values(*st, values);
    std::vector<std::string> out;
    db::sql::Rows rows(*st);
    for (const auto& row : rows) out.push_back(row.column_text(0));
    std::sort(out.begin(), out.end());
    return out;
  }
  // A NULL result reads as 0. A statement that can't be prepared fails the test and gives -1,
  // which no count can equal.
  std::int64_t number(const std::string& sql, const std::vector<library::SqlValue>& values) {
    auto st = lib.conn().prepare(sql);
    EXPECT_TRUE(st) << st.error();
    if (!st) return -1;
    library::bind_values(*st, values);
    auto row = st->step();
    EXPECT_TRUE(row && *row);
    return st->column_is_null(0) ? 0 : st->column_int64(0);
  }

  // Every figure the scope's filter narrows, recounted the plain way.
  void expect_recount(const std::vector<std::string>& ids, const std::optional<library::FilterDSL>& filter) {
    auto got = library::compute_collection_stats(lib.conn(), ids, filter);
    ASSERT_TRUE(got) << got.error();
    const Plain p = plain(ids, filter);
    // Used behind IN, where an id that the join repeats has no further effect. Each statement
    // holds this text once, so p.values fits its placeholders as it stands.
    const std::string scope_ids = "(SELECT a.id FROM assets a" + p.joins + p.where + ")";
    const std::int64_t count = number("SELECT COUNT(DISTINCT a.id) FROM assets a" + p.joins + p.where, p.values);
    EXPECT_EQ(got->asset_count, count);
    // Summing over the join instead would count an asset of 500 polygons in two selected
    // collections as 1000.
    EXPECT_EQ(got->total_poly_count,
              number("SELECT COALESCE(SUM(poly_count), 0) FROM assets WHERE id IN " + scope_ids, p.values));
    // Assets may give the same shared package different sizes, so the rows are read in a fixed
    // order, by id.
    auto size = library::calculate_unique_size(
        lib.conn(),
        "SELECT source_rel_path, size_bytes, dependency_sizes_json FROM assets WHERE id IN " + scope_ids +
            " ORDER BY id",
        p.values);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(got->total_size, static_cast<std::int64_t>(*size));
    auto types = texts("SELECT DISTINCT a.asset_type FROM assets a" + p.joins + p.where, p.values);
    if (types.size() > 10) types.resize(10);
    auto got_types = got->types;
    std::sort(got_types.begin(), got_types.end());
    EXPECT_EQ(got_types, types);
    // This counts tag ids, while the common tags below are grouped by name: a name borne in two
    // kinds adds two here but makes one entry there.
    EXPECT_EQ(
        got->tags_count,
        number("SELECT COUNT(DISTINCT at.tag_id) FROM asset_tags at WHERE at.asset_id IN " + scope_ids, p.values));
    // The selected collections themselves count too, as nothing takes them out.
    EXPECT_EQ(got->related_collections_count,
              count ? number("SELECT COUNT(DISTINCT ac_other.collection_id) FROM asset_collections ac_other WHERE "
                             "ac_other.asset_id IN " +
                                 scope_ids,
                             p.values)
                    : 0);
    const auto scope = library::build_stats_scope(ids);
    // An empty scope has nothing in common, and the views of everything report no common entries,
    // so empty lists are expected for them.
    const bool shares = count > 0 && scope.view != library::StatsView::All &&
                        scope.view != library::StatsView::Repository;
    std::vector<std::string> tags, collections;
    for (const auto& t : got->common_tags) tags.push_back(t.name);
    for (const auto& c : got->common_collections) collections.push_back(c.name);
    std::sort(tags.begin(), tags.end());
    std::sort(collections.begin(), collections.end());
    // A name is common when its group reaches every asset of the scope. DISTINCT matters: with
    // three assets, one of them bearing the tag in two kinds, the group has four rows but three
    // assets.
    const std::string having = fmt::format(" HAVING COUNT(DISTINCT a.id) = {}", count);
    // Grouping by name lets the kinds add up: in crates2, "crated" is custom on odd ids and auto
    // on even ones, yet counts as common to them all.
    EXPECT_EQ(tags, shares ? texts("SELECT t.name FROM tags t JOIN asset_tags at ON at.tag_id = t.id JOIN assets a ON "
                                   "a.id = at.asset_id" +
                                       p.joins + p.where + " GROUP BY t.name" + having,
                                   p.values)
                           : std::vector<std::string>{});
    // Here too the name decides, so c5 and crates2, both called "Crates", count as one entry.
    EXPECT_EQ(collections,
              shares
                  ? texts("SELECT c.name FROM collections c JOIN asset_collections ac_other ON ac_other.collection_id "
                          "= c.id JOIN assets a ON a.id = ac_other.asset_id" +
                              p.joins + p.where + " GROUP BY c.name" + having,
                          p.values)
                  : std::vector<std::string>{});
  }

  test::AssetLibrary lib;
};

TEST_F(CollectionStatsOracleTest, EveryScopeAndFilterAnswersThePlainRecount) {
  auto filter = [](auto&& set) {
    library::FilterDSL f;
    set(f);
    return std::optional<library::FilterDSL>(f);
  };
  // "NoSuchType" matches no asset and so takes every scope through the path for a count of 0.
  const std::optional<library::FilterDSL> filters[] = {
      std::nullopt,
      filter([](auto& f) {
        f.types = std::vector<std::string>{"StaticMesh", "Material", "Texture2D"};
      }),
      filter([](auto& f) { f.types = std::vector<std::string>{"SoundWave"}; }),
      filter([](auto& f) { f.types = std::vector<std::string>{"NoSuchType"}; }),
      filter([](auto& f) { f.search = "rock"; }),
      filter([](auto& f) {
        f.search = "prop";
        f.types = std::vector<std::string>{"Blueprint", "Material"};
      }),
      filter([](auto& f) { f.favorites = true; }),
      filter([](auto& f) { f.unsorted = true; }),
      filter([](auto& f) {
        f.poly_count_range = library::RangeU32{1000, 60000};
      }),
  };
  // View ids come with and without the "system:" prefix. "gone" names no collection of this
  // library, and the last list is empty.
  const std::vector<std::string> scopes[] = {
      {"system:all"},      {"root"}, {"system:trash"}, {"unsorted"},  {"favorites"}, {"big"},
      {"c1", "c4", "big"}, {"c7"},   {"crates2"},      {"project-9"}, {"gone"},      {},
  };
  for (const auto& ids : scopes)
    for (std::size_t f = 0; f < std::size(filters); ++f) {
      // An empty list has no first id to print, hence the dash.
      SCOPED_TRACE(fmt::format("scope {} ({} ids), filter {}", ids.empty() ? "-" : ids[0], ids.size(), f));
      expect_recount(ids, filters[f]);
    }
}

// A scope's assets fresh from the trash and back: the figures follow the links at once.
TEST_F(CollectionStatsOracleTest, TheRecountHoldsAfterTrashMovesAndNewTags) {
  // Some of these materials are in the trash already, which OR IGNORE passes over.
  sample::exec(lib.conn(), "INSERT OR IGNORE INTO asset_collections (asset_id, collection_id, added_at) SELECT id, "
                           "'system:trash', 0 FROM assets WHERE asset_type = 'Material' AND id % 3 = 0");
  // This also takes out some just put in: material 6 would enter by 6 % 3 = 0 and leave by 6 % 5 =
  // 1, while 9 would stay.
  sample::exec(lib.conn(), "DELETE FROM asset_collections WHERE collection_id = 'system:trash' AND asset_id % 5 = 1");
  const auto p = lib.project("Q");
  // Made after the package rows were written by the fixture, with a type that the filter below
  // lets through.
  const auto late = lib.asset(p, "Late Rock", "Material");
  lib.set(late, "source_rel_path = 'Content/Late.uasset', size_bytes = 999424, poly_count = 7");
  lib.link(late, "big");
  lib.tag(late, "only-late");
  library::FilterDSL types;
  types.types = std::vector<std::string>{"Material", "Texture2D"};
  for (const auto& ids : {std::vector<std::string>{"all"}, {"system:trash"}, {"big"}}) {
    SCOPED_TRACE(ids[0]);
    expect_recount(ids, types);
    expect_recount(ids, std::nullopt);
  }
}

// A poly count that is no integer leaves the walk to the scope's statements, which answer alike.
TEST_F(CollectionStatsOracleTest, ScopesTheWalkLeavesToTheStatementsAnswerThePlainRecount) {
  // Only even ids change, so whole and fractional counts stand side by side; a NULL count stays
  // NULL.
  sample::exec(lib.conn(), "UPDATE assets SET poly_count = poly_count + 0.5 WHERE id % 2 = 0");
  library::FilterDSL types;
  types.types = std::vector<std::string>{"Material", "Texture2D"};
  for (const auto& ids :
       {std::vector<std::string>{"all"}, {"system:trash"}, {"unsorted"}, {"favorites"}, {"big"}, {"c1", "c4", "big"}}) {
    SCOPED_TRACE(ids[0]);
    expect_recount(ids, types);
    expect_recount(ids, std::nullopt);
  }
}

}  // namespace
