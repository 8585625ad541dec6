// Whether a live import can go ahead: an injected list of running editors and a loopback
// listener standing in for the editor-side plug-in.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "command_calls.hpp"
#include "shell/command.hpp"
#include "temp_env.hpp"
#include "unreal/import_commands.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// A listener on an ephemeral loopback port that answers every request with one status, or,
// with status 0, accepts and never answers.
class FakePlugin {
 public:
  explicit FakePlugin(int status) : status_(status) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("listener");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakePlugin() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_; }
  std::string last_request() const {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  void serve() {
    while (!stop_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      ++connections_;
      std::string request;
      char buf[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        request_ = request;
      }
      if (status_ == 0) {
        // Silent: hold the connection until the client gives up.
        while (!stop_ && ::read(client, buf, sizeof buf) > 0) {
        }
      } else {
        const std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                                   " X\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
        (void)!::write(client, answer.data(), answer.size());
      }
      ::close(client);
    }
  }

  int status_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  // Guards request_.
  mutable std::mutex mutex_;
  std::string request_;
  std::thread thread_;
};

// A loopback port nothing listens on.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Asks `request_import` with the given running editors and plug-in port.
std::string readiness(const fs::path& asked, std::vector<std::string> editors, std::uint16_t port) {
  shell::Shell sh{2};
  sh.manage(std::make_shared<unreal::UnrealPeers>(
      unreal::UnrealPeers{[editors = std::move(editors)] { return editors; }, port}));
  shell::register_table(sh, unreal::import_commands());
  auto r = test::call_command(sh, "request_import", {{"targetProjectPath", asked.string()}});
  EXPECT_TRUE(r) << r.error();
  return r ? (*r)["status"].get<std::string>() : "";
}

class Readiness : public ::testing::Test {
 protected:
  Readiness() {
    fs::create_directories(dir / "Game");
    test::write_file(uproject, "{}");
    // The editor reports the project in another ASCII case: it still matches.
    open = fs::canonical(uproject).string();
    for (char& c : open) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  test::TempDir dir;
  fs::path uproject = dir / "Game/Game.uproject";
  std::string open;
};

TEST_F(Readiness, AnOpenProjectIsReadyOnlyWhenThePluginAnswers2xx) {
  // A proxy in the environment must not take the loopback request away.
  test::ScopedEnv proxy("http_proxy", "http://127.0.0.1:9");
  const struct {
    int status;
    const char* expected;
  } cases[] = {{204, "ready"}, {200, "ready"}, {404, "pluginDisabled"}, {500, "pluginDisabled"}, {0, "pluginDisabled"}};
  for (const auto& c : cases) {
    FakePlugin plugin(c.status);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readiness(uproject, {"/elsewhere/X.uproject", open}, plugin.port()), c.expected) << c.status;
    // The request is held to its time-out: a silent peer does not hold the command.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.status;
    EXPECT_EQ(plugin.connections(), 1) << c.status;
    EXPECT_TRUE(plugin.last_request().starts_with("POST /api/ping HTTP/1.1\r\n")) << plugin.last_request();
  }
}

TEST_F(Readiness, ARefusedPortDisablesAndAClosedProjectNeverConnects) {
  // Asked through another spelling of the same file: both sides are canonical.
  EXPECT_EQ(readiness(dir / "Game/./../Game/Game.uproject", {open}, closed_port()), "pluginDisabled");
  FakePlugin plugin(204);
  EXPECT_EQ(readiness(uproject, {"/elsewhere/X.uproject"}, plugin.port()), "projectClosed");
  EXPECT_EQ(readiness(uproject, {}, plugin.port()), "projectClosed");
  EXPECT_EQ(plugin.connections(), 0);
}

}  // namespace
