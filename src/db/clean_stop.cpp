/*
 * Writes, reads and compares the small text record of a library and its copies. Text from disk
 * goes through read_clean_stop, which bounds the file's size, and parse_clean_stop, which takes
 * the lines in one fixed order; matching_clean_stop then compares the recorded library with an
 * identity freshly taken by identify_file. A failure anywhere on that path gives an empty
 * optional, so callers see a bad record just as they see a missing one.
 */
#include "db/clean_stop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <vector>

#include "db/library_files.hpp"
#include "platform/file_ops.hpp"
#include "platform/unique_fd.hpp"
#include "util/log.hpp"

namespace orlix::db {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "orlix-clean-stop 1";
// The optional last line; records without it (older ones among them) ask for a whole clean-up.
constexpr std::string_view kJanitorClean = "janitor clean";
// A record is a few lines of numbers; anything longer is not one.
constexpr off_t kMaxRecordBytes = 1024;
// The file change counter: four big-endian bytes at offset 24 of the database header.
constexpr off_t kChangeCounterOffset = 24;

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

// parse_identity reads the six numbers back by position alone, so a change of order here has to be
// made there too.
std::string identity_fields(const FileIdentity& id) {
  return fmt::format("{} {} {} {} {} {}", id.device, id.inode, id.size, id.mtime_ns, id.ctime_ns, id.change_counter);
}

// Takes one number off the front of `rest` and succeeds only when a space or the end follows:
// "12x" fails because from_chars stops at the x. A value too large for T fails as well, and so
// does a minus sign when T is unsigned.
template <class T>
bool read_number(std::string_view& rest, T& out) {
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  const auto* end = rest.data() + rest.size();
  auto [ptr, ec] = std::from_chars(rest.data(), end, out);
  if (ec != std::errc() || ptr == rest.data()) return false;
  rest.remove_prefix(static_cast<std::size_t>(ptr - rest.data()));
  return rest.empty() || rest.front() == ' ';
}

std::optional<FileIdentity> parse_identity(std::string_view line, std::string_view label) {
  // The size test comes before the index, which would otherwise run past a line made of the label
  // alone.
  if (!line.starts_with(label) || line.size() == label.size() || line[label.size()] != ' ') return std::nullopt;
  std::string_view rest = line.substr(label.size());
  FileIdentity id;
  if (!read_number(rest, id.device) || !read_number(rest, id.inode) || !read_number(rest, id.size) ||
      !read_number(rest, id.mtime_ns) || !read_number(rest, id.ctime_ns) || !read_number(rest, id.change_counter))
    return std::nullopt;
  // A seventh number, or even one trailing space, refuses the line.
  if (!rest.empty()) return std::nullopt;
  return id;
}

}  // namespace

std::optional<FileIdentity> identify_file(const fs::path& path, Identify what) {
  // The library is read here while the pool holds it open: through a descriptor that keeps its locks.
  auto fd = platform::open_for_reading_beside_locks(path);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileIdentity id{.device = static_cast<std::uint64_t>(st.st_dev),
                  .inode = static_cast<std::uint64_t>(st.st_ino),
                  .size = static_cast<std::uint64_t>(st.st_size),
                  .mtime_ns = nanoseconds(st.st_mtim),
                  .ctime_ns = nanoseconds(st.st_ctim)};
  // An empty file has no header, so its counter stays as initialised. A file of 1 to 27 bytes ends
  // before the counter does, and the short read gives no identity.
  if (what == Identify::WithHeader && st.st_size > 0) {
    std::array<unsigned char, 4> bytes{};
    if (::pread(fd->get(), bytes.data(), bytes.size(), kChangeCounterOffset) != static_cast<ssize_t>(bytes.size()))
      return std::nullopt;
    // Each byte is widened before the shift, since it would otherwise be promoted to a signed int.
    // Bytes 0, 0, 1, 2 give 258.
    id.change_counter = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                        (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  }
  return id;
}

std::string clean_stop_text(const CleanStop& stop) {
  return fmt::format("{}\nlibrary {}\nbackup {}\n{}{}", kMagic, identity_fields(stop.library),
                     identity_fields(stop.backup),
                     stop.previous ? fmt::format("previous {}\n", identity_fields(*stop.previous)) : std::string(),
                     stop.janitor_clean ? fmt::format("{}\n", kJanitorClean) : std::string());
}

std::optional<CleanStop> parse_clean_stop(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // every line ends, the last one too
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() < 3 || lines.size() > 5 || lines[0] != kMagic) return std::nullopt;
  auto library = parse_identity(lines[1], "library");
  auto backup = parse_identity(lines[2], "backup");
  if (!library || !backup) return std::nullopt;
  CleanStop stop{*library, *backup};
  std::size_t next = 3;
  // From here `next` counts the lines used. The previous copy can stand only at index 3, ahead of
  // the janitor line; once the line starts with that word, a malformed identity refuses the whole
  // record instead of being passed over.
  if (next < lines.size() && lines[next].starts_with("previous")) {
    stop.previous = parse_identity(lines[next], "previous");
    if (!stop.previous) return std::nullopt;
    ++next;
  }
  if (next < lines.size()) {
    if (lines[next] != kJanitorClean) return std::nullopt;
    stop.janitor_clean = true;
    ++next;
  }
  // Catches lines in the wrong order: with "janitor clean" at index 3 and "previous" at index 4,
  // `next` stops at 4 while there are 5 lines.
  if (next != lines.size()) return std::nullopt;
  return stop;
}

