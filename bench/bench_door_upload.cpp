// The memory a maximal picture upload costs the loopback door: starts `orlix --serve` with a
// temporary LOCALAPPDATA, sends one `/ipc/invoke` whose `imageData` holds the given number of
// MiB of bytes, each written as "255" (the longest form, as the page's JSON text would carry
// it), and reports the process's peak resident size (VmHWM) before and after, with the answer.
//
//   bench_door_upload [orlix executable] [MiB]      (defaults: ORLIX_BIN or ./orlix, 50)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "temp_env.hpp"

namespace {

long peak_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

bool send_all(int fd, const std::string& s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* env_bin = std::getenv("ORLIX_BIN");
  const std::string orlix = argc > 1 ? argv[1] : env_bin != nullptr ? env_bin : "./orlix";
  const std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50;
  const std::size_t count = mib * 1024 * 1024;

  // The door's library goes into a scratch LOCALAPPDATA that the started process inherits.
  const orlix::test::TempLocalAppData app_data(std::filesystem::temp_directory_path(), "orlix-bench-");
  int out[2];
  if (::pipe(out) != 0) return 1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::execl(orlix.c_str(), orlix.c_str(), "--serve", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(out[1]);
  std::string printed;
  std::smatch m;
  const std::regex serving("serving at http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]+)");
  char buf[4096];
  while (!std::regex_search(printed, m, serving)) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) {
      std::fprintf(stderr, "orlix did not start:\n%s\n", printed.c_str());
      return 1;
    }
    printed.append(buf, static_cast<std::size_t>(n));
  }
  const int port = std::stoi(m[1]);
  const std::string token = m[2];
  const long before = peak_kib(pid);

  const std::string prefix = R"({"cmd":"add_asset_preview_bytes","args":{"assetId":1,"imageData":[)";
  const std::string suffix = "]}}";
  const std::size_t length = prefix.size() + count * 4 - (count > 0 ? 1 : 0) + suffix.size();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
  const auto start = std::chrono::steady_clock::now();
  bool sent = send_all(fd, "POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                               "\r\nAuthorization: Bearer " + token + "\r\nContent-Type: application/json\r\n" +
                               "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n" + prefix);
  // The body is generated as it is sent, so that this process holds none of it.
  std::string piece;
  for (int i = 0; i < 65536; ++i) piece += "255,";
  for (std::size_t left = count; sent && left > 0;) {
    const std::size_t n = std::min<std::size_t>(left, 65536);
    std::string part = piece.substr(0, n * 4);
    if (n == left) part.pop_back();  // no comma after the last byte
    sent = send_all(fd, part);
    left -= n;
  }
  sent = sent && send_all(fd, suffix);
  std::string answer;
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  const long after = peak_kib(pid);

  std::printf("body: %zu bytes (%zu MiB of image bytes), sent: %s, %.2f s\n", length, mib, sent ? "whole" : "cut",
              seconds);
  std::printf("answer: %s\n", answer.substr(0, answer.find('\n')).c_str());
  if (auto body = answer.find("\r\n\r\n"); body != std::string::npos)
    std::printf("        %s\n", answer.substr(body + 4, 200).c_str());
  std::printf("peak resident size: %.1f MiB before the upload, %.1f MiB after\n", before / 1024.0, after / 1024.0);

  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return 0;
}
