/*
 * Finds open projects by reading the process table rather than asking the editors. The numeric
 * folders of the process root are listed in pid order, each command line is split into arguments,
 * and processes that do not look like an Unreal editor are dropped. For the rest, the arguments
 * are tried in turn until one names an existing `.uproject` file, which becomes the record unless
 * an earlier process already gave the same canonical path. Processes can end while they are being
 * read, so failed reads turn into empty text or a skipped process instead of an error.
 */
#include "unreal/open_editors.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "paths/windows_form.hpp"
#include "platform/file_ops.hpp"
#include "platform/machine_roots.hpp"
#include "registry/engine_version.hpp"
#include "unreal/wine_paths.hpp"
#include "util/ascii.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace orlix::unreal {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffix = ".uproject";
constexpr std::string_view kProjectFlag = "-project=";

// Strips whole runs of quotes from each end without asking for pairs, so text holding nothing but
// quotes comes out empty.
std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Case counts here: `Game.UPROJECT` is not taken for a project file.
bool names_project_file(std::string_view s) { return s.size() >= kSuffix.size() && s.ends_with(kSuffix); }

// The project file an argument names, before any look at the disk.
std::optional<std::string_view> project_argument(std::string_view arg) {
  arg = trim_quotes(arg);
  // The value is trimmed again because quotes may sit inside the argument. With
  // `-project="/a/My.uproject"` the first trim takes the closing quote, and the opening one goes
  // only after the flag is cut off.
  if (arg.starts_with(kProjectFlag)) {
    std::string_view value = trim_quotes(arg.substr(kProjectFlag.size()));
    if (names_project_file(value)) return value;
    return std::nullopt;
  }
  if (names_project_file(arg)) return arg;
  return std::nullopt;
}

// Each argument in `cmdline` ends with a NUL, so `a\0b\0` gives `a` and `b` with no empty argument
// after the last NUL. Empty arguments in between are kept, and empty text gives no arguments.
std::vector<std::string> split_cmdline(const std::string& raw) {
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string read_small_file(const fs::path& p) {
  auto text = platform::read_whole_file(p);
  return text ? std::move(*text) : std::string();
}

std::string last_component(std::string_view s) {
  const std::size_t cut = s.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? s : s.substr(cut + 1));
}

struct Process {
  std::uint32_t pid = 0;
  fs::path dir;
};

std::vector<Process> snapshot(const fs::path& proc_root) {
  std::vector<Process> out;
  std::error_code ec;
  for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::uint32_t pid = 0;
    // The number must fill the whole name: `12ab`, `self` and values beyond 32 bits are passed
    // over.
    const auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (err != std::errc() || ptr != name.data() + name.size() || name.empty()) continue;
    out.push_back({pid, it->path()});
  }
  // Directory order is unspecified. Sorting makes the result repeatable and lets the lowest pid
  // keep a project that two editors have open.
  std::ranges::sort(out, {}, &Process::pid);
  return out;
}

// How a process is run: a native editor, a Windows editor under Wine, or something else.
enum class EditorKind { None, Native, Wine };

// Wine processes are judged by their first argument, which must end in `unrealeditor.exe`; native
// ones need only contain `unrealeditor`, so `UnrealEditor-Cmd` counts as native while
// `UnrealEditor-Cmd.exe` under Wine does not.
EditorKind editor_kind(const fs::path& dir, const std::vector<std::string>& args) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink(dir / "exe", ec);
  const std::string exe_name = ec ? std::string() : ascii::to_lower(exe.filename().string());
  const std::string argv0 = args.empty() ? std::string() : args.front();
  // Wine gives a Windows program its Windows command line; the executable is Wine's loader.
  if (exe_name.starts_with("wine") || paths::is_windows_style(argv0))
    return ascii::to_lower(argv0).ends_with("unrealeditor.exe") ? EditorKind::Wine : EditorKind::None;
  // The `exe` link can be unreadable, for example for another user's process. The name then comes
  // from the first argument, and from `comm` when that is empty too. The kernel cuts `comm` to 15
  // characters, which still leaves room for the 12 of `UnrealEditor`.
  std::string name = exe_name;
  if (name.empty()) name = ascii::to_lower(last_component(argv0));
  if (name.empty()) {
    std::string comm = read_small_file(dir / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    name = ascii::to_lower(comm);
  }
  return name.find("unrealeditor") != std::string::npos ? EditorKind::Native : EditorKind::None;
}

// The host file an argument's text names, or none when it cannot name one.
std::optional<fs::path> resolve_candidate(const platform::MachineRoots& roots, const fs::path& dir,
                                          std::string_view text) {
  auto host = host_path_of(roots.wine_prefix, text);
  if (!host) return std::nullopt;
  // A relative argument has meaning only from the editor's working directory, not this program's:
  // `Game.uproject` with `cwd` at `/home/u/Game` becomes `/home/u/Game/Game.uproject`. Without a
  // readable `cwd` the argument is given up.
  if (host->is_relative()) {
    std::error_code ec;
    const fs::path cwd = fs::read_symlink(dir / "cwd", ec);
    if (ec || cwd.empty()) return std::nullopt;
    return cwd / *host;
  }
  return host;
}

}  // namespace

std::string canonicalize_path_string(const std::string& path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) return path;
  return utf8::lossy_per_invalid_part(canonical.string());
}

std::vector<OpenEditorProject> find_open_editor_projects(const platform::MachineRoots& roots) {
  std::vector<OpenEditorProject> found;
  std::unordered_set<std::string> listed;
  for (const Process& proc : snapshot(roots.proc_root)) {
    const std::vector<std::string> args = split_cmdline(read_small_file(proc.dir / "cmdline"));
    if (editor_kind(proc.dir, args) == EditorKind::None) continue;
    for (const std::string& arg : args) {
      auto text = project_argument(arg);
      if (!text) continue;
      auto candidate = resolve_candidate(roots, proc.dir, *text);
      std::error_code ec;
      // An argument that leads to no regular file does not end the search; the process's next
      // argument is tried.
      if (!candidate || !fs::is_regular_file(*candidate, ec)) continue;
      fs::path chosen = fs::canonical(*candidate, ec);
      if (ec) chosen = *candidate;
      const std::string path = utf8::lossy_per_invalid_part(chosen.string());
      // Keyed on the canonical path, so two links to one file count once. A repeat ends the work
      // on this process, before the engine version is read.
      if (!listed.insert(path).second) break;
      OpenEditorProject record;
      record.pid = proc.pid;
      const std::string stem = chosen.stem().string();
      record.name = stem.empty() || !utf8::is_valid(stem) ? "Unknown" : stem;
      record.path = path;
      log::out("[Import] 🔍 Знайдено відкритий UE проект: pid={}, name={}, path={}", record.pid, record.name,
               record.path);
      record.engine_version = registry::read_uproject_engine_version(path);
      found.push_back(std::move(record));
      break;
    }
  }
  return found;
}

std::vector<OpenEditorProject> find_open_editor_projects() {
  auto roots = platform::MachineRoots::from_environment();
  if (!roots) return {};
  return find_open_editor_projects(*roots);
}

}  // namespace orlix::unreal
