// The sign-in loopback receiver: when the person signs in through the system browser, the
// backend service sends the browser back to http://127.0.0.1:<port>/callback. A receiver
// answers that one address with a small page and hands the callback's address to whoever
// started it (the shell tells the page through the event `auth-loopback` and brings the main
// window to the front). The page starts and stops receivers with the two synchronous commands
// `auth_loopback_start` and `auth_loopback_stop`, which the shell registers; one slot per
// process remembers the active one.
//
// Lifetime: each receiver runs on a thread of the process's "sign-in receiver" thread group
// (base/thread_group.h) that owns its server, its state and a share of its stop flag. It also
// calls the callback it was started with, so whatever that callback uses must outlive the
// thread: its owner ends every receiver with `auth_loopback_stop_all` before letting go of it
// (the shell at exit, tests at tear-down).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanta::net {
class HttpServer;
}

namespace orvanta {

// Called on the receiver's thread with the callback's full address
// ("http://127.0.0.1:<port>/callback?..."), after the browser has its page.
using AuthLoopbackNotify = std::function<void(const std::string& url)>;

// How long a receiver serves when nobody stops it, and how long it waits per pass.
inline constexpr std::chrono::seconds kAuthLoopbackLifetime{300};
inline constexpr std::chrono::milliseconds kAuthLoopbackPass{200};

// A receiver whose thread hasn't been joined yet; the thread itself belongs to the group.
struct AuthLoopbackThread {
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> ended;  // set by the thread as its last step
};

// One per process, behind `auth_loopback_lock`.
struct AuthLoopbackSlot {
  std::uint16_t port = 0;                   // the receiver started last; 0 before any start
  std::shared_ptr<std::atomic<bool>> stop;  // the active receiver's flag, or none
  // Every receiver not yet joined. Ended ones are joined at the next start or stop, so neither
  // command waits for a receiver that is still in its pass.
  std::vector<AuthLoopbackThread> threads;

  AuthLoopbackSlot() = default;
  AuthLoopbackSlot(const AuthLoopbackSlot&) = delete;
  AuthLoopbackSlot& operator=(const AuthLoopbackSlot&) = delete;
};

// The slot, held under its lock for as long as this lives. Hold it only for memory work.
class AuthLoopbackLock {
 public:
  AuthLoopbackSlot* operator->() const { return slot; }
  AuthLoopbackSlot& operator*() const { return *slot; }

 private:
  friend AuthLoopbackLock auth_loopback_lock();
  AuthLoopbackLock(std::mutex& mu, AuthLoopbackSlot& slot) : lock(mu), slot(&slot) {}
  std::unique_lock<std::mutex> lock;
  AuthLoopbackSlot* slot;
};
AuthLoopbackLock auth_loopback_lock();

// What one receiver's thread owns.
struct AuthLoopbackReceiver {
  std::unique_ptr<net::HttpServer> server;
  std::uint16_t port = 0;
  std::string expected_state;
  std::chrono::milliseconds lifetime = kAuthLoopbackLifetime;
  std::shared_ptr<std::atomic<bool>> stop;
  AuthLoopbackNotify notify;  // may be empty: then nobody is told
};

// Serves until the stop flag is set, the lifetime has passed or the listener fails; then
// closes the server. Never touches the slot.
void auth_loopback_serve(AuthLoopbackReceiver receiver);

// True for 1 to 128 bytes of A-Z, a-z, 0-9, "-" and "_".
bool auth_loopback_state_valid(std::string_view state);

// Starts a receiver that accepts `state` and stops the one started before. Answers its port,
// or the failure whose message the page sees: "invalid state", the server's start failure or
// "the sign-in receiver couldn't start" (no thread for it: at most 16 receivers run at once).
Result<std::uint16_t> auth_loopback_start(AuthLoopbackNotify notify, std::string_view state);
// The same with another lifetime (tests).
Result<std::uint16_t> auth_loopback_start(AuthLoopbackNotify notify, std::string_view state,
                                          std::chrono::milliseconds lifetime);

// Stops the active receiver when its port is `port`; otherwise does nothing.
void auth_loopback_stop(std::uint16_t port);

// Waits up to `timeout` until every receiver thread has ended, joining them. Does not stop
// any receiver. True when none is left.
bool auth_loopback_wait_ended(std::chrono::milliseconds timeout);

// Stops every receiver and joins its thread: each sees its flag within a pass. After it, no
// receiver calls its callback any more (one that missed the group's deadline is reported and
// joined at exit).
void auth_loopback_stop_all();

enum class AuthCallbackKind { Done, Failed };

// The self-contained HTML page the browser gets for a callback of that kind.
std::string auth_loopback_page(AuthCallbackKind kind);

}  // namespace orvanta
