/*
 * Starts a real loopback door for each test and talks to it over HTTP, checking the status,
 * headers and body that come back. The door runs on a thread of its own and serves one compressed
 * page, the shell's commands and events, files through an asset handler, and the shell operations.
 * Tests steer it through state shared with that thread: the hook the asset handler calls, and the
 * objects handed to the shell. The handler is set before the door binds, and the client is made
 * last because it needs the bound port.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "doors/serve.hpp"
#include "doors/shell_ops.hpp"
#include "temp_env.hpp"

using namespace orlix;
using namespace orlix::shell;
using namespace orlix::doors;

namespace {

// `n` goes in as the room in `out` and comes back as the number of bytes written, so the final
// resize trims the buffer to the compressed data.
std::string brotli(const std::string& s) {
  std::string out(BrotliEncoderMaxCompressedSize(s.size()) + 16, '\0');
  std::size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                        reinterpret_cast<const uint8_t*>(s.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// Every byte but letters and digits percent-encoded, as the page encodes a path.
std::string percent_encode_path(const std::string& path) {
  std::string out;
  // The byte is unsigned because `std::isalnum` is undefined for negative values other than EOF,
  // and so that 0xC3 prints as "%C3". A path such as "/a b" becomes "%2Fa%20b".
  for (unsigned char c : path) {
    if (std::isalnum(c))
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

const std::string kIndex = "<!doctype html><title>Orlix View</title>";

class LoopbackDoorTest : public ::testing::Test {
 protected:
  // The table's span points at `files_`, so both are filled before the door is built and are
  // declared ahead of it, which makes them outlive it.
  void SetUp() override {
    compressed_ = brotli(kIndex);
    // The last value is the page's length before compression, not the length of `compressed_`.
    files_[0] = EmbeddedFile{"/index.html", compressed_, kIndex.size()};
    table_ = EmbeddedTable{std::span<const EmbeddedFile>(files_), {}};
    door_ = std::make_unique<LoopbackDoor>(shell_, table_, ServeOptions{});
    // Three outcomes: a fixed picture held in memory, a file from the test's folder (404 when it
    // cannot be opened), and 403 for any other path.
    door_->set_asset_handler([this](const std::string& path) {
      if (path == "/allowed/a b.png") return AssetResponse{200, "PNG", "image/png"};
      // Files of the test's folder are answered from disk; `on_open` may change one once opened.
      if (path.starts_with(dir_.path().string() + "/")) {
        auto file = platform::OpenedFile::open(path);
        if (!file) return AssetResponse{404, {}, {}};
        if (on_open) on_open(path);
        return AssetResponse{200, {}, "image/png", std::move(*file)};
      }
      return AssetResponse{403, {}, {}};
    });
    auto port = door_->bind();
    ASSERT_TRUE(port);
    thread_ = std::thread([this] { door_->run(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
    // A door that stops answering fails the test after five seconds instead of hanging it.
    client_->set_read_timeout(5, 0);
  }
  // The stop comes first, since the join waits for `run` to return. The join must happen before
  // the fixture is destroyed, because destroying a joinable `std::thread` ends the process.
  void TearDown() override {
    door_->stop();
    thread_.join();
  }
  httplib::Headers auth() const { return {{"Authorization", "Bearer " + door_->token()}}; }

  test::TempDir dir_;
  std::function<void(const std::string&)> on_open;
  Shell shell_;
  std::string compressed_;
  EmbeddedFile files_[1];
  EmbeddedTable table_;
  std::unique_ptr<LoopbackDoor> door_;
  std::thread thread_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace

TEST_F(LoopbackDoorTest, TokenHostAndOriginAreRequired) {
  EXPECT_EQ(client_->Get("/")->status, 403);
  EXPECT_EQ(client_->Get("/", {{"Authorization", "Bearer wrong"}})->status, 403);
  EXPECT_EQ(client_->Get("/?token=wrong")->status, 403);
  auto ok = client_->Get("/", auth());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  // The table holds only the compressed page, so equality also shows that it was unpacked on its
  // way here.
  EXPECT_EQ(ok->body, kIndex);  // byte for byte
  // This request and the next carry the right token, so their 403 comes from the Host or the
  // Origin alone.
  auto foreign = auth();
  foreign.emplace("Host", "evil.example:80");
  EXPECT_EQ(client_->Get("/", foreign)->status, 403);
  auto cross = auth();
  cross.emplace("Origin", "http://evil.example");
  EXPECT_EQ(client_->Post("/ipc/invoke", cross, R"({"cmd":"greet","args":{"name":"x"}})", "application/json")->status,
            403);
}

TEST_F(LoopbackDoorTest, FirstLoadSetsTheCookieThatLaterRequestsCarry) {
  // The client does not follow redirects by default, so the 303 itself is seen. It keeps no
  // cookies either, which is why the next request writes the cookie by hand.
  auto first = client_->Get("/?token=" + door_->token());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  auto cookie = first->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  auto page = client_->Get("/index.html", {{"Cookie", "orlix_token=" + door_->token()}});
  EXPECT_EQ(page->status, 200);
}

TEST_F(LoopbackDoorTest, InvokeEmitAndAssets) {
  auto ok = client_->Post("/ipc/invoke", auth(), R"({"cmd":"greet","args":{"name":"Ann"}})", "application/json");
  ASSERT_TRUE(ok);
  auto body = Json::parse(ok->body);
  EXPECT_NE(body["ok"].get<std::string>().find("Ann"), std::string::npos);
  // Command names match by exact case: "greet" answered above, "Greet" is not found, and the
  // failure arrives as `err` in the body.
  auto missing = client_->Post("/ipc/invoke", auth(), R"({"cmd":"Greet","args":{}})", "application/json");
  EXPECT_EQ(Json::parse(missing->body)["err"], "Command Greet not found");

  Json got;
  // `got` is compared as soon as the answer is in, so the event has to reach its listeners before
  // the door answers 204.
  shell_.events().listen("app-ready", [&](const Json& p) { got = p; });
  auto emitted = client_->Post("/ipc/emit", auth(), R"({"event":"app-ready","payload":{"x":1}})", "application/json");
  EXPECT_EQ(emitted->status, 204);
  EXPECT_EQ(got, (Json{{"x", 1}}));

  EXPECT_EQ(client_->Get("/asset/%2Fallowed%2Fa%20b.png", auth())->status, 200);
  EXPECT_EQ(client_->Get("/asset/%2Fetc%2Fpasswd", auth())->status, 403);
  // "%zz" is not a valid escape. The asset handler answers only 200, 403 or 404, so this 400 is
  // given by the door itself.
  EXPECT_EQ(client_->Get("/asset/%2Fbad%zz", auth())->status, 400);
  EXPECT_EQ(client_->Get("/missing.js", auth())->status, 404);
}

// A picture from disk is sent in pieces, byte for byte, with its length announced; the
// connection then serves its next request. A file cut short after its length went out ends
// the connection instead of answering fewer bytes than announced.
TEST_F(LoopbackDoorTest, AssetFilesAreStreamedWhole) {
  std::string content(3 * 1024 * 1024 + 5, '\0');
  // The pattern repeats every 251 bytes, a prime, so pieces of a power-of-two size that were
  // swapped or repeated would not match.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  test::write_file(dir_ / "big.png", content);
  test::write_file(dir_ / "empty.png", "");
  client_->set_keep_alive(true);
  const std::string big = "/asset/" + percent_encode_path((dir_ / "big.png").string());
  for (int round = 0; round < 2; ++round) {
    auto got = client_->Get(big, auth());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->get_header_value("Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(got->get_header_value("Content-Type"), "image/png");
    // Compared inside `EXPECT_TRUE` so that a failure prints the size received rather than three
    // megabytes of bytes.
    EXPECT_TRUE(got->body == content) << got->body.size();
    auto small = client_->Get("/asset/%2Fallowed%2Fa%20b.png", auth());
    ASSERT_TRUE(small);
    EXPECT_EQ(small->body, "PNG");
  }
  auto empty = client_->Get("/asset/" + percent_encode_path((dir_ / "empty.png").string()), auth());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "");

  // The handler calls this after opening the file, so 3145733 bytes shrink to 1000 under a handle
  // that is already open.
  on_open = [](const std::string& path) { std::filesystem::resize_file(path, 1000); };
  testing::internal::CaptureStderr();
  auto cut = client_->Get(big, auth());
  const std::string err = testing::internal::GetCapturedStderr();
  // Either result is right: no answer at all, or a body of another length than the full file.
  EXPECT_TRUE(!cut || cut->body.size() != content.size());
  EXPECT_NE(err.find("[Orlix] ⚠️ Asset answer cut short: the file became shorter"), std::string::npos) << err;
}

// The shell operations sit behind the same gate; only their names are served, and only
// when the updater and the restart have been set up.
TEST_F(LoopbackDoorTest, ShellOperationsBehindTheGate) {
  EXPECT_EQ(client_->Post("/shell/updater.check", "{}", "application/json")->status, 403);
  httplib::Headers foreign = auth();
  foreign.emplace("Origin", "http://evil.example");
  EXPECT_EQ(client_->Post("/shell/process.restart", foreign, "{}", "application/json")->status, 403);
  // Gives the parsed body on a 200, otherwise the bare status, or -1 when no answer came, so a
  // failed comparison shows which it was.
  auto answer = [&](const std::string& op) {
    auto res = client_->Post("/shell/" + op, auth(), "{}", "application/json");
    return res && res->status == 200 ? Json::parse(res->body) : Json(res ? res->status : -1);
  };
  EXPECT_EQ(answer("process.exit"), (Json{{"err", "process.exit not allowed"}}));
  // The name is known, but no `ShellOperations` has been handed to the shell yet, hence "not
  // available" rather than "not allowed".
  EXPECT_EQ(answer("updater.check"), (Json{{"err", "updater.check not available"}}));

  auto restart = std::make_shared<ProcessRestart>();
  std::atomic<bool> stopped{false};
  restart->set_stop_loop([&] { stopped = true; });
  shell_.manage(
      std::make_shared<ShellOperations>(ShellOperations{std::make_shared<Updater>(UpdaterConfig{}), restart}));
  EXPECT_EQ(answer("updater.check"), (Json{{"ok", nullptr}}));    // no endpoint, no key: nothing sent
  EXPECT_EQ(answer("updater.managed"), (Json{{"ok", nullptr}}));  // no marker: it updates itself
  EXPECT_EQ(answer("process.restart"), (Json{{"ok", nullptr}}));
  // The restart's answer may arrive before the loop is stopped, so the flag is polled for up to
  // about a second (100 times 10 ms).
  for (int i = 0; i < 100 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(restart->requested());
  EXPECT_TRUE(stopped);
}

// The library's two choices: a refused new library restarts nothing; one made restarts; the
// removal of the files set aside answers what it did.
TEST_F(LoopbackDoorTest, TheLibrarysChoicesAnswerThenRestartOnlyWhenMade) {
  auto answer = [&](const std::string& op) {
    auto res = client_->Post("/shell/" + op, auth(), "{}", "application/json");
    return res && res->status == 200 ? Json::parse(res->body) : Json(res ? res->status : -1);
  };
  auto restart = std::make_shared<ProcessRestart>();
  std::atomic<bool> stopped{false};
  restart->set_stop_loop([&] { stopped = true; });
  // Captured by reference below, so flipping it between two calls turns the same operation from a
  // refusal into a success.
  bool made = false;
  auto ops = std::make_shared<ShellOperations>(ShellOperations{
      std::make_shared<Updater>(UpdaterConfig{}), restart,
      [&made]() -> std::expected<void, std::string> {
        if (!made) return std::unexpected(std::string("the library is open"));
        return {};
      },
      []() -> std::expected<std::string, std::string> { return std::string("2 file(s) set aside removed"); }});
  shell_.manage(ops);
  EXPECT_EQ(answer("library.removeSetAside"), (Json{{"ok", "2 file(s) set aside removed"}}));
  EXPECT_EQ(answer("library.new"), (Json{{"err", "the library is open"}}));
  // Checked before `made` is flipped: once a restart has been requested, this could no longer tell
  // the refusal from the success.
  EXPECT_FALSE(restart->requested());
  made = true;
  EXPECT_EQ(answer("library.new"), (Json{{"ok", nullptr}}));
  for (int i = 0; i < 100 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(restart->requested());
}
