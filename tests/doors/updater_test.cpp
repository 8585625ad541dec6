// The self-updater: minisign signatures made by Debian's `minisign` (fixtures/), the order of
// versions, the strict manifest, the install beside a real executable file, a check and an
// install over a real loopback HTTP server, and the restart's hand-over.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "doors/process_restart.hpp"
#include "doors/updater.hpp"
#include "temp_env.hpp"
#include "util/expected.hpp"

using namespace orlix;
using namespace orlix::doors;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(ORLIX_DOORS_FIXTURES);

// A file that cannot be opened reads as an empty string, the same as an empty file, so a wrong
// fixture path shows up later as a failed parse or comparison.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reserving first keeps the large inputs to one allocation: the six-byte piece `{"a": ` repeated
// 100,000 times makes 600,000 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The stream is a temporary, closed and flushed at the end of its statement, before the mode is
// set. Setting the mode explicitly makes it exact whatever the umask is, and lets a file be
// written first and made read-only afterwards.
void write_file(const fs::path& p, std::string_view bytes, fs::perms perms = fs::perms::owner_all) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  fs::permissions(p, perms);
}

// libsodium's length macro counts the padding and a final NUL: 10 bytes need 16 characters plus
// one, so the buffer starts at 17 and is cut to 16.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Decoded bytes are fewer than the characters they come from, so a buffer of the text's size is
// enough, and `n` gives the real length. With no ignored characters and no end pointer, a newline
// or any stray character fails the decoding, which is recorded as a test failure.
std::string unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t n = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                              nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(n);
  return out;
}

// getline drops the newline and adds no empty line for a final one: "a\nb\n" gives two lines.
// join_lines puts a newline after each, so a file ending in one survives the round trip.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The signature file with its second line (algorithm, key id, signature) changed by `edit`.
std::string edit_signature_line(const std::string& file, const std::function<void(std::string&)>& edit) {
  // A minisign file has four lines: an untrusted comment, the signature line, the trusted comment
  // and a second signature that covers the first one together with that comment. Only index 1 is
  // decoded, edited and encoded again; the other lines stay as signed.
  auto lines = lines_of(file);
  std::string bytes = unbase64(lines[1]);
  edit(bytes);
  lines[1] = base64(bytes);
  return join_lines(lines);
}

// The whole key file, comment line included, is wrapped in base64, not just its key line. This
// constant reads through kFixtures, so it has to stay below it: constants in one source file are
// initialised from top to bottom.
const std::string kProgramKey = base64(read_file(kFixtures / "update_key.pub"));
const std::string kPackage = read_file(kFixtures / "package.bin");
const std::string kSignature = read_file(kFixtures / "package.bin.minisig");

// Runs the steps an install relies on: read the key, read the signature, hash the package,
// compare. The signature file is wrapped in base64 first, the form a manifest carries it in. A key
// failure gets its own "key: " prefix so that it cannot pass for an expected signature error.
std::expected<void, std::string> verify_text(const std::string& package, const std::string& signature_file) {
  auto key = minisign::read_public_key(kProgramKey);
  if (!key) return std::unexpected("key: " + key.error());
  auto sig = ORLIX_TRY(minisign::read_signature(base64(signature_file)));
  minisign::Hasher h;
  // Fed in two pieces, as a download arrives.
  h.update(std::string_view(package).substr(0, 10));
  // The split at byte 10 needs a package of at least ten bytes, since substr throws when it starts
  // past the end.
  h.update(std::string_view(package).substr(10));
  return minisign::verify(*key, sig, h.finish());
}

// Builds a download that needs no network. The bytes go out in pieces, the last one shorter: 16
// bytes arrive as 7, 7 and 2. Empty input calls the sink not at all, and an error from the sink
// ends the run and is passed on. The lambda owns its copy, so the source can be run more than
// once.
ByteSource from_memory(std::string bytes, std::size_t piece = 7) {
  return [bytes = std::move(bytes), piece](const ChunkSink& sink) -> std::expected<void, std::string> {
    for (std::size_t at = 0; at < bytes.size(); at += piece) ORLIX_TRY(sink(std::string_view(bytes).substr(at, piece)));
    return {};
  };
}

