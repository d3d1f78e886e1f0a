#include "shell/browser_bridge.h"

#include <openssl/crypto.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "app/runtime.h"
#include "base/random.h"

namespace orvanta::shell {
namespace {

net::Response json_response(unsigned status, std::string body) {
  net::Response r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
  r.body = std::move(body);
  return r;
}

// A JSON string rejection, made as the command layer makes one (bytes that aren't UTF-8 replaced).
net::Response rejection(unsigned status, const std::string& text) {
  return json_response(status, Reply::reject_text(text).text);
}

// How long a call may take before its connection gets a rejection instead of the answer.
constexpr auto kAnswerDeadline = std::chrono::minutes(10);

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

std::string query_value(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (piece.size() > key.size() && piece.substr(0, key.size()) == key && piece[key.size()] == '=')
      return std::string(piece.substr(key.size() + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

// One event stream's queue: filled by the hub on the emitting thread, drained by the stream.
struct EventQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> items;
  bool overflow = false;
};

constexpr std::size_t kQueueLimit = 10000;

}  // namespace

Result<std::unique_ptr<BrowserBridge>> BrowserBridge::bind(AppHandle& app, const PluginSet& plugins,
                                                           const GrantTable& grants, const PageFiles& page,
                                                           std::uint16_t port) {
  net::ServerOptions options;
  options.max_body = kIpcBodyCap;
  options.read_timeout = std::chrono::minutes(10);
  // Requests are handled on the blocking pool, where the command then runs without another
  // hand-over; a full pool answers 503 at once.
  options.run_handler = [](std::function<void()> job) {
    return TaskRuntime::global().post_blocking(std::move(job)).has_value();
  };
  auto server = TRY(net::HttpServer::bind("127.0.0.1", port, options));
  std::unique_ptr<BrowserBridge> b(new BrowserBridge(app, plugins, grants, page));
  b->server = std::move(server);
  b->secret = random_hex(32);
  b->host = "127.0.0.1:" + std::to_string(b->server->port());
  b->origin = "http://" + b->host;
  return b;
}

BrowserBridge::~BrowserBridge() { stop(); }

void BrowserBridge::start() {
  server->serve([this](const net::Request& req) { return handle(req); });
}

void BrowserBridge::stop() {
  stopping->store(true);
  if (server) server->stop();
}

std::string BrowserBridge::page_url() const { return origin + "/#token=" + secret; }

bool BrowserBridge::token_ok(std::string_view given) const {
  return given.size() == secret.size() && CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

net::Response BrowserBridge::handle(const net::Request& req) {
  // No failure leaves the bridge as an empty answer: whatever goes wrong becomes a sentence.
  try {
    return route(req);
  } catch (const std::exception& e) {
    return rejection(500, std::string("The request failed: ") + e.what());
  } catch (...) {
    return rejection(500, "The request failed without a description.");
  }
}

net::Response BrowserBridge::route(const net::Request& req) {
  if (req.header("Host") != host) return net::Response::empty(421);
  if (auto o = req.header("Origin"); o && *o != origin) return net::Response::empty(403);
  std::string_view path = path_of(req.target);
  if (path == "/ipc") {
    if (req.method != "POST") return net::Response{405, {{"Allow", "POST"}}, {}, {}, false};
    return call(req);
  }
  if (path == "/ipc/events") {
    if (req.method != "GET") return net::Response{405, {{"Allow", "GET"}}, {}, {}, false};
    return events(req);
  }
  if (req.method != "GET" && req.method != "HEAD") return net::Response{405, {{"Allow", "GET, HEAD"}}, {}, {}, false};
  return page_file(req);
}

net::Response BrowserBridge::call(const net::Request& req) {
  auto auth = req.header("Authorization").value_or("");
  constexpr std::string_view bearer = "Bearer ";
  if (!auth.starts_with(bearer) || !token_ok(std::string_view(auth).substr(bearer.size())))
    return net::Response::empty(401);

  auto parsed = ipc_parse_call(req.body);
  if (!parsed) return rejection(400, parsed.error().message);
  Invocation inv = std::move(*parsed);
  // On the blocking pool the call runs right here and has replied when ipc_call returns; a
  // command that answers later from elsewhere is waited for, up to the deadline.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto answered = std::make_shared<std::once_flag>();
  inv.reply = [promise, answered](Reply r) { std::call_once(*answered, [&] { promise->set_value(std::move(r)); }); };
  auto future = promise->get_future();
  ipc_call(app, plugins, grants, std::move(inv), CallOrigin{"main", true});
  if (future.wait_for(kAnswerDeadline) != std::future_status::ready)
    return rejection(504, "The command took too long to answer.");
  Reply r = future.get();
  switch (r.kind) {
    case Reply::Kind::Value:
      return json_response(200, std::move(r.text));
    case Reply::Kind::Reject:
      return json_response(400, std::move(r.text));
    case Reply::Kind::Bytes: {
      net::Response res;
      res.headers = {{"Content-Type", "application/octet-stream"}, {"Cache-Control", "no-store"}};
      res.body = std::move(r.text);
      return res;
    }
  }
  return rejection(500, "The command's answer could not be read.");
}

net::Response BrowserBridge::events(const net::Request& req) {
  if (!token_ok(query_value(req.target, "token"))) return net::Response::empty(401);
  auto queue = std::make_shared<EventQueue>();
  net::Response res;
  res.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}};
  res.stream = [this, queue, stop = stopping](net::StreamWriter& w) {
    auto id = app.events().subscribe([queue](const std::string& name, const std::string& payload) {
      std::lock_guard lock(queue->mu);
      if (queue->items.size() >= kQueueLimit) {
        queue->overflow = true;  // a reader this far behind is dropped rather than buffered
      } else {
        queue->items.push_back("event: " + name + "\ndata: " + payload + "\n\n");
      }
      queue->cv.notify_one();
    });
    // The first comment tells the reader that the stream is subscribed.
    w.write(": connected\n\n");
    auto last_write = std::chrono::steady_clock::now();
    while (!stop->load() && !w.closed()) {
      std::deque<std::string> batch;
      bool overflow = false;
      {
        std::unique_lock lock(queue->mu);
        queue->cv.wait_for(lock, std::chrono::milliseconds(250),
                           [&] { return !queue->items.empty() || queue->overflow; });
        batch.swap(queue->items);
        overflow = queue->overflow;
      }
      if (overflow) break;
      std::string out;
      for (auto& item : batch) out += item;
      auto now = std::chrono::steady_clock::now();
      if (out.empty() && now - last_write > std::chrono::seconds(15)) out = ": keep-alive\n\n";
      if (!out.empty()) {
        if (!w.write(out)) break;
        last_write = now;
      }
    }
    app.events().unsubscribe(id);
  };
  return res;
}

net::Response BrowserBridge::page_file(const net::Request& req) {
  auto file = page_serve(page, path_of(req.target));
  if (!file) return net::Response::empty(404);
  net::Response res;
  res.headers = {{"Content-Type", file->mime}, {"X-Content-Type-Options", "nosniff"}};
  if (file->mime == "text/html") {
    res.headers.emplace_back("Cache-Control", "no-store");
    for (auto& h : page_security_headers(app.api_origin())) res.headers.push_back(std::move(h));
    page_add_api_origin(file->body, app.api_origin());
  }
  res.body = std::move(file->body);
  return res;
}

}  // namespace orvanta::shell
