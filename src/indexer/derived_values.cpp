/*
 * Works out the stored values of an asset from its metadata record and the files beside it, and
 * writes its tag links. For pictures, a folder is listed into FolderPictures, PictureFinder groups
 * that listing by stem, and each record of the folder is then answered by a lookup; asset_pictures
 * does all three steps for a single record. For tags, upsert_asset_tags finds or creates each tag
 * and links it on the caller's connection, with an optional memo that carries tag ids from one
 * asset to the next.
 */
#include "indexer/derived_values.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <limits>
#include <span>

#include "db/connection.hpp"
#include "db/statement.hpp"
#include "db/transaction.hpp"
#include "paths/path_key.hpp"
#include "paths/path_utils.hpp"
#include "registry/registration.hpp"
#include "util/clock.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace orlix::indexer {
namespace {

namespace fs = std::filesystem;

// Main-preview extensions in the order they are preferred; webp is counted but never chosen.
constexpr std::array<std::string_view, 5> kMainExtensions = {"jpg", "jpeg", "png", "bmp", "tga"};
// Callers only test whether an extension is in this list; the place in it has no meaning, unlike
// in kMainExtensions.
constexpr std::array<std::string_view, 6> kCountedExtensions = {"jpg", "jpeg", "png", "webp", "bmp", "tga"};

// The extension after the last dot, ASCII letters lower-cased (a name's case never depends on
// the user's locale); empty when the name has none.
std::string lower_extension(std::string_view name) {
  // "Rock.Old.PNG" gives "png". A name that only begins with a dot, such as ".png", counts as
  // having no extension.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// The place of the extension in the list, where a smaller number is preferred, or -1. The
// comparison is exact, so callers pass the result of lower_extension.
int rank_of(std::string_view ext, std::span<const std::string_view> list) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == ext) return static_cast<int>(i);
  return -1;
}

// Whether a listed entry is a file, links followed; none when it cannot be told.
std::optional<bool> is_file_entry(const fs::path& folder, const dirent& entry) {
  // The type in the directory entry spares a stat call for plain files and folders. Links, and
  // file systems that do not report a type, need the stat below, which follows links.
  if (entry.d_type == DT_REG) return true;
  if (entry.d_type == DT_DIR) return false;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  // A link whose target is gone ends here. Callers treat the missing answer as "not a file".
  if (::stat((folder / entry.d_name).c_str(), &st) != 0) return std::nullopt;
  return S_ISREG(st.st_mode);
}

// Every entry of a folder but "." and ".."; false when it cannot be listed.
template <class Fn>
bool list_folder(const fs::path& folder, Fn&& fn) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  // The entry is valid only until the next readdir on this folder, so `fn` must copy whatever it
  // wants to keep.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    fn(*entry);
  }
  ::closedir(dir);
  return true;
}

}  // namespace

// A key with an unsuitable value is passed over, not taken as zero: {"Triangles": 12.5,
// "Vertices": 300} gives 300. An integer 0 does end the search, so {"Triangles": 0, "Vertices":
// 300} gives 0.
std::int64_t poly_count_from_json(const std::optional<Json>& stats) {
  if (!stats || !stats->is_object()) return 0;
  for (const char* key : {"Triangles", "TotalTrianglesInBP", "Vertices"}) {
    auto it = stats->find(key);
    if (it == stats->end()) continue;
    // is_number_integer is also true for unsigned values, so those are left to the range check
    // below; reading a large one as signed would change its value.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    // The reader keeps non-negative integers above the signed range as unsigned.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<std::int64_t>(it->get<std::uint64_t>());
  }
  return 0;
}

