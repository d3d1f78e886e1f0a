// "single-instance": one running orvanta per data folder. The first instance holds a lock on
// "instance.lock" in the data folder and listens on the local socket "instance.sock" beside it;
// a later launch finds the lock taken, hands its command line and current folder to the first
// over the socket and ends.
//
// The message is a 4-byte big-endian length and that many bytes of JSON:
// {"argv": [program name, arguments…], "cwd": folder}. Messages over 64 KiB, ones that aren't
// exactly that shape, and ones with an argument over 8 KiB are refused and change nothing. The
// running instance answers one byte, 'A' (taken) or 'R' (refused), and closes.
//
// The page calls none of this group's commands, so every call is unknown.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_group.h"
#include "shell/plugins/plugin.h"

namespace orvanta::shell {

inline constexpr std::size_t kInstanceMessageCap = 64 * 1024;
inline constexpr std::size_t kInstanceArgumentCap = 8 * 1024;
// How long a second launch waits for the running instance to take its command line.
inline constexpr std::chrono::seconds kHandOverLimit{10};

struct SecondLaunch {
  std::vector<std::string> argv;  // program name first
  std::string cwd;
};

// Reads one hand-over message (the JSON text after the length); nothing when it is refused.
std::optional<SecondLaunch> second_launch_parse(std::string_view json);

class SingleInstancePlugin : public Plugin {
 public:
  enum class Role { First, HandedOver };
  using Handler = std::function<void(SecondLaunch)>;

  ~SingleInstancePlugin() override;
  std::string_view name() const override { return "single-instance"; }
  Reply handle(PluginCall& call) override;

  // Takes the data folder's instance lock (First), or hands `argv` and `cwd` to the instance
  // that holds it and answers HandedOver once that instance has taken them. Fails when the
  // folder can't be used or the running instance doesn't take the hand-over within the limit.
  Result<Role> claim(const std::filesystem::path& data_dir, const std::vector<std::string>& argv,
                     const std::string& cwd);
  // After a First claim: starts answering later launches. `handler` runs on the listening
  // thread, once per command line taken. Fails when no First claim holds the folder, when the
  // plugin already serves, or when the listening thread can't be started.
  Status serve(Handler handler);
  // Stops listening, removes the socket and lets the lock go.
  void release();

  // The socket's path, for tools and tests; empty before a claim.
  const std::filesystem::path& socket_path() const { return sock_path; }

 private:
  void listen_loop();
  void answer(int fd);

  std::filesystem::path sock_path;
  int lock_fd = -1;
  int dir_fd = -1;
  int listen_fd = -1;
  int stop_pipe[2] = {-1, -1};
  Handler handler;
  // The one listening thread; `release` joins it.
  ThreadGroup listener{"the single-instance listener", 1};
};

// The address a socket path is reached by: the path itself, or a short detour through the
// folder's open descriptor when the path is too long for a socket address.
std::string instance_socket_address(const std::filesystem::path& sock, int dir_fd);

// Sends one hand-over message (`json` after its length) to the socket, trying to connect until
// `deadline`, and answers the running instance's byte: 'A' taken, 'R' refused. The error is a
// sentence.
Result<char> instance_hand_over(const std::filesystem::path& sock, std::string_view json,
                                std::chrono::steady_clock::time_point deadline);

}  // namespace orvanta::shell
