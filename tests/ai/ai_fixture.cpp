/*
 * Builds what the AI tests stand on: BMP pictures written byte by byte, a small vocabulary, a
 * recorder of shell events and a library fixture. The fixture's constructor gives the pool, the AI
 * state and the workers to the shell, registers the commands and inserts the project whose id
 * later asset rows carry. A test then writes pictures, adds assets that point at them, starts the
 * writer and reads the resulting tags back through SQL. The recorder keeps its list under a mutex
 * and wakes waiters after each event.
 */
#include "ai_fixture.hpp"

#include <fstream>

#include "ai/ai_tagger.hpp"
#include "ai/commands.hpp"
#include "db/sql.hpp"
#include "shell/command.hpp"
#include "temp_env.hpp"

namespace orlix::test {

std::filesystem::path ai_model(const std::string& name) { return std::filesystem::path(ORLIX_AI_TEST_MODELS) / name; }

namespace {
void put_le(std::string& out, std::uint32_t v, int bytes) {
  // Low byte first whatever the host's byte order: 54 in four bytes gives 36 00 00 00 in
  // hexadecimal.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
}  // namespace

std::string bmp_header(std::uint32_t width, std::uint32_t height) {
  // BMP rows are padded to a multiple of four bytes: width 5 needs 15 and takes 16, width 64 needs
  // 192 and takes 192.
  const std::uint32_t row = (width * 3 + 3) / 4 * 4;
  const std::uint32_t size = row * height;
  std::string out = "BM";
  put_le(out, 54 + size, 4);
  put_le(out, 0, 4);
  put_le(out, 54, 4);
  put_le(out, 40, 4);
  put_le(out, width, 4);
  // A positive height declares the rows bottom-up, the order in which write_picture emits them.
  put_le(out, height, 4);
  put_le(out, 1, 2);
  put_le(out, 24, 2);
  put_le(out, 0, 4);
  put_le(out, size, 4);
  put_le(out, 2835, 4);
  put_le(out, 2835, 4);
  put_le(out, 0, 4);
  put_le(out, 0, 4);
  return out;
}

void write_picture(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                   const std::function<Rgb(std::uint32_t, std::uint32_t)>& pixel) {
  std::string data = bmp_header(width, height);
  // Must agree with the row length in bmp_header: width 5 gets one padding byte, width 64 none.
  const std::uint32_t pad = (width * 3 + 3) / 4 * 4 - width * 3;
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint32_t y = height - 1 - r;  // rows bottom-up
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgb c = pixel(x, y);
      data.push_back(static_cast<char>(c.b));
      data.push_back(static_cast<char>(c.g));
      data.push_back(static_cast<char>(c.r));
    }
    data.append(pad, '\0');
  }
  write_file(path, data);
}

void write_solid(const std::filesystem::path& path, Rgb colour, std::uint32_t width, std::uint32_t height) {
  write_picture(path, width, height, [colour](std::uint32_t, std::uint32_t) { return colour; });
}

std::string test_vocabulary() {
  return R"({"all": [["red", [1, 0, 0]], ["green", [0, 1, 0]], ["blue", [0, 0, 1]],
                     ["bright", [0.3333333, 0.3333333, 0.3333333]]],
             "materials": [["metal", [1, 1, 1]]]})";
}

EventLog::EventLog(shell::Shell& shell) {
  shell.events().subscribe([this](const std::string& name, const Json& payload) {
    {
      // The inner scope ends the lock before the notification, so a woken waiter does not run
      // straight into a held mutex.
      std::lock_guard lock(mutex_);
      events_.emplace_back(name, payload);
    }
    cv_.notify_all();
  });
}

std::vector<Json> EventLog::payloads(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const auto& [n, p] : events_)
    if (n == name) out.push_back(p);
  return out;
}

bool EventLog::wait_for(const std::function<bool(const EventLog&)>& pred, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The predicate runs without the lock, because it reads the log through payloads() or count(),
  // which take the same non-recursive mutex.
  while (!pred(*this)) {
    std::unique_lock lock(mutex_);
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // Unlocked for the same reason; this last call still counts an event that was logged by the
      // time the limit passed.
      lock.unlock();
      return pred(*this);
    }
  }
  return true;
}

AiLibrary::AiLibrary() {
  pool = lib.open_pool({.max_size = 3});
  shell.manage(pool);
  shell.manage(ai_state);
  shell.manage(workers);
  shell::register_table(shell, ai::ai_commands());
  exec("INSERT INTO projects (name, path, uuid) VALUES ('Game', '/p/Game.uproject', 'u-1')");
  // The row id belongs to the connection's latest insert, so it is read before anything else is
  // inserted.
  project_id = lib.conn().last_insert_rowid();
}

// Members are destroyed after this body, so the workers stop while the event log and the pool
// still exist.
AiLibrary::~AiLibrary() { workers->stop(); }

void AiLibrary::exec(std::string_view sql) {
  auto r = lib.conn().exec(sql);
  // A failed ASSERT returns from this helper alone; the calling test goes on with the failure
  // recorded.
  ASSERT_TRUE(r) << r.error();
}

std::int64_t AiLibrary::add_asset(const std::string& name, const std::string& preview, std::int64_t poly_count,
                                  const std::string& asset_type, std::optional<std::string> group) {
  // An empty preview is stored as NULL, not as an empty string.
  auto r = db::sql::execute(lib.conn(),
                            "INSERT INTO assets (project_id, name, path, asset_type, asset_group, preview_path, "
                            "poly_count, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0)",
                            project_id, name, "/Game/" + name, asset_type, group,
                            preview.empty() ? std::optional<std::string>() : std::optional<std::string>(preview),
                            poly_count);
  // EXPECT, since ASSERT's bare return does not compile in a function that returns a value.
  EXPECT_TRUE(r) << r.error();
  return lib.conn().last_insert_rowid();
}

void AiLibrary::start_writer() {
  write_file(previews / "tags.json", test_vocabulary());
  auto tagger = ai::AiTagger::create(ai_model("tiny.onnx"), previews / "tags.json");
  ASSERT_TRUE(tagger) << tagger.error();
  // create() also succeeds with a disabled tagger when a file is missing, so success alone does
  // not show that tags will come.
  ASSERT_TRUE(tagger->enabled());
  ASSERT_TRUE(ai::start_ai_writer(shell, pool, std::move(*tagger)));
}

std::vector<std::string> AiLibrary::ai_tags(std::int64_t asset_id) {
  std::vector<std::string> out;
  // The first two characters of each value from test::rows are cut off, and tags of other types on
  // the asset are left out.
  for (const auto& row : test::rows(lib.conn(), "SELECT t.name FROM asset_tags at JOIN tags t ON t.id = at.tag_id "
                                                "WHERE t.tag_type = 'ai' AND at.asset_id = " +
                                                    std::to_string(asset_id) + " ORDER BY t.name"))
    out.push_back(row[0].substr(2));
  return out;
}

}  // namespace orlix::test