// Compares whole path names instead of text, so "/p/GameOld" does not count as lying inside
// "/p/Game". With the project folder "/p/Game", "/p/Game/OrlixLinkData/Rocks/a.json" gives
// "OrlixLinkData/Rocks". The work is purely on the text of the paths: links and ".." are not
// resolved. A record lying directly in the project folder gives an empty string.
std::expected<std::string, std::string> compute_meta_dir_rel(const std::string& json_path,
                                                             const std::string& uproject_path) {
  auto project_folder = registry::project_folder_of(uproject_path);
  if (!project_folder) return std::unexpected(std::string("Invalid project path: no parent directory"));
  const fs::path meta_folder = fs::path(json_path).parent_path();
  if (meta_folder.empty()) return std::unexpected(std::string("Invalid JSON path: no parent directory"));

  // Empty parts are dropped because a trailing slash yields one, which would otherwise break the
  // prefix comparison.
  auto names = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p)
      if (!part.empty()) out.push_back(part.string());
    return out;
  };
  const auto base = names(fs::path(*project_folder));
  const auto inner = names(meta_folder);
  // The size test must come first: std::equal walks the full length of `base` and would read past
  // the end of a shorter `inner`.
  if (inner.size() < base.size() || !std::equal(base.begin(), base.end(), inner.begin()))
    return std::unexpected(fmt::format("Failed to compute relative path: prefix not found (json: {}, project: {})",
                                       json_path, uproject_path));
  std::string rel;
  for (std::size_t i = base.size(); i < inner.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel += inner[i];
  }
  // Invalid UTF-8 is replaced after the names are joined, and the result then has its backslashes
  // turned into "/", including one inside a name.
  rel = utf8::lossy_per_invalid_part(rel);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

// The extension is tested before the file type, so a stat can be needed only for names that look
// like pictures. A webp file is added with rank -1, which counts it but keeps it from being
// chosen.
void add_picture_entry(FolderPictures& listing, const std::string& folder, const dirent& entry) {
  const std::string_view name = entry.d_name;
  const std::string ext = lower_extension(name);
  if (rank_of(ext, kCountedExtensions) < 0) return;
  const auto file = is_file_entry(fs::path(folder), entry);
  if (!file || !*file) return;
  listing.pictures.push_back({std::string(name), rank_of(ext, kMainExtensions)});
}

FolderPictures list_folder_pictures(const std::string& folder) {
  FolderPictures listing;
  listing.listed = list_folder(fs::path(folder),
                               [&](const dirent& entry) { add_picture_entry(listing, folder, entry); });
  return listing;
}

// Counts every picture of the listing, then files those with a main-preview extension under a key
// made from their stem, so that `find` need not walk the folder again. The strings are copied, so
// the listing may go once this returns.
PictureFinder::PictureFinder(const FolderPictures& listing) : listed_(listing.listed) {
  for (const auto& picture : listing.pictures) {
    if (count_ < std::numeric_limits<std::uint32_t>::max()) ++count_;
    const int rank = picture.main_rank;
    if (rank < 0) continue;
    const std::string_view name = picture.name;
    const std::string_view stem = name.substr(0, name.rfind('.'));
    // Compared in the name's own letter case: "Rock.JPG" has rank 0 like "Rock.jpg" but is not an
    // exact match. The rank was found through an extension, so the name is known to hold a dot and
    // the cut is in range.
    const bool exact_extension = name.substr(stem.size() + 1) == kMainExtensions[static_cast<std::size_t>(rank)];
    // Names are compared byte by byte, so "B.jpg" comes before "a.jpg". The result does not depend
    // on the order in which the folder was listed.
    if (!first_main_ || name < *first_main_) first_main_ = picture.name;
    by_stem_key_[paths::project_path_key(std::string(stem))].push_back(
        {rank, picture.name, std::string(stem), exact_extension});
  }
}

