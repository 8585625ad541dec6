/*
 * Turns one exporter JSON file into an `OrlixAsset`, and parts of such a record back into JSON
 * text. A file is opened without blocking, read whole into a per-thread buffer, brought to UTF-8
 * and walked once by `RecordReader`, which moves values from a strict cursor into the record's
 * fields. Errors travel in two ways: the file and decoding steps return them, while the reader's
 * methods answer false and leave the message in the cursor for `parse_exporter_bytes` to collect.
 * The buffer serves the thread's next file too, so the reader copies strings into the record.
 */
#include "indexer/orlix_asset.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.hpp"
#include "util/json_text.hpp"
#include "util/strict_json.hpp"
#include "util/utf8.hpp"

namespace orlix::indexer {
namespace {

using strict_json::Cursor;
using strict_json::Kind;

// Deeper nesting than this is refused: no record comes near it, and it bounds the reader.
constexpr int kMaxDepth = 127;
// The byte order mark in its three-byte UTF-8 form.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Without blocking: a FIFO or device named like a record must never hold the pass.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

std::string os_message(int error) { return std::error_code(error, std::generic_category()).message(); }

// The file's bytes in `buffer`, which keeps its size from one file to the next: it is only
// written, never cleared or filled first. Answers the bytes read, at the buffer's start.
// `fd` is the file just opened (`kOpenFlags`), or below zero with errno telling why not.
std::expected<std::string_view, std::string> read_bytes(platform::UniqueFd fd, std::string& buffer) {
  if (fd.get() < 0) return std::unexpected("Failed to open file: " + os_message(errno));
  struct stat st {};
  // The checks use the open descriptor, not the path, so they apply to the very file that is read.
  // A directory opens for reading without an error and has to be told apart here.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected("Failed to open file: " + os_message(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected("Failed to open file: " + os_message(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Failed to open file: not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxMetadataFileBytes)
    return std::unexpected(fmt::format("Failed to read file: file too large ({} bytes)", st.st_size));

  // One more byte tells a file that grew.
  std::size_t room = static_cast<std::size_t>(st.st_size) + 1;
  if (buffer.size() < room) buffer.resize(room);
  std::size_t filled = 0;
  // A file of 100 bytes gets room for 101: once its 100 bytes are in, the next read asks for the
  // one byte left, gets 0 and ends the loop without growing the buffer.
  while (true) {
    // Only a file longer than `fstat` reported fills the room. One reported as empty starts with
    // room for 1 byte, then gets 8192, then 16384, with the limit tested before each step.
    if (filled == room) {
      if (room > kMaxMetadataFileBytes)
        return std::unexpected(
            fmt::format("Failed to read file: file too large (over {} bytes)", kMaxMetadataFileBytes));
      room = std::max<std::size_t>(room * 2, 8192);
      if (buffer.size() < room) buffer.resize(room);
    }
    const ssize_t got = ::read(fd.get(), buffer.data() + filled, room - filled);
    if (got < 0) {
      // A signal interrupted the call before it read anything, so the same read is simply made
      // again.
      if (errno == EINTR) continue;
      return std::unexpected("Failed to read file: " + os_message(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return std::string_view(buffer.data(), filled);
}

// UTF-16 little-endian without its mark; a final odd byte is ignored.
std::expected<std::string, std::string> decode_utf16le(std::string_view bytes) {
  std::string out;
  // Enough for any input, so the text does not reallocate: a two-byte unit becomes at most three
  // UTF-8 bytes, and a four-byte surrogate pair becomes four.
  out.reserve(bytes.size() + bytes.size() / 2);
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) {
    // The low byte comes first. Without the step through `unsigned char`, a byte such as 0xE9
    // could be sign-extended and set all the higher bits.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8;
  };
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t cp = unit(i);
    // A high surrogate counts only with a low one right behind it; at the end of the text or
    // before anything else it is an error.
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= units || unit(i + 1) < 0xDC00 || unit(i + 1) > 0xDFFF)
        return std::unexpected(fmt::format("invalid utf-16: lone surrogate found at code unit {}", i));
      // Each half gives ten bits above 0x10000: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The second unit is then stepped over.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::unexpected(fmt::format("invalid utf-16: lone surrogate found at code unit {}", i));
    }
    utf8::append_utf8(out, cp);
  }
  return out;
}

// ---------------------------------------------------------------------------------- record

enum Member : int {
  // The order is that of a record written as an array. The values also index `kMemberNames` and
  // serve as bit positions in `seen`, so a new member needs a name at the same place, a case in
  // `read_member` and a new count in the array error texts, and there can be at most 32.
  kName,
  kPath,
  kAssetType,
  kAssetClass,
  kTopLevelFolder,
  kFileSizeKB,
  kStats,
  kTotalContentSizeKB,
  kUsesPluginContent,
  kTags,
  kContentDependencies,
  kSourceFile,
  kGroup,
  kFolderStructure,
  kDependencySizesKB,
  kPluginDependencies,
  kApproxSize,
  kMemberCount
};

// Keep in step with `Member`: a list with too few names still compiles and leaves the last ones
// empty.
constexpr std::array<std::string_view, kMemberCount> kMemberNames = {
    "Name",
    "Path",
    "AssetType",
    "AssetClass",
    "TopLevelFolder",
    "FileSizeKB",
    "Stats",
    "TotalContentSizeKB",
    "UsesPluginContent",
    "tags",
    "ContentDependencies",
    "SourceFile",
    "Group",
    "FolderStructure",
    "DependencySizesKB",
    "PluginDependencies",
    "APPROX_SIZE",
};

// Compares the exact spelling, letter case included; -1 marks a name the record does not keep.
int member_index(std::string_view key) {
  for (int i = 0; i < kMemberCount; ++i)
    if (kMemberNames[static_cast<std::size_t>(i)] == key) return i;
  return -1;
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Object: return "map";
    case Kind::Array: return "sequence";
    case Kind::String: return "string";
    case Kind::Number: return "number";
    case Kind::Bool: return "boolean";
    case Kind::Null: return "null";
  }
  return "value";
}

// The tag rules over the value of `tags`, whatever its kind.
std::optional<AssetTagLists> tag_lists_of(const Json& value) {
  // Entries that are not strings are dropped, not refused: `["a", 1, "b"]` gives a and b.
  auto strings_of = [](const Json& array) {
    std::vector<std::string> out;
    for (const auto& e : array)
      if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
  };
  if (value.is_array()) {
    auto names = strings_of(value);
    // A bare array stands for the automatic tags, and one without any string counts as no tags.
    // Inside an object an empty array is kept as an empty list, which differs from a missing one.
    if (names.empty()) return std::nullopt;
    return AssetTagLists{.auto_tags = std::move(names), .ai = std::nullopt, .custom = std::nullopt};
  }
  // Any other kind, null included, means no tags. An object gives a result even when none of its
  // three lists is there.
  if (!value.is_object()) return std::nullopt;
  AssetTagLists lists;
  auto list = [&](const char* key) -> std::optional<std::vector<std::string>> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_array()) return std::nullopt;
    return strings_of(*it);
  };
  lists.auto_tags = list("auto");
  lists.ai = list("ai");
  lists.custom = list("custom");
  return lists;
}