// Directory order is unspecified, so the names are sorted before they are compared. Subfolders are
// listed but not entered; a temporary file left beside the executable would show up here.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// What `act` answers in a child process that has first become the ordinary user `nobody` (when
// `as_nobody`), as the child wrote it back; a child that could not drop its rights is a failure.
std::string answer_in_child(bool as_nobody, const std::function<std::string()>& act) {
  // The pipe is the way back for the answer: after the fork the child works on its own copy of
  // memory, so nothing it assigns, and no test failure it records, reaches the parent.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "no child";
    return {};
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Groups go first and the user last, because once setuid has given up root the process may no
    // longer change its groups.
    if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    // The child then leaves through _exit, which runs no destructors; otherwise it would unwind
    // the test and clean up the folders that the parent still uses.
    const std::string text = act();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[512];
  // read returns 0 only when every write end is closed, which is why the parent closed its own
  // copy first. Reading comes before waitpid, so a child whose text fills the pipe is not left
  // blocked while the parent waits for it.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that died from a signal is caught here too, as WIFEXITED is false for it.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not drop its rights";
  return text;
}

}  // namespace

TEST(UpdateSignature, TableOfSignatures) {
  const std::string other = read_file(kFixtures / "package.bin.other.minisig");
  std::string changed = kPackage;
  // One flipped bit is enough to change the hash of the whole package.
  changed[5] ^= 1;
  auto lines = lines_of(kSignature);
  auto comment_changed = lines;
  comment_changed[2] = "trusted comment: orlix-view 9.9.9 linux-x86_64";
  auto cut = lines;
  // Eight characters are two whole base64 groups, so the rest still decodes. The full line holds
  // 74 bytes (2 for the algorithm, 8 for the key id, 64 for the signature) in 100 characters; the
  // 92 left give 69 bytes, and the refusal is about length.
  cut[1] = cut[1].substr(0, cut[1].size() - 8);
  // The key line starts like the signature line: two algorithm bytes, then the eight of the key
  // id.
  const auto program_id = unbase64(lines_of(read_file(kFixtures / "update_key.pub"))[1]).substr(2, 8);

  struct Case {
    const char* name;
    std::string package;
    std::string signature_file;
    std::string error;  // empty: verified
  };
  // Putting this program's id on the other key's signature gets it past the id comparison, so the
  // signature check itself has to refuse it. In the wrong-id case byte 2 is the first byte of the
  // id, yet it changes the last two digits shown, since the id is printed with its bytes reversed:
  // 9F ^ 5A = C5.
  const Case cases[] = {
      {"good", kPackage, kSignature, ""},
      {"one byte changed", changed, kSignature, "the update does not match its signature"},
      {"another key", kPackage, other,
       "the update was signed with key 90EF69814ACE8E21, not with this program's key E51411809061939F"},
      {"another key under this key's id", kPackage,
       edit_signature_line(other, [&](std::string& b) { b.replace(2, 8, program_id); }),
       "the update does not match its signature"},
      {"trusted comment changed", kPackage, join_lines(comment_changed),
       "the signature's trusted comment does not match its signature"},
      {"wrong key id", kPackage, edit_signature_line(kSignature, [](std::string& b) { b[2] ^= 0x5a; }),
       "the update was signed with key E5141180906193C5, not with this program's key E51411809061939F"},
      {"legacy Ed", kPackage, read_file(kFixtures / "package.bin.legacy.minisig"),
       "the update carries a legacy (not prehashed) signature, which is refused"},
      {"cut base64", kPackage, join_lines(cut), "the update's signature file is malformed"},
      {"no trusted comment", kPackage, join_lines({lines[0], lines[1]}), "the update's signature file is malformed"},
  };
  for (const auto& c : cases) {
    auto r = verify_text(c.package, c.signature_file);
    if (c.error.empty()) {
      // The text after << is built only when the check fails, so error() is not called on a result
      // that holds none.
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      // "verified" stands in for the error when a bad signature is accepted, so the failure
      // message says what happened.
      EXPECT_EQ(r ? std::string("verified") : r.error(), c.error) << c.name;
    }
  }
  // An absent signature and an unreadable one are told apart.
  EXPECT_EQ(minisign::read_signature("").error(), "the update has no signature");
  EXPECT_EQ(minisign::read_signature("not base64!").error(), "the update's signature is not base64 text");
  auto key = minisign::read_public_key(kProgramKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(minisign::key_id_text(key->key_id),
            "E51411809061939F");  // as the key file's comment says
}

TEST(UpdateVersion, OfferedOnlyAboveThisVersion) {
  const SemVer current = *parse_semver("0.1.1");
  struct Case {
    const char* version;
    bool offered;
  };
  // 0.1.10 is above 0.1.1 because parts compare as numbers. A pre-release of a higher version is
  // offered, but 0.1.1-rc.1 ranks below 0.1.1, and +build7 does not raise the rank. Text that is
  // not a full semantic version, such as "v0.1.2", "0.1" or "0.1.02" with its leading zero, counts
  // as not offered instead of raising an error.
  const Case cases[] = {{"0.1.2", true},   {"0.1.10", true}, {"0.2.0-beta", true},  {"1.0.0", true},
                        {"0.1.1", false},  {"0.1.0", false}, {"0.1.1-rc.1", false}, {"0.1.1+build7", false},
                        {"v0.1.2", false}, {"0.1", false},   {"", false},           {"0.1.02", false},
                        {"latest", false}};
  for (const auto& c : cases) EXPECT_EQ(offered_above(c.version, current), c.offered) << c.version;

  // The precedence list of the semantic-versioning rules, lowest first.
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
  // The eight entries make seven neighbouring pairs. Each is compared both ways, so a comparison
  // that gave the same sign for either order would fail. "beta.2" before "beta.11" needs numeric
  // comparison, and "alpha.1" before "alpha.beta" needs numbers to rank below words.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_semver(ordered[i]), b = parse_semver(ordered[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(compare_semver(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_semver(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  EXPECT_LT(compare_semver(*parse_semver("0.2.0-beta"), *parse_semver("0.2.0")), 0);
  // Build metadata takes no part in precedence, so these two are equal.
  EXPECT_EQ(compare_semver(*parse_semver("0.2.0+a"), *parse_semver("0.2.0+b")), 0);
}

TEST(UpdateManifest, ReadStrictly) {
  const std::string good =
      R"({"version": "0.1.2", "notes": "Fixes <b>", "pub_date": "2026-12-01T10:00:00Z",
          "platforms": {"windows-x86_64": {"url": "https://x/w.exe", "signature": "abc"},
                        "linux-x86_64": {"url": "https://download.example/orlix", "signature": "c2ln"}}})";
  // The Windows entry comes first in the text, so this also shows that the platform is chosen by
  // its name and not by its position.
  auto m = read_update_manifest(good, UrlPolicy::HttpsOnly);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.1.2");
  EXPECT_EQ(m->notes, "Fixes <b>");
  EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(m->url, "https://download.example/orlix");
  EXPECT_EQ(m->signature, "c2ln");

  // The smallest manifest that is accepted: no notes, no date, one platform. The URL is pasted in
  // as it stands, so it must not need JSON escaping.
  auto platform = [](const std::string& url) {
    return R"({"version": "0.1.2", "platforms": {"linux-x86_64": {"url": ")" + url + R"(", "signature": "s"}}})";
  };
  struct Case {
    const char* name;
    std::string text;
    UrlPolicy policy;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {"no notes or date", platform("https://h/p"), UrlPolicy::HttpsOnly, ""},
      {"no linux-x86_64",
       R"({"version": "0.1.2", "platforms": {"darwin-aarch64": {"url": "https://h/p", "signature": "s"}}})",
       UrlPolicy::HttpsOnly, R"(the update manifest has no "linux-x86_64" platform)"},
      {"an http URL", platform("http://download.example/orlix"), UrlPolicy::HttpsOnly,
       "the update URL is not HTTPS: http://download.example/orlix"},
      {"loopback http without the test policy", platform("http://127.0.0.1:8080/p"), UrlPolicy::HttpsOnly,
       "the update URL is not HTTPS: http://127.0.0.1:8080/p"},
      {"loopback http with it", platform("http://127.0.0.1:8080/p"), UrlPolicy::HttpsOrLoopbackHttp, ""},
      {"another host behind a loopback-looking prefix", platform("http://127.0.0.1:80@evil.example/p"),
       UrlPolicy::HttpsOrLoopbackHttp, "the update URL is not HTTPS: http://127.0.0.1:80@evil.example/p"},
      {"a repeated key", R"({"version": "0.1.2", "version": "9.9.9", "platforms": {}})", UrlPolicy::HttpsOnly,
       R"(the update manifest repeats the key "version")"},
      {"a repeated nested key",
       R"({"version": "0.1.2", "platforms": {"linux-x86_64": {"url": "https://h/p", "url": "https://evil/p", "signature": "s"}}})",
       UrlPolicy::HttpsOnly, R"(the update manifest repeats the key "url")"},
      {"trailing text", platform("https://h/p") + " {}", UrlPolicy::HttpsOnly,
       "the update manifest is not one JSON document"},
      {"no signature member", R"({"version": "0.1.2", "platforms": {"linux-x86_64": {"url": "https://h/p"}}})",
       UrlPolicy::HttpsOnly, R"(the update manifest has no "signature" for "linux-x86_64")"},
      {"a version that is no text", R"({"version": 2, "platforms": {}})", UrlPolicy::HttpsOnly,
       R"(the update manifest's "version" is not text)"},
      {"an array", "[]", UrlPolicy::HttpsOnly, "the update manifest is not a JSON object"},
      // 100,000 levels in 200 KB: refused by the reader, before any member is looked at.
      {"deep nesting", R"({"notes": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
       UrlPolicy::HttpsOnly, "the update manifest is not one JSON document"},
      {"deep objects beside a good entry",
       platform("https://h/p")
           .insert(1, R"("x": )" + repeat(R"({"a": )", 100000) + "1" + std::string(100000, '}') + ", "),
       UrlPolicy::HttpsOnly, "the update manifest is not one JSON document"},
      {"a repeated key past the first level",
       R"({"version": "0.1.2", "platforms": {"linux-x86_64": {"url": "https://h/p", "signature": "s"}}, "notes": "a", "notes": "b"})",
       UrlPolicy::HttpsOnly, R"(the update manifest repeats the key "notes")"},
  };
  for (const auto& c : cases) {
    auto r = read_update_manifest(c.text, c.policy);
    if (c.error.empty())
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    else
      EXPECT_EQ(r ? std::string("read") : r.error(), c.error) << c.name;
  }
}

