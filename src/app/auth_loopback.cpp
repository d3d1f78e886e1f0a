#include "app/auth_loopback.h"

#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "app/icon.h"
#include "base/base64.h"
#include "base/thread_group.h"
#include "net/http_server.h"

namespace orvanta {

namespace {

// Everything the page is made of is a constant: receiver threads may still be answering while
// the process ends, so nothing here may have a destructor.
constexpr std::string_view kStyle =
    R"(:root{color-scheme:light dark;--bg:#F5F5F1;--surface:#FFFFFF;--line:#E4E3DD;--text:#1B1B18;--muted:#68665F;--faint:#6E6C64;--accent:#1D7A62;--accent-soft:#E3F1EC;--bad:#BE3D08;--bad-soft:#FCE9DF}
@media (prefers-color-scheme:dark){:root{--bg:#121311;--surface:#1A1B18;--line:#2A2B27;--text:#ECEDE7;--muted:#A2A39A;--faint:#898A83;--accent:#4CC39F;--accent-soft:rgba(76,195,159,.12);--bad:#F08A5D;--bad-soft:rgba(240,138,93,.12)}}
*{box-sizing:border-box}
body{margin:0;min-height:100vh;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:20px;padding:24px;background:var(--bg);color:var(--text);font:14px/1.5 "Instrument Sans",system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;-webkit-font-smoothing:antialiased;-moz-osx-font-smoothing:grayscale}
.brand{display:flex;align-items:center;gap:9px;font-weight:700;font-size:17px;letter-spacing:-.01em}
.brand img{display:block;width:28px;height:28px;border-radius:7px}
.brand b{color:var(--accent)}
main{width:100%;max-width:400px;background:var(--surface);border:1px solid var(--line);border-radius:14px;box-shadow:0 1px 2px rgba(0,0,0,.04);padding:28px}
.state{display:grid;place-items:center;width:40px;height:40px;margin-bottom:16px;border-radius:50%;background:var(--accent-soft);color:var(--accent)}
.failed .state{background:var(--bad-soft);color:var(--bad)}
.state svg{width:20px;height:20px;fill:none;stroke:currentColor;stroke-width:1.75;stroke-linecap:round;stroke-linejoin:round}
h1{margin:0 0 6px;font-size:20px;font-weight:600;line-height:1.3}
p{margin:0;color:var(--muted)}
.hint{margin-top:16px;padding-top:14px;border-top:1px solid var(--line);font-size:13px;color:var(--faint)}
footer{font-size:12px;color:var(--faint)})";

// The views point at string literals and go into the page unescaped, `paths` as SVG markup, so
// text from a request must not be put here. `css_class` picks the colours: "failed" has a rule in
// the style sheet, "done" uses the plain `.state` look.
struct PageKind {
  std::string_view css_class, label, paths, heading, message;
};

constexpr PageKind kDone{"done", "Done", R"(<path d="M20 6 9 17l-5-5"/>)", "Sign-in received",
                         "Return to orvanta to finish signing in."};
constexpr PageKind kFailed{"failed", "Failed", R"(<path d="M18 6 6 18"/><path d="m6 6 12 12"/>)",
                           "Sign-in didn’t finish", "Return to orvanta to try again or sign in with email."};

// The template's slots, in order: style sheet, icon, kind class, kind label, mark, heading,
// message.
constexpr std::string_view kPage[] = {
    "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
    "<title>Sign-in — orvanta</title>\n<style>\n",
    "\n</style>\n</head>\n<body>\n<div class=\"brand\"><img src=\"data:image/png;base64,",
    "\" alt=\"\"><span>or<b>vanta</b></span></div>\n<main class=\"",
    "\">\n<div class=\"state\" role=\"img\" aria-label=\"",
    "\"><svg viewBox=\"0 0 24 24\" aria-hidden=\"true\">",
    "</svg></div>\n<h1>",
    "</h1>\n<p>",
    "</p>\n<p class=\"hint\">You can close this tab.</p>\n</main>\n"
    "<footer>Marketing agents for solo builders</footer>\n</body>\n</html>\n",
};

std::string icon_base64() { return base64_encode(product_icon_png()); }
std::mutex& slot_mutex() {
  static std::mutex mu;
  return mu;
}

// Reach the slot through `auth_loopback_lock`, which pairs it with its mutex; a direct call would
// skip the lock.
AuthLoopbackSlot& slot_instance() {
  static AuthLoopbackSlot slot;
  return slot;
}

// Receivers end within a pass of their flag, so a few at once is all there ever is: the cap
// only stops a runaway.
constexpr std::size_t kReceiverThreads = 16;

ThreadGroup& receiver_threads() {
  static ThreadGroup group("the sign-in receiver", kReceiverThreads);
  return group;
}

// Forgets the receivers that have ended; their threads are joined by the group.
void forget_ended(AuthLoopbackSlot& slot) {
  // The caller holds the slot's lock. Dropping an entry releases just this side's share of the two
  // flags.
  std::erase_if(slot.threads, [](const AuthLoopbackThread& t) { return t.ended->load(); });
}

// Joins the receiver threads that have ended. Never under the slot's lock.
void join_ended() { (void)receiver_threads().join_until(std::chrono::steady_clock::now()); }

// What follows `prefix` in every query piece that starts with it.
std::vector<std::string_view> query_values(std::string_view query, std::string_view prefix) {
  // For "state=ab&x=1&state=cd" and the prefix "state=" this gives "ab" and "cd". Values are
  // neither decoded nor copied: the views are good for as long as the query's text lives. An empty
  // query gives an empty list.
  std::vector<std::string_view> out;
  for (;;) {
    auto amp = query.find('&');
    auto piece = query.substr(0, amp);
    if (piece.starts_with(prefix)) out.push_back(piece.substr(prefix.size()));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// Checks the request before it does anything with it: a wrong Host gets 421, a wrong method, path
// or state gets 404, and neither reaches `notify`. An accepted callback doesn't end the receiver,
// so a page that is loaded again is answered and passed on again.
void answer(const AuthLoopbackReceiver& r, net::PendingRequest& pending) {
  const auto& req = pending.request();
  const std::string origin = "127.0.0.1:" + std::to_string(r.port);
  auto host = req.header("Host");
  if (!host || *host != origin) {
    pending.respond(net::Response::empty(421));
    return;
  }
  std::string_view target = req.target;
  auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  auto states = query_values(query, "state=");
  // Exactly one state is accepted, so a query that repeats it is refused even when one of the
  // values is right. Comparing the raw text is enough, because a valid state has no character that
  // needs percent-encoding.
  bool state_ok = states.size() == 1 && states.front() == r.expected_state;
  if (req.method != "GET" || path != "/callback" || !state_ok) {
    pending.respond(net::Response::empty(404));
    return;
  }
  // The parameter's presence decides, even with an empty value. "error_description=" alone doesn't
  // count, since it doesn't start with "error=".
  auto kind = query_values(query, "error=").empty() ? AuthCallbackKind::Done : AuthCallbackKind::Failed;

  net::Response res;
  res.status = 200;
  res.headers = {
      {"Content-Type", "text/html; charset=utf-8"},
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy",
       "default-src 'none'; style-src 'unsafe-inline'; img-src data:; frame-ancestors 'none'; base-uri 'none'; "
       "form-action 'none'"},
      // For browsers that don't read frame-ancestors.
      {"X-Frame-Options", "DENY"},
  };
  res.body = auth_loopback_page(kind);
  pending.respond(res);  // a browser that went away changes nothing below

  if (!r.notify) return;
  try {
    // The target starts with "/callback" here, so joining it to the origin gives a full address. A
    // standard exception is caught on the spot: the browser already has its page, and the receiver
    // goes on serving.
    r.notify("http://" + origin + req.target);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvanta: the sign-in callback on port %u couldn't be passed on: %s\n",
                 static_cast<unsigned>(r.port), e.what());
  }
}

}  // namespace

AuthLoopbackLock auth_loopback_lock() { return AuthLoopbackLock(slot_mutex(), slot_instance()); }

bool auth_loopback_state_valid(std::string_view state) {
  if (state.empty() || state.size() > 128) return false;
  for (unsigned char c : state) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string auth_loopback_page(AuthCallbackKind kind) {
  const PageKind& k = kind == AuthCallbackKind::Done ? kDone : kFailed;
  const std::string icon = icon_base64();
  const std::string_view slots[] = {kStyle, icon, k.css_class, k.label, k.paths, k.heading, k.message};
  std::string out;
  out.reserve(kStyle.size() + icon.size() + 1024);
  // There is one more template piece than slots: each piece goes before the slot of the same
  // index, and the last one closes the page after the loop.
  for (std::size_t i = 0; i < std::size(slots); ++i) {
    out += kPage[i];
    out += slots[i];
  }
  out += kPage[std::size(slots)];
  return out;
}

void auth_loopback_serve(AuthLoopbackReceiver receiver) {
  // The steady clock keeps the lifetime right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + receiver.lifetime;
  while (!receiver.stop->load()) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Waiting one short pass at a time is what lets the loop notice the stop flag and the deadline
    // while no browser connects.
    auto next = receiver.server->next(kAuthLoopbackPass);
    if (!next) break;  // the listener failed
    // The pass went by without a request.
    if (!*next) continue;
    try {
      answer(receiver, **next);
    } catch (const std::exception& e) {
      // Out of memory while building an answer: the connection closes unanswered.
      std::fprintf(stderr, "orvanta: the sign-in receiver on port %u couldn't answer: %s\n",
                   static_cast<unsigned>(receiver.port), e.what());
    }
  }
  // Closing here, before the caller marks the thread as ended, means that a receiver seen as ended
  // no longer holds its port.
  receiver.server.reset();  // the port stops answering here
}

Result<std::uint16_t> auth_loopback_start(AuthLoopbackNotify notify, std::string_view state,
                                          std::chrono::milliseconds lifetime) {
  if (!auth_loopback_state_valid(state)) return fail("invalid_state", "invalid state");
  auto server = TRY(net::loopback_bind());
  const std::uint16_t port = server->port();
  if (port == 0) return fail("io", "the server has no network address");

  // Both flags are shared between the thread and the slot, so either side may let go first. `stop`
  // carries the request to the thread, `ended` carries the news back.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  AuthLoopbackReceiver receiver{std::move(server), port, std::string(state), lifetime, stop, std::move(notify)};
  auto started = receiver_threads().spawn(
      "sign-in receiver", [receiver = std::move(receiver), ended](std::stop_token exiting) mutable {
        // Ties the group's own stop request to the receiver's flag, so the loop has one flag to
        // watch. The callback holds its own share because the receiver is moved away on the next
        // line.
        std::stop_callback stop(exiting, [flag = receiver.stop] { flag->store(true); });
        auth_loopback_serve(std::move(receiver));
        ended->store(true);
      });
  // The receiver (and its server) went with the refused thread; the slot stays as it was.
  if (!started) return fail("io", "the sign-in receiver couldn't start", started.error().message);

  bool failed = false;
  {
    auto slot = auth_loopback_lock();
    try {
      // This is the step that can run out of memory, so it comes before the slot changes: if it
      // fails, the earlier receiver stays active with its port and flag.
      slot->threads.push_back(AuthLoopbackThread{stop, ended});
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    if (!failed) {
      slot->port = port;
      // The new flag goes in and the old one comes out in one step. The earlier receiver ends by
      // itself within a pass, and nobody waits for it here.
      if (auto earlier = std::exchange(slot->stop, stop)) earlier->store(true);
      forget_ended(*slot);
    }
  }
  if (failed) {
    // No room to remember it: it is stopped here, so it is never left running; the group joins it.
    stop->store(true);
    return fail("io", "out of memory");
  }
  join_ended();
  return port;
}

Result<std::uint16_t> auth_loopback_start(AuthLoopbackNotify notify, std::string_view state) {
  return auth_loopback_start(std::move(notify), state, kAuthLoopbackLifetime);
}

void auth_loopback_stop(std::uint16_t port) {
  {
    auto slot = auth_loopback_lock();
    // The port check keeps a late stop for an earlier receiver from ending the one that replaced
    // it. The flag is taken out of the slot, so a second stop for the same port does nothing.
    if (slot->stop && slot->port == port) std::exchange(slot->stop, nullptr)->store(true);
    forget_ended(*slot);
  }
  join_ended();
}

bool auth_loopback_wait_ended(std::chrono::milliseconds timeout) {
  // Joining comes first and without the lock; the entries can be cleared once the threads have
  // marked themselves as ended.
  bool joined = receiver_threads().join_until(std::chrono::steady_clock::now() + timeout).has_value();
  auto slot = auth_loopback_lock();
  forget_ended(*slot);
  return joined && slot->threads.empty();
}

void auth_loopback_stop_all() {
  {
    auto slot = auth_loopback_lock();
    if (slot->stop) std::exchange(slot->stop, nullptr)->store(true);
    // Receivers that were replaced may still be in their last pass. Setting a flag twice does no
    // harm, and clearing the list is fine because the threads hold their own shares.
    for (auto& t : slot->threads) t.stop->store(true);
    slot->threads.clear();
  }
  receiver_threads().join();
}

}  // namespace orvanta