// Each reading method takes one value from the cursor. After a false answer the caller must give
// up as well: the cursor holds the error and the record may be partly filled.
class RecordReader {
 public:
  // When the reading is not `Whole`, the tags and the two free-form documents are skipped and stay
  // absent; the other members are read and checked either way.
  RecordReader(Cursor& c, Reading reading) : c_(c), keep_(reading == Reading::Whole) {}

  bool read(OrlixAsset& out) {
    auto kind = c_.peek();
    if (!kind) return false;
    // A record may be an object with named members or an array of the same values in fixed order.
    if (*kind == Kind::Object) return read_object(out);
    if (*kind == Kind::Array) return read_array(out);
    return type_error(*kind, "struct OrlixAsset");
  }

 private:
  bool type_error(Kind kind, std::string_view expected) {
    return c_.fail(fmt::format("invalid type: {}, expected {}", kind_name(kind), expected));
  }

  bool read_object(OrlixAsset& out) {
    if (!c_.begin_object()) return false;
    // A bit for each known member, with unknown names in `others`, so that a repeated name is
    // refused whether or not the record keeps it.
    std::uint32_t seen = 0;
    strict_json::KeySet others;
    while (auto key = c_.next_key()) {
      const int m = member_index(*key);
      if (m < 0) {
        if (!others.insert(*key, 0)) return c_.fail(fmt::format("duplicate field `{}`", *key));
        if (!c_.skip_value()) return false;
        continue;
      }
      if (seen & (1u << m)) return c_.fail(fmt::format("duplicate field `{}`", *key));
      seen |= 1u << m;
      if (!read_member(m, out)) return false;
    }
    // `next_key` gives nothing both at the object's end and on an error; without this test a
    // broken object could pass as complete.
    if (!c_.ok()) return false;
    // `tags` must be present like the three strings, but any value will do; null leaves the tags
    // absent.
    for (int m : {kName, kPath, kAssetType, kTags})
      if (!(seen & (1u << m)))
        return c_.fail(fmt::format("missing field `{}`", kMemberNames[static_cast<std::size_t>(m)]));
    return true;
  }

