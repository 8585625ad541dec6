#include "doors/serve.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>

#include "doors/policy.hpp"
#include "doors/shell_ops.hpp"
#include "doors/url.hpp"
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

// One connected event stream of the page.
struct EventClient {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> frames;
  bool closed = false;
};

}  // namespace

struct LoopbackDoor::Impl {
  shell::Shell& shell;
  const EmbeddedTable& files;
  ServeOptions options;
  httplib::Server server;
  int port = 0;
  std::atomic<bool> stopping{false};
  AssetHandler asset_handler;
  std::mutex clients_mutex;
  std::vector<std::shared_ptr<EventClient>> clients;
  std::uint64_t subscription = 0;

  Impl(shell::Shell& s, const EmbeddedTable& f, ServeOptions o) : shell(s), files(f), options(std::move(o)) {
    if (options.token.empty()) options.token = random_token();
  }

  bool host_allowed(const httplib::Request& req) const {
    auto host = req.get_header_value("Host");
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }

  bool origin_allowed(const httplib::Request& req) const {
    if (req.has_header("Origin")) {
      auto origin = req.get_header_value("Origin");
      if (origin != fmt::format("http://127.0.0.1:{}", port) && origin != fmt::format("http://localhost:{}", port))
        return false;
    }
    if (req.has_header("Sec-Fetch-Site")) {
      auto site = req.get_header_value("Sec-Fetch-Site");
      if (site != "same-origin" && site != "none") return false;
    }
    return true;
  }

  bool token_ok(const httplib::Request& req) const {
    auto auth = req.get_header_value("Authorization");
    if (auth.starts_with("Bearer ") && equal_secret(std::string_view(auth).substr(7), options.token)) return true;
    auto cookie = cookie_value(req.get_header_value("Cookie"), "orlix_token");
    return !cookie.empty() && equal_secret(cookie, options.token);
  }

  static void refuse(httplib::Response& res, int status, std::string_view why) {
    res.status = status;
    res.set_content(std::string(why), "text/plain; charset=utf-8");
  }

