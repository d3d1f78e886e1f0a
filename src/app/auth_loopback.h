// The sign-in loopback receiver: when the person signs in through the system browser, the
// backend service sends the browser back to http://127.0.0.1:<port>/callback. A receiver
// answers that one address with a small page, tells the page through the event
// `auth-loopback` and brings the main window to the front. The page starts and stops
// receivers with the two synchronous commands `auth_loopback_start` and `auth_loopback_stop`;
// one slot per process remembers the active one.
//
// Lifetime: each receiver runs on one plain thread that owns its server, its state and a share
// of its stop flag. It also uses the application handle it was started with; that handle must
// outlive the thread. The shell keeps its handle for the whole run; whoever destroys a handle
// earlier (tests) first stops the receivers and waits with `auth_loopback_wait_ended`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvanta::net {
class HttpServer;
}
namespace orvanta::shell {
class AppHandle;
}

namespace orvanta {

class CommandTable;

// How long a receiver serves when nobody stops it, and how long it waits per pass.
inline constexpr std::chrono::seconds kAuthLoopbackLifetime{300};
inline constexpr std::chrono::milliseconds kAuthLoopbackPass{200};

// A receiver thread that hasn't been joined yet.
struct AuthLoopbackThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> ended;  // set by the thread as its last step
};

// One per process, behind `auth_loopback_lock`.
struct AuthLoopbackSlot {
  std::uint16_t port = 0;                    // the receiver started last; 0 before any start
  std::shared_ptr<std::atomic<bool>> stop;   // the active receiver's flag, or none
  // Every receiver thread not yet joined. Ended ones are joined at the next start or stop, so
  // neither command waits for a receiver that is still in its pass.
  std::vector<AuthLoopbackThread> threads;

  AuthLoopbackSlot() = default;
  AuthLoopbackSlot(const AuthLoopbackSlot&) = delete;
  AuthLoopbackSlot& operator=(const AuthLoopbackSlot&) = delete;
  // At process exit: stops every receiver and joins those that end within about a pass.
  ~AuthLoopbackSlot();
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
  shell::AppHandle* app = nullptr;  // may be null: then no event and no window to raise
};

// Serves until the stop flag is set, the lifetime has passed or the listener fails; then
// closes the server. Never touches the slot.
void auth_loopback_serve(AuthLoopbackReceiver receiver);

// True for 1 to 128 bytes of A-Z, a-z, 0-9, "-" and "_".
bool auth_loopback_state_valid(std::string_view state);

// Starts a receiver that accepts `state` and stops the one started before. Answers its port,
// or the failure as the page sees it: "invalid state" or the server's start failure text.
std::expected<std::uint16_t, std::string> auth_loopback_start(shell::AppHandle* app, std::string_view state);
// The same with another lifetime (tests).
std::expected<std::uint16_t, std::string> auth_loopback_start(shell::AppHandle* app, std::string_view state,
                                                              std::chrono::milliseconds lifetime);

// Stops the active receiver when its port is `port`; otherwise does nothing.
void auth_loopback_stop(std::uint16_t port);

// Waits up to `timeout` until every receiver thread has ended, joining them. Does not stop
// any receiver. True when none is left.
bool auth_loopback_wait_ended(std::chrono::milliseconds timeout);

enum class AuthCallbackKind { Done, Failed };

// The self-contained HTML page the browser gets for a callback of that kind.
std::string auth_loopback_page(AuthCallbackKind kind);

// `auth_loopback_start` (argument `state`) and `auth_loopback_stop` (argument `port`).
void register_app_commands(CommandTable& t);

}  // namespace orvanta
