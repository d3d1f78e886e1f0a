/*
 * Runs one command line from the process's own arguments, environment and working directory, then
 * ends the process. The session code returns either finished text with an exit code, written out
 * here, or a program, which execv puts in this process's place with the same arguments.
 */
#include "shell/cli_mode.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "sessions/cli/cli.h"

extern char** environ;

namespace orvanta::shell {

namespace {

void write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    // A short write only advances off and the loop sends the rest; EINTR retries from the same
    // byte.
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
  CliContext ctx;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    // Splits at the first '=', so A=b=c gives the name A and the value b=c.
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    ctx.env.emplace(kv.substr(0, eq), kv.substr(eq + 1));
  }
  ctx.cwd = platform::current_dir();
  ctx.stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  ctx.exe = platform::current_exe();
  ctx.progress = true;

  CliOutput outcome = session_cli_main(args, ctx);
  if (auto* done = std::get_if<CliFinished>(&outcome)) {
    write_all(STDOUT_FILENO, done->stdout_text);
    write_all(STDERR_FILENO, done->stderr_text);
    // _Exit flushes no stdio buffers; write_all uses none, so nothing is lost.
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
  // Reached only when execv fails, since on success it doesn't return.
  write_all(STDERR_FILENO,
            std::string("error: internal: could not run the orvanta CLI: ") + std::strerror(errno) + "\n");
  std::_Exit(1);
}

}  // namespace orvanta::shell
