#include "doors/serve.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "doors/http_request.hpp"
#include "doors/policy.hpp"
#include "doors/shell_ops.hpp"
#include "doors/url.hpp"
#include "util/ascii.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"

namespace orlix::doors {

std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the access token");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

namespace {

using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A kept-alive connection may wait this long for its next request.
constexpr auto kIdleTimeout = 30s;
// A request body, or an answer the client does not take, may stall this long.
constexpr auto kTransferTimeout = 30s;
// After an answer that ends the connection, what the client still sends is read and dropped for
// this long, so that its unread bytes do not reset the connection before it reads the answer.
constexpr auto kLingerTime = 2s;
// Event streams get a comment line this often, so that idle ones are seen to be alive.
constexpr auto kStreamKeepAlive = 15s;
// An event stream whose reader falls this far behind is closed instead of buffered without end.
constexpr std::size_t kMaxStreamBacklog = 4 * 1024 * 1024;
// A file answer is read from disk and written this much at a time.
constexpr std::size_t kFilePiece = 256 * 1024;
// A body's buffer starts with room for this much and doubles as it fills.
constexpr std::size_t kFirstBodyRoom = 64 * 1024;
// A stop waits this long at most for the calls under way to answer (a long change ends within
// its part), so that the page hears how each ended.
constexpr auto kStopWaitsForCalls = 2s;
// The text a call sent while the door is stopping answers.
constexpr std::string_view kClosing = "The program is closing";
// Answers up to this size always go out, past the room for unread answers too: the answers of
// writes, which must tell what was done, are all smaller.
constexpr std::size_t kAlwaysSent = 64 * 1024;
// An answer or a body from this size on gives its memory back to the system once it ends.
constexpr std::size_t kLargeTransfer = 1024 * 1024;
// The memory of large answers and bodies is given back this long after the last of them ended,
// once for a burst of them.
constexpr auto kTrimDelay = 200ms;
constexpr std::string_view kTooManyUnreadAnswers = "Too many unread answers: try again when the others are read";

bool equal_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string cookie_value(const std::string& cookies, std::string_view name) {
  std::size_t pos = 0;
  while (pos < cookies.size()) {
    auto end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    std::string_view part(cookies.data() + pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    pos = end + 1;
  }
  return {};
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 503: return "Service Unavailable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

Response text_response(int status, std::string_view text) {
  return {status, "text/plain; charset=utf-8", std::string(text), {}};
}

// The text of a refusal decided while reading the head.
std::string_view refusal_text(int status) {
  switch (status) {
    case 411: return "Length required";
    case 413: return "Payload too large";
    case 431: return "Request head too large";
    case 501: return "Transfer codings are not supported";
    case 505: return "HTTP version not supported";
    case 503: return "Too many unfinished uploads: try again when the others are done";
    default: return "Bad request";
  }
}

// glibc raises its threshold for mapping a large block each time one is freed, up to 32 MiB: after
// the first large answer, every later text of some megabytes comes from a thread's arena, and
// what an arena frees at its top is kept up to twice that threshold, out of malloc_trim's reach
// (it trims only the main arena's top). Fixed thresholds keep large blocks mapped, so that they
// go back to the system when freed, and arenas trimmed past a few MiB.
void keep_large_blocks_returnable() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] {
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
  });
#endif
}

// One frame of a chunked transfer.
std::string chunk(std::string_view data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

}  // namespace

class Connection;

// Everything the door's thread owns. Blocking-pool jobs hold a share of it, so that the
// thread's context outlives every job that posts an answer back to it.
struct DoorCore : std::enable_shared_from_this<DoorCore> {
  shell::Shell& shell;
  const EmbeddedTable& files;
  ServeOptions options;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};
  asio::steady_timer keep_alive{io};
  int port = 0;
  AssetHandler asset_handler;
  // Open event streams; touched on the door's thread only.
  std::unordered_set<std::shared_ptr<Connection>> streams;
  // Bytes held by the buffers of bodies still arriving or being read as messages; touched on
  // the door's thread only.
  std::size_t unfinished_body_bytes = 0;
  // Bytes of answers handed to their connections and not yet written whole; door's thread only.
  std::size_t unread_answer_bytes = 0;
  // The memory given back to the system soon, once for a burst of large answers and bodies.
  asio::steady_timer trim_timer{io};
  bool trim_pending = false;
  void trim_soon();
  // Calls and shell operations under way, until their answer is written or their connection
  // ends; and the stop that waits for them. Door's thread only.
  int calls_open = 0;
  bool stopping = false;
  asio::steady_timer stop_wait{io};
  std::chrono::steady_clock::time_point stop_by;