  bool read_array(OrlixAsset& out) {
    if (!c_.begin_array()) return false;
    // Every position must be filled, so an absent optional value is written as null. With five
    // elements the loop stops at m = 5 and reports length 5.
    for (int m = 0; m < kMemberCount; ++m) {
      if (!c_.next_element()) {
        if (!c_.ok()) return false;
        return c_.fail(fmt::format("invalid length {}, expected struct OrlixAsset with 17 elements", m));
      }
      if (!read_member(m, out)) return false;
    }
    if (c_.next_element()) return c_.fail("trailing elements, expected struct OrlixAsset with 17 elements");
    return c_.ok();
  }

  bool required_string(std::string& out) {
    auto kind = c_.peek();
    if (!kind) return false;
    if (*kind != Kind::String) return type_error(*kind, "a string");
    auto s = c_.read_string();
    if (!s) return false;
    out.assign(*s);
    return true;
  }

  bool optional_string(std::optional<std::string>& out) {
    auto kind = c_.peek();
    if (!kind) return false;
    // Null counts as absent: `out` keeps its value, which is empty in a fresh record. The other
    // optional readers treat null the same way.
    if (*kind == Kind::Null) return c_.read_null();
    if (*kind != Kind::String) return type_error(*kind, "a string");
    auto s = c_.read_string();
    if (!s) return false;
    out.emplace(*s);
    return true;
  }

  bool optional_integer(std::optional<std::int64_t>& out) {
    auto kind = c_.peek();
    if (!kind) return false;
    if (*kind == Kind::Null) return c_.read_null();
    if (*kind != Kind::Number) return type_error(*kind, "i64");
    // Taken before the number is read, so that the errors below point at its start and not behind
    // it.
    const std::size_t at = c_.value_offset();
    strict_json::Number n;
    if (!c_.read_number(n)) return false;
    // Tested before the range, so a number that fails both tests is reported as floating point.
    if (!n.plain) return c_.fail_at(at, "invalid type: floating point, expected i64");
    if (!n.fits_int64) return c_.fail_at(at, "integer out of range, expected i64");
    out = n.int64;
    return true;
  }

