#include "app/auth_loopback.h"

#include <openssl/evp.h>

#include <exception>
#include <optional>
#include <utility>

#include "app/commands.h"
#include "net/http_server.h"
#include "shell/app.h"
#include "shell/event_hub.h"

// The product icon, byte for byte the page's own file, carried in the executable so the
// callback page needs nothing from outside.
asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".globl orvanta_auth_icon_start\n"
    ".hidden orvanta_auth_icon_start\n"
    "orvanta_auth_icon_start:\n"
    ".incbin \"" ORVANTA_SOURCE_DIR "/frontend/src/assets/orvanta-icon.png\"\n"
    ".globl orvanta_auth_icon_end\n"
    ".hidden orvanta_auth_icon_end\n"
    "orvanta_auth_icon_end:\n"
    ".popsection\n");
extern "C" const unsigned char orvanta_auth_icon_start[];
extern "C" const unsigned char orvanta_auth_icon_end[];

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

std::string icon_base64() {
  const auto size = static_cast<std::size_t>(orvanta_auth_icon_end - orvanta_auth_icon_start);
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), orvanta_auth_icon_start,
                          static_cast<int>(size));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

std::mutex& slot_mutex() {
  static std::mutex mu;
  return mu;
}

AuthLoopbackSlot& slot_instance() {
  static AuthLoopbackSlot slot;
  return slot;
}

// Takes the ended threads out of the slot; the caller joins them after letting go of the lock.
std::vector<std::thread> take_ended(AuthLoopbackSlot& slot) {
  std::vector<std::thread> out;
  auto& ts = slot.threads;
  for (auto it = ts.begin(); it != ts.end();) {
    if (it->ended->load()) {
      out.push_back(std::move(it->thread));
      it = ts.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void join_all(std::vector<std::thread>& ts) {
  for (auto& t : ts)
    if (t.joinable()) t.join();
}

// What follows `prefix` in every query piece that starts with it.
std::vector<std::string_view> query_values(std::string_view query, std::string_view prefix) {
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
  bool state_ok = states.size() == 1 && states.front() == r.expected_state;
  if (req.method != "GET" || path != "/callback" || !state_ok) {
    pending.respond(net::Response::empty(404));
    return;
  }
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
  };
  res.body = auth_loopback_page(kind);
  pending.respond(res);  // a browser that went away changes nothing below

  if (!r.app) return;
  try {
    r.app->events().emit_to(shell::kMainWindow, "auth-loopback", Json("http://" + origin + req.target));
  } catch (...) {
  }
  try {
    r.app->raise_main_window();
  } catch (...) {
  }
}

}  // namespace

AuthLoopbackSlot::~AuthLoopbackSlot() {
  // Runs at process exit. A receiver still in its pass sees its flag within one; one stuck
  // reading a silent connection could hold on for the server's read time-out, and exit must not
  // wait for that, so whatever hasn't ended by then is detached: it owns its server and flags,
  // touches no static object, and the process ends it (the application handle it may still
  // use lives until then).
  for (auto& t : threads) t.stop->store(true);
  auto deadline = std::chrono::steady_clock::now() + kAuthLoopbackPass + std::chrono::milliseconds(100);
  for (;;) {
    auto ended = take_ended(*this);
    join_all(ended);
    if (threads.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto& t : threads)
    if (t.thread.joinable()) t.thread.detach();
}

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
  for (std::size_t i = 0; i < std::size(slots); ++i) {
    out += kPage[i];
    out += slots[i];
  }
  out += kPage[std::size(slots)];
  return out;
}

void auth_loopback_serve(AuthLoopbackReceiver receiver) {
  const auto deadline = std::chrono::steady_clock::now() + receiver.lifetime;
  while (!receiver.stop->load()) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    auto next = receiver.server->next(kAuthLoopbackPass);
    if (!next) break;  // the listener failed
    if (!*next) continue;
    try {
      answer(receiver, **next);
    } catch (...) {
      // Out of memory while building an answer: the connection closes unanswered.
    }
  }
  receiver.server.reset();  // the port stops answering here
}

