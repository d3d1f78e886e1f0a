#include "shell/browser_bridge.h"

#include <openssl/crypto.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "app/runtime.h"
#include "base/base64.h"
#include "base/json_read.h"
#include "base/random.h"
#include "shell/commands.h"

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

// The largest call read and run on the server's I/O thread: a larger one (a paste, a file) is
// read on the blocking pool, not on the thread every connection shares.
constexpr std::size_t kShortCallBytes = 16 * 1024;

// The answer to POST /ipc of a command's reply; none: it didn't come within the deadline.
net::Response call_answer(std::optional<Reply> answered);

// A call's reply: the first one given counts, from whatever thread gives it, and is waited for
// with a deadline. A reply given on the calling thread (the usual case) costs no system call (a
// promise sets its value through a once-only guard that wakes a futex every time).
struct Answered {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Reply> reply;

  // The reply function of an invocation that answers into `a`.
  static ReplyFn into(const std::shared_ptr<Answered>& a) {
    return [a](Reply r) {
      {
        std::lock_guard lock(a->mu);
        if (a->reply) return;
        a->reply = std::move(r);
      }
      a->cv.notify_all();
    };
  }
  // The reply, waiting up to `wait` for it.
  std::optional<Reply> take(std::chrono::nanoseconds wait) {
    std::unique_lock lock(mu);
    if (!reply && wait > wait.zero()) cv.wait_for(lock, wait, [&] { return reply.has_value(); });
    return std::move(reply);
  }
};

// A header's value where it stands in the request (first of the name, ASCII case ignored): the
// checks made on every call compare it without copying it.
std::optional<std::string_view> header_view(const net::Request& req, std::string_view name) {
  auto same = [](std::string_view a, std::string_view b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (fold(a[i]) != fold(b[i])) return false;
    return true;
  };
  for (const auto& [k, v] : req.headers)
    if (same(k, name)) return std::string_view(v);
  return std::nullopt;
}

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

// Events go out in writes of about this much, so a backlog is never copied whole.
constexpr std::size_t kEventsWriteBytes = 256 * 1024;

