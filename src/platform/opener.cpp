#include "platform/opener.h"

#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace orvanta::platform {
namespace {

// What the middle process reports about the program: its wait status, or why it couldn't fork.
struct Report {
  int forked = 0;  // 1 when the program was started
  int value = 0;   // the wait status when forked, else errno
};

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  auto is_program = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p(name);
    return is_program(p) ? std::optional(p) : std::nullopt;
  }
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  while (!path.empty()) {
    auto colon = path.find(':');
    auto dir = path.substr(0, colon);
    path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
    if (dir.empty()) continue;  // the current folder is no place to look for a desktop helper
    auto candidate = std::filesystem::path(dir) / name;
    if (is_program(candidate)) return candidate;
  }
  return std::nullopt;
}

Status launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds wait) {
  // Everything the children need is prepared here: between fork and exec only
  // async-signal-safe calls are allowed in a process with threads.
  std::string prog = program.string();
  std::vector<char*> argv;
  argv.push_back(prog.data());
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return fail("io", "/dev/null can’t be opened: " + errno_text(errno));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    int e = errno;
    close_quietly(null_fd);
    return fail("io", "a pipe can’t be made: " + errno_text(e));
  }

  // The program is started by a short-lived middle process, so that once the middle one is gone
  // the program belongs to the system's reaper and never lingers as our zombie.
  pid_t middle = ::fork();
  if (middle == 0) {
    ::close(fds[0]);
    pid_t child = ::fork();
    if (child == 0) {
      ::setpgid(0, 0);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      // The program may outlive orvanta: it must not keep orvanta's sockets and files open.
      ::close_range(3, ~0U, 0);
      ::execve(argv[0], argv.data(), environ);
      ::_exit(127);
    }
    Report r;
    if (child < 0) {
      r.value = errno;
    } else {
      r.forked = 1;
      while (::waitpid(child, &r.value, 0) < 0 && errno == EINTR) {}
    }
    ssize_t ignored = ::write(fds[1], &r, sizeof r);
    (void)ignored;
    ::_exit(0);
  }
  int fork_errno = errno;
  ::close(fds[1]);
  close_quietly(null_fd);
  if (middle < 0) {
    ::close(fds[0]);
    return fail("io", prog + " can’t be started: " + errno_text(fork_errno));
  }

  Report r;
  std::size_t got = 0;
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    pollfd p{fds[0], POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // still running when the wait is over
    ssize_t k = ::read(fds[0], reinterpret_cast<char*>(&r) + got, sizeof r - got);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got += static_cast<std::size_t>(k);
    if (got == sizeof r) break;
  }
  ::close(fds[0]);
  // Ending the middle process hands a program that is still running over to the system.
  if (got != sizeof r) ::kill(middle, SIGKILL);
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {}

  if (got != sizeof r) return {};
  if (!r.forked) return fail("io", prog + " can’t be started: " + errno_text(r.value));
  if (WIFEXITED(r.value)) {
    int code = WEXITSTATUS(r.value);
    if (code == 0) return {};
    if (code == 127) return fail("io", prog + " can’t be started");
    return fail("io", prog + " ended with exit status " + std::to_string(code));
  }
  if (WIFSIGNALED(r.value)) return fail("io", prog + " was ended by signal " + std::to_string(WTERMSIG(r.value)));
  return fail("io", prog + " ended abnormally");
}

Status open_url(std::string_view url) {
  auto xdg = find_program("xdg-open");
  if (!xdg) return fail("io", "The link can’t be opened: xdg-open isn’t installed.");
  auto done = launch_detached(*xdg, {std::string(url)}, std::chrono::seconds(5));
  if (!done) return fail("io", "The link couldn’t be opened: " + done.error().message + ".");
  return {};
}

namespace {

bool show_items_over_dbus(const std::vector<std::filesystem::path>& items) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& item : items) {
    GFile* file = g_file_new_for_path(item.c_str());
    char* uri = g_file_get_uri(file);
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    g_object_unref(file);
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

Status reveal_items(const std::vector<std::filesystem::path>& items, const std::filesystem::path& fallback_folder) {
  if (items.empty()) return fail("invalid_input", "No file was given to show.");
  if (show_items_over_dbus(items)) return {};
  auto folder = fallback_folder.empty() ? items.front().parent_path() : fallback_folder;
  if (folder.empty()) folder = "/";
  auto xdg = find_program("xdg-open");
  if (!xdg) return fail("io", "The folder " + folder.string() + " can’t be opened: xdg-open isn’t installed.");
  auto done = launch_detached(*xdg, {folder.string()}, std::chrono::seconds(5));
  if (!done) return fail("io", "The folder " + folder.string() + " couldn’t be opened: " + done.error().message + ".");
  return {};
}

}  // namespace orvanta::platform