// Gives each test a small installed program in its own folder: an executable, a resources folder
// beside it, and the parsed key and signature. The signature belongs to kPackage, so an install
// fed with other bytes must be refused.
class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = dir_ / "orlix";
    // The mode is 0751, unlike the 0700 that write_file gives by default, so a replacement that
    // did not take over the old mode would be noticed.
    write_file(exe_, "old program",
               fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(dir_ / "resources");
    write_file(dir_ / "resources" / "tags.json", "{}");
    key_ = *minisign::read_public_key(kProgramKey);
    sig_ = *minisign::read_signature(base64(kSignature));
  }
  test::TempDir dir_;
  fs::path exe_;
  minisign::PublicKey key_;
  minisign::Signature sig_;
};

TEST_F(UpdateInstall, VerifiedBytesTakeTheExecutablesPlaceAndMode) {
  // Read before the install, because afterwards the path leads to the new file.
  const auto mode_before = fs::status(exe_).permissions();
  ASSERT_TRUE(install_verified(exe_, key_, sig_, from_memory(kPackage)));
  EXPECT_EQ(read_file(exe_), kPackage);
  EXPECT_EQ(fs::status(exe_).permissions(), mode_before);
  // The exact listing shows that no temporary file stays behind; the next line shows that the
  // neighbouring resources are untouched.
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"orlix", "resources"}));
  EXPECT_EQ(read_file(dir_ / "resources" / "tags.json"), "{}");
}