// The id of a socket call: a whole number that fits the four bytes of a raw-bytes answer.
std::optional<std::uint32_t> socket_call_id(std::string_view message) {
  auto doc = json_read_strict(message);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto id = doc->find("id");
  if (id == doc->end()) return std::nullopt;
  if (id->is_number_unsigned()) {
    auto n = id->get<std::uint64_t>();
    if (n >= 1 && n <= 0xffffffffu) return static_cast<std::uint32_t>(n);
  } else if (id->is_number_integer()) {
    auto n = id->get<std::int64_t>();
    if (n >= 1 && n <= 0xffffffffll) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

// {"id":n,"status":s,"body":<body>} with the body's JSON text as it stands.
std::string socket_answer(std::optional<std::uint32_t> id, unsigned status, std::string_view body) {
  std::string out;
  out.reserve(40 + body.size());
  out += "{\"id\":";
  out += id ? std::to_string(*id) : "null";
  out += ",\"status\":";
  out += std::to_string(status);
  out += ",\"body\":";
  out += body;
  out += '}';
  return out;
}

// Answers go out whatever the events waiting before them: each is one call's, capped by what
// made it (a file read, a view), and a reader that keeps up isn't dropped for a large one.
void answer_text(net::WebSocket& ws, std::string text) { ws.send_text(std::move(text), net::WebSocket::Limit::Exempt); }

void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>((v >> 16) & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
  out.push_back(static_cast<char>(v & 0xff));
}

// The end of the JSON value that begins at `at` (a string, object, array or a bare literal),
// or npos when the text ends first. Only skips: the text is checked where it is used.
std::size_t skip_value(std::string_view t, std::size_t at) {
  if (at >= t.size()) return std::string_view::npos;
  // A string's closing quote, looked for with memchr: the data of a terminal's report is one
  // long string without escapes. A quote found is looked for again only once an escape has
  // taken it, so each byte is read at most twice.
  auto skip_string = [&](std::size_t i) {
    std::size_t quote = 0;  // the first quote at or after i once looked for (0: not yet)
    for (++i; i < t.size();) {
      if (quote < i) {
        const auto* q = static_cast<const char*>(std::memchr(t.data() + i, '"', t.size() - i));
        if (!q) return std::string_view::npos;
        quote = static_cast<std::size_t>(q - t.data());
      }
      const auto* escape = static_cast<const char*>(std::memchr(t.data() + i, '\\', quote - i));
      if (!escape) return quote + 1;
      i = static_cast<std::size_t>(escape - t.data()) + 2;
    }
    return std::string_view::npos;
  };
  if (t[at] == '"') return skip_string(at);
  if (t[at] == '{' || t[at] == '[') {
    int depth = 0;
    for (std::size_t i = at; i < t.size();) {
      char c = t[i];
      if (c == '"') {
        i = skip_string(i);
        if (i == std::string_view::npos) return i;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return std::string_view::npos;
  }
  std::size_t i = at;
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\n' && t[i] != '\t' &&
         t[i] != '\r')
    ++i;
  return i;
}

// Splits a payload object into its members other than "data" (their text as it stands, joined
// into an object) and the text of "data"'s string value, without reading the values: terminal
// output comes in reports of up to 128 KiB, and parsing their Base64 as JSON costs more than the
// rest of the way. None when the payload isn't plainly shaped so (the careful reading decides).
std::optional<std::pair<std::string, std::string_view>> pty_split(std::string_view t) {
  auto ws = [&](std::size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) ++i;
    return i;
  };
  std::size_t i = ws(0);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  std::string head = "{";
  std::optional<std::string_view> data;
  i = ws(i + 1);
  if (i < t.size() && t[i] == '}') return std::nullopt;
  for (;;) {
    if (i >= t.size() || t[i] != '"') return std::nullopt;
    std::size_t key_end = skip_value(t, i);
    if (key_end == std::string_view::npos) return std::nullopt;
    std::string_view key = t.substr(i, key_end - i);
    std::size_t colon = ws(key_end);
    if (colon >= t.size() || t[colon] != ':') return std::nullopt;
    std::size_t v = ws(colon + 1);
    std::size_t v_end = skip_value(t, v);
    if (v_end == std::string_view::npos || v_end == v) return std::nullopt;
    if (key == "\"data\"") {
      std::string_view value = t.substr(v, v_end - v);
      // A second "data", or one with escapes or not a string: left to the careful reading.
      if (data || value.size() < 2 || value.front() != '"' || value.find('\\') != std::string_view::npos)
        return std::nullopt;
      data = value.substr(1, value.size() - 2);
    } else {
      if (head.size() > 1) head += ',';
      head.append(t.substr(i, v_end - i));
    }
    i = ws(v_end);
    if (i < t.size() && t[i] == ',') {
      i = ws(i + 1);
      continue;
    }
    if (i < t.size() && t[i] == '}' && ws(i + 1) == t.size()) break;
    return std::nullopt;
  }
  if (!data) return std::nullopt;
  head += '}';
  // The members kept are small (ids, a count): checked whole, so the page gets JSON or nothing.
  if (!Json::accept(head)) return std::nullopt;
  return std::make_pair(std::move(head), *data);
}

void pty_frame_dropped(const char* why) {
  std::fprintf(stderr, "orvanta: a session://pty event was not sent to the page's socket: %s\n", why);
}

// A `session://pty` event as the socket sends it: 0x02, the length of the head (u16 big-endian),
// the payload without `data` as the head, then the output bytes themselves. None for a head too
// long for its length (said in a line).
std::optional<std::string> pty_frame_of(std::string_view head, std::string_view bytes) {
  if (head.size() > 0xffff) {
    pty_frame_dropped("its payload is too large");
    return std::nullopt;
  }
  std::string out;
  out.reserve(3 + head.size() + bytes.size());
  out.push_back('\x02');
  out.push_back(static_cast<char>(head.size() >> 8));
  out.push_back(static_cast<char>(head.size() & 0xff));
  out += head;
  out += bytes;
  return out;
}

// The same for an event whose payload came as text, its data as Base64 (emitted through /ipc,
// say). None for a payload whose data isn't Base64 (said in a line).
std::optional<std::string> pty_frame(const std::string& payload) {
  auto drop = [](const char* why) {
    pty_frame_dropped(why);
    return std::nullopt;
  };
  std::string head;
  std::optional<std::string> bytes;
  if (auto split = pty_split(payload)) {
    head = std::move(split->first);
    bytes = base64_decode(split->second);
  } else {
    OrderedJson doc = OrderedJson::parse(payload, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return drop("its payload isn't a JSON object");
    auto data = doc.find("data");
    if (data == doc.end() || !data->is_string()) return drop("its payload has no data text");
    bytes = base64_decode(data->get_ref<const std::string&>());
    doc.erase(data);
    head = doc.dump();
  }
  if (!bytes) return drop("its data isn't Base64");
  return pty_frame_of(head, *bytes);
}

}  // namespace

Result<std::unique_ptr<BrowserBridge>> BrowserBridge::bind(AppHandle& app, const PluginSet& plugins,
                                                           const GrantTable& grants, const PageFiles& page,
                                                           std::uint16_t port) {
  std::unique_ptr<BrowserBridge> b(new BrowserBridge(app, plugins, grants, page));
  net::ServerOptions options;
  options.max_body = kIpcBodyCap;
  options.read_timeout = std::chrono::minutes(10);
  // Requests are handled on the blocking pool, where the command then runs without another
  // hand-over; a full pool answers 503 at once.
  options.run_handler = [](std::function<void()> job) {
    return TaskRuntime::global().post_blocking(std::move(job)).has_value();
  };
  // A call of a short command is run and answered on the thread that read it.
  options.answer_inline = [bridge = b.get()](const net::Request& req) { return bridge->answer_inline(req); };
  b->server = TRY(net::HttpServer::bind("127.0.0.1", port, options));
  b->secret = random_hex(32);
  b->host = "127.0.0.1:" + std::to_string(b->server->port());
  b->origin = "http://" + b->host;
  return b;
}

BrowserBridge::~BrowserBridge() {
  stop();
  // Socket calls still running use this bridge; they end with their commands.
  std::unique_lock lock(jobs_mu);
  jobs_cv.wait(lock, [&] { return jobs == 0; });
}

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

bool BrowserBridge::bearer_ok(const net::Request& req) const {
  constexpr std::string_view bearer = "Bearer ";
  auto auth = header_view(req, "Authorization");
  return auth && auth->starts_with(bearer) && token_ok(auth->substr(bearer.size()));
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
  if (path == "/ipc/socket") {
    if (req.method != "GET") return net::Response{405, {{"Allow", "GET"}}, {}, {}, false};
    return socket(req);
  }
  if (req.method != "GET" && req.method != "HEAD") return net::Response{405, {{"Allow", "GET, HEAD"}}, {}, {}, false};
  return page_file(req);
}

net::Response BrowserBridge::call(const net::Request& req) {
  if (!bearer_ok(req)) return net::Response::empty(401);

  auto parsed = ipc_parse_call(req.body);
  if (!parsed) return rejection(400, parsed.error().message);
  return call_answer(run(std::move(*parsed)));
}

net::InlineOutcome BrowserBridge::answer_inline(const net::Request& req) {
  // Only an authorised call of a short command; anything else, refusals included, takes the
  // usual way to the blocking pool.
  if (req.method != "POST" || path_of(req.target) != "/ipc" || req.body.size() > kShortCallBytes) return {};
  if (auto h = header_view(req, "Host"); !h || *h != host) return {};
  if (auto o = header_view(req, "Origin"); o && *o != origin) return {};
  if (!bearer_ok(req)) return {};
  auto parsed = ipc_parse_call(req.body);
  if (!parsed) return {};
  const CommandSpec* spec = short_command(command_table(), parsed->cmd);
  if (!spec) return {};
  try {
    auto answered = std::make_shared<Answered>();
    parsed->reply = Answered::into(answered);
    std::function<void()> rest;
    {
      RunHere here;
      ipc_call_command(app, *spec, std::move(*parsed));
      rest = here.take_rest();
    }
    if (!rest)
      if (auto now = answered->take(std::chrono::nanoseconds(0))) return {call_answer(std::move(now)), nullptr};
    // The rest of the work it handed on (a terminal write, say), or an answer that comes later
    // from elsewhere: finished and waited for on the blocking pool.
    return {std::nullopt, [rest, answered] {
              if (rest) rest();
              return call_answer(answered->take(kAnswerDeadline));
            }};
  } catch (const std::exception& e) {
    return {rejection(500, std::string("The request failed: ") + e.what()), nullptr};
  }
}

namespace {

net::Response call_answer(std::optional<Reply> answered) {
  if (!answered) return rejection(504, "The command took too long to answer.");
  Reply r = std::move(*answered);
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

}  // namespace

std::optional<Reply> BrowserBridge::run(Invocation inv) {
  // On the blocking pool the call runs right here and has replied when ipc_call returns; a
  // command that answers later from elsewhere is waited for, up to the deadline.
  auto answered = std::make_shared<Answered>();
  inv.reply = Answered::into(answered);
  ipc_call(app, plugins, grants, std::move(inv), CallOrigin{"main", true});
  return answered->take(kAnswerDeadline);
}

net::Response BrowserBridge::socket(const net::Request& req) {
  if (!token_ok(query_value(req.target, "token"))) return net::Response::empty(401);
  net::WebSocket::Options options;
  options.max_message = kIpcBodyCap;
  options.max_queued = kSocketQueueLimit;
  options.name = "the page's socket";
  auto subscription = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto ws = net::WebSocket::create(
      std::move(options),
      [this](const std::shared_ptr<net::WebSocket>& ws, std::string message, bool binary) {
        socket_message(ws, std::move(message), binary);
      },
      [&hub = app.events(), subscription] {
        if (auto id = subscription->exchange(0)) hub.unsubscribe(id);
      });
  // Subscribed before the handshake, so every event from the moment the page sees the socket open
  // is in it; they wait in the socket's queue until then.
  auto text = [weak = std::weak_ptr<net::WebSocket>(ws)](const std::string& name, const std::string& payload) {
    auto ws = weak.lock();
    if (!ws) return;
    if (name == "session://pty") {
      if (auto frame = pty_frame(payload)) ws->send_binary(std::move(*frame));
      return;
    }
    std::string frame;
    frame.reserve(24 + name.size() + payload.size());
    frame += "{\"event\":";
    frame += Json(name).dump();
    frame += ",\"payload\":";
    frame += payload;
    frame += '}';
    ws->send_text(std::move(frame));
  };
  // A terminal's output comes with its bytes as they are, so they go out without Base64.
  auto bytes = [text, weak = std::weak_ptr<net::WebSocket>(ws)](const std::string& name, const std::string& head,
                                                                std::string_view data) {
    if (name != "session://pty") return text(name, bytes_payload_text(head, data));
    auto ws = weak.lock();
    if (!ws) return;
    if (auto frame = pty_frame_of(head, data)) ws->send_binary(std::move(*frame));
  };
  subscription->store(app.events().subscribe(std::move(text), std::move(bytes)));
  net::Response res;
  res.websocket = std::move(ws);
  return res;
}

void BrowserBridge::socket_message(const std::shared_ptr<net::WebSocket>& ws, std::string message, bool binary) {
  auto text = std::make_shared<std::string>(std::move(message));
  {
    std::lock_guard lock(jobs_mu);
    ++jobs;
  }
  auto done = [this] {
    std::lock_guard lock(jobs_mu);
    if (--jobs == 0) jobs_cv.notify_all();
  };
  // Each call is a job of its own, so a slow command never holds up the calls behind it.
  auto queued = TaskRuntime::global().post_blocking([this, ws, text, binary, done] {
    try {
      if (!stopping->load()) socket_call(*ws, *text, binary);
    } catch (const std::exception& e) {
      answer_text(*ws, socket_answer(socket_call_id(*text), 500,
                                     Reply::reject_text(std::string("The request failed: ") + e.what()).text));
    }
    done();
  });
  if (!queued) {
    done();
    answer_text(*ws, socket_answer(binary ? std::nullopt : socket_call_id(*text), 503, "null"));
  }
}

void BrowserBridge::socket_call(net::WebSocket& ws, const std::string& message, bool binary) {
  if (binary)
    return answer_text(
        ws, socket_answer(std::nullopt, 400, Reply::reject_text("The socket takes calls as text frames.").text));
  auto parsed = ipc_parse_call(message);
  auto id = socket_call_id(message);
  if (!parsed) return answer_text(ws, socket_answer(id, 400, Reply::reject_text(parsed.error().message).text));
  if (!id)
    return answer_text(
        ws, socket_answer(std::nullopt, 400,
                          Reply::reject_text("The call needs id, a whole number from 1 to 4294967295.").text));
  auto answered = run(std::move(*parsed));
  if (!answered)
    return answer_text(ws, socket_answer(id, 504, Reply::reject_text("The command took too long to answer.").text));
  switch (answered->kind) {
    case Reply::Kind::Value:
      answer_text(ws, socket_answer(id, 200, answered->text));
      return;
    case Reply::Kind::Reject:
      answer_text(ws, socket_answer(id, 400, answered->text));
      return;
    case Reply::Kind::Bytes: {
      std::string frame;
      frame.reserve(5 + answered->text.size());
      frame.push_back('\x01');
      put_u32(frame, *id);
      frame += answered->text;
      ws.send_binary(std::move(frame), net::WebSocket::Limit::Exempt);
      return;
    }
  }
}

bool EventQueue::push(std::string item) {
  bool taken = false;
  {
    std::lock_guard lock(mu);
    if (over) return false;
    if (direct && !writing && items.empty()) {
      // A client that has gone is noticed by the stream's thread, which then ends the stream.
      (void)direct(item);
      if (item.empty()) return true;
    }
    if (counted + item.size() > limit) {
      over = true;
      for (const auto& i : items) counted -= i.size();
      items.clear();
    } else {
      counted += item.size();
      items.push_back(std::move(item));
      taken = true;
    }
  }
  cv.notify_one();
  return taken;
}

EventQueue::Batch EventQueue::take(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu);
  // Nothing waiting: the last batch is out, and events may go out directly until the next one.
  if (items.empty()) writing = false;
  cv.wait_for(lock, wait, [&] { return !items.empty() || over; });
  Batch b;
  b.items.swap(items);
  b.over = over;
  writing = !b.items.empty();
  return b;
}

void EventQueue::attach(std::function<bool(std::string&)> send) {
  std::lock_guard lock(mu);
  direct = std::move(send);
}

void EventQueue::detach() {
  std::lock_guard lock(mu);
  direct = nullptr;
}

void EventQueue::written(std::size_t bytes) {
  std::lock_guard lock(mu);
  counted -= std::min(bytes, counted);
}

std::size_t EventQueue::bytes() const {
  std::lock_guard lock(mu);
  return counted;
}

net::Response BrowserBridge::events(const net::Request& req) {
  if (!token_ok(query_value(req.target, "token"))) return net::Response::empty(401);
  auto queue = std::make_shared<EventQueue>();
  net::Response res;
  res.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}};
  res.stream = [this, queue, stop = stopping](net::StreamWriter& w) {
    // "event: <name>\ndata: <payload>\n\n", the payload written by `payload` into the item.
    auto push = [queue](const std::string& name, std::size_t size, const auto& payload) {
      std::string item;
      item.reserve(16 + name.size() + size);
      item.append("event: ").append(name).append("\ndata: ");
      payload(item);
      item.append("\n\n");
      (void)queue->push(std::move(item));
    };
    auto id = app.events().subscribe(
        [push](const std::string& name, const std::string& payload) {
          push(name, payload.size(), [&](std::string& item) { item.append(payload); });
        },
        // A terminal's output is written into the stream's text at once, without a copy between.
        [push](const std::string& name, const std::string& head, std::string_view bytes) {
          push(name, bytes_payload_size(head, bytes),
               [&](std::string& item) { bytes_payload_append(item, head, bytes); });
        });
    // The first comment tells the reader that the stream is subscribed.
    w.write(": connected\n\n");
    queue->attach([&w](std::string& item) { return w.write_now(item); });
    // However the stream ends, no event reaches the writer after it.
    struct Detach {
      EventQueue& q;
      ~Detach() { q.detach(); }
    } detach_at_end{*queue};
    auto last_write = std::chrono::steady_clock::now();
    // Writes the batch in pieces, each counted off once it is out; false when the client is gone
    // or the reader fell too far behind meanwhile.
    auto write_batch = [&](std::deque<std::string>& batch) {
      std::string out;
      while (!batch.empty()) {
        // The first event of a write is moved, not copied: a terminal's report is most of one.
        out = std::move(batch.front());
        batch.pop_front();
        std::size_t taken = out.size();
        while (!batch.empty() && out.size() + batch.front().size() <= kEventsWriteBytes) {
          out += batch.front();
          taken += batch.front().size();
          batch.pop_front();
        }
        bool ok = w.write(out);
        queue->written(taken);
        out.clear();
        if (!ok) return false;
      }
      return true;
    };
    while (!stop->load() && !w.closed()) {
      auto batch = queue->take(std::chrono::milliseconds(250));
      if (batch.over) {
        std::fprintf(stderr, "orvanta: an event stream fell over %zu bytes behind; closed\n", kEventsQueueLimit);
        break;
      }
      auto now = std::chrono::steady_clock::now();
      if (!batch.items.empty()) {
        if (!write_batch(batch.items)) break;
        last_write = now;
      } else if (now - last_write > std::chrono::seconds(15)) {
        if (!w.write(": keep-alive\n\n")) break;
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
    // The socket's address joins connect-src by name: not every browser counts ws: as 'self'.
    for (auto& h : page_security_headers(app.api_origin(), "ws://" + host)) res.headers.push_back(std::move(h));
    page_add_api_origin(file->body, app.api_origin());
  }
  res.body = std::move(file->body);
  return res;
}

}  // namespace orvanta::shell
