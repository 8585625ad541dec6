/*
 * Writes synthetic project trees to disk: a project file, an id file, JSON asset records in
 * several encodings, some of them deliberately broken, and small pictures. generate_exports runs
 * one ProjectWriter per project, and each asset then draws its kind, folders, path, record,
 * encoding and pictures in turn. The writers share one random generator and one clock by
 * reference, so the order of draws is part of the output: adding, removing or moving a draw
 * changes whatever is generated after it. The returned lists tell a caller which records exist and
 * which are malformed.
 */
#include "sample_exports.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

#include "paths/path_key.hpp"
#include "util/json.hpp"

namespace orlix::sample {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 16> kFolderWords = {
    "Props", "Architecture", "Foliage",  "Characters", "Vehicles", "FX",      "Materials", "Kitchen",
    "Hall",  "Exterior",     "Interior", "Rocks",      "Trees",    "Modular", "Decals",    "Lighting"};
// The last word is Cyrillic, so some names, paths and file names hold multi-byte UTF-8.
constexpr std::array<std::string_view, 20> kAssetWords = {
    "Chair", "Table", "Lamp",   "Door",   "Wall", "Rock", "Pine", "Barrel", "Crate", "Fence",
    "Stool", "Shelf", "Window", "Pillar", "Bush", "Car",  "Sign", "Bench",  "Stair", "Стілець"};
constexpr std::array<std::string_view, 14> kTagWords = {"wood",  "metal", "stone",   "modern", "old",
                                                        "red",   "blue",  "outdoor", "indoor", "large",
                                                        "small", "hero",  "prop",    "дерево"};

struct AssetKind {
  std::string_view type;
  std::string_view prefix;
  std::string_view group;
};
// record compares the type strings to choose the shape of Stats; a type it does not test for gets
// null.
constexpr std::array<AssetKind, 8> kKinds = {{{"StaticMesh", "SM_", "Meshes"},
                                              {"SkeletalMesh", "SK_", "Meshes"},
                                              {"Material", "M_", "Materials"},
                                              {"MaterialInstanceConstant", "MI_", "Materials"},
                                              {"Texture2D", "T_", "Textures"},
                                              {"Blueprint", "BP_", "Blueprints"},
                                              {"NiagaraSystem", "NS_", "Effects"},
                                              {"SoundWave", "SW_", "Audio"}}};

// Uses the raw output of mt19937_64, whose sequence the C++ standard fixes, instead of the
// standard distributions, whose results differ between library implementations.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  // [0, n)
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(engine_() % n); }
  // Both ends are included: between(1, 4) adds 0 to 3 to 1. With hi one below lo the span is zero,
  // and lo comes back without a draw.
  int between(int lo, int hi) { return lo + static_cast<int>(below(static_cast<std::size_t>(hi - lo + 1))); }
  // The top 53 bits scaled by 2^-53 give a value in [0, 1), so 0 never succeeds and 1 always does.
  // A number is drawn in either case.
  bool chance(double p) { return static_cast<double>(engine_() >> 11) * 0x1.0p-53 < p; }
  double real(double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(engine_() >> 11) * 0x1.0p-53); }
  template <class C>
  const auto& pick(const C& c) {
    // The container must not be empty, since below(0) returns 0 and would index past the end. The
    // result refers into the container.
    return c[below(c.size())];
  }
  std::uint64_t bits() { return engine_(); }

 private:
  std::mt19937_64 engine_;
};

void write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

void set_mtime(const fs::path& p, std::int64_t ms) {
  // Splits milliseconds into seconds and nanoseconds: 1700000000123 becomes 1700000000 s and
  // 123000000 ns. The time must not be negative, as a negative remainder is no valid nanosecond
  // count. Access and modification time are both set.
  const struct timespec t = {static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
  const struct timespec times[2] = {t, t};
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) throw std::runtime_error("cannot set the time of " + p.string());
}