  // Kilobytes that become bytes (ten bits to the left): only those whose bytes fit a signed
  // 64-bit value.
  bool optional_kilobytes(std::optional<std::int64_t>& out) {
    const std::size_t at = c_.value_offset();
    if (!optional_integer(out)) return false;
    // Division rounds towards zero, so the most is 9007199254740991: times 1024 it still fits,
    // while one more would give 2^63, just past the largest value. The field itself keeps
    // kilobytes.
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max() / 1024;
    constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min() / 1024;
    if (out && (*out > kMost || *out < kLeast))
      return c_.fail_at(at, "integer out of range: kilobytes whose bytes do not fit i64");
    return true;
  }

  bool optional_float(std::optional<double>& out) {
    auto kind = c_.peek();
    if (!kind) return false;
    if (*kind == Kind::Null) return c_.read_null();
    if (*kind != Kind::Number) return type_error(*kind, "f64");
    strict_json::Number n;
    if (!c_.read_number(n)) return false;
    out = n.real;
    return true;
  }

  bool optional_bool(std::optional<bool>& out) {
    auto kind = c_.peek();
    if (!kind) return false;
    if (*kind == Kind::Null) return c_.read_null();
    if (*kind != Kind::Bool) return type_error(*kind, "a boolean");
    bool b = false;
    if (!c_.read_bool(b)) return false;
    out = b;
    return true;
  }

  // Any value; `null` leaves it absent.
  bool optional_document(std::optional<Json>& out) {
    auto kind = c_.peek();
    if (!kind) return false;
    if (*kind == Kind::Null) return c_.read_null();
    if (!keep_) return c_.skip_value();
    Json value;
    if (!c_.read_value(value)) return false;
    out = std::move(value);
    return true;
  }

  // No kind of value is a type error here: what `tag_lists_of` cannot use becomes absent tags.
  bool tags(std::optional<AssetTagLists>& out) {
    if (!keep_) return c_.skip_value();
    Json value;
    if (!c_.read_value(value)) return false;
    out = tag_lists_of(value);
    return true;
  }

  bool dependency_sizes(std::optional<DependencySizes>& out) {
    auto kind = c_.peek();
    if (!kind) return false;
    if (*kind == Kind::Null) return c_.read_null();
    if (*kind != Kind::Object) return type_error(*kind, "a map");
    if (!c_.begin_object()) return false;
    // Filled aside and moved to `out` only after the closing brace, so a failure midway leaves the
    // field absent.
    DependencySizes sizes;
    strict_json::KeySet keys;
    while (auto key = c_.next_key()) {
      // A free-form map: a repeated name keeps its later value, in the place first given.
      const bool fresh = keys.insert(*key, sizes.size());
      // In `{"a":1,"b":2,"a":3}` the names get places 0 and 1; the second `a` is not fresh, finds
      // place 0 again and overwrites its value, giving a 3, b 2. Only a fresh name is copied,
      // before its value is read.
      std::string name = fresh ? std::string(*key) : std::string();
      const std::size_t index = fresh ? sizes.size() : keys.index_of(*key);
      auto value_kind = c_.peek();
      if (!value_kind) return false;
      // Null is refused here, unlike in the optional members: a listed dependency must have a
      // number.
      if (*value_kind != Kind::Number) return type_error(*value_kind, "f64");
      strict_json::Number n;
      if (!c_.read_number(n)) return false;
      if (fresh)
        sizes.emplace_back(std::move(name), n.real);
      else
        sizes[index].second = n.real;
    }
    if (!c_.ok()) return false;
    out = std::move(sizes);
    return true;
  }

  bool string_list(std::optional<std::vector<std::string>>& out) {
    auto kind = c_.peek();
    if (!kind) return false;
    if (*kind == Kind::Null) return c_.read_null();
    if (*kind != Kind::Array) return type_error(*kind, "a sequence");
    if (!c_.begin_array()) return false;
    std::vector<std::string> list;
    while (c_.next_element()) {
      auto element = c_.peek();
      if (!element) return false;
      // One element of another kind fails the whole record, whereas the tag lists just drop it.
      if (*element != Kind::String) return type_error(*element, "a string");
      auto s = c_.read_string();
      if (!s) return false;
      list.emplace_back(*s);
    }
    if (!c_.ok()) return false;
    out = std::move(list);
    return true;
  }