// The record must lie in the folder the listing was made from; this is not checked, and the chosen
// name is simply joined to the record's own folder. A stem that is not valid UTF-8 gets no preview
// and a count of 0.
AssetPictures PictureFinder::find(const std::string& json_path) const {
  const fs::path path(json_path);
  const fs::path folder = path.parent_path();
  const std::string stem = path.stem().string();
  if (folder.empty() || !utf8::is_valid(stem) || !listed_) return {};

  // The best picture named like the record, exactly or but for letter case: (extension rank,
  // name), smaller is better; else the folder's first picture by name.
  using Candidate = std::pair<int, std::string_view>;
  // The candidates hold views of names stored in by_stem_key_, which stays unchanged during this
  // const call.
  std::optional<Candidate> exact, named;
  auto offer = [](std::optional<Candidate>& slot, Candidate c) {
    if (!slot || c < *slot) slot = c;
  };
  if (auto it = by_stem_key_.find(paths::project_path_key(stem)); it != by_stem_key_.end()) {
    // Exactness outweighs the extension order. For "Rock.json" beside "Rock.png" and "rock.jpg",
    // the png goes to `exact` with rank 2 and the jpg to `named` with rank 0, and the png is
    // chosen. Rank decides only between candidates in the same slot.
    for (const auto& c : it->second) offer(c.stem == stem && c.exact_extension ? exact : named, {c.rank, c.name});
  }
  std::optional<std::string_view> chosen;
  if (exact)
    chosen = exact->second;
  else if (named)
    chosen = named->second;
  else if (first_main_)
    chosen = *first_main_;
  // A folder with nothing but webp pictures ends here, so its count is reported as 0 too.
  if (!chosen) return {};
  return {paths::normalize_path_for_storage((folder / *chosen).string()), count_};
}

// Arranges the whole listing for a single lookup. For many records of one folder, build one
// PictureFinder and call `find` on it.
AssetPictures pictures_from(const std::string& json_path, const FolderPictures& listing) {
  return PictureFinder(listing).find(json_path);
}

// Makes the same checks as `find` before listing, so that a record which would get nothing anyway
// does not cost a folder read.
AssetPictures asset_pictures(const std::string& json_path) {
  const fs::path path(json_path);
  if (path.parent_path().empty() || !utf8::is_valid(path.stem().string())) return {};
  return pictures_from(json_path, list_folder_pictures(path.parent_path().string()));
}

std::optional<std::string> find_asset_preview(const std::string& json_path) {
  return asset_pictures(json_path).main_preview;
}

// Counts without keeping names. Unlike the count in AssetPictures, it does not depend on a main
// preview: a folder with two webp files gives 2 here and 0 there.
std::uint32_t count_preview_images(const std::string& folder) {
  std::uint32_t count = 0;
  const fs::path dir(folder);
  list_folder(dir, [&](const dirent& entry) {
    if (rank_of(lower_extension(entry.d_name), kCountedExtensions) < 0) return;
    const auto file = is_file_entry(dir, entry);
    if (file && *file && count < std::numeric_limits<std::uint32_t>::max()) ++count;
  });
  return count;
}

std::vector<std::string> plugin_dependency_tags(const std::vector<std::string>& plugins) {
  std::vector<std::string> tags;
  tags.reserve(plugins.size());
  for (const auto& name : plugins) tags.push_back("plugin:" + name);
  return tags;
}

