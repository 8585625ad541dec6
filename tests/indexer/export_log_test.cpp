// The export log: its lines, the reader's offset, and the watcher over a real file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "indexer/events.hpp"
#include "indexer/export_log.hpp"
#include "shell/shell.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// Flattens an entry to "op|project_path|timestamp|file_count" so that a whole result fits in one
// string; a missing or null count reads "none", and a rejected line "invalid".
std::string parsed(std::string_view line) {
  auto e = indexer::parse_export_log_entry(line);
  if (!e) return "invalid";
  return fmt::format("{}|{}|{}|{}", e->op, e->project_path, e->timestamp,
                     e->file_count ? std::to_string(*e->file_count) : "none");
}

TEST(ExportLogEntry, LinesAreReadStrictly) {
  // Nesting this deep can exhaust the stack of a recursive parser; the line has to be rejected
  // without a crash, even though the nesting sits under a key that would otherwise be ignored.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // An entry is an object, where unknown keys are allowed, or an array of three or four values in
  // the order op, path, timestamp, count. The timestamp has to be an integer within signed 64
  // bits, so 1.5, 1e3 and "1" fail. The count ranges from 0 to 4294967295, one more being invalid.
  // Text after the value and bytes that are not UTF-8 also reject the line.
  const struct {
    std::string line;
    std::string expected;
  } cases[] = {
      {R"({"op":"export_batch","project_path":"C:\\P\\G.uproject","timestamp":5,"file_count":3})",
       "export_batch|C:\\P\\G.uproject|5|3"},
      {R"({"op":"x","project_path":"p","timestamp":-5,"file_count":null,"extra":{"a":[1]}})", "x|p|-5|none"},
      {R"({"op":"x","project_path":"p","timestamp":9223372036854775807})", "x|p|9223372036854775807|none"},
      {R"(["export_batch","p",1])", "export_batch|p|1|none"},
      {R"(["export_batch","p",1,4294967295])", "export_batch|p|1|4294967295"},
      {R"({"op":"x","project_path":"p"})", "invalid"},
      {R"({"op":"x","project_path":"p","timestamp":1.5})", "invalid"},
      {R"({"op":"x","project_path":"p","timestamp":1e3})", "invalid"},
      {R"({"op":"x","project_path":"p","timestamp":"1"})", "invalid"},
      {R"({"op":"x","project_path":"p","timestamp":9223372036854775808})", "invalid"},
      {R"({"op":"x","project_path":"p","timestamp":1,"file_count":-1})", "invalid"},
      {R"({"op":"x","project_path":"p","timestamp":1,"file_count":4294967296})", "invalid"},
      // A repeated key could otherwise choose which project is indexed.
      {R"({"op":"x","project_path":"a","project_path":"b","timestamp":1})", "invalid"},
      {R"({"op":"x","project_path":"p","timestamp":1} x)", "invalid"},
      {R"(["export_batch","p"])", "invalid"},
      {R"(["export_batch","p",1,2,3])", "invalid"},
      {std::string("{\"op\":\"x\",\"project_path\":\"p\0\",\"timestamp\":1}", 45), "invalid"},
      {"{\"op\":\"x\",\"project_path\":\"\xff\",\"timestamp\":1}", "invalid"},
      {R"({"op":"x","project_path":"p","timestamp":1,"deep":)" + deep + "}", "invalid"},
  };
  // The cut to 120 characters keeps a failure on the deeply nested line readable.
  for (const auto& c : cases) EXPECT_EQ(parsed(c.line), c.expected) << c.line.substr(0, 120);
}

class ExportLog : public ::testing::Test {
 protected:
  fs::path log() const { return dir.path() / "export_log.jsonl"; }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next read. Binary mode keeps CR and LF as given.
  void append(const std::string& text) { std::ofstream(log(), std::ios::app | std::ios::binary) << text; }
  static std::string line(const std::string& project, const std::string& op = "export_batch") {
    // Doubled braces are fmt's escape for literal ones. The project goes in without JSON escaping,
    // so it must not hold quotes or backslashes, and the line feed is left to the caller.
    return fmt::format(R"({{"op":"{}","project_path":"{}","timestamp":1}})", op, project);
  }
  // The projects one read acts on; printed lines kept in err.
  std::vector<std::string> read(indexer::ExportLogReader& reader) {
    std::vector<std::string> got;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto r = reader.read_new([&](const std::string& p) { got.push_back(p); });
    (void)testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    // A failed read shows up as one more element, so a single comparison covers both projects and
    // errors.
    if (!r) got.push_back("error: " + r.error());
    return got;
  }
  test::TempDir dir;
  std::string err;
};