  DoorCore(shell::Shell& s, const EmbeddedTable& f, ServeOptions o) : shell(s), files(f), options(std::move(o)) {
    if (options.token.empty()) options.token = random_token();
  }

  void accept();
  void tick_streams();
  // Ends the loop once no call is under way, or when the stop's wait is over.
  void stop();
  void stop_when_answered();
  void broadcast(std::shared_ptr<const std::string> frame);
  std::optional<Response> gate(const HttpRequest& req) const;
};

// What a blocking-pool job holds: the core first, so that the connection (and its socket) is
// released while the door's context still exists.
struct Ticket {
  std::shared_ptr<DoorCore> core;
  std::shared_ptr<Connection> connection;
  void answer(Response r) const;
  void answer_file(std::string content_type, platform::OpenedFile file) const;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(DoorCore& core, tcp::socket socket) : core_(core), socket_(std::move(socket)), timer_(core.io) {}

  // A fresh connection: its first head is due within the head deadline from now.
  void start() {
    phase_ = Phase::Head;
    arm(core_.options.head_deadline);
    read();
  }

  void answer(Response r);
  // A 200 answer whose body is the file, read on the blocking pool a piece at a time and
  // written as each piece arrives.
  void answer_file(std::string content_type, platform::OpenedFile file);
  void push_frame(const std::shared_ptr<const std::string>& frame);
  void close();

 private:
  enum class Phase { Head, Idle, Body, Busy, Writing, Stream, Draining, Closed };

  std::shared_ptr<Connection> self() { return shared_from_this(); }

  void arm(std::chrono::steady_clock::duration d) {
    const auto generation = ++timer_generation_;
    timer_.expires_after(d);
    timer_.async_wait([self = self(), generation](const asio::error_code& ec) {
      if (!ec && generation == self->timer_generation_) self->close();
    });
  }
  void disarm() {
    ++timer_generation_;
    timer_.cancel();
  }

  void read() {
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = self()](const asio::error_code& ec, std::size_t n) { self->on_read(ec, n); });
  }
  // A body is read straight into its place, as much as the socket holds at a time: a picture
  // of 50 MB arrives in few reads, not in thousands of small ones each copied again. Nothing
  // past the body is read, so the next request's bytes wait in the socket. The buffer doubles
  // when full, up to the declared length, so a client that declares much and sends little is
  // given little; past the door's room for unfinished bodies the request is refused.
  void read_body() {
    if (body_received_ == body_.size()) {
      const std::size_t length = *req_.content_length;
      const std::size_t grown = std::min(length, std::max(kFirstBodyRoom, body_.size() * 2));
      const std::size_t more = grown - body_.size();
      if (core_.unfinished_body_bytes + more > core_.options.max_unfinished_body_bytes) {
        release_body();
        std::string().swap(body_);
        return refuse(503);
      }
      core_.unfinished_body_bytes += more;
      body_held_ += more;
      body_.resize(grown);
    }
    socket_.async_read_some(asio::buffer(body_.data() + body_received_, body_.size() - body_received_),
                            [self = self()](const asio::error_code& ec, std::size_t n) { self->on_body_read(ec, n); });
  }
  // The body no longer counts as arriving: handed on, refused, or its connection gone.
  void release_body() {
    core_.unfinished_body_bytes -= body_held_;
    body_held_ = 0;
  }

  void on_read(const asio::error_code& ec, std::size_t n);
  void on_body_read(const asio::error_code& ec, std::size_t n);
  void take_head();
  void handle();
  void begin_body();
  void dispatch_body();
  void shell_operation();
  void serve_asset();
  void serve_file();
  void start_stream();
  void flush_stream();
  void refuse(int status) {
    close_after_ = true;
    answer(text_response(status, refusal_text(status)));
  }
  void linger();
  std::string head_for(int status, const std::string& content_type,
                       const std::vector<std::pair<std::string, std::string>>& headers, std::uint64_t length) const;
  void answered();
  void next_piece();
  void on_piece(std::expected<std::size_t, std::string> read);

  DoorCore& core_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::uint64_t timer_generation_ = 0;
  Phase phase_ = Phase::Head;
  std::array<char, 16 * 1024> chunk_{};
  std::string in_;           // received, not yet taken
  std::size_t scanned_ = 0;  // where the search for the head's end resumes
  HttpRequest req_;
  std::string body_;
  std::size_t body_received_ = 0;
  std::size_t body_held_ = 0;  // what `body_` counts in the core's unfinished body bytes
  bool close_after_ = false;
  bool gate_passed_ = false;
  // A call of this connection is counted in `calls_open`.
  bool call_open_ = false;
  void open_call() {
    call_open_ = true;
    ++core_.calls_open;
  }
  void end_call() {
    if (!std::exchange(call_open_, false)) return;
    --core_.calls_open;
  }
  // The answer being written, and what it counts in the core's unread answer bytes.
  std::string out_head_, out_body_;
  std::size_t answer_held_ = 0;
  // A large answer or body passed through: its memory is given back once it ends.
  bool large_ = false;
  void release_answer() {
    core_.unread_answer_bytes -= std::exchange(answer_held_, 0);
    if (std::exchange(large_, false)) core_.trim_soon();
  }
  // A file answer being sent: the file, how much of it went out, the piece in flight.
  std::optional<platform::OpenedFile> out_file_;
  std::uint64_t out_file_sent_ = 0;
  std::shared_ptr<std::vector<char>> piece_;
  // An event stream's frames waiting to be written.
  std::deque<std::shared_ptr<const std::string>> frames_;
  std::size_t backlog_ = 0;
  bool stream_writing_ = false;
};

