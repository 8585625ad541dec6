// The loopback door against slow, idle and greedy clients: heads sent a byte at a time, event
// streams held open by the hundred, bodies larger than any upload, redirects to other hosts,
// and uploads whose bytes must not become a tree of JSON numbers.
#include <gtest/gtest.h>
#include <httplib.h>

#include <malloc.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <expected>
#include <thread>

#include "doors/serve.hpp"
#include "raw_http.hpp"

using namespace orlix;
using namespace orlix::doors;
using namespace std::chrono_literals;

namespace {

constexpr EmbeddedFile kFiles[] = {{"/index.html", "", 0}};

// A door with options of its own beside the fixture's, served on a thread until it goes.
struct OwnDoor {
  OwnDoor(shell::Shell& shell, const EmbeddedTable& table, const ServeOptions& options)
      : door(shell, table, options), port(door.bind()) {
    if (port) serving = std::jthread([this] { door.run(); });
  }
  ~OwnDoor() {
    if (serving.joinable()) door.stop();
  }
  OwnDoor(const OwnDoor&) = delete;
  OwnDoor& operator=(const OwnDoor&) = delete;
  LoopbackDoor door;
  std::expected<int, std::string> port;
  std::jthread serving;
};

class DoorHardening : public ::testing::Test {
 protected:
  void SetUp() override {
    test::raise_open_file_limit();
    // Answers what arrived as `imageData`: bytes, or the value the reader kept.
    shell_.add_command("inspect_upload", [](shell::Shell&, shell::Invocation& call) {
      const Json& data = call.args["imageData"];
      if (!data.is_binary()) return call.reply(Json{{"binary", false}, {"value", data}});
      const auto& bytes = data.get_binary();
      call.reply(Json{{"binary", true}, {"size", bytes.size()}, {"last", bytes.empty() ? -1 : bytes.back()}});
    });
    door_ = std::make_unique<LoopbackDoor>(shell_, table_, ServeOptions{});
    auto port = door_->bind();
    ASSERT_TRUE(port);
    port_ = *port;
    thread_ = std::thread([this] { door_->run(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_connection_timeout(2, 0);
    client_->set_read_timeout(2, 0);
    client_->set_write_timeout(2, 0);
  }
  void TearDown() override {
    door_->stop();
    thread_.join();
  }

  httplib::Headers auth() const { return {{"Authorization", "Bearer " + door_->token()}}; }
  std::string host() const { return fmt::format("Host: 127.0.0.1:{}\r\n", port_); }
  std::string bearer() const { return fmt::format("Authorization: Bearer {}\r\n", door_->token()); }

  // `greet` through the door: its greeting, or an empty text when no answer came within 2 s.
  std::string greet(const std::string& name) {
    auto res = client_->Post("/ipc/invoke", auth(), Json{{"cmd", "greet"}, {"args", {{"name", name}}}}.dump(),
                             "application/json");
    if (!res || res->status != 200) return {};
    return Json::parse(res->body)["ok"].get<std::string>();
  }

  shell::Shell shell_;
  EmbeddedTable table_{std::span<const EmbeddedFile>(kFiles), {}};
  std::unique_ptr<LoopbackDoor> door_;
  int port_ = 0;
  std::thread thread_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace

TEST_F(DoorHardening, SlowHeadsAndOpenEventStreamsLeaveCommandsAnswered) {
  constexpr int kSlow = 200, kStreams = 200;
  // Clients without a token that send their head one byte every half second.
  std::vector<test::RawClient> slow;
  const std::string head = "GET / HTTP/1.1\r\n" + host() + "X-Padding: " + std::string(100, 'a');
  for (int i = 0; i < kSlow; ++i) {
    slow.emplace_back(port_);
    ASSERT_TRUE(slow.back().connected());
  }
  std::atomic<bool> trickling{true};
  std::jthread trickle([&] {
    for (std::size_t at = 0; trickling && at < head.size(); ++at) {
      for (auto& c : slow) c.send(head.substr(at, 1));
      for (int i = 0; i < 5 && trickling; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  struct StopTrickle {
    std::atomic<bool>& flag;
    ~StopTrickle() { flag = false; }
  } stop_trickle{trickling};
  // Event streams the page would hold, each on a connection of its own.
  std::vector<test::RawClient> streams;
  for (int i = 0; i < kStreams; ++i) {
    streams.emplace_back(port_);
    ASSERT_TRUE(streams.back().connected());
    streams.back().send("GET /ipc/events HTTP/1.1\r\n" + host() + bearer() + "\r\n");
  }

  for (int i = 0; i < 5; ++i) {
    const std::string name = fmt::format("Ann{}", i);
    EXPECT_NE(greet(name).find(name), std::string::npos);
  }
  auto page = client_->Get("/", auth());
  EXPECT_EQ(page ? page->status : 0, 200);

  // Every stream is alive and gets the next event.
  shell_.emit("e2e-ping", Json{{"n", 7}});
  const std::string frame = "event: e2e-ping\ndata: {\"n\":7}";
  std::vector<std::string> received(kStreams);
  int delivered = 0;
  for (const auto until = std::chrono::steady_clock::now() + 3s;
       delivered < kStreams && std::chrono::steady_clock::now() < until;) {
    for (int i = 0; i < kStreams; ++i) {
      if (received[i].find(frame) != std::string::npos) continue;
      auto part = streams[i].receive(0ms);
      if (part) received[i] += *part;
      if (received[i].find(frame) != std::string::npos) ++delivered;
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(delivered, kStreams);
}

TEST_F(DoorHardening, HeadHasOneDeadlineHoweverItsBytesTrickle) {
  test::RawClient slow(port_);
  ASSERT_TRUE(slow.connected());
  const std::string head = "GET / HTTP/1.1\r\n" + host() + "X-Padding: " + std::string(1000, 'a');
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  // A byte every 100 ms: no single wait is long, the head as a whole never ends.
  for (std::size_t at = 0; at < head.size() && !closed; ++at) {
    if (!slow.send(head.substr(at, 1))) closed = true;
    if (!closed) closed = slow.closed_within(100ms);
    if (std::chrono::steady_clock::now() - start > 10s) break;
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST_F(DoorHardening, BodyOverTheLimitIsRefusedWith413BeforeItIsRead) {
  test::RawClient c(port_);
  ASSERT_TRUE(c.connected());
  c.send(fmt::format("POST /ipc/invoke HTTP/1.1\r\n{}{}Content-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                     host(), bearer(), kMaxIpcBodyBytes + 1));
  c.send("{\"cmd\":\"greet\",\"args\":{\"imageData\":[");
  const std::string answer = c.receive_until("\r\n\r\n", 2000ms);
  EXPECT_EQ(test::status_of(answer), 413) << answer;
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(c.closed_within(5000ms));
  // The door goes on answering.
  EXPECT_NE(greet("Ann").find("Ann"), std::string::npos);
}

TEST_F(DoorHardening, TokenRedirectStaysOnThisOrigin) {
  struct Case {
    std::string target;
    std::string location;
  };
  const std::string token = door_->token();
  const Case cases[] = {
      {"/?token=" + token, "/"},
      {"/index.html?token=" + token, "/index.html"},
      {"//evil.example/?token=" + token, "/"},
      {"/\\evil.example/?token=" + token, "/"},
      {"//evil.example/x?token=" + token, "/"},
      {"/%2F%2Fevil.example/?token=" + token, "/%2F%2Fevil.example/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    test::RawClient raw(port_);
    raw.send("GET " + c.target + " HTTP/1.1\r\n" + host() + "Connection: close\r\n\r\n");
    const std::string answer = raw.receive_until("\r\n\r\n", 2000ms);
    EXPECT_EQ(test::status_of(answer), 303) << answer;
    EXPECT_NE(answer.find("\r\nLocation: " + c.location + "\r\n"), std::string::npos) << answer;
  }
}

TEST_F(DoorHardening, UploadedBytesArriveAsBytes) {
  std::string body = R"({"cmd":"inspect_upload","args":{"imageData":[)";
  constexpr std::size_t kBytes = 3'000'000;
  for (std::size_t i = 0; i < kBytes; ++i) {
    if (i) body += ',';
    body += std::to_string(i % 256);
  }
  body += "]}}";
  auto res = client_->Post("/ipc/invoke", auth(), body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(Json::parse(res->body), (Json{{"ok", {{"binary", true}, {"size", kBytes}, {"last", (kBytes - 1) % 256}}}}));

  // An array that is no byte array keeps what its reader reports: the first value that is no
  // byte.
  res = client_->Post("/ipc/invoke", auth(), R"({"cmd":"inspect_upload","args":{"imageData":[1,2,256,3]}})",
                      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(Json::parse(res->body), (Json{{"ok", {{"binary", false}, {"value", {256}}}}}));
}

// Every byte but letters and digits percent-encoded, as the page's encodeURIComponent leaves
// at least those.
static std::string query_value(std::string_view text) {
  std::string out;
  for (unsigned char c : text)
    out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
  return out;
}

// A picture sent as bytes, the call beside it in the query, arrives as bytes: the same answer
// as the JSON form's, from a body a quarter of its size.
TEST_F(DoorHardening, UploadedBytesMayComeAsTheBodyWithTheCallBeside) {
  constexpr std::size_t kBytes = 3'000'000;
  std::string body(kBytes, '\0');
  for (std::size_t i = 0; i < kBytes; ++i) body[i] = static_cast<char>(i % 256);
  const std::string call = "/ipc/invoke?call=" + query_value(R"({"cmd":"inspect_upload","args":{}})");
  auto res = client_->Post(call, auth(), body, "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(Json::parse(res->body), (Json{{"ok", {{"binary", true}, {"size", kBytes}, {"last", (kBytes - 1) % 256}}}}));

  struct Refusal {
    std::string target;
    std::string body;
  };
  const Refusal refusals[] = {
      {"/ipc/invoke", "Expected the call as the query parameter `call`"},
      {"/ipc/invoke?call=%zz", "Expected the call as the query parameter `call`"},
      {"/ipc/invoke?call=" + query_value(R"({"cmd":"inspect_upload","args":{"imageData":[1]}})"),
       "Expected {\"cmd\": name, \"args\": {...}}"},
      // Which of two calls was meant is not guessed.
      {"/ipc/invoke?call=" + query_value(R"({"cmd":"inspect_upload","args":{}})") +
           "&call=" + query_value(R"({"cmd":"greet","args":{"name":"A"}})"),
       "The query parameter `call` is given more than once"},
      {"/ipc/invoke?call=" + query_value(R"({"cmd":"greet","args":{"name":"A"}})") + "&call",
       "The query parameter `call` is given more than once"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.target);
    res = client_->Post(r.target, auth(), "ab", "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, r.body);
  }

  // A command that takes no picture refuses bytes sent to it instead of running without them,
  // in either form.
  res = client_->Post("/ipc/invoke?call=" + query_value(R"({"cmd":"greet","args":{"name":"Ann"}})"), auth(), "ab",
                      "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const Json refused{{"err", "invalid args `imageData` for command `greet`: command greet takes no picture bytes"}};
  EXPECT_EQ(Json::parse(res->body), refused);
  res = client_->Post("/ipc/invoke", auth(), R"({"cmd":"greet","args":{"name":"Ann","imageData":[1,2]}})",
                      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(Json::parse(res->body), refused);
}

// A body that arrives in pieces (some with the head, the last with the next request's bytes
// behind it) is read whole, and the request after it on the same connection is answered too.
TEST_F(DoorHardening, BodyInPiecesThenTheNextRequestOnOneConnection) {
  constexpr std::size_t kBytes = 200'000;
  std::string body(kBytes, '\0');
  for (std::size_t i = 0; i < kBytes; ++i) body[i] = static_cast<char>(i % 251);
  const std::string upload = fmt::format(
      "POST /ipc/invoke?call={} HTTP/1.1\r\n{}{}Content-Type: application/octet-stream\r\nContent-Length: {}\r\n\r\n",
      query_value(R"({"cmd":"inspect_upload","args":{}})"), host(), bearer(), kBytes);
  const std::string greeting = Json{{"cmd", "greet"}, {"args", {{"name", "Ann"}}}}.dump();
  const std::string next = fmt::format(
      "POST /ipc/invoke HTTP/1.1\r\n{}{}Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}", host(),
      bearer(), greeting.size(), greeting);
  test::RawClient c(port_);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send(upload + body.substr(0, 10)));
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(c.send(body.substr(10, 150'000)));
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(c.send(body.substr(150'010) + next));
  std::string answers = c.receive_until("Ann", 3000ms);
  EXPECT_NE(answers.find(fmt::format(R"({{"ok":{{"binary":true,"size":{},"last":{}}}}})", kBytes, (kBytes - 1) % 251)),
            std::string::npos)
      << answers;
  EXPECT_NE(answers.find("Hello, Ann!"), std::string::npos) << answers;
}

// A message nested far past what a JSON tree can be copied or written at is refused with its
// reason on every route that reads one, with a listener in the core and an event stream open
// or without, and the door goes on serving; within the limit the event reaches the stream.
TEST_F(DoorHardening, MessagesNestedTooDeepAreRefusedAndTheDoorLives) {
  std::atomic<int> heard{0};
  ASSERT_TRUE(shell_.events().listen("deep-event", [&](const Json&) { ++heard; }));
  test::RawClient stream(port_);
  ASSERT_TRUE(stream.send("GET /ipc/events HTTP/1.1\r\n" + host() + bearer() + "\r\n"));
  ASSERT_NE(stream.receive_until(": connected", 2000ms).find(": connected"), std::string::npos);

  const auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string target;
    std::string body;
    std::string type;
  };
  const std::string deep = arrays(70'000);
  const Case cases[] = {
      {"/ipc/emit", R"({"event":"deep-event","payload":)" + deep + "}", "application/json"},
      {"/ipc/emit", R"({"event":"no-listener","payload":)" + arrays(1'000'000) + "}", "application/json"},
      {"/ipc/invoke", R"({"cmd":"greet","args":{"name":"Ann","x":)" + deep + "}}", "application/json"},
      {"/ipc/invoke?call=" + query_value(R"({"cmd":"inspect_upload","args":{"x":)" + arrays(5'000) + "}}"), "ab",
       "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body.substr(0, 30));
    auto res = client_->Post(c.target, auth(), c.body, c.type);
    ASSERT_TRUE(res) << "the door did not answer";
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, kTooDeepText);
  }
  EXPECT_EQ(heard, 0);
  EXPECT_NE(greet("Ann").find("Ann"), std::string::npos);

  auto fine = client_->Post("/ipc/emit", auth(), R"({"event":"deep-event","payload":)" + arrays(200) + "}",
                            "application/json");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 204);
  EXPECT_EQ(heard, 1);
  const std::string frame = "event: deep-event\ndata: " + arrays(200);
  EXPECT_NE(stream.receive_until(frame, 2000ms).find(frame), std::string::npos);
}

// A key given twice is refused with its name on every route that reads a message, before the
// call runs: `{"cmd":"greet","cmd":"get_db_stats"}` runs neither.
TEST_F(DoorHardening, DoubledKeysAreRefusedWithTheirNameOnEveryRoute) {
  std::atomic<int> ran{0};
  shell_.add_command("count_call", [&](shell::Shell&, shell::Invocation& call) {
    ++ran;
    call.reply(nullptr);
  });
  std::atomic<int> heard{0};
  ASSERT_TRUE(shell_.events().listen("twice-event", [&](const Json&) { ++heard; }));
  struct Case {
    std::string target;
    std::string body;
    std::string type;
    std::string key;
  };
  const Case cases[] = {
      {"/ipc/invoke", R"({"cmd":"count_call","cmd":"greet"})", "application/json", "cmd"},
      {"/ipc/invoke", R"({"cmd":"count_call","args":{"name":"a","name":"b"}})", "application/json", "name"},
      {"/ipc/emit", R"({"event":"twice-event","payload":{"x":1,"x":2}})", "application/json", "x"},
      {"/ipc/invoke?call=" + query_value(R"({"cmd":"count_call","args":{"a":1,"a":1}})"), "ab",
       "application/octet-stream", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    auto res = client_->Post(c.target, auth(), c.body, c.type);
    ASSERT_TRUE(res) << "the door did not answer";
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, "The key `" + c.key + "` is given more than once");
  }
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(heard, 0);
  auto once = client_->Post("/ipc/invoke", auth(), R"({"cmd":"count_call","args":{}})", "application/json");
  ASSERT_TRUE(once);
  EXPECT_EQ(once->body, R"({"ok":null})");
  EXPECT_EQ(ran, 1);
}

// A body's buffer grows with its bytes, and the bodies still arriving share one room: two
// clients that each declare 1.5 MB and send 1.2 MB do not both fit in 2 MiB, so the one that
// grows second is refused with its reason; the other finishes, and once it is handed on its
// room is free for the next.
TEST_F(DoorHardening, UnfinishedBodiesShareOneRoomAndOnePastItIsRefused) {
  ServeOptions options;
  options.max_unfinished_body_bytes = 2 * 1024 * 1024;
  OwnDoor own(shell_, table_, options);
  ASSERT_TRUE(own.port);
  LoopbackDoor& door = own.door;
  const auto& port = own.port;

  constexpr std::size_t kDeclared = 1'500'000, kSent = 1'200'000;
  const std::string head = fmt::format(
      "POST /ipc/invoke?call={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
      "Content-Type: application/octet-stream\r\nContent-Length: {}\r\n\r\n",
      query_value(R"({"cmd":"inspect_upload","args":{}})"), *port, door.token(), kDeclared);
  const std::string bytes(kDeclared, '\x07');
  std::vector<test::RawClient> clients;
  for (int i = 0; i < 2; ++i) {
    clients.emplace_back(*port);
    ASSERT_TRUE(clients.back().send(head + bytes.substr(0, kSent)));
  }
  std::string answers[2];
  int refused = -1;
  for (const auto until = std::chrono::steady_clock::now() + 5s;
       refused < 0 && std::chrono::steady_clock::now() < until;) {
    for (int i = 0; i < 2; ++i) {
      if (auto part = clients[static_cast<std::size_t>(i)].receive(10ms)) answers[i] += *part;
      if (answers[i].find("\r\n\r\n") != std::string::npos) refused = i;
    }
  }
  ASSERT_GE(refused, 0) << "neither upload was refused";
  answers[refused] += clients[static_cast<std::size_t>(refused)].receive_until("done", 1000ms);
  EXPECT_EQ(test::status_of(answers[refused]), 503) << answers[refused];
  EXPECT_TRUE(answers[refused].ends_with("\r\n\r\nToo many unfinished uploads: try again when the others are done"))
      << answers[refused];
  EXPECT_NE(answers[refused].find("Connection: close\r\n"), std::string::npos);

  const auto finish = [&](test::RawClient& c, std::string_view rest) {
    EXPECT_TRUE(c.send(rest));
    const std::string answer = c.receive_until("}}", 3000ms);
    EXPECT_EQ(test::status_of(answer), 200) << answer;
    EXPECT_NE(answer.find(fmt::format(R"({{"ok":{{"binary":true,"size":{},"last":7}}}})", kDeclared)),
              std::string::npos)
        << answer;
  };
  finish(clients[static_cast<std::size_t>(1 - refused)], std::string_view(bytes).substr(kSent));
  test::RawClient next(*port);
  finish(next, head + bytes);
}

namespace {
// The process's resident size in MiB.
long resident_mib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
}
}  // namespace

// Clients that ask for large answers and read none of them: the door holds no more than its room
// for unread answers (the rest are answered 503 with their reason, and their connections end),
// small answers still go out, and once the clients are gone the memory goes back to the system.
// The bounds are of memory, far under what the answers add up to, never of time.
TEST_F(DoorHardening, UnreadAnswersShareOneRoomAndTheirMemoryGoesBack) {
  constexpr std::size_t kMiB = 1024 * 1024;
  constexpr std::size_t kAnswer = 16 * kMiB;
  constexpr int kClients = 40;  // 640 MiB of answers
  shell_.add_command("big_answer",
                     [](shell::Shell&, shell::Invocation& call) { call.reply(Json(std::string(kAnswer, 'a'))); });
  ServeOptions options;
  options.max_unread_answer_bytes = 64 * kMiB;
  OwnDoor own(shell_, table_, options);
  ASSERT_TRUE(own.port);
  LoopbackDoor& door = own.door;
  const auto& port = own.port;
  const std::string body = R"({"cmd":"big_answer"})";
  const std::string request = fmt::format(
      "POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
      "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
      *port, door.token(), body.size(), body);
  const auto read_whole = [&] {
    test::RawClient c(*port);
    EXPECT_TRUE(c.send(request));
    std::string got;
    const std::string end = std::string(16, 'a') + "\"}";
    for (const auto until = std::chrono::steady_clock::now() + 20s;
         !(got.size() > kAnswer && got.ends_with(end)) && std::chrono::steady_clock::now() < until;) {
      auto part = c.receive(1000ms);
      if (!part) break;
      got += *part;
    }
    EXPECT_EQ(test::status_of(got), 200);
    return got.size() > kAnswer && got.ends_with(end);
  };
  ASSERT_TRUE(read_whole());
  ::malloc_trim(0);  // what the first answer left is given back: the figures start from here
  const long before = resident_mib();

  std::vector<test::RawClient> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(*port);
    const int small = 4096;
    ::setsockopt(clients.back().fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(clients.back().send(request));
  }
  // Every client has the head of its answer in its socket, and reads no further.
  std::vector<int> status(kClients, 0);
  for (const auto until = std::chrono::steady_clock::now() + 60s;
       std::ranges::count(status, 0) > 0 && std::chrono::steady_clock::now() < until;) {
    for (int i = 0; i < kClients; ++i) {
      if (status[static_cast<std::size_t>(i)] != 0) continue;
      char head[12];
      if (::recv(clients[static_cast<std::size_t>(i)].fd(), head, sizeof head, MSG_PEEK | MSG_DONTWAIT) == 12)
        status[static_cast<std::size_t>(i)] = test::status_of(std::string_view(head, sizeof head));
    }
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(std::ranges::count(status, 0), 0) << "not every client was answered";
  const auto refused = std::ranges::count(status, 503);
  EXPECT_EQ(refused + std::ranges::count(status, 200), kClients);
  EXPECT_GT(refused, kClients / 2);
  const auto it = std::ranges::find(status, 503);
  const std::string refusal = clients[static_cast<std::size_t>(it - status.begin())].receive_until("read", 2000ms);
  EXPECT_TRUE(refusal.ends_with("\r\n\r\nToo many unread answers: try again when the others are read")) << refusal;
  EXPECT_NE(refusal.find("Connection: close\r\n"), std::string::npos);

  // Small answers go out beside them.
  EXPECT_NE(greet("Ann").find("Ann"), std::string::npos);
  EXPECT_LT(resident_mib() - before, 200) << "held while unread, of " << kClients * kAnswer / kMiB << " MiB asked";

  // Gone, the readers leave nothing held: the door gives the memory back by itself.
  clients.clear();
  long after = resident_mib();
  for (const auto until = std::chrono::steady_clock::now() + 10s;
       after - before >= 100 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
    after = resident_mib();
  }
  EXPECT_LT(after - before, 100) << "resident after the readers left, MiB over before";
  EXPECT_TRUE(read_whole());
}
