/*
 * Keeps the image model and its version file in the models folder, and finds out from a fetched
 * manifest whether another version is on offer. model_status gathers the local facts first and
 * then, if there is a vocabulary, compares them with the manifest. download_model streams the body
 * through two callbacks that share its local digest, descriptor and counters, and puts the file in
 * place only after the digest matches. The version file is written last, because it describes the
 * model that is already there. All requests go through the endpoint's `get`, whose failures are
 * turned into message texts here.
 */
#include "ai/resource_manager.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "ai/events.hpp"
#include "platform/file_ops.hpp"
#include "platform/known_folders.hpp"
#include "shell/command.hpp"
#include "util/ascii.hpp"
#include "util/strict_json.hpp"
#include "util/utf8.hpp"

namespace orlix::ai {

namespace {

constexpr std::uint64_t kProgressStep = 2'000'000;
// 4 GiB, the bound for a model whose manifest entry gives no size. The shift is done in 64 bits
// because the value does not fit in 32.
constexpr std::uint64_t kMaxModelBytes = std::uint64_t{4} << 30;
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
constexpr int kManifestDepth = 16;

// The text is copied at once, since a later strerror call may overwrite the buffer it returns.
std::string system_error(int code) { return std::strerror(code); }

// The text without white space (Unicode's White_Space) at both ends.
std::string trim_unicode(std::string_view s) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto len = static_cast<std::int32_t>(s.size());
  std::int32_t begin = 0;
  while (begin < len) {
    std::int32_t next = begin;
    UChar32 c;
    // Moves `next` past one whole code point, so a white space of several bytes, such as the
    // no-break space (C2 A0), is removed entirely or not at all. Ill-formed bytes give a negative
    // `c` and end the trimming.
    U8_NEXT(bytes, next, len, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = len;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    // `begin` is the lower limit for stepping back, so the end cannot pass what the first loop
    // left. A text of nothing but white space never enters this loop and comes out empty.
    U8_PREV(bytes, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return std::string(s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

// The range from '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage
// return. The answer is a view into the caller's text and must not outlive it.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
  return s;
}

// Fills `out` member by member as the keys arrive, so after a false answer it may be partly
// filled; the reason is in the cursor. The `c.ok() && c.fail(...)` form keeps an error the cursor
// already holds instead of covering it with a type error.
bool read_entry(strict_json::Cursor& c, ResourceEntry& out) {
  if (c.peek() != strict_json::Kind::Object) return c.ok() && c.fail("invalid type: expected struct ResourceEntry");
  c.begin_object();
  strict_json::KeySet keys;
  std::size_t index = 0;
  bool version = false, url = false, sha = false;
  while (auto key = c.next_key()) {
    const std::string name(*key);
    // The name is recorded before it is looked up, so a repeated unknown member is refused just
    // like a repeated known one.
    if (!keys.insert(name, index++)) return c.fail("duplicate field `" + name + "`");
    // Picks the string member that the key names, so the three share one reading path; null sends
    // the key on to `size` or to being skipped.
    std::string* text = name == "version"  ? &out.version
                        : name == "url"    ? &out.url
                        : name == "sha256" ? &out.sha256
                                           : nullptr;
    if (text != nullptr) {
      if (c.peek() != strict_json::Kind::String) return c.ok() && c.fail("invalid type: expected a string");
      auto v = c.read_string();
      if (!v) return false;
      *text = std::string(*v);
      (name == "version" ? version : name == "url" ? url : sha) = true;
    } else if (name == "size") {
      // `size` is optional: when it is missing, `out.size` keeps its 0, which download_model takes
      // as unknown.
      strict_json::Number n;
      if (c.peek() != strict_json::Kind::Number || !c.read_number(n))
        return c.ok() && c.fail("invalid type: expected u64");
      if (!n.fits_uint64) return c.fail("invalid value: expected u64");
      out.size = n.uint64;
    } else if (!c.skip_value()) {
      return false;
    }
  }
  // The loop ends both at the close of the object and on a syntax error. The error has to be
  // answered first, or it would be reported as a missing field.
  if (!c.ok()) return false;
  if (!version) return c.fail("missing field `version`");
  if (!url) return c.fail("missing field `url`");
  if (!sha) return c.fail("missing field `sha256`");
  return true;
}

// Closes the descriptor on every way out. -1 means there is nothing to close, which holds before
// the file is opened and again after download_model has closed it by hand.
struct CloseFd {
  int fd = -1;
  ~CloseFd() {
    if (fd >= 0) ::close(fd);
  }
};

// The temporary file of a download that did not complete, removed on the way out. Only a file
// the download made itself is removed: a link planted at the name was refused, never followed.
struct RemoveUnlessKept {
  std::filesystem::path path;
  bool made = false;
  bool kept = false;
  ~RemoveUnlessKept() {
    if (made && !kept) ::unlink(path.c_str());
  }
};

// Lets a unique_ptr own the OpenSSL context, so the early returns of download_model free it too.
struct FreeDigest {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

// The lookups of the installed model and its version come through here as well, so merely asking
// for the status can create the folder.
std::expected<std::filesystem::path, std::string> models_dir() {
  auto base = platform::local_app_data_dir();
  if (!base) return std::unexpected("Failed to find local data directory");
  auto dir = *base / "Orlix" / "models";
  if (!platform::metadata_readable(dir)) {
    // The program's folder first, for its owner alone.
    (void)platform::orlix_data_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("Failed to create models dir: " + ec.message());
  }
  return dir;
}

// The version file lies beside the model and is named after it: clip_visual_int8.onnx.version.
std::expected<std::filesystem::path, std::string> model_version_path() {
  auto dir = models_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / fmt::format("{}.version", kModelFileName);
}

// Only the presence of the file is tested. Its content is not compared with a digest here; that
// happens once, at download.
std::optional<std::filesystem::path> installed_model_path() {
  auto dir = models_dir();
  if (!dir) return std::nullopt;
  auto path = *dir / kModelFileName;
  if (!platform::metadata_readable(path)) return std::nullopt;
  return path;
}

// An empty version file gives an empty string, not none, so update_available still compares it
// with the latest version.
std::optional<std::string> read_installed_model_version() {
  auto path = model_version_path();
  if (!path) return std::nullopt;
  auto text = platform::read_whole_file(*path);
  if (!text || !utf8::is_valid(*text)) return std::nullopt;
  return trim_unicode(*text);
}

std::expected<ResourcesManifest, std::string> read_resources_manifest(std::string_view text) {
  if (!utf8::is_valid(text)) return std::unexpected("invalid UTF-8");
  strict_json::Cursor c(text, kManifestDepth);
  ResourcesManifest m;
  if (c.peek() != strict_json::Kind::Object) {
    if (c.ok()) c.fail("invalid type: expected struct ResourcesManifest");
    return std::unexpected(c.error());
  }
  c.begin_object();
  strict_json::KeySet keys;
  std::size_t index = 0;
  bool seen = false;
  // A break leaves its reason in the cursor, and the check after the loop answers it. `index`
  // counts the members, unknown ones included.
  while (auto key = c.next_key()) {
    const std::string name(*key);
    if (!keys.insert(name, index++)) {
      c.fail("duplicate field `" + name + "`");
      break;
    }
    if (name == "model_clip") {
      if (!read_entry(c, m.model_clip)) break;
      seen = true;
    } else if (!c.skip_value()) {
      break;
    }
  }
  if (!c.ok()) return std::unexpected(c.error());
  // The comma expression records the failure first and then reads it back, so this message takes
  // the same path as the cursor's own errors.
  if (!seen) return std::unexpected((c.fail("missing field `model_clip`"), c.error()));
  if (!c.finish()) return std::unexpected(c.error());
  return m;
}

std::string status_text(long code) {
  static const std::pair<long, const char*> kPhrases[] = {{100, "Continue"},
                                                          {101, "Switching Protocols"},
                                                          {200, "OK"},
                                                          {201, "Created"},
                                                          {202, "Accepted"},
                                                          {203, "Non Authoritative Information"},
                                                          {204, "No Content"},
                                                          {205, "Reset Content"},
                                                          {206, "Partial Content"},
                                                          {300, "Multiple Choices"},
                                                          {301, "Moved Permanently"},
                                                          {302, "Found"},
                                                          {303, "See Other"},
                                                          {304, "Not Modified"},
                                                          {305, "Use Proxy"},
                                                          {307, "Temporary Redirect"},
                                                          {308, "Permanent Redirect"},
                                                          {400, "Bad Request"},
                                                          {401, "Unauthorized"},
                                                          {402, "Payment Required"},
                                                          {403, "Forbidden"},
                                                          {404, "Not Found"},
                                                          {405, "Method Not Allowed"},
                                                          {406, "Not Acceptable"},
                                                          {407, "Proxy Authentication Required"},
                                                          {408, "Request Timeout"},
                                                          {409, "Conflict"},
                                                          {410, "Gone"},
                                                          {411, "Length Required"},
                                                          {412, "Precondition Failed"},
                                                          {413, "Payload Too Large"},
                                                          {414, "URI Too Long"},
                                                          {415, "Unsupported Media Type"},
                                                          {416, "Range Not Satisfiable"},
                                                          {417, "Expectation Failed"},
                                                          {418, "I'm a teapot"},
                                                          {421, "Misdirected Request"},
                                                          {422, "Unprocessable Entity"},
                                                          {423, "Locked"},
                                                          {424, "Failed Dependency"},
                                                          {426, "Upgrade Required"},
                                                          {428, "Precondition Required"},
                                                          {429, "Too Many Requests"},
                                                          {431, "Request Header Fields Too Large"},
                                                          {451, "Unavailable For Legal Reasons"},
                                                          {500, "Internal Server Error"},
                                                          {501, "Not Implemented"},
                                                          {502, "Bad Gateway"},
                                                          {503, "Service Unavailable"},
                                                          {504, "Gateway Timeout"},
                                                          {505, "HTTP Version Not Supported"},
                                                          {506, "Variant Also Negotiates"},
                                                          {507, "Insufficient Storage"},
                                                          {508, "Loop Detected"},
                                                          {510, "Not Extended"},
                                                          {511, "Network Authentication Required"}};
  // A linear search, so the order of the table does not matter. A code that is not listed still
  // shows its number.
  for (const auto& [c, phrase] : kPhrases)
    if (c == code) return std::to_string(code) + " " + phrase;
  return std::to_string(code) + " <unknown status code>";
}

std::expected<ResourcesManifest, std::string> fetch_resources_manifest(const ModelEndpoint& endpoint) {
  if (endpoint.manifest_url.empty() || !endpoint.get)
    return std::unexpected("manifest request failed: no download endpoint is configured");
  // The chunk callback appends to this string by reference, so it must live until `get` has
  // returned.
  std::string body;
  // Two checks keep the body within 1 MiB: `started` refuses a longer announced length, and this
  // cap is for a response that announces none.
  HttpLimits limits{.connect_timeout_s = 10, .total_timeout_s = 30, .cap_without_length = kMaxManifestBytes};
  HttpSink sink;
  sink.started = [](std::optional<std::uint64_t> length) -> std::expected<void, std::string> {
    if (length && *length > kMaxManifestBytes) return std::unexpected("response larger than expected");
    return {};
  };
  sink.chunk = [&body](std::string_view chunk) -> std::expected<void, std::string> {
    body.append(chunk);
    return {};
  };
  auto got = endpoint.get(endpoint.manifest_url, limits, sink);
  // The prefix tells how far the request came: no usable response, a refusing status, or a body
  // that broke off or was refused.
  if (!got) {
    const HttpFailure& f = got.error();
    if (f.stage == HttpFailure::Stage::Status) return std::unexpected("manifest HTTP " + status_text(f.status));
    if (f.stage == HttpFailure::Stage::Body) return std::unexpected("manifest parse failed: " + f.text);
    return std::unexpected("manifest request failed: " + f.text);
  }
  auto manifest = read_resources_manifest(body);
  // The parser's own reason is dropped here; the caller gets one fixed text for every malformed
  // manifest.
  if (!manifest) return std::unexpected(std::string("manifest parse failed: error decoding response body"));
  return manifest;
}

// Versions are compared as texts, not by order: with 2.0 installed and 1.9 in the manifest, an
// update is offered. Only `latest` is trimmed here, because read_installed_model_version has
// already trimmed the other. A model without a version file is left alone, since nothing tells
// whether it is out of date.
bool update_available(bool present, const std::optional<std::string>& installed,
                      const std::optional<std::string>& latest) {
  if (!latest) return false;
  if (!installed) return !present;
  return *installed != trim_unicode(*latest);
}

bool vocabulary_present(const std::filesystem::path& vocabulary) {
  // With an error code a missing or unreachable file simply answers false instead of throwing.
  std::error_code ec;
  return !vocabulary.empty() && std::filesystem::is_regular_file(vocabulary, ec);
}

ModelStatus model_status(const ModelEndpoint& endpoint, const std::filesystem::path& vocabulary) {
  ModelStatus s;
  s.present = installed_model_path().has_value();
  s.installed_version = read_installed_model_version();
  // Tested before the manifest is fetched, so a build that cannot tag does not wait for a request
  // that may take up to 30 seconds. The local facts above are filled in either way.
  if (!vocabulary_present(vocabulary)) {
    s.unavailable = kNoVocabulary;
    return s;
  }
  // When the fetch fails, `latest_version` stays empty and update_available then answers false. A
  // manifest without a size gives a size of 0 here, not an absent one.
  if (auto m = fetch_resources_manifest(endpoint)) {
    s.latest_version = m->model_clip.version;
    s.size = m->model_clip.size;
  }
  s.update_available = update_available(s.present, s.installed_version, s.latest_version);
  return s;
}

std::expected<std::filesystem::path, std::string> download_model(shell::Shell& shell, const ModelEndpoint& endpoint,
                                                                 const ResourceEntry& entry) {
  auto dir = models_dir();
  if (!dir) return std::unexpected(dir.error());
  const auto final_path = *dir / kModelFileName;
  const auto tmp_path = *dir / fmt::format("{}.tmp", kModelFileName);
  // Calling an empty std::function would throw, so this is answered as an ordinary failure.
  if (!endpoint.get) return std::unexpected("download request failed: no HTTP client");

  // The digest is set up before the request, so a missing SHA-256 is noticed without downloading
  // anything.
  std::unique_ptr<EVP_MD_CTX, FreeDigest> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected("download request failed: SHA-256 is not available");
  // Declared before the descriptor, so the file is closed before it is removed.
  RemoveUnlessKept leftover{tmp_path};
  CloseFd file;
  // `downloaded` counts the bytes written, `reported` is its value at the last progress event, and
  // `total` is set once by `started`. The callbacks change all three by reference, so the sink
  // must not be used after this function returns.
  std::uint64_t downloaded = 0;
  std::uint64_t reported = 0;
  std::uint64_t total = 0;
  std::optional<std::string> local_failure;  // a file failure, answered without the chunk prefix

  // The most bytes the body may hold: the manifest's size, or without one the largest model.
  const std::uint64_t most = entry.size > 0 ? entry.size : kMaxModelBytes;
  // No total timeout is set, because a large model may rightly take long on a slow line. A stalled
  // transfer ends instead when it stays below 1024 bytes per second for 60 seconds.
  HttpLimits limits{
      .connect_timeout_s = 30, .low_speed_bytes_per_s = 1024, .low_speed_time_s = 60, .cap_without_length = most};
  HttpSink sink;
  sink.started = [&](std::optional<std::uint64_t> length) -> std::expected<void, std::string> {
    // A longer announced body is refused before anything is written.
    if (length && *length > most) {
      local_failure = "download chunk failed: response larger than expected";
      return std::unexpected(*local_failure);
    }
    // The announced length goes before the manifest's size. With neither known the total is 0, and
    // progress events carry that 0.
    total = length.value_or(entry.size);
    // Never followed: a link planted at the temporary name is refused.
    file.fd = ::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file.fd < 0) {
      local_failure = "create tmp failed: " + system_error(errno);
      return std::unexpected(*local_failure);
    }
    leftover.made = true;
    return {};
  };
  sink.chunk = [&](std::string_view chunk) -> std::expected<void, std::string> {
    // Hashing the chunks as they arrive, in order, saves reading the finished file a second time.
    EVP_DigestUpdate(digest.get(), chunk.data(), chunk.size());
    if (!platform::write_all(file.fd, chunk)) {
      local_failure = "write tmp failed: " + system_error(errno);
      return std::unexpected(*local_failure);
    }
    downloaded += chunk.size();
    // An event is sent once 2,000,000 bytes have come since the last one, and when the total is
    // reached. With chunks of 16384 bytes the first goes out after 123 of them, at 2015232 bytes,
    // and counting starts anew from there.
    if (downloaded == total || downloaded - reported >= kProgressStep) {
      (void)shell::emit_event(shell, kAiModelDownloadProgress, ModelDownloadProgress{downloaded, total});
      reported = downloaded;
    }
    return {};
  };
  auto got = endpoint.get(entry.url, limits, sink);
  if (!got) {
    // A refusal by one of the callbacks also comes back as a failure of `get`. The text saved
    // there is answered first, so a full disk is not reported as a transfer error.
    if (local_failure) return std::unexpected(*local_failure);
    const HttpFailure& f = got.error();
    if (f.stage == HttpFailure::Stage::Status) return std::unexpected("download HTTP " + status_text(f.status));
    if (f.stage == HttpFailure::Stage::Request) return std::unexpected("download request failed: " + f.text);
    if (f.too_large) return std::unexpected(std::string("download chunk failed: response larger than expected"));
    return std::unexpected("download chunk failed: " + f.text);
  }
  // A descriptor that is still -1 shows that `started` never ran.
  if (file.fd < 0) {
    // An empty body: the file is made all the same, so that the digest decides.
    if (auto r = sink.started(std::nullopt); !r) return std::unexpected(r.error());
  }

  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  EVP_DigestFinal_ex(digest.get(), md, &md_len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string computed;
  // Two digits per byte, the high half first, so 0xAF becomes "af". The 32 bytes of SHA-256 give
  // 64 characters.
  for (unsigned int i = 0; i < md_len; ++i) {
    computed.push_back(kHex[md[i] >> 4]);
    computed.push_back(kHex[md[i] & 0xF]);
  }
  // The manifest may write the digest in capitals or with white space around it. On a mismatch the
  // return destroys `file` and then `leftover`, which removes the temporary file and leaves the
  // installed model untouched.
  if (!ascii::iequals(trim_ascii(entry.sha256), computed)) {
    return std::unexpected("sha256 mismatch: expected " + entry.sha256 + ", got " + computed);
  }
  // Whole on disk before it takes the model's place; the rename replaces the old model in one
  // step, so a failed rename leaves the old one where it was.
  if (::fsync(file.fd) != 0) {
    const std::string why = "write tmp failed: " + system_error(errno);
    return std::unexpected(why);
  }
  ::close(file.fd);
  // Without this reset the destructor would close the same number again, which by then may belong
  // to a file opened elsewhere in the program.
  file.fd = -1;
  // Both names lie in the same folder, which lets the rename replace the model without copying.
  if (::rename(tmp_path.c_str(), final_path.c_str()) != 0)
    return std::unexpected("rename failed: " + system_error(errno));
  // Set only after the rename has succeeded, so each earlier return still removes the temporary
  // file.
  leftover.kept = true;
  // Syncing the folder makes the rename itself last through a power loss. A failure is ignored,
  // since the model is already in place and usable.
  if (int dfd = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  // Written after the model, so an interruption in between leaves the new model with the old
  // version text, and the update is offered again. The opposite order could claim a version that
  // was never installed. A failure here does not fail the download.
  if (auto version_path = model_version_path()) {
    auto tmp = *version_path;
    tmp += ".tmp";
    (void)platform::replace_file_durably(*version_path, tmp, entry.version,
                                         std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  }
  return final_path;
}

}  // namespace orlix::ai