void Ticket::answer(Response r) const {
  asio::post(core->io, [connection = connection, r = std::move(r)]() mutable { connection->answer(std::move(r)); });
}

void Ticket::answer_file(std::string content_type, platform::OpenedFile file) const {
  asio::post(core->io, [connection = connection, type = std::move(content_type), file = std::move(file)]() mutable {
    connection->answer_file(std::move(type), std::move(file));
  });
}

void Connection::on_read(const asio::error_code& ec, std::size_t n) {
  if (phase_ == Phase::Closed) return;
  if (ec) {
    close();
    return;
  }
  switch (phase_) {
    case Phase::Idle:
      // The next request's head is due within the deadline from its first byte.
      phase_ = Phase::Head;
      arm(core_.options.head_deadline);
      [[fallthrough]];
    case Phase::Head:
      in_.append(chunk_.data(), n);
      take_head();
      return;
    case Phase::Stream:
    case Phase::Draining:
      read();  // nothing more is expected; reading finds the client's end
      return;
    default: return;
  }
}

void Connection::take_head() {
  const std::size_t from = scanned_ > 3 ? scanned_ - 3 : 0;
  const auto end = in_.find("\r\n\r\n", from);
  if (end == std::string::npos) {
    if (in_.size() > kMaxRequestHeadBytes) return refuse(431);
    scanned_ = in_.size();
    read();
    return;
  }
  if (end > kMaxRequestHeadBytes) return refuse(431);
  auto parsed = parse_request_head(std::string_view(in_).substr(0, end));
  in_.erase(0, end + 4);
  scanned_ = 0;
  if (!parsed) return refuse(parsed.error());
  req_ = std::move(*parsed);
  handle();
}

void Connection::handle() {
  disarm();
  close_after_ = !req_.keep_alive();
  gate_passed_ = false;
  const bool has_body = req_.content_length.value_or(0) > 0;
  if (auto refusal = core_.gate(req_)) {
    // A body that was refused is not read: the connection ends after the answer.
    if (has_body) close_after_ = true;
    answer(std::move(*refusal));
    return;
  }
  gate_passed_ = true;
  if (req_.method == "POST" && (req_.path == "/ipc/invoke" || req_.path == "/ipc/emit")) {
    if (!req_.content_length) return refuse(411);
    if (*req_.content_length > core_.options.max_body_bytes) return refuse(413);
    begin_body();
    return;
  }
  // Only the two IPC routes read a body; any other ends the connection after the answer.
  if (has_body) close_after_ = true;
  if (req_.method == "POST" && req_.path.starts_with("/shell/")) return shell_operation();
  if (req_.method == "GET" && req_.path == "/ipc/events") return start_stream();
  if (req_.method == "GET" && req_.path.starts_with("/asset/")) return serve_asset();
  if (req_.method == "GET") return serve_file();
  answer(text_response(404, "Not found"));
}

