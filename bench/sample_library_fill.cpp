/*
 * Fills a library database straight through SQL with projects, folder collections, tags, assets
 * and their links, so that no export has to be written and indexed first. All random choices come
 * from one generator in a fixed order, so adding, removing or moving a draw changes the rows that
 * follow it. The full-text triggers are dropped first, the rows go in under one transaction
 * together with the package sizes, and the search index is built after the commit. A project root
 * selects the extended form, which also writes a folder with pictures and a stub source for each
 * project; without one, rows point at placeholder previews or at missing paths.
 */
#include "sample_library_fill.hpp"

#include <fmt/format.h>

#include <fstream>
#include <random>

#include "db/content_sizes.hpp"
#include "db/fts.hpp"
#include "sample_exports.hpp"
#include "db/fts_recovery.hpp"
#include "db/statement.hpp"
#include "db/transaction.hpp"
#include "util/expected.hpp"

namespace orlix::sample {

namespace {

// Runs parallel to kPrefixes: one drawn index picks both the class and the name prefix. The draw
// is a literal below(6), and kWords is drawn with below(10), so changing a table's length means
// changing its draw too.
constexpr const char* kTypes[] = {"StaticMesh", "Material",     "Texture2D",
                                  "Blueprint",  "SkeletalMesh", "MaterialInstanceConstant"};
constexpr const char* kPrefixes[] = {"SM", "M", "T", "BP", "SK", "MI"};
constexpr const char* kWords[] = {"Wall", "Floor", "Door", "Tree", "Crate", "Lamp", "Chair", "Pipe", "Barrel", "Fence"};
// Must keep 64 characters, because id21 indexes it with a remainder of 64.
constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

// Writes the folder of one project of the extended form: its link data with the pictures the
// previews name and the stub source file. Answers the picture paths.
std::vector<std::string> write_project_folder(const std::filesystem::path& folder, int pictures) {
  namespace fs = std::filesystem;
  const fs::path previews = folder / "OrlixLinkData" / "Previews";
  fs::create_directories(previews);
  const fs::path stub = folder / kStubSource;
  // An output stream creates the file but not its folders, so the parent has to exist before the
  // stub is opened.
  fs::create_directories(stub.parent_path());
  std::ofstream(stub, std::ios::binary) << "\xC1\x83\x2A\x9E stub asset";
  std::vector<std::string> paths;
  std::vector<std::string> encoded;
  // Encoding is done once for eight variants and the bytes are reused: picture 10 gets variant 10
  // % 8 = 2.
  for (int v = 0; v < 8; ++v) encoded.push_back(picture_bytes("jpg", v));
  for (int i = 0; i < pictures; ++i) {
    const fs::path p = previews / fmt::format("P{:03}.jpg", i);
    const std::string& bytes = encoded[static_cast<std::size_t>(i % 8)];
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    paths.push_back(p.string());
  }
  return paths;
}

// Holds the single generator behind every random value. Each call advances it, so results depend
// on the order of calls as well as on the seed.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : rng_(seed) {}
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  // Gives 0 to n - 1. n must be above 0, since the remainder by zero is undefined.
  std::int64_t below(std::int64_t n) { return static_cast<std::int64_t>(rng_() % static_cast<std::uint64_t>(n)); }
  // 21 characters of 64 choices carry 126 random bits, so ids are used without a check for
  // duplicates.
  std::string id21() {
    std::string s(21, 'x');
    for (char& c : s) c = kAlphabet[rng_() % 64];
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

// Resets the statement after a successful run so that it can be bound and run for the next row. A
// failure returns before the reset, and the callers pass it on.
std::expected<void, std::string> run(db::Statement& st) {
  ORLIX_TRY(st.run());
  st.reset();
  return {};
}

}  // namespace

// The order matters: the extended form picks by asset position modulo the length, so asset 15
// takes entry 15 % 14 = 1, Material.
const std::vector<std::string_view> kCategoryClasses = {
    "Texture2D",          "Material",   "SoundWave",     "SkeletalMesh",  "AnimSequence",
    "LandscapeGrassType", "StaticMesh", "NiagaraSystem", "LevelSequence", "World",
    "WidgetBlueprint",    "Font",       "Blueprint",     "DataTable"};

// Needs at least one project, one tag name and a max_tags above 0, as each serves as a divisor. A
// positive folder_depth also needs a positive fan-out, or there would be no leaf to draw.
std::expected<FilledLibrary, std::string> fill_library(db::Connection& conn, const LibrarySpec& spec) {
  Draw draw(spec.seed);
  FilledLibrary out;

  // A project root takes precedence: preview_dir is then ignored and the pictures come from each
  // project's own folder.
  const bool extended = !spec.project_root.empty();
  std::vector<std::string> present_previews;
  if (!extended && !spec.preview_dir.empty()) {
    std::filesystem::create_directories(spec.preview_dir);
    for (int i = 0; i < 16; ++i) {
      const auto p = spec.preview_dir / fmt::format("preview{}.png", i);
      std::ofstream(p, std::ios::binary) << "png";
      present_previews.push_back(p.string());
    }
  }

  // The pass's triggers would rewrite each asset's index row once per tag and collection link;
  // the index is built once at the end instead.
  for (auto name : db::fts::kTriggerNames) ORLIX_TRY(conn.exec(fmt::format("DROP TRIGGER IF EXISTS {}", name)));

  auto tx = ORLIX_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  // The favorites and trash links below refer to these two ids; OR IGNORE keeps the rows of a
  // library that already has them.
  ORLIX_TRY(conn.exec(
      "INSERT OR IGNORE INTO collections (id, name, order_index, type, is_system, created_at, updated_at) VALUES "
      "('system:favorites', 'Favorites', -100, 'system', 1, 0, 0), ('system:trash', 'Trash', -99, 'system', 1, 0, 0)"));
  auto project = ORLIX_TRY(conn.prepare(
      "INSERT INTO projects (name, path, uuid, engine_version, indexed_at, asset_count) VALUES (?, ?, ?, '5.3', 1700000000, ?)"));
  auto collection = ORLIX_TRY(conn.prepare(
      "INSERT INTO collections (id, name, parent_id, order_index, type, is_system, created_at, updated_at) VALUES (?, ?, ?, 0, 'user', 0, 1700000000000, 1700000000000)"));
  // 26 placeholders serve 28 columns, since rating is fixed at 0 and description at NULL. The put
  // calls below must supply them in exactly this column order.
  auto asset = ORLIX_TRY(conn.prepare(
      "INSERT INTO assets ( project_id, name, path, asset_type, asset_class, top_level_folder, file_size_kb, "
      "uses_plugin_content, asset_group, preview_path, approx_size_x, approx_size_y, approx_size_z, "
      "dependency_paths_json, dependency_sizes_json, plugin_dependencies_json, type_data_json, created_at, "
      "size_bytes, total_size_bytes, poly_count, mtime, rating, source_rel_path, meta_dir_rel, preview_count, "
      "folder_structure, description ) VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, 0, ?, ?, ?, ?, NULL )"));
  auto tag = ORLIX_TRY(
      conn.prepare("INSERT INTO tags (name, tag_type, created_at, deleted) VALUES (?, ?, 1700000000000, 0)"));
  auto tag_link = ORLIX_TRY(conn.prepare("INSERT OR IGNORE INTO asset_tags (asset_id, tag_id) VALUES (?, ?)"));
  auto link = ORLIX_TRY(conn.prepare(
      "INSERT OR IGNORE INTO asset_collections (asset_id, collection_id, added_at) VALUES (?, ?, 1700000000000)"));

  std::vector<std::int64_t> tag_ids;
  for (int i = 0; i < spec.tag_names; ++i) {
    // Every third tag, starting with tag0, is custom; the others are auto.
    tag.bind(1, fmt::format("tag{}", i)).bind(2, i % 3 == 0 ? "custom" : "auto");
    ORLIX_TRY(run(tag));
    tag_ids.push_back(conn.last_insert_rowid());
  }

  // Rounds up, so the last project takes what is left: 10 assets over 3 projects give 4, 4 and 2.
  const std::int64_t per_project = (spec.assets + spec.projects - 1) / spec.projects;
  std::int64_t made = 0;
  // Stops once the assets run out, so fewer projects than asked may appear: 4 assets over 3
  // projects give 2 and 2, and no third.
  for (int p = 0; p < spec.projects && made < spec.assets; ++p) {
    const std::string name = fmt::format("Sample{}", p + 1);
    const std::int64_t count = std::min(per_project, spec.assets - made);
    std::string project_path = fmt::format("/projects/{}/{}.uproject", name, name);
    std::filesystem::path project_folder;
    if (extended) {
      project_folder = spec.project_root / name;
      // Replaces the previous project's list, so assets only name pictures in their own project's
      // folder.
      present_previews = write_project_folder(project_folder, spec.link_pictures);
      project_path = (project_folder / (name + ".uproject")).string();
      out.project_folders.push_back(project_folder);
    }
    project.bind(1, name).bind(2, project_path).bind(3, draw.id21()).bind(4, count);
    ORLIX_TRY(run(project));
    // Read before the root collection is inserted, because the next insert on this connection
    // changes the last row id.
    const std::int64_t project_id = conn.last_insert_rowid();
    out.project_ids.push_back(project_id);
    const std::string root = fmt::format("project-{}", project_id);
    collection.bind(1, root).bind(2, name).bind(3, nullptr);
    ORLIX_TRY(run(collection));

    // The folder tree: every path of `depth` levels, each level a collection under its parent.
    std::vector<std::pair<std::string, std::string>> leaves;  // folder structure, collection id
    // Each round replaces the level with its children, so only the deepest folders remain as
    // leaves. Depth 2 with fan-out 3 inserts 3 + 9 collections and leaves 9; depth 0 leaves the
    // root itself with an empty path.
    std::vector<std::pair<std::string, std::string>> level = {{"", root}};
    for (int d = 0; d < spec.folder_depth; ++d) {
      std::vector<std::pair<std::string, std::string>> next;
      for (const auto& [path, parent] : level)
        for (int k = 0; k < spec.folder_fan_out; ++k) {
          const std::string folder = fmt::format("F{}_{}", d, k);
          const std::string id = draw.id21();
          collection.bind(1, id).bind(2, folder).bind(3, parent);
          ORLIX_TRY(run(collection));
          next.emplace_back(path.empty() ? folder : path + "/" + folder, id);
        }
      level = std::move(next);
    }
    leaves = level;
    for (const auto& l : leaves) out.leaf_collections.push_back(l.second);

    for (std::int64_t i = 0; i < count; ++i, ++made) {
      const int type = static_cast<int>(draw.below(6));
      // Sets up search words of graded frequency: about 1 name in 10 holds the medium word, 1 in
      // 1000 also the rare one (0.1 × 0.01), and 9 in 10 the common one.
      const bool medium = draw.chance(0.1);
      std::string asset_name = fmt::format("{}_{}", kPrefixes[type], kWords[draw.below(10)]);
      if (medium && draw.chance(0.01)) asset_name += "_" + spec.rare;
      if (medium) asset_name += "_" + spec.medium;
      if (draw.chance(0.9)) asset_name += "_" + spec.common;
      asset_name += fmt::format("_{:03}", draw.below(1000));
      const bool filed = !draw.chance(spec.unfiled);
      // Drawn for unfiled assets as well, though they use neither its path nor its collection.
      const auto& leaf = leaves[static_cast<std::size_t>(draw.below(static_cast<std::int64_t>(leaves.size())))];
      const std::string folder = filed ? leaf.first : "";
      const bool nulls = draw.chance(spec.null_numbers);
      std::optional<std::string> preview;
      if (!draw.chance(spec.without_preview)) {
        // With no present pictures the short circuit skips the second draw, so such a run follows
        // a different sequence from one with pictures.
        if (present_previews.empty() || draw.chance(spec.missing_previews))
          preview = extended
                        ? (project_folder / "OrlixLinkData" / "Previews" / fmt::format("Gone{}.jpg", made)).string()
                        : fmt::format("/missing/{}/{}.png", name, made);
        else
          preview =
              present_previews[static_cast<std::size_t>(made % static_cast<std::int64_t>(present_previews.size()))];
      }
      const std::int64_t kb = 1 + draw.below(50000);
      int b = 0;
      // Binds the values to the next placeholders, left to right.
      auto put = [&](const auto&... values) { (asset.bind(++b, values), ...); };
      // Classes of the extended form follow the position, not a draw: one seed names the same
      // assets as the plain form with pictures.
      const std::string cls = extended ? std::string(
                                             kCategoryClasses[static_cast<std::size_t>(made) % kCategoryClasses.size()])
                                       : std::string(kTypes[type]);
      put(project_id, asset_name, fmt::format("/Game/{}/{}.{}", folder, asset_name, made));
      // The top folder is the first four characters of the path, F0_3 from F0_3/F1_1. This relies
      // on one-digit folder numbers, so on a fan-out of at most 10.
      put(cls, cls, filed ? leaf.first.substr(0, 4) : std::string("Game"));
      put(kb, 0, type < 2 ? "Meshes" : "Other", preview);
      put(10.0 + static_cast<double>(draw.below(5000)) / 10, 20.5, 3.25);
      if (spec.own_packages && !extended) {
        // Spreads assets over 1000 shared textures whose size depends only on their number, so
        // each package has one size everywhere: asset 1234 names T_234 with 64 + 234 = 298.
        const std::int64_t texture = made % 1000;
        put(fmt::format("[\"/Game/Shared/M_Base\",\"/Game/Shared/T_{}\"]", texture),
            fmt::format("{{\"/Game/Shared/M_Base\":12,\"/Game/Shared/T_{}\":{}}}", texture, 64 + texture), "[]",
            "{\"Triangles\":1200}");
      } else {
        put("[\"/Game/Shared/M_Base\"]", "{\"/Game/Shared/M_Base\":12}", "[]", "{\"Triangles\":1200}");
      }
      put(1700000000 + draw.below(1000000));
      if (nulls)
        put(nullptr, nullptr, nullptr, nullptr);
      else
        put(kb * 1024, kb * 2048, draw.below(200000), 1700000000000 + draw.below(100000000000));
      std::int64_t previews = 0;
      if (preview) {
        // Drawn in both forms, though only the plain one uses it, to keep their later draws in
        // step.
        const std::int64_t more = draw.below(3);
        // A row without a metadata folder knows only the one picture it names: the preview
        // list is read from that folder.
        previews = extended ? 1 : 1 + more;
      }
      if (extended)
        put(std::string(kStubSource), nullptr, previews, folder);
      else if (spec.own_packages)
        put(fmt::format("Content/{}{}{}_{}.uasset", folder, folder.empty() ? "" : "/", asset_name, made), folder,
            previews, folder);
      else
        put(nullptr, folder, previews, folder);
      ORLIX_TRY(run(asset));
      // Kept now, since the link inserts that follow may change the connection's last row id.
      const std::int64_t id = conn.last_insert_rowid();
      ++out.assets;
      const auto tags = 1 + draw.below(spec.max_tags);
      for (std::int64_t t = 0; t < tags; ++t) {
        tag_link.bind(1, id).bind(
            2, tag_ids[static_cast<std::size_t>(draw.below(static_cast<std::int64_t>(tag_ids.size())))]);
        ORLIX_TRY(run(tag_link));
        // Counts rows actually added: when a tag is drawn twice for one asset, the ignored insert
        // adds 0.
        out.tag_links += conn.changes();
      }
      // Can count without asking for changes, because the leaf, favorites and trash are three
      // different collections, each linked at most once per asset.
      auto add_link = [&](const std::string& c) -> std::expected<void, std::string> {
        link.bind(1, id).bind(2, c);
        ORLIX_TRY(run(link));
        ++out.collection_links;
        return {};
      };
      if (filed) ORLIX_TRY(add_link(leaf.second));
      if (draw.chance(spec.favorites)) ORLIX_TRY(add_link("system:favorites"));
      if (draw.chance(spec.trash)) ORLIX_TRY(add_link("system:trash"));
    }
  }
  // The package sizes, as the asset pass writes them after each batch.
  ORLIX_TRY(db::mend_content_sizes(conn));
  // The index is rebuilt from committed rows, so if the rebuild fails the call reports an error
  // but the rows stay.
  ORLIX_TRY(tx.commit());
  ORLIX_TRY(db::recreate_fts_index(conn));
  return out;
}

}  // namespace orlix::sample