TEST_F(UpdateInstall, AnyFailureLeavesTheOldFileAndNoTemporaryOne) {
  std::string changed = kPackage;
  // The last byte differs, so everything has been received before the mismatch can be known.
  changed.back() ^= 1;
  struct Case {
    const char* name;
    ByteSource source;
    InstallHooks hooks;
    std::string error;
  };
  // The cases fail at three points: at verification, in the middle of the download and right
  // before the rename. The install puts "Signature check failed: " before the verifier's text,
  // while errors from the source and from the hook come through unchanged.
  const Case cases[] = {
      {"a changed byte", from_memory(changed), {}, "Signature check failed: the update does not match its signature"},
      {"a download that breaks off",
       [](const ChunkSink& sink) -> std::expected<void, std::string> {
         ORLIX_TRY(sink("half of it"));
         return std::unexpected("Download failed: connection reset");
       },
       {},
       "Download failed: connection reset"},
      {"a failure just before the rename", from_memory(kPackage),
       InstallHooks{.before_rename = []() -> std::expected<void, std::string> {
         return std::unexpected("Cannot install the update: injected");
       }},
       "Cannot install the update: injected"},
  };
  for (const auto& c : cases) {
    auto r = install_verified(exe_, key_, sig_, c.source, c.hooks);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(read_file(exe_), "old program") << c.name;
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"orlix", "resources"})) << c.name;
  }
}