void Connection::begin_body() {
  const std::size_t length = *req_.content_length;
  const std::string* expect = req_.header("Expect");
  if (expect != nullptr && ascii::iequals(*expect, "100-continue")) {
    // A client that waits for leave to send its body gets it. The line is written at once,
    // without waiting, so that it never overlaps the answer: a fresh connection has room for
    // it, and one that has not is given up.
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::error_code ec;
    socket_.non_blocking(true, ec);
    const std::size_t sent = ec ? 0 : socket_.write_some(asio::buffer(kContinue.data(), kContinue.size()), ec);
    if (ec || sent != kContinue.size()) return close();
  }
  // What came with the head begins the body; the rest is read into place.
  const std::size_t take = std::min(length, in_.size());
  body_.assign(in_, 0, take);
  body_received_ = take;
  in_.erase(0, take);
  if (body_received_ == length) return dispatch_body();
  core_.unfinished_body_bytes += take;
  body_held_ = take;
  phase_ = Phase::Body;
  arm(kTransferTimeout);
  read_body();
}

void Connection::on_body_read(const asio::error_code& ec, std::size_t n) {
  if (phase_ != Phase::Body) return;
  if (ec) {
    close();
    return;
  }
  body_received_ += n;
  if (body_received_ == *req_.content_length) return dispatch_body();
  arm(kTransferTimeout);
  read_body();
}

// A call's answer: {"ok": value} or {"err": text}.
Response result_response(shell::CommandResult result) {
  return {200, "application/json", json_text(shell::answer_json(std::move(result))), {}};
}

void Connection::dispatch_body() {
  release_body();
  phase_ = Phase::Busy;
  disarm();
  Ticket ticket{core_.shared_from_this(), self()};
  const bool invoke = req_.path == "/ipc/invoke";
  // A picture upload sends its bytes as the body and the call beside them, in the query.
  std::optional<std::string> binary_call;
  if (invoke && ascii::iequals(req_.header_or_empty("Content-Type"), "application/octet-stream")) {
    if (req_.query_count("call") > 1)
      return answer(text_response(400, "The query parameter `call` is given more than once"));
    binary_call = req_.query_param("call");
    if (!binary_call) return answer(text_response(400, "Expected the call as the query parameter `call`"));
  }
  if (invoke && core_.stopping) return answer(result_response(std::unexpected(std::string(kClosing))));
  open_call();
  // The body counts against the room for bodies until it is read as a message: its share goes
  // with the job that reads it, and comes back once the text is gone.
  const std::size_t reading = body_.size();
  core_.unfinished_body_bytes += reading;
  if (reading >= kLargeTransfer) large_ = true;
  // Reading the message (up to some 200 MB of text) and running the command happen on the
  // blocking pool; the door's thread goes on serving everyone else.
  core_.shell.blocking().post(
      [ticket, invoke, reading, binary_call = std::move(binary_call), body = std::move(body_)]() mutable {
        std::expected<Json, IpcError> message;
        if (binary_call) {
          std::vector<std::uint8_t> bytes(body.begin(), body.end());
          std::string().swap(body);
          message = read_ipc_binary_call(*binary_call, std::move(bytes));
        } else {
          message = read_ipc_message(body);
          std::string().swap(body);  // the text is not needed once read
        }
        asio::post(ticket.core->io, [core = ticket.core, reading] { core->unfinished_body_bytes -= reading; });
        if (!message && message.error().fault != IpcFault::Malformed) {
          ticket.answer(text_response(400, ipc_refusal_text(message.error())));
          return;
        }
        auto& shell = ticket.core->shell;
        if (invoke) {
          auto cmd = message && message->is_object() ? message->find("cmd") : Json::iterator();
          if (!message || !message->is_object() || cmd == message->end() || !cmd->is_string()) {
            ticket.answer(text_response(400, "Expected {\"cmd\": name, \"args\": {...}}"));
            return;
          }
          std::string name = cmd->get<std::string>();
          auto found = message->find("args");
          Json args = found != message->end() && !found->is_null() ? std::move(*found) : Json::object();
          message = Json();
          auto answered = std::make_shared<std::atomic<bool>>(false);
          shell.invoke(std::move(name), std::move(args), [ticket, answered](shell::CommandResult result) {
            if (!answered->exchange(true)) ticket.answer(result_response(std::move(result)));
          });
          return;
        }
        auto event = message && message->is_object() ? message->find("event") : Json::iterator();
        if (!message || !message->is_object() || event == message->end() || !event->is_string()) {
          ticket.answer(text_response(400, "Expected {\"event\": name, \"payload\": value}"));
          return;
        }
        const std::string name = event->get<std::string>();
        if (!shell::EventBus::valid_name(name)) {
          ticket.answer(text_response(400, "Invalid event name"));
          return;
        }
        auto payload = message->find("payload");
        shell.emit(name, payload != message->end() ? *payload : Json());
        ticket.answer({204, {}, {}, {}});
      });
}