// Puts a little-endian byte order mark first, then decodes each code point and writes it as one or
// two units. The input must be valid UTF-8; lead and continuation bytes are not checked. For
// example, D0 B4 gives (0x10 << 6) | 0x34 = 0x434, written as 34 04.
std::string utf16le(std::string_view utf8) {
  std::string out = "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp;
    int len;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if (b < 0xE0) {
      cp = b & 0x1F;
      len = 2;
    } else if (b < 0xF0) {
      cp = b & 0x0F;
      len = 3;
    } else {
      cp = b & 0x07;
      len = 4;
    }
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    auto unit = [&](std::uint32_t u) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    };
    // Code points above 0xFFFF need a surrogate pair: U+1F600 leaves 0xF600, whose upper ten bits
    // give D83D and lower ten bits DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// 16x16 pixels of one colour with a diagonal, rows top to bottom, RGB.
std::vector<unsigned char> pixels(int variant) {
  std::vector<unsigned char> rgb(16 * 16 * 3);
  // The remainder is taken before the offset is added, so for variants from 0 up the channels stay
  // within 40 to 239, 90 to 239 and 21 to 200. No byte wraps, and the white diagonal stands out
  // from the fill.
  const unsigned char r = static_cast<unsigned char>(40 + variant * 53 % 200);
  const unsigned char g = static_cast<unsigned char>(90 + variant * 31 % 150);
  const unsigned char b = static_cast<unsigned char>(200 - variant * 17 % 180);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      unsigned char* p = &rgb[static_cast<std::size_t>((y * 16 + x) * 3)];
      // Runs from top left to bottom right, so rows read in the wrong order would show the
      // opposite diagonal.
      const bool line = x == y;
      p[0] = line ? 255 : r;
      p[1] = line ? 255 : g;
      p[2] = line ? 255 : b;
    }
  return rgb;
}

void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
  // Low half first, which makes the whole value little-endian: 54 becomes 36 00 00 00.
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

std::string bmp_bytes(int variant) {
  const auto rgb = pixels(variant);
  const std::uint32_t row = 16 * 3;  // already a multiple of four
  std::string s = "BM";
  // 54 bytes of headers and 16 rows of 48 bytes, 822 in total. The size fields must follow any
  // change to the picture's dimensions.
  put32(s, 54 + row * 16);
  put32(s, 0);
  put32(s, 54);
  put32(s, 40);
  put32(s, 16);
  put32(s, 16);
  put16(s, 1);
  put16(s, 24);
  put32(s, 0);
  put32(s, row * 16);
  put32(s, 2835);
  put32(s, 2835);
  put32(s, 0);
  put32(s, 0);
  for (int y = 15; y >= 0; --y)  // bottom-up, BGR
    for (int x = 0; x < 16; ++x) {
      const unsigned char* p = &rgb[static_cast<std::size_t>((y * 16 + x) * 3)];
      s += static_cast<char>(p[2]);
      s += static_cast<char>(p[1]);
      s += static_cast<char>(p[0]);
    }
  return s;
}

std::string tga_bytes(int variant) {
  const auto rgb = pixels(variant);
  std::string s(18, '\0');
  s[2] = 2;  // uncompressed true colour
  // Width and height are 16-bit little-endian fields; only the low bytes are set and the zero fill
  // supplies the high ones.
  s[12] = 16;
  s[14] = 16;
  s[16] = 24;
  s[17] = 0x20;  // top-left origin
  // Channels are swapped to BGR, but unlike in the BMP the rows keep their order, because the
  // header declares a top-left origin.
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    s += static_cast<char>(rgb[i + 2]);
    s += static_cast<char>(rgb[i + 1]);
    s += static_cast<char>(rgb[i]);
  }
  return s;
}