// An installed program's folder belongs to root: the install says to use the package manager.
// Root writes anywhere, so the attempt runs in a child that has become an ordinary user.
TEST_F(UpdateInstall, UnwritableFolderSendsTheUserToThePackageManager) {
  // Mode 0755 lets the user `nobody` enter and read the folder but not write to it.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const bool root = ::geteuid() == 0;
  // Without root the child stays the same user, who owns the folder, so the owner's write right
  // has to go as well.
  if (!root) fs::permissions(dir_.path(), fs::perms::owner_write, fs::perm_options::remove);
  const std::string text = answer_in_child(root, [&] {
    auto r = install_verified(exe_, key_, sig_, from_memory(kPackage));
    return r ? std::string("installed") : r.error();
  });
  // The rights come back before the checks, so that the folder can be listed and cleaned up even
  // if one of them fails.
  fs::permissions(dir_.path(), fs::perms::owner_all);
  EXPECT_EQ(text, fmt::format("Cannot write to {} (Permission denied): update Orlix View through your package manager",
                              dir_.path().string()));
  EXPECT_EQ(read_file(exe_), "old program");
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"orlix", "resources"}));
}

// The whole way over a real loopback server: the check keeps what it found, the install
// fetches exactly that and reports its progress.
TEST_F(UpdateInstall, CheckThenInstallOverLoopbackHttp) {
  httplib::Server server;
  // Atomic because the handlers run on the server's threads while the test reads the count.
  std::atomic<int> manifest_hits{0};
  std::string manifest_body;
  // Guards manifest_body, which the server thread reads.
  std::mutex body_mutex;
  server.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    ++manifest_hits;
    std::lock_guard lock(body_mutex);
    res.set_content(manifest_body, "application/json");
  });
  server.Get("/orlix", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(kPackage, "application/octet-stream");
  });
  // Binding happens here, before the thread starts, so the port is known and connections are
  // accepted by the system even if the server loop is not running yet.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  // The manifest is rebuilt for each version, with the port chosen above in its package URL. The
  // server thread sees the new body at the next request.
  auto set_manifest = [&](const std::string& version) {
    std::lock_guard lock(body_mutex);
    manifest_body =
        Json{{"version", version},
             {"notes", "Faster"},
             {"pub_date", "2026-12-01"},
             {"platforms",
              {{"linux-x86_64",
                {{"url", fmt::format("http://127.0.0.1:{}/orlix", port)}, {"signature", base64(kSignature)}}}}}}
            .dump();
  };
  UpdaterConfig config{.endpoint = fmt::format("http://127.0.0.1:{}/latest.json", port),
                       .pubkey = kProgramKey,
                       .current = *parse_semver("0.1.1"),
                       .executable = exe_,
                       .policy = UrlPolicy::HttpsOrLoopbackHttp};

  // Without a key or an endpoint nothing is sent.
  for (auto empty : {&UpdaterConfig::endpoint, &UpdaterConfig::pubkey}) {
    UpdaterConfig keyless = config;
    // `empty` is a pointer to a member, so each pass blanks one field and leaves the other filled.
    // The answer is a success that holds no update, not an error.
    keyless.*empty = "";
    auto none = Updater(keyless).check();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  EXPECT_EQ(manifest_hits.load(), 0);

  Updater updater(config);
  std::vector<Json> notices;
  auto collect = [&](const Json& n) { notices.push_back(n); };
  // install works from what check stored, and nothing is stored yet.
  EXPECT_EQ(updater.install(collect).error(), "No update to install: check for updates first");

  set_manifest("0.1.1");
  auto same = updater.check();
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(*same);

  set_manifest("0.1.2");
  auto found = updater.check();
  // The result has two layers: the outer one says whether the check worked, the inner one whether
  // it found an update. The message tells the two failures apart.
  ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
  // The manifest's "pub_date" reaches the page as "date". With no package manager, both
  // "managedBy" and "page" are present as null.
  EXPECT_EQ(encode(**found), (Json{{"version", "0.1.2"},
                                   {"notes", "Faster"},
                                   {"date", "2026-12-01"},
                                   {"managedBy", nullptr},
                                   {"page", nullptr}}));

  // A plain-HTTPS build refuses the loopback address outright.
  UpdaterConfig strict = config;
  strict.policy = UrlPolicy::HttpsOnly;
  // The strict check runs in an Updater of its own, so its failure does not make `updater` forget
  // the update that is installed next.
  EXPECT_FALSE(Updater(strict).check());

  auto installed = updater.install(collect);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(exe_), kPackage);
  // Started and Finished are the two sure notices; the number of Progress notices between them
  // depends on how the bytes arrive, so only their sum is compared.
  ASSERT_GE(notices.size(), 2u);
  EXPECT_EQ(notices.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", kPackage.size()}}}}));
  EXPECT_EQ(notices.back(), (Json{{"event", "Finished"}}));
  std::uint64_t summed = 0;
  for (const auto& n : notices)
    if (n["event"] == "Progress") summed += n["data"]["chunkLength"].get<std::uint64_t>();
  EXPECT_EQ(summed, kPackage.size());

  // A later check that finds nothing, or fails, forgets the update.
  set_manifest("0.1.0");
  // The older version makes this check succeed without an update, which replaces the one found
  // before.
  ASSERT_TRUE(updater.check());
  EXPECT_EQ(updater.install(collect).error(), "No update to install: check for updates first");
  set_manifest("0.1.2");
  ASSERT_TRUE(updater.check());
  {
    // The lock ends with this block. The manifest handler takes the same mutex, so holding it
    // during check() would leave the request waiting for good.
    std::lock_guard lock(body_mutex);
    manifest_body += " trailing";
  }
  EXPECT_EQ(updater.check().error(), "the update manifest is not one JSON document");
  EXPECT_EQ(updater.install(collect).error(), "No update to install: check for updates first");
  // listen_after_bind returns only after stop(), so joining first would hang.
  server.stop();
  serving.join();
}

