// The peak memory of the picture paths at their largest, one case per run (the process's peak
// resident size, VmHWM, only ever grows):
//
//   asset   `/asset/` of a 2 GiB sparse picture through the loopback door, the body read and
//           dropped by a client in this process
//   add     `add_asset_preview` of a 3 GiB file: a small PNG followed by zeros
//   burst   six `add_asset_preview` of 100-megapixel PNGs (10000 x 10000) at once
//
//   bench_picture_memory asset|add|burst      (BENCH_DIR chooses the file system)
//
// Goals: `asset` and `add` stay near the process's size before the case; `burst` under 1.5 GB.
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "command_calls.hpp"
#include "db/sql.hpp"
#include "doors/asset_scope.hpp"
#include "doors/embedded.hpp"
#include "doors/serve.hpp"
#include "indexer/ai_queue.hpp"
#include "library.hpp"
#include "library/preview_commands.hpp"
#include "shell/command.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// The kernel gives VmHWM in KiB. The offset of 6 skips the label "VmHWM:", strtol skips the blanks
// after it, and the division rounds down, so 153700 kB gives 150. Without such a line the result
// is -1.
long peak_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10) / 1024;
  return -1;
}

// Encodes each byte that is not a letter or digit, slashes included, so /tmp/a.png becomes
// %2Ftmp%2Fa%2Epng and the whole path travels as one URL segment. The loop variable is unsigned
// because isalnum must not get a negative value and a byte above 127 has to print as two hex
// digits.
std::string percent_encode(const std::string& path) {
  std::string out;
  for (unsigned char c : path)
    out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
  return out;
}

// libvips works lazily: the first two calls only describe the picture, and the pixels are computed
// while vips_pngsave writes them. Any failure ends the process, so callers can count on the file
// being there.
void write_png(const fs::path& path, int width, int height) {
  VipsImage* noise = nullptr;
  VipsImage* cast = nullptr;
  // Noise, so that the file is as large as such a picture gets.
  if (vips_gaussnoise(&noise, width, height, "sigma", 40.0, "mean", 128.0, nullptr) != 0 ||
      vips_cast(noise, &cast, VIPS_FORMAT_UCHAR, nullptr) != 0 ||
      vips_pngsave(cast, path.c_str(), "compression", 1, nullptr) != 0) {
    std::fprintf(stderr, "write %s: %s\n", path.c_str(), vips_error_buffer());
    std::exit(1);
  }
  g_object_unref(noise);
  g_object_unref(cast);
}

int asset_case(const fs::path& base) {
  test::TempDir dir(base, "orlix-bench-asset-");
  const fs::path big = dir / "big.png";
  { std::ofstream(big).put('x'); }
  // Growing the file writes no data, so a file system with sparse files stores little more than
  // the one byte. The wide type is needed because 2 << 30 is 2147483648, one more than a 32-bit
  // int holds.
  fs::resize_file(big, std::uintmax_t{2} << 30);
  auto scope = std::make_shared<doors::AssetScope>();
  scope->allow_dir(dir.path());
  shell::Shell shell{2};
  doors::EmbeddedTable files{};
  doors::LoopbackDoor door(shell, files, doors::ServeOptions{});
  door.set_asset_handler([scope](const std::string& path) { return scope->serve(path); });
  // Binding comes before the thread starts, so the port is known when the client is made. The door
  // then runs on its own thread, because the Get below blocks this one.
  auto port = door.bind();
  if (!port) return 1;
  std::thread serving([&] { door.run(); });
  const long before = peak_mib();
  httplib::Client client("127.0.0.1", *port);
  client.set_read_timeout(600, 0);
  std::uint64_t received = 0;
  // The receiver counts each chunk and lets it go, so the client never gathers the 2 GiB body in
  // memory, which would drown the door's own share of the peak. Returning true keeps the transfer
  // going.
  auto answer = client.Get("/asset/" + percent_encode(big.string()),
                           httplib::Headers{{"Authorization", "Bearer " + door.token()}},
                           [&](const char*, std::size_t n) {
                             received += n;
                             return true;
                           });
  // The door must be stopped first, as the join waits for run() to return.
  door.stop();
  serving.join();
  std::printf("asset: status %d, %llu bytes received; peak %ld MiB before, %ld MiB after\n",
              answer ? answer->status : -1, static_cast<unsigned long long>(received), before, peak_mib());
  return 0;
}

