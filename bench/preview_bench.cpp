// Adding a preview picture: `add_asset_preview` of a 6000x4000 JPEG and of a 6000x4000 PNG,
// through the dispatcher on a real library, against the bare libvips pipeline of the same work
// (load, centre crop, Lanczos3 resize to 2048, JPEG save at quality 85, fsync) in the same run,
// the two alternating. Goal: the command at most 1.2x the bare pipeline at the median.
//
//   bench_previews [--reps N]      (default 7; BENCH_DIR chooses the file system)
#include <fcntl.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "command_calls.hpp"
#include "db/sql.hpp"
#include "indexer/ai_queue.hpp"
#include "library.hpp"
#include "library/preview_commands.hpp"
#include "shell/command.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", what, vips_error_buffer());
    std::exit(1);
  }
}

// A photograph-like source: smooth colour gradients with fine noise, so that both the decoder
// and the encoder have real work.
void write_source(const fs::path& path, int width, int height) {
  VipsImage *xyz = nullptr, *noise = nullptr, *x = nullptr, *y = nullptr, *n = nullptr, *rgb = nullptr, *out = nullptr;
  check(vips_xyz(&xyz, width, height, nullptr) == 0, "xyz");
  check(vips_extract_band(xyz, &x, 0, nullptr) == 0 && vips_extract_band(xyz, &y, 1, nullptr) == 0, "bands");
  check(vips_gaussnoise(&noise, width, height, "sigma", 12.0, "mean", 0.0, nullptr) == 0, "noise");
  VipsImage *xs = nullptr, *ys = nullptr, *mix = nullptr;
  check(vips_linear1(x, &xs, 255.0 / width, 0.0, nullptr) == 0, "xs");
  check(vips_linear1(y, &ys, 255.0 / height, 0.0, nullptr) == 0, "ys");
  check(vips_add(xs, noise, &n, nullptr) == 0, "add");
  check(vips_add(xs, ys, &mix, nullptr) == 0, "mix");
  VipsImage *mixs = nullptr;
  check(vips_linear1(mix, &mixs, 0.5, 0.0, nullptr) == 0, "mixs");
  VipsImage* bands[3] = {n, ys, mixs};
  check(vips_bandjoin(bands, &rgb, 3, nullptr) == 0, "join");
  check(vips_cast(rgb, &out, VIPS_FORMAT_UCHAR, nullptr) == 0, "cast");
  check(vips_image_write_to_file(out, path.c_str(), nullptr) == 0, "write");
  for (VipsImage* i : {xyz, noise, x, y, n, rgb, out, xs, ys, mix, mixs}) g_object_unref(i);
}

// The same work with libvips alone.
void bare_pipeline(const fs::path& source, const fs::path& target) {
  VipsImage *in = nullptr, *square = nullptr, *small = nullptr;
  in = vips_image_new_from_file(source.c_str(), nullptr);
  check(in != nullptr, "load");
  const int side = std::min(in->Xsize, in->Ysize);
  check(vips_extract_area(in, &square, (in->Xsize - side) / 2, (in->Ysize - side) / 2, side, side, nullptr) == 0, "crop");
  check(vips_resize(square, &small, 2048.0 / side, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) == 0, "resize");
  check(vips_jpegsave(small, target.c_str(), "Q", 85, "strip", TRUE, nullptr) == 0, "save");
  const int fd = ::open(target.c_str(), O_RDONLY);
  check(fd >= 0 && ::fsync(fd) == 0, "sync");
  ::close(fd);
  for (VipsImage* i : {in, square, small}) g_object_unref(i);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 7;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--reps" && i + 1 < argc) reps = std::atoi(argv[++i]);
  if (VIPS_INIT(argv[0]) != 0) return 1;
  vips_cache_set_max(0);

  const char* base_env = std::getenv("BENCH_DIR");
  const fs::path base = base_env != nullptr ? fs::path(base_env) : fs::temp_directory_path();
  test::FreshLibrary lib(base, "orlix-bench-previews-");
  const fs::path project = lib.root() / "Proj";
  const fs::path folder = project / "OrlixLinkData" / "Chair";
  fs::create_directories(folder);
  auto p = db::sql::execute(lib.conn(), "INSERT INTO projects (name, path, uuid) VALUES ('Proj', ?, 'u')",
                            (project / "Proj.uproject").string());
  auto a = db::sql::execute(lib.conn(),
                            "INSERT INTO assets (project_id, name, path, asset_type, created_at, meta_dir_rel) "
                            "VALUES (1, 'SM_Chair', '/Game/SM_Chair', 'StaticMesh', 0, 'OrlixLinkData/Chair')");
  if (!p || !a) return 1;

  shell::Shell shell{4};
  shell.manage(lib.open_pool());
  shell.manage(std::make_shared<indexer::AiState>());
  shell::register_table(shell, library::preview_commands());

  std::printf("add_asset_preview of 6000x4000 sources, %d runs each, median ms (BENCH_DIR=%s)\n", reps,
              base.string().c_str());
  std::printf("%-6s %10s %10s %7s\n", "source", "command", "bare", "ratio");
  for (const char* kind : {"jpg", "png"}) {
    const fs::path source = lib.root() / fmt::format("source.{}", kind);
    write_source(source, 6000, 4000);
    std::vector<double> command_ms, bare_ms;
    for (int r = 0; r < reps + 1; ++r) {
      const auto t0 = Clock::now();
      auto answer = test::call_command(shell, "add_asset_preview", {{"assetId", 1}, {"imagePath", source.string()}});
      const auto t1 = Clock::now();
      if (!answer) {
        std::fprintf(stderr, "add_asset_preview: %s\n", answer.error().c_str());
        return 1;
      }
      bare_pipeline(source, folder / fmt::format("bare_{}.jpg", r));
      const auto t2 = Clock::now();
      if (r == 0) continue;  // warm-up
      command_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      bare_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    const double c = median(command_ms), b = median(bare_ms);
    std::printf("%-6s %10.1f %10.1f %7.2f\n", kind, c, b, c / b);
  }
  return 0;
}