// Who owns the install is read from the install: the marker beside the executable, or dpkg's
// list of the package's files. Odd markers still mark it and never hang the check.
TEST_F(UpdateInstall, PackageManagerIsReadFromTheInstall) {
  // An empty folder takes the place of dpkg's database, so the packages of the machine running the
  // test have no say.
  test::TempDir dpkg;
  const fs::path marker = dir_ / kPackageMarker;
  // `make` runs in the loop below, not while the table is built, so each case sees only its own
  // files. It returns void, which ASSERT_EQ inside a lambda requires.
  struct Case {
    const char* name;
    std::function<void()> make;
    std::optional<std::string> manager;
  };
  // The first line counts, with its blanks trimmed; a marker that yields no usable name still
  // marks the install, under the general words. The length 9 is passed because a plain literal
  // would end at the NUL. Opening a FIFO for reading blocks until a writer comes, and an existence
  // test that follows links calls a dangling one absent, so both need the marker looked at without
  // opening or following it.
  const Case cases[] = {
      {"nothing marks it", [] {}, std::nullopt},
      {"a marker naming dpkg", [&] { write_file(marker, "dpkg\n"); }, "dpkg"},
      {"a marker with blanks and a second line", [&] { write_file(marker, "  rpm \r\nmore\n"); }, "rpm"},
      {"an empty marker", [&] { write_file(marker, ""); }, "a package manager"},
      {"a marker of control bytes and NUL", [&] { write_file(marker, std::string("dp\0kg\x1b[2J", 9)); },
       "a package manager"},
      {"a marker that is a FIFO", [&] { ASSERT_EQ(::mkfifo(marker.c_str(), 0644), 0); }, "a package manager"},
      {"a marker that is a dangling link", [&] { fs::create_symlink(dir_ / "gone", marker); }, "a package manager"},
      {"dpkg's list naming the executable",
       [&] {
         write_file(dpkg / "orlix.list",
                    fmt::format("/.\n{0}\n{1}\n{0}/resources\n", dir_.path().string(), exe_.string()));
       },
       "dpkg"},
      {"dpkg's list naming it through a linked folder",
       [&] {
         // The listed path differs as text from exe_ but leads to the same file, so comparing
         // strings would miss it.
         fs::create_symlink(dir_.path(), dpkg / "linked");
         write_file(dpkg / "orlix.list", (dpkg / "linked" / "orlix").string() + "\n");
       },
       "dpkg"},
      {"dpkg's list of another install of the program",
       [&] { write_file(dpkg / "orlix.list", "/usr/lib/orlix/orlix\n/usr/bin/orlix\n"); }, std::nullopt},
  };
  for (const auto& c : cases) {
    c.make();
    EXPECT_EQ(package_manager_of(exe_, dpkg.path()), c.manager) << c.name;
    std::error_code ec;
    // remove takes away a link or a FIFO itself, so the dangling marker goes too, and the linked
    // folder in the next line is unlinked without touching the install behind it.
    fs::remove(marker, ec);
    for (const auto& e : fs::directory_iterator(dpkg.path())) fs::remove(e.path());
  }
}