using Got = std::vector<std::string>;

TEST_F(ExportLog, OnlyLinesAfterTheStartActAndEachActsOnce) {
  append(line("old") + "\n");
  // Starting at the current size puts "old" behind the offset.
  indexer::ExportLogReader reader(log(), fs::file_size(log()));
  EXPECT_EQ(read(reader), Got{});
  // Two lines in one write, one with CRLF, one of another operation, a blank one.
  append(line("a") + "\r\n" + line("b") + "\n" + line("b", "Export_Batch") + "\n   \n");
  // The operation is matched with its letter case, so the "Export_Batch" line adds no second b.
  EXPECT_EQ(read(reader), (Got{"a", "b"}));
  EXPECT_EQ(read(reader), Got{});
  // A line written in two pieces acts once, when it is whole.
  const std::string c = line("c");
  // Twenty characters end right after the op value, which leaves an object that is not closed.
  append(c.substr(0, 20));
  EXPECT_EQ(read(reader), Got{});
  append(c.substr(20) + "\n");
  EXPECT_EQ(read(reader), Got{"c"});
  // A complete last line without its line feed acts now, and not again when the feed comes.
  append(line("d"));
  EXPECT_EQ(read(reader), Got{"d"});
  append("\n" + line("e") + "\n");
  EXPECT_EQ(read(reader), Got{"e"});
  // An invalid line is reported and passed over.
  append("{\"op\":\"export_batch\"}\n" + line("f") + "\n");
  // The rejected line lacks project_path and timestamp; f after it still acts in the same read.
  EXPECT_EQ(read(reader), Got{"f"});
  EXPECT_NE(err.find("[ExportLogWatcher] JSON parse error: "), std::string::npos);
}

TEST_F(ExportLog, TruncationHugeLinesAndAFifoInPlaceOfTheLog) {
  append(line("a") + "\n" + line("b") + "\n");
  indexer::ExportLogReader reader(log(), 0);
  EXPECT_EQ(read(reader), (Got{"a", "b"}));
  // The file is now shorter than the reader's offset; going on from the old position would miss c,
  // so reading has to start again at the beginning.
  fs::resize_file(log(), 0);
  EXPECT_EQ(read(reader), Got{});
  append(line("c") + "\n");
  EXPECT_EQ(read(reader), Got{"c"});
  // A line of several megabytes is not kept whole; the next line is read as usual.
  append(std::string(3 << 20, 'x'));
  EXPECT_EQ(read(reader), Got{});
  append("\n" + line("d") + "\n");
  EXPECT_EQ(read(reader), Got{"d"});

  fs::remove(log());
  // Opening a FIFO for reading normally waits for a writer, and none exists here, so the reader
  // has to report an error instead of hanging.
  ASSERT_EQ(::mkfifo(log().c_str(), 0600), 0);
  EXPECT_EQ(read(reader), Got{"error: Failed to open log: not a regular file"});
}

TEST_F(ExportLog, TheWatcherEmitsForLinesAppendedWhileItRuns) {
  append(line("before") + "\n");
  shell::Shell shell(2);
  // Guards events.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> events;
  (void)shell.events().listen(indexer::kExportBatchDetected.name, [&](const Json& payload) {
    // The listener is registered before the watcher starts, so no event can come too early for it.
    std::lock_guard lock(mutex);
    events.push_back(payload.get<std::string>());
    cv.notify_all();
  });
  testing::internal::CaptureStdout();
  // The offset is the size after "before" was written, so that line must not be emitted.
  auto watcher = indexer::start_export_log_watcher({log(), fs::file_size(log())}, shell);
  ASSERT_TRUE(watcher) << watcher.error();
  append(line("x") + "\n");
  // Another file in the same folder, written between x and y; its valid export line must not
  // produce an event.
  std::ofstream(dir.path() / "other.jsonl") << line("other") << "\n";
  append(line("y") + "\n");
  {
    std::unique_lock lock(mutex);
    // The predicate is checked before waiting, so events that arrived earlier are not missed; ten
    // seconds is only the upper limit.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= 2; }));
  }
  (*watcher)->stop();
  // Taken after stop(), as the "Channel closed" line belongs to the shutdown.
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(events, (Got{"x", "y"}));
  EXPECT_NE(out.find("[ExportLogWatcher] 🎯 Event loop started"), std::string::npos);
  EXPECT_NE(out.find("[ExportLogWatcher] 📨 Detected export for: x"), std::string::npos);
  EXPECT_NE(out.find("[ExportLogWatcher] 🛑 Channel closed"), std::string::npos);
}

}  // namespace
