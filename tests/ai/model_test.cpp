// The model's files, manifest, status and download against a real loopback HTTP server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/sha.h>

#include <thread>

#include "ai/resource_manager.hpp"
#include "ai_fixture.hpp"
#include "app/startup.hpp"
#include "command_calls.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// Two zero-padded lower-case digits per byte, 64 characters in all; the expected mismatch message
// further down relies on exactly this form.
std::string sha256_hex(const std::string& data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  std::string out;
  for (unsigned char b : md) out += fmt::format("{:02x}", b);
  return out;
}

TEST(ModelStatusRule, UpdateAvailable) {
  using O = std::optional<std::string>;
  // An unknown latest version offers nothing. A present model without a version file is left
  // alone, while an absent model is offered unless the recorded version already equals the latest.
  const struct {
    bool present;
    O installed, latest;
    bool expected;
  } cases[] = {
      {true, "v1", "v1", false},
      {true, "v1", "v2", true},
      {false, "v1", "v1", false},
      {true, std::nullopt, "v1", false},
      {false, std::nullopt, "v1", true},
      {true, "v1", std::nullopt, false},
      {false, std::nullopt, std::nullopt, false},
      // A blank around the manifest's version would otherwise offer the model at every start.
      {true, "v1", " v1\n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ai::update_available(c.present, c.installed, c.latest), c.expected)
        << c.present << " " << c.installed.value_or("-") << " " << c.latest.value_or("-");
}

TEST(Manifest, StrictReading) {
  // Unknown members are passed over at both levels, and the size is 2^64 - 1, the largest value
  // that fits the field.
  auto ok = ai::read_resources_manifest(
      R"({"other": [1], "model_clip": {"url": "u", "extra": {}, "sha256": "s", "version": "v", "size": 18446744073709551615}})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->model_clip.size, 18446744073709551615ull);
  // A missing size reads as 0, whereas an explicit null is refused in the table below.
  auto no_size = ai::read_resources_manifest(R"({"model_clip": {"version": "v", "url": "u", "sha256": "s"}})");
  ASSERT_TRUE(no_size);
  EXPECT_EQ(no_size->model_clip.size, 0u);
  // Refused are repeated keys, sizes not written as plain non-negative integers, a size one past
  // the 64-bit range, a missing or non-string version, text after the document, a leading byte
  // order mark, and a document without model_clip.
  const char* bad[] = {
      R"({"model_clip": {"version": "v", "version": "w", "url": "u", "sha256": "s"}})",
      R"({"model_clip": {"version": "v", "url": "u", "sha256": "s"}, "model_clip": {}})",
      R"({"model_clip": {"version": "v", "url": "u", "sha256": "s", "size": 1.0}})",
      R"({"model_clip": {"version": "v", "url": "u", "sha256": "s", "size": -1}})",
      R"({"model_clip": {"version": "v", "url": "u", "sha256": "s", "size": 1e3}})",
      R"({"model_clip": {"version": "v", "url": "u", "sha256": "s", "size": null}})",
      R"({"model_clip": {"version": "v", "url": "u", "sha256": "s", "size": "1"}})",
      R"({"model_clip": {"version": "v", "url": "u", "sha256": "s", "size": 18446744073709551616}})",
      R"({"model_clip": {"version": 1, "url": "u", "sha256": "s"}})",
      R"({"model_clip": {"url": "u", "sha256": "s"}})",
      R"({"model_clip": {"version": "v", "url": "u", "sha256": "s"}} x)",
      "\xEF\xBB\xBF{\"model_clip\": {\"version\": \"v\", \"url\": \"u\", \"sha256\": \"s\"}}",
      R"({})",
      R"([])",
  };
  for (const char* text : bad) EXPECT_FALSE(ai::read_resources_manifest(text)) << text;
  // The manifest is otherwise valid and the nesting sits in an ignored member, so depth alone can
  // cause the refusal. A reader recursing once per level could run out of stack here.
  const std::string deep = R"({"x": )" + std::string(100000, '[') + std::string(100000, ']') +
                           R"(, "model_clip": {"version": "v", "url": "u", "sha256": "s"}})";
  EXPECT_FALSE(ai::read_resources_manifest(deep));
}

// A loopback server with a manifest and a model; handlers may be replaced per test.
class ModelServer : public test::AiLibrary {
 protected:
  ModelServer() {
    model = test::read_file(test::ai_model("tiny.onnx"));
    server.Get("/resources-manifest.json", [this](const httplib::Request&, httplib::Response& res) {
      // Counted before the status is looked at, so requests answered with an error count too.
      ++manifest_hits;
      std::lock_guard lock(mutex);
      if (manifest_status != 200) {
        res.status = manifest_status;
        return;
      }
      res.set_content(manifest, "application/json");
    });
    // The lambda looks up the handler at each request, so a test can change the answer after the
    // server has started.
    server.Get("/model.onnx", [this](const httplib::Request& req, httplib::Response& res) { serve_model(req, res); });
    // The system picks a free port. This has to come before set_manifest and the endpoint, which
    // both write the port into their URLs.
    port = server.bind_to_any_port("127.0.0.1");
    // Listening blocks until stop(), hence the thread of its own; the loop after it holds the
    // constructor until the server runs, so that the first request finds it.
    serving = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    set_manifest("v1", sha256_hex(model), model.size());
    // The program's vocabulary, with which a downloaded model is switched on at once.
    test::write_file(vocabulary, test::test_vocabulary());
    shell.manage(std::make_shared<ai::ModelEndpoint>(
        ai::ModelEndpoint{fmt::format("http://127.0.0.1:{}/resources-manifest.json", port),
                          app::model_http(doors::UrlPolicy::HttpsOrLoopbackHttp), vocabulary}));
  }
  ~ModelServer() override {
    // Stalled handlers are released first, since the join would otherwise wait for a handler still
    // looping on this flag. The join must finish before the members the handlers read are
    // destroyed.
    release_stalls.store(true);
    server.stop();
    serving.join();
  }
  // Takes the mutex itself, so it must not be called with it held. The digest goes in exactly as
  // given, blanks and case included, and manifest_status stays as it was.
  void set_manifest(const std::string& version, const std::string& sha, std::uint64_t size) {
    std::lock_guard lock(mutex);
    manifest = Json{{"model_clip",
                     {{"version", version},
                      {"url", fmt::format("http://127.0.0.1:{}/model.onnx", port)},
                      {"sha256", sha},
                      {"size", size}}}}
                   .dump();
  }
  // Runs on a server thread and reads model_handler without a lock, so a test sets the handler
  // only between requests.
  virtual void serve_model(const httplib::Request&, httplib::Response& res) {
    if (model_handler) return model_handler(res);
    res.set_content(model, "application/octet-stream");
  }
  fs::path models() const { return lib.root() / "Orlix" / "models"; }
  shell::CommandResult download() {
    // gtest allows one stderr capture at a time, so this helper cannot run inside another capture.
    testing::internal::CaptureStderr();
    auto r = test::call_command(shell, "download_ai_model", Json::object(), std::chrono::seconds(120));
    last_err = testing::internal::GetCapturedStderr();
    return r;
  }
  // Dereferences the result unchecked: for cases where the status command has to succeed.
  Json status() { return *test::call_command(shell, "get_ai_model_status"); }

  httplib::Server server;
  std::thread serving;
  int port = 0;
  // Guards manifest and manifest_status, which the server thread reads.
  std::mutex mutex;
  std::string manifest;
  // Atomic because the server thread counts while the test reads.
  std::atomic<int> manifest_hits{0};
  int manifest_status = 200;
  // lib is a member of the base class and so already exists when this initialiser runs; the
  // constructor body then writes the file.
  fs::path vocabulary = lib.root() / "program" / "resources" / "tags.json";
  std::string model;
  // When empty, the tiny model is served. Whatever a handler captures by reference has to outlive
  // the requests it answers.
  std::function<void(httplib::Response&)> model_handler;
  // A stalling handler waits on this; the server's thread may still be in it after the case's body.
  std::atomic<bool> release_stalls{false};
  std::string last_err;
};

TEST_F(ModelServer, StatusFromDiskAndManifest) {
  EXPECT_FALSE(fs::exists(models()));
  EXPECT_EQ(
      status().dump(),
      fmt::format(
          R"({{"present":false,"installed_version":null,"latest_version":"v1","update_available":true,"size":{}}})",
          model.size()));
  EXPECT_TRUE(fs::is_directory(models()));  // the first request makes the folder
  // One byte is no model, but the status goes by the file's presence and does not load it.
  test::write_file(models() / "clip_visual_int8.onnx", "m");
  EXPECT_EQ(status()["update_available"], false);  // present, no version file
  // The line break is trimmed on reading; otherwise "v1\n" would differ from "v1" and be offered
  // as an update.
  test::write_file(models() / "clip_visual_int8.onnx.version", "v1\n");
  auto s = status();
  EXPECT_EQ(s["installed_version"], "v1");
  EXPECT_EQ(s["update_available"], false);
  // The digest "x" does not matter to the status, and a size of 0 is reported as 0, not as null.
  set_manifest("v2", "x", 0);
  EXPECT_EQ(status()["update_available"], true);
  EXPECT_EQ(status()["size"], 0);
  {
    std::lock_guard lock(mutex);
    // The command still succeeds when the manifest cannot be had: what comes from the disk stays,
    // while the latest version and size turn null.
    manifest_status = 503;
  }
  s = status();
  EXPECT_EQ(s.dump(),
            R"({"present":true,"installed_version":"v1","latest_version":null,"update_available":false,"size":null})");
  {
    std::lock_guard lock(mutex);
    manifest_status = 200;
    // The fractional size spoils the whole manifest, so its otherwise readable version is not
    // reported either.
    manifest = R"({"model_clip": {"version": "v", "url": "u", "sha256": "s", "size": 1.0}})";
  }
  EXPECT_EQ(status()["latest_version"], nullptr);
}

TEST_F(ModelServer, DownloadsVerifiesAndInstalls) {
  // If the download appended to these leftover bytes, the digest would not match and the install
  // would fail.
  test::write_file(models() / "clip_visual_int8.onnx.tmp", std::string(100000, 'x'));  // an earlier attempt
  auto r = download();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, nullptr);
  EXPECT_EQ(test::read_file(models() / "clip_visual_int8.onnx"), model);
  EXPECT_EQ(test::read_file(models() / "clip_visual_int8.onnx.version"), "v1");
  EXPECT_FALSE(fs::exists(models() / "clip_visual_int8.onnx.tmp"));
  auto progress = events.payloads("ai_model_download_progress");
  ASSERT_FALSE(progress.empty());
  // The last event reports the full size as both downloaded and total, even for a model this
  // small.
  EXPECT_EQ(progress.back().dump(), fmt::format(R"({{"downloaded":{0},"total":{0}}})", model.size()));
  // With the program's vocabulary the new model is switched on at once.
  EXPECT_EQ(events.payloads("ai_model_download_done").back().dump(), R"({"ok":true,"enabled":true})");
}

// A build without a vocabulary cannot tag: the status says so without asking the endpoint,
// nothing is offered, and a download is refused before any request, whatever the disk holds.
TEST_F(ModelServer, WithoutVocabularyNothingIsFetched) {
  // The fixture has already written the vocabulary and set up the endpoint, so this also shows
  // that the file is looked for at each call, not once at start.
  fs::remove(vocabulary);
  const std::string unavailable =
      R"("unavailable":"AI tagging is not available in this build: it has no label vocabulary")";
  EXPECT_EQ(status().dump(), R"({"present":false,"installed_version":null,"latest_version":null,)"
                             R"("update_available":false,"size":null,)" +
                                 unavailable + "}");
  // An outdated model and a vocabulary that is a folder change nothing.
  test::write_file(models() / "clip_visual_int8.onnx", "old model");
  test::write_file(models() / "clip_visual_int8.onnx.version", "v0");
  // Makes a folder at the vocabulary's own path, so a mere existence check would wrongly pass.
  fs::create_directories(vocabulary);
  EXPECT_EQ(status().dump(), R"({"present":true,"installed_version":"v0","latest_version":null,)"
                             R"("update_available":false,"size":null,)" +
                                 unavailable + "}");
  auto r = download();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ai::kNoVocabulary);
  EXPECT_EQ(events.payloads("ai_model_download_done").back().dump(),
            R"({"ok":false,"error":"AI tagging is not available in this build: it has no label vocabulary"})");
  // Covers both status calls and the refused download, since the counter runs from the fixture's
  // start.
  EXPECT_EQ(manifest_hits.load(), 0);
  EXPECT_EQ(test::read_file(models() / "clip_visual_int8.onnx"), "old model");
  EXPECT_EQ(test::read_file(models() / "clip_visual_int8.onnx.version"), "v0");
  EXPECT_FALSE(fs::exists(models() / "clip_visual_int8.onnx.tmp"));
}

TEST_F(ModelServer, FailuresLeaveTheInstalledModel) {
  test::write_file(models() / "clip_visual_int8.onnx", "old model");
  test::write_file(models() / "clip_visual_int8.onnx.version", "v0");
  // Has the length of a digest but the wrong value. The case wraps it in blanks and expects them
  // back in the message, which quotes the manifest's text untrimmed.
  const std::string wrong = std::string(64, 'A');
  // The cases build on each other and their order matters: the second puts the right digest back,
  // the third keeps that manifest and changes only the model's answer, and the last fails before
  // the model is requested.
  const struct {
    std::function<void()> setup;
    std::string error;
  } cases[] = {
      {[&] { set_manifest("v1", " " + wrong + " ", 0); },
       "sha256 mismatch: expected  " + wrong + " , got " + sha256_hex(model)},
      {[&] {
         set_manifest("v1", sha256_hex(model), 0);
         model_handler = [](httplib::Response& res) { res.status = 404; };
       },
       "download HTTP 404 Not Found"},
      {[&] { model_handler = [](httplib::Response& res) { res.status = 599; }; },
       "download HTTP 599 <unknown status code>"},
      {[&] {
         std::lock_guard lock(mutex);
         manifest_status = 500;
       },
       "manifest HTTP 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    c.setup();
    auto r = download();
    EXPECT_EQ(test::error_of(r), c.error);
    EXPECT_EQ(events.payloads("ai_model_download_done").back(), (Json{{"ok", false}, {"error", c.error}}));
    // Checked after each failure: the old model and its version stay as a pair and no temporary
    // file remains.
    EXPECT_EQ(test::read_file(models() / "clip_visual_int8.onnx"), "old model");
    EXPECT_EQ(test::read_file(models() / "clip_visual_int8.onnx.version"), "v0");
    EXPECT_FALSE(fs::exists(models() / "clip_visual_int8.onnx.tmp"));
  }
  // An upper-case digest with blanks around it matches.
  {
    std::lock_guard lock(mutex);
    // Undoes the last case's 500; the handler is cleared next, so that the real model is served
    // again.
    manifest_status = 200;
  }
  model_handler = nullptr;
  std::string upper = sha256_hex(model);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
  // The digest is compared trimmed and without regard to case, so this download installs v2 over
  // v0.
  set_manifest("v2", "\t" + upper + " ", model.size());
  ASSERT_TRUE(download());
  EXPECT_EQ(test::read_file(models() / "clip_visual_int8.onnx.version"), "v2");
}

TEST_F(ModelServer, BodiesThatEndBadly) {
  const std::string big(300000, 'b');
  const struct {
    std::uint64_t manifest_size;
    std::function<void(httplib::Response&)> handler;
    std::string error_prefix;
  } cases[] = {
      // Announced 300000 bytes, cut after 1000.
      {0,
       [&](httplib::Response& res) {
         // The first call sends 1000 bytes, and the second, at offset 1000, returns false, which
         // drops the connection with 299000 bytes still owed.
         res.set_content_provider(big.size(), "application/octet-stream",
                                  [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset >= 1000) return false;
                                    sink.write(big.data(), 1000);
                                    return true;
                                  });
       },
       "download chunk failed: "},
      // No length, more than the manifest's size.
      {1000,
       [&](httplib::Response& res) {
         // Chunked encoding announces no length, so the excess shows only as data arrives: the
         // first piece of 50000 bytes already exceeds the 1000 allowed.
         res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
           if (offset >= big.size()) {
             sink.done();
             return true;
           }
           sink.write(big.data() + offset, 50000);
           return true;
         });
       },
       "download chunk failed: response larger than expected"},
      // A whole body of the right digest, announced longer than the manifest's size: refused
      // at its head, not written and installed.
      {1000, [&](httplib::Response& res) { res.set_content(big, "application/octet-stream"); },
       "download chunk failed: response larger than expected"},
  };
  for (const auto& c : cases) {
    // The digest is right for the full body in each case, so a refusal for length cannot be
    // mistaken for a mismatch.
    set_manifest("v1", sha256_hex(big), c.manifest_size);
    model_handler = c.handler;
    auto r = download();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
    // No model was installed beforehand, so one found here could only come from the bad body.
    EXPECT_FALSE(fs::exists(models() / "clip_visual_int8.onnx"));
    EXPECT_FALSE(fs::exists(models() / "clip_visual_int8.onnx.tmp")) << c.error_prefix;
  }
}