// POST /shell/<operation>: the updater and the restart, behind the same gate as every route.
// An update check or install may take long: it runs on the blocking pool.
void Connection::shell_operation() {
  std::string name = req_.path.substr(std::string_view("/shell/").size());
  const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.';
  });
  if (!valid) return answer(text_response(404, "Not found"));
  phase_ = Phase::Busy;
  open_call();
  Ticket ticket{core_.shared_from_this(), self()};
  core_.shell.blocking().post([ticket, name = std::move(name)] {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    answer_shell_operation(ticket.core->shell, name, [ticket, answered](shell::CommandResult result) {
      if (!answered->exchange(true)) ticket.answer(result_response(std::move(result)));
    });
  });
}

void Connection::serve_asset() {
  // The raw path keeps the percent-encoding of the file's path.
  constexpr std::string_view kPrefix = "/asset/";
  auto decoded = percent_decode(std::string_view(req_.raw_path).substr(std::min(req_.raw_path.size(), kPrefix.size())));
  if (!decoded || decoded->empty()) return answer(text_response(400, "Bad asset path"));
  phase_ = Phase::Busy;
  Ticket ticket{core_.shared_from_this(), self()};
  // A picture is read from disk, maybe from a slow or network folder: never on the door's thread.
  core_.shell.blocking().post([ticket, path = std::move(*decoded)] {
    AssetResponse found;
    if (ticket.core->asset_handler) {
      try {
        found = ticket.core->asset_handler(path);
      } catch (const std::exception& e) {
        log::err("[Orlix] ⚠️ Asset request failed: {}", e.what());
        found = {500, {}, {}};
      }
    }
    if (found.status != 200) {
      ticket.answer(text_response(found.status, found.status == 404   ? "Not found"
                                                : found.status == 500 ? "Internal error"
                                                                      : "Forbidden"));
      return;
    }
    if (found.file) return ticket.answer_file(std::move(found.content_type), std::move(*found.file));
    ticket.answer({200, std::move(found.content_type), std::move(found.body), {}});
  });
}

void Connection::serve_file() {
  const std::string path = req_.path == "/" ? "/index.html" : req_.path;
  auto bytes = read_embedded(core_.files, path);
  if (!bytes) return answer(text_response(404, "Not found"));
  answer({200, std::string(mime_type_for(path)), std::move(*bytes), {}});
}

std::string Connection::head_for(int status, const std::string& content_type,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 std::uint64_t length) const {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reason_phrase(status));
  if (!content_type.empty()) head += fmt::format("Content-Type: {}\r\n", content_type);
  for (const auto& [name, value] : headers) head += fmt::format("{}: {}\r\n", name, value);
  if (gate_passed_)
    head += fmt::format("Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nContent-Security-Policy: {}\r\n",
                        kContentSecurityPolicy);
  if (status != 204) head += fmt::format("Content-Length: {}\r\n", length);
  if (close_after_) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

