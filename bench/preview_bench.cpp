// Adding a preview picture and making a collection cover from a 6000x4000 JPEG and a 6000x4000
// PNG: `add_asset_preview` and `save_collection_cover` through the dispatcher on a real
// library, against the bare libvips pipeline of the same work (load, centre cut, Lanczos3
// resize, JPEG save at quality 85, fsync). The bare pipeline runs in a process of its own that
// sets nothing up, so libvips works at its default concurrency there whatever this process
// does; the two alternate run by run. The preview's picture work alone (decode, square,
// durable write) is timed too, to tell the picture path from the database steps. Goal: each
// command at most 1.2x the bare pipeline at the median.
//
//   bench_previews [--reps N]      (default 7; BENCH_DIR chooses the file system)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "command_calls.hpp"
#include "db/sql.hpp"
#include "indexer/ai_queue.hpp"
#include "library.hpp"
#include "library/collection_covers.hpp"
#include "library/cover_commands.hpp"
#include "library/preview_commands.hpp"
#include "library/picture_writer.hpp"
#include "shell/command.hpp"
#include "temp_env.hpp"

extern char** environ;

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

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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
  VipsImage* mixs = nullptr;
  check(vips_linear1(mix, &mixs, 0.5, 0.0, nullptr) == 0, "mixs");
  VipsImage* bands[3] = {n, ys, mixs};
  check(vips_bandjoin(bands, &rgb, 3, nullptr) == 0, "join");
  check(vips_cast(rgb, &out, VIPS_FORMAT_UCHAR, nullptr) == 0, "cast");
  check(vips_image_write_to_file(out, path.c_str(), nullptr) == 0, "write");
  for (VipsImage* i : {xyz, noise, x, y, n, rgb, out, xs, ys, mix, mixs}) g_object_unref(i);
}

// The same work with libvips alone: the preview's centre square at 2048 a side, or the
// cover's centre cut at 84:59 within 1024 a side.
void bare_pipeline(bool cover, const fs::path& source, const fs::path& target) {
  VipsImage *in = nullptr, *cut = nullptr, *small = nullptr;
  in = vips_image_new_from_file(source.c_str(), nullptr);
  check(in != nullptr, "load");
  int width = std::min(in->Xsize, in->Ysize), height = width;
  double scale = 2048.0 / width;
  if (cover) {
    const library::CoverCut c = library::cover_cut(in->Xsize, in->Ysize);
    width = static_cast<int>(c.width);
    height = static_cast<int>(c.height);
    scale = static_cast<double>(c.out_width) / width;
  }
  check(vips_extract_area(in, &cut, (in->Xsize - width) / 2, (in->Ysize - height) / 2, width, height, nullptr) == 0,
        "crop");
  check(vips_resize(cut, &small, scale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) == 0, "resize");
  check(vips_jpegsave(small, target.c_str(), "Q", 85, "strip", TRUE, nullptr) == 0, "save");
  const int fd = ::open(target.c_str(), O_RDONLY);
  check(fd >= 0 && ::fsync(fd) == 0, "sync");
  ::close(fd);
  for (VipsImage* i : {in, cut, small}) g_object_unref(i);
}

// The bare side: reads "preview|cover <TAB> source <TAB> target" lines and answers each with
// the milliseconds its pipeline took.
int serve_bare_runs() {
  if (VIPS_INIT("bench_previews") != 0) return 1;
  vips_cache_set_max(0);
  std::string work, source, target;
  while (std::getline(std::cin, work, '\t') && std::getline(std::cin, source, '\t') && std::getline(std::cin, target)) {
    const auto start = Clock::now();
    bare_pipeline(work == "cover", source, target);
    std::cout << ms_since(start) << std::endl;
  }
  return 0;
}