// A managed copy offers the update as advice and never fetches or replaces a byte, as root (who
// could write the folder) and as an ordinary user (who could not).
TEST_F(UpdateInstall, PackageManagedCopyIsNeverReplacedWhoeverRunsIt) {
  httplib::Server server;
  std::atomic<int> package_hits{0};
  server.Get("/orlix", [&](const httplib::Request&, httplib::Response& res) {
    ++package_hits;
    res.set_content(kPackage, "application/octet-stream");
  });
  // The port is needed for the URL in the manifest, so binding comes first. The manifest stays
  // constant once the server runs, so no mutex is needed here.
  int port = server.bind_to_any_port("127.0.0.1");
  const std::string manifest =
      Json{{"version", "0.1.2"},
           {"notes", ""},
           {"platforms",
            {{"linux-x86_64",
              {{"url", fmt::format("http://127.0.0.1:{}/orlix", port)}, {"signature", base64(kSignature)}}}}}}
          .dump();
  server.Get("/latest.json",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(manifest, "application/json"); });
  std::thread serving([&] { server.listen_after_bind(); });
  test::TempDir dpkg;
  // dpkg_info points to an empty folder, which leaves the marker as the one thing that can mark
  // this copy.
  Updater updater(UpdaterConfig{.endpoint = fmt::format("http://127.0.0.1:{}/latest.json", port),
                                .pubkey = kProgramKey,
                                .current = *parse_semver("0.1.1"),
                                .executable = exe_,
                                .policy = UrlPolicy::HttpsOrLoopbackHttp,
                                .dpkg_info = dpkg.path()});
  write_file(dir_ / kPackageMarker, "dpkg\n", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // With 0755 the child user below can reach the executable and the marker.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const std::string refusal = "Orlix View is installed by dpkg: update it through your package manager";

  // Asked before any check, the copy says whose it is and where its packages are published,
  // without a byte sent.
  const std::string page = fmt::format("http://127.0.0.1:{}/", port);
  auto managed = updater.managed();
  ASSERT_TRUE(managed);
  EXPECT_EQ(encode(*managed), (Json{{"managedBy", "dpkg"}, {"page", page}}));
  auto found = updater.check();
  ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
  // A managed copy still learns of the new version. The missing "pub_date" becomes null, while the
  // empty notes stay an empty text.
  EXPECT_EQ(encode(**found),
            (Json{{"version", "0.1.2"}, {"notes", ""}, {"date", nullptr}, {"managedBy", "dpkg"}, {"page", page}}));
  int notices = 0;
  auto r = updater.install([&](const Json&) { ++notices; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), refusal);

  // The same, from a child that has become an ordinary user (skipped unless the test is root).
  if (::geteuid() == 0) {
    // The fork copies the updater together with the update it found, so the child can go straight
    // to install.
    const std::string text = answer_in_child(true, [&] {
      auto as_user = updater.install([](const Json&) {});
      return as_user ? std::string("installed") : as_user.error();
    });
    EXPECT_EQ(text, refusal);
  }

  // Not even a Started notice was given. The server runs in the parent, so the hit count would
  // include a download asked for by the child.
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(package_hits.load(), 0);
  EXPECT_EQ(read_file(exe_), "old program");
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"orlix", "package-managed", "resources"}));

  // Without the marker the very same copy installs: the refusal came from the marker alone.
  fs::remove(dir_ / kPackageMarker);
  fs::permissions(dir_.path(), fs::perms::owner_all);
  // The same updater now gives another answer, so the marker is looked up at each call and not
  // remembered from the start.
  EXPECT_FALSE(updater.managed());
  auto own = updater.check();
  ASSERT_TRUE(own && *own);
  EXPECT_FALSE((*own)->page);
  auto installed = updater.install([](const Json&) {});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(exe_), kPackage);
  // One hit in the whole test: the install just done.
  EXPECT_EQ(package_hits.load(), 1);
  server.stop();
  serving.join();
}