void Connection::answer(Response r) {
  if (phase_ == Phase::Closed) return;
  if (r.body.size() > kAlwaysSent &&
      core_.unread_answer_bytes + r.body.size() > core_.options.max_unread_answer_bytes) {
    // A client that reads its large answers slowly, or not at all, cannot make the door hold
    // more: this one is dropped, and the client may ask again once the others are read.
    log::err("[Orlix] ⚠️ An answer of {} bytes was dropped: {} bytes of answers are still unread", r.body.size(),
             core_.unread_answer_bytes);
    large_ = true;
    close_after_ = true;
    r = text_response(503, kTooManyUnreadAnswers);
  }
  answer_held_ = r.body.size();
  core_.unread_answer_bytes += answer_held_;
  if (answer_held_ >= kLargeTransfer) {
    // What the answer was made from (its records, its tree) is freed by now: given back while
    // the text waits for its reader, and once more when the text goes.
    large_ = true;
    core_.trim_soon();
  }
  out_head_ = head_for(r.status, r.content_type, r.headers, r.body.size());
  out_body_ = std::move(r.body);
  phase_ = Phase::Writing;
  arm(kTransferTimeout);
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(out_head_), asio::buffer(out_body_)};
  asio::async_write(socket_, buffers, [self = self()](const asio::error_code& ec, std::size_t) {
    if (self->phase_ == Phase::Closed) return;
    if (ec) return self->close();
    self->answered();
  });
}

// The whole answer is out: the connection ends, or waits for (or takes) the next request.
void Connection::answered() {
  end_call();
  std::string().swap(out_body_);
  release_answer();
  out_file_.reset();
  piece_.reset();
  if (close_after_) return linger();
  phase_ = Phase::Idle;
  arm(kIdleTimeout);
  if (in_.empty()) return read();
  // A request that arrived behind this one.
  phase_ = Phase::Head;
  arm(core_.options.head_deadline);
  take_head();
}

void Connection::answer_file(std::string content_type, platform::OpenedFile file) {
  if (phase_ == Phase::Closed) return;
  out_head_ = head_for(200, content_type, {}, file.size());
  out_file_ = std::move(file);
  out_file_sent_ = 0;
  phase_ = Phase::Writing;
  arm(kTransferTimeout);
  asio::async_write(socket_, asio::buffer(out_head_), [self = self()](const asio::error_code& ec, std::size_t) {
    if (self->phase_ == Phase::Closed) return;
    if (ec) return self->close();
    self->next_piece();
  });
}

void Connection::next_piece() {
  if (out_file_sent_ >= out_file_->size()) return answered();
  if (!piece_) piece_ = std::make_shared<std::vector<char>>(kFilePiece);
  const std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>(kFilePiece, out_file_->size() - out_file_sent_));
  Ticket ticket{core_.shared_from_this(), self()};
  // The disk may be slow or a network folder: the read runs on the blocking pool, and the
  // piece is written from the door's thread once it is there.
  core_.shell.blocking().post([ticket, file = *out_file_, piece = piece_, offset = out_file_sent_, want] {
    auto read = file.read_at(offset, piece->data(), want);
    asio::post(ticket.core->io, [connection = ticket.connection, read = std::move(read)]() mutable {
      connection->on_piece(std::move(read));
    });
  });
}

void Connection::on_piece(std::expected<std::size_t, std::string> read) {
  if (phase_ == Phase::Closed) return;
  if (!read || *read == 0) {
    // The file shrank or failed under us after its length was sent: the answer can only be
    // cut short, and the client sees it so.
    log::err("[Orlix] ⚠️ Asset answer cut short: {}", read ? std::string("the file became shorter") : read.error());
    return close();
  }
  arm(kTransferTimeout);
  asio::async_write(socket_, asio::buffer(piece_->data(), *read),
                    [self = self()](const asio::error_code& ec, std::size_t n) {
                      if (self->phase_ == Phase::Closed) return;
                      if (ec) return self->close();
                      self->out_file_sent_ += n;
                      self->next_piece();
                    });
}

void Connection::linger() {
  phase_ = Phase::Draining;
  asio::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  arm(kLingerTime);
  read();
}

void Connection::start_stream() {
  phase_ = Phase::Stream;
  disarm();
  frames_.push_back(std::make_shared<const std::string>(
      fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                  "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: {}\r\nX-Accel-Buffering: no\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n{}",
                  kContentSecurityPolicy, chunk(": connected\n\n"))));
  backlog_ = frames_.back()->size();
  core_.streams.insert(self());
  flush_stream();
  read();
}

