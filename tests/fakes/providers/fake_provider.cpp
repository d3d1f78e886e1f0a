/*
 * Imitates several model providers' HTTP APIs on two loopback servers that share one handle(). It
 * logs a request, splits the target into leading behaviour segments and an API path, and lets the
 * behaviours act in a fixed order, redirects first, before a route answers. A POST that names a
 * chat script goes to chat_answer(), which takes the next fitting reply stored by chat_script()
 * and renders it in the style of the API the path belongs to. The log, counters, scripts and
 * `stopping` are guarded by `mu`, and handlers that wait do so on `stopping_cv`, so that stop()
 * can wake them. SilentPort stands apart: a socket that listens and never answers.
 */
#include "fake_provider.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/base64.h"
#include "base/text.h"

namespace orvanta::testing {
namespace {

constexpr std::size_t kSeenMax = 1000;

// One behaviour segment; `arg` is empty for a flag and otherwise holds the segment after the name,
// still percent-encoded.
struct Modifier {
  std::string name;
  std::optional<std::string> arg;
};

// A new behaviour must be named here or in is_flag(). Otherwise parse_target() stops at it and
// takes it, with all that follows, for the API path.
bool takes_arg(std::string_view s) {
  for (std::string_view n :
       {"status", "message", "retry-after", "flaky", "huge", "redirect", "to", "count", "image", "chat", "seq"})
    if (s == n) return true;
  return false;
}
bool is_flag(std::string_view s) {
  for (std::string_view n : {"html", "silent", "loop", "cross", "empty"})
    if (s == n) return true;
  return false;
}

// The behaviour segments in front of the API path, and the API path itself.
struct Parsed {
  std::vector<Modifier> mods;
  std::string rest;   // the API path, from its "/"
  std::string query;  // with its "?", or empty

