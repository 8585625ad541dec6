#include "registry/uproject.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "platform/file_ops.hpp"
#include "platform/known_folders.hpp"
#include "util/log.hpp"
#include "util/siphash.hpp"
#include "util/strict_json.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace orlix::registry {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// ---------------------------------------------------------------------------------------------
// One lock per project path key for this process, held around a whole read-modify-replace, so
// that writers of one file never share its temporary file. Entries live while someone uses them.

struct KeyLockEntry {
  // Held around one read-modify-replace of the file; users is guarded by table_mutex().
  std::mutex mutex;
  int users = 0;
};

class ProjectFileLock {
 public:
  explicit ProjectFileLock(std::string key) : key_(std::move(key)) {
    {
      std::lock_guard lock(table_mutex());
      auto& slot = table()[key_];
      if (!slot) slot = std::make_shared<KeyLockEntry>();
      ++slot->users;
      entry_ = slot;
    }
    entry_->mutex.lock();
  }
  ~ProjectFileLock() {
    entry_->mutex.unlock();
    std::lock_guard lock(table_mutex());
    if (--entry_->users == 0) table().erase(key_);
  }
  ProjectFileLock(const ProjectFileLock&) = delete;
  ProjectFileLock& operator=(const ProjectFileLock&) = delete;

 private:
  static std::mutex& table_mutex() {
    // Guards table() and each entry's users.
    static std::mutex m;
    return m;
  }
  static std::unordered_map<std::string, std::shared_ptr<KeyLockEntry>>& table() {
    static std::unordered_map<std::string, std::shared_ptr<KeyLockEntry>> t;
    return t;
  }

  std::string key_;
  std::shared_ptr<KeyLockEntry> entry_;
};

// Reads the file whole as UTF-8 text and parses it. Error texts as the id reader and writer
// answer them. A leading byte-order mark is refused here: the JSON library would skip it.
// Nesting deeper than this is refused before parsing: the text form is written recursively, and
// no project file comes anywhere near it.
constexpr int kMaxNesting = 128;

bool nesting_within_limit(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxNesting) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

std::expected<Json, std::string> load_uproject_json(const fs::path& path, std::string* text = nullptr) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes)
    return std::unexpected(
        fmt::format("{}: {}", bytes.error().at_open ? "Cannot open file" : "Cannot read file", bytes.error().message));
  if (!utf8::is_valid(*bytes)) return std::unexpected(fmt::format("Cannot read file: {}", kNotUtf8));
  if (bytes->starts_with(kBom)) return std::unexpected("Invalid JSON: unexpected byte-order mark at line 1, column 1");
  if (!nesting_within_limit(*bytes)) return std::unexpected("Invalid JSON: recursion limit exceeded");
  auto root = strict_json::parse(*bytes, {.max_depth = kMaxNesting});
  if (!root) return std::unexpected(fmt::format("Invalid JSON: {}", root.error()));
  if (text != nullptr) *text = std::move(*bytes);
  return root;
}

// ---------------------------------------------------------------------------------------------
// The tab-indented text form.

void append_tabs(std::string& out, int level) { out.append(static_cast<std::size_t>(level), '\t'); }

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// The shortest text that reads back to the same double, always with a fraction part or an
// exponent: 1.5, 2.0, 0.001, 1e100, 1.5e-7.
std::expected<std::string, std::string> format_double(double v) {
  if (!std::isfinite(v)) return std::unexpected("a number is not finite");
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc{}) return std::unexpected("a number cannot be written");
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));  // -d.ddde+xx
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

  const int length = static_cast<int>(digits.size());
  const int k = exp10 - (length - 1);  // v = digits * 10^k
  const int kk = length + k;           // 10^(kk-1) <= |v| < 10^kk
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