void Connection::push_frame(const std::shared_ptr<const std::string>& frame) {
  if (phase_ != Phase::Stream) return;
  if (backlog_ > kMaxStreamBacklog) return close();
  frames_.push_back(frame);
  backlog_ += frame->size();
  flush_stream();
}

void Connection::flush_stream() {
  if (stream_writing_ || frames_.empty() || phase_ != Phase::Stream) return;
  stream_writing_ = true;
  asio::async_write(socket_, asio::buffer(*frames_.front()),
                    [self = self()](const asio::error_code& ec, std::size_t n) {
                      self->stream_writing_ = false;
                      if (ec) return self->close();
                      self->frames_.pop_front();
                      self->backlog_ -= n;
                      self->flush_stream();
                    });
}

void Connection::close() {
  if (phase_ == Phase::Closed) return;
  const bool stream = phase_ == Phase::Stream;
  phase_ = Phase::Closed;
  release_body();
  std::string().swap(body_);
  release_answer();
  end_call();
  disarm();
  asio::error_code ignored;
  socket_.close(ignored);
  if (stream) core_.streams.erase(self());
}

void DoorCore::trim_soon() {
#if defined(__GLIBC__)
  if (trim_pending) return;
  trim_pending = true;
  trim_timer.expires_after(kTrimDelay);
  trim_timer.async_wait([this](const asio::error_code& ec) {
    trim_pending = false;
    if (ec) return;
    // The allocator keeps what the threads freed (the trees and texts of large answers, the
    // bodies) in their arenas instead of giving it back; the trim walks every arena, off the
    // door's thread.
    shell.blocking().post([] { ::malloc_trim(0); });
  });
#endif
}

void DoorCore::stop() {
  if (stopping) return;
  stopping = true;
  asio::error_code ignored;
  acceptor.close(ignored);
  stop_by = std::chrono::steady_clock::now() + kStopWaitsForCalls;
  stop_when_answered();
}

void DoorCore::stop_when_answered() {
  if (calls_open <= 0 || std::chrono::steady_clock::now() >= stop_by) {
    io.stop();
    return;
  }
  stop_wait.expires_after(10ms);
  stop_wait.async_wait([this](const asio::error_code& ec) {
    if (!ec) stop_when_answered();
  });
}

void DoorCore::accept() {
  acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of file descriptors, most likely: try again shortly instead of spinning.
      accept_retry.expires_after(50ms);
      accept_retry.async_wait([this](const asio::error_code& wait_ec) {
        if (!wait_ec) accept();
      });
      return;
    }
    asio::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Connection>(*this, std::move(socket))->start();
    accept();
  });
}

void DoorCore::tick_streams() {
  keep_alive.expires_after(kStreamKeepAlive);
  keep_alive.async_wait([this](const asio::error_code& ec) {
    if (ec) return;
    static const auto frame = std::make_shared<const std::string>(chunk(": keep-alive\n\n"));
    broadcast(frame);
    tick_streams();
  });
}

void DoorCore::broadcast(std::shared_ptr<const std::string> frame) {
  // A stream may close while it is given the frame; the set is not walked while it changes.
  std::vector<std::shared_ptr<Connection>> targets(streams.begin(), streams.end());
  for (auto& c : targets) c->push_frame(frame);
}