  // The first one wins when a name is given twice.
  const Modifier* find(std::string_view name) const {
    for (const auto& m : mods)
      if (m.name == name) return &m;
    return nullptr;
  }
  std::optional<std::string> arg(std::string_view name) const {
    auto* m = find(name);
    return m ? m->arg : std::nullopt;
  }
  // The path with the modifiers as given by `keep`, and the query.
  template <class F>
  std::string rebuild(F keep) const {
    std::string out;
    for (const auto& m : mods) {
      auto kept = keep(m);
      if (!kept) continue;
      out += "/" + kept->name;
      if (kept->arg) out += "/" + *kept->arg;
    }
    return out + rest + query;
  }
};

// Reads name by name from the left until a segment is no behaviour.
// "/status/503/html/v1/models?x=1" gives status with "503", html without an argument, the rest
// "/v1/models" and the query "?x=1".
Parsed parse_target(const std::string& target) {
  Parsed p;
  auto q = target.find('?');
  std::string path = target.substr(0, q);
  if (q != std::string::npos) p.query = target.substr(q);
  std::size_t pos = 1;
  while (pos < path.size()) {
    auto end = path.find('/', pos);
    std::string seg = path.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (is_flag(seg)) {
      p.mods.push_back({seg, std::nullopt});
    } else if (takes_arg(seg) && end != std::string::npos) {
      auto end2 = path.find('/', end + 1);
      p.mods.push_back({seg, path.substr(end + 1, end2 == std::string::npos ? std::string::npos : end2 - end - 1)});
      end = end2;
    } else {
      break;
    }
    if (end == std::string::npos) {
      // The path ended with a modifier, so nothing is left for the API. A position past the end
      // makes the rest "/" below.
      pos = path.size() + 1;
      break;
    }
    pos = end + 1;
  }
  // `pos` is just behind a slash; one step back keeps that slash in the rest.
  p.rest = pos <= path.size() ? path.substr(pos - 1) : "/";
  if (p.rest.empty()) p.rest = "/";
  return p;
}

net::Response json_answer(unsigned status, const Json& body) {
  net::Response res;
  res.status = status;
  res.headers.emplace_back("Content-Type", "application/json");
  res.body = body.dump();
  return res;
}

net::Response error_answer(unsigned status, const std::string& message, const std::string& code = "fake_error") {
  return json_answer(status,
                     Json{{"error", {{"message", message}, {"type", "invalid_request_error"}, {"code", code}}}});
}

// Plain decimal digits only; a missing or empty text, a sign or any other character gives nullopt.
// At most nine digits are taken, which keeps the sum from overflowing.
std::optional<std::size_t> number(const std::optional<std::string>& s) {
  if (!s || s->empty() || s->size() > 9) return std::nullopt;
  std::size_t n = 0;
  for (char c : *s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

const char kHtml[] =
    "<!doctype html><html><head><title>Sign in</title></head><body><h1>Welcome</h1>"
    "<p>This is a web page, not an API.</p></body></html>";

}  // namespace

// The length is passed along because the bytes contain zeros, where a string built from the
// pointer alone would end. One is subtracted for the literal's own terminator.
std::string fake_png_bytes() {
  static const char bytes[] =
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00"
      "\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\x60\xf8\x5f\x0f\x00\x02\x87\x01\x80"
      "\xeb\x47\xba\x92\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
  return std::string(bytes, sizeof bytes - 1);
}

std::string fake_gif_bytes() {
  static const char bytes[] =
      "\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00\x00"
      "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x01\x44\x00\x3b";
  return std::string(bytes, sizeof bytes - 1);
}

// Both ports are bound before either server starts to serve, because a request on one may need the
// other's port for a redirect. If the second bind fails, the destructor stops what exists already.
Result<std::unique_ptr<FakeProvider>> FakeProvider::start(FakeProviderOptions options) {
  std::unique_ptr<FakeProvider> f(new FakeProvider());
  f->opts = std::move(options);
  net::ServerOptions so;
  so.max_body = 4 << 20;
  so.stop_timeout = std::chrono::milliseconds(2000);
  // Silent and delayed requests wait inside handle(), so a test can hold several open while others
  // are still being answered.
  so.handler_threads = 32;
  f->main_server = TRY(net::HttpServer::bind("127.0.0.1", f->opts.port, so));
  f->second_server = TRY(net::HttpServer::bind("127.0.0.1", f->opts.second_port, so));
  FakeProvider* self = f.get();
  f->main_server->serve([self](const net::Request& r) { return self->handle(r, false); });
  f->second_server->serve([self](const net::Request& r) { return self->handle(r, true); });
  return f;
}

FakeProvider::~FakeProvider() { stop(); }

void FakeProvider::stop() {
  {
    std::lock_guard lock(mu);
    // Set under the mutex that the waiting handlers use, so none can check the flag, miss the
    // notification and then sleep on. It comes before the servers are stopped, so that handlers
    // are already on their way out. The flag is never cleared: a stopped provider stays stopped.
    stopping = true;
  }
  stopping_cv.notify_all();
  if (main_server) main_server->stop();
  if (second_server) second_server->stop();
}

std::uint16_t FakeProvider::port() const { return main_server->port(); }
std::uint16_t FakeProvider::second_port() const { return second_server->port(); }
std::string FakeProvider::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
std::string FakeProvider::second_origin() const { return "http://127.0.0.1:" + std::to_string(second_port()); }

std::vector<FakeSeen> FakeProvider::seen() const {
  std::lock_guard lock(mu);
  return log;
}

// Compares the path without its query, behaviour segments included: the suffix "/v1/models" also
// finds "/status/503/v1/models?x=1".
std::vector<FakeSeen> FakeProvider::seen_ending(std::string_view suffix) const {
  std::vector<FakeSeen> out;
  for (auto& s : seen())
    if (ends_with(s.request.target.substr(0, s.request.target.find('?')), suffix)) out.push_back(s);
  return out;
}

// Empties the log only; the flaky and sequence counters and the used marks of chat replies carry
// on.
void FakeProvider::forget() {
  std::lock_guard lock(mu);
  log.clear();
}

net::Response FakeProvider::handle(const net::Request& r, bool second) {
  {
    // Held just for the log entry, since the steps below lock `mu` again. When the log is full the
    // oldest entry makes room, so the latest requests are the ones kept.
    std::lock_guard lock(mu);
    if (log.size() >= kSeenMax) log.erase(log.begin());
    log.push_back({second, r});
  }
  Parsed p = parse_target(r.target);
  std::string self_origin = second ? second_origin() : origin();

  auto redirect = [](const std::string& location) {
    net::Response res;
    // A 307 has the client repeat the same method and body at the new address, so a redirected
    // POST arrives as a POST.
    res.status = 307;
    res.headers.emplace_back("Location", location);
    res.headers.emplace_back("Content-Type", "text/plain");
    res.body = "moved";
    return res;
  };
  // Points at the very same target, modifiers included, so a client that follows never gets out by
  // itself.
  if (p.find("loop")) return redirect(self_origin + r.target);
  // Counts down in the address itself, without any state here: "/redirect/2/v1/models" leads to
  // "/redirect/1/v1/models", then to "/v1/models", which answers. Zero or a text that isn't a
  // number redirects nowhere.
  if (auto n = number(p.arg("redirect")); n && *n > 0) {
    return redirect(self_origin + p.rebuild([&](const Modifier& m) -> std::optional<Modifier> {
      if (m.name != "redirect") return m;
      if (*n == 1) return std::nullopt;
      return Modifier{"redirect", std::to_string(*n - 1)};
    }));
  }
  auto without = [&](std::string_view name) {
    return p.rebuild([&](const Modifier& m) -> std::optional<Modifier> {
      if (m.name == name) return std::nullopt;
      return m;
    });
  };
  // Goes to the other of the two servers, whichever got the request. The segment is taken out on
  // the way, or the two would send the client back and forth forever.
  if (p.find("cross")) return redirect((second ? origin() : second_origin()) + without("cross"));
  // The argument is the scheme of the new address, which always names the main server's port, even
  // when the second server was asked.
  if (auto scheme = p.arg("to")) return redirect(*scheme + "://127.0.0.1:" + std::to_string(port()) + without("to"));

  if (p.find("silent")) {
    // The wait gives `mu` back while it sleeps, so other requests go on. The 503 is produced only
    // once stop() has been called.
    std::unique_lock lock(mu);
    stopping_cv.wait(lock, [&] { return stopping; });
    return net::Response::empty(503);
  }
  // Counted per path without its query, on both servers together. With "flaky/2" the first two
  // requests see 0 and 1 and fail, the third sees 2 and goes on to the normal answer. A different
  // argument makes a different path and so a fresh count.
  if (auto n = number(p.arg("flaky"))) {
    std::string path = r.target.substr(0, r.target.find('?'));
    int seen_before;
    {
      std::lock_guard lock(mu);
      seen_before = flaky_counts[path]++;
    }
    if (static_cast<std::size_t>(seen_before) < *n)
      return error_answer(503, "The service is overloaded.", "overloaded");
  }

  std::optional<std::string> retry_after;
  // Decoded so that a value with spaces, such as an HTTP date, fits into one segment. The flaky
  // 503 above has already returned and never carries this header.
  if (auto ra = p.arg("retry-after")) retry_after = percent_decode(*ra);
  // One step of the sequence per request to this path; past its end the plain answer.
  std::optional<std::string> step;
  if (auto steps = p.arg("seq")) {
    std::string path = r.target.substr(0, r.target.find('?'));
    std::size_t nth;
    {
      std::lock_guard lock(mu);
      nth = seq_counts[path]++;
    }
    // Skips one comma for each earlier request. With "seq/503,ok:50" the first request takes
    // "503", the second "ok:50"; the third finds no further comma, so `step` stays unset.
    std::size_t begin = 0;
    for (std::size_t i = 0; i < nth && begin != std::string::npos; ++i) {
      begin = steps->find(',', begin);
      if (begin != std::string::npos) ++begin;
    }
    if (begin != std::string::npos) step = steps->substr(begin, steps->find(',', begin) - begin);
  }
  if (step && *step == "silent") {
    std::unique_lock lock(mu);
    stopping_cv.wait(lock, [&] { return stopping; });
    return net::Response::empty(503);
  }
  // "ok:N" waits N milliseconds, two minutes at most, and then falls through to whatever the other
  // modifiers and the path ask for. A missing or bad number means no wait, and stop() cuts the
  // wait short.
  if (step && step->starts_with("ok:")) {
    auto ms = number(step->substr(3)).value_or(0);
    std::unique_lock lock(mu);
    stopping_cv.wait_for(lock, std::chrono::milliseconds(std::min<std::size_t>(ms, 120000)), [&] { return stopping; });
  } else if (auto code = step ? number(*step) : std::nullopt) {
    std::string message = "Scripted status " + std::to_string(*code) + ".";
    if (auto m = p.arg("message")) message = percent_decode(*m);
    net::Response res = error_answer(static_cast<unsigned>(*code), message);
    if (retry_after) res.headers.emplace_back("Retry-After", *retry_after);
    return res;
  }
  // Adds the scripted Retry-After. Only the modifier and chat answers go through it; the ordinary
  // routes further down return without it.
  auto finish = [&](net::Response res) {
    if (retry_after) res.headers.emplace_back("Retry-After", *retry_after);
    return res;
  };
  bool html = p.find("html") != nullptr;
  // The argument counts millions of bytes, and a "status" modifier sets the status of this answer
  // too, which is why this comes before the status branch.
  if (auto mb = number(p.arg("huge"))) {
    net::Response res;
    res.status = static_cast<unsigned>(number(p.arg("status")).value_or(200));
    res.headers.emplace_back("Content-Type", "application/json");
    std::size_t total = *mb * 1000000;
    // Sent in pieces so the whole body never sits in memory. `total` is captured by value because
    // the writer may run after handle() has returned. The body opens a JSON array, goes on with
    // spaces and is never closed, so it doesn't parse even when read to its end.
    res.stream = [total](net::StreamWriter& w) {
      std::string chunk(64 * 1024, ' ');
      std::string head = "{\"data\":[";
      if (!w.write(head)) return;
      // The opening text counts towards the total, and the last piece is cut to fit. A failed
      // write or a closed connection ends the loop early.
      for (std::size_t sent = head.size(); sent < total && !w.closed();) {
        std::size_t n = std::min(chunk.size(), total - sent);
        if (!w.write(std::string_view(chunk).substr(0, n))) return;
        sent += n;
      }
    };
    return finish(res);
  }
  // Comes before the plain html branch so that the two combine: "/status/503/html" is the web page
  // with status 503.
  if (auto status = number(p.arg("status"))) {
    unsigned s = static_cast<unsigned>(*status);
    if (html) {
      net::Response res;
      res.status = s;
      res.headers.emplace_back("Content-Type", "text/html");
      res.body = kHtml;
      return finish(res);
    }
    std::string message = "Scripted status " + std::to_string(s) + ".";
    if (auto m = p.arg("message")) message = percent_decode(*m);
    return finish(error_answer(s, message));
  }
  if (html) {
    net::Response res;
    res.headers.emplace_back("Content-Type", "text/html");
    res.body = kHtml;
    return finish(res);
  }
  // Valid JSON that lacks the "data" member altogether, which a caller must tell apart from an
  // empty list.
  if (p.find("empty")) return finish(json_answer(200, Json{{"object", "list"}}));

  // ---- the providers' APIs ----
  if (auto chat = p.arg("chat"); chat && r.method == "POST") {
    // Other paths and methods behind a chat modifier fall through to the ordinary routes, so a GET
    // of "/chat/x/v1/models" still lists the models.
    const std::string& path = p.rest;
    if (ends_with(path, "/chat/completions") || ends_with(path, "/responses") || ends_with(path, "/messages") ||
        (path.find("/models/") != std::string::npos && ends_with(path, ":generateContent")))
      return finish(chat_answer(r, *chat, path));
  }
  std::vector<std::string> models = opts.models;
  // Replaces the configured models with numbered ones, padded to four digits: "count/12" gives
  // "model-0001" to "model-0012". Longer numbers are left as they are.
  if (auto n = number(p.arg("count"))) {
    models.clear();
    for (std::size_t i = 1; i <= *n; ++i) {
      std::string id = std::to_string(i);
      models.push_back("model-" + std::string(id.size() < 4 ? 4 - id.size() : 0, '0') + id);
    }
  }
  // The shape of the image answer. A word that no branch below knows is treated like "b64".
  std::string form = p.arg("image").value_or("b64");
  const std::string& path = p.rest;
  std::string bearer = r.header("authorization").value_or("");
  // The refusals repeat the key as it was sent, without its "Bearer " prefix, so a caller that
  // passes the message on passes the key on as well.
  std::string sent_bearer = starts_with(bearer, "Bearer ") ? bearer.substr(7) : bearer;
  // Without a configured key any request is let in, even one with no credentials.
  auto bearer_ok = [&] { return opts.key.empty() || bearer == "Bearer " + opts.key; };
  auto bearer_refusal = [&] {
    return error_answer(401,
                        "Incorrect API key provided: " + sent_bearer +
                            ". You can find your API key at https://platform.example/account/api-keys.",
                        "invalid_api_key");
  };
  std::string goog = r.header("x-goog-api-key").value_or("");
  auto goog_refusal = [&] {
    return json_answer(400, Json{{"error",
                                  {{"code", 400},
                                   {"message", "API key not valid. Please pass a valid API key. (" + goog + ")"},
                                   {"status", "INVALID_ARGUMENT"},
                                   {"details", Json::array({{{"reason", "API_KEY_INVALID"}}})}}}});
  };
  bool goog_ok = opts.key.empty() || goog == opts.key;
  std::string png64 = base64_encode(fake_png_bytes());
  std::string https_link = "https://127.0.0.1:" + std::to_string(port()) + "/files/image.png";
  std::string http_link = origin() + "/files/image.png";
  // "gif" changes the bytes but not the label: the answers below still call them image/png, so
  // only a look at the data tells. "bad-b64" has characters outside the base64 alphabet and can't
  // be decoded.
  std::string image64 = form == "gif" ? base64_encode(fake_gif_bytes()) : form == "bad-b64" ? "!!not*base64!!" : png64;

  if (r.method == "GET" && path == "/v1/models") {
    // Two APIs share this path, and the presence of the x-api-key header decides which one
    // answers. In that style the version header is required even when no key is configured.
    if (auto anthropic = r.header("x-api-key")) {
      if (r.header("anthropic-version") != "2023-06-01")
        return json_answer(
            400,
            Json{{"type", "error"},
                 {"error", {{"type", "invalid_request_error"}, {"message", "anthropic-version: header is required"}}}});
      if (!opts.key.empty() && *anthropic != opts.key)
        return json_answer(401, Json{{"type", "error"},
                                     {"error", {{"type", "authentication_error"}, {"message", "invalid x-api-key"}}}});
      Json data = Json::array();
      for (auto& m : models) data.push_back({{"type", "model"}, {"id", m}, {"display_name", m}});
      return json_answer(200, Json{{"data", data}, {"has_more", false}});
    }
    if (!bearer_ok()) return bearer_refusal();
    Json data = Json::array();
    for (auto& m : models) data.push_back({{"id", m}, {"object", "model"}, {"owned_by", "fake"}});
    return json_answer(200, Json{{"object", "list"}, {"data", data}});
  }
  if (r.method == "GET" && path == "/v1beta/models") {
    if (!goog_ok) return goog_refusal();
    Json list = Json::array();
    for (auto& m : models)
      list.push_back({{"name", "models/" + m}, {"supportedGenerationMethods", {"generateContent", "countTokens"}}});
    // One more entry than `models` holds, and one that doesn't offer generateContent: a caller
    // that wants generating models has to look at the methods.
    list.push_back({{"name", "models/text-embedding-004"}, {"supportedGenerationMethods", {"embedContent"}}});
    return json_answer(200, Json{{"models", list}});
  }
  if (r.method == "GET" && path == "/api/v1/key") {
    if (!bearer_ok()) return error_answer(401, "No auth credentials found", "401");
    return json_answer(200, Json{{"data", {{"label", "fake"}, {"usage", 0}, {"limit", nullptr}}}});
  }
  // Asks for no key, unlike the key route above. What a model can put out is worked out from its
  // name: "image" anywhere in it or "dall-e" at its start adds image output.
  if (r.method == "GET" && path == "/api/v1/models") {
    Json data = Json::array();
    for (auto& m : models) {
      bool image = m.find("image") != std::string::npos || starts_with(m, "dall-e");
      Json out = image ? Json{"image", "text"} : Json{"text"};
      data.push_back({{"id", m}, {"architecture", {{"input_modalities", {"text"}}, {"output_modalities", out}}}});
    }
    return json_answer(200, Json{{"data", data}});
  }
  if (r.method == "GET" && path == "/api/tags") {
    Json list = Json::array();
    for (auto& m : models) list.push_back({{"name", m}, {"model", m}, {"size", 1234}});
    return json_answer(200, Json{{"models", list}});
  }
  if (r.method == "POST" && path == "/v1/images/generations") {
    if (!bearer_ok()) return bearer_refusal();
    // Here a blocked prompt is an HTTP error, while the two generating routes below report it
    // inside a 200 answer.
    if (form == "blocked")
      return error_answer(400, "Your request was rejected as a result of our safety system.",
                          "content_policy_violation");
    Json item;
    if (form == "none") return json_answer(200, Json{{"created", 1}, {"data", Json::array()}});
    if (form == "link")
      item = {{"url", https_link}};
    else if (form == "http-link")
      item = {{"url", http_link}};
    else if (form == "data-url")
      item = {{"b64_json", "data:image/png;base64," + image64}};
    else
      item = {{"b64_json", image64}};
    // Json::array spells the one-element array out; with plain braces the library's initializer
    // rules can make an object or a copy of the element instead.
    return json_answer(200, Json{{"created", 1}, {"data", Json::array({item})}});
  }
  if (r.method == "POST" && starts_with(path, "/v1beta/models/") && ends_with(path, ":generateContent")) {
    if (!goog_ok) return goog_refusal();
    // The candidate has no "content" at all, just a finish reason, so a caller can't assume there
    // are parts to read.
    if (form == "blocked")
      return json_answer(200, Json{{"candidates", Json::array({{{"finishReason", "IMAGE_SAFETY"}, {"index", 0}}})}});
    // A text part comes first in each of these answers, so the image is never part 0. "none"
    // leaves the text alone, and "snake" writes the image's keys with underscores.
    Json parts = Json::array({{{"text", "Here is your image."}}});
    if (form == "snake")
      parts.push_back({{"inline_data", {{"mime_type", "image/png"}, {"data", image64}}}});
    else if (form == "data-url")
      parts.push_back({{"inlineData", {{"mimeType", "image/png"}, {"data", "data:image/png;base64," + image64}}}});
    else if (form != "none")
      parts.push_back({{"inlineData", {{"mimeType", "image/png"}, {"data", image64}}}});
    return json_answer(
        200, Json{{"candidates",
                   Json::array({{{"content", {{"role", "model"}, {"parts", parts}}}, {"finishReason", "STOP"}}})}});
  }
  if (r.method == "POST" && (path == "/v1/chat/completions" || path == "/api/v1/chat/completions")) {
    if (!bearer_ok()) return bearer_refusal();
    Json message = {{"role", "assistant"}, {"content", "Here is your image."}};
    std::string finish_reason = "stop";
    // A blocked answer keeps its text and differs by the finish reason and by having no "images"
    // member; "none" lacks that member too but finishes with "stop".
    if (form == "blocked") {
      finish_reason = "content_filter";
    } else if (form != "none") {
      std::string url = form == "link"        ? https_link
                        : form == "http-link" ? http_link
                                              : "data:image/png;base64," + image64;
      message["images"] = Json::array({{{"type", "image_url"}, {"image_url", {{"url", url}}}}});
    }
    return json_answer(
        200, Json{{"choices", Json::array({{{"index", 0}, {"message", message}, {"finish_reason", finish_reason}}})}});
  }
  // Files ask for no key, and behaviour segments work in front of them as on any path:
  // "/status/404/files/image.png" is refused before it gets here.
  if (r.method == "GET" && starts_with(path, "/files/")) {
    net::Response res;
    if (path == "/files/image.png") {
      res.headers.emplace_back("Content-Type", "image/png");
      res.body = fake_png_bytes();
    } else if (path == "/files/image.gif") {
      res.headers.emplace_back("Content-Type", "image/gif");
      res.body = fake_gif_bytes();
    } else if (path == "/files/note.txt") {
      res.headers.emplace_back("Content-Type", "text/plain");
      res.body = "not an image";
    } else {
      return error_answer(404, "No such file.");
    }
    return res;
  }
  // Also reached by a known path with the wrong method.
  return error_answer(404, "No route for " + r.method + " " + path + ".", "not_found");
}

namespace {

enum class ChatStyle { Completions, Responses, Messages, Gemini };

// A whole number that isn't negative, as a script may write it (JSON files read unsigned, values
// built in C++ signed).
bool natural(const Json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }

// Checks at registration what chat_answer() later reads without asking: the tool names, the
// error's status, the delay and the "when" text. Without it a mistyped script would throw in the
// middle of a request. `where` names the reply in the message.
Status chat_reply_check(const Json& reply, const std::string& where) {
  if (!reply.is_object()) return fail("invalid_input", where + " is not an object");
  if (reply.contains("text") && !reply["text"].is_string()) return fail("invalid_input", where + ": text");
  if (reply.contains("toolCalls")) {
    if (!reply["toolCalls"].is_array()) return fail("invalid_input", where + ": toolCalls");
    for (auto& c : reply["toolCalls"])
      if (!c.is_object() || !c.contains("name") || !c["name"].is_string())
        return fail("invalid_input", where + ": a tool call without a name");
  }
  if (reply.contains("error")) {
    auto& e = reply["error"];
    if (!e.is_object() || !e.contains("status") || !natural(e["status"]))
      return fail("invalid_input", where + ": error needs a status");
  }
  if (reply.contains("delayMs") && !natural(reply["delayMs"])) return fail("invalid_input", where + ": delayMs");
  if (reply.contains("when") && !reply["when"].is_string()) return fail("invalid_input", where + ": when");
  return {};
}

// A missing, negative or non-numeric count gives the fallback, so a script may state just the
// counts it cares about.
std::uint64_t usage_of(const Json& reply, const char* key, std::uint64_t fallback) {
  if (!reply.contains("usage") || !reply["usage"].is_object()) return fallback;
  auto& u = reply["usage"];
  if (!u.contains(key) || !natural(u[key])) return fallback;
  return u[key].get<std::uint64_t>();
}

std::string str_of(const Json& o, const char* key, const std::string& fallback = {}) {
  if (o.is_object() && o.contains(key) && o[key].is_string()) return o[key].get<std::string>();
  return fallback;
}

// The two tables differ in what they know: 503 is a plain "api_error" here but "UNAVAILABLE" in
// the next one, and 529 has a name only here. Any other status gets the default.
const char* anthropic_error_type(unsigned status) {
  switch (status) {
    case 400:
      return "invalid_request_error";
    case 401:
      return "authentication_error";
    case 402:
      return "billing_error";
    case 403:
      return "permission_error";
    case 404:
      return "not_found_error";
    case 429:
      return "rate_limit_error";
    case 529:
      return "overloaded_error";
    default:
      return "api_error";
  }
}

const char* google_error_status(unsigned status) {
  switch (status) {
    case 400:
      return "INVALID_ARGUMENT";
    case 401:
      return "UNAUTHENTICATED";
    case 403:
      return "PERMISSION_DENIED";
    case 404:
      return "NOT_FOUND";
    case 429:
      return "RESOURCE_EXHAUSTED";
    case 503:
      return "UNAVAILABLE";
    default:
      return "INTERNAL";
  }
}

}  // namespace

// Everything is checked before the lock is taken and the script stored, so a bad script leaves an
// earlier one of that name in force. Storing under a known name replaces it and makes all replies
// unused again.
Status FakeProvider::chat_script(const std::string& name, const Json& script) {
  if (!script.is_object() || !script.contains("replies") || !script["replies"].is_array())
    return fail("invalid_input", "the script \"" + name + "\" needs \"replies\", an array");
  std::size_t i = 0;
  // Replies are numbered from 0 in the message, as in the array.
  for (auto& reply : script["replies"])
    TRY(chat_reply_check(reply, "reply " + std::to_string(i++) + " of \"" + name + "\""));
  if (script.contains("repeat")) TRY(chat_reply_check(script["repeat"], "the repeat of \"" + name + "\""));
  ChatScript cs;
  cs.replies = script["replies"];
  cs.used.assign(cs.replies.size(), false);
  // Used once no unused reply fits; without a "repeat" the script never runs dry but says "Done."
  // from then on.
  cs.repeat = script.contains("repeat") ? script["repeat"] : Json{{"text", "Done."}};
  std::lock_guard lock(mu);
  scripts[name] = std::move(cs);
  return {};
}

Status FakeProvider::chat_scripts(const Json& all) {
  if (!all.is_object()) return fail("invalid_input", "the chat scripts must be an object of named scripts");
  // Stops at the first bad script; those stored ahead of it stay.
  for (auto& [name, script] : all.items()) TRY(chat_script(name, script));
  return {};
}

// Goes by the modifier in the target, not by the outcome, so requests that were refused or
// answered by another behaviour count too.
std::vector<FakeSeen> FakeProvider::chat_seen() const {
  std::vector<FakeSeen> out;
  for (auto& s : seen())
    if (parse_target(s.request.target).find("chat")) out.push_back(s);
  return out;
}

net::Response FakeProvider::chat_answer(const net::Request& r, const std::string& name, const std::string& path) {
  // handle() lets just four kinds of path through, so what matches none of the first three is a
  // generateContent call.
  ChatStyle style = ends_with(path, "/chat/completions") ? ChatStyle::Completions
                    : ends_with(path, "/responses")      ? ChatStyle::Responses
                    : ends_with(path, "/messages")       ? ChatStyle::Messages
                                                         : ChatStyle::Gemini;
  auto styled_error = [&](unsigned status, const std::string& message) {
    switch (style) {
      case ChatStyle::Messages:
        return json_answer(
            status, Json{{"type", "error"}, {"error", {{"type", anthropic_error_type(status)}, {"message", message}}}});
      case ChatStyle::Gemini:
        return json_answer(
            status, Json{{"error", {{"code", status}, {"message", message}, {"status", google_error_status(status)}}}});
      default:
        return error_answer(status, message, status == 429 ? "rate_limit_exceeded" : "fake_error");
    }
  };

  // The key, where each API takes it.
  if (!opts.key.empty()) {
    std::string bearer = r.header("authorization").value_or("");
    if (style == ChatStyle::Messages) {
      // Checked only when a key is configured. A missing header is an empty optional, which also
      // compares unequal.
      if (r.header("anthropic-version") != "2023-06-01")
        return styled_error(400, "anthropic-version: header is required");
      std::string sent = r.header("x-api-key").value_or("");
      // This style takes the key in either header; one right value is enough.
      if (sent != opts.key && bearer != "Bearer " + opts.key) return styled_error(401, "invalid x-api-key");
    } else if (style == ChatStyle::Gemini) {
      std::string sent = r.header("x-goog-api-key").value_or("");
      if (sent != opts.key)
        return json_answer(400, Json{{"error",
                                      {{"code", 400},
                                       {"message", "API key not valid. Please pass a valid API key. (" + sent + ")"},
                                       {"status", "INVALID_ARGUMENT"},
                                       {"details", Json::array({{{"reason", "API_KEY_INVALID"}}})}}}});
    } else if (bearer != "Bearer " + opts.key) {
      std::string sent = starts_with(bearer, "Bearer ") ? bearer.substr(7) : bearer;
      return error_answer(401, "Incorrect API key provided: " + sent + ".", "invalid_api_key");
    }
  }
  // With exceptions off, a body that doesn't parse becomes a discarded value, which isn't an
  // object and so is refused below.
  Json request = Json::parse(r.body, nullptr, false);
  if (!request.is_object()) return styled_error(400, "The body is not a JSON object.");
  std::string model = str_of(request, "model");
  if (style == ChatStyle::Gemini) {
    auto at = path.find("/models/");
    // This style names the model in the path. "/models/" has 8 characters, so
    // "/v1beta/models/m-1:generateContent" gives "m-1"; nothing between the two gives an empty
    // name and the refusal below.
    model = path.substr(at + 8, path.size() - (at + 8) - std::string_view(":generateContent").size());
  }
  if (model.empty()) return styled_error(400, "model: required");

  // The reply: the first unused one whose "when" fits, else the repeat.
  Json reply;
  std::uint64_t n;
  {
    std::lock_guard lock(mu);
    // Counts over all scripts and goes into the ids made below, so ids from different answers
    // don't clash. Requests refused above use up no number and no reply.
    n = ++chat_count;
    auto it = scripts.find(name);
    if (it == scripts.end()) {
      reply = Json{{"text", "Done."}};
    } else {
      auto& cs = it->second;
      for (std::size_t i = 0; i < cs.replies.size(); ++i) {
        if (cs.used[i]) continue;
        auto& cand = cs.replies[i];
        // A plain search in the raw body, so the text must look as it does in JSON, with escapes
        // in place. A reply passed over here stays unused and may fit a later request.
        if (cand.contains("when") && r.body.find(cand["when"].get<std::string>()) == std::string::npos) continue;
        cs.used[i] = true;
        // A copy: the ids and arguments filled in below must not end up in the stored script, and
        // the lock is released before the reply is used.
        reply = cand;
        break;
      }
      // Still null means nothing fitted, since the stored replies were all checked to be objects.
      if (reply.is_null()) reply = cs.repeat;
    }
  }
  if (reply.contains("delayMs")) {
    // Waits two minutes at most, with `mu` given back meanwhile. It comes before the error, so an
    // error can be delayed as well. Unlike the "ok:" step of a sequence, a wait ended by stop()
    // gives up the reply.
    auto ms = std::min<std::uint64_t>(reply["delayMs"].get<std::uint64_t>(), 120000);
    std::unique_lock lock(mu);
    if (stopping_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; }))
      return net::Response::empty(503);
  }
  if (reply.contains("error")) {
    auto& e = reply["error"];
    unsigned status = e["status"].get<unsigned>();
    return styled_error(status, str_of(e, "message", "Scripted status " + std::to_string(status) + "."));
  }