  bool approx_size(std::optional<ApproxSize>& out) {
    auto kind = c_.peek();
    if (!kind) return false;
    if (*kind == Kind::Null) return c_.read_null();
    ApproxSize size;
    // As an array the size needs exactly three elements, each of which may be null: `[10, null,
    // 5]` gives x 10, no y and z 5. As an object it may leave out any of them.
    if (*kind == Kind::Array) {
      if (!c_.begin_array()) return false;
      std::optional<double>* slots[] = {&size.x, &size.y, &size.z};
      for (int i = 0; i < 3; ++i) {
        if (!c_.next_element()) {
          if (!c_.ok()) return false;
          return c_.fail(fmt::format("invalid length {}, expected struct ApproxSize with 3 elements", i));
        }
        if (!optional_float(*slots[i])) return false;
      }
      if (c_.next_element()) return c_.fail("trailing elements, expected struct ApproxSize with 3 elements");
      if (!c_.ok()) return false;
      out = size;
      return true;
    }
    if (*kind != Kind::Object) return type_error(*kind, "struct ApproxSize");
    if (!c_.begin_object()) return false;
    strict_json::KeySet keys;
    while (auto key = c_.next_key()) {
      // One set covers the three known names and the unknown ones, so any repeated name is
      // refused, even one whose value is skipped.
      if (!keys.insert(*key, 0)) return c_.fail(fmt::format("duplicate field `{}`", *key));
      if (*key == "X") {
        if (!optional_float(size.x)) return false;
      } else if (*key == "Y") {
        if (!optional_float(size.y)) return false;
      } else if (*key == "Z") {
        if (!optional_float(size.z)) return false;
      } else if (!c_.skip_value()) {
        return false;
      }
    }
    if (!c_.ok()) return false;
    out = size;
    return true;
  }

  // Both record forms come through here, so a member obeys the same rules whether it is found by
  // name or by position.
  bool read_member(int m, OrlixAsset& out) {
    switch (m) {
      case kName: return required_string(out.name);
      case kPath: return required_string(out.path);
      case kAssetType: return required_string(out.asset_type);
      case kAssetClass: return optional_string(out.asset_class);
      case kTopLevelFolder: return optional_string(out.top_level_folder);
      case kFileSizeKB: return optional_kilobytes(out.file_size_kb);
      case kStats: return optional_document(out.stats);
      case kTotalContentSizeKB: return optional_kilobytes(out.total_content_size_kb);
      case kUsesPluginContent: return optional_bool(out.uses_plugin_content);
      case kTags: return tags(out.tags);
      case kContentDependencies: return optional_document(out.content_dependencies);
      case kSourceFile: return optional_string(out.source_file);
      case kGroup: return optional_string(out.group);
      case kFolderStructure: return optional_string(out.folder_structure);
      case kDependencySizesKB: return dependency_sizes(out.dependency_sizes_kb);
      case kPluginDependencies: return string_list(out.plugin_dependencies);
      case kApproxSize: return approx_size(out.approx_size);
      default: return c_.fail("unknown member");
    }
  }

  Cursor& c_;
  bool keep_;
};

std::string compact(const Json& value) { return orlix::json_text(value); }

}  // namespace

