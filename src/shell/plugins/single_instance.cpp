/*
 * Decides by a file lock whether this process is the first on a data folder, and carries the
 * command line of a later one to the first over a local socket. `claim` either wins the lock and
 * opens the socket or sends its message and waits for one byte. After a win, `serve` starts a
 * thread that accepts launches one at a time, checks each and calls the handler. The descriptors
 * are shared with that thread, so `release` stops and joins it before closing them, and lets the
 * lock go last.
 */
#include "shell/plugins/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/json_read.h"

namespace orvanta::shell {
namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// A launch that connects and then stalls must not hold up the ones after it.
constexpr int kReadLimitMs = 2000;

std::string errno_text(int e) { return std::strerror(e); }

std::optional<sockaddr_un> address_of(const std::string& text) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte is kept for the ending NUL that the zeroed struct provides: where `sun_path` has 108
  // bytes, 107 fit.
  if (text.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, text.data(), text.size());
  return addr;
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // `send` may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error; without it the signal could end the process.
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Reads exactly n bytes, waiting at most until the deadline.
bool read_exact(int fd, char* data, std::size_t n, std::chrono::steady_clock::time_point deadline) {
  while (n > 0) {
    // The time left is worked out anew each round, so a peer that sends one byte at a time can't
    // stretch the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t got = ::read(fd, data, n);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the peer closed before all n bytes came, which counts as failure.
    if (got <= 0) return false;
    data += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// One connection attempt; the descriptor, or the errno of the failure.
std::expected<int, int> connect_once(const std::filesystem::path& sock) {
  // A long socket path is reached through this descriptor, so it stays open until the connection
  // attempt is over.
  int dir = ::open(sock.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(errno);
  auto addr = address_of(instance_socket_address(sock, dir));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int e = 0;
  if (fd < 0) {
    e = errno;
  } else if (!addr || ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    // The error is copied before the closes below can overwrite `errno`.
    e = addr ? errno : ENAMETOOLONG;
    ::close(fd);
  }
  ::close(dir);
  if (e != 0) return std::unexpected(e);
  return fd;
}

// These can pass by waiting: ENOENT while the socket isn't there yet, ECONNREFUSED when its file
// exists but nobody listens on it. Others, such as EACCES, are reported at once.
bool connect_retryable(int e) { return e == ENOENT || e == ECONNREFUSED || e == EAGAIN || e == EINTR; }

Result<char> exchange(int fd, std::string_view json, std::chrono::steady_clock::time_point deadline) {
  std::uint32_t n = static_cast<std::uint32_t>(json.size());
  // The highest byte goes first: a length of 300 is sent as 0, 0, 1, 44.
  char head[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  if (!write_all(fd, head, 4) || !write_all(fd, json.data(), json.size()))
    return fail("io", "the running orvanta closed the connection: " + errno_text(errno));
  char answer = 0;
  if (!read_exact(fd, &answer, 1, deadline)) return fail("io", "the running orvanta didn’t answer in time");
  if (answer != 'A' && answer != 'R') return fail("io", "the running orvanta answered something unknown");
  return answer;
}

std::string hand_over_message(const std::vector<std::string>& argv, const std::string& cwd) {
  // Text that isn't UTF-8 can't travel in JSON as it is; it is replaced rather than dropped.
  return Json{{"argv", argv}, {"cwd", cwd}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// With `dir_fd` 7 the detour is "/proc/self/fd/7/instance.sock". It holds only in this process and
// while that descriptor is open. Without a descriptor the long path is returned, and `address_of`
// refuses it.
std::string instance_socket_address(const std::filesystem::path& sock, int dir_fd) {
  std::string direct = sock.string();
  if (direct.size() < sizeof(sockaddr_un::sun_path) || dir_fd < 0) return direct;
  return "/proc/self/fd/" + std::to_string(dir_fd) + "/" + sock.filename().string();
}

std::optional<SecondLaunch> second_launch_parse(std::string_view json) {
  if (json.size() > kInstanceMessageCap) return std::nullopt;
  auto doc = json_read_strict(json, JsonReadOptions{.max_depth = 3});
  // Exactly two members, with both names found below, leaves no room for an unknown one.
  if (!doc || !doc->is_object() || doc->size() != 2) return std::nullopt;
  auto argv = doc->find("argv");
  auto cwd = doc->find("cwd");
  if (argv == doc->end() || cwd == doc->end() || !argv->is_array() || argv->empty() || !cwd->is_string())
    return std::nullopt;
  SecondLaunch out;
  for (const auto& a : *argv) {
    if (!a.is_string()) return std::nullopt;
    const auto& text = a.get_ref<const std::string&>();
    if (text.size() > kInstanceArgumentCap) return std::nullopt;
    out.argv.push_back(text);
  }
  out.cwd = cwd->get<std::string>();
  return out;
}

Result<char> instance_hand_over(const std::filesystem::path& sock, std::string_view json,
                                std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto fd = connect_once(sock);
    if (fd) {
      // After a connection there is no second try, even on failure: the command line may already
      // have been taken, and sending it again could run the handler twice.
      auto r = exchange(*fd, json, deadline);
      ::close(*fd);
      return r;
    }
    if (!connect_retryable(fd.error()))
      return fail("io", "can’t reach the running orvanta at " + sock.string() + ": " + errno_text(fd.error()));
    // Checked after the attempt, so at least one is made even when the deadline has already
    // passed.
    if (std::chrono::steady_clock::now() >= deadline)
      return fail("io", "the running orvanta didn’t take the command line in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

SingleInstancePlugin::~SingleInstancePlugin() { release(); }

Reply SingleInstancePlugin::handle(PluginCall& call) {
  return Reply::reject_text("Command " + call.name + " not found");
}

Result<SingleInstancePlugin::Role> SingleInstancePlugin::claim(const std::filesystem::path& data_dir,
                                                               const std::vector<std::string>& argv,
                                                               const std::string& cwd) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return fail("io", "the data folder " + data_dir.string() + " can’t be created: " + ec.message());
  auto lock_path = data_dir / kLockName;
  auto sock = data_dir / kSocketName;
  auto deadline = std::chrono::steady_clock::now() + kHandOverLimit;
  std::string message;

  for (;;) {
    // The file is opened anew each round, and O_CLOEXEC keeps programs started later from
    // inheriting the descriptor and with it the lock.
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail("io", "the instance lock " + lock_path.string() + " can’t be opened: " + errno_text(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // From here on every failure must go through `release`, or the folder would stay locked
      // while this process lives.
      lock_fd = fd;
      break;
    }
    int e = errno;
    ::close(fd);
    if (e != EWOULDBLOCK && e != EINTR)
      return fail("io", "the instance lock " + lock_path.string() + " can’t be taken: " + errno_text(e));

    // Another orvanta holds the folder: hand it this command line. It may still be starting
    // (no socket yet) or just ending (lock about to go), so both are tried until the deadline.
    if (message.empty()) message = hand_over_message(argv, cwd);
    auto conn = connect_once(sock);
    if (conn) {
      auto r = exchange(*conn, message, deadline);
      ::close(*conn);
      TRY(std::move(r));
      return Role::HandedOver;
    }
    if (!connect_retryable(conn.error()))
      return fail("io", "can’t reach the running orvanta at " + sock.string() + ": " + errno_text(conn.error()));
    if (std::chrono::steady_clock::now() >= deadline)
      return fail("io", "another orvanta holds this data folder but didn’t take the command line in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  // First: listen on the socket beside the lock. Whatever socket file is there is left from a
  // run that ended without removing it; nobody else can be listening while we hold the lock.
  dir_fd = ::open(data_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    // Saved first, because the closes in `release` may change `errno`.
    int e = errno;
    release();
    return fail("io", "the data folder " + data_dir.string() + " can’t be opened: " + errno_text(e));
  }
  auto address = instance_socket_address(sock, dir_fd);
  auto addr = address_of(address);
  if (!addr) {
    release();
    return fail("io", "the instance socket's path is too long: " + sock.string());
  }
  ::unlink(address.c_str());
  // Set before the socket is opened, because `release` needs the path to remove the file if a
  // later step fails.
  sock_path = sock;
  listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // `bind` fails on an existing file, hence the `unlink` before it. Listening comes last, once the
  // mode is 0600; a launch that tries earlier is refused and tries again.
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::chmod(address.c_str(), 0600) != 0 || ::listen(listen_fd, 16) != 0) {
    int e = errno;
    release();
    sock_path.clear();
    return fail("io", "the instance socket " + sock.string() + " can’t be opened: " + errno_text(e));
  }
  return Role::First;
}

Status SingleInstancePlugin::serve(Handler h) {
  if (listen_fd < 0) return fail("io", "this orvanta doesn’t hold the data folder, so it answers no later launch");
  // An open pipe marks the plugin as serving.
  if (stop_pipe[0] >= 0) return fail("io", "later launches are already answered");
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return fail("io", "later launches can’t be answered: " + errno_text(errno));
  // Stored before the thread starts, since the thread reads it without a lock.
  handler = std::move(h);
  auto started = listener.spawn("listener", [this] { listen_loop(); });
  if (!started) {
    // Back to -1, so `serve` can be tried again and `release` doesn't wait for a thread that never
    // started.
    for (int& fd : stop_pipe) {
      ::close(fd);
      fd = -1;
    }
  }
  return started;
}

void SingleInstancePlugin::listen_loop() {
  for (;;) {
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the socket, so a stop wins over launches still waiting to be accepted.
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    ::close(fd);
  }
}

void SingleInstancePlugin::answer(int fd) {
  // Only this user's own launches may hand over a command line.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) return;
  // One deadline covers the length and the body together.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadLimitMs);
  // Unsigned, so that bytes from 128 up aren't sign-extended when the length is put together.
  unsigned char head[4];
  if (!read_exact(fd, reinterpret_cast<char*>(head), 4, deadline)) return;
  std::size_t n = (std::size_t(head[0]) << 24) | (std::size_t(head[1]) << 16) | (std::size_t(head[2]) << 8) | head[3];
  // Checked before the buffer is made, because four bytes can claim almost 4 GiB.
  if (n == 0 || n > kInstanceMessageCap) {
    write_all(fd, "R", 1);
    return;
  }
  std::string body(n, '\0');
  if (!read_exact(fd, body.data(), n, deadline)) return;
  auto launch = second_launch_parse(body);
  if (!launch) {
    write_all(fd, "R", 1);
    return;
  }
  // Answered before the handler runs, so the later launch needn't wait for its work. The handler
  // runs even if this byte can't be delivered.
  write_all(fd, "A", 1);
  if (handler) handler(std::move(*launch));
}

// Also undoes a half-finished `claim`. Each descriptor returns to -1, so a repeated call, such as
// the destructor's, finds nothing left to do. The handler must not call this: it runs on the very
// thread being joined.
void SingleInstancePlugin::release() {
  if (stop_pipe[1] >= 0) {
    char b = 1;
    // The listener never reads this byte; its arrival alone wakes the `poll` that otherwise waits
    // without limit.
    [[maybe_unused]] auto w = ::write(stop_pipe[1], &b, 1);
    // The listener uses the descriptors closed below: one late to end is reported, then waited for.
    listener.join_fully();
  }
  for (int& fd : stop_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (listen_fd >= 0) {
    ::close(listen_fd);
    listen_fd = -1;
    // The socket goes before the lock, so a launch that then takes the lock finds no stale one.
    ::unlink(instance_socket_address(sock_path, dir_fd).c_str());
  }
  // Closed only after the `unlink`, whose address may lead through this descriptor.
  if (dir_fd >= 0) ::close(dir_fd);
  dir_fd = -1;
  // Closing the descriptor drops the lock. The lock file stays, since removing it could let two
  // launches lock different files under one name.
  if (lock_fd >= 0) ::close(lock_fd);
  lock_fd = -1;
}

}  // namespace orvanta::shell