// The bare side's process, spoken to over two pipes.
class BareProcess {
 public:
  BareProcess() {
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from[1], STDOUT_FILENO);
    char arg0[] = "bench_previews", arg1[] = "--bare";
    char* argv[] = {arg0, arg1, nullptr};
    if (posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv, environ) != 0) {
      std::perror("posix_spawn");
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(to[0]);
    ::close(from[1]);
    in_ = ::fdopen(to[1], "w");
    out_ = ::fdopen(from[0], "r");
  }
  ~BareProcess() {
    std::fclose(in_);
    std::fclose(out_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  double run(const char* work, const fs::path& source, const fs::path& target) {
    std::fprintf(in_, "%s\t%s\t%s\n", work, source.c_str(), target.c_str());
    std::fflush(in_);
    double ms = 0;
    if (std::fscanf(out_, "%lf", &ms) != 1) {
      std::fprintf(stderr, "the bare pipeline's process gave no answer\n");
      std::exit(1);
    }
    return ms;
  }

 private:
  pid_t pid_ = 0;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 7;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--bare") return serve_bare_runs();
    if (std::string(argv[i]) == "--reps" && i + 1 < argc) reps = std::atoi(argv[++i]);
  }
  if (VIPS_INIT(argv[0]) != 0) return 1;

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
  auto c = db::sql::execute(lib.conn(), "INSERT INTO collections (id, name, order_index, created_at, updated_at) "
                                        "VALUES ('shelf', 'Shelf', 0, 0, 0)");
  if (!p || !a || !c) return 1;

  shell::Shell shell{4};
  shell.manage(lib.open_pool());
  shell.manage(std::make_shared<indexer::AiState>());
  shell::register_table(shell, library::preview_commands());
  shell::register_table(shell, library::cover_commands());
  BareProcess bare;

  std::printf("6000x4000 sources, %d runs each, median ms; the bare pipeline in its own process (BENCH_DIR=%s)\n", reps,
              base.string().c_str());
  std::printf("%-6s %-8s %10s %10s %10s %7s\n", "source", "work", "command", "pictures", "bare", "ratio");
  for (const char* kind : {"jpg", "png"}) {
    const fs::path source = lib.root() / fmt::format("source.{}", kind);
    write_source(source, 6000, 4000);
    std::vector<double> preview_ms, picture_ms, bare_preview_ms, cover_ms, bare_cover_ms;
    for (int r = 0; r < reps + 1; ++r) {
      auto start = Clock::now();
      auto answer = test::call_command(shell, "add_asset_preview", {{"assetId", 1}, {"imagePath", source.string()}});
      const double preview = ms_since(start);
      if (!answer) {
        std::fprintf(stderr, "add_asset_preview: %s\n", answer.error().c_str());
        return 1;
      }
      const double bare_preview = bare.run("preview", source, folder / fmt::format("bare_{}.jpg", r));

      // The picture work of the command alone: decode, square, durable write.
      start = Clock::now();
      auto decoded = platform::decode_picture_file(source);
      if (!decoded || !library::save_jpeg_thumbnail(library::crop_preview_square(std::move(*decoded)),
                                                    folder / fmt::format("pictures_{}.jpg", r)))
        return 1;
      const double pictures = ms_since(start);

      start = Clock::now();
      auto cover = test::call_command(shell, "save_collection_cover",
                                      {{"collectionId", "shelf"}, {"imagePath", source.string()}});
      const double cover_time = ms_since(start);
      if (!cover) {
        std::fprintf(stderr, "save_collection_cover: %s\n", cover.error().c_str());
        return 1;
      }
      const double bare_cover = bare.run("cover", source, folder / fmt::format("bare_cover_{}.jpg", r));
      if (r == 0) continue;  // warm-up
      preview_ms.push_back(preview);
      bare_preview_ms.push_back(bare_preview);
      picture_ms.push_back(pictures);
      cover_ms.push_back(cover_time);
      bare_cover_ms.push_back(bare_cover);
    }
    const double pc = median(preview_ms), pb = median(bare_preview_ms);
    const double cc = median(cover_ms), cb = median(bare_cover_ms);
    std::printf("%-6s %-8s %10.1f %10.1f %10.1f %7.2f\n", kind, "preview", pc, median(picture_ms), pb, pc / pb);
    std::printf("%-6s %-8s %10.1f %10s %10.1f %7.2f\n", kind, "cover", cc, "", cb, cc / cb);
  }
  return 0;
}