std::optional<CleanStop> read_clean_stop(const fs::path& db_path) {
  const fs::path path = clean_stop_path_for(db_path);
  // O_NONBLOCK keeps the open from hanging on a FIFO put at this path, and O_NOFOLLOW refuses a
  // symbolic link. The type and size are then checked on the descriptor, so they belong to the
  // very file that is read.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxRecordBytes) return std::nullopt;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    // A file cut short after the fstat returns 0 here and counts as no record, which also keeps
    // the loop from spinning.
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return parse_clean_stop(text);
}

bool same_copy(const FileIdentity& now, const FileIdentity& recorded) {
  return now.device == recorded.device && now.inode == recorded.inode && now.size == recorded.size &&
         now.mtime_ns == recorded.mtime_ns && now.change_counter == recorded.change_counter;
}

bool log_is_empty(const fs::path& db_path) {
  struct stat wal {};
  // Only a missing log counts as empty; another error counts as a log with writes, which leads to
  // the full check. A symbolic link is not followed, so it fails the regular-file test below.
  if (::lstat(wal_path_for(db_path).c_str(), &wal) != 0) return errno == ENOENT;
  return S_ISREG(wal.st_mode) && wal.st_size == 0;
}

std::optional<CleanStop> matching_clean_stop(const fs::path& db_path) {
  auto record = read_clean_stop(db_path);
  if (!record) return std::nullopt;
  // A log with frames holds writes the record never saw (a crash leaves one behind).
  if (!log_is_empty(db_path)) return std::nullopt;
  // The header is read as well, because the comparison includes the recorded change counter.
  const auto now = identify_file(db_path, Identify::WithHeader);
  if (!now || *now != record->library) return std::nullopt;
  return record;
}

bool unchanged_since_clean_stop(const fs::path& db_path) { return matching_clean_stop(db_path).has_value(); }

std::expected<void, std::string> write_clean_stop(const fs::path& db_path, const CleanStop& stop) {
  const fs::path target = clean_stop_path_for(db_path);
  auto written = platform::replace_file_durably(target, temp_name_for(target), clean_stop_text(stop),
                                                fs::perms::owner_read | fs::perms::owner_write);
  if (!written) return std::unexpected(written.error().message);
  return {};
}

void forget_recorded_library(const fs::path& db_path) {
  auto record = read_clean_stop(db_path);
  // A library already blanked needs no second durable write. The blank identity still fills its
  // line with six numbers, so the record goes on parsing and keeps its copies and the janitor
  // mark.
  if (!record || record->library == FileIdentity{}) return;
  record->library = {};
  if (auto r = write_clean_stop(db_path, *record); !r)
    log::out("[DB Check] ⚠️ Could not update the clean-stop record: {}", r.error());
}

}  // namespace orlix::db