std::optional<Response> DoorCore::gate(const HttpRequest& req) const {
  const std::string host = req.header_or_empty("Host");
  if (host != fmt::format("127.0.0.1:{}", port) && host != fmt::format("localhost:{}", port))
    return text_response(403, "Forbidden host");
  if (const std::string* origin = req.header("Origin"); origin != nullptr &&
                                                        *origin != fmt::format("http://127.0.0.1:{}", port) &&
                                                        *origin != fmt::format("http://localhost:{}", port))
    return text_response(403, "Cross-origin request refused");
  if (const std::string* site = req.header("Sec-Fetch-Site");
      site != nullptr && *site != "same-origin" && *site != "none")
    return text_response(403, "Cross-origin request refused");

  // The first page load trades the token in the address for a cookie.
  if (req.method == "GET") {
    if (auto token = req.query_param("token")) {
      if (!equal_secret(*token, options.token)) return text_response(403, "Forbidden");
      // Back to the same path on this origin only: "//host/" or "/\host" would send the
      // browser to another host.
      const std::string& path = req.raw_path;
      const bool same_origin = path.size() < 2 || (path[1] != '/' && path[1] != '\\');
      Response redirect{303, {}, {}, {}};
      redirect.headers.emplace_back("Set-Cookie",
                                    fmt::format("orlix_token={}; HttpOnly; SameSite=Strict; Path=/", options.token));
      redirect.headers.emplace_back("Location", same_origin ? path : std::string("/"));
      return redirect;
    }
  }
  const std::string auth = req.header_or_empty("Authorization");
  if (auth.size() > 7 && ascii::iequals(std::string_view(auth).substr(0, 7), "Bearer ") &&
      equal_secret(std::string_view(auth).substr(7), options.token))
    return std::nullopt;
  const std::string cookie = cookie_value(req.header_or_empty("Cookie"), "orlix_token");
  if (!cookie.empty() && equal_secret(cookie, options.token)) return std::nullopt;
  return text_response(403, "Forbidden");
}

struct LoopbackDoor::Impl {
  std::shared_ptr<DoorCore> core;
  std::uint64_t subscription = 0;
};

LoopbackDoor::LoopbackDoor(shell::Shell& shell, const EmbeddedTable& files, ServeOptions options)
    : impl_(std::make_unique<Impl>()) {
  keep_large_blocks_returnable();
  impl_->core = std::make_shared<DoorCore>(shell, files, std::move(options));
  // Events come from any thread; each goes to the streams on the door's thread. The core may be
  // gone by then: an emitter can still hold this subscriber after the door unsubscribed.
  std::weak_ptr<DoorCore> weak = impl_->core;
  impl_->subscription = shell.events().subscribe([weak](const std::string& name, const Json& payload) {
    auto core = weak.lock();
    if (!core) return;
    auto frame = std::make_shared<const std::string>(
        chunk(fmt::format("event: {}\ndata: {}\n\n", name, json_text(payload))));
    // The handler runs inside the door's own context, so the core outlives it; holding a share
    // here would keep a stopped door alive through its own queue.
    asio::post(core->io, [raw = core.get(), frame] { raw->broadcast(frame); });
  });
}

LoopbackDoor::~LoopbackDoor() {
  impl_->core->shell.events().unsubscribe(impl_->subscription);
  stop();
}

void LoopbackDoor::set_asset_handler(AssetHandler handler) { impl_->core->asset_handler = std::move(handler); }

std::expected<int, std::string> LoopbackDoor::bind() {
  auto& core = *impl_->core;
  const int wanted = core.options.port;
  asio::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(wanted));
  core.acceptor.open(endpoint.protocol(), ec);
  if (!ec) core.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) core.acceptor.bind(endpoint, ec);
  if (!ec) core.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    core.acceptor.close(ec);
    if (wanted == 0) return std::unexpected("cannot bind a loopback port");
    return std::unexpected(fmt::format("cannot bind 127.0.0.1:{}", wanted));
  }
  core.port = core.acceptor.local_endpoint().port();
  return core.port;
}

bool LoopbackDoor::run() {
  auto& core = *impl_->core;
  if (!core.acceptor.is_open()) return false;
  core.accept();
  core.tick_streams();
  try {
    core.io.run();
  } catch (const std::exception& e) {
    log::err("[Orlix] ❌ The loopback door stopped: {}", e.what());
    return false;
  }
  return true;
}

// Queued behind what is already posted, so that an answer handed over just before (the restart's
// own) is written before the loop ends. No new connection is taken from then on, a new call
// answers "The program is closing", and the loop ends once every call under way has answered
// (a long change ends within its part: organize/long_change.hpp), 2 s at most.
void LoopbackDoor::stop() {
  auto* core = impl_->core.get();
  asio::post(core->io, [core] { core->stop(); });
}

int LoopbackDoor::port() const { return impl_->core->port; }
const std::string& LoopbackDoor::token() const { return impl_->core->options.token; }
std::string LoopbackDoor::url() const {
  return fmt::format("http://127.0.0.1:{}/?token={}", impl_->core->port, impl_->core->options.token);
}

}  // namespace orlix::doors