std::string vips_bytes(const std::string& kind, int variant) {
  static std::once_flag started;
  // Starts libvips once even when several threads ask for pictures. If the start throws, the flag
  // stays unset and the next call tries again.
  std::call_once(started, [] {
    if (VIPS_INIT("orlix-sample-exports") != 0) throw std::runtime_error("libvips failed to start");
  });
  const auto rgb = pixels(variant);
  VipsImage* image = vips_image_new_from_memory_copy(rgb.data(), rgb.size(), 16, 16, 3, VIPS_FORMAT_UCHAR);
  if (image == nullptr) throw std::runtime_error(vips_error_buffer());
  void* buffer = nullptr;
  size_t length = 0;
  const std::string suffix = "." + kind;
  // The suffix selects the encoder, and the trailing nullptr ends the variable argument list.
  const int rc = vips_image_write_to_buffer(image, suffix.c_str(), &buffer, &length, "strip", TRUE, nullptr);
  // Released before the result is tested, so a failed encoding does not leak the image.
  g_object_unref(image);
  if (rc != 0) throw std::runtime_error(fmt::format("libvips cannot write {}: {}", kind, vips_error_buffer()));
  // The length is passed explicitly because encoded pictures contain zero bytes. The copy is made
  // before the buffer is freed.
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

// A handful of pictures per kind, encoded once.
const std::string& cached_picture(const std::string& kind, int variant) {
  // Guards cache.
  static std::mutex mutex;
  static std::map<std::pair<std::string, int>, std::string> cache;
  std::lock_guard lock(mutex);
  // Variants from 0 up fold onto eight: 11 shares the entry of 3.
  auto key = std::make_pair(kind, variant % 8);
  auto it = cache.find(key);
  // Encoding runs under the lock, so two threads never encode the same picture twice. If it
  // throws, nothing is stored.
  if (it == cache.end()) it = cache.emplace(key, picture_bytes(kind, variant % 8)).first;
  // The reference stays valid after the lock is released, because map nodes do not move and no
  // entry is erased.
  return it->second;
}

// One malformed text of the given way, from a good record text.
std::string broken(int way, const Json& good, Random& rng) {
  // The text ends in a closing brace. Several ways below cut that last character off, append
  // another member and close the object again.
  const std::string text = good.dump(1, '\t');
  Json copy = good;
  switch (way) {
    case 0: return text.substr(0, text.size() / 2);  // caught mid-write
    case 1: copy.erase("Path"); return copy.dump(1, '\t');
    case 2: copy["FileSizeKB"] = "12"; return copy.dump(1, '\t');
    // A complete record followed by a stray brace.
    case 3: return text + "\n}";
    // Repeats a key with a number beyond the range of a double.
    case 4: return text.substr(0, text.size() - 1) + ",\n\t\"FileSizeKB\": 1e400\n}";
    // The syntax is intact, but the key Name appears twice.
    case 5: return text.substr(0, text.size() - 1) + ",\n\t\"Name\": \"Again\"\n}";
    case 6: {  // an unpaired surrogate in UTF-16
      std::string u = utf16le(text);
      // Six bytes are the mark and the first two units, so the lone D800 lands between whole
      // units. The explicit length of 2 is needed because its first byte is zero.
      return u.substr(0, 6) + std::string("\x00\xD8", 2) + u.substr(6);
    }
    case 7: return "\xFE\xFF" + text;  // big-endian mark: not UTF-8
    case 8: return std::string(1, '\0') + text;
    case 9:
      // The 200 brackets are balanced, which leaves the nesting depth as what sets this text
      // apart.
      return text.substr(0, text.size() - 1) + ",\n\t\"Deep\": " + std::string(200, '[') + std::string(200, ']') +
             "\n}";
    case 10: return "";
    default:
      // Reached for way 11: a repeated key whose value is written with a fraction, such as 42.0.
      return text.substr(0, text.size() - 1) + ",\n\t\"TotalContentSizeKB\": " + std::to_string(rng.between(1, 99)) +
             ".0\n}";
  }
}

// Keeps references to the spec, generator and clock, which must outlive it. The key and path lists
// grow during write, so each project gets a new writer.
class ProjectWriter {
 public:
  ProjectWriter(const ExportSpec& spec, Random& rng, std::int64_t& clock) : spec_(spec), rng_(rng), clock_(clock) {}

  GeneratedProject write(const fs::path& folder, const std::string& name) {
    GeneratedProject out;
    fs::create_directories(folder);
    out.uproject = folder / (name + ".uproject");
    // Doubled braces are fmt's escape for literal ones.
    put(out.uproject, fmt::format("{{\n\t\"FileVersion\": 3,\n\t\"EngineAssociation\": \"5.{}\",\n\t\"Category\": "
                                  "\"\",\n\t\"Description\": \"\",\n\t\"Plugins\": [\n\t\t{{\n\t\t\t\"Name\": "
                                  "\"OrlixLink\",\n\t\t\t\"Enabled\": true\n\t\t}}\n\t]\n}}\n",
                                  rng_.between(1, 4)));
    out.link_data = folder / "OrlixLinkData";
    fs::create_directories(out.link_data);
    put(out.link_data / "orlix_id.json",
        fmt::format("{{\"ProjectId\": \"{:016x}{:016x}\"}}", rng_.bits(), rng_.bits()));

    // The running index keeps the keys distinct even when the folder draws repeat.
    for (int i = 0; i < spec_.shared_dependency_keys; ++i)
      shared_keys_.push_back(
          fmt::format("Content/Shared/{}{}/M_Base_{:03}.uasset", rng_.pick(kFolderWords), rng_.below(3), i));
    // Holds normalised path keys, so records whose paths share a key count as one asset.
    std::set<std::string> keys;
    for (int i = 0; i < spec_.assets; ++i) write_asset(folder, i, out, keys);
    out.distinct_assets = keys.size();
    return out;
  }

 private:
  // Every file gets a time from the generator's clock, so one seed gives one tree, times included.
  void put(const fs::path& p, std::string_view bytes) {
    write_bytes(p, bytes);
    // Set after writing, since the write itself would change the time.
    set_mtime(p, clock_);
  }

  std::string folder_structure() {
    const int levels = rng_.between(1, std::max(1, spec_.depth));
    std::string s;
    for (int level = 0; level < levels; ++level) {
      const std::size_t choice = rng_.below(static_cast<std::size_t>(std::max(1, spec_.fan_out)));
      if (!s.empty()) s += '/';
      // The shift by level varies the words between depths: choice 14 at level 1 gives (14 + 5) %
      // 16 = 3, "Characters".
      s += kFolderWords[(choice + static_cast<std::size_t>(level) * 5) % kFolderWords.size()];
      // Choices past the word list carry their number, so at the top level choice 18 becomes
      // "Foliage18" and stays apart from choice 2, "Foliage".
      if (choice >= kFolderWords.size()) s += std::to_string(choice);
    }
    return s;
  }

  std::vector<std::string> some_tags(int most) {
    std::vector<std::string> tags;
    const int n = rng_.between(0, most);
    // Words are drawn with replacement, so a list can hold the same tag twice.
    for (int i = 0; i < n; ++i) tags.emplace_back(rng_.pick(kTagWords));
    return tags;
  }

  Json record(const std::string& name, const std::string& path, const AssetKind& kind, const std::string& folders,
              const std::string& source) {
    Json r = Json::object();
    r["Name"] = name;
    r["Path"] = path;
    r["AssetType"] = kind.type;
    r["AssetClass"] = kind.type;
    // Without a slash find returns npos, and the whole string is the top folder.
    r["TopLevelFolder"] = folders.substr(0, folders.find('/'));
    r["FileSizeKB"] = rng_.between(1, 80'000);
    if (kind.type == "StaticMesh" || kind.type == "SkeletalMesh") {
      const int triangles = rng_.between(0, 250'000);
      r["Stats"] = Json{{"Triangles", triangles},
                        {"Vertices", triangles / 2 + rng_.between(3, 99)},
                        {"LODs", rng_.between(1, 6)},
                        {"Materials", rng_.between(1, 8)},
                        {"Nanite", rng_.chance(0.3)}};
    } else if (kind.type == "Texture2D") {
      const int size = 1 << rng_.between(6, 12);
      r["Stats"] = Json{{"Width", size}, {"Height", size}, {"Format", "BC7"}};
    } else if (kind.type == "Blueprint") {
      r["Stats"] = Json{{"TotalTrianglesInBP", rng_.between(0, 90'000)}, {"Components", rng_.between(1, 40)}};
    } else {
      r["Stats"] = nullptr;
    }
    r["TotalContentSizeKB"] = rng_.between(1, 200'000);
    r["UsesPluginContent"] = rng_.chance(0.1);
    // The second test runs only when the first fails, so its chance is rescaled: with array_tags
    // 0.2 and object_tags 0.4 it uses 0.4 / 0.8 = 0.5, which is 0.4 of all records. The lower
    // bound avoids dividing by zero when array_tags is 1.
    if (rng_.chance(spec_.array_tags)) {
      r["tags"] = some_tags(4);
    } else if (rng_.chance(spec_.object_tags / std::max(1e-9, 1 - spec_.array_tags))) {
      Json lists = Json::object();
      lists["auto"] = some_tags(3);
      if (rng_.chance(0.5)) lists["ai"] = some_tags(2);
      if (rng_.chance(0.5)) lists["custom"] = some_tags(2);
      r["tags"] = lists;
    } else {
      r["tags"] = nullptr;
    }
    Json deps = Json::array();
    Json sizes = Json::object();
    const int dependencies = rng_.between(0, 6);
    for (int d = 0; d < dependencies && !shared_keys_.empty(); ++d) {
      const std::string& key = rng_.pick(shared_keys_);
      // Drops the 8 characters of "Content/" and the 7 of ".uasset":
      // Content/Shared/Props1/M_Base_004.uasset becomes /Game/Shared/Props1/M_Base_004. A key
      // drawn twice is listed twice here but has one entry in sizes, holding the later value.
      deps.push_back("/Game/" + key.substr(8, key.size() - 8 - 7));
      sizes[key] = rng_.chance(0.5) ? Json(rng_.between(1, 5000)) : Json(rng_.real(0.5, 900.0));
    }
    r["ContentDependencies"] = deps;
    r["SourceFile"] = source.empty() ? Json(nullptr) : Json(source);
    r["Group"] = rng_.chance(0.2) ? Json("") : Json(kind.group);
    r["FolderStructure"] = folders;
    r["DependencySizesKB"] = sizes;
    r["PluginDependencies"] = rng_.chance(0.1) ? Json::array({"Water", "Foliage"}) : Json::array();
    if (rng_.chance(0.1))
      r["APPROX_SIZE"] = Json::array({rng_.real(1, 900), rng_.real(1, 900), rng_.real(1, 900)});
    else
      r["APPROX_SIZE"] = Json{{"X", rng_.real(1, 900)}, {"Y", rng_.real(1, 900)}, {"Z", rng_.real(1, 900)}};
    return r;
  }

  // The record as a positional array of its 17 members.
  static Json as_array(const Json& r) {
    Json a = Json::array();
    // The position is the only thing that identifies a value in this form, so the order must not
    // change.
    for (const char* key : {"Name", "Path", "AssetType", "AssetClass", "TopLevelFolder", "FileSizeKB", "Stats",
                            "TotalContentSizeKB", "UsesPluginContent", "tags", "ContentDependencies", "SourceFile",
                            "Group", "FolderStructure", "DependencySizesKB", "PluginDependencies", "APPROX_SIZE"})
      a.push_back(r.contains(key) ? r.at(key) : Json(nullptr));
    return a;
  }

  // `Path` in other letter case (another asset to the indexer) or with backslashes (the same one).
  std::string variant_of(const std::string& path) {
    std::string v = path;
    // Only ASCII letters change; the bytes of multi-byte characters fall outside both ranges. The
    // result can equal the input if no draw succeeds.
    for (char& c : v) {
      if (c == '/' && rng_.chance(0.5))
        c = '\\';
      else if (c >= 'a' && c <= 'z' && rng_.chance(0.3))
        c = static_cast<char>(c - 'a' + 'A');
      else if (c >= 'A' && c <= 'Z' && rng_.chance(0.3))
        c = static_cast<char>(c - 'A' + 'a');
    }
    return v;
  }

  void write_pictures(const fs::path& folder, const std::string& name, bool main_preview) {
    if (spec_.previews <= 0) return;
    // With a main preview at least one picture is written; without one there may be none.
    const int count = rng_.between(main_preview ? 1 : 0, spec_.previews);
    std::vector<std::string> main_kinds, all_kinds;
    for (const auto& k : spec_.kinds) {
      all_kinds.push_back(k);
      if (k != "webp") main_kinds.push_back(k);
    }
    for (int p = 0; p < count; ++p) {
      std::string kind;
      std::string file;
      // The main preview bears the asset's bare name, the others a _view suffix. If webp is the
      // only kind, the first picture also gets the suffix.
      if (p == 0 && main_preview && !main_kinds.empty()) {
        kind = rng_.pick(main_kinds);
        file = name + "." + kind;
      } else if (!main_preview) {
        kind = "webp";  // never chosen as the main preview
        file = fmt::format("{}_view{}.webp", name, p);
      } else {
        kind = rng_.pick(all_kinds);
        file = fmt::format("{}_view{}.{}", name, p, kind);
      }
      put(folder / file, cached_picture(kind, static_cast<int>(rng_.below(8))));
    }
  }

  void write_asset(const fs::path& project_folder, int index, GeneratedProject& out, std::set<std::string>& keys) {
    const AssetKind& kind = rng_.pick(kKinds);
    const std::string folders = folder_structure();
    const std::string name = fmt::format("{}{}_{:05}", kind.prefix, rng_.pick(kAssetWords), index);
    std::string path = "/Game/" + folders + "/" + name;
    // Reuses the path of an earlier valid record, while the folder and file keep this asset's own
    // name, so two files can describe the same asset. The first asset has nothing to reuse.
    if (!written_paths_.empty() && rng_.chance(spec_.path_variants)) path = variant_of(rng_.pick(written_paths_));
    std::string source;
    if (rng_.chance(spec_.source_files)) {
      source = "Content/" + folders + "/" + name + ".uasset";
      const fs::path stub = project_folder / source;
      fs::create_directories(stub.parent_path());
      put(stub, "\xC1\x83\x2A\x9E stub asset");
    }
    const Json good = record(name, path, kind, folders, source);
    const bool is_malformed = rng_.chance(spec_.malformed);
    const bool main_preview = !rng_.chance(spec_.no_main_preview);

    std::string bytes;
    if (is_malformed) {
      // The bound of 12 matches ways 0 to 11 in broken and must grow with them.
      bytes = broken(static_cast<int>(rng_.below(12)), good, rng_);
    } else {
      const std::string text = rng_.chance(0.02) ? as_array(good).dump(1, '\t') : good.dump(1, '\t');
      // UTF-16 is tested first, so the mark applies only to the remainder: utf16 0.1 and bom 0.5
      // put a UTF-8 mark on 45% of the valid records, one in five of those doubled.
      if (rng_.chance(spec_.utf16))
        bytes = utf16le(text);
      else if (rng_.chance(spec_.bom))
        bytes = (rng_.chance(0.2) ? "\xEF\xBB\xBF\xEF\xBB\xBF" : "\xEF\xBB\xBF") + text;
      else
        bytes = text;
    }

    const fs::path folder = out.link_data / folders / name;
    fs::create_directories(folder);
    // Pictures take the clock before it advances, so they are always older than their record.
    write_pictures(folder, name, main_preview);
    const fs::path file = folder / (name + ".json");
    if (spec_.write_then_rename) {
      fs::path temp = file;
      temp += ".tmp";
      write_bytes(temp, bytes);
      // Source and target share a folder, so the rename shows readers the complete record under
      // its final name, never a partial one.
      fs::rename(temp, file);
    } else {
      write_bytes(file, bytes);
    }
    clock_ += spec_.ms_mtimes ? 1 + static_cast<std::int64_t>(rng_.below(7)) : 1000;
    // Without millisecond times the file gets a whole second, while the clock keeps its remainder:
    // 1700000001250 is set as 1700000001000.
    set_mtime(file, spec_.ms_mtimes ? clock_ : clock_ / 1000 * 1000);

    out.records.push_back(file);
    if (is_malformed) {
      out.malformed.push_back(file);
      // A malformed record stays in records too, but its path is neither reused for variants nor
      // counted as a distinct asset.
      return;
    }
    written_paths_.push_back(path);
    keys.insert(paths::asset_path_key(path));
  }

  const ExportSpec& spec_;
  Random& rng_;
  std::int64_t& clock_;
  std::vector<std::string> shared_keys_;
  std::vector<std::string> written_paths_;
};

}  // namespace

// BMP and TGA are assembled by hand and never start libvips; an unknown kind throws.
std::string picture_bytes(const std::string& kind, int variant) {
  if (kind == "bmp") return bmp_bytes(variant);
  if (kind == "tga") return tga_bytes(variant);
  if (kind == "jpg" || kind == "png" || kind == "webp") return vips_bytes(kind, variant);
  throw std::invalid_argument("no picture of kind " + kind);
}

std::vector<GeneratedProject> generate_exports(const fs::path& root, const ExportSpec& spec) {
  // One generator and clock serve every project in turn, so changing the asset count also changes
  // the projects after the first.
  Random rng(spec.seed);
  std::int64_t clock = spec.base_mtime_ms;
  std::vector<GeneratedProject> projects;
  for (int p = 0; p < spec.projects; ++p) {
    const std::string name = fmt::format("Sample{}", p + 1);
    projects.push_back(ProjectWriter(spec, rng, clock).write(root / name, name));
  }
  return projects;
}

}  // namespace orlix::sample