// A server that stops sending: the slowest-rate rule (1 KiB/s over 60 s) ends the download,
// so that a stalled peer cannot hold the command for ever. The download asks the client for that
// rule; the real client then enforces it over 2 s, so the case does not wait a minute.
TEST_F(ModelServer, AStalledServerIsGivenUp) {
  auto endpoint = shell.state<ai::ModelEndpoint>();
  std::vector<ai::HttpLimits> asked;
  // The capture copies the real client before the assignment replaces it, so the wrapper calls
  // that client and not itself.
  endpoint->get = [&asked, real = endpoint->get](const std::string& url, const ai::HttpLimits& limits,
                                                 const ai::HttpSink& sink) {
    // Recorded before shortening, so the checks below see the limits the download itself asked
    // for.
    asked.push_back(limits);
    ai::HttpLimits shorter = limits;
    // A request made without the rule, its time being 0, keeps it switched off.
    if (shorter.low_speed_time_s > 0) shorter.low_speed_time_s = 2;
    return real(url, shorter, sink);
  };
  // The announced length is the manifest's size, so the body is taken until it stalls.
  set_manifest("v1", sha256_hex(std::string(100000, '0')), 100000);
  model_handler = [&](httplib::Response& res) {
    res.set_content_provider(100000, "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) {
                                 sink.write("0123456789", 10);
                                 return true;
                               }
                               // Stalls for up to 1200 times 100 ms, or 120 s. That is longer than
                               // the 90 s allowed below, so the server's own ending cannot pass
                               // for the client giving up.
                               for (int i = 0; i < 1200 && !release_stalls.load(); ++i)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               return false;
                             });
  };
  const auto started = std::chrono::steady_clock::now();
  auto r = download();
  // Frees the handler before the assertions, so teardown does not have to wait for it even if one
  // of them returns early.
  release_stalls.store(true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("download chunk failed: ")) << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(90));
  ASSERT_FALSE(asked.empty());
  // The manifest is fetched before the model, so the last recorded limits are those of the model's
  // request.
  EXPECT_EQ(asked.back().low_speed_bytes_per_s, 1024);
  EXPECT_EQ(asked.back().low_speed_time_s, 60);
  EXPECT_FALSE(fs::exists(models() / "clip_visual_int8.onnx"));
  EXPECT_FALSE(fs::exists(models() / "clip_visual_int8.onnx.tmp"));
}

