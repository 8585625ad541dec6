/*
 * Checks how share paths and mapped drive paths turn into each other, how many drive probes run at
 * once, and how a share host is judged reachable. Fake probers stand in for the system's drives,
 * and real loopback sockets stand in for share hosts. The prober, the drive table, the probe port,
 * the probe cap and the memory of failed hosts outlive a single test. Tests that replace the
 * prober, the port or the cap therefore set them again before they end, and tests that count
 * running probes first wait for earlier ones to finish.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "paths/path_utils.hpp"
#include "temp_env.hpp"
#include "util/utf8.hpp"

using namespace orlix;
using namespace std::chrono_literals;
using paths::convert_mapped_drive_to_unc;
using paths::convert_unc_to_mapped_drive;
using paths::normalize_path_for_storage;

namespace {

// A drive prober answering from a fixed table of drive roots, counting its calls.
struct FakeDrives {
  // Keys carry the trailing backslash, as in `Z:\`, because the lookup compares the whole root
  // text it is asked for.
  std::map<std::string, std::string> roots;
  // Shared with the installed lambda, so the count stays valid if a probe outlives this object,
  // and atomic because probes can run on other threads.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  void install() {
    // The lambda takes a copy of the table, so a later change to `roots` has no effect until
    // install() runs again. The counter is shared instead of copied, so it keeps adding up over
    // several installs.
    paths::set_drive_prober([roots = roots, calls = calls](const std::string& root) -> std::optional<std::string> {
      ++*calls;
      auto it = roots.find(root);
      if (it == roots.end()) return std::nullopt;
      return it->second;
    });
  }
};

// The mapped drive Z: -> \\server\share, with the trailing separator the system gives, and a
// local drive C:.
class MappedDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    drives.roots = {{"Z:\\", "\\\\?\\UNC\\server\\share\\"}, {"C:\\", "\\\\?\\C:\\"}};
    drives.install();
  }
  // Takes the fake out again, as the prober is global and would otherwise answer for the next
  // test.
  void TearDown() override { paths::set_drive_prober(nullptr); }
  FakeDrives drives;
};

// A TCP listener on every address (IPv6 and IPv4 where the system has both).
class Listener {
 public:
  explicit Listener(std::uint16_t port) {
    // Non-blocking, so that the accept loop in accepted() ends when the queue is empty instead of
    // hanging.
    fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1, zero = 0;
    if (fd_ >= 0) {
      setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      // With V6ONLY off the one IPv6 socket also takes IPv4 connections, so a host name may
      // resolve to either family and still reach it.
      setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_any;
      a.sin6_port = htons(port);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd_);
        fd_ = -1;
      }
    }
    // Reached both when the system offers no IPv6 socket and when binding one failed, since both
    // leave fd_ negative.
    if (fd_ < 0) {
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      a.sin_port = htons(port);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    }
    if (listen(fd_, 16) != 0) throw std::runtime_error("listen");
  }
  ~Listener() { close(fd_); }

  // Accepts the connections that arrived (waiting up to `wait` for the first); their count.
  int accepted(std::chrono::milliseconds wait) {
    int count = 0;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) != 1) return 0;
    // Drains the queue: with two connections waiting, accept succeeds twice, fails on the third
    // call, and the count is 2. Each connection is closed at once, as the number is what matters.
    for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; ++count) close(c);
    return count;
  }

 private:
  int fd_ = -1;
};

// A loopback port nothing listens on.
std::uint16_t closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reads back. Closing the socket
  // leaves that number without a listener, so connecting to it is refused.
  a.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Polls for at most 500 × 10 ms, about five seconds, then returns without failing. A test that
// depends on zero running probes has to check the number itself.
void wait_for_idle_probes() {
  for (int i = 0; i < 500 && paths::testing::probes_in_flight() > 0; ++i) std::this_thread::sleep_for(10ms);
}

}  // namespace

// What decides is two equal separators at the start. `\\?\C:\` therefore counts although it names
// a local drive, while the mixed `\/server` does not.
TEST(PathUtils, NetworkPathsAreTheShareForms) {
  EXPECT_TRUE(paths::is_network_path("\\\\server\\share\\A.uproject"));
  EXPECT_TRUE(paths::is_network_path("//server/share/A.uproject"));
  EXPECT_TRUE(paths::is_network_path("\\\\?\\UNC\\server\\share"));
  EXPECT_TRUE(paths::is_network_path("\\\\?\\C:\\Projects\\A.uproject"));
  EXPECT_FALSE(paths::is_network_path("C:\\Projects"));
  EXPECT_FALSE(paths::is_network_path("/home/u/A.uproject"));
  EXPECT_FALSE(paths::is_network_path("\\"));
  EXPECT_FALSE(paths::is_network_path(""));
  EXPECT_FALSE(paths::is_network_path("\\/server"));
}

// The answer `\\?\UNC\server\share\` is reduced to the key `server/share`, without prefix or
// trailing separator and with forward slashes. C: leaves no entry, as its answer names no share.
TEST_F(MappedDrives, ShareRootIsStoredWithoutTrailingSeparator) {
  paths::refresh_mapped_drives();
  auto& table = paths::mapped_drive_table();
  std::lock_guard lock(table.mutex);
  EXPECT_EQ(table.entries, (std::map<std::string, std::string>{{"server/share", "Z:"}}));
}

// A root matches whole components only, so `\\server\shared` is not taken for `\\server\share`
// plus a rest, and letter case counts. The bare share becomes `Z:\` with its separator, because on
// Windows `Z:` alone means the current folder of that drive.
TEST_F(MappedDrives, SharePathsBecomeDrivePaths) {
  EXPECT_EQ(convert_unc_to_mapped_drive("\\\\server\\share\\Projects\\A.uproject"), "Z:\\Projects\\A.uproject");
  EXPECT_EQ(convert_unc_to_mapped_drive("\\\\?\\UNC\\server\\share\\Projects\\A.uproject"), "Z:\\Projects\\A.uproject");
  EXPECT_EQ(convert_unc_to_mapped_drive("\\\\server\\share"), "Z:\\");
  EXPECT_EQ(convert_unc_to_mapped_drive("\\\\server\\share\\"), "Z:\\");
  EXPECT_EQ(convert_unc_to_mapped_drive("\\\\server\\share/Projects/A.uproject"), "Z:\\Projects\\A.uproject");
  EXPECT_EQ(convert_unc_to_mapped_drive("\\\\server\\shared\\x"), std::nullopt);
  EXPECT_EQ(convert_unc_to_mapped_drive("\\\\SERVER\\share\\x"), std::nullopt);
  EXPECT_EQ(convert_unc_to_mapped_drive("//server/share/A.uproject"), std::nullopt);
  EXPECT_EQ(convert_unc_to_mapped_drive("\\\\?\\C:\\Projects\\A.uproject"), std::nullopt);
  EXPECT_EQ(convert_unc_to_mapped_drive("\\\\"), std::nullopt);
  EXPECT_EQ(convert_unc_to_mapped_drive("Z:\\x"), std::nullopt);
  EXPECT_EQ(convert_unc_to_mapped_drive("/home/u/x"), std::nullopt);
}

// The lookup by letter is case-sensitive too, so `z:` finds nothing, and C: has no share to give.
// Output is captured around the calls because a successful conversion also prints a line, which is
// compared at the end.
TEST_F(MappedDrives, DrivePathsBecomeSharePaths) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(convert_mapped_drive_to_unc("Z:\\Projects\\A.uproject"), "\\\\server\\share\\Projects\\A.uproject");
  EXPECT_EQ(convert_mapped_drive_to_unc("Z:"), "\\\\server\\share\\");
  EXPECT_EQ(convert_mapped_drive_to_unc("Z:/Projects/A.uproject"), "\\\\server\\share\\Projects\\A.uproject");
  EXPECT_EQ(convert_mapped_drive_to_unc("z:\\Projects"), std::nullopt);
  EXPECT_EQ(convert_mapped_drive_to_unc("C:\\Projects"), std::nullopt);
  EXPECT_EQ(convert_mapped_drive_to_unc("\\\\server\\share"), std::nullopt);
  EXPECT_EQ(convert_mapped_drive_to_unc("/home/u"), std::nullopt);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[PathUtils] 🔄 Converted mapped drive to UNC: Z:\\Projects\\A.uproject -> "
                     "\\\\server\\share\\Projects\\A.uproject\n"),
            std::string::npos);
}

TEST_F(MappedDrives, NormalisationPrefersTheDriveForm) {
  EXPECT_EQ(normalize_path_for_storage("\\\\server\\share\\Projects\\A.uproject"), "Z:\\Projects\\A.uproject");
  EXPECT_EQ(normalize_path_for_storage("\\\\?\\C:\\Projects\\A.uproject"), "\\\\?\\C:\\Projects\\A.uproject");
  EXPECT_EQ(normalize_path_for_storage("//server/share/A.uproject"), "//server/share/A.uproject");
  EXPECT_EQ(normalize_path_for_storage("\\\\other\\share\\A.uproject"), "\\\\other\\share\\A.uproject");
  EXPECT_EQ(normalize_path_for_storage("/home/u/Projects/A.uproject"), "/home/u/Projects/A.uproject");
  EXPECT_EQ(paths::normalize_path_string("\\\\server\\share\\x"), "Z:\\x");

  // Drive-letter paths are answered without looking at the table.
  drives.install();
  // The counter carries on over installs, so the test compares with the value at this point
  // instead of zero. Any probe made by the two calls below would raise it.
  const int before = drives.calls->load();
  EXPECT_EQ(normalize_path_for_storage("C:\\x"), "C:\\x");
  EXPECT_EQ(normalize_path_for_storage("Z:\\x"), "Z:\\x");
  EXPECT_EQ(drives.calls->load(), before);
}

TEST_F(MappedDrives, InvalidTextIsReadWithReplacementCharacters) {
  // The byte FF cannot occur in UTF-8, so the converted path holds U+FFFD, bytes EF BF BD, in its
  // place.
  EXPECT_EQ(convert_unc_to_mapped_drive("\\\\server\\share\\a\xff.uproject"), "Z:\\a\xEF\xBF\xBD.uproject");
  // Unconverted paths come back byte for byte.
  EXPECT_EQ(normalize_path_for_storage("/home/u/a\xff"), "/home/u/a\xff");
}

// Both answers reduce to the key `server/share`, one from the plain form and one from the verbatim
// form, so the two letters compete for one entry and Z: replaces Y:.
TEST(PathUtilsTable, LaterLetterWinsForOneShareRoot) {
  FakeDrives drives;
  drives.roots = {{"Y:\\", "\\\\server\\share"}, {"Z:\\", "\\\\?\\UNC\\server\\share\\"}};
  drives.install();
  EXPECT_EQ(convert_unc_to_mapped_drive("\\\\server\\share\\x"), "Z:\\x");
  paths::set_drive_prober(nullptr);
}

// Both roots fit the first path, and the longer `server/share/Projects` is taken, which leaves
// just `A.uproject` after W:. The second path lies outside that folder and falls back to X:.
TEST(PathUtilsTable, MostSpecificShareRootWins) {
  FakeDrives drives;
  drives.roots = {{"X:\\", "\\\\?\\UNC\\server\\share"}, {"W:\\", "\\\\?\\UNC\\server\\share\\Projects"}};
  drives.install();
  EXPECT_EQ(convert_unc_to_mapped_drive("\\\\server\\share\\Projects\\A.uproject"), "W:\\A.uproject");
  EXPECT_EQ(convert_unc_to_mapped_drive("\\\\server\\share\\Other"), "X:\\Other");
  paths::set_drive_prober(nullptr);
}

TEST(PathUtilsTable, TableIsReusedForAMinuteOnceItHasEntries) {
  FakeDrives drives;
  drives.roots = {{"Z:\\", "\\\\?\\UNC\\server\\share\\"}};
  drives.install();
  paths::refresh_mapped_drives();
  // One probe for each letter from A to Z. The second refresh and the conversion below find a
  // filled table and add none.
  EXPECT_EQ(drives.calls->load(), 26);
  paths::refresh_mapped_drives();
  convert_unc_to_mapped_drive("\\\\server\\share\\x");
  EXPECT_EQ(drives.calls->load(), 26);
  paths::set_drive_prober(nullptr);
}

TEST(PathUtilsTable, WithoutDrivesTheTableStaysEmptyWithoutProbes) {
  paths::set_drive_prober(nullptr);
  // Probes still running from an earlier test would be counted below and fail this one.
  wait_for_idle_probes();
  paths::refresh_mapped_drives();
  EXPECT_EQ(paths::testing::probes_in_flight(), 0);
  {
    // The block ends the lock before the conversion that follows, which needs the same table.
    auto& table = paths::mapped_drive_table();
    std::lock_guard lock(table.mutex);
    EXPECT_TRUE(table.entries.empty());
  }
  EXPECT_EQ(convert_unc_to_mapped_drive("\\\\server\\share\\x"), std::nullopt);
  EXPECT_EQ(normalize_path_for_storage("\\\\server\\share\\x"), "\\\\server\\share\\x");
}

// A prober that hangs until released, as a drive whose server went away.
struct HangingDrives {
  // Held through a shared pointer by the lambda as well, so a probe that is still waiting keeps a
  // valid mutex and condition variable even if the HangingDrives object is gone.
  struct Gate {
    // Guards open.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
  };
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  void install() {
    paths::set_drive_prober([gate = gate, calls = calls](const std::string&) -> std::optional<std::string> {
      // Counted before the wait, so a probe that hangs shows up in the count.
      ++*calls;
      std::unique_lock lock(gate->m);
      // The predicate guards against spurious wake-ups and lets a probe that arrives after
      // release() pass straight through.
      gate->cv.wait(lock, [&] { return gate->open; });
      return "\\\\?\\UNC\\server\\share";
    });
  }
  void release() {
    {
      // The flag changes under the mutex, so a probe between testing it and going to sleep cannot
      // miss the notification.
      std::lock_guard lock(gate->m);
      gate->open = true;
    }
    gate->cv.notify_all();
    // Woken probes still need a moment to end. Waiting here lets the caller expect zero running
    // probes and change the cap or the prober afterwards.
    wait_for_idle_probes();
  }
};

TEST(PathUtilsProbes, ARunningProbeIsSharedByLaterCallers) {
  wait_for_idle_probes();
  HangingDrives drives;
  drives.install();
  paths::refresh_mapped_drives();  // every letter times out
  EXPECT_EQ(drives.calls->load(), 26);
  EXPECT_EQ(paths::testing::probes_in_flight(), 26);
  paths::refresh_mapped_drives();  // the hanging probes are waited on again, none started
  EXPECT_EQ(drives.calls->load(), 26);
  {
    auto& table = paths::mapped_drive_table();
    std::lock_guard lock(table.mutex);
    // A probe that times out gives no entry, so the table is empty although 26 probes are still
    // running.
    EXPECT_TRUE(table.entries.empty());
  }
  drives.release();
  EXPECT_EQ(paths::testing::probes_in_flight(), 0);
  paths::set_drive_prober(nullptr);
}

TEST(PathUtilsProbes, PastTheCapProbesAnswerAsFailed) {
  wait_for_idle_probes();
  paths::testing::set_probe_cap(5);
  HangingDrives drives;
  drives.install();
  paths::refresh_mapped_drives();
  // The first five probes hang and fill the cap. The other 21 letters are answered as failed
  // without the prober being called.
  EXPECT_EQ(drives.calls->load(), 5);
  EXPECT_EQ(paths::testing::probes_in_flight(), 5);
  // The reachability probe of a local path is refused too, and answers false.
  test::TempDir dir;
  // The folder exists, so false can come only from the refused probe. The same call answers true
  // once the hanging probes are released.
  EXPECT_FALSE(paths::path_reachable_with_timeout(dir.path().string()));
  drives.release();
  // Leaves room for the 26 letters of a full refresh in later tests.
  paths::testing::set_probe_cap(64);
  EXPECT_TRUE(paths::path_reachable_with_timeout(dir.path().string()));
  paths::set_drive_prober(nullptr);
}

TEST(PathUtilsReach, LocalPathsAreProbedByTheirMetadata) {
  test::TempDir dir;
  EXPECT_TRUE(paths::path_reachable_with_timeout(dir.path().string()));
  EXPECT_FALSE(paths::path_reachable_with_timeout((dir / "missing").string()));
  // A verbatim local path is probed as a local path: no such file here.
  EXPECT_FALSE(paths::path_reachable_with_timeout("\\\\?\\C:\\Projects\\A.uproject"));
}

TEST(PathUtilsReach, ClosedPortFailsAndIsRememberedForAMinute) {
  // The port must be closed for the first call, so that a failure is remembered before the
  // listener opens on the same number.
  const std::uint16_t port = closed_port();
  paths::set_probe_port(port);
  const std::string share = "\\\\127.0.0.1\\share\\Projects\\A.uproject";
  EXPECT_FALSE(paths::path_reachable_with_timeout(share));

  // The host now answers, but the memory of its failure answers first, without a connection.
  Listener listener(port);
  EXPECT_FALSE(paths::path_reachable_with_timeout(share));
  // Both calls answer false, so the connection count is what tells a remembered failure from a new
  // attempt.
  EXPECT_EQ(listener.accepted(200ms), 0);

  // A minute later the host is probed again: it connects, and the missing folder answers false.
  paths::testing::age_failed_hosts(61s);
  EXPECT_FALSE(paths::path_reachable_with_timeout(share));
  EXPECT_EQ(listener.accepted(1000ms), 1);
  // Back to the standard SMB port, as the setting is global.
  paths::set_probe_port(445);
}

// Failures are remembered by the host text as written. `localhost` stays failed after the listener
// opens, while `LOCALHOST` has no remembered failure and connects, though both name the same
// machine.
TEST(PathUtilsReach, HostLetterCaseMakesTwoHosts) {
  const std::uint16_t port = closed_port();
  paths::set_probe_port(port);
  EXPECT_FALSE(paths::path_reachable_with_timeout("\\\\localhost\\share\\x"));
  Listener listener(port);
  EXPECT_FALSE(paths::path_reachable_with_timeout("\\\\localhost\\share\\x"));
  EXPECT_EQ(listener.accepted(200ms), 0);
  EXPECT_FALSE(paths::path_reachable_with_timeout("\\\\LOCALHOST\\share\\x"));
  EXPECT_EQ(listener.accepted(1000ms), 1);
  paths::set_probe_port(445);
}

TEST(PathUtilsReach, HostIsTakenFromEveryShareForm) {
  const std::uint16_t port = closed_port();
  paths::set_probe_port(port);
  // On Linux the whole loopback range reaches this listener, so each form can use a host of its
  // own, and one connection per call proves that the host was cut out correctly.
  Listener listener(port);
  EXPECT_FALSE(paths::path_reachable_with_timeout("//127.0.0.2/share/A.uproject"));
  EXPECT_EQ(listener.accepted(1000ms), 1);
  EXPECT_FALSE(paths::path_reachable_with_timeout("\\\\?\\UNC\\127.0.0.3\\share\\A.uproject"));
  EXPECT_EQ(listener.accepted(1000ms), 1);
  // A host with no share after it is still probed.
  EXPECT_FALSE(paths::path_reachable_with_timeout("\\\\127.0.0.4"));
  EXPECT_EQ(listener.accepted(1000ms), 1);
  // The empty host of \\\share fails.
  EXPECT_FALSE(paths::path_reachable_with_timeout("\\\\\\share\\x"));
  paths::set_probe_port(445);
}

// Paths are read as UTF-8 with each maximal invalid part replaced by one U+FFFD.
TEST(PathText, InvalidSequencesAreReplaced) {
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(utf8::lossy_per_invalid_part("abc é € 😀"), "abc é € 😀");
  // The literal is split because `b` is a hex digit and would otherwise be read as part of the
  // escape. The same holds for the `a` further down.
  EXPECT_EQ(utf8::lossy_per_invalid_part("a\xff"
                                         "b"),
            "a" + r + "b");
  EXPECT_EQ(utf8::lossy_per_invalid_part("\xE0\x80"), r + r);  // E0 needs A0..BF next
  EXPECT_EQ(utf8::lossy_per_invalid_part("\xF0\x9F\x98"), r);  // truncated four-byte sequence
  EXPECT_EQ(utf8::lossy_per_invalid_part("\xF0\x9F\x98"
                                         "a"),
            r + "a");
  // After ED only 80..9F may follow, so ED stands alone as invalid, and so do the two continuation
  // bytes left over.
  EXPECT_EQ(utf8::lossy_per_invalid_part("\xED\xA0\x80"), r + r + r);  // an encoded surrogate
  EXPECT_EQ(utf8::lossy_per_invalid_part("\xC0\xAF"), r + r);          // overlong
  EXPECT_TRUE(utf8::is_valid("😀"));
  EXPECT_FALSE(utf8::is_valid("\xF4\x90\x80\x80"));  // past U+10FFFF
  // Counts characters and not bytes: the three kept here take 2 + 2 + 3 = 7 bytes. A count beyond
  // the end returns the whole text.
  EXPECT_EQ(utf8::prefix_chars("éé€a", 3), "éé€");
  EXPECT_EQ(utf8::prefix_chars("ab", 5), "ab");
}