std::expected<OrlixAsset, std::string> parse_exporter_bytes(std::string_view bytes, Reading reading) {
  // Owns the converted text. `text` points either into this or into `bytes`, so both must stay in
  // place until the cursor is done.
  std::string decoded;
  std::string_view text;
  // The UTF-16 little-endian mark cannot be mistaken for UTF-8, in which neither byte ever occurs.
  if (bytes.starts_with("\xFF\xFE")) {
    auto utf8_text = decode_utf16le(bytes.substr(2));
    if (!utf8_text) return std::unexpected("Failed to decode UTF-16: " + utf8_text.error());
    decoded = std::move(*utf8_text);
    text = decoded;
  } else {
    text = bytes;
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    if (auto bad = utf8::first_invalid(text)) {
      // `bad` counts from behind a removed mark; the distance between the two starts adds it back,
      // so a bad byte at 4 after a mark is reported as byte 7 of the file.
      const std::size_t at = *bad + static_cast<std::size_t>(text.data() - bytes.data());
      return std::unexpected(fmt::format("Failed to decode UTF-8: invalid utf-8 sequence at byte {}", at));
    }
  }
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());

  Cursor cursor(text, kMaxDepth);
  OrlixAsset record;
  // `finish` runs only after a good read and has its say on what follows the record. Either
  // failure leaves its message in the cursor.
  if (!RecordReader(cursor, reading).read(record) || !cursor.finish())
    return std::unexpected("Failed to parse JSON: " + cursor.error());
  return record;
}

namespace {

std::expected<OrlixAsset, std::string> read_and_parse(platform::UniqueFd fd, Reading reading) {
  // Each thread reads into a buffer of its own, kept for its next file unless a large file
  // grew it past what records take.
  constexpr std::size_t kKeptBufferBytes = 1u << 20;
  thread_local std::string buffer;
  auto bytes = read_bytes(std::move(fd), buffer);
  // `bytes` is a view into the buffer, so parsing has to end before the buffer may be released
  // below.
  std::expected<OrlixAsset, std::string> record = bytes ? parse_exporter_bytes(*bytes, reading)
                                                        : std::unexpected(std::move(bytes.error()));
  if (buffer.size() > kKeptBufferBytes) {
    // Cleared first, because `shrink_to_fit` gives back only what lies beyond the current size.
    buffer.clear();
    buffer.shrink_to_fit();
  }
  return record;
}

}  // namespace

std::expected<OrlixAsset, std::string> read_exporter_json(const std::string& path, Reading reading) {
  return read_and_parse(platform::UniqueFd(::open(path.c_str(), kOpenFlags)), reading);
}

std::expected<OrlixAsset, std::string> read_exporter_json_at(int folder_fd, const std::string& name, Reading reading) {
  // The name must be a single component: `openat` ignores the folder for an absolute path, and a
  // slash could lead elsewhere. A bare `..` gets past this test but is a directory, which
  // `read_bytes` refuses.
  if (name.empty() || name.find('/') != std::string::npos)
    return std::unexpected("Failed to open file: " + os_message(EINVAL));
  return read_and_parse(platform::UniqueFd(::openat(folder_fd, name.c_str(), kOpenFlags)), reading);
}

// An absent value gives no text at all, not the JSON word `null`.
std::optional<std::string> json_text(const std::optional<Json>& value) {
  if (!value) return std::nullopt;
  return compact(*value);
}

std::string dependency_sizes_to_json(const OrlixAsset& record) {
  if (!record.dependency_sizes_kb) return "{}";
  Json object = Json::object();
  // Appending straight to the member list skips the search for an equal name and keeps the order.
  // It relies on `dependency_sizes` having kept each name once.
  auto& members = object.get_ref<Json::object_t&>();
  for (const auto& [name, kb] : *record.dependency_sizes_kb) members.emplace_back(name, Json(kb));
  return compact(object);
}

std::optional<std::string> plugin_dependencies_to_json(const OrlixAsset& record) {
  // An empty list counts as absent here, while absent dependency sizes become an empty object.
  if (!record.plugin_dependencies || record.plugin_dependencies->empty()) return std::nullopt;
  return compact(Json(*record.plugin_dependencies));
}

}  // namespace orlix::indexer