  httplib::Server::HandlerResponse gate(const httplib::Request& req, httplib::Response& res) {
    if (!host_allowed(req)) {
      refuse(res, 403, "Forbidden host");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!origin_allowed(req)) {
      refuse(res, 403, "Cross-origin request refused");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The first page load trades the token in the address for a cookie.
    if (req.method == "GET" && req.has_param("token")) {
      if (!equal_secret(req.get_param_value("token"), options.token)) {
        refuse(res, 403, "Forbidden");
        return httplib::Server::HandlerResponse::Handled;
      }
      res.set_header("Set-Cookie", fmt::format("orlix_token={}; HttpOnly; SameSite=Strict; Path=/", options.token));
      res.set_redirect(req.path.empty() ? "/" : req.path, 303);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!token_ok(req)) {
      refuse(res, 403, "Forbidden");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", std::string(kContentSecurityPolicy));
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void on_invoke(const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
      refuse(res, 400, "Expected {\"cmd\": name, \"args\": {...}}");
      return;
    }
    Json args = body.contains("args") && !body["args"].is_null() ? body["args"] : Json::object();
    auto promise = std::make_shared<std::promise<shell::CommandResult>>();
    auto future = promise->get_future();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    shell.invoke(body["cmd"].get<std::string>(), std::move(args), [promise, answered](shell::CommandResult r) {
      if (!answered->exchange(true)) promise->set_value(std::move(r));
    });
    shell::CommandResult result = future.get();
    Json out = Json::object();
    if (result)
      out["ok"] = std::move(*result);
    else
      out["err"] = std::move(result.error());
    res.set_content(out.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
  }

  // POST /shell/<operation>: the updater and the restart, behind the same gate as every route.
  void on_shell_operation(const httplib::Request& req, httplib::Response& res) {
    auto promise = std::make_shared<std::promise<shell::CommandResult>>();
    auto future = promise->get_future();
    answer_shell_operation(shell, req.matches[1].str(),
                           [promise](shell::CommandResult r) { promise->set_value(std::move(r)); });
    shell::CommandResult result = future.get();
    Json out = Json::object();
    if (result)
      out["ok"] = std::move(*result);
    else
      out["err"] = std::move(result.error());
    res.set_content(out.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
  }

  void on_emit(const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("event") || !body["event"].is_string()) {
      refuse(res, 400, "Expected {\"event\": name, \"payload\": value}");
      return;
    }
    auto name = body["event"].get<std::string>();
    if (!shell::EventBus::valid_name(name)) {
      refuse(res, 400, "Invalid event name");
      return;
    }
    Json payload = body.contains("payload") ? body["payload"] : Json();
    shell.emit(name, payload);
    res.status = 204;
  }

  void broadcast(const std::string& name, const Json& payload) {
    std::string frame = fmt::format("event: {}\ndata: {}\n\n", name,
                                    payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    std::lock_guard lock(clients_mutex);
    for (auto& c : clients) {
      std::lock_guard cl(c->mutex);
      c->frames.push_back(frame);
      c->cv.notify_one();
    }
  }

  void on_events(const httplib::Request&, httplib::Response& res) {
    auto client = std::make_shared<EventClient>();
    client->frames.push_back(": connected\n\n");
    {
      std::lock_guard lock(clients_mutex);
      clients.push_back(client);
    }
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, client](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(client->mutex);
          client->cv.wait_for(lock, std::chrono::seconds(15),
                              [&] { return !client->frames.empty() || client->closed || stopping.load(); });
          if (client->closed || stopping.load()) return false;
          if (client->frames.empty()) client->frames.push_back(": keep-alive\n\n");
          while (!client->frames.empty()) {
            std::string frame = std::move(client->frames.front());
            client->frames.pop_front();
            lock.unlock();
            if (!sink.write(frame.data(), frame.size())) return false;
            lock.lock();
          }
          return true;
        },
        [this, client](bool) {
          std::lock_guard lock(clients_mutex);
          std::erase(clients, client);
        });
  }

  void on_asset(const httplib::Request& req, httplib::Response& res) {
    // The raw target keeps the percent-encoding of the path.
    std::string_view target = req.target;
    if (auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
    constexpr std::string_view kPrefix = "/asset/";
    auto decoded = percent_decode(target.substr(std::min(target.size(), kPrefix.size())));
    if (!decoded || decoded->empty()) {
      refuse(res, 400, "Bad asset path");
      return;
    }
    AssetResponse answer;
    if (asset_handler) answer = asset_handler(*decoded);
    if (answer.status != 200) {
      refuse(res, answer.status, answer.status == 404 ? "Not found" : "Forbidden");
      return;
    }
    res.set_content(std::move(answer.body), answer.content_type);
  }

  void on_file(const httplib::Request& req, httplib::Response& res) {
    std::string path = req.path == "/" ? "/index.html" : req.path;
    auto bytes = read_embedded(files, path);
    if (!bytes) {
      refuse(res, 404, "Not found");
      return;
    }
    res.set_content(std::move(*bytes), std::string(mime_type_for(path)));
  }
};

LoopbackDoor::LoopbackDoor(shell::Shell& shell, const EmbeddedTable& files, ServeOptions options)
    : impl_(std::make_unique<Impl>(shell, files, std::move(options))) {
  auto* impl = impl_.get();
  auto threads = impl->options.threads;
  impl->server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  impl->server.set_pre_routing_handler(
      [impl](const httplib::Request& req, httplib::Response& res) { return impl->gate(req, res); });
  impl->server.Post("/ipc/invoke", [impl](const auto& req, auto& res) { impl->on_invoke(req, res); });
  impl->server.Post("/ipc/emit", [impl](const auto& req, auto& res) { impl->on_emit(req, res); });
  impl->server.Post(R"(/shell/([A-Za-z.]+))", [impl](const auto& req, auto& res) { impl->on_shell_operation(req, res); });
  impl->server.Get("/ipc/events", [impl](const auto& req, auto& res) { impl->on_events(req, res); });
  impl->server.Get("/asset/.*", [impl](const auto& req, auto& res) { impl->on_asset(req, res); });
  impl->server.Get(".*", [impl](const auto& req, auto& res) { impl->on_file(req, res); });
  impl->subscription = shell.events().subscribe(
      [impl](const std::string& name, const Json& payload) { impl->broadcast(name, payload); });
}

LoopbackDoor::~LoopbackDoor() {
  impl_->shell.events().unsubscribe(impl_->subscription);
  stop();
}

void LoopbackDoor::set_asset_handler(AssetHandler handler) { impl_->asset_handler = std::move(handler); }

std::expected<int, std::string> LoopbackDoor::bind() {
  int port = impl_->options.port;
  if (port == 0) {
    port = impl_->server.bind_to_any_port("127.0.0.1");
    if (port < 0) return std::unexpected("cannot bind a loopback port");
  } else if (!impl_->server.bind_to_port("127.0.0.1", port)) {
    return std::unexpected(fmt::format("cannot bind 127.0.0.1:{}", port));
  }
  impl_->port = port;
  return port;
}

bool LoopbackDoor::run() { return impl_->server.listen_after_bind(); }

void LoopbackDoor::stop() {
  impl_->stopping = true;
  {
    std::lock_guard lock(impl_->clients_mutex);
    for (auto& c : impl_->clients) {
      std::lock_guard cl(c->mutex);
      c->closed = true;
      c->cv.notify_all();
    }
  }
  impl_->server.stop();
}

int LoopbackDoor::port() const { return impl_->port; }
const std::string& LoopbackDoor::token() const { return impl_->options.token; }
std::string LoopbackDoor::url() const {
  return fmt::format("http://127.0.0.1:{}/?token={}", impl_->port, impl_->options.token);
}

}  // namespace orlix::doors