std::expected<std::uint16_t, std::string> auth_loopback_start(shell::AppHandle* app, std::string_view state,
                                                              std::chrono::milliseconds lifetime) {
  if (!auth_loopback_state_valid(state)) return std::unexpected(std::string("invalid state"));
  auto server = net::loopback_bind();
  if (!server) return std::unexpected(app_error_log_text(server.error()));
  const std::uint16_t port = (*server)->port();
  if (port == 0) return std::unexpected(std::string("the server has no network address"));

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  AuthLoopbackReceiver receiver{std::move(*server), port, std::string(state), lifetime, stop, app};
  std::thread thread;
  try {
    thread = std::thread([receiver = std::move(receiver), ended]() mutable {
      auth_loopback_serve(std::move(receiver));
      ended->store(true);
    });
  } catch (const std::exception& e) {
    // The receiver (and its server) went with the refused thread; the slot stays as it was.
    return std::unexpected(std::string(e.what()));
  }

  AuthLoopbackThread entry{std::move(thread), stop, ended};
  std::vector<std::thread> joining;
  {
    auto slot = auth_loopback_lock();
    try {
      slot->threads.push_back(std::move(entry));
    } catch (...) {
      // No room to keep it: tell it to stop and let it end on its own.
      stop->store(true);
      entry.thread.detach();
      return std::unexpected(std::string("out of memory"));
    }
    slot->port = port;
    if (auto earlier = std::exchange(slot->stop, stop)) earlier->store(true);
    joining = take_ended(*slot);
  }
  join_all(joining);
  return port;
}

std::expected<std::uint16_t, std::string> auth_loopback_start(shell::AppHandle* app, std::string_view state) {
  return auth_loopback_start(app, state, kAuthLoopbackLifetime);
}

void auth_loopback_stop(std::uint16_t port) {
  std::vector<std::thread> joining;
  {
    auto slot = auth_loopback_lock();
    if (slot->stop && slot->port == port) std::exchange(slot->stop, nullptr)->store(true);
    joining = take_ended(*slot);
  }
  join_all(joining);
}

bool auth_loopback_wait_ended(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<std::thread> joining;
    bool left;
    {
      auto slot = auth_loopback_lock();
      joining = take_ended(*slot);
      left = !slot->threads.empty();
    }
    join_all(joining);
    if (!left) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void register_app_commands(CommandTable& t) {
  CommandSpec start;
  start.name = "auth_loopback_start";
  start.runs_on = RunsOn::Sync;
  start.sync = [](Invocation& inv) {
    Reply reply;
    try {
      ArgDecoder args(inv.cmd, inv.args, inv.bytes_payload);
      auto state = args.text("state");
      if (!state) {
        reply = Reply::reject_text(state.error());
      } else if (auto port = auth_loopback_start(inv.app, *state)) {
        reply = Reply::value(Json(*port));
      } else {
        reply = Reply::reject_text(port.error());
      }
    } catch (const std::exception& e) {
      reply = Reply::reject_text(e.what());
    }
    inv.reply(std::move(reply));
  };
  t.add(std::move(start));

  CommandSpec stop;
  stop.name = "auth_loopback_stop";
  stop.runs_on = RunsOn::Sync;
  stop.sync = [](Invocation& inv) {
    Reply reply;
    try {
      ArgDecoder args(inv.cmd, inv.args, inv.bytes_payload);
      auto port = args.count("port");
      if (!port) {
        reply = Reply::reject_text(port.error());
      } else {
        auth_loopback_stop(*port);
        reply = Reply::value(Json(nullptr));
      }
    } catch (const std::exception& e) {
      reply = Reply::reject_text(e.what());
    }
    inv.reply(std::move(reply));
  };
  t.add(std::move(stop));
}

}  // namespace orvanta