TEST_F(ModelServer, ProgressCadenceWithAndWithoutLength) {
  // Large enough for two full steps and a remainder: events come just past 2,000,000 and 4,000,000
  // bytes, and a closing one at 5,000,000 when the length is known.
  const std::string big(5'000'000, 'c');
  // With size 0 in the manifest, the total of the first run can come only from the response's own
  // length.
  set_manifest("v1", sha256_hex(big), 0);
  auto check = [&](std::uint64_t total, bool last_is_total) {
    auto progress = events.payloads("ai_model_download_progress");
    ASSERT_FALSE(progress.empty());
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < progress.size(); ++i) {
      const auto d = progress[i]["downloaded"].get<std::uint64_t>();
      EXPECT_EQ(progress[i]["total"], total);
      // The closing event is exempt from the minimum step, as it covers only the remainder of at
      // most 1,000,000 bytes.
      if (i + 1 < progress.size() || !last_is_total) {
        EXPECT_GE(d - previous, 2'000'000u) << i;
      }
      previous = d;
    }
    if (last_is_total) {
      EXPECT_EQ(previous, big.size());
    }
    // Three events with a known length; without one the closing event is missing and two remain.
    EXPECT_EQ(progress.size(), last_is_total ? 3u : 2u);
  };
  model_handler = [&](httplib::Response& res) { res.set_content(big, "application/octet-stream"); };
  ASSERT_TRUE(download());
  check(big.size(), true);

  // No length and no size in the manifest: total 0, only the 2,000,000-byte steps.
  events.clear();
  // The log was cleared just before, so the second check counts this run alone. The same version
  // is downloaded again, which the command does not refuse.
  model_handler = [&](httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= big.size()) {
        sink.done();
        return true;
      }
      // The last piece is shorter: 76 pieces of 65536 leave 19264 bytes.
      sink.write(big.data() + offset, std::min<std::size_t>(65536, big.size() - offset));
      return true;
    });
  };
  ASSERT_TRUE(download());
  check(0, false);
}