std::expected<void, std::string> append_value(std::string& out, const Json& v, int level) {
  switch (v.type()) {
    case Json::value_t::object:
    case Json::value_t::array: {
      const bool object = v.is_object();
      out += object ? '{' : '[';
      std::size_t i = 0;
      for (auto it = v.begin(); it != v.end(); ++it) {
        out += '\n';
        append_tabs(out, level + 1);
        if (object) {
          append_string(out, it.key());
          out += ": ";
        }
        if (auto r = append_value(out, it.value(), level + 1); !r) return r;
        if (++i < v.size()) out += ',';
      }
      // The closing bracket always on a line of its own, for empty containers too.
      out += '\n';
      append_tabs(out, level);
      out += object ? '}' : ']';
      return {};
    }
    case Json::value_t::string: append_string(out, v.get_ref<const std::string&>()); return {};
    case Json::value_t::number_integer: out += fmt::format("{}", v.get<std::int64_t>()); return {};
    case Json::value_t::number_unsigned: out += fmt::format("{}", v.get<std::uint64_t>()); return {};
    case Json::value_t::number_float: {
      auto text = format_double(v.get<double>());
      if (!text) return std::unexpected(text.error());
      out += *text;
      return {};
    }
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return {};
    case Json::value_t::null: out += "null"; return {};
    default: return std::unexpected("a value has no JSON text form");
  }
}

// The previous content, as it was read, goes to the backup copy; the file itself is not opened
// again. Every failure is ignored: a missing backup never fails the write.
void back_up(const std::string& uproject_path, std::string_view previous, fs::perms perms) {
  auto backup = uproject_backup_path(uproject_path);
  if (!backup) return;
  const fs::path backup_path(*backup);
  std::error_code ec;
  fs::create_directories(backup_path.parent_path(), ec);
  if (ec) return;
  // One temporary name per process: two instances backing up one file never share it.
  fs::path temp = backup_path;
  temp += fmt::format(".{}.tmp", ::getpid());
  if (!platform::replace_file_durably(backup_path, temp, previous, perms)) return;
  log::out("[Uproject] 💾 Backup created: {}", *backup);
}

}  // namespace

std::string to_string(const UuidWriteOutcome& outcome) {
  switch (outcome.kind()) {
    case UuidWriteOutcome::Kind::Written: return "Written";
    case UuidWriteOutcome::Kind::Locked: return fmt::format("Locked({})", outcome.message());
    case UuidWriteOutcome::Kind::ReadOnly: return "ReadOnly";
    case UuidWriteOutcome::Kind::Failed: return fmt::format("Failed({})", outcome.message());
  }
  return "?";
}

