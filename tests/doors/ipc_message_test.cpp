// Reading the page's messages: the byte array as bytes, everything else as the JSON reader
// reads it, and no text that is not JSON (huge numbers included) ever throws.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "doors/http_request.hpp"
#include "doors/ipc_body.hpp"

using namespace orlix;
using namespace orlix::doors;
using namespace std::string_literals;

namespace {
Json bytes(std::vector<std::uint8_t> v) { return Json::binary(std::move(v)); }
}  // namespace

TEST(IpcMessage, ImageDataBecomesBytesOnlyWhereUploadsSendIt) {
  struct Case {
    const char* text;
    Json expected;
  };
  const Case cases[] = {
      {R"({"cmd":"c","args":{"imageData":[0,1,255]}})",
       Json{{"cmd", "c"}, {"args", {{"imageData", bytes({0, 1, 255})}}}}},
      {R"({"cmd":"c","args":{"imageData":[]}})", Json{{"cmd", "c"}, {"args", {{"imageData", bytes({})}}}}},
      // Keys around the array read as the JSON reader reads them.
      {R"({"args":{"a":[1],"b":{"imageData":[1]},"imageData":[9,8]},"cmd":"c"})",
       Json{{"args", {{"a", {1}}, {"b", {{"imageData", {1}}}}, {"imageData", bytes({9, 8})}}}, {"cmd", "c"}}},
      // Numbers as the JSON reader types them.
      {R"({"n":[0,-1,18446744073709551615,18446744073709551616,1.5,1e2]})",
       Json{{"n", {0, -1, 18446744073709551615ull, 18446744073709551616.0, 1.5, 100.0}}}},
      // Anywhere else an array of small integers stays an array.
      {R"({"cmd":"c","imageData":[1,2],"args":{"assetIds":[1,2]}})",
       Json{{"cmd", "c"}, {"imageData", {1, 2}}, {"args", {{"assetIds", {1, 2}}}}}},
      {R"({"event":"e","payload":{"args":{"imageData":[1]}}})",
       Json{{"event", "e"}, {"payload", {{"args", {{"imageData", {1}}}}}}}},
      // An array that is no byte array keeps its first value that is no byte; what follows
      // it, nested or not, is passed over and the message goes on.
      {R"({"args":{"imageData":[1,256,2],"x":1}})", Json{{"args", {{"imageData", {256}}, {"x", 1}}}}},
      {R"({"args":{"imageData":[1,-1]}})", Json{{"args", {{"imageData", {-1}}}}}},
      {R"({"args":{"imageData":[1.5]}})", Json{{"args", {{"imageData", {1.5}}}}}},
      {R"({"args":{"imageData":["1"]}})", Json{{"args", {{"imageData", {"1"}}}}}},
      {R"({"args":{"imageData":[null,1]}})", Json{{"args", {{"imageData", {nullptr}}}}}},
      {R"({"args":{"imageData":[1,[2,[3,{"a":[4]}]],5],"x":[6]}})",
       Json{{"args", {{"imageData", {Json::array()}}, {"x", {6}}}}}},
      {R"({"args":{"imageData":[{"a":1},2]},"cmd":"c"})",
       Json{{"args", {{"imageData", {Json::object()}}}}, {"cmd", "c"}}},
      {R"({"args":{"imageData":7}})", Json{{"args", {{"imageData", 7}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_ipc_message(c.text);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, c.expected);
  }
}

TEST(IpcMessage, TextThatIsNoJsonValueIsNone) {
  // Invalid UTF-8 (an overlong "/"), a raw control character, a NUL after the value and the
  // separators the grammar does not allow are no JSON either.
  const std::string texts[] = {"",
                               "{",
                               R"({"cmd":"c"} x)",
                               R"({"args":{"imageData":[1,2)",
                               R"({"n":1e400})",
                               R"({"args":{"imageData":[1,1e400]}})",
                               R"({"args":{"imageData":[1,-1e999,2]}})",
                               "[01]",
                               "\xEF\xBB\xBF{}x",
                               "{\"cmd\":\"a\xC0\xAF\"}",
                               "{\"cmd\":\"a\x01\"}",
                               "{\"cmd\":\"a\"}\0"s,
                               R"({"a":1,})",
                               "[1,]",
                               R"({"a" 1})",
                               R"({"args":{"imageData":[1,2,]}})"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto read = read_ipc_message(text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().fault, IpcFault::Malformed);
  }
}

// Copying, writing and comparing a JSON tree recurse once per level: a message nested deeper
// than the limit is refused while it is read, as a call, an event or a call beside bytes,
// wherever the deep value sits, and the reader itself never recurses over the nesting.
TEST(IpcMessage, NestingPastTheLimitIsRefusedWhileReading) {
  const auto nested = [](int depth, char open, char close) {
    return std::string(static_cast<std::size_t>(depth), open) + std::string(static_cast<std::size_t>(depth), close);
  };
  const auto objects = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"({"a":)";
    text += "1";
    return text + std::string(static_cast<std::size_t>(depth), '}');
  };
  struct Case {
    std::string text;
    bool too_deep;
  };
  // The root and `payload`'s or `args`' object are two levels of the message.
  const Case cases[] = {
      {R"({"event":"e","payload":)" + nested(kMaxIpcDepth - 1, '[', ']') + "}", false},
      {R"({"event":"e","payload":)" + nested(kMaxIpcDepth, '[', ']') + "}", true},
      {R"({"event":"e","payload":)" + nested(70'000, '[', ']') + "}", true},
      {R"({"event":"e","payload":)" + objects(3'000'000) + "}", true},
      {R"({"cmd":"c","args":{"x":)" + nested(kMaxIpcDepth - 2, '[', ']') + "}}", false},
      {R"({"cmd":"c","args":{"x":)" + nested(kMaxIpcDepth - 1, '[', ']') + "}}", true},
      // Inside a byte array that turned out to be none, passed over unbuilt: counted all the same.
      {R"({"cmd":"c","args":{"imageData":[1,)" + nested(kMaxIpcDepth, '[', ']') + "]}}", true},
      {nested(100'000, '[', ']'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto read = read_ipc_message(c.text);
    if (!c.too_deep) {
      ASSERT_TRUE(read);
      const Json copy = *read;  // within the limit: copied and written like any value
      EXPECT_FALSE(copy.dump().empty());
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().fault, IpcFault::TooDeep);
    }
  }
  auto beside = read_ipc_binary_call(R"({"cmd":"c","args":{"x":)" + nested(80'000, '[', ']') + "}}", {1, 2});
  ASSERT_FALSE(beside);
  EXPECT_EQ(beside.error().fault, IpcFault::TooDeep);
}

TEST(HttpRequestHead, StrictRequestLinesAndFields) {
  struct Case {
    std::string head;
    int refused;  // 0: accepted
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a", 0},
      {"GET /a%20b?x=1 HTTP/1.0", 0},
      {"POST /ipc/invoke HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5", 0},
      {"GET / HTTP/2.0", 505},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked", 501},
      {"GET / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6", 400},
      {"GET / HTTP/1.1\r\nContent-Length: -5", 400},
      {"GET / HTTP/1.1\r\nContent-Length: 5, 5", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded", 400},
      {"GET / HTTP/1.1\r\nBad Name: a", 400},
      {"GET / HTTP/1.1\r\nX: a\rb", 400},
      {"GET / HTTP/1.1\r\nX: a\0b"s, 400},
      {"GET /a b HTTP/1.1", 400},
      {"GET  / HTTP/1.1", 400},
      {"GET http://host/ HTTP/1.1", 400},
      {"GET /%zz HTTP/1.1", 400},
      {"GET /%00 HTTP/1.1", 400},
      {"GET / HTTP/1.1 ", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    auto parsed = parse_request_head(c.head);
    if (c.refused == 0) {
      EXPECT_TRUE(parsed);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), c.refused);
    }
  }
  auto req = parse_request_head("GET /a%20b?token=t%31&x HTTP/1.1\r\nHOST:  a \r\nConnection: keep-alive, Close");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->path, "/a b");
  EXPECT_EQ(req->raw_path, "/a%20b");
  EXPECT_EQ(req->header_or_empty("host"), "a");
  EXPECT_EQ(req->query_param("token"), "t1");
  EXPECT_EQ(req->query_param("x"), "");
  EXPECT_EQ(req->query_param("y"), std::nullopt);
  EXPECT_FALSE(req->keep_alive());
}

// A picture's bytes beside its call: they become `args.imageData` whole, NUL and all, and a
// call that is no call, or that names `imageData` itself, is refused.
TEST(IpcMessage, BytesBesideTheCallBecomeImageData) {
  const std::vector<std::uint8_t> picture{0x89, 'P', 0, 'G', 255, 0};
  const auto bin = [](std::vector<std::uint8_t> b) { return Json::binary(std::move(b)); };
  struct Case {
    const char* call;
    std::optional<Json> expected;  // none: refused as malformed
  };
  const Case cases[] = {
      {R"({"cmd":"add_asset_preview","args":{"assetId":7}})",
       Json{{"cmd", "add_asset_preview"}, {"args", {{"assetId", 7}, {"imageData", bin(picture)}}}}},
      {R"({"cmd":"c"})", Json{{"cmd", "c"}, {"args", {{"imageData", bin(picture)}}}}},
      {R"({"cmd":"c","args":null})", Json{{"cmd", "c"}, {"args", {{"imageData", bin(picture)}}}}},
      {R"({"cmd":"c","args":{"imageData":[1]}})", std::nullopt},
      {R"({"cmd":"c","args":[1]})", std::nullopt},
      {R"({"args":{}})", std::nullopt},
      {R"({"cmd":7})", std::nullopt},
      {"", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    auto read = read_ipc_binary_call(c.call, picture);
    if (c.expected) {
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, *c.expected);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().fault, IpcFault::Malformed);
    }
  }
}

// A key given twice in one object, at any level and however it is escaped, is refused with its
// name; the same key in different objects is no repeat.
TEST(IpcMessage, DoubledKeyIsRefusedWithItsName) {
  struct Case {
    std::string text;
    std::string key;
  };
  const Case cases[] = {
      {R"({"cmd":"greet","cmd":"get_db_stats"})", "cmd"},
      {R"({"cmd":"c","args":{"assetIds":[1],"tagIds":[2],"assetIds":[3]}})", "assetIds"},
      {R"({"cmd":"c","args":{"imageData":[1],"imageData":[2]}})", "imageData"},
      {R"({"cmd":"c","args":{"imageData":[1,{"a":1,"a":2}]}})", "a"},
      {R"({"event":"e","payload":[{"x":{"y":1,"\u0079":2}}]})", "y"},
      {R"({"cmd":"c","args":{"":1,"":2}})", ""},
      {R"({"cmd":"c","args":{")" + std::string(300, 'k') + R"(":1,")" + std::string(300, 'k') + R"(":2}})",
       std::string(100, 'k')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    auto read = read_ipc_message(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().fault, IpcFault::DuplicateKey);
    EXPECT_EQ(read.error().key, c.key);
    EXPECT_EQ(ipc_refusal_text(read.error()), "The key `" + c.key + "` is given more than once");
  }
  auto beside = read_ipc_binary_call(R"({"cmd":"c","args":{"a":1,"a":1}})", {1});
  ASSERT_FALSE(beside);
  EXPECT_EQ(beside.error().fault, IpcFault::DuplicateKey);
  auto apart = read_ipc_message(R"({"cmd":"c","args":{"a":{"a":1},"b":{"a":2}}})");
  ASSERT_TRUE(apart);
  EXPECT_EQ((*apart)["args"]["b"]["a"], 2);
}

// Objects of very many keys are read whole, their order kept, a doubled key found among them
// as among few: a reader that searched its keys one by one would take hours here.
TEST(IpcMessage, ObjectsOfManyKeysAreReadWhole) {
  constexpr int kKeys = 400'000;
  std::string text = R"({"cmd":"c","args":{)";
  for (int i = 0; i < kKeys; ++i) text += fmt::format(R"({}"k{}":{})", i == 0 ? "" : ",", i, i);
  const std::string whole = text + "}}";
  auto read = read_ipc_message(whole);
  ASSERT_TRUE(read);
  const auto& args = (*read)["args"].get_ref<const Json::object_t&>();
  ASSERT_EQ(args.size(), static_cast<std::size_t>(kKeys));
  EXPECT_EQ(args.front().first, "k0");
  EXPECT_EQ(args.back().first, fmt::format("k{}", kKeys - 1));
  EXPECT_EQ((args.begin() + 12345)->first, "k12345");
  EXPECT_EQ((args.begin() + 12345)->second, 12345);

  auto doubled = read_ipc_message(text + R"(,"k7":0}})");
  ASSERT_FALSE(doubled);
  EXPECT_EQ(doubled.error().key, "k7");
}
