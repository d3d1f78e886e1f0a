// orvanta-cli: the command line of the backend service for agents and people. One answer line
// in JSON output; the exit code by the error's class.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"

extern char** environ;

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  orvanta::cli::Env env;
  for (char** e = environ; e && *e; ++e) {
    std::string pair = *e;
    auto eq = pair.find('=');
    if (eq != std::string::npos) env.emplace(pair.substr(0, eq), pair.substr(eq + 1));
  }
  auto progress = [](const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
  };
  auto printed = orvanta::cli::cli_run(args, env, ::isatty(1) == 1, progress);
  std::fwrite(printed.out.data(), 1, printed.out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(printed.err.data(), 1, printed.err.size(), stderr);
  std::fflush(stderr);
  return printed.exit_code;
}