// The shell is declared after the library and so is destroyed before it, while the library it
// works on still exists. The asset rows name project 1, and callers use asset ids from 1 to
// `assets`, so both count on the tables numbering their rows from 1.
struct PreviewLibrary {
  explicit PreviewLibrary(const fs::path& base, int assets) : lib(base, "orlix-bench-memory-") {
    const fs::path project = lib.root() / "Proj";
    fs::create_directories(project);
    (void)db::sql::execute(lib.conn(), "INSERT INTO projects (name, path, uuid) VALUES ('Proj', ?, 'u')",
                           (project / "Proj.uproject").string());
    for (int i = 1; i <= assets; ++i)
      (void)db::sql::execute(lib.conn(),
                             "INSERT INTO assets (project_id, name, path, asset_type, created_at, meta_dir_rel) "
                             "VALUES (1, ?, ?, 'StaticMesh', 0, ?)",
                             fmt::format("A{}", i), fmt::format("/Game/A{}", i), fmt::format("OrlixLinkData/A{}", i));
    shell.manage(lib.open_pool());
    shell.manage(std::make_shared<indexer::AiState>());
    shell::register_table(shell, library::preview_commands());
  }
  std::string add(int asset, const fs::path& source) {
    auto answer = test::call_command(shell, "add_asset_preview", {{"assetId", asset}, {"imagePath", source.string()}},
                                     std::chrono::seconds(600));
    return answer ? "added" : answer.error();
  }
  test::FreshLibrary lib;
  shell::Shell shell{8};
};

int add_case(const fs::path& base) {
  PreviewLibrary preview(base, 1);
  const fs::path source = preview.lib.root() / "huge.png";
  write_png(source, 64, 64);
  fs::resize_file(source, std::uintmax_t{3} << 30);
  // Read after the PNG is written, so the memory libvips took for that is already in the baseline.
  const long before = peak_mib();
  const std::string answer = preview.add(1, source);
  std::printf("add: %s; peak %ld MiB before, %ld MiB after\n", answer.c_str(), before, peak_mib());
  return 0;
}

int burst_case(const fs::path& base) {
  PreviewLibrary preview(base, 6);
  std::vector<fs::path> sources;
  for (int i = 0; i < 6; ++i) {
    sources.push_back(preview.lib.root() / fmt::format("source{}.png", i));
    // One band of 8-bit pixels makes 100,000,000 bytes decoded, about 95 MiB a picture, or some
    // 572 MiB if all six were held whole at once.
    write_png(sources.back(), 10000, 10000);
  }
  const long before = peak_mib();
  // Sized before the threads start, so each writes its own element without a lock and the vector
  // never moves.
  std::vector<std::string> answers(6);
  std::vector<std::thread> adds;
  // `i` is captured by value because the loop changes it while the threads run. Source 0 goes to
  // asset 1, source 5 to asset 6.
  for (int i = 0; i < 6; ++i) adds.emplace_back([&, i] { answers[i] = preview.add(i + 1, sources[i]); });
  for (auto& t : adds) t.join();
  std::printf("burst:");
  for (const auto& a : answers) std::printf(" %s;", a.c_str());
  std::printf(" peak %ld MiB before, %ld MiB after\n", before, peak_mib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) != 0) return 1;
  const char* base_env = std::getenv("BENCH_DIR");
  const fs::path base = base_env != nullptr ? fs::path(base_env) : fs::temp_directory_path();
  // With no argument the name is empty, matches no case and ends in the usage line with exit code
  // 2.
  const std::string which = argc > 1 ? argv[1] : "";
  if (which == "asset") return asset_case(base);
  if (which == "add") return add_case(base);
  if (which == "burst") return burst_case(base);
  std::fprintf(stderr, "usage: bench_picture_memory asset|add|burst\n");
  return 2;
}