TEST_F(ModelServer, ASecondDownloadIsRefusedWhileOneRuns) {
  std::atomic<bool> reached{false};
  model_handler = [&](httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
      // Set before the wait, so the test learns that the first download is under way while its
      // body is still held back.
      reached.store(true);
      while (!release_stalls.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // The whole model goes out in one write at offset 0; the next call, at a later offset, ends
      // the body.
      if (offset > 0) {
        sink.done();
        return true;
      }
      sink.write(model.data(), model.size());
      return true;
    });
  };
  // Sent without waiting for the result, because the command cannot finish until the handler is
  // released.
  auto first = test::send_command(shell, "download_ai_model");
  // Wait until the first is being answered by the server (and holds the download).
  for (int i = 0; i < 2000 && !reached.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(reached.load()) << "the first download never reached the server";
  // The first download is still held, so a rise in this count could come only from the refused
  // one, which must end without a done event.
  const auto done_before = events.count("ai_model_download_done");
  EXPECT_EQ(test::error_of(test::call_command(shell, "download_ai_model")), "Model download already in progress");
  EXPECT_EQ(events.count("ai_model_download_done"), done_before);
  // Must come before the wait on the first command, whose body stays blocked until then.
  release_stalls.store(true);
  testing::internal::CaptureStderr();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  (void)testing::internal::GetCapturedStderr();
  // The refused second call did not disturb the first, which still completes.
  EXPECT_TRUE(first.get());
}

}  // namespace
