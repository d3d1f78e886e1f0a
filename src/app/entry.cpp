#include "app/entry.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "platform/paths.h"
#include "sessions/cli.h"

extern char** environ;

namespace orvanta {

std::string file_stem(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last == "..") return last;
  auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return last;
  return last.substr(0, dot);
}

bool session_cli_requested(const std::function<bool(const char*)>& env_defined,
                           const std::optional<std::string>& program_name) {
  if (!env_defined("ORVANTA_PANEL_URL")) return false;
  if (!env_defined("ORVANTA_AGENT_TOKEN")) return false;
  if (!program_name) return false;
  if (file_stem(*program_name) != "orvanta") return false;
  std::filesystem::path p(*program_name);
  if (!p.has_parent_path() || p.parent_path().empty()) return true;
  return platform::is_symlink(p);
}

bool session_cli_requested() {
  std::optional<std::string> name;
  if (auto f = std::fopen("/proc/self/cmdline", "rb")) {
    std::string first;
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
      any = true;
      if (c == 0) break;
      first.push_back(static_cast<char>(c));
    }
    std::fclose(f);
    if (any) name = first;
  }
  return session_cli_requested([](const char* n) { return std::getenv(n) != nullptr; }, name);
}

namespace {

void write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace

void cli_mode_run(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  CliInvocation inv;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    inv.env.emplace(kv.substr(0, eq), kv.substr(eq + 1));
  }
  inv.working_dir = platform::current_dir();
  inv.stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  inv.exe_path = platform::current_exe();
  inv.show_progress = true;

  CliOutcome outcome = session_cli_main(args, inv);
  if (auto* done = std::get_if<CliFinished>(&outcome)) {
    write_all(STDOUT_FILENO, done->stdout_text);
    write_all(STDERR_FILENO, done->stderr_text);
    std::_Exit(done->exit_code);
  }
  // Hand-over: the client takes the process's place, so its exit code is ours unchanged.
  const auto& program = std::get<CliHandOver>(outcome).program;
  std::vector<char*> argv2;
  std::string prog = program.string();
  argv2.push_back(prog.data());
  for (int i = 1; i < argc; ++i) argv2.push_back(argv[i]);
  argv2.push_back(nullptr);
  ::execv(prog.c_str(), argv2.data());
  write_all(STDERR_FILENO, std::string("error: internal: could not run the orvanta CLI: ") + std::strerror(errno) + "\n");
  std::_Exit(1);
}

}  // namespace orvanta