bool has_uproject_extension(const fs::path& p) {
  const std::string ext = p.extension().string();
  static constexpr std::string_view want = ".uproject";
  if (ext.size() != want.size()) return false;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

std::expected<std::optional<std::string>, std::string> read_project_uuid(const std::string& uproject_path) {
  const fs::path path(uproject_path);
  if (!platform::metadata_readable(path)) return std::unexpected(fmt::format("File not found: {}", uproject_path));
  auto root = load_uproject_json(path);
  if (!root) return std::unexpected(root.error());
  if (!root->is_object()) return std::nullopt;
  auto orlix = root->find("Orlix");
  if (orlix == root->end() || !orlix->is_object()) return std::nullopt;
  auto id = orlix->find("ProjectId");
  if (id == orlix->end() || !id->is_string()) return std::nullopt;
  const auto& text = id->get_ref<const std::string&>();
  if (!uuid::is_accepted_text(text)) return std::unexpected(fmt::format("Invalid UUID format: {}", text));
  return text;
}

UuidWriteOutcome write_project_uuid(const std::string& uproject_path, const std::string& uuid) {
  log::out("[Uproject] 📝 Attempting to write UUID to {}", uproject_path);
  const fs::path path(uproject_path);
  if (!platform::metadata_readable(path))
    return UuidWriteOutcome::failed(fmt::format("File not found: {}", uproject_path));
  std::error_code ec;
  // The file itself, when the path is a link: the link stays, its target is rewritten.
  const fs::path real = fs::canonical(path, ec);
  if (ec) return UuidWriteOutcome::failed(fmt::format("Cannot read metadata: {}", ec.message()));

  ProjectFileLock lock(paths::project_path_key(real.string()));

  const fs::file_status status = fs::status(real, ec);
  if (ec) return UuidWriteOutcome::failed(fmt::format("Cannot read metadata: {}", ec.message()));
  if (!fs::is_regular_file(status) || !has_uproject_extension(real))
    return UuidWriteOutcome::failed(fmt::format("Not a .uproject file: {}", uproject_path));
  if (platform::is_read_only_mode(status.permissions())) {
    log::out("[Uproject] ⚠️ File is read-only: {}", uproject_path);
    return UuidWriteOutcome::read_only();
  }
  if (auto probe = platform::probe_open_for_write(real); !probe) {
    if (probe.error().locked) return UuidWriteOutcome::locked(fmt::format("File is locked: {}", probe.error().message));
    return UuidWriteOutcome::failed(fmt::format("Cannot open file: {}", probe.error().message));
  }

  std::string previous;
  auto root = load_uproject_json(real, &previous);
  if (!root) return UuidWriteOutcome::failed(root.error());
  if (!root->is_object()) return UuidWriteOutcome::failed("Root is not a JSON object");
  // An existing "Orlix" keeps its position and loses any other member; a new one comes last.
  (*root)["Orlix"] = Json::object({{"ProjectId", uuid}});

  auto text = format_uproject_json(*root);
  if (!text) return UuidWriteOutcome::failed(fmt::format("Serialization failed: {}", text.error()));

  // The replacement keeps the file's owner and group: the file may belong to another user who
  // shares it with this one through its group. The old content goes to the backup folder only
  // once the new file is whole on disk.
  const auto back_up_old_file = [&] {
    std::error_code exists_ec;
    if (fs::exists(real, exists_ec)) back_up(uproject_path, previous, status.permissions());
  };
  fs::path temp = real;
  temp.replace_extension("uproject.tmp");
  auto replaced = platform::replace_file_durably(
      real, temp, *text, status.permissions(),
      {.owner = platform::file_owner(real), .before_rename = back_up_old_file});
  if (!replaced && replaced.error().stage == platform::ReplaceFailure::Stage::Owner) {
    // A replacement would belong to this process's user and group, and the file's owner could
    // lose the write access it had: the file is rewritten where it is, after its backup.
    back_up(uproject_path, previous, status.permissions());
    if (auto rewritten = platform::rewrite_file_in_place(real, *text); !rewritten)
      return UuidWriteOutcome::failed(fmt::format("Cannot write file: {}", rewritten.error()));
  } else if (!replaced) {
    const bool at_temp = replaced.error().stage == platform::ReplaceFailure::Stage::Temp;
    return UuidWriteOutcome::failed(
        fmt::format("{}: {}", at_temp ? "Cannot write temp file" : "Atomic replace failed", replaced.error().message));
  }

  log::out("[Uproject] ✅ UUID successfully written: {}", uuid);
  return UuidWriteOutcome::written();
}

std::expected<std::string, std::string> format_uproject_json(const Json& root) {
  std::string out;
  if (auto r = append_value(out, root, 0); !r) return std::unexpected(r.error());
  out += '\n';
  return out;
}

std::string uproject_backup_hash(const std::string& uproject_path) {
  std::string bytes = utf8::lossy_per_invalid_part(uproject_path);
  bytes += '\xFF';
  return fmt::format("{:x}", siphash::siphash13(bytes));
}

std::optional<std::string> uproject_backup_path(const std::string& uproject_path) {
  auto data_dir = platform::orlix_data_dir();
  if (!data_dir) return std::nullopt;
  const fs::path path(uproject_path);
  if (!path.has_filename()) return std::nullopt;
  const std::string name = fmt::format("{}_{}.uproject.bak", utf8::lossy_per_invalid_part(path.stem().string()),
                                       uproject_backup_hash(uproject_path));
  return (*data_dir / "uproject-backups" / name).string();
}

std::string new_project_uuid() { return uuid::new_v4(); }

}  // namespace orlix::registry
