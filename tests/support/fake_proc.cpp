/*
 * Writes one process folder per call, with files and links that a /proc reader can parse.
 */
#include "fake_proc.hpp"

#include <fstream>

namespace orlix::test {

namespace fs = std::filesystem;

namespace {
void write(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
}  // namespace

void add_fake_process(const fs::path& root, const FakeProcess& process) {
  const fs::path dir = root / std::to_string(process.pid);
  fs::create_directories(dir);
  std::string cmdline;
  for (const auto& a : process.args) {
    cmdline += a;
    // The last argument is terminated too: {"a", "b"} becomes four bytes.
    cmdline.push_back('\0');
  }
  write(dir / "cmdline", cmdline);
  std::string comm = process.comm;
  if (comm.empty()) comm = fs::path(process.exe).filename().string().substr(0, 15);
  write(dir / "comm", comm + "\n");
  // The link's target need not exist, but an existing link makes this throw, so a pid can be added
  // once per root.
  if (!process.exe.empty()) fs::create_symlink(process.exe, dir / "exe");
  if (process.cwd) fs::create_symlink(*process.cwd, dir / "cwd");
}

}  // namespace orlix::test
