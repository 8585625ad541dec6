#pragma once
// What the AI tests share: the generated test models, pictures written as BMP files, the test
// vocabulary, and a shell over a fresh library with the AI states and the events it emitted.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ai/tag_writer.hpp"
#include "db_test_util.hpp"
#include "indexer/ai_queue.hpp"
#include "library.hpp"
#include "shell/shell.hpp"

namespace orlix::test {

struct Rgb {
  std::uint8_t r, g, b;
};

std::filesystem::path ai_model(const std::string& name);

// A 24-bit BMP picture; `pixel` gives the colour at (x, y).
void write_picture(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                   const std::function<Rgb(std::uint32_t, std::uint32_t)>& pixel);
// The 54-byte header of such a BMP, without its pixels.
std::string bmp_header(std::uint32_t width, std::uint32_t height);
void write_solid(const std::filesystem::path& path, Rgb colour, std::uint32_t width = 64, std::uint32_t height = 64);

// "all": red [1,0,0], green [0,1,0], blue [0,0,1], bright [1/3,1/3,1/3]; "materials": metal.
// With the tiny model (the mean of each normalised channel) red scores red alone, white all
// four (blue, green, bright, red), black nothing, grey 128 blue alone.
std::string test_vocabulary();

// Every event the shell emitted, in order, with a wait for the next ones.
class EventLog {
 public:
  explicit EventLog(shell::Shell& shell);
  std::vector<Json> payloads(const std::string& name) const;
  // Waits until `pred` holds over the log, at most `limit`; answers whether it did.
  bool wait_for(const std::function<bool(const EventLog&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  std::size_t count(const std::string& name) const { return payloads(name).size(); }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  // Guards events_.
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::pair<std::string, Json>> events_;
};

// A fresh library with a project, a pool, the AI states and the AI commands, and the folder
// for previews.
class AiLibrary : public ::testing::Test {
 protected:
  AiLibrary();
  ~AiLibrary() override;

  // An asset of the project with the given preview (none when empty) and kind.
  std::int64_t add_asset(const std::string& name, const std::string& preview, std::int64_t poly_count = 0,
                         const std::string& asset_type = "Texture2D", std::optional<std::string> group = std::nullopt);
  // Starts the writer with the tiny model and the test vocabulary.
  void start_writer();
  // The asset's 'ai' tag names, sorted.
  std::vector<std::string> ai_tags(std::int64_t asset_id);
  std::string value(std::string_view sql) { return test::value(lib.conn(), sql); }
  void exec(std::string_view sql);

  FreshLibrary lib;
  TempDir previews;
  std::shared_ptr<db::DbPool> pool;
  shell::Shell shell{4};
  std::shared_ptr<indexer::AiState> ai_state = std::make_shared<indexer::AiState>();
  std::shared_ptr<ai::AiWorkers> workers = std::make_shared<ai::AiWorkers>();
  EventLog events{shell};
  std::int64_t project_id = 0;
};

}  // namespace orlix::test

namespace orlix::test {
// The error text, or "<ok>".
inline std::string error_of_tag(const std::expected<std::vector<std::string>, std::string>& r) {
  return r ? std::string("<ok>") : r.error();
}
}  // namespace orlix::test
