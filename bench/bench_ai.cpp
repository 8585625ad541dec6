// AI tagging, timed in one process over real files, a real library and a loopback server:
//   - one 1920 x 1080 PNG through `tag_image` with a random-weight model of about the real
//     model's work, against the bare model run on the same tensor in the same run (goal: the
//     model's share of the whole at least 0.9), and ms per picture;
//   - writer throughput with the tiny model: tasks tagged and stored per second;
//   - the start-up pass over 100k assets with preview files;
//   - a model download from a loopback server: MB/s and the growth of the resident set while it
//     runs (flat: the body is streamed to disk, never held).
//
//   bench_ai [pictures] [download MB]      (BENCH_DIR chooses the file system)
#include <httplib.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <vips/vips.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ai/ai_tagger.hpp"
#include "ai/ort.hpp"
#include "ai/picture.hpp"
#include "ai/resource_manager.hpp"
#include "ai/tag_writer.hpp"
#include "app/startup.hpp"
#include "db/sql.hpp"
#include "library.hpp"
#include "sample_library.hpp"
#include "shell/shell.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kModels = ORLIX_AI_TEST_MODELS;
FILE* g_out = stdout;  // results; progress lines of the code under test stay quiet

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void write_png(const fs::path& path, int w, int h) {
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        px[(static_cast<std::size_t>(y) * w + x) * 3 + c] = static_cast<unsigned char>((x * (c + 1) + y) & 0xFF);
  VipsImage* img = vips_image_new_from_memory(px.data(), px.size(), w, h, 3, VIPS_FORMAT_UCHAR);
  if (img == nullptr || vips_pngsave(img, path.c_str(), nullptr) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  g_object_unref(img);
}

void write_vocabulary(const fs::path& path, int labels, int width) {
  std::string text = "{\"all\": [";
  for (int i = 0; i < labels; ++i) {
    text += (i ? "," : "") + std::string("[\"l") + std::to_string(i) + "\", [";
    for (int k = 0; k < width; ++k) text += (k ? "," : "") + std::to_string(((i * 31 + k * 17) % 200 - 100) / 1000.0);
    text += "]]";
  }
  text += "]}";
  test::write_file(path, text);
}

void bench_tag_image(const fs::path& dir, int pictures) {
  const auto png = dir / "frame.png";
  write_png(png, 1920, 1080);
  write_vocabulary(dir / "tags.json", 1000, 512);
  auto tagger = ai::AiTagger::create(kModels / "full_size.onnx", dir / "tags.json");
  auto bare = ai::ort::open_session(kModels / "full_size.onnx");
  if (!tagger || !tagger->enabled() || !bare) {
    std::fprintf(stderr, "cannot load the model: %s\n",
                 tagger ? (bare ? "disabled" : bare.error().c_str()) : tagger.error().c_str());
    std::exit(1);
  }
  auto picture = *ai::decode_picture(png);
  auto tensor = ai::to_tensor(*ai::resample_crop(picture, *ai::plan_resize(picture.width, picture.height)));
  (void)tagger->tag_image(png, "Props", true);  // warm-up
  (void)(*bare)->run("pixel_values", tensor, {1, 3, 224, 224});
  double tag_ms = 0, run_ms = 0;
  for (int i = 0; i < pictures; ++i) {
    auto t = Clock::now();
    (void)tagger->tag_image(png, "Props", true);
    tag_ms += ms_since(t);
    t = Clock::now();
    (void)(*bare)->run("pixel_values", tensor, {1, 3, 224, 224});
    run_ms += ms_since(t);
  }
  std::fprintf(
      g_out,
      "tag_image 1920x1080 PNG, real-size model: %.1f ms per picture; bare model run %.1f ms; share %.3f (goal >= 0.9)\n",
      tag_ms / pictures, run_ms / pictures, run_ms / tag_ms);
}

void bench_writer_and_pass(const fs::path& dir) {
  test::FreshLibrary lib(test::bench_scratch_base());
  auto pool = lib.open_pool({.max_size = 3});
  shell::Shell shell(4);
  auto state = std::make_shared<indexer::AiState>();
  auto workers = std::make_shared<ai::AiWorkers>();
  shell.manage(pool);
  shell.manage(state);
  shell.manage(workers);
  std::atomic<int> assigned{0};
  shell.events().subscribe([&](const std::string& name, const Json&) {
    if (name == "ai_tags_assigned") ++assigned;
  });
  const auto preview = dir / "preview.png";
  write_png(preview, 256, 256);
  test::write_file(dir / "tiny_tags.json",
                   R"({"all": [["red", [1, 0, 0]], ["green", [0, 1, 0]], ["blue", [0, 0, 1]]]})");

  // The start-up pass over 100k assets whose previews exist (one shared file).
  sample::insert_bulk_assets(lib.conn(), 100000);
  (void)lib.conn().exec("UPDATE assets SET preview_path = '" + preview.string() + "'");
  {
    auto [tx, rx] = Channel<indexer::AiTask>::make();
    std::atomic<bool> stop{false};
    auto t = Clock::now();
    const std::size_t sent = ai::queue_untagged_assets(tx, shell, *pool, *state->queued_ids, *state->pending_count,
                                                       stop);
    std::fprintf(g_out, "start-up pass: %zu assets queued in %.0f ms\n", sent, ms_since(t));
  }

  // Writer throughput: 500 tasks with the tiny model.
  auto tagger = ai::AiTagger::create(kModels / "tiny.onnx", dir / "tiny_tags.json");
  if (!tagger || !tagger->enabled() || !ai::start_ai_writer(shell, pool, std::move(*tagger))) std::exit(1);
  auto sender = **indexer::clone_sender(*state, "");
  constexpr int kTasks = 500;
  state->pending_count->store(kTasks + 1);  // no backup in the measured run
  auto t = Clock::now();
  for (int i = 1; i <= kTasks; ++i) (void)sender.send(indexer::AiTask{i, preview.string(), 1, "Props", true});
  while (assigned.load() < kTasks) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const double ms = ms_since(t);
  std::fprintf(g_out, "writer, tiny model, 256x256 PNG previews: %d tasks in %.0f ms, %.0f tasks/s\n", kTasks, ms,
               kTasks * 1000.0 / ms);
  workers->stop();
}

void bench_download(const fs::path& dir, int megabytes) {
  test::TempLocalAppData app_data(test::bench_scratch_base());
  const std::uint64_t total = static_cast<std::uint64_t>(megabytes) << 20;
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) & 0xFF);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  for (int i = 0; i < megabytes; ++i) EVP_DigestUpdate(md.get(), block.data(), block.size());
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);

  httplib::Server server;
  server.Get("/model.onnx", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(total, "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               const std::size_t n = std::min<std::uint64_t>(block.size(), total - offset);
                               sink.write(block.data(), n);
                               return true;
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  shell::Shell shell(2);
  ai::ModelEndpoint endpoint{"", app::model_http(doors::UrlPolicy::HttpsOrLoopbackHttp)};
  ai::ResourceEntry entry{"bench", fmt::format("http://127.0.0.1:{}/model.onnx", port), hex, total};
  std::atomic<bool> done{false};
  std::atomic<long> peak{0};
  const long before = rss_kib();
  std::thread sampler([&] {
    while (!done.load()) {
      peak.store(std::max(peak.load(), rss_kib()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto t = Clock::now();
  auto got = ai::download_model(shell, endpoint, entry);
  const double ms = ms_since(t);
  done.store(true);
  sampler.join();
  server.stop();
  serving.join();
  if (!got) {
    std::fprintf(stderr, "download failed: %s\n", got.error().c_str());
    std::exit(1);
  }
  std::fprintf(g_out, "download over loopback: %d MB in %.0f ms, %.0f MB/s; resident set grew by at most %ld KiB\n",
               megabytes, ms, megabytes * 1000.0 / ms, std::max(0L, peak.load() - before));
}

}  // namespace

int main(int argc, char** argv) {
  const int pictures = argc > 1 ? std::atoi(argv[1]) : 20;
  const int megabytes = argc > 2 ? std::atoi(argv[2]) : 256;
  (void)vips_init(argv[0]);
  test::TempDir dir(test::bench_scratch_base());
  test::QuietStdout quiet;
  g_out = fdopen(dup(quiet.original_fd()), "w");
  if (g_out == nullptr) return 1;
  std::setvbuf(g_out, nullptr, _IONBF, 0);
  bench_tag_image(dir.path(), pictures);
  bench_writer_and_pass(dir.path());
  bench_download(dir.path(), megabytes);
  std::fclose(g_out);
  return 0;
}