  std::string text = str_of(reply, "text");
  std::string thinking = str_of(reply, "thinking");
  Json calls = reply.value("toolCalls", Json::array());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The first call of the third chat request becomes "call_3_1". Ids given by the script are
    // kept, and missing arguments become an empty object rather than null.
    if (!calls[i].contains("id")) calls[i]["id"] = "call_" + std::to_string(n) + "_" + std::to_string(i + 1);
    if (!calls[i].contains("arguments")) calls[i]["arguments"] = Json::object();
  }
  // Scripts use one vocabulary, "stop", "toolUse" and "length", which each style below translates.
  // Without a "stop" the presence of tool calls decides.
  std::string stop = str_of(reply, "stop", calls.empty() ? "stop" : "toolUse");
  std::uint64_t input = usage_of(reply, "input", 10), output = usage_of(reply, "output", 5);
  std::uint64_t cache_read = usage_of(reply, "cacheRead", 0), cache_write = usage_of(reply, "cacheWrite", 0);
  Json citations = reply.value("citations", Json::array());
  std::string nid = std::to_string(n);

  switch (style) {
    case ChatStyle::Completions: {
      // No text is sent as null, not as an empty string.
      Json message = {{"role", "assistant"}, {"content", text.empty() ? Json() : Json(text)}};
      if (!thinking.empty()) message["reasoning_content"] = thinking;
      if (!calls.empty()) {
        Json tc = Json::array();
        // Arguments travel as a string holding JSON in this style and in Responses, but as a plain
        // object in Messages and Gemini.
        for (auto& c : calls)
          tc.push_back({{"id", c["id"]},
                        {"type", "function"},
                        {"function", {{"name", c["name"]}, {"arguments", c["arguments"].dump()}}}});
        message["tool_calls"] = tc;
      }
      if (!citations.empty()) {
        // Every citation claims the whole text, from 0 to its length in bytes.
        Json ann = Json::array();
        for (auto& c : citations)
          ann.push_back({{"type", "url_citation"},
                         {"url_citation",
                          {{"url", str_of(c, "url")},
                           {"title", str_of(c, "title")},
                           {"start_index", 0},
                           {"end_index", text.size()}}}});
        message["annotations"] = ann;
      }
      std::string finish = stop == "toolUse" ? "tool_calls" : stop == "length" ? "length" : "stop";
      // Prompt tokens include the cached ones: input 10, cacheRead 4 and output 5 give 14 prompt
      // and 19 total tokens. Cache writes have no field here; only the Messages style reports
      // them.
      return json_answer(
          200, Json{{"id", "chatcmpl-fake-" + nid},
                    {"object", "chat.completion"},
                    {"created", 1},
                    {"model", model},
                    {"choices", Json::array({{{"index", 0}, {"message", message}, {"finish_reason", finish}}})},
                    {"usage",
                     {{"prompt_tokens", input + cache_read},
                      {"completion_tokens", output},
                      {"total_tokens", input + cache_read + output},
                      {"prompt_tokens_details", {{"cached_tokens", cache_read}}}}}});
    }
    case ChatStyle::Responses: {
      // Items come in the order reasoning, search, message, calls, and those with nothing to say
      // are left out. Citations without a text therefore show up as a search call alone, as the
      // annotations live in the message.
      Json out = Json::array();
      if (!thinking.empty())
        out.push_back({{"type", "reasoning"},
                       {"id", "rs_" + nid},
                       {"summary", Json::array({{{"type", "summary_text"}, {"text", thinking}}})},
                       {"encrypted_content", "sig-fake"}});
      if (!citations.empty())
        out.push_back({{"type", "web_search_call"}, {"id", "ws_" + nid}, {"status", "completed"}});
      if (!text.empty()) {
        Json ann = Json::array();
        for (auto& c : citations)
          ann.push_back({{"type", "url_citation"},
                         {"url", str_of(c, "url")},
                         {"title", str_of(c, "title")},
                         {"start_index", 0},
                         {"end_index", text.size()}});
        out.push_back({{"type", "message"},
                       {"id", "msg_" + nid},
                       {"role", "assistant"},
                       {"status", "completed"},
                       {"content", Json::array({{{"type", "output_text"}, {"text", text}, {"annotations", ann}}})}});
      }
      // Each call has two ids: "id" names the output item, while "call_id" carries the script's
      // own id for the call.
      for (auto& c : calls)
        out.push_back({{"type", "function_call"},
                       {"id", "fc_" + c["id"].get<std::string>()},
                       {"call_id", c["id"]},
                       {"name", c["name"]},
                       {"arguments", c["arguments"].dump()},
                       {"status", "completed"}});
      Json res = {{"id", "resp_fake_" + nid},
                  {"object", "response"},
                  {"model", model},
                  {"status", stop == "length" ? "incomplete" : "completed"},
                  {"output", out},
                  {"usage",
                   {{"input_tokens", input + cache_read},
                    {"output_tokens", output},
                    {"total_tokens", input + cache_read + output},
                    {"input_tokens_details", {{"cached_tokens", cache_read}}}}}};
      // The status "incomplete" doesn't give the cause, so this member is present just in that
      // case.
      if (stop == "length") res["incomplete_details"] = {{"reason", "max_output_tokens"}};
      return json_answer(200, res);
    }
    case ChatStyle::Messages: {
      Json content = Json::array();
      if (!thinking.empty())
        content.push_back({{"type", "thinking"}, {"thinking", thinking}, {"signature", "sig-fake"}});
      if (!citations.empty()) {
        Json results = Json::array();
        for (auto& c : citations)
          results.push_back({{"type", "web_search_result"},
                             {"url", str_of(c, "url")},
                             {"title", str_of(c, "title")},
                             {"encrypted_content", "enc"}});
        // The search and its result are two blocks tied together by the same id, and both come
        // before the text that cites them.
        content.push_back({{"type", "server_tool_use"},
                           {"id", "srvtoolu_" + nid},
                           {"name", "web_search"},
                           {"input", {{"query", "fake query"}}}});
        content.push_back(
            {{"type", "web_search_tool_result"}, {"tool_use_id", "srvtoolu_" + nid}, {"content", results}});
      }
      if (!text.empty()) {
        Json block = {{"type", "text"}, {"text", text}};
        if (!citations.empty()) {
          Json cites = Json::array();
          // The cited text is the first 50 bytes of the answer, or all of it when shorter.
          for (auto& c : citations)
            cites.push_back({{"type", "web_search_result_location"},
                             {"url", str_of(c, "url")},
                             {"title", str_of(c, "title")},
                             {"cited_text", text.substr(0, 50)},
                             {"encrypted_index", "enc"}});
          block["citations"] = cites;
        }
        content.push_back(block);
      }
      for (auto& c : calls)
        content.push_back({{"type", "tool_use"}, {"id", c["id"]}, {"name", c["name"]}, {"input", c["arguments"]}});
      std::string reason = stop == "toolUse" ? "tool_use" : stop == "length" ? "max_tokens" : "end_turn";
      // Unlike the other styles, "input_tokens" leaves out the cached tokens, which stand beside
      // it in their own fields: input 10 with cacheRead 4 is reported as 10 and 4, not 14.
      return json_answer(200, Json{{"id", "msg_fake_" + nid},
                                   {"type", "message"},
                                   {"role", "assistant"},
                                   {"model", model},
                                   {"content", content},
                                   {"stop_reason", reason},
                                   {"stop_sequence", nullptr},
                                   {"usage",
                                    {{"input_tokens", input},
                                     {"output_tokens", output},
                                     {"cache_read_input_tokens", cache_read},
                                     {"cache_creation_input_tokens", cache_write}}}});
    }
    case ChatStyle::Gemini: {
      Json parts = Json::array();
      if (!thinking.empty()) parts.push_back({{"text", thinking}, {"thought", true}});
      if (!text.empty()) parts.push_back({{"text", text}});
      // Only the first call carries a signature, and only when the reply has thinking; parallel
      // calls after it go without.
      bool first = true;
      for (auto& c : calls) {
        Json part = {{"functionCall", {{"name", c["name"]}, {"args", c["arguments"]}}}};
        if (first && !thinking.empty()) part["thoughtSignature"] = "sig-fake";
        first = false;
        parts.push_back(part);
      }
      // The finish reason is "STOP" even when there are tool calls, so a caller has to find them
      // in the parts. The call ids aren't sent in this style.
      Json candidate = {{"content", {{"role", "model"}, {"parts", parts}}},
                        {"finishReason", stop == "length" ? "MAX_TOKENS" : "STOP"},
                        {"index", 0}};
      if (!citations.empty()) {
        Json chunks = Json::array();
        for (auto& c : citations)
          chunks.push_back({{"web", {{"uri", str_of(c, "url")}, {"title", str_of(c, "title")}}}});
        candidate["groundingMetadata"] = {{"groundingChunks", chunks}, {"webSearchQueries", {"fake query"}}};
      }
      return json_answer(200, Json{{"candidates", Json::array({candidate})},
                                   {"usageMetadata",
                                    {{"promptTokenCount", input + cache_read},
                                     {"candidatesTokenCount", output},
                                     {"totalTokenCount", input + cache_read + output},
                                     {"cachedContentTokenCount", cache_read}}},
                                   {"modelVersion", model}});
    }
  }
  // Each of the four styles returns inside the switch; this gives the function an answer on the
  // path after it.
  return styled_error(500, "unreachable");
}

// Listens but never accepts. The system completes connections by itself while the queue has room,
// so a client gets connected and then waits for bytes that don't come. The object owns the socket
// from its creation on, so the error returns below close it through the destructor.
Result<std::unique_ptr<SilentPort>> SilentPort::bind(std::uint16_t port) {
  std::unique_ptr<SilentPort> s(new SilentPort());
  s->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s->fd < 0) return fail("io", std::string("socket: ") + std::strerror(errno));
  // Lets a fixed port be bound again soon after an earlier run, while old connections to it are
  // still winding down.
  int one = 1;
  ::setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::bind(s->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s->fd, 64) != 0)
    return fail("io", "port " + std::to_string(port) + ": " + std::strerror(errno));
  // Asks the system for the real address, which matters for port 0: the port picked is known only
  // after the bind.
  socklen_t len = sizeof a;
  ::getsockname(s->fd, reinterpret_cast<sockaddr*>(&a), &len);
  s->bound = ntohs(a.sin_port);
  return s;
}

SilentPort::~SilentPort() {
  if (fd >= 0) ::close(fd);
}

}  // namespace orvanta::testing