std::expected<void, std::string> upsert_asset_tags(db::Connection& conn, std::int64_t asset_id,
                                                   const AssetTagLists& tags, TagMemo* memo) {
  // The tag's id, or none when it must not be linked; remembered when there is a memo.
  auto find_or_create = [&](const std::string& name,
                            std::string_view type) -> std::expected<std::optional<std::int64_t>, std::string> {
    std::optional<std::int64_t> tag_id;
    {
      // Most of the flow below is for a tag not found here; an existing one is answered by this
      // single statement.
      auto st = conn.prepare("SELECT id, deleted FROM tags WHERE name = ? AND tag_type = ?");
      if (!st) return std::unexpected(fmt::format("Failed to fetch tag {}: {}", name, st.error()));
      st->bind(1, name).bind(2, type);
      auto row = st->step();
      if (!row) return std::unexpected(fmt::format("Failed to fetch tag {}: {}", name, row.error()));
      if (*row) {
        // A NULL in `deleted` counts as not deleted, since the value must be an integer 1 to ban
        // the tag.
        if (st->column_type(1) == db::ColumnType::Integer && st->column_int64(1) == 1) {
          log::out("[Indexer] 🛡️ Ignored banned tag: '{}' ({})", name, type);
          return std::nullopt;
        }
        return st->column_int64(0);
      }
    }
    {
      // OR IGNORE lets a conflicting row that appeared since the lookup stand instead of failing.
      auto st = conn.prepare("INSERT OR IGNORE INTO tags (name, tag_type, created_at, deleted) VALUES (?, ?, ?, 0)");
      if (!st) return std::unexpected(fmt::format("Failed to insert tag {}: {}", name, st.error()));
      st->bind(1, name).bind(2, type).bind(3, clock::unix_millis());
      if (auto r = st->run(); !r) return std::unexpected(fmt::format("Failed to insert tag {}: {}", name, r.error()));
    }
    {
      // The id is read back by name and type because an ignored insert creates no row whose id
      // could be asked for.
      auto st = conn.prepare("SELECT id FROM tags WHERE name = ? AND tag_type = ?");
      // Binds and steps in one expression, and turns a failed prepare into the same error type, so
      // that one check below covers both.
      std::expected<bool, std::string> row = st ? (st->bind(1, name).bind(2, type), st->step())
                                                : std::expected<bool, std::string>(std::unexpected(st.error()));
      if (!row || !*row) {
        const std::string cause = row ? "Query returned no rows" : row.error();
        log::err("[Indexer] ⚠️ Tag '{}' ({}) not found after INSERT OR IGNORE (race condition?): {}", name, type,
                 cause);
        return std::unexpected(fmt::format("Tag '{}' ({}) not found after INSERT OR IGNORE: {}", name, type, cause));
      }
      tag_id = st->column_int64(0);
    }
    {
      // Another writer may have deleted the tag between the statements.
      auto st = conn.prepare("SELECT deleted FROM tags WHERE id = ?");
      std::expected<bool, std::string> row = st ? (st->bind(1, *tag_id), st->step())
                                                : std::expected<bool, std::string>(std::unexpected(st.error()));
      // A failed or empty read is handled like a deletion: the tag is skipped and the remaining
      // names go on.
      if (!row || !*row || (st->column_type(0) == db::ColumnType::Integer && st->column_int64(0) == 1)) {
        log::out("[Indexer] 🛡️ Tag '{}' ({}) was deleted by another thread, skipping", name, type);
        return std::nullopt;
      }
    }
    return tag_id;
  };

  // Links one name, asking the memo first. A remembered "none" means the tag must not be linked,
  // which is a success without a link, not an error.
  auto link_one = [&](const std::string& name, std::string_view type) -> std::expected<void, std::string> {
    std::optional<std::int64_t> tag_id;
    // Without a memo this is a placeholder iterator; the test below checks `memo` first and so
    // never compares it.
    auto known = memo ? memo->known_.find({name, std::string(type)}) : decltype(memo->known_)::iterator{};
    if (memo && known != memo->known_.end()) {
      tag_id = known->second;
      if (!tag_id) log::out("[Indexer] 🛡️ Ignored banned tag: '{}' ({})", name, type);
    } else {
      tag_id = ORLIX_TRY(find_or_create(name, type));
      // Skipped tags are remembered as well, so the next asset does not query them again. Errors
      // are not, because ORLIX_TRY has returned by then.
      if (memo) memo->known_.emplace(std::make_pair(name, std::string(type)), tag_id);
    }
    if (!tag_id) return {};
    auto st = conn.prepare("INSERT OR IGNORE INTO asset_tags (asset_id, tag_id) VALUES (?, ?)");
    if (!st) return std::unexpected(fmt::format("Failed to link tag {}: {}", name, st.error()));
    st->bind(1, asset_id).bind(2, *tag_id);
    if (auto r = st->run(); !r) return std::unexpected(fmt::format("Failed to link tag {}: {}", name, r.error()));
    return {};
  };

  // Points at the caller's lists instead of copying them. The same name in two lists makes two
  // tags, since the type is part of the lookup.
  const std::pair<const std::optional<std::vector<std::string>>*, std::string_view> lists[] = {
      {&tags.auto_tags, "auto"}, {&tags.ai, "ai"}, {&tags.custom, "custom"}};
  for (const auto& [list, type] : lists) {
    // An unset list is passed over like an empty one; neither removes existing links.
    if (!*list) continue;
    for (const auto& name : **list) ORLIX_TRY(link_one(name, type));
  }
  return {};
}

}  // namespace orlix::indexer