// The feed's page, where a package manager's copy sends the user for the newer package.
TEST(UpdateFeed, PageIsTheManifestsFolder) {
  // Query and fragment are dropped first, then everything after the last slash of the path. A bare
  // host gets a slash added. Text with no scheme or no host has no page.
  const struct {
    std::string endpoint;
    std::optional<std::string> page;
  } cases[] = {
      {"https://download.orlix.app/latest.json", "https://download.orlix.app/"},
      {"https://download.orlix.app/stable/latest.json?channel=x#top", "https://download.orlix.app/stable/"},
      {"https://download.orlix.app/stable/", "https://download.orlix.app/stable/"},
      {"https://download.orlix.app", "https://download.orlix.app/"},
      {"http://127.0.0.1:8080/latest.json", "http://127.0.0.1:8080/"},
      {"", std::nullopt},
      {"latest.json", std::nullopt},
      {"https://", std::nullopt},
      {"https:///latest.json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(feed_page(c.endpoint), c.page) << c.endpoint;
}

// A manifest sent without a length is cut off at its cap instead of filling the memory.
TEST(UpdateCheck, AnswerWithoutLengthStopsAtTheCap) {
  httplib::Server server;
  server.Get("/latest.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
      // The provider ends by itself well past the cap, so a client that ignored the cap would make
      // the test fail instead of reading on without end.
      if (offset > 4 * kManifestCap) {
        sink.done();
        return true;
      }
      // Spaces are legal before a JSON value, so the content gives no reason to stop early and the
      // refusal has to come from the cap.
      std::string block(64 * 1024, ' ');
      return sink.write(block.data(), block.size());
    });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  Updater updater(UpdaterConfig{.endpoint = fmt::format("http://127.0.0.1:{}/latest.json", port),
                                .pubkey = kProgramKey,
                                .current = *parse_semver("0.1.1"),
                                .executable = "/nonexistent/orlix",
                                .policy = UrlPolicy::HttpsOrLoopbackHttp});
  auto r = updater.check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("Cannot read the update manifest: more than {} bytes", kManifestCap));
  server.stop();
  serving.join();
}

// Child processes inherit the environment, so a token left there would be handed on to whatever
// the program starts; both variables are therefore removed as they are read.
TEST(ProcessRestart, HandOverIsReadOnceThenGoneFromTheEnvironment) {
  ::setenv(kHandoverPortVar, "43117", 1);
  ::setenv(kHandoverTokenVar, "abc123", 1);
  auto h = take_handover();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->port, 43117);
  EXPECT_EQ(h->token, "abc123");
  EXPECT_EQ(std::getenv(kHandoverPortVar), nullptr);
  EXPECT_EQ(std::getenv(kHandoverTokenVar), nullptr);
  EXPECT_FALSE(take_handover());

  // A malformed hand-over is dropped, and removed all the same.
  for (const char* port : {"0", "70000", "12x", ""}) {
    ::setenv(kHandoverPortVar, port, 1);
    ::setenv(kHandoverTokenVar, "abc", 1);
    // Port 0 names no port, 70000 is above the limit of 65535, "12x" has text after its digits and
    // "" has no digits at all.
    EXPECT_FALSE(take_handover()) << port;
    EXPECT_EQ(std::getenv(kHandoverTokenVar), nullptr);
  }
}
